/* Signal masks and waits: sigprocmask in both forms, sgetmask/ssetmask,
   sigpending, sigsuspend, rt_sigtimedwait; guest masks that name SIGSEGV
   never block the emulator's own faults. */
#include "sig.h"

static volatile int count[65];
static volatile unsigned long mask_in_handler;

static void on_count(int sig)
{
  count[sig]++;
  unsigned long old[2];
  set_mask(SIG_BLOCK_, 0, 0, old);
  mask_in_handler = old[0];
}

static void procmask_forms(void)
{
  unsigned long old[2] = {7, 7};
  /* With no set the how is not looked at. */
  CHECK_EQ(sys3(NR_sigprocmask, 5, 0, old), 0);
  CHECK_EQ(old[0], 0);
  CHECK_EQ(old[1], 7);               /* the one-word form writes one word */
  unsigned long set[2] = {sigbit(SIGUSR1_), 0};
  CHECK_EQ(sys3(NR_sigprocmask, 5, set, 0), -22);
  CHECK_EQ(sys4(ZG_SYS_rt_sigprocmask, 3, set, 0, 8), -22);
  CHECK_EQ(sys3(NR_sigprocmask, SIG_BLOCK_, set, 0), 0);
  CHECK_EQ(set_mask(SIG_BLOCK_, 0, sigbit(SIGRT_), old), 0);
  CHECK_EQ(old[0], sigbit(SIGUSR1_));
  CHECK_EQ(old[1], 0);
  CHECK_EQ(set_mask(SIG_SETMASK_, sigbit(SIGHUP_), 0, old), 0);
  CHECK_EQ(old[0], sigbit(SIGUSR1_));
  CHECK_EQ(old[1], sigbit(SIGRT_));
  /* sgetmask and ssetmask: the one-word mask as a number; ssetmask
     replaces the mask. */
  CHECK_EQ(sys0(NR_sgetmask), 1);
  CHECK_EQ(sys1(NR_ssetmask, sigbit(SIGINT_)), 1);
  CHECK_EQ(sys0(NR_sgetmask), sigbit(SIGINT_));
  CHECK_EQ(sys1(NR_ssetmask, 0), sigbit(SIGINT_));
  CHECK_EQ(sys0(NR_sgetmask), 0);
  /* Bad addresses. */
  CHECK_EQ(sys4(ZG_SYS_rt_sigprocmask, SIG_BLOCK_, (void *)0x10, 0, 8), -14);
  CHECK_EQ(sys4(ZG_SYS_rt_sigprocmask, SIG_BLOCK_, 0, (void *)0x10, 8), -14);
}

static void pending_and_suspend(void)
{
  unsigned long pend[2];
  CHECK_EQ(set_action(SIGUSR1_, on_count, 0, 0), 0);
  CHECK_EQ(set_action(SIGRT_, on_count, 0, 0), 0);
  set_mask(SIG_SETMASK_, sigbit(SIGUSR1_), sigbit(SIGRT_), 0);
  raise_sig(SIGUSR1_);
  raise_sig(SIGRT_);
  CHECK_EQ(sys2(NR_rt_sigpending, pend, 8), 0);
  CHECK_EQ(pend[0], sigbit(SIGUSR1_));
  CHECK_EQ(pend[1], sigbit(SIGRT_));
  pend[1] = 9;
  CHECK_EQ(sys1(NR_sigpending, pend), 0);
  CHECK_EQ(pend[0], sigbit(SIGUSR1_));
  CHECK_EQ(pend[1], 9);
  CHECK_EQ(count[SIGUSR1_], 0);
  /* sigsuspend with SIGUSR1 let through: the handler runs under the
     suspend mask, and the old mask is back afterwards. */
  unsigned long only_hup[2] = {sigbit(SIGHUP_), sigbit(SIGRT_)};
  CHECK_EQ(sys2(NR_rt_sigsuspend, only_hup, 8), -4);
  CHECK_EQ(count[SIGUSR1_], 1);
  CHECK_EQ(mask_in_handler, sigbit(SIGHUP_) | sigbit(SIGUSR1_));
  unsigned long now[2];
  set_mask(SIG_BLOCK_, 0, 0, now);
  CHECK_EQ(now[0], sigbit(SIGUSR1_));
  CHECK_EQ(now[1], sigbit(SIGRT_));
  /* rt_sigtimedwait takes the pending SIGRT without its handler. */
  unsigned long want[2] = {0, sigbit(SIGRT_)};
  long info[32];
  long zero[2] = {0, 0};
  CHECK_EQ(sys4(NR_rt_sigtimedwait, want, info, zero, 8), SIGRT_);
  CHECK_EQ(info[0], SIGRT_);
  CHECK_EQ(info[2], 0);                /* SI_USER */
  CHECK_EQ(count[SIGRT_], 0);
  CHECK_EQ(sys4(NR_rt_sigtimedwait, want, info, zero, 8), -11);
  CHECK_EQ(sys4(NR_rt_sigtimedwait, want, info, (void *)0x10, 8), -14);
  /* Guest signal 32 is the host's 64: it arrives as itself. */
  unsigned long w32[2] = {sigbit(32), 0};
  set_mask(SIG_BLOCK_, w32[0], 0, 0);
  CHECK_EQ(raise_sig(32), 0);
  CHECK_EQ(sys4(NR_rt_sigtimedwait, w32, info, zero, 8), 32);
  CHECK_EQ(info[0], 32);
  set_mask(SIG_SETMASK_, 0, 0, 0);
}

