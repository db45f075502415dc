/* A program whose whole system-call trace is known: calls that succeed,
   fail with an error, take strings, flags and pointers, fcntl commands
   (numbers, not flags), an unknown number,
   and the exit that ends it. */
#include "zorv-guest.h"

enum { NR_poll = 168, NR_getcwd = 183, NR_fcntl64 = 239 };
enum { F_GETFL_ = 3, F_SETLK_ = 6, F_DUPFD_CLOEXEC_ = 1030 };

static const char message[] = "traced\n";
static unsigned long set[2] = {1ul << 13, 0}, old[2];
static char cwd[4];
static long lock[4];

int main(void)
{
  zg_syscall3(ZG_SYS_write, 1, (long)message, 7);
  zg_syscall3(ZG_SYS_open, (long)"/nonexistent/zorv-trace", 0, 0);
  zg_syscall3(ZG_SYS_open, (long)"/nonexistent/zorv-trace", 0x241, 0644);
  zg_syscall1(ZG_SYS_close, -1);
  zg_syscall2(ZG_SYS_access, (long)"/", 4);
  long brk = zg_syscall1(ZG_SYS_brk, 0);
  long page = zg_syscall6(ZG_SYS_mmap2, 0, 8192, 3, 0x22, -1, 0);
  zg_syscall2(ZG_SYS_munmap, page, 8192);
  zg_syscall4(ZG_SYS_rt_sigprocmask, 0, (long)set, (long)old, 8);
  zg_syscall3(NR_poll, 0, 0, 0);
  zg_syscall2(NR_getcwd, (long)cwd, sizeof cwd);
  zg_syscall3(NR_fcntl64, -1, F_GETFL_, 0);
  zg_syscall3(ZG_SYS_fcntl, -1, F_SETLK_, (long)lock);
  zg_syscall3(NR_fcntl64, -1, F_DUPFD_CLOEXEC_, 0);
  zg_syscall3(NR_fcntl64, 1, 99, 0);
  zg_syscall1(ZG_SYS_brk, brk);
  zg_syscall0(0);
  zg_syscall1(ZG_SYS_exit, 3);
  return 0;
}
