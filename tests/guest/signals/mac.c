/* A handler that changes the EMAC state (mode, accumulators, mask): the
   interrupted code finds its own values again, after plain and rt
   handlers. */
#include "sig.h"

static volatile int handled;

static void on_clobber_mac(int sig)
{
  handled = sig;
  __asm__ volatile("move.l %0,%%macsr\n\t"
                   "move.l %1,%%acc0\n\tmove.l %1,%%acc1\n\tmove.l %1,%%acc2\n\tmove.l %1,%%acc3\n\t"
                   "move.l %1,%%mask"
                   : : "d"(0x20L), "d"(-1L));
}

static void on_clobber_mac_rt(int sig, void *info, void *uc)
{
  (void)info, (void)uc;
  on_clobber_mac(sig);
}

/* Sets integer mode, ACC0-3 and MASK from in, adds 7*9 to ACC0 with MAC,
   kills itself with sig, then stores ACC0-3, MACSR and MASK into out. */
static void kill_with_mac(const long *in, long *out, int sig)
{
  long pid = self_pid();
  __asm__ volatile("moveq #0,%%d0\n\tmove.l %%d0,%%macsr\n\t"
                   "move.l (%0),%%d0\n\tmove.l %%d0,%%acc0\n\t"
                   "move.l 4(%0),%%d0\n\tmove.l %%d0,%%acc1\n\t"
                   "move.l 8(%0),%%d0\n\tmove.l %%d0,%%acc2\n\t"
                   "move.l 12(%0),%%d0\n\tmove.l %%d0,%%acc3\n\t"
                   "move.l 16(%0),%%d0\n\tmove.l %%d0,%%mask\n\t"
                   "moveq #7,%%d0\n\tmoveq #9,%%d1\n\tmac.l %%d0,%%d1,%%acc0\n\t"
                   "move.l %2,%%d1\n\tmove.l %3,%%d2\n\tmoveq #37,%%d0\n\ttrap #0\n\t"
                   "move.l %%acc0,%%d0\n\tmove.l %%d0,(%1)\n\t"
                   "move.l %%acc1,%%d0\n\tmove.l %%d0,4(%1)\n\t"
                   "move.l %%acc2,%%d0\n\tmove.l %%d0,8(%1)\n\t"
                   "move.l %%acc3,%%d0\n\tmove.l %%d0,12(%1)\n\t"
                   "move.l %%mask,%%d0\n\tmove.l %%d0,16(%1)\n\t"
                   "move.l %%macsr,%%d0\n\tmove.l %%d0,20(%1)"
                   : : "a"(in), "a"(out), "g"(pid), "g"((long)sig)
                   : "d0", "d1", "d2", "memory");
}

int main(void)
{
  static const long in[5] = {1000, -2, 0x12345678, 0x7fffffff, (long)0xffff00f0};
  static const struct {
    void *handler;
    unsigned long flags;
  } cases[] = {{on_clobber_mac, 0}, {on_clobber_mac_rt, SA_SIGINFO_}};
  for (unsigned c = 0; c < 2; c++) {
    long out[6];
    handled = 0;
    CHECK_EQ(set_action(SIGUSR1_, cases[c].handler, cases[c].flags, 0), 0);
    kill_with_mac(in, out, SIGUSR1_);
    CHECK_EQ(handled, SIGUSR1_);
    CHECK_EQ(out[0], 1000 + 63);
    for (int i = 1; i < 5; i++)
      CHECK_EQ(out[i], in[i]);
    CHECK_EQ(out[5] & 0xf0, 0);
  }
  return finish();
}
