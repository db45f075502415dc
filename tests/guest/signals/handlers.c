/* Signal handlers: delivery after kill and tgkill, what a plain and an rt
   handler's return restore, siginfo records, real-time queues, nesting,
   SA_NODEFER, SA_RESETHAND, the alternate stack and the action calls. */
#include "sig.h"

static volatile int count[65];
static volatile int last_arg;
static char trail[32];
static volatile int trail_len;

static void note(char c)
{
  if (trail_len < (int)sizeof trail - 1)
    trail[trail_len++] = c;
  trail[trail_len] = 0;
}

static void on_count(int sig)
{
  count[sig]++;
  last_arg = sig;
}

static void kill_and_tgkill(void)
{
  CHECK_EQ(set_action(SIGUSR1_, on_count, 0, 0), 0);
  CHECK_EQ(raise_sig(SIGUSR1_), 0);
  CHECK_EQ(count[SIGUSR1_], 1);
  CHECK_EQ(last_arg, SIGUSR1_);
  CHECK_EQ(sys3(NR_tgkill, self_pid(), sys0(ZG_SYS_gettid), SIGUSR1_), 0);
  CHECK_EQ(count[SIGUSR1_], 2);
  CHECK_EQ(sys2(ZG_SYS_tkill, sys0(ZG_SYS_gettid), SIGUSR1_), 0);
  CHECK_EQ(count[SIGUSR1_], 3);
  /* An ordinary signal raised twice while blocked arrives once. */
  set_mask(SIG_BLOCK_, sigbit(SIGUSR1_), 0, 0);
  raise_sig(SIGUSR1_);
  raise_sig(SIGUSR1_);
  CHECK_EQ(count[SIGUSR1_], 3);
  set_mask(SIG_UNBLOCK_, sigbit(SIGUSR1_), 0, 0);
  CHECK_EQ(count[SIGUSR1_], 4);
}

/* The handler leaves D0, D1, A0, A1 and the flags changed. */
static void on_clobber(int sig)
{
  count[sig]++;
  __asm__ volatile("moveq #-1,%%d0\n\tmove.l %%d0,%%d1\n\tmove.l %%d0,%%a0\n\t"
                   "move.l %%d0,%%a1\n\tmove.w #0,%%ccr"
                   ::: "d0", "d1", "a0", "a1", "cc");
}

/* Kill from assembly with known D1, A0, A1 and flags; what they hold after
   the handler returned: d0, d1, a0, a1, ccr. */
static void kill_keeping(int sig, unsigned long *out)
{
  long pid = self_pid();
  __asm__ volatile("move.l %1,%%d1\n\t"
                   "move.l %2,%%d2\n\t"
                   "move.l #0x11111111,%%a0\n\t"
                   "move.l #0x22222222,%%a1\n\t"
                   "moveq #37,%%d0\n\t"
                   "move.w #0x15,%%ccr\n\t"
                   "trap #0\n\t"
                   "move.w %%ccr,%%d3\n\t"
                   "move.l %%d0,(%0)\n\t"
                   "move.l %%d1,4(%0)\n\t"
                   "move.l %%a0,8(%0)\n\t"
                   "move.l %%a1,12(%0)\n\t"
                   "move.l %%d3,16(%0)"
                   : : "a"(out), "g"(pid), "g"((long)sig)
                   : "d0", "d1", "d2", "d3", "a0", "a1", "cc", "memory");
}

static void plain_return_restores(void)
{
  unsigned long r[5];
  CHECK_EQ(set_action(SIGUSR2_, on_clobber, 0, 0), 0);
  kill_keeping(SIGUSR2_, r);
  CHECK_EQ(count[SIGUSR2_], 1);
  CHECK_EQ(r[0], 0);
  CHECK_EQ(r[1], self_pid());
  CHECK_EQ(r[2], 0x11111111);
  CHECK_EQ(r[3], 0x22222222);
  CHECK_EQ(r[4] & 0x1f, 0x15);
}

/* An rt handler that rewrites D0 and the flags in its ucontext; the flags
   word also asks for supervisor mode, which must not be taken. */
static void on_rewrite(int sig, void *info, void *uc)
{
  count[sig]++;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(si_word(info, 0), sig);
  CHECK_EQ(g[GREG_D0], 0);
  CHECK_EQ(g[GREG_A0], 0x11111111);
  CHECK_EQ(g[GREG_SR] & 0x1f, 0x15);
  g[GREG_D0] = 77;
  g[GREG_A0 + 1] = 0x33333333;
  g[GREG_SR] = 0x2704;
}

static void rt_return_takes_ucontext(void)
{
  unsigned long r[5];
  count[SIGUSR2_] = 0;
  CHECK_EQ(set_action(SIGUSR2_, on_rewrite, SA_SIGINFO_, 0), 0);
  kill_keeping(SIGUSR2_, r);
  CHECK_EQ(count[SIGUSR2_], 1);
  CHECK_EQ(r[0], 77);
  CHECK_EQ(r[2], 0x11111111);
  CHECK_EQ(r[3], 0x33333333);
  CHECK_EQ(r[4] & 0x1f, 0x04);
  /* Still in user mode: reading SR is refused (SIGILL would end us). */
}

