/* The extend arithmetic as compilers and bignum code use it: ADD.L then
   ADDX.L (64-bit sums), SUB.L then SUBX.L, NEG.L then NEGX.L, three-limb
   ADD/ADDX and SUB/SUBX chains, a lone ADDX, SUBX or NEGX on an X and Z set by MOVE
   to CCR, ADDQ #1 then ADDX of 0 (a 64-bit counter), and X carried past a
   MOVE (which clears V and C but keeps X) into an ADDX.  Each sequence ends
   with MOVE from CCR, so that all five flags are compared, Z among them: an
   ADDX, SUBX or NEGX clears it on a nonzero result and keeps it otherwise.
   The host build computes the same from a model of the instructions.
   Operands: edge values (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, ...)
   and pseudo-random ones, often zero or all-ones halves.  Prints checksums
   that are the same on any host. */
#include <stdint.h>
#include <stdio.h>

#define XORSHIFT_SEED 0x2545f491u
#include "xorshift.h"

enum { X = 0x10, N = 0x08, Z = 0x04, V = 0x02, C = 0x01 };

/* Limbs, most significant first as a big-endian bignum has them. */
typedef struct {
  uint32_t w[4];
} Limbs;

#if defined(__mcoldfire__)

/* ccr in, then the operation on a (the destination) and b; returns the CCR.
   A pair on limbs 0-1; a chain on limbs 1-3. */
#define PAIR(name, op)                                                                              \
  static uint32_t name(Limbs *a, const Limbs *b, uint32_t ccr)                                     \
  {                                                                                                \
    uint32_t h = a->w[0], l = a->w[1];                                                             \
    __asm__("move.w %2,%%ccr\n\t" op ".l %4,%1\n\t" op "x.l %3,%0\n\tmove.w %%ccr,%2"              \
            : "+d"(h), "+d"(l), "+d"(ccr)                                                          \
            : "d"(b->w[0]), "d"(b->w[1])                                                           \
            : "cc");                                                                               \
    a->w[0] = h, a->w[1] = l;                                                                      \
    return ccr & 0x1f;                                                                             \
  }
#define CHAIN(name, op)                                                                             \
  static uint32_t name(Limbs *a, const Limbs *b, uint32_t ccr)                                     \
  {                                                                                                \
    uint32_t a1 = a->w[1], a2 = a->w[2], a3 = a->w[3];                                             \
    __asm__("move.w %3,%%ccr\n\t" op ".l %6,%2\n\t" op "x.l %5,%1\n\t" op "x.l %4,%0\n\t"             \
            "move.w %%ccr,%3"                                                                      \
            : "+d"(a1), "+d"(a2), "+d"(a3), "+d"(ccr)                                              \
            : "d"(b->w[1]), "d"(b->w[2]), "d"(b->w[3])                                             \
            : "cc");                                                                               \
    a->w[1] = a1, a->w[2] = a2, a->w[3] = a3;                                                      \
    return ccr & 0x1f;                                                                             \
  }
PAIR(add_pair, "add")
PAIR(sub_pair, "sub")
CHAIN(add_chain, "add")
CHAIN(sub_chain, "sub")

static uint32_t neg_pair(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  uint32_t h = a->w[0], l = a->w[1];
  __asm__("move.w %2,%%ccr\n\tneg.l %1\n\tnegx.l %0\n\tmove.w %%ccr,%2"
          : "+d"(h), "+d"(l), "+d"(ccr)
          :
          : "cc");
  a->w[0] = h, a->w[1] = l;
  return ccr & 0x1f;
}

static uint32_t addx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  uint32_t d = a->w[0];
  __asm__("move.w %1,%%ccr\n\taddx.l %2,%0\n\tmove.w %%ccr,%1" : "+d"(d), "+d"(ccr) : "d"(b->w[0]) : "cc");
  a->w[0] = d;
  return ccr & 0x1f;
}

static uint32_t subx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  uint32_t d = a->w[0];
  __asm__("move.w %1,%%ccr\n\tsubx.l %2,%0\n\tmove.w %%ccr,%1" : "+d"(d), "+d"(ccr) : "d"(b->w[0]) : "cc");
  a->w[0] = d;
  return ccr & 0x1f;
}