/* Masks as two words: signals above 32, real-time ones and guest 33 and 64
   (host 33 and 32, which the host C library keeps for itself) keep their
   bits through rt_sigprocmask; SIGKILL and SIGSTOP never enter a mask. A
   handler runs under its action's mask in both words, also when a
   sigsuspend set is in force, and its return brings back the words from
   before. */
static volatile unsigned long handler_mask[2];

static void on_record_mask(int sig)
{
  unsigned long old[2];
  set_mask(SIG_BLOCK_, 0, 0, old);
  handler_mask[0] = old[0];
  handler_mask[1] = old[1];
  count[sig]++;
}

static void check_mask(unsigned long w0, unsigned long w1, int step)
{
  unsigned long now[2];
  CHECK_EQ(set_mask(SIG_BLOCK_, 0, 0, now), 0);
  CHECK(now[0] == w0 && now[1] == w1, step);
}

static void mask_words(void)
{
  const unsigned long unblockable = sigbit(SIGKILL_) | sigbit(SIGSTOP_);
  const unsigned long high = sigbit(33) | sigbit(SIGRT_) | sigbit(64);
  const struct {
    int how;
    unsigned long set[2], want[2];
  } steps[] = {
      {SIG_SETMASK_, {sigbit(SIGKILL_) | sigbit(SIGSTOP_) | sigbit(SIGUSR1_), 0}, {sigbit(SIGUSR1_), 0}},
      {SIG_BLOCK_, {sigbit(32), sigbit(33) | sigbit(SIGRT_) | sigbit(64)},
       {sigbit(SIGUSR1_) | sigbit(32), sigbit(33) | sigbit(SIGRT_) | sigbit(64)}},
      {SIG_UNBLOCK_, {sigbit(SIGUSR1_), sigbit(33)}, {sigbit(32), sigbit(SIGRT_) | sigbit(64)}},
      {SIG_SETMASK_, {~0ul, ~0ul}, {~(sigbit(SIGKILL_) | sigbit(SIGSTOP_)), ~0ul}},
      {SIG_SETMASK_, {0, sigbit(63)}, {0, sigbit(63)}},
  };
  for (unsigned i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    CHECK_EQ(set_mask(steps[i].how, steps[i].set[0], steps[i].set[1], 0), 0);
    check_mask(steps[i].want[0], steps[i].want[1], i);
  }

  struct ksigaction a = {(unsigned long)on_record_mask, 0, 0, {sigbit(SIGINT_) | unblockable, high}};
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR2_, &a, 0, 8), 0);
  set_mask(SIG_SETMASK_, sigbit(SIGHUP_), sigbit(40), 0);
  count[SIGUSR2_] = 0;
  CHECK_EQ(raise_sig(SIGUSR2_), 0);
  CHECK_EQ(count[SIGUSR2_], 1);
  CHECK_EQ(handler_mask[0], sigbit(SIGHUP_) | sigbit(SIGINT_) | sigbit(SIGUSR2_));
  CHECK_EQ(handler_mask[1], sigbit(40) | high);
  check_mask(sigbit(SIGHUP_), sigbit(40), 10);

  set_mask(SIG_SETMASK_, sigbit(SIGUSR2_), sigbit(40), 0);
  CHECK_EQ(raise_sig(SIGUSR2_), 0);
  CHECK_EQ(count[SIGUSR2_], 1);
  unsigned long wait_set[2] = {sigbit(SIGHUP_), sigbit(63)};
  CHECK_EQ(sys2(NR_rt_sigsuspend, wait_set, 8), -4);
  CHECK_EQ(count[SIGUSR2_], 2);
  CHECK_EQ(handler_mask[0], sigbit(SIGHUP_) | sigbit(SIGINT_) | sigbit(SIGUSR2_));
  CHECK_EQ(handler_mask[1], sigbit(63) | high);
  check_mask(sigbit(SIGUSR2_), sigbit(40), 11);
  set_mask(SIG_SETMASK_, 0, 0, 0);
}

/* With every signal blocked by the guest, writes to a page holding
   translated code and faults of the guest still work. */
static int twice(int x) { return x * 2; }

static void blocked_segv(void)
{
  set_mask(SIG_SETMASK_, ~0ul, ~0ul, 0);
  unsigned short *code = map_pages(8192, 7);
  /* moveq #n,d0; rts */
  code[0] = 0x7003;
  code[1] = 0x4e75;
  int (*f)(void) = (int (*)(void))code;
  CHECK_EQ(f(), 3);
  code[0] = 0x7009;                    /* a write into translated code */
  CHECK_EQ(f(), 9);
  CHECK_EQ(twice(4), 8);
  /* A SIGSEGV sent while the guest blocks it waits for the unblocking. */
  count[SIGSEGV_] = 0;
  CHECK_EQ(set_action(SIGSEGV_, on_count, 0, 0), 0);
  CHECK_EQ(raise_sig(SIGSEGV_), 0);
  CHECK_EQ(count[SIGSEGV_], 0);
  unsigned long pend[2];
  CHECK_EQ(sys2(NR_rt_sigpending, pend, 8), 0);
  CHECK(pend[0] & sigbit(SIGSEGV_), pend[0]);
  set_mask(SIG_SETMASK_, 0, 0, 0);
  CHECK_EQ(count[SIGSEGV_], 1);
}

int main(void)
{
  procmask_forms();
  pending_and_suspend();
  mask_words();
  blocked_segv();
  return finish();
}
