/* One thread keeps calling a function in a read-write-execute page while
   another keeps making the page read-write-execute again with mprotect and
   storing the same instructions into it. The stores always complete and the
   function always returns 5, as on Linux, however the protection changes and
   the translation of the page's code fall between each other. */
#include "mapping.h"

enum { ROUNDS = 200000, K_PROT_RWX = 7 };

#ifdef __m68k__
static const unsigned char returns_5[] = {0x70, 0x05, 0x4e, 0x75}; /* moveq #5,d0; rts */
#else
static const unsigned char returns_5[] = {0xb8, 0x05, 0, 0, 0, 0xc3}; /* mov $5,%eax; ret */
#endif

static volatile unsigned char *code;
static volatile int stop, stopped;
static volatile long wrong;

static void caller(void)
{
  while (!stop)
    wrong += ((long (*)(void))code)() != 5;
  stopped = 1;
}

int main(void)
{
  long r = kmmap(0, PAGE, K_PROT_RWX, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
  if (kfailed(r))
    return 1;
  code = (volatile unsigned char *)r;
  for (unsigned i = 0; i < sizeof returns_5; i++)
    code[i] = returns_5[i];
  spawn(caller);
  long failed = 0;
  for (long round = 0; round < ROUNDS; round++) {
    failed += K3(K_mprotect, code, PAGE, K_PROT_RWX) != 0;
    for (unsigned i = 0; i < sizeof returns_5; i++)
      code[i] = returns_5[i];
  }
  stop = 1;
  while (!stopped)
    K1(K_sched_yield, 0);
  put_str("failed mprotect calls ");
  put_num(failed);
  put_str(", wrong results ");
  put_num(wrong);
  put_str("\n");
  return 0;
}