static uint32_t negx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  uint32_t d = a->w[0];
  __asm__("move.w %1,%%ccr\n\tnegx.l %0\n\tmove.w %%ccr,%1" : "+d"(d), "+d"(ccr) : : "cc");
  a->w[0] = d;
  return ccr & 0x1f;
}

/* ADDQ #1 to the low word, ADDX of a cleared register to the high one. */
static uint32_t counter(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  uint32_t h = a->w[0], l = a->w[1], zero;
  __asm__("move.w %2,%%ccr\n\tclr.l %3\n\taddq.l #1,%1\n\taddx.l %3,%0\n\tmove.w %%ccr,%2"
          : "+d"(h), "+d"(l), "+d"(ccr), "=&d"(zero)
          :
          : "cc");
  a->w[0] = h, a->w[1] = l;
  return ccr & 0x1f;
}

/* SUB.L sets X; MOVE.L sets N and Z and clears V and C; ADDX adds X. */
static uint32_t x_past_move(Limbs *a, const Limbs *b, uint32_t ccr)
{
  uint32_t l = a->w[1], h = a->w[0], m = a->w[2];
  __asm__("move.w %3,%%ccr\n\tsub.l %5,%1\n\tmove.l %4,%2\n\taddx.l %2,%0\n\tmove.w %%ccr,%3"
          : "+d"(h), "+d"(l), "+d"(m), "+d"(ccr)
          : "d"(b->w[0]), "d"(b->w[1])
          : "cc");
  a->w[0] = h, a->w[1] = l, a->w[2] = m;
  return ccr & 0x1f;
}

#else

/* The model: d := d + s + x or d - s - x with the flags of ADD/ADDX and
   SUB/SUBX; sticky_z for the X forms. */
static uint32_t model(uint32_t *d, uint32_t s, uint32_t x, int subtract, int sticky_z, uint32_t ccr)
{
  uint32_t a = *d, r;
  uint32_t carry, v;
  if (subtract) {
    r = a - s - x;
    carry = (uint64_t)a < (uint64_t)s + x;
    v = ((a ^ s) & (a ^ r)) >> 31;
  } else {
    r = a + s + x;
    carry = (uint64_t)a + s + x > 0xFFFFFFFFu;
    v = (~(a ^ s) & (a ^ r)) >> 31;
  }
  *d = r;
  uint32_t z = r == 0 && (!sticky_z || (ccr & Z));
  return (carry ? X | C : 0) | (r >> 31 ? N : 0) | (z ? Z : 0) | (v ? V : 0);
}

static uint32_t xbit(uint32_t ccr) { return (ccr & X) != 0; }

/* ADD.L or SUB.L on limb last, then ADDX.L or SUBX.L down to limb first. */
static uint32_t limbs_op(Limbs *a, const Limbs *b, uint32_t ccr, int subtract, int first, int last)
{
  ccr = model(&a->w[last], b->w[last], 0, subtract, 0, ccr);
  for (int i = last - 1; i >= first; i--)
    ccr = model(&a->w[i], b->w[i], xbit(ccr), subtract, 1, ccr);
  return ccr;
}

static uint32_t add_pair(Limbs *a, const Limbs *b, uint32_t ccr) { return limbs_op(a, b, ccr, 0, 0, 1); }
static uint32_t sub_pair(Limbs *a, const Limbs *b, uint32_t ccr) { return limbs_op(a, b, ccr, 1, 0, 1); }
static uint32_t add_chain(Limbs *a, const Limbs *b, uint32_t ccr) { return limbs_op(a, b, ccr, 0, 1, 3); }
static uint32_t sub_chain(Limbs *a, const Limbs *b, uint32_t ccr) { return limbs_op(a, b, ccr, 1, 1, 3); }

static uint32_t neg_of(uint32_t *d, uint32_t x, int sticky_z, uint32_t ccr)
{
  uint32_t s = *d;
  *d = 0;
  return model(d, s, x, 1, sticky_z, ccr);
}

static uint32_t neg_pair(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  ccr = neg_of(&a->w[1], 0, 0, ccr);
  return neg_of(&a->w[0], xbit(ccr), 1, ccr);
}

static uint32_t addx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  return model(&a->w[0], b->w[0], xbit(ccr), 0, 1, ccr);
}

