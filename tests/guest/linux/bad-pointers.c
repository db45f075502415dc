/* Bad guest pointers are answered with EFAULT by every family: paths,
   buffers, records and vectors that lie in unmapped memory. */
#include "check.h"

#define BAD ((void *)0x10)
#define EFAULT (-14)

int main(void)
{
  char buf[64];
  int fds[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  /* Path, directory and descriptor calls. */
  CHECK_EQ(sys3(ZG_SYS_open, BAD, 0, 0), EFAULT);
  CHECK_EQ(sys1(ZG_SYS_unlink, BAD), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_rename, "/tmp/x", BAD), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_mkdir, BAD, 0700), EFAULT);
  CHECK_EQ(sys1(ZG_SYS_chdir, BAD), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_getcwd, BAD, 64), EFAULT);
  CHECK_EQ(sys3(NR_readlink, "/proc/self/exe", BAD, 64), EFAULT);
  /* File I/O. */
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], BAD, 4), EFAULT);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], "data", 4), 4);
  CHECK_EQ(sys3(ZG_SYS_read, fds[0], BAD, 4), EFAULT);
  CHECK_EQ(sys3(ZG_SYS_read, fds[0], BAD, 0), 0);
  /* Stat and directory entries. */
  CHECK_EQ(sys2(ZG_SYS_stat64, "/", BAD), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_fstat64, fds[0], BAD), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_stat64, BAD, buf), EFAULT);
  long d = sys3(ZG_SYS_open, "/", 0x4000, 0);
  CHECK_EQ(sys3(ZG_SYS_getdents64, d, BAD, 4096), EFAULT);
  CHECK_EQ(sys5(ZG_SYS__llseek, d, 0, 0, BAD, 0), EFAULT);
  /* Process calls. */
  char *bad_argv[] = {BAD, 0};
  CHECK_EQ(sys3(ZG_SYS_execve, "/bin/true", bad_argv, 0), EFAULT);
  CHECK_EQ(sys3(ZG_SYS_execve, BAD, 0, 0), EFAULT);
  CHECK_EQ(sys4(ZG_SYS_wait4, -1, BAD, 1, 0), -10);
  /* Memory calls. */
  CHECK_EQ(sys1(ZG_SYS_mmap, BAD), EFAULT);
  /* Descriptor calls. */
  CHECK_EQ(sys1(ZG_SYS_pipe, BAD), EFAULT);
  CHECK_EQ(sys3(ZG_SYS_writev, fds[1], BAD, 1), EFAULT);
  CHECK_EQ(sys3(ZG_SYS_fcntl, fds[0], 5, BAD), EFAULT);
  CHECK_EQ(sys5(NR_newselect, 4, BAD, 0, 0, 0), EFAULT);
  CHECK_EQ(sys1(NR_select_old, BAD), EFAULT);
  return finish();
}
