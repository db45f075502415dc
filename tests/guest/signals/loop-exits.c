/* A loop that its block runs inside itself (the block branches back to its
   own start), left each way: its end after one pass and after many, a side
   exit (the value looked for is found) in its first pass and in a late one,
   and a load that faults (SIGSEGV) in its first pass and in a late one. Each
   way out shows the registers and flags of its pass: the code stores them
   after the end and the side exit, the handler checks its frame at the fault
   and resumes where the code stores them too. A second loop, a byte copy,
   ends each pass with a compare against a register that it never changes,
   so that its flags come the same way in every pass: a fault at the copy's
   load shows the flags from before the loop in the first pass and the
   compare's in a later one. */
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
        "\tmoveq #0,%d6\n"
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

/* The copy: A0 from, A1 to, A3 the end of the source, A2 counts the passes;
   X and C set before it, which a return starts in a block of its own. The
   way out stores A0-A2, the way and the CCR in lc_out. */
unsigned long lc_from, lc_to, lc_end, lc_out[5];
void lc_run(void);
void lc_copy(void);
void lc_resume(void);
__asm__("\t.text\n"
        "\t.globl lc_run\n"
        "lc_run:\n"
        "\tlea -16(%sp),%sp\n"
        "\tmovem.l %d5-%d6/%a2-%a3,(%sp)\n"
        "\tmove.l lc_from,%a0\n"
        "\tmove.l lc_to,%a1\n"
        "\tmove.l lc_end,%a3\n"
        "\tmoveq #0,%d6\n"
        "\tlea lc_copy,%a2\n"
        "\tmove.l %a2,-(%sp)\n"
        "\tsuba.l %a2,%a2\n"
        "\tmove.w #0x11,%ccr\n"
        "\trts\n"
        "\t.globl lc_copy\n"
        "lc_copy:\n"
        "\tmove.b (%a0)+,(%a1)+\n"
        "\taddq.l #1,%a2\n"
        "\tcmpa.l %a3,%a0\n"
        "\tbne.w lc_copy\n"
        "\tmove.w %ccr,%d6\n"
        "\tmoveq #1,%d5\n"
        "\tbra.s lc_store\n"
        "\t.globl lc_resume\n"
        "lc_resume:\n"
        "\tmove.w %ccr,%d6\n"
        "\tmoveq #3,%d5\n"
        "lc_store:\tmove.l %a0,lc_out\n"
        "\tmove.l %a1,lc_out+4\n"
        "\tmove.l %a2,lc_out+8\n"
        "\tmove.l %d5,lc_out+12\n"
        "\tmove.l %d6,lc_out+16\n"
        "\tmovem.l (%sp),%d5-%d6/%a2-%a3\n"
        "\tlea 16(%sp),%sp\n"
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

/* Reports each word of a way out that is not the model's. */
static void compare_out(const char *name, const unsigned long *out, const unsigned long *model, int count)
{
  for (int r = 0; r < count; r++)
    if (out[r] != model[r]) {
      zg_puts("FAIL ");
      zg_puts(name);
      zg_puts(": word ");
      zg_put_hex(1, (unsigned long)r, 1);
      zg_puts(" is ");
      zg_put_hex(1, out[r], 8);
      zg_puts(", not ");
      zg_put_hex(1, model[r], 8);
      zg_puts("\n");
      check_failures++;
    }
}

struct lc_case {
  const char *name;
  unsigned long bytes; /* copied when nothing faults */
  long fault_at;       /* the pass that faults, or -1 */
};

static const struct lc_case copy_cases[] = {
  {"copy of one byte", 1, -1},
  {"copy of many bytes", 3000, -1},
  {"copy faulting in its first pass", 100, 0},
  {"copy faulting in its second pass", 100, 1},
  {"copy faulting in a late pass", 3000, 2207},
};

static unsigned long copy_want[5];

static void on_copy_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)fault_address);
  CHECK_EQ(g[GREG_PC], (unsigned long)lc_copy);
  for (int r = 0; r < 3; r++)
    CHECK_EQ(g[GREG_A0 + r], copy_want[r]);
  CHECK_EQ(g[GREG_SR] & 0x1f, copy_want[4]);
  faults_seen++;
  g[GREG_PC] = (unsigned long)lc_resume;
}

/* The source ends at the inaccessible page when the copy faults; then the
   compare's flags are those of a source below the end (N and C). */
static void copy_model(const struct lc_case *c, unsigned long from, unsigned long to)
{
  unsigned long passes = c->fault_at >= 0 ? (unsigned long)c->fault_at : c->bytes;
  unsigned long ccr = X | C;
  if (c->fault_at < 0)
    ccr = X | Z;
  else if (c->fault_at > 0)
    ccr = X | 0x08 | C;
  unsigned long v[5] = {from + passes, to + passes, passes, c->fault_at >= 0 ? WAY_FAULT : WAY_END, ccr};
  for (int r = 0; r < 5; r++)
    copy_want[r] = v[r];
}

static void run_copies(unsigned char *area)
{
  CHECK_EQ(set_action(SIGSEGV_, on_copy_segv, SA_SIGINFO_, 0), 0);
  unsigned char *to = area + 2 * PAGE;
  for (unsigned k = 0; k < sizeof copy_cases / sizeof copy_cases[0]; k++) {
    const struct lc_case *c = &copy_cases[k];
    unsigned long from = (unsigned long)area, end = from + c->bytes;
    if (c->fault_at >= 0) {
      from = (unsigned long)(area + PAGE) - (unsigned long)c->fault_at;
      end = from + c->bytes;
    }
    for (unsigned long i = from; i < (unsigned long)(area + PAGE) && i < end; i++)
      *(unsigned char *)i = (unsigned char)(i * 7);
    fault_address = (unsigned long)(area + PAGE);
    lc_from = from;
    lc_to = (unsigned long)to;
    lc_end = end;
    copy_model(c, from, (unsigned long)to);
    faults_seen = 0;
    lc_run();
    CHECK_EQ(faults_seen, c->fault_at >= 0);
    for (unsigned long i = 0; i < copy_want[2]; i++)
      CHECK_EQ(to[i], (unsigned char)((from + i) * 7));
    compare_out(c->name, lc_out, copy_want, 5);
  }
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
  unsigned char *area = map_pages(3 * PAGE, 3);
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
    compare_out(c->name, lx_out, want, 8);
  }
  run_copies(area);
  return finish();
}