static uint32_t subx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  return model(&a->w[0], b->w[0], xbit(ccr), 1, 1, ccr);
}

static uint32_t negx_alone(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  return neg_of(&a->w[0], xbit(ccr), 1, ccr);
}

static uint32_t counter(Limbs *a, const Limbs *b, uint32_t ccr)
{
  (void)b;
  ccr = model(&a->w[1], 1, 0, 0, 0, ccr);
  return model(&a->w[0], 0, xbit(ccr), 0, 1, ccr);
}

static uint32_t x_past_move(Limbs *a, const Limbs *b, uint32_t ccr)
{
  ccr = model(&a->w[1], b->w[1], 0, 1, 0, ccr);
  a->w[2] = b->w[0];
  ccr = (ccr & X) | (a->w[2] >> 31 ? N : 0) | (a->w[2] == 0 ? Z : 0);
  return model(&a->w[0], a->w[2], xbit(ccr), 0, 1, ccr);
}

#endif

static const struct {
  const char *name;
  uint32_t (*run)(Limbs *, const Limbs *, uint32_t);
} cases[] = {
  {"add.l+addx.l", add_pair},   {"sub.l+subx.l", sub_pair},   {"neg.l+negx.l", neg_pair},
  {"add chain", add_chain},     {"sub chain", sub_chain},     {"addx", addx_alone},
  {"subx", subx_alone},         {"negx", negx_alone},         {"addq+addx", counter},
  {"x past move", x_past_move},
};
enum { CASES = sizeof cases / sizeof cases[0] };

static const uint32_t edges[] = {0,          1,          2,          0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
                                 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x0000FFFF, 0xFFFF0000};
enum { EDGES = sizeof edges / sizeof edges[0] };

/* Limb i of operand k: edges for the first rounds, then random words that
   are often 0 or all ones (which test the carry chains and the kept Z). */
static uint32_t limb(int round)
{
  if (round < EDGES * EDGES)
    return 0;
  uint32_t v = next_random();
  switch (next_random() % 5) {
  case 0: return 0;
  case 1: return 0xFFFFFFFF;
  case 2: return edges[v % EDGES];
  default: return v;
  }
}

int main(void)
{
  enum { ROUNDS = EDGES * EDGES + 3000 };
  uint32_t sums[CASES] = {0}, flags_seen[CASES] = {0};
  for (int round = 0; round < ROUNDS; round++) {
    Limbs a, b;
    for (int i = 0; i < 4; i++) {
      a.w[i] = limb(round);
      b.w[i] = limb(round);
    }
    if (round < EDGES * EDGES) {
      /* Every pair of edges in every limb position. */
      int i = round / EDGES, j = round % EDGES;
      for (int k = 0; k < 4; k++) {
        a.w[k] = edges[(i + k) % EDGES];
        b.w[k] = edges[(j + 3 * k) % EDGES];
      }
    }
    /* X and Z set or not before the sequence; N, V, C set at random. */
    uint32_t ccr_in = (round & 3) == 0 ? 0 : (round & 3) == 1 ? X : (round & 3) == 2 ? Z : X | Z;
    ccr_in |= next_random() & (N | V | C);
    for (int c = 0; c < CASES; c++) {
      Limbs r = a;
      uint32_t ccr = cases[c].run(&r, &b, ccr_in);
      uint32_t h = sums[c];
      for (int i = 0; i < 4; i++)
        h = (h ^ r.w[i]) * 0x01000193u;
      sums[c] = (h ^ ccr) * 0x01000193u;
      flags_seen[c] |= 1u << ccr;
      if (round % 997 == 0)
        printf("%-12s %08lx %08lx - %08lx %08lx ccr %02lx: %08lx %08lx ccr %02lx\n", cases[c].name,
               (unsigned long)a.w[0], (unsigned long)a.w[1], (unsigned long)b.w[0],
               (unsigned long)b.w[1], (unsigned long)ccr_in, (unsigned long)r.w[0],
               (unsigned long)r.w[1], (unsigned long)ccr);
    }
  }
  for (int c = 0; c < CASES; c++)
    printf("%-12s sum %08lx flags seen %08lx\n", cases[c].name, (unsigned long)sums[c],
           (unsigned long)flags_seen[c]);
  return 0;
}
