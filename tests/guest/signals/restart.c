/* SA_RESTART: a child sends SIGUSR1 while the parent waits in read on a
   pipe; with the flag the read goes on and gets the child's data after the
   handler ran. (Without the flag the read ends with EINTR, but whether the
   signal comes inside the read cannot be told for sure from the child.) */
#include "sig.h"

static volatile int handled;

static void on_usr1(int sig) { handled = sig; }

/* The state letter of a process in its /proc stat line. */
static char process_state(long pid)
{
  char path[32] = "/proc/", num[12], buf[256];
  int n = 0;
  do
    num[n++] = (char)('0' + pid % 10);
  while ((pid /= 10) != 0);
  int p = 6;
  while (n)
    path[p++] = num[--n];
  str_copy(path + p, "/stat");
  long fd = sys3(ZG_SYS_open, path, 0, 0);
  if (fd < 0)
    return 0;
  long len = sys3(ZG_SYS_read, fd, buf, sizeof buf - 1);
  sys1(ZG_SYS_close, fd);
  for (long i = len - 1; i > 0; i--)
    if (buf[i] == ')')
      return i + 2 < len ? buf[i + 2] : 0;
  return 0;
}

static long read_interrupted(unsigned long flags)
{
  int fds[2], ready[2];
  char buf[8];
  handled = 0;
  CHECK_EQ(set_action(SIGUSR1_, on_usr1, flags, 0), 0);
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  CHECK_EQ(sys1(ZG_SYS_pipe, ready), 0);
  long parent = self_pid();
  long child = sys0(ZG_SYS_fork);
  if (child == 0) {
    sys1(ZG_SYS_close, fds[0]);
    /* Wait for the parent to be about to read, then until it sleeps in
       the read, twice in a row. */
    sys3(ZG_SYS_read, ready[0], buf, 1);
    for (int seen = 0; seen < 2;) {
      seen = process_state(parent) == 'S' ? seen + 1 : 0;
      for (volatile int i = 0; i < 20000; i++)
        ;
    }
    sys2(ZG_SYS_kill, parent, SIGUSR1_);
    sys3(ZG_SYS_write, fds[1], "data", 4);
    sys1(ZG_SYS_exit, 0);
  }
  sys1(ZG_SYS_close, fds[1]);
  sys3(ZG_SYS_write, ready[1], "r", 1);
  long r = sys3(ZG_SYS_read, fds[0], buf, sizeof buf);
  sys4(ZG_SYS_wait4, child, 0, 0, 0);
  sys1(ZG_SYS_close, fds[0]);
  sys1(ZG_SYS_close, ready[0]);
  sys1(ZG_SYS_close, ready[1]);
  CHECK_EQ(handled, SIGUSR1_);
  return r;
}

int main(void)
{
  for (int i = 0; i < 3; i++)
    CHECK_EQ(read_interrupted(SA_RESTART_), 4);
  return finish();
}
