/* Process and identity calls (16-bit ids of the old calls), unsupported
   call numbers (message on standard error, ENOSYS), and the exit status
   given by the first argument. */
#include "check.h"

int main(int argc, char **argv)
{
  long pid = sys0(ZG_SYS_getpid);
  CHECK(pid > 0, pid);
  CHECK(sys0(ZG_SYS_getppid) > 0, 0);
  long uid32 = sys0(NR_getuid32);
  long uid16 = sys0(ZG_SYS_getuid);
  CHECK_EQ(uid16, uid32 > 65535 ? 65534 : uid32);
  CHECK(sys0(NR_getgid) <= 65535, 0);
  CHECK_EQ(sys0(ZG_SYS_gettid), pid);
  CHECK_EQ(sys0(166), 8192); /* getpagesize */
  CHECK_EQ(sys0(0), -38);
  CHECK_EQ(sys0(340), -38);
  CHECK_EQ(sys0(17), -38);
  int status = 0;
  CHECK_EQ(sys4(ZG_SYS_wait4, -1, &status, 0, 0), -10);
  finish();
  /* The requested status, through exit (one thread) or exit_group. */
  long code = argc > 1 ? argv[1][0] - '0' : 0;
  if (argc > 2)
    sys1(ZG_SYS_exit_group, code);
  sys1(ZG_SYS_exit, code);
  return 99;
}
