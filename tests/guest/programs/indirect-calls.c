/* Control flow to computed addresses: calls through a table of function
   pointers chosen at random, computed gotos through a jump table, deep and
   mutual recursion (returns to many call sites, thousands of frames deep),
   longjmp out of a recursion, and qsort's calls of its comparator.  Each
   part prints a checksum. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define XORSHIFT_SEED 2463534242u
#include "xorshift.h"

typedef uint32_t (*step_fn)(uint32_t);

static __attribute__((noinline)) uint32_t f_add(uint32_t x) { return x + 0x9e3779b9u; }
static __attribute__((noinline)) uint32_t f_rot(uint32_t x) { return (x << 7) | (x >> 25); }
static __attribute__((noinline)) uint32_t f_mul(uint32_t x) { return x * 2654435761u; }
static __attribute__((noinline)) uint32_t f_xor(uint32_t x) { return x ^ (x >> 11); }
static __attribute__((noinline)) uint32_t f_not(uint32_t x) { return ~x + 3; }
static __attribute__((noinline)) uint32_t f_neg(uint32_t x) { return -x ^ 0x55aa55aau; }
static __attribute__((noinline)) uint32_t f_swap(uint32_t x) { return (x << 16) | (x >> 16); }
static __attribute__((noinline)) uint32_t f_sub(uint32_t x) { return x - (x >> 3); }

static step_fn const steps[8] = {f_add, f_rot, f_mul, f_xor, f_not, f_neg, f_swap, f_sub};

/* A call through a pointer that returns to one of two call sites. */
static __attribute__((noinline)) uint32_t twice(step_fn f, uint32_t x)
{
  x = f(x);
  return f(x) + 1;
}

static uint32_t pointer_calls(int n)
{
  uint32_t h = 1;
  for (int i = 0; i < n; i++) {
    uint32_t r = next_random();
    h = (r & 8) ? twice(steps[r & 7], h) : steps[r & 7](h);
  }
  return h;
}

/* A jump table of label addresses (the kit builds without switch tables). */
static uint32_t run_goto(const uint8_t *code, int rounds)
{
  static void *const ops[4] = {&&op_add, &&op_mul, &&op_xor, &&op_end};
  uint32_t acc = 1;
  for (int r = 0; r < rounds; r++) {
    int pc = 0;
    goto *ops[code[pc]];
  op_add:
    acc += 0x3779;
    goto *ops[code[++pc]];
  op_mul:
    acc *= 33;
    goto *ops[code[++pc]];
  op_xor:
    acc ^= acc >> 7;
    goto *ops[code[++pc]];
  op_end:;
  }
  return acc;
}

/* Mutual recursion through pointers, n frames deep. */
static uint32_t odd_depth(uint32_t n, uint32_t h);
static uint32_t (*volatile odd_ptr)(uint32_t, uint32_t) = odd_depth;

static __attribute__((noinline)) uint32_t even_depth(uint32_t n, uint32_t h)
{
  if (n == 0)
    return h;
  return odd_ptr(n - 1, h * 31 + n) + 1;
}

static __attribute__((noinline)) uint32_t odd_depth(uint32_t n, uint32_t h)
{
  if (n == 0)
    return h ^ 0xffu;
  return even_depth(n - 1, h ^ n) * 3;
}

static __attribute__((noinline)) uint32_t ackermann(uint32_t m, uint32_t n)
{
  if (m == 0)
    return n + 1;
  if (n == 0)
    return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static jmp_buf escape;
static volatile int escape_armed = 1;

static __attribute__((noinline)) uint32_t dive(uint32_t depth, uint32_t h)
{
  if (depth == 0) {
    if (escape_armed)
      longjmp(escape, (int)(h & 0x7fff) + 1);
    return h;
  }
  return dive(depth - 1, h * 17 + depth) + 1;
}

static int compare_keys(const void *a, const void *b)
{
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return (x > y) - (x < y);
}

int main(void)
{
  printf("pointer calls %08lx\n", (unsigned long)pointer_calls(300000));

  uint8_t program[33];
  for (int i = 0; i < 32; i++)
    program[i] = (uint8_t)(next_random() % 3);
  program[32] = 3;
  printf("goto %08lx\n", (unsigned long)run_goto(program, 20000));

  printf("recursion %08lx\n", (unsigned long)even_depth(20000, 5));
  printf("ackermann %lu\n", (unsigned long)ackermann(2, 300));

  for (uint32_t depth = 1; depth < 5000; depth *= 3) {
    int got = setjmp(escape);
    if (got == 0)
      dive(depth, depth);
    printf("longjmp from %lu: %d\n", (unsigned long)depth, got);
  }

  static uint32_t keys[20000];
  for (int i = 0; i < 20000; i++)
    keys[i] = next_random();
  qsort(keys, 20000, sizeof keys[0], compare_keys);
  uint32_t h = 0;
  for (int i = 0; i < 20000; i++)
    h = h * 31 + keys[i];
  printf("qsort %08lx\n", (unsigned long)h);
  return 0;
}
