/* A loop that its block runs inside itself (the block branches back to its
   own start), left each way: its end after one pass and after many, a side
   exit (the value looked for is found) in its first pass and in a late one,
   and a load that faults (SIGSEGV) in its first pass and in a late one. Each
   way out shows the registers and flags of its pass: the code stores them
   after the end and the side exit, the handler checks its frame at the fault
   and resumes where the code stores them too. */
#include "sig.h"

enum { PAGE = 8192, X = 0x10, Z = 0x04, C = 0x01 };
enum { WAY_END = 1, WAY_SIDE = 2, WAY_FAULT = 3 };

/* Shared with the code below (absolute addresses there). */
unsigned long lx_walk, lx_passes, lx_stop, lx_out[8];
void lx_run(void);
void lx_load(void);
void lx_resume(void);

/* D0 sums the words loaded through A0, D1 the last one (-7 before the
   first), D2 counts the passes made, D3 those left, D4 the value that stops
   the loop; X and C set before it. The loop is reached by an indirect jump,
   so that it starts its own block. Each way out stores D0-D4, the way (D5),
   the CCR (D6) and A0 in lx_out. */
__asm__("\t.text\n"
        "\t.globl lx_run\n"
        "lx_run:\n"
        "\tlea -24(%sp),%sp\n"
        "\tmovem.l %d2-%d6/%a2,(%sp)\n"
        "\tmove.l lx_walk,%a0\n"
        "\tmove.l lx_passes,%d3\n"
        "\tmove.l lx_stop,%d4\n"
        "\tmoveq #0,%d0\n"
        "\tmoveq #-7,%d1\n"
        "\tmoveq #0,%d2\n"
        "\tlea lx_load,%a2\n"
        "\tmove.w #0x11,%ccr\n"
        "\tjmp (%a2)\n"
        "\t.globl lx_load\n"
        "lx_load:\n"
        "\tmove.l (%a0)+,%d1\n"
        "\tadd.l %d1,%d0\n"
        "\tcmp.l %d4,%d1\n"
        "\tbeq.s 8f\n"
        "\taddq.l #1,%d2\n"
        "\tsubq.l #1,%d3\n"
        "\tbne.s lx_load\n"
        "\tmove.w %ccr,%d6\n"
        "\tmoveq #1,%d5\n"
        "\tbra.s 9f\n"
        "8:\tmove.w %ccr,%d6\n"
        "\tmoveq #2,%d5\n"
        "\tbra.s 9f\n"
        "\t.globl lx_resume\n"
        "lx_resume:\n"
        "\tmove.w %ccr,%d6\n"
        "\tmoveq #3,%d5\n"
        "9:\tlea lx_out,%a2\n"
        "\tmove.l %d0,(%a2)\n"
        "\tmove.l %d1,4(%a2)\n"
        "\tmove.l %d2,8(%a2)\n"
        "\tmove.l %d3,12(%a2)\n"
        "\tmove.l %d4,16(%a2)\n"
        "\tmove.l %d5,20(%a2)\n"
        "\tmove.l %d6,24(%a2)\n"
        "\tmove.l %a0,28(%a2)\n"
        "\tmovem.l (%sp),%d2-%d6/%a2\n"
        "\tlea 24(%sp),%sp\n"
        "\trts\n");

struct lx_case {
  const char *name;
  unsigned long passes;
  long stop_at, fault_at; /* the pass that finds the value, that faults; -1 none */
};

static const struct lx_case cases[] = {
  {"end after one pass", 1, -1, -1},
  {"end after many passes", 1500, -1, -1},
  {"side exit in the first pass", 100, 0, -1},
  {"side exit in a late pass", 1500, 977, -1},
  {"fault in the first pass", 100, -1, 0},
  {"fault in a late pass", 1500, -1, 1203},
};

static unsigned long word(unsigned long i) { return 0x9E3779B1ul * (i + 1); }

static unsigned long want[8];
static unsigned long fault_address;
static int faults_seen;

/* The frame at the faulting load has the registers and flags of the pass
   before (those before the loop in its first pass). */
static void on_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)fault_address);
  CHECK_EQ(g[GREG_PC], (unsigned long)lx_load);
  for (int r = 0; r < 5; r++)
    CHECK_EQ(g[GREG_D0 + r], want[r]);
  CHECK_EQ(g[GREG_A0], want[7]);
  CHECK_EQ(g[GREG_SR] & 0x1f, want[6]);
  faults_seen++;
  g[GREG_PC] = (unsigned long)lx_resume;
}

/* The model: want[] as lx_out should hold it. */
static void model(const struct lx_case *c, unsigned long walk)
{
  unsigned long d0 = 0, d1 = (unsigned long)-7, d2 = 0, d3 = c->passes, ccr = X | C;
  unsigned long a0 = walk;
  unsigned long way = 0;
  for (long i = 0; !way; i++) {
    if (i == c->fault_at) {
      way = WAY_FAULT;
      break;
    }
    d1 = word((unsigned long)i);
    a0 += 4;
    d0 += d1;
    if (i == c->stop_at) {
      ccr = (d0 < d1 ? X : 0) | Z; /* X from the add's carry, the rest from the compare */
      way = WAY_SIDE;
      break;
    }
    d2++;
    d3--;
    ccr = d3 == 0 ? Z : 0;
    if (d3 == 0)
      way = WAY_END;
  }
  unsigned long v[8] = {d0, d1, d2, d3, c->stop_at >= 0 ? word((unsigned long)c->stop_at) : 0, way, ccr, a0};
  for (int r = 0; r < 8; r++)
    want[r] = v[r];
}

int main(void)
{
  unsigned char *area = map_pages(2 * PAGE, 3);
  CHECK_EQ(sys3(NR_mprotect, area + PAGE, PAGE, 0), 0);
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
  for (unsigned k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    const struct lx_case *c = &cases[k];
    /* A faulting walk ends at the inaccessible page; the others start at
       the area's start. */
    unsigned long walk = (unsigned long)area;
    if (c->fault_at >= 0)
      walk = (unsigned long)(area + PAGE) - 4ul * (unsigned long)c->fault_at;
    for (unsigned long i = 0; walk + 4 * i < (unsigned long)(area + PAGE); i++)
      ((unsigned long *)walk)[i] = word(i);
    fault_address = (unsigned long)(area + PAGE);
    lx_walk = walk;
    lx_passes = c->passes;
    lx_stop = c->stop_at >= 0 ? word((unsigned long)c->stop_at) : 0;
    model(c, walk);
    faults_seen = 0;
    lx_run();
    CHECK_EQ(faults_seen, c->fault_at >= 0);
    for (int r = 0; r < 8; r++)
      if (lx_out[r] != want[r]) {
        zg_puts("FAIL ");
        zg_puts(c->name);
        zg_puts(": word ");
        zg_put_hex(1, (unsigned long)r, 1);
        zg_puts(" is ");
        zg_put_hex(1, lx_out[r], 8);
        zg_puts(", not ");
        zg_put_hex(1, want[r], 8);
        zg_puts("\n");
        check_failures++;
      }
  }
  return finish();
}
