/* Comparisons of random doubles (every class: zeros, subnormals, normals,
   infinities, quiet and signalling NaNs, and random bit patterns) by every
   C comparison operator and macro, between two operands and against zero,
   each result used by a branch that either skips a little code or leaves
   the loop's straight line.  Prints a checksum of the outcomes and a count
   per test.  With the argument "soft" the signalling NaNs and the tests of
   a sum or product are left out (libgcc's ColdFire soft-float routines
   compare signalling NaNs wrongly and give zero minus a subnormal the wrong
   sign); the host reference runs with the same argument. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define XORSHIFT_SEED 20261218u
#include "xorshift.h"

static int soft_library;

static const uint64_t specials[] = {
  0x0000000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull, 0x800fffffffffffffull,
  0x0010000000000000ull, 0x8010000000000000ull, 0x7fefffffffffffffull, 0xffefffffffffffffull,
  0x7ff0000000000000ull, 0xfff0000000000000ull, 0x7ff8000000000000ull, 0xfff8000000000001ull,
  0x3ff0000000000000ull, 0xbff0000000000000ull, 0x0008000000000000ull, 0x7ff4000000000000ull,
  0xfff0000000000001ull,
};
#define N_SPECIALS (sizeof specials / sizeof specials[0])

static int is_signalling(uint64_t u)
{
  return (u & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (u & 0x000fffffffffffffull) != 0 &&
         !(u & 0x0008000000000000ull);
}

static double random_double(void)
{
  uint64_t u;
  for (;;) {
    uint32_t pick = next_random() % 8;
    if (pick < 3) {
      u = specials[next_random() % N_SPECIALS];
    } else if (pick < 5) {
      /* Near one another: the same high word. */
      u = (uint64_t)0x3ff00000u << 32 | (next_random() & 7);
      if (next_random() & 1)
        u |= 0x8000000000000000ull;
    } else {
      u = (uint64_t)next_random() << 32 | next_random();
    }
    if (!(soft_library && is_signalling(u)))
      break;
  }
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

static unsigned long counts[20];
static uint32_t checksum;

/* The outcome of test k: counted, mixed into the checksum. */
#define OUTCOME(k, cond)                                                                           \
  do {                                                                                             \
    if (cond) {                                                                                    \
      counts[k]++;                                                                                 \
      checksum = checksum * 31u + (k);                                                             \
    } else {                                                                                       \
      checksum ^= (k) << 3;                                                                        \
    }                                                                                              \
  } while (0)

static void __attribute__((noinline)) compare(volatile double *pa, volatile double *pb)
{
  double a = *pa, b = *pb;
  OUTCOME(0, a < b);
  OUTCOME(1, a <= b);
  OUTCOME(2, a > b);
  OUTCOME(3, a >= b);
  OUTCOME(4, a == b);
  OUTCOME(5, a != b);
  OUTCOME(6, isunordered(a, b));
  OUTCOME(7, isless(a, b));
  OUTCOME(8, islessequal(a, b));
  OUTCOME(9, isgreater(a, b));
  OUTCOME(10, isgreaterequal(a, b));
  OUTCOME(11, islessgreater(a, b));
  OUTCOME(12, a < 0);
  OUTCOME(13, a > 0);
  OUTCOME(14, a == 0);
  OUTCOME(15, a != 0);
  OUTCOME(16, !(a >= 0));
  OUTCOME(17, !(a <= 0));
  if (!soft_library) {
    OUTCOME(18, a - b < 0);
    OUTCOME(19, a * b > 1);
  }
}

int main(int argc, char **argv)
{
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  volatile double a, b;
  for (int i = 0; i < 20000; i++) {
    a = random_double();
    b = (next_random() & 3) == 0 ? a : random_double();
    compare(&a, &b);
  }
  printf("checksum %08lx\n", (unsigned long)checksum);
  for (int k = 0; k < 20; k++)
    printf("test %2d: %lu\n", k, counts[k]);
  return 0;
}
