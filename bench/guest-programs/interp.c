/* A small register-machine interpreter: a dispatch loop over 16 registers
   running two bytecode programs, the total of the Collatz sequence lengths
   of 1..n and the count of primes below n by trial division.  Argument: n
   (default 3000).  Prints both results and the number of instructions
   interpreted. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum Op { LI, MOV, ADD, ADDI, SUB, MUL, MOD, AND, SHRI, BEQ, BNE, BLT, BLE, JMP, HALT };

typedef struct {
  uint8_t op, a, b, c;
  int32_t imm; /* immediate or branch target */
} Insn;

static uint64_t executed;

static int32_t run(const Insn *code, int32_t r0)
{
  int32_t r[16] = {0};
  const Insn *pc = code;
  uint64_t count = 0;
  r[0] = r0;
  for (;;) {
    const Insn *i = pc++;
    count++;
    switch (i->op) {
    case LI:   r[i->a] = i->imm; break;
    case MOV:  r[i->a] = r[i->b]; break;
    case ADD:  r[i->a] = r[i->b] + r[i->c]; break;
    case ADDI: r[i->a] = r[i->b] + i->imm; break;
    case SUB:  r[i->a] = r[i->b] - r[i->c]; break;
    case MUL:  r[i->a] = r[i->b] * r[i->c]; break;
    case MOD:  r[i->a] = r[i->b] % r[i->c]; break;
    case AND:  r[i->a] = r[i->b] & r[i->c]; break;
    case SHRI: r[i->a] = (int32_t)((uint32_t)r[i->b] >> i->imm); break;
    case BEQ:  if (r[i->a] == r[i->b]) pc = code + i->imm; break;
    case BNE:  if (r[i->a] != r[i->b]) pc = code + i->imm; break;
    case BLT:  if (r[i->a] < r[i->b]) pc = code + i->imm; break;
    case BLE:  if (r[i->a] <= r[i->b]) pc = code + i->imm; break;
    case JMP:  pc = code + i->imm; break;
    case HALT: executed += count; return r[1];
    }
  }
}

/* r0 = n; r1 = total; r2 = i; r3 = x; r4 = 1; r5 = x & 1; r6 = 3 */
static const Insn collatz[] = {
  /* 0 */ {LI, 1, 0, 0, 0},
  /* 1 */ {LI, 2, 0, 0, 1},
  /* 2 */ {LI, 4, 0, 0, 1},
  /* 3 */ {LI, 6, 0, 0, 3},
  /* 4 */ {BLT, 0, 2, 0, 17},     /* while i <= n */
  /* 5 */ {MOV, 3, 2, 0, 0},
  /* 6 */ {BEQ, 3, 4, 0, 15},     /* while x != 1 */
  /* 7 */ {AND, 5, 3, 4, 0},
  /* 8 */ {ADDI, 1, 1, 0, 1},     /* total++ */
  /* 9 */ {BEQ, 5, 4, 0, 12},
  /* 10 */ {SHRI, 3, 3, 0, 1},    /* x >>= 1 */
  /* 11 */ {JMP, 0, 0, 0, 6},
  /* 12 */ {MUL, 3, 3, 6, 0},     /* x = 3x + 1 */
  /* 13 */ {ADDI, 3, 3, 0, 1},
  /* 14 */ {JMP, 0, 0, 0, 6},
  /* 15 */ {ADDI, 2, 2, 0, 1},    /* i++ */
  /* 16 */ {JMP, 0, 0, 0, 4},
  /* 17 */ {HALT, 0, 0, 0, 0},
};

/* r0 = n; r1 = count; r2 = i; r3 = d; r4 = d*d; r5 = i % d; r7 = 0 */
static const Insn primes[] = {
  /* 0 */ {LI, 1, 0, 0, 0},
  /* 1 */ {LI, 2, 0, 0, 2},
  /* 2 */ {LI, 7, 0, 0, 0},
  /* 3 */ {BLE, 0, 2, 0, 14},     /* while i < n */
  /* 4 */ {LI, 3, 0, 0, 2},
  /* 5 */ {MUL, 4, 3, 3, 0},
  /* 6 */ {BLT, 2, 4, 0, 11},     /* d*d > i: prime */
  /* 7 */ {MOD, 5, 2, 3, 0},
  /* 8 */ {BEQ, 5, 7, 0, 12},     /* divisible: not prime */
  /* 9 */ {ADDI, 3, 3, 0, 1},
  /* 10 */ {JMP, 0, 0, 0, 5},
  /* 11 */ {ADDI, 1, 1, 0, 1},
  /* 12 */ {ADDI, 2, 2, 0, 1},
  /* 13 */ {JMP, 0, 0, 0, 3},
  /* 14 */ {HALT, 0, 0, 0, 0},
};

int main(int argc, char **argv)
{
  int32_t n = argc > 1 ? atoi(argv[1]) : 3000;
  int32_t steps, count;
  steps = run(collatz, n);
  count = run(primes, n * 10);
  printf("collatz steps 1..%ld: %ld\n", (long)n, (long)steps);
  printf("primes below %ld: %ld\n", (long)n * 10, (long)count);
  printf("interpreted %llu instructions\n", (unsigned long long)executed);
  return 0;
}
