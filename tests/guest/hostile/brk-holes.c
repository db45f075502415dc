/* The program break moved back over heap pages that the guest unmapped or
   made read-only: the break moves (as on Linux, only over what it can use)
   and the emulator does not fault clearing them; writable pages read as
   zero again. */
#include "hostile.h"

static unsigned long brk_to(unsigned long address) { return sys1(ZG_SYS_brk, address); }

int main(void)
{
  probe_install();
  unsigned long start = brk_to(0);
  CHECK_EQ(brk_to(start + 4 * 8192 + 100), start + 4 * 8192 + 100);
  for (unsigned long a = start; a < start + 4 * 8192; a += 4)
    *(unsigned long *)a = 0x5a5a5a5aul;
  /* Shrink, then take the first page away and make the second read-only. */
  CHECK_EQ(brk_to(start + 10), start + 10);
  CHECK_EQ(sys2(NR_munmap, start, 8192), 0);
  CHECK_EQ(sys3(NR_mprotect, start + 8192, 8192, 1), 0);
  /* Growing again over both, inside the break's last page and beyond it. */
  CHECK_EQ(brk_to(start + 3 * 8192), start + 3 * 8192);
  unsigned long now = brk_to(start + 8 * 8192);
  CHECK(now == start + 8 * 8192 || now == start + 3 * 8192, now);
  CHECK_EQ(*(unsigned long *)(start + 2 * 8192), 0);
  CHECK_EQ(*(unsigned long *)(start + 8192), 0x5a5a5a5aul);
  CHECK_EQ(probe(start, 0), 1);
  CHECK_EQ(probe(start + 8192, 1), 1);
  /* A read-only page at the break's end and a break far beyond. */
  CHECK_EQ(sys3(NR_mprotect, start + 2 * 8192, 8192, 1), 0);
  CHECK_EQ(brk_to(start + 2 * 8192 + 16), start + 2 * 8192 + 16);
  now = brk_to(start + 3 * 8192 - 8);
  CHECK_EQ(now, start + 3 * 8192 - 8);
  CHECK_EQ(brk_to(0xfa000000ul) != 0xfa000000ul, 1);
  return finish();
}
