/* A handler that changes every FP register and FPSR: the interrupted code
   finds its own values again, after plain and rt handlers. */
#include "sig.h"

/* Set by the handler and cleared before each case, so a signal that never arrived cannot pass as
   one whose registers were restored. */
static volatile int handled;

static void on_clobber_fp(int sig)
{
  static const double junk = -1.5;
  handled = sig;
  /* FPSR is cleared last, after the moves that could change it. Zero differs from the nonzero
     value the interrupted code left there, so a missing restore shows. */
  __asm__ volatile("fmove.d %0,%%fp0\n\t"
                   "fmove.d %%fp0,%%fp1\n\tfmove.d %%fp0,%%fp2\n\tfmove.d %%fp0,%%fp3\n\t"
                   "fmove.d %%fp0,%%fp4\n\tfmove.d %%fp0,%%fp5\n\tfmove.d %%fp0,%%fp6\n\t"
                   "fmove.d %%fp0,%%fp7\n\t"
                   "moveq #0,%%d0\n\tfmove.l %%d0,%%fpsr"
                   : : "m"(junk)
                   : "d0", "fp0", "fp1", "fp2", "fp3", "fp4", "fp5", "fp6", "fp7");
}

static void on_clobber_fp_rt(int sig, void *info, void *uc)
{
  (void)info, (void)uc;
  /* Both handlers do the same damage; only the kind of frame they return through differs. */
  on_clobber_fp(sig);
}

/* Loads F0-F7 from in, makes FPSR record an inexact result, kills itself
   with sig, then stores F0-F7, FPCR and FPSR (before and after) into out. */
static void kill_with_fp(const double *in, unsigned long *out, int sig)
{
  long pid = self_pid();
  /* 1.0 / 3.0 has no exact binary result, which marks FPSR; F0 is then loaded again so that it
     matches in[0]. All of it, with the TRAP (37 is kill), stays in one asm block, so no compiled
     code can touch the FP registers between load and store. */
  __asm__ volatile("fmove.d (%0),%%fp0\n\tfmove.d 8(%0),%%fp1\n\tfmove.d 16(%0),%%fp2\n\t"
                   "fmove.d 24(%0),%%fp3\n\tfmove.d 32(%0),%%fp4\n\tfmove.d 40(%0),%%fp5\n\t"
                   "fmove.d 48(%0),%%fp6\n\tfmove.d 56(%0),%%fp7\n\t"
                   "fmove.d (%0),%%fp0\n\tfdiv.d 8(%0),%%fp0\n\tfmove.d (%0),%%fp0\n\t"
                   "fmove.l %%fpsr,%%d0\n\tmove.l %%d0,72(%1)\n\t"
                   "move.l %2,%%d1\n\tmove.l %3,%%d2\n\tmoveq #37,%%d0\n\ttrap #0\n\t"
                   "fmove.d %%fp0,(%1)\n\tfmove.d %%fp1,8(%1)\n\tfmove.d %%fp2,16(%1)\n\t"
                   "fmove.d %%fp3,24(%1)\n\tfmove.d %%fp4,32(%1)\n\tfmove.d %%fp5,40(%1)\n\t"
                   "fmove.d %%fp6,48(%1)\n\tfmove.d %%fp7,56(%1)\n\t"
                   "fmove.l %%fpcr,%%d0\n\tmove.l %%d0,64(%1)\n\t"
                   "fmove.l %%fpsr,%%d0\n\tmove.l %%d0,68(%1)"
                   : : "a"(in), "a"(out), "g"(pid), "g"((long)sig)
                   : "d0", "d1", "d2", "fp0", "fp1", "fp2", "fp3", "fp4", "fp5", "fp6", "fp7",
                     "memory");
}

int main(void)
{
  /* No value equals the handler's -1.5, so any register left unrestored differs. */
  static const double in[8] = {1.0, 3.0, -0.25, 1e300, 6.5, -7.75, 1e-300, 42.0};
  static const struct {
    void *handler;
    unsigned long flags;
  } cases[] = {{on_clobber_fp, 0}, {on_clobber_fp_rt, SA_SIGINFO_}};
  for (unsigned c = 0; c < 2; c++) {
    /* Words 0-15 hold the eight doubles, 16 FPCR, 17 FPSR after the signal and 18 FPSR before it
       (byte 72 / 4). */
    unsigned long out[19];
    handled = 0;
    CHECK_EQ(set_action(SIGUSR1_, cases[c].handler, cases[c].flags, 0), 0);
    kill_with_fp(in, out, SIGUSR1_);
    CHECK_EQ(handled, SIGUSR1_);
    CHECK(mem_eq(out, in, sizeof in), c);
    CHECK_EQ(out[17], out[18]);
    /* Without this, two zeros would satisfy the comparison above even if FPSR was never restored. */
    CHECK(out[18] != 0, out[18]);
  }
  return finish();
}
