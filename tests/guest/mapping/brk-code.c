/* brk that grows the heap again over a page the program has run code from:
   clearing the regrown bytes gives the page of translated code its write
   access back while the call holds the mapping lock, which that takes again.
   The call returns with the bytes cleared, and new code written there runs. */
#include "../linux/check.h"

static long run_at(unsigned short *code, short k)
{
  code[0] = (unsigned short)(0x7000 | (k & 0xff)); /* moveq #k,d0 */
  code[1] = 0x4e75;                                /* rts */
  return ((long (*)(void))code)();
}

int main(void)
{
  unsigned long start = (unsigned long)sys1(ZG_SYS_brk, 0);
  unsigned long top = start + 4 * 8192;
  CHECK_EQ(sys1(ZG_SYS_brk, top), top);
  unsigned short *code = (unsigned short *)(start + 8192 + 100);
  CHECK_EQ(run_at(code, 7), 7);
  for (int round = 0; round < 3; round++) {
    CHECK_EQ(sys1(ZG_SYS_brk, start + 8192), start + 8192);
    CHECK_EQ(sys1(ZG_SYS_brk, top), top);
    CHECK_EQ(code[0], 0);
    CHECK_EQ(code[1], 0);
    CHECK_EQ(run_at(code, 20 + round), 20 + round);
  }
  return finish();
}