static long info_words[6];

static void on_info(int sig, void *info, void *uc)
{
  (void)uc;
  count[sig]++;
  for (int i = 0; i < 6; i++)
    info_words[i] = si_word(info, i);
}

static void siginfo_records(void)
{
  CHECK_EQ(set_action(SIGRT_, on_info, SA_SIGINFO_, 0), 0);
  static long info[32];
  info[0] = SIGRT_, info[2] = -1, info[3] = self_pid(), info[4] = sys0(ZG_SYS_getuid);
  info[5] = 1234;
  CHECK_EQ(sys3(NR_rt_sigqueueinfo, self_pid(), SIGRT_, info), 0);
  CHECK_EQ(count[SIGRT_], 1);
  long want[6] = {SIGRT_, 0, -1, self_pid(), sys0(ZG_SYS_getuid), 1234};
  for (int i = 0; i < 6; i++)
    CHECK_EQ(info_words[i], want[i]);
  /* tgkill: the number and the SI_TKILL code. */
  CHECK_EQ(set_action(SIGUSR1_, on_info, SA_SIGINFO_, 0), 0);
  CHECK_EQ(sys3(NR_tgkill, self_pid(), sys0(ZG_SYS_gettid), SIGUSR1_), 0);
  CHECK_EQ(info_words[0], SIGUSR1_);
  CHECK_EQ(info_words[2], -6);
  CHECK_EQ(raise_sig(SIGUSR1_), 0);
  CHECK_EQ(info_words[2], 0);
}

static long values[8];
static int nvalues;

static void on_value(int sig, void *info, void *uc)
{
  (void)sig, (void)uc;
  if (nvalues < 8)
    values[nvalues++] = si_word(info, 5);
}

/* Real-time signals queue every instance, delivered in the order sent. */
static void realtime_order(void)
{
  CHECK_EQ(set_action(SIGRT_ + 5, on_value, SA_SIGINFO_, 0), 0);
  set_mask(SIG_BLOCK_, 0, sigbit(SIGRT_ + 5), 0);
  for (long v = 1; v <= 3; v++) {
    static long info[32];
    info[0] = SIGRT_ + 5, info[2] = -1, info[3] = self_pid(), info[5] = v * 11;
    CHECK_EQ(sys3(NR_rt_sigqueueinfo, self_pid(), SIGRT_ + 5, info), 0);
  }
  CHECK_EQ(nvalues, 0);
  set_mask(SIG_UNBLOCK_, 0, sigbit(SIGRT_ + 5), 0);
  CHECK_EQ(nvalues, 3);
  for (int i = 0; i < 3; i++)
    CHECK_EQ(values[i], 11 * (i + 1));
}

static int depth;

static void on_outer(int sig)
{
  note('<');
  if (depth++ == 0)
    raise_sig(sig == SIGUSR1_ ? SIGUSR2_ : sig);
  note('>');
}

static void on_inner(int sig)
{
  (void)sig;
  note('i');
}

/* Nesting: another signal interrupts a handler; the handler's own signal
   waits for its return unless SA_NODEFER. */
static void nesting(void)
{
  static const struct {
    int sig;
    unsigned long flags;
    const char *trail;
  } cases[] = {
    {SIGUSR1_, 0, "<i>"},            /* SIGUSR2 runs inside the SIGUSR1 handler */
    {SIGHUP_, 0, "<><>"},            /* its own signal waits for the return */
    {SIGHUP_, SA_NODEFER_, "<<>>"},  /* ... unless SA_NODEFER */
  };
  CHECK_EQ(set_action(SIGUSR2_, on_inner, 0, 0), 0);
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    depth = 0;
    trail_len = 0;
    trail[0] = 0;
    CHECK_EQ(set_action(cases[i].sig, on_outer, cases[i].flags, 0), 0);
    raise_sig(cases[i].sig);
    CHECK(str_eq(trail, cases[i].trail), i);
  }
  /* The action's mask holds back a signal during the handler. */
  depth = 0;
  trail_len = 0;
  CHECK_EQ(set_action(SIGUSR1_, on_outer, 0, sigbit(SIGUSR2_)), 0);
  raise_sig(SIGUSR1_);
  CHECK(str_eq(trail, "<>i"), 0);
}

static void reset_hand(void)
{
  struct ksigaction old;
  count[SIGUSR2_] = 0;
  CHECK_EQ(set_action(SIGUSR2_, on_count, SA_RESETHAND_, 0), 0);
  raise_sig(SIGUSR2_);
  CHECK_EQ(count[SIGUSR2_], 1);
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR2_, 0, &old, 8), 0);
  CHECK_EQ(old.handler, 0);
}

