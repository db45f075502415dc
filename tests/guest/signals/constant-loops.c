/* Loops that their block runs inside itself (each branches back to its own
   start) and that give a register or a flag the same value in every pass:
   a divisor built from constants, a flag computation that sets Z from a
   zero. From the second pass on the translated loop leaves such writes out,
   so what the divide and the fault path read there must still be the
   value of the pass.
   - Divides by a constant word (built by move/ori, by moveq, an immediate),
     unsigned and signed: the quotients of every pass against a model, after
     a zero divide and after a divide by another number have left other
     divisors behind.
   - A load that faults (SIGSEGV, the handler makes the page readable) in
     the first, second or third pass of a loop whose flags come from
     move/addx or clr/negx of a zero: the frame's CCR is the pass's (Z set),
     and the Scc after the restarted load reads it; before each loop, code
     that leaves an X-form flag computation with Z clear (move.b then subx)
     has run. */
#include "sig.h"

enum { PAGE = 8192, Z = 0x04 };

/* Each divide loop: d1 the dividend, d2 the passes; returns d1. */
unsigned long cl_divu_ori(unsigned long dividend, unsigned long passes);
unsigned long cl_divu_imm(unsigned long dividend, unsigned long passes);
unsigned long cl_divs_moveq(unsigned long dividend, unsigned long passes);
/* A divide of the first argument by the second's low word; returns d0. */
unsigned long cl_divu_by(unsigned long dividend, unsigned long divisor);
void cl_divu_by_trap(void);
void cl_divu_by_resume(void);

#define SAVE_D2_D6 "\tlea -20(%sp),%sp\n\tmovem.l %d2-%d6,(%sp)\n"
#define RESTORE_D2_D6 "\tmovem.l (%sp),%d2-%d6\n\tlea 20(%sp),%sp\n"
/* The loop is reached by an indirect jump, so that it starts its block. */
#define DIVIDE_LOOP(name, divisor_code, divide)                                 \
  __asm__("\t.text\n"                                                           \
          "\t.globl " name "\n" name ":\n" SAVE_D2_D6                           \
          "\tmove.l 24(%sp),%d1\n"                                              \
          "\tmove.l 28(%sp),%d2\n"                                              \
          "\tlea 1f,%a0\n"                                                      \
          "\tjmp (%a0)\n"                                                       \
          "1:\t" divisor_code "\n"                                              \
          "\t" divide "\n"                                                      \
          "\tsubq.l #1,%d2\n"                                                   \
          "\tbne.w 1b\n"                                                        \
          "\tmove.l %d1,%d0\n" RESTORE_D2_D6 "\trts\n")

DIVIDE_LOOP("cl_divu_ori", "move.l #176,%d6\n\tori.l #0x80000001,%d6", "divu.w %d6,%d1");
DIVIDE_LOOP("cl_divu_imm", "moveq #0,%d6", "divu.w #40961,%d1");
DIVIDE_LOOP("cl_divs_moveq", "moveq #-13,%d6", "divs.w %d6,%d1");

__asm__("\t.text\n"
        "\t.globl cl_divu_by\n"
        "cl_divu_by:\n"
        "\tmove.l 4(%sp),%d0\n"
        "\tmove.l 8(%sp),%d1\n"
        "\t.globl cl_divu_by_trap\n"
        "cl_divu_by_trap:\n"
        "\tdivu.w %d1,%d0\n"
        "\t.globl cl_divu_by_resume\n"
        "cl_divu_by_resume:\n"
        "\trts\n");

/* DIVU.W and DIVS.W of a 32-bit dividend by a nonzero word: remainder in
   the high word, quotient in the low one; a quotient beyond 16 bits leaves
   the register as it was. */
static unsigned long divide_model(int sign, unsigned long d1, unsigned long divisor, unsigned long passes)
{
  for (unsigned long p = 0; p < passes; p++) {
    unsigned long q, r;
    int fits;
    if (sign) {
      long n = (long)d1, d = (short)divisor;
      long sq = n / d;
      q = (unsigned long)sq;
      r = (unsigned long)(n % d);
      fits = sq >= -32768 && sq <= 32767;
    } else {
      q = d1 / (divisor & 0xFFFF);
      r = d1 % (divisor & 0xFFFF);
      fits = q <= 0xFFFF;
    }
    if (fits)
      d1 = (r & 0xFFFF) << 16 | (q & 0xFFFF);
  }
  return d1;
}

static int divide_traps;

