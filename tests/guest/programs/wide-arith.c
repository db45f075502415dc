/* 64-bit integers on 32-bit words: sums, differences and negations (carry
   and borrow chains between the halves), the six signed and unsigned
   compares of 64-bit values and their equality with zero (whose flags come
   from both halves), on edge values and pseudo-random ones, and multi-word
   sums and differences over 128-bit numbers of four 32-bit limbs.  Prints
   counts and checksums that are the same on any host. */
#include <stdint.h>
#include <stdio.h>

#define XORSHIFT_SEED 0x9e3779b9u
#include "xorshift.h"

static const uint64_t edges[] = {
  0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull, 0x7FFFFFFFull, 0x80000000ull,
  0xFFFFFFFF00000000ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x8000000000000001ull,
  0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x00000000FFFFFFFEull, 0x0000000180000000ull};
enum { EDGES = sizeof edges / sizeof edges[0] };

/* Kept out of line, so that the compiler does not fold the operations. */
static uint64_t __attribute__((noinline)) value(int i)
{
  if (i < EDGES)
    return edges[i];
  uint64_t v = (uint64_t)next_random() << 32 | next_random();
  /* Mostly halves that are zero or all ones, which test the chains' Z. */
  switch (next_random() % 4) {
  case 0: return v & 0xFFFFFFFF00000000ull;
  case 1: return v & 0x00000000FFFFFFFFull;
  case 2: return v | 0xFFFFFFFF00000000ull;
  default: return v;
  }
}

static uint32_t checksum = 0;

static void mix(uint64_t v)
{
  checksum = (checksum ^ (uint32_t)v) * 16777619u;
  checksum = (checksum ^ (uint32_t)(v >> 32)) * 16777619u;
}

static unsigned __attribute__((noinline)) compares(uint64_t a, uint64_t b)
{
  int64_t sa = (int64_t)a, sb = (int64_t)b;
  unsigned bits = 0;
  bits |= (a == b) << 0;
  bits |= (a != b) << 1;
  bits |= (a < b) << 2;
  bits |= (a <= b) << 3;
  bits |= (a > b) << 4;
  bits |= (a >= b) << 5;
  bits |= (sa < sb) << 6;
  bits |= (sa <= sb) << 7;
  bits |= (sa > sb) << 8;
  bits |= (sa >= sb) << 9;
  bits |= (a - b == 0) << 10;
  bits |= ((int64_t)(a + b) < 0) << 11;
  bits |= (-sa == sb) << 12;
  return bits;
}

enum { LIMBS = 4 };

/* r = a + b (or a - b) over LIMBS limbs, least significant first; returns
   the carry (or borrow) out. */
static uint32_t __attribute__((noinline)) add_limbs(uint32_t r[LIMBS], const uint32_t a[LIMBS],
                                                    const uint32_t b[LIMBS])
{
  uint64_t carry = 0;
  for (int i = 0; i < LIMBS; i++) {
    uint64_t t = (uint64_t)a[i] + b[i] + carry;
    r[i] = (uint32_t)t;
    carry = t >> 32;
  }
  return (uint32_t)carry;
}

static uint32_t __attribute__((noinline)) sub_limbs(uint32_t r[LIMBS], const uint32_t a[LIMBS],
                                                    const uint32_t b[LIMBS])
{
  uint64_t borrow = 0;
  for (int i = 0; i < LIMBS; i++) {
    uint64_t t = (uint64_t)a[i] - b[i] - borrow;
    r[i] = (uint32_t)t;
    borrow = (t >> 32) & 1;
  }
  return (uint32_t)borrow;
}

int main(void)
{
  unsigned counts[13] = {0};
  const int values = EDGES + 48;
  for (int i = 0; i < values; i++) {
    uint64_t a = value(i);
    for (int j = 0; j < values; j++) {
      uint64_t b = value(j);
      mix(a + b);
      mix(a - b);
      mix(-a + (b >> 1));
      mix((a + b) - (a ^ b));
      unsigned bits = compares(a, b);
      for (int k = 0; k < 13; k++)
        counts[k] += (bits >> k) & 1;
      mix(bits);
    }
  }
  printf("64-bit checksum %08x\n", (unsigned)checksum);
  for (int k = 0; k < 13; k++)
    printf("compare %d holds %u times\n", k, counts[k]);

  uint32_t x[LIMBS], y[LIMBS], r[LIMBS];
  uint32_t carries = 0, borrows = 0, zeros = 0;
  for (int n = 0; n < 2000; n++) {
    for (int i = 0; i < LIMBS; i++) {
      uint32_t v = next_random();
      x[i] = n % 3 == 0 ? 0xFFFFFFFFu : v;
      y[i] = n % 5 == 0 ? 0 : next_random() >> (n % 7);
    }
    if (n % 4 == 1)
      y[0] = -x[0];
    carries += add_limbs(r, x, y);
    for (int i = 0; i < LIMBS; i++)
      mix(r[i]);
    borrows += sub_limbs(r, x, y);
    for (int i = 0; i < LIMBS; i++)
      mix(r[i]);
    borrows += sub_limbs(r, y, y);
    zeros += (r[0] | r[1] | r[2] | r[3]) == 0;
  }
  printf("limbs: carries %u borrows %u zeros %u checksum %08x\n", (unsigned)carries, (unsigned)borrows,
         (unsigned)zeros, (unsigned)checksum);
  return 0;
}
