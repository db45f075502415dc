/* sethostname and setdomainname copy exactly the given length, so a name
   whose last byte ends a page before an unmapped one is accepted; lengths
   out of range are refused before the name is read; reboot reads its
   argument string only for RESTART2, after the magic numbers are checked.
   Each name is set to its current value, so nothing changes (and it is put
   back if it did), and reboot gets a bad magic number. Without the
   capabilities the calls fail with EPERM on the host and in the guest
   alike. The same source runs on the host. */
#include <stdio.h>
#include <string.h>

#include "../poll/kernel.h"

#define K_munmap NR(91, SYS_munmap)
#define K_mmap NR(192, SYS_mmap)
#define K_uname NR(122, SYS_uname)
#define K_sethostname NR(74, SYS_sethostname)
#define K_setdomainname NR(121, SYS_setdomainname)
#define K_reboot NR(88, SYS_reboot)

enum { UTS_FIELD = 65, UTS_NODENAME = 1, UTS_DOMAINNAME = 5 };
#define RESTART2 0xa1b2c3d4ul

struct kutsname {
  char field[6][UTS_FIELD];
};

static void set_current_name(const char *what, long number, int field, char *end)
{
  struct kutsname before, after;
  if (K1(K_uname, &before) != 0)
    return;
  const char *name = before.field[field];
  size_t length = strlen(name);
  char *copy = end - length;
  memcpy(copy, name, length);
  printf("%s, the name's own length up to an unmapped page: %ld\n", what,
         K2(number, copy, length));
  K1(K_uname, &after);
  int unchanged = strcmp(after.field[field], name) == 0;
  printf("%s unchanged: %d\n", what, unchanged);
  if (!unchanged)
    K2(number, name, length);
  printf("%s, length 65: %ld\n", what, K2(number, end - 8, 65));
  printf("%s, length -1: %ld\n", what, K2(number, end - 8, -1));
  printf("%s, length 65 of an unmapped name: %ld\n", what, K2(number, end, 65));
}

int main(void)
{
  /* The end of a page followed by an unmapped one. */
  long pages = K6(K_mmap, 0, 16384, 3, 0x22, -1, 0);
  if (pages < 0 && pages > -4096)
    return 1;
  char *end = (char *)pages + 8192;
  K2(K_munmap, end, 8192);
  set_current_name("sethostname", K_sethostname, UTS_NODENAME, end);
  set_current_name("setdomainname", K_setdomainname, UTS_DOMAINNAME, end);

  printf("reboot, no argument: %ld\n", K4(K_reboot, 0, 0, 0, 0));
  printf("reboot, unmapped argument: %ld\n", K4(K_reboot, 0, 0, 0, end));
  printf("reboot RESTART2, unmapped argument: %ld\n", K4(K_reboot, 0, 0, RESTART2, end));
  printf("reboot RESTART2, no argument: %ld\n", K4(K_reboot, 0, 0, RESTART2, 0));
  return 0;
}