static void on_divide(int sig, void *info, void *uc)
{
  (void)info;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGFPE_);
  CHECK_EQ(g[GREG_PC], (unsigned long)cl_divu_by_trap);
  g[GREG_PC] = (unsigned long)cl_divu_by_resume;
  divide_traps++;
}

/* Before a loop: nothing, or a zero divide, whose exception stores the
   divisor's 0. */
enum { BEFORE_NOTHING, BEFORE_ZERO_DIVIDE };

static void run_before(int before)
{
  if (before == BEFORE_ZERO_DIVIDE) {
    divide_traps = 0;
    CHECK_EQ(cl_divu_by(1000, 0), 1000);
    CHECK_EQ(divide_traps, 1);
  }
}

struct divide_case {
  const char *name;
  unsigned long (*loop)(unsigned long, unsigned long);
  int sign;
  unsigned long divisor, dividend, passes;
};

static const struct divide_case divide_cases[] = {
  {"divu.w by move/ori", cl_divu_ori, 0, 177, 1000000, 3},
  {"divu.w by move/ori, one pass", cl_divu_ori, 0, 177, 1000000, 1},
  {"divu.w by move/ori, many passes", cl_divu_ori, 0, 177, 0x00ABCDEF, 40},
  {"divu.w by an immediate", cl_divu_imm, 0, 40961, 0xFEDCBA98, 5},
  {"divs.w by moveq", cl_divs_moveq, 1, (unsigned long)-13, (unsigned long)-100000, 4},
};

static void check_value(const char *name, const char *what, unsigned long got, unsigned long want)
{
  if (got == want)
    return;
  zg_puts("FAIL ");
  zg_puts(name);
  zg_puts(": ");
  zg_puts(what);
  zg_puts(" is ");
  zg_put_hex(1, got, 8);
  zg_puts(", not ");
  zg_put_hex(1, want, 8);
  zg_puts("\n");
  check_failures++;
}

static void run_divides(void)
{
  CHECK_EQ(set_action(SIGFPE_, on_divide, SA_SIGINFO_, 0), 0);
  /* Linux's answer for the first case. */
  CHECK_EQ(divide_model(0, 1000000, 177, 3), 0x0024ecca);
  for (int before = BEFORE_ZERO_DIVIDE; before >= BEFORE_NOTHING; before--)
    for (unsigned k = 0; k < sizeof divide_cases / sizeof divide_cases[0]; k++) {
      const struct divide_case *c = &divide_cases[k];
      run_before(before);
      check_value(c->name, "d1", c->loop(c->dividend, c->passes),
                  divide_model(c->sign, c->dividend, c->divisor, c->passes));
    }
}

/* Each flag loop: a0 the walk, d0 the passes; stores a0, d0 and d6 in
   cl_out. The load is the instruction at cl_*_load. */
unsigned long cl_out[3];
void cl_move_addx(unsigned long walk, unsigned long passes);
void cl_clr_negx(unsigned long walk, unsigned long passes);
void cl_move_addx_load(void);
void cl_clr_negx_load(void);
/* move.b of a nonzero byte, subx.l (Z clear, the flags still in their
   X form), then a load of the long at the address given, with d0 0. */
void cl_subx_then_load(unsigned long address);
void cl_subx_load(void);
unsigned char cl_nonzero_byte = 0x5a;

#define FLAG_LOOP(name, zero, x_op)                                             \
  __asm__("\t.text\n"                                                           \
          "\t.globl " name "\n" name ":\n" SAVE_D2_D6                           \
          "\tmove.l %a3,-(%sp)\n"                                               \
          "\tmove.l 28(%sp),%a0\n"                                              \
          "\tmove.l 32(%sp),%d0\n"                                              \
          "\tmoveq #0,%d6\n"                                                    \
          "\tlea 1f,%a1\n"                                                      \
          "\tmove.w #0,%ccr\n"                                                  \
          "\tjmp (%a1)\n"                                                       \
          "1:\t" zero "\n"                                                      \
          "\t" x_op "\n"                                                        \
          "\t.globl " name "_load\n" name "_load:\n"                            \
          "\tmovea.l (%a0)+,%a3\n"                                              \
          "\tseq %d6\n"                                                         \
          "\tsubq.l #1,%d0\n"                                                   \
          "\tbne.s 1b\n"                                                        \
          "\tlea cl_out,%a1\n"                                                  \
          "\tmove.l %a0,(%a1)\n"                                                \
          "\tmove.l %d0,4(%a1)\n"                                               \
          "\tmove.l %d6,8(%a1)\n"                                               \
          "\tmove.l (%sp)+,%a3\n" RESTORE_D2_D6 "\trts\n")

