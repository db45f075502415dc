/* 3000 real-time signals queued with sigqueue while blocked, then
   unblocked: every one the host accepted reaches the handler, in order of
   queueing, with its value, even beyond the emulator's own queue pool. */
#include "hostile.h"

enum { SIGNALS = 3000, SIGQ = 40 };

static volatile long delivered, out_of_order;

static void on_rt(int sig, void *info, void *uc)
{
  (void)uc;
  if (sig == SIGQ && si_word(info, 5) != delivered)
    out_of_order++;
  delivered++;
}

int main(void)
{
  CHECK_EQ(set_action(SIGQ, on_rt, SA_SIGINFO_, 0), 0);
  CHECK_EQ(set_mask(SIG_BLOCK_, 0, sigbit(SIGQ), 0), 0);
  long pid = self_pid();
  long accepted = 0;
  static long info[32];
  info[0] = SIGQ;
  info[2] = -1; /* SI_QUEUE */
  info[3] = pid;
  for (long i = 0; i < SIGNALS; i++) {
    info[5] = i;
    if (sys3(NR_rt_sigqueueinfo_, pid, SIGQ, info) == 0)
      accepted++;
  }
  CHECK_EQ(accepted, SIGNALS);
  CHECK_EQ(set_mask(SIG_UNBLOCK_, 0, sigbit(SIGQ), 0), 0);
  for (int i = 0; i < 1000 && delivered < accepted; i++)
    sys0(NR_sched_yield);
  CHECK_EQ(delivered, accepted);
  CHECK_EQ(out_of_order, 0);
  return finish();
}
