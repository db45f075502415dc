/* A guest that dies of SIGSEGV while another of its threads maps, fills and
   unmaps 32 MiB regions without pause. Round r fills its region with words
   0x5a000000 + r, one every 64 KiB. The core must show the mappings as they were when
   the guest died: a region of one round only, never pages of the next round
   mapped at the same place while the core was being written. */
#include "mapping.h"

enum { REGION = 32 << 20, STEP = 64 << 10 };

static volatile long mapped_rounds;

static void mapper(void)
{
  for (unsigned long round = 0;; round++) {
    long r = kmmap(0, REGION, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    if (kfailed(r))
      continue;
    for (long at = 0; at < REGION; at += STEP)
      *(volatile unsigned long *)(r + at) = 0x5a000000 | (round & 0xffffff);
    K2(K_munmap, r, REGION);
    mapped_rounds++;
  }
}

int main(void)
{
  spawn(mapper);
  while (mapped_rounds < 3)
    K1(K_sched_yield, 0);
  *(volatile int *)0 = 1;
  return 0;
}
