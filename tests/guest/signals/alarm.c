/* SIGALRM from alarm and from the real-time interval timer: the handler
   runs, pause and nanosleep end with EINTR (nanosleep storing what was
   left), a periodic timer fires again until it is stopped, and a timer
   ends a loop that only spins until the handler has run. */
#include "sig.h"

enum { NR_alarm = 27, NR_setitimer = 104, NR_getitimer = 105, SIGALRM_ = 14, EINTR_ = 4 };

struct itimer {
  long interval_sec, interval_usec, value_sec, value_usec;
};

static volatile int alarms;

static void on_alarm(int sig)
{
  if (sig == SIGALRM_)
    alarms++;
}

static void from_alarm(void)
{
  alarms = 0;
  CHECK_EQ(sys1(NR_alarm, 1), 0);
  CHECK_EQ(sys0(NR_pause), -EINTR_);
  CHECK_EQ(alarms, 1);
  /* Cancelling a pending alarm returns the seconds it still had. */
  CHECK_EQ(sys1(NR_alarm, 100), 0);
  CHECK_EQ(sys1(NR_alarm, 0), 100);
}

static void from_one_shot_timer(void)
{
  alarms = 0;
  struct itimer t = {0, 0, 0, 20000}, old;
  CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
  long rem[2] = {-1, -1}, req[2] = {5, 0};
  CHECK_EQ(sys2(ZG_SYS_nanosleep, req, rem), -EINTR_);
  CHECK_EQ(alarms, 1);
  CHECK_EQ(rem[0], 4);
  CHECK(rem[1] >= 0 && rem[1] < 1000000000, rem[1]);
  CHECK_EQ(sys2(NR_getitimer, 0, &old), 0);
  CHECK_EQ(old.value_sec | old.value_usec, 0);
}

static void from_periodic_timer(void)
{
  alarms = 0;
  struct itimer t = {0, 10000, 0, 10000}, now;
  CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
  for (int i = 0; i < 3; i++)
    CHECK_EQ(sys0(NR_pause), -EINTR_);
  /* Each pause ends with at least one alarm; on a busy host the timer may
     fire again between two pauses. */
  CHECK(alarms >= 3, alarms);
  CHECK_EQ(sys2(NR_getitimer, 0, &now), 0);
  CHECK_EQ(now.interval_usec, 10000);
  struct itimer off = {0, 0, 0, 0};
  CHECK_EQ(sys3(NR_setitimer, 0, &off, 0), 0);
  /* Stopped: once an alarm still pending has been taken (after the next
     call), a sleep of five periods sees none. */
  sys0(ZG_SYS_getpid);
  int stopped = alarms;
  long req[2] = {0, 50000000};
  CHECK_EQ(sys2(ZG_SYS_nanosleep, req, 0), 0);
  CHECK_EQ(alarms, stopped);
}

static void into_spinning_loop(void)
{
  alarms = 0;
  struct itimer t = {0, 0, 0, 20000};
  CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
  /* On a busy host the timer may fire before the first pass: the loop
     must end either way. */
  volatile unsigned long spins = 0;
  while (!alarms)
    spins++;
  CHECK_EQ(alarms, 1);
}

/* A timer signal that interrupts a spinning loop runs its handler under
   the action's mask (both words) and its own signal; a signal of that mask
   raised inside the handler waits, pending in the kernel, where
   rt_sigtimedwait takes it; the mask from before comes back after the
   handler. */
static volatile unsigned long alarm_mask[2];
static volatile long taken_in_handler, pending_in_handler;

static void on_masked_alarm(int sig)
{
  unsigned long old[2];
  set_mask(SIG_BLOCK_, 0, 0, old);
  alarm_mask[0] = old[0];
  alarm_mask[1] = old[1];
  raise_sig(SIGUSR1_);
  unsigned long pend[2] = {0, 0};
  sys2(NR_rt_sigpending, pend, 8);
  pending_in_handler = pend[0];
  unsigned long want[2] = {sigbit(SIGUSR1_), 0};
  long info[32];
  long zero[2] = {0, 0};
  taken_in_handler = sys4(NR_rt_sigtimedwait, want, info, zero, 8);
  alarms += sig == SIGALRM_;
}

static void masked_alarm_into_loop(void)
{
  struct ksigaction a = {(unsigned long)on_masked_alarm, 0, 0, {sigbit(SIGUSR1_), sigbit(40) | sigbit(64)}};
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGALRM_, &a, 0, 8), 0);
  CHECK_EQ(set_action(SIGUSR1_, on_alarm, 0, 0), 0);
  set_mask(SIG_SETMASK_, sigbit(SIGHUP_), sigbit(SIGRT_), 0);
  for (int round = 0; round < 20; round++) {
    alarms = 0;
    taken_in_handler = pending_in_handler = 0;
    struct itimer t = {0, 0, 0, 1000};
    CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
    volatile unsigned long spins = 0;
    while (!alarms)
      spins++;
    CHECK_EQ(alarm_mask[0], sigbit(SIGHUP_) | sigbit(SIGUSR1_) | sigbit(SIGALRM_));
    CHECK_EQ(alarm_mask[1], sigbit(SIGRT_) | sigbit(40) | sigbit(64));
    CHECK_EQ(pending_in_handler, sigbit(SIGUSR1_));
    CHECK_EQ(taken_in_handler, SIGUSR1_);
    unsigned long now[2];
    CHECK_EQ(set_mask(SIG_BLOCK_, 0, 0, now), 0);
    CHECK(now[0] == sigbit(SIGHUP_) && now[1] == sigbit(SIGRT_), round);
  }
  set_mask(SIG_SETMASK_, 0, 0, 0);
  CHECK_EQ(set_action(SIGALRM_, on_alarm, 0, 0), 0);
}

int main(void)
{
  CHECK_EQ(set_action(SIGALRM_, on_alarm, 0, 0), 0);
  from_alarm();
  from_one_shot_timer();
  from_periodic_timer();
  into_spinning_loop();
  masked_alarm_into_loop();
  return finish();
}