static char altstack[16384] __attribute__((aligned(8)));
static unsigned long frame_at[2];
static long alt_flags_inside, change_inside;

static void on_alt(int sig, void *info, void *uc)
{
  (void)info, (void)uc;
  unsigned long frame = (unsigned long)&sig - 4;
  unsigned long ss[3];
  if (frame_at[0] == 0) {
    frame_at[0] = frame;
    sys2(NR_sigaltstack, 0, ss);
    alt_flags_inside = ss[1];
    unsigned long again[3] = {(unsigned long)altstack, 0, sizeof altstack};
    change_inside = sys2(NR_sigaltstack, again, 0);
    raise_sig(SIGUSR2_);
  } else {
    frame_at[1] = frame;
  }
}

static void alternate_stack(void)
{
  unsigned long top = (unsigned long)altstack + sizeof altstack;
  unsigned long old[3];
  static const struct {
    unsigned long flags, size;
    long result;
  } refused[] = {{0, 2047, -12}, {3, 8192, -22}};
  for (unsigned i = 0; i < 2; i++) {
    unsigned long ss[3] = {(unsigned long)altstack, refused[i].flags, refused[i].size};
    CHECK_EQ(sys2(NR_sigaltstack, ss, 0), refused[i].result);
  }
  CHECK_EQ(sys2(NR_sigaltstack, 0, old), 0);
  CHECK_EQ(old[1], 2);
  unsigned long ss[3] = {(unsigned long)altstack, 0, sizeof altstack};
  CHECK_EQ(sys2(NR_sigaltstack, ss, 0), 0);
  CHECK_EQ(set_action(SIGUSR1_, on_alt, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);
  CHECK_EQ(set_action(SIGUSR2_, on_alt, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);
  raise_sig(SIGUSR1_);
  CHECK_EQ(frame_at[0], (top - 684) & ~7ul);
  CHECK_EQ(alt_flags_inside, 1);
  CHECK_EQ(change_inside, -1);
  CHECK(frame_at[1] < frame_at[0] && frame_at[1] >= (unsigned long)altstack, frame_at[1]);
  CHECK_EQ(sys2(NR_sigaltstack, 0, old), 0);
  CHECK_EQ(old[0], (unsigned long)altstack);
  CHECK_EQ(old[1], 0);
  CHECK_EQ(old[2], sizeof altstack);
  unsigned long off[3] = {0, 2, 0};
  CHECK_EQ(sys2(NR_sigaltstack, off, 0), 0);
  CHECK_EQ(sys2(NR_sigaltstack, 0, old), 0);
  CHECK_EQ(old[1], 2);
  CHECK_EQ(old[2], 0);
}

static void action_calls(void)
{
  struct ksigaction a = {(unsigned long)on_count, 0, 0, {0, 0}};
  static const int refused[] = {0, SIGKILL_, SIGSTOP_, 65};
  for (unsigned i = 0; i < 4; i++)
    CHECK_EQ(sys4(ZG_SYS_rt_sigaction, refused[i], &a, 0, 8), -22);
  /* The old one-word record: handler, mask, flags, restorer. */
  unsigned long rec[4] = {(unsigned long)on_count, sigbit(SIGINT_), SA_RESTART_, 0x1234};
  unsigned long back[4];
  CHECK_EQ(sys3(NR_sigaction, SIGUSR2_, rec, 0), 0);
  CHECK_EQ(sys3(NR_sigaction, SIGUSR2_, 0, back), 0);
  CHECK(mem_eq(rec, back, sizeof rec), back[1]);
  /* The new record reads the same action. */
  struct ksigaction k;
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR2_, 0, &k, 8), 0);
  CHECK_EQ(k.handler, (unsigned long)on_count);
  CHECK_EQ(k.flags, SA_RESTART_);
  CHECK_EQ(k.restorer, 0x1234);
  CHECK_EQ(k.mask[0], sigbit(SIGINT_));
  /* The same record as new and old action: the old one comes back. */
  struct ksigaction both = {(unsigned long)on_inner, 0, 0, {0, 0}};
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR2_, &both, &both, 8), 0);
  CHECK_EQ(both.handler, (unsigned long)on_count);
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR2_, 0, &k, 8), 0);
  CHECK_EQ(k.handler, (unsigned long)on_inner);
  /* A fault signal keeps the guest action. */
  CHECK_EQ(set_action(SIGSEGV_, on_count, 0, 0), 0);
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGSEGV_, 0, &k, 8), 0);
  CHECK_EQ(k.handler, (unsigned long)on_count);
  CHECK_EQ(set_action(SIGSEGV_, 0, 0, 0), 0);
  /* SIGCHLD at its default is dropped. */
  CHECK_EQ(raise_sig(SIGCHLD_), 0);
}

int main(void)
{
  kill_and_tgkill();
  plain_return_restores();
  rt_return_takes_ucontext();
  siginfo_records();
  realtime_order();
  nesting();
  reset_hand();
  alternate_stack();
  action_calls();
  return finish();
}
