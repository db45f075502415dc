/* Signal frames the kernel cannot build or read back. It then forces a
   SIGSEGV (code SI_KERNEL), which a handler on the alternate stack catches
   and returns from:
   - a delivery whose frame does not fit below the stack pointer (plain and
     rt frames): the signal's mask and SA_RESETHAND are not applied;
   - sigreturn and rt_sigreturn with an unreadable frame: nothing changes;
   - rt_sigreturn of a zeroed frame (wrong version): only its mask is taken.
   In each case the SIGSEGV frame holds the registers of the failed call.
   With the argument "fatal", after the first case a SIGSEGV whose own
   frame does not fit either ends the process. */
#include "sig.h"

enum { NR_sigreturn = 119, NR_rt_sigreturn = 173, NR_munmap = 91, SI_KERNEL = 0x80 };
enum { UC_SIGMASK = 524, MARK = 0x5a5a1234 };

static struct {
  long sig, code;
  unsigned long a7, pc, d2, mask0, sp;
} seen;
static int usr_count;
static unsigned long resume_pc, saved_sp;
static char altstack[16384] __attribute__((aligned(8)));
static unsigned long zero_frame[256] __attribute__((aligned(8)));

static void on_segv(int sig, void *info, void *uc)
{
  char here;
  unsigned long *g = uc_gregs(uc);
  seen.sig = sig;
  seen.code = si_word(info, 2);
  seen.a7 = g[GREG_A7];
  seen.pc = g[GREG_PC];
  seen.d2 = g[2];
  seen.mask0 = *(unsigned long *)((char *)uc + UC_SIGMASK);
  seen.sp = (unsigned long)&here;
}

static void on_usr(int sig) { (void)sig; usr_count++; }
static void on_usr_info(int sig, void *info, void *uc) { (void)sig, (void)info, (void)uc; usr_count++; }

/* System call number with D1 = a1 and D2 = a2, made with A7 = sp; A7 is
   taken back after it. resume_pc is the address after the TRAP. */
static void call_on_stack(unsigned long sp, long number, long a1, long a2)
{
  __asm__ volatile("lea 1f,%%a0\n\t"
                   "move.l %%a0,%0\n\t"
                   "move.l %%sp,%1\n\t"
                   "move.l %3,%%d0\n\t"
                   "move.l %4,%%d1\n\t"
                   "move.l %5,%%d2\n\t"
                   "move.l %2,%%sp\n\t"
                   "trap #0\n"
                   "1:\tmove.l %1,%%sp"
                   : "=m"(resume_pc), "=m"(saved_sp)
                   : "g"(sp), "g"(number), "g"(a1), "g"(a2)
                   : "d0", "d1", "d2", "a0", "a1", "cc", "memory");
}

static unsigned long current_mask(void)
{
  unsigned long old[2];
  set_mask(SIG_BLOCK_, 0, 0, old);
  return old[0];
}

/* The handler ran on the alternate stack for a forced SIGSEGV, with the
   registers of the call made at A7 = sp and D2 = d2. */
static void check_forced(int line, unsigned long sp, unsigned long d2)
{
  int before = check_failures;
  CHECK_EQ(seen.sig, SIGSEGV_);
  CHECK_EQ(seen.code, SI_KERNEL);
  CHECK_EQ(seen.a7, sp);
  CHECK_EQ(seen.pc, resume_pc);
  CHECK_EQ(seen.d2, d2);
  CHECK(seen.sp - (unsigned long)altstack < sizeof altstack, seen.sp);
  if (check_failures != before) {
    zg_puts("  in the case at line ");
    zg_put_dec(1, line);
    zg_puts("\n");
  }
  seen.sig = 0;
}

int main(int argc, char **argv)
{
  long pid = self_pid();
  /* An unmapped page for the stack pointer. */
  char *hole = map_pages(8192, 3);
  CHECK_EQ(sys2(NR_munmap, hole, 8192), 0);
  unsigned long bad_sp = (unsigned long)hole + 4096;
  unsigned long ss[3] = {(unsigned long)altstack, 0, sizeof altstack};
  CHECK_EQ(sys2(NR_sigaltstack, ss, 0), 0);
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);

  /* A plain frame that does not fit: the handler is not reset and its
     signal not blocked. */
  CHECK_EQ(set_action(SIGUSR1_, on_usr, SA_RESETHAND_, 0), 0);
  call_on_stack(bad_sp, ZG_SYS_kill, pid, SIGUSR1_);
  check_forced(__LINE__, bad_sp, SIGUSR1_);
  CHECK_EQ(usr_count, 0);
  struct ksigaction old;
  CHECK_EQ(sys4(ZG_SYS_rt_sigaction, SIGUSR1_, 0, &old, 8), 0);
  CHECK_EQ(old.handler, (unsigned long)on_usr);
  CHECK_EQ(seen.mask0 & sigbit(SIGUSR1_), 0);
  CHECK_EQ(current_mask(), 0);

  if (argc > 1 && str_eq(argv[1], "fatal")) {
    /* SIGSEGV's own frame does not fit: its action becomes the default. */
    CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
    finish();
    call_on_stack(bad_sp, ZG_SYS_kill, pid, SIGUSR1_);
    zg_puts("still alive\n");
    return 1;
  }

  /* An rt frame that does not fit. */
  CHECK_EQ(set_action(SIGUSR2_, on_usr_info, SA_SIGINFO_, 0), 0);
  call_on_stack(bad_sp, ZG_SYS_kill, pid, SIGUSR2_);
  check_forced(__LINE__, bad_sp, SIGUSR2_);
  CHECK_EQ(usr_count, 0);
  CHECK_EQ(seen.mask0 & sigbit(SIGUSR2_), 0);
  CHECK_EQ(current_mask(), 0);

  /* The two sigreturns with an unreadable frame keep the mask. */
  long calls[2] = {NR_sigreturn, NR_rt_sigreturn};
  for (int i = 0; i < 2; i++) {
    set_mask(SIG_SETMASK_, sigbit(SIGUSR2_), 0, 0);
    call_on_stack(bad_sp, calls[i], 0, MARK);
    check_forced(__LINE__, bad_sp, MARK);
    CHECK_EQ(seen.mask0, sigbit(SIGUSR2_));
    CHECK_EQ(current_mask(), sigbit(SIGUSR2_));
  }

  /* rt_sigreturn of a zeroed frame: its empty mask is taken before the
     version is refused. */
  set_mask(SIG_SETMASK_, sigbit(SIGUSR2_), 0, 0);
  unsigned long zero_sp = (unsigned long)zero_frame + 4;
  call_on_stack(zero_sp, NR_rt_sigreturn, 0, MARK);
  check_forced(__LINE__, zero_sp, MARK);
  CHECK_EQ(seen.mask0, 0);
  CHECK_EQ(current_mask(), 0);

  /* Signals still arrive as before. */
  CHECK_EQ(raise_sig(SIGUSR1_), 0);
  CHECK_EQ(usr_count, 1);
  return finish();
}
