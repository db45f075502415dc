/* Ends by a signal the way the first argument says; the emulator must end
   by the same host signal. */
#include "sig.h"

static void on_any(int sig) { (void)sig; }

int main(int argc, char **argv)
{
  const char *how = argc > 1 ? argv[1] : "";
  if (str_eq(how, "usr1")) {
    raise_sig(SIGUSR1_);
  } else if (str_eq(how, "null-store")) {
    *(volatile int *)0 = 1;
  } else if (str_eq(how, "blocked-fault")) {
    /* A fault the guest blocks cannot be held back. */
    set_action(SIGSEGV_, on_any, 0, 0);
    set_mask(SIG_SETMASK_, sigbit(SIGSEGV_), 0, 0);
    *(volatile int *)0 = 1;
  } else if (str_eq(how, "ignored-fault")) {
    set_action(SIGSEGV_, (void *)1, 0, 0);
    *(volatile int *)0 = 1;
  } else if (str_eq(how, "bad-stack")) {
    /* No frame fits below an unmapped stack pointer. */
    set_action(SIGUSR1_, on_any, 0, 0);
    long pid = self_pid();
    __asm__ volatile("move.l %0,%%d1\n\tmoveq #10,%%d2\n\tmoveq #37,%%d0\n\t"
                     "move.l #0x100,%%sp\n\ttrap #0"
                     : : "g"(pid) : "d0", "d1", "d2", "memory");
  } else if (str_eq(how, "reset-hand")) {
    /* The second delivery of a SA_RESETHAND signal takes the default. */
    set_action(SIGUSR2_, on_any, SA_RESETHAND_, 0);
    raise_sig(SIGUSR2_);
    zg_puts("once\n");
    raise_sig(SIGUSR2_);
  }
  zg_puts("still alive\n");
  return 1;
}
