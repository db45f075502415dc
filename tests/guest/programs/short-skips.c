/* Conditional code over one or two statements, which compilers make short
   forward branches over a few instructions: absolute values, minima and
   maxima, clamps, conditional increments and carries, saturating sums,
   counts of bits and of signs, on edge values and pseudo-random ones, with
   the flags of the next test read right after the skipped statement.
   Prints counts and checksums that are the same on any host. */
#include <stdint.h>
#include <stdio.h>

#define XORSHIFT_SEED 0x2545f491u
#include "xorshift.h"

static const int32_t edges[] = {0, 1, -1, 2, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFE, -0x7FFFFFFF,
                                0xFFFF, 0x10000, -0x10000, 0x7FFF, -0x8000, 127, -128};
enum { EDGES = sizeof edges / sizeof edges[0] };

static int32_t __attribute__((noinline)) value(int i)
{
  if (i < EDGES)
    return edges[i];
  uint32_t v = next_random();
  /* Small values half the time, so that the signs and compares vary. */
  return (int32_t)(next_random() % 2 ? v % 512 - 256 : v);
}

static int32_t __attribute__((noinline)) absolute(int32_t x)
{
  if (x < 0)
    x = -x;
  return x;
}

static int32_t __attribute__((noinline)) clamp(int32_t x, int32_t low, int32_t high)
{
  if (x < low)
    x = low;
  if (x > high)
    x = high;
  return x;
}

static uint32_t __attribute__((noinline)) saturating_sum(uint32_t a, uint32_t b)
{
  uint32_t s = a + b;
  if (s < a)
    s = 0xFFFFFFFFu;
  return s;
}

/* A 64-bit sum of 32-bit halves with the carry taken by a compare. */
static uint64_t __attribute__((noinline)) carry_sum(uint32_t alo, uint32_t ahi, uint32_t blo, uint32_t bhi)
{
  uint32_t lo = alo + blo, hi = ahi + bhi;
  if (lo < alo)
    hi++;
  return (uint64_t)hi << 32 | lo;
}

static uint32_t __attribute__((noinline)) step(int32_t a, int32_t b, uint32_t *counts)
{
  uint32_t r = 0;
  if (a > b)
    counts[0]++;
  if (a == b)
    counts[1]++;
  if (a < 0)
    r += 3;
  if ((a & 1) != 0)
    r ^= 0x55;
  if (b >= 0)
    r += (uint32_t)b >> 3;
  int32_t m = a;
  if (b > m)
    m = b;
  if (m < 0)
    counts[2]++;
  return r + (uint32_t)m;
}

static int __attribute__((noinline)) bits_set(uint32_t v)
{
  int n = 0;
  for (int k = 0; k < 32; k++) {
    if (v & 1)
      n++;
    v >>= 1;
  }
  return n;
}

int main(void)
{
  uint32_t sum = 0, counts[3] = {0, 0, 0};
  uint64_t wide = 0;
  int bits = 0;
  for (int i = 0; i < 4000; i++) {
    int32_t a = value(i % 64 < EDGES ? i % 64 : 64), b = value(i % 64 < EDGES ? (i * 7) % EDGES : 64);
    sum = sum * 31 + (uint32_t)absolute(a);
    sum = sum * 31 + (uint32_t)clamp(a, -1000, b);
    sum = sum * 31 + saturating_sum((uint32_t)a, (uint32_t)b);
    wide = wide * 3 + carry_sum((uint32_t)a, (uint32_t)b, (uint32_t)b, (uint32_t)a);
    sum = sum * 31 + step(a, b, counts);
    bits += bits_set((uint32_t)a ^ (uint32_t)b);
  }
  printf("sum %08x wide %08x%08x bits %d\n", (unsigned)sum, (unsigned)(wide >> 32), (unsigned)wide, bits);
  printf("greater %u equal %u negative maxima %u\n", (unsigned)counts[0], (unsigned)counts[1],
         (unsigned)counts[2]);
  return (int)(sum & 0x3F);
}
