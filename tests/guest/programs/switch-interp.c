/* Switch dispatch with many targets: a bytecode machine of 48 opcodes (a
   jump table) runs random programs that rewrite their own bytecode as they
   go (an opcode stores another opcode into the program, so that one place of
   the program leads to other cases pass after pass), and calls a second,
   smaller switch machine for its hash opcode, whose programs change between
   rounds.  Each round prints a checksum. */
#include <stdint.h>
#include <stdio.h>

#define XORSHIFT_SEED 88172645u
#include "xorshift.h"

enum { CODE_LEN = 96, OPS = 48, SUB_LEN = 24, SUB_OPS = 20 };

/* Filled by main before each round and only read by sub_run, so it stays constant while run is
   going. */
static uint8_t sub_code[SUB_LEN];

/* Works on copies of the caller's values and returns one mixed result, so run's r1 is unchanged.
   pc only moves forward, which limits a call to SUB_LEN steps. */
static __attribute__((noinline)) uint32_t sub_run(uint32_t x, uint32_t y)
{
  int pc;
  for (pc = 0; pc < SUB_LEN; pc++) {
    switch (sub_code[pc]) {
    case 0: x += y; break;
    case 1: x ^= y >> 3; break;
    case 2: x = (x << 5) | (x >> 27); break;
    case 3: y += x | 1; break;
    case 4: x *= 0x9e3779b1u; break;
    case 5: y ^= y << 7; break;
    case 6: x -= y; break;
    case 7: y = (y >> 11) | (y << 21); break;
    case 8: x ^= 0xa5a5a5a5u; break;
    case 9: y += 0x7f4a7c15u; break;
    case 10: x = ~x; break;
    case 11: y = x ^ y; break;
    case 12: x += x >> 16; break;
    case 13: y *= 5; break;
    case 14: x ^= x >> 13; break;
    case 15: y -= x >> 2; break;
    case 16: x = x + y + 1; break;
    case 17: y = y * 3 + x; break;
    case 18: x ^= y << 9; break;
    /* Opcode 19 lands here and ends the program early; running off the end returns x + y instead. */
    default: return x ^ y;
    }
  }
  return x + y;
}

/* The step budget is what ends the loop, since jumps and rewritten code can circle without end.
   The caller's code array is modified in place. */
static __attribute__((noinline)) uint32_t run(uint8_t *code, uint32_t seed, int steps)
{
  /* stack is not initialised; entries are read only below sp, after a push has written them. */
  uint32_t acc = seed, r1 = seed ^ 0x1234u, r2 = 7, stack[16];
  int sp = 0, pc = 0;
  while (steps-- > 0) {
    uint8_t op = code[pc];
    /* pc already points at the next byte when a case runs. Opcodes 7 and 46 use that byte as data,
       and it is still executed afterwards. */
    pc = (pc + 1) % CODE_LEN;
    switch (op) {
    case 0: acc += 1; break;
    case 1: acc -= r1; break;
    case 2: acc ^= r2; break;
    case 3: acc = (acc << 3) | (acc >> 29); break;
    case 4: r1 += acc; break;
    case 5: r2 ^= acc >> 5; break;
    case 6: acc *= 33; break;
    case 7: acc += code[pc]; break;
    /* A push on a full stack and a pop from an empty one do nothing, so random programs keep sp
       within 0..16. */
    case 8: if (sp < 16) stack[sp++] = acc; break;
    case 9: if (sp > 0) acc ^= stack[--sp]; break;
    case 10: r1 = r1 * 1103515245u + 12345u; break;
    case 11: acc += r1 >> 16; break;
    case 12: r2 = (r2 << 1) | (r2 >> 31); break;
    case 13: acc -= r2; break;
    case 14: if (acc & 1) pc = (pc + 3) % CODE_LEN; break;
    /* Goes back 5 places without a negative operand for %: from pc 2, (2 + 91) % 96 is 93. */
    case 15: if (!(acc & 2)) pc = (pc + CODE_LEN - 5) % CODE_LEN; break;
    case 16: acc = sub_run(acc, r1); break;
    /* The remainder by OPS keeps a stored byte a valid opcode, and the index wraps inside the
       program. */
    case 17: code[(pc + 7) % CODE_LEN] = (uint8_t)(acc % OPS); break;
    case 18: code[(acc >> 3) % CODE_LEN] = (uint8_t)((r1 >> 7) % OPS); break;
    case 19: acc ^= 0xdeadbeefu; break;
    case 20: r1 ^= r2; break;
    case 21: r2 += 0x01000193u; break;
    /* Setting the lowest bit keeps the divisor from being zero, here and in the next case. */
    case 22: acc = acc / (r2 | 1); break;
    case 23: acc = acc % ((r1 & 0xffff) | 1); break;
    /* The casts sign-extend the low byte: 0x80 adds 0xffffff80. */
    case 24: acc += (uint32_t)(int32_t)(int8_t)acc; break;
    case 25: acc += (uint32_t)(int32_t)(int16_t)r1; break;
    case 26: r1 = acc ^ (acc >> 17); break;
    case 27: r2 = acc + r1 + r2; break;
    case 28: acc <<= 1; break;
    case 29: acc >>= 1; break;
    case 30: acc = (uint32_t)((int32_t)acc >> 3); break;
    case 31: acc |= r1 & 0xff00u; break;
    case 32: acc &= ~r2 | 0xffu; break;
    case 33: acc += (uint32_t)pc; break;
    case 34: pc = (int)(acc % CODE_LEN); break;
    case 35: r1 -= 3; break;
    case 36: r2 = r2 * 9 + 1; break;
    case 37: acc ^= acc << 13; break;
    case 38: acc ^= acc >> 7; break;
    case 39: acc ^= acc << 17; break;
    case 40: if (sp > 0) stack[sp - 1] += acc; break;
    case 41: acc = acc * r2 + r1; break;
    case 42: r1 = (r1 >> 4) | (r1 << 28); break;
    case 43: acc += 0x55u; break;
    case 44: acc -= 0x66u; break;
    case 45: r2 ^= 0x77u; break;
    case 46: code[pc] = (uint8_t)((code[pc] + 1) % OPS); break;
    default: acc += r1 ^ r2; break;
    }
  }
  return acc ^ r1 ^ r2;
}

int main(void)
{
  static uint8_t code[CODE_LEN];
  uint32_t total = 0;
  int round, i;
  for (round = 0; round < 24; round++) {
    uint32_t sum;
    /* run has rewritten the program, so each round starts from a fresh one. */
    for (i = 0; i < CODE_LEN; i++)
      code[i] = (uint8_t)(next_random() % OPS);
    for (i = 0; i < SUB_LEN; i++)
      sub_code[i] = (uint8_t)(next_random() % SUB_OPS);
    sum = run(code, next_random(), 20000 + round * 1000);
    total = total * 31 + sum;
    printf("round %d: %08x\n", round, (unsigned)sum);
  }
  printf("total %08x\n", (unsigned)total);
  return 0;
}
