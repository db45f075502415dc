/* Guest pages that are mapped in the guest's view but fault when the host
   touches them, for checking that every call answers -EFAULT (-14) and the
   process goes on. */
#ifndef MEMFAULT_MEMFAULT_H
#define MEMFAULT_MEMFAULT_H

#include "../linux/check.h"

enum { NR_mmap2 = 192, NR_munmap = 91, NR_ftruncate = 93 };
enum { MF_PROT_RW = 3, MF_MAP_SHARED = 1, MF_O_RDWR = 2, MF_O_CREAT = 0100, MF_O_TRUNC = 01000 };
enum { MF_PAGE = 8192, MF_EFAULT = -14 };

/* path = prefix and this process's id: a file of the process's own, since
   the tests run side by side (a shared file lets one process's writes land
   in the other's page). path holds 32 bytes; prefix is shorter than 24. */
static void mf_own_path(char *path, const char *prefix)
{
  char *end = path;
  while (*prefix)
    *end++ = *prefix++;
  for (unsigned long pid = (unsigned long)sys0(ZG_SYS_getpid), d = 1000000; d; d /= 10)
    *end++ = (char)('0' + pid / d % 10);
  *end = 0;
}

/* A MAP_SHARED mapping of a file two guest pages wide, whose file is then
   cut to one page: the second page lies past the file's end, so a host
   access there raises SIGBUS. (The file is cut after mapping: a mapping
   made past the end would be left out of the guest's view.) Returns that
   page, or 0 when it could not be made. */
static char *mf_sigbus_page(const char *path)
{
  long fd = sys3(ZG_SYS_open, path, MF_O_RDWR | MF_O_CREAT | MF_O_TRUNC, 0600);
  if (fd < 0)
    return 0;
  sys1(ZG_SYS_unlink, path);
  if (sys2(NR_ftruncate, fd, 2 * MF_PAGE) != 0)
    return 0;
  long p = sys6(NR_mmap2, 0, 2 * MF_PAGE, MF_PROT_RW, MF_MAP_SHARED, fd, 0);
  long cut = sys2(NR_ftruncate, fd, MF_PAGE);
  sys1(ZG_SYS_close, fd);
  if (zg_is_error(p) || cut != 0)
    return 0;
  return (char *)p + MF_PAGE;
}

#endif
