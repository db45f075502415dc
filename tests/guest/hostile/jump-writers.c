/* Code written as a guest JIT writes it, whose translation goes on through
   two BRAs and a JMP (d16,PC) back into one block: each round rewrites one
   instruction (one that the first BRA steps over, which a call of its own
   runs, one at a jump's target, or one more word that is stepped over and
   never runs), then runs the code a few times and checks what it returns.
   The code lies once at a page's start and once across a page end. */
#include "hostile.h"

enum { PAGE = 8192, ROUNDS = 400, RUNS = 3, NR_cacheflush = 123, FLUSH_SCOPE_ALL = 3,
       FLUSH_CACHE_BOTH = 3 };

/* Word offsets:
     0 e:  moveq #0,%d0
     1     bra.s 1f
     2 g:  moveq #G,%d0          stepped over; a function of its own
     3     rts
     4 1:  addq.l #A,%d0         the first BRA's target
     5     bra.s 2f
     6 3:  move.l #F,%d1         the JMP's target, before it
     9     add.l %d1,%d0
    10     rts
    11     moveq #99,%d0         stepped over, never run
    12     rts
    13 2:  addi.l #H,%d0         the second BRA's target
    16     jmp 3b(%pc)
   e returns A + F + H, g returns G. */
enum { WORDS = 18, AT_G = 2, AT_A = 4, AT_F = 6, AT_UNRUN = 11, AT_H = 13 };

struct values {
  long g, a, f, h;
};

static void write_code(volatile unsigned short *c, const struct values *v)
{
  static const unsigned short fixed[WORDS] = {
    0x7000, 0x6004, 0, 0x4e75, 0, 0x600e, 0x223c, 0, 0,
    0xd081, 0x4e75, 0x7063, 0x4e75, 0x0680, 0, 0, 0x4efa, 0xffea};
  for (int i = 0; i < WORDS; i++)
    c[i] = fixed[i];
  c[AT_G] = (unsigned short)(0x7000 | (v->g & 0xff));
  c[AT_A] = (unsigned short)(0x5080 | (v->a & 7) << 9);
  c[AT_F + 1] = (unsigned short)((unsigned long)v->f >> 16);
  c[AT_F + 2] = (unsigned short)v->f;
  c[AT_H + 1] = (unsigned short)((unsigned long)v->h >> 16);
  c[AT_H + 2] = (unsigned short)v->h;
}

static long addq_value(long a) { return (a & 7) == 0 ? 8 : (a & 7); }

static void run_rounds(volatile unsigned short *c)
{
  struct values v = {5, 3, 0x12345, -77};
  write_code(c, &v);
  long (*e)(void) = (long (*)(void))c;
  long (*g)(void) = (long (*)(void))(c + AT_G);
  for (long r = 0; r < ROUNDS; r++) {
    long k = r * 2654435761u >> 7;
    switch (r % 5) {
    case 0:
      v.g = k & 0x7f;
      c[AT_G] = (unsigned short)(0x7000 | v.g);
      break;
    case 1:
      v.a = 1 + (k & 7);
      c[AT_A] = (unsigned short)(0x5080 | (v.a & 7) << 9);
      break;
    case 2:
      v.f = k;
      c[AT_F + 2] = (unsigned short)v.f;
      c[AT_F + 1] = (unsigned short)((unsigned long)v.f >> 16);
      break;
    case 3:
      v.h = -k;
      c[AT_H + 1] = (unsigned short)((unsigned long)v.h >> 16);
      c[AT_H + 2] = (unsigned short)v.h;
      break;
    default:
      c[AT_UNRUN] = (unsigned short)(0x7000 | (k & 0x7f));
      break;
    }
    sys4(NR_cacheflush, c, FLUSH_SCOPE_ALL, FLUSH_CACHE_BOTH, 2 * WORDS);
    long want = addq_value(v.a) + v.f + v.h;
    for (int i = 0; i < RUNS; i++) {
      CHECK_EQ(e(), want);
      CHECK_EQ(g(), v.g);
    }
  }
}

int main(void)
{
  unsigned short *code = map_pages(3 * PAGE, 7);
  CHECK(!zg_is_error((long)code), (long)code);
  run_rounds(code);
  run_rounds(code + (2 * PAGE - 2 * 8) / 2);
  return finish();
}
