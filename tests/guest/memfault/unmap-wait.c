/* Another guest thread unmaps the result array of poll, ppoll, epoll_wait
   and epoll_pwait while the call waits, then wakes it: the call returns its
   own result or -EFAULT (Linux's answer: the array is gone when the results
   are written), and the process goes on. */
#include "../hostile/hostile.h"

enum {
  NR_poll = 168, NR_ppoll = 302, NR_epoll_create1 = 325, NR_epoll_ctl = 250,
  NR_epoll_wait = 251, NR_epoll_pwait = 315
};
enum { EPOLLIN_ = 1, EPOLL_CTL_ADD_ = 1, EFAULT_ = -14, ROUNDS = 3 };

static int fds[2];
static void *volatile victim;
static volatile int woken;

/* Waits until the main thread is blocked, takes its array away, wakes it. */
static void unmap_and_wake(void)
{
  unsigned long pause[2] = {0, 30000000};
  sys2(ZG_SYS_nanosleep, pause, 0);
  sys2(NR_munmap, victim, 8192);
  sys3(ZG_SYS_write, fds[1], "x", 1);
  woken = 1;
}

static long wait_with(int kind, long ep, long *array)
{
  unsigned long five_seconds[2] = {5, 0};
  switch (kind) {
  case 0: return sys3(NR_poll, array, 1, 5000);
  case 1: return sys5(NR_ppoll, array, 1, five_seconds, 0, 8);
  case 2: return sys4(NR_epoll_wait, ep, array, 4, 5000);
  default: return sys6(NR_epoll_pwait, ep, array, 4, 5000, 0, 8);
  }
}

int main(void)
{
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  long ep = sys1(NR_epoll_create1, 0);
  unsigned long event[3] = {EPOLLIN_, 0, 7};
  CHECK_EQ(sys4(NR_epoll_ctl, ep, EPOLL_CTL_ADD_, fds[0], event), 0);
  for (int round = 0; round < ROUNDS; round++)
    for (int kind = 0; kind < 4; kind++) {
      long *array = map_pages(8192, 3);
      array[0] = fds[0];
      array[1] = (long)EPOLLIN_ << 16; /* pollfd: events POLLIN, revents 0 */
      victim = array;
      woken = 0;
      CHECK(spawn(unmap_and_wake) > 0, kind);
      long r = wait_with(kind, ep, array);
      CHECK(r == 1 || r == EFAULT_, r);
      while (!woken)
        sys0(NR_sched_yield);
      char c;
      CHECK_EQ(sys3(ZG_SYS_read, fds[0], &c, 1), 1);
    }
  return finish();
}