FLAG_LOOP("cl_move_addx", "move.l #0,%d5", "addx.l %d5,%d5");
FLAG_LOOP("cl_clr_negx", "clr.l %d5", "negx.l %d5");

__asm__("\t.text\n"
        "\t.globl cl_subx_then_load\n"
        "cl_subx_then_load:\n"
        "\tlea -8(%sp),%sp\n"
        "\tmovem.l %d2/%d4,(%sp)\n"
        "\tmove.l 12(%sp),%a0\n"
        "\tlea cl_nonzero_byte,%a1\n"
        "\tmoveq #5,%d1\n"
        "\tmoveq #9,%d2\n"
        "\tmoveq #0,%d0\n"
        "\tmove.w #0,%ccr\n"
        "\tmove.b (%a1),%d4\n"
        "\tsubx.l %d1,%d2\n"
        "\t.globl cl_subx_load\n"
        "cl_subx_load:\n"
        "\ttst.l (%a0)\n"
        "\tmovem.l (%sp),%d2/%d4\n"
        "\tlea 8(%sp),%sp\n"
        "\trts\n");

/* The fault expected: the page, the load's pc, d0. The handler makes the
   page readable, so that the load is made again. */
static unsigned char *fault_page;
static unsigned long fault_pc, fault_d0;
static int faults;
static unsigned long frame_ccr;

static void on_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)fault_page);
  CHECK_EQ(g[GREG_PC], fault_pc);
  CHECK_EQ(g[GREG_A0], (unsigned long)fault_page);
  CHECK_EQ(g[GREG_D0], fault_d0);
  frame_ccr = g[GREG_SR] & 0x1f;
  faults++;
  CHECK_EQ(sys3(NR_mprotect, fault_page, PAGE, 1), 0);
}

/* Runs fn(argument, passes) with the page inaccessible: one fault at pc
   with d0, whose frame's CCR it returns. */
static unsigned long fault_once(void (*fn)(unsigned long, unsigned long), unsigned long argument,
                                unsigned long passes, void (*pc)(void), unsigned long d0)
{
  CHECK_EQ(sys3(NR_mprotect, fault_page, PAGE, 0), 0);
  fault_pc = (unsigned long)pc;
  fault_d0 = d0;
  faults = 0;
  frame_ccr = 0xff;
  fn(argument, passes);
  CHECK_EQ(faults, 1);
  return frame_ccr;
}

static void subx_then_load(unsigned long address, unsigned long unused)
{
  (void)unused;
  cl_subx_then_load(address);
}

struct flag_case {
  const char *name;
  void (*loop)(unsigned long, unsigned long);
  void (*load)(void);
};

static const struct flag_case flag_cases[] = {
  {"move/addx", cl_move_addx, cl_move_addx_load},
  {"clr/negx", cl_clr_negx, cl_clr_negx_load},
};

static void run_flag_loops(void)
{
  unsigned char *area = map_pages(2 * PAGE, 3);
  fault_page = area + PAGE;
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
  const unsigned long passes = 3;
  for (unsigned k = 0; k < sizeof flag_cases / sizeof flag_cases[0]; k++)
    for (unsigned long fault_pass = 1; fault_pass <= passes; fault_pass++) {
      const struct flag_case *c = &flag_cases[k];
      /* The state of the fault before has Z clear in the X form's terms. */
      check_value("subx", "frame CCR", fault_once(subx_then_load, (unsigned long)fault_page, 0, cl_subx_load, 0),
                  0);
      unsigned long walk = (unsigned long)fault_page - 4 * (fault_pass - 1);
      check_value(c->name, "frame CCR", fault_once(c->loop, walk, passes, c->load, passes - (fault_pass - 1)), Z);
      check_value(c->name, "a0", cl_out[0], walk + 4 * passes);
      check_value(c->name, "d0", cl_out[1], 0);
      check_value(c->name, "d6", cl_out[2], 0xff);
    }
}

/* With an argument, only "divides" or only "flags". */
int main(int argc, char **argv)
{
  if (argc < 2 || str_eq(argv[1], "divides"))
    run_divides();
  if (argc < 2 || str_eq(argv[1], "flags"))
    run_flag_loops();
  return finish();
}
