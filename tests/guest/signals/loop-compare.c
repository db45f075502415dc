/* Loops that their block runs inside itself, whose head sets the flags from
   registers before anything can read or see them and whose back edge is a
   compare and a branch: the translated loop tests the compare's operands and
   sets its flags only on the ways out. Each way out must show them.
   - A periodic SIGALRM while the loop runs: a frame at the loop's head (the
     way out of a pass for a pending signal) has the flags of the compare
     just made, which a compare before the loop also gives the first pass;
     the loop's results after the returns are the model's. The compare's
     operands cross from positive to negative, so that V and N change.
   - A load that faults (SIGSEGV, the handler makes the page readable and
     returns) in the first, second and a late pass of a loop whose head sets
     N and Z from its counter: the frame's CCR is the head's, and the flags
     and registers after the loop are the model's.
   - A load that faults in the first, second and a late pass of a loop
     whose head is that load, which sets the flags: the frame's CCR is the
     one from before the loop in the first pass, the compare's of the pass
     before in a later one (the compare's operands cross from positive to
     negative); the restarted load and the loop go on to the model's
     results.
   - The same with a head that loads through a post-incremented pointer
     which the compare then reads: the frame has the pointer before the
     step and the compare's flags of the pass before; and a backward byte
     copy, move.b -(a2),(a3), whose store faults.
   - Counter loops, a byte store through a post-incremented pointer and a
     subq.l #1 or addq.l #1 of the counter with a branch on its flags (bpl,
     bne or bcc), which the next pass's step overwrites: a store that faults in
     the first pass shows X and the flags from before the loop, in a later
     one the step's of the pass before, X included; a periodic SIGALRM
     finds the step's flags at the head of such a loop without a store,
     X included when the body leaves X alone and it was set before.
   - A block that ends with a compare and a jump to a block whose first
     instruction loads from memory and sets all flags: a fault in that load
     shows the compare's flags, and the flags after the restarted load are
     the load's.
   - A compare and a branch on equality or inequality (forward, and
     backward out of the block) whose ways both go to blocks that load from
     memory first: a
     fault in either load shows the compare's flags, with equal operands
     (Z alone) and unequal ones.
   The signal and the head-load cases run with the compare's operands in D1
   and D2, and in D0 and D1 (which the emulator keeps in host registers
   across blocks). */
#include "sig.h"

enum { PAGE = 8192, N = 0x08, Z = 0x04, V = 0x02, C = 0x01, SIGALRM_ = 14 };
enum { NR_setitimer = 104 };

struct itimer {
  long interval_sec, interval_usec, value_sec, value_usec;
};

/* The NZVC flags of cmp.l src,dst (dst - src). */
static unsigned long compare_flags(unsigned long dst, unsigned long src)
{
  unsigned long r = dst - src, f = 0;
  if (r & 0x80000000ul)
    f |= N;
  if (r == 0)
    f |= Z;
  if (((dst ^ src) & (dst ^ r)) & 0x80000000ul)
    f |= V;
  if (src > dst)
    f |= C;
  return f;
}

/* ---- a signal at the loop's back edge ------------------------------------ */

/* A loop of the signal case: the counter counts up from from to to (in the
   limit register), the sum adds add once per pass; the result words: the
   sum, the counter, the copy of add. The registers of each case are
   parameters: the emulator keeps D0 and D1 in host registers of their own
   across blocks, and a loop may keep them there or in its own. */
struct lc_loop {
  unsigned long from, to, add, out[3];
};
#define LC_LOOP(p, sum, counter, limit)                                                    \
  struct lc_loop p##_vars;                                                                 \
  void p##_spin(void);                                                                     \
  void p##_head(void);                                                                     \
  __asm__("\t.text\n"                                                                      \
          "\t.globl " #p "_spin\n" #p "_spin:\n"                                           \
          "\tlea -16(%sp),%sp\n"                                                           \
          "\tmovem.l %d2-%d4/%a2,(%sp)\n"                                                  \
          "\tmoveq #0,%" #sum "\n"                                                         \
          "\tmove.l " #p "_vars,%" #counter "\n"                                           \
          "\tmove.l " #p "_vars+4,%" #limit "\n"                                           \
          "\tmove.l " #p "_vars+8,%d3\n"                                                   \
          "\tlea " #p "_head,%a2\n"                                                        \
          "\tcmp.l %" #counter ",%" #limit "\n"                                            \
          "\tjmp (%a2)\n"                                                                  \
          "\t.globl " #p "_head\n" #p "_head:\n"                                           \
          "\tmove.l %d3,%d4\n"                                                             \
          "\tadd.l %d4,%" #sum "\n"                                                        \
          "\taddq.l #1,%" #counter "\n"                                                    \
          "\tcmp.l %" #counter ",%" #limit "\n"                                            \
          "\tbne.w " #p "_head\n"                                                          \
          "\tmove.l %" #sum "," #p "_vars+12\n"                                            \
          "\tmove.l %" #counter "," #p "_vars+16\n"                                        \
          "\tmove.l %d4," #p "_vars+20\n"                                                  \
          "\tmovem.l (%sp),%d2-%d4/%a2\n"                                                  \
          "\tlea 16(%sp),%sp\n"                                                            \
          "\trts\n");
/* The sum in D0 and the counter in D1 against D2; both operands of the
   compare in D0 and D1. */
LC_LOOP(lc, d0, d1, d2)
LC_LOOP(lcd, d2, d0, d1)

static const struct lc_case {
  const char *name;
  struct lc_loop *vars;
  void (*spin)(void);
  void (*head)(void);
  int counter, limit; /* data register numbers */
} lc_cases[] = {
  {"signal at the back edge", &lc_vars, lc_spin, lc_head, 1, 2},
  {"signal at the back edge, operands in D0 and D1", &lcd_vars, lcd_spin, lcd_head, 0, 1},
};
static const struct lc_case *lc_now;

static volatile int head_frames, other_frames;

static void on_alarm(int sig, void *info, void *uc)
{
  (void)info;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGALRM_);
  if (g[GREG_PC] != (unsigned long)lc_now->head) {
    other_frames++;
    return;
  }
  head_frames++;
  CHECK_EQ(g[GREG_D0 + lc_now->limit], lc_now->vars->to);
  CHECK_EQ(g[GREG_SR] & 0xf, compare_flags(g[GREG_D0 + lc_now->limit], g[GREG_D0 + lc_now->counter]));
}

static void signal_at_back_edge(void)
{
  CHECK_EQ(set_action(SIGALRM_, on_alarm, SA_SIGINFO_ | SA_RESTART_, 0), 0);
  struct itimer t = {0, 2000, 0, 2000}, off = {0, 0, 0, 0};
  for (unsigned k = 0; k < sizeof lc_cases / sizeof lc_cases[0]; k++) {
    lc_now = &lc_cases[k];
    struct lc_loop *v = lc_now->vars;
    head_frames = 0;
    CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
    /* Runs until some signals came at the head (on a loaded host the first
       few may come elsewhere). */
    for (int run = 0; run < 400 && head_frames < 5; run++) {
      unsigned long passes = 0x40000;
      v->from = 0x80000000ul - passes / 2;
      v->to = v->from + passes;
      v->add = 3 + (unsigned long)run;
      lc_now->spin();
      CHECK_EQ(v->out[0], passes * v->add);
      CHECK_EQ(v->out[1], v->to);
      CHECK_EQ(v->out[2], v->add);
    }
    CHECK_EQ(sys3(NR_setitimer, 0, &off, 0), 0);
    if (head_frames < 1) {
      zg_puts("FAIL no frame at the head: ");
      zg_puts(lc_now->name);
      zg_puts("\n");
      check_failures++;
    }
  }
}

/* ---- a fault inside the loop ---------------------------------------------- */

/* D1 counts up from lf_from to lf_to, A1 loads the words at A0, A2 sums
   them; the result words: A2, D1, A0, the CCR after the loop. */
unsigned long lf_walk, lf_from, lf_to, lf_out[4];
void lf_run(void);
void lf_load(void);
__asm__("\t.text\n"
        "\t.globl lf_run\n"
        "lf_run:\n"
        "\tlea -20(%sp),%sp\n"
        "\tmovem.l %d2-%d4/%a2-%a3,(%sp)\n"
        "\tmove.l lf_walk,%a0\n"
        "\tmove.l lf_from,%d1\n"
        "\tmove.l lf_to,%d2\n"
        "\tsuba.l %a2,%a2\n"
        "\tlea lf_head,%a3\n"
        "\tjmp (%a3)\n"
        "lf_head:\n"
        "\tmove.l %d1,%d4\n"
        "\t.globl lf_load\n"
        "lf_load:\n"
        "\tmovea.l (%a0)+,%a1\n"
        "\tadda.l %a1,%a2\n"
        "\taddq.l #1,%d1\n"
        "\tcmp.l %d1,%d2\n"
        "\tbne.s lf_head\n"
        "\tmove.w %ccr,%d3\n"
        "\tmove.l %a2,lf_out\n"
        "\tmove.l %d1,lf_out+4\n"
        "\tmove.l %a0,lf_out+8\n"
        "\tmove.l %d3,lf_out+12\n"
        "\tmovem.l (%sp),%d2-%d4/%a2-%a3\n"
        "\tlea 20(%sp),%sp\n"
        "\trts\n");

static unsigned char *guarded; /* an inaccessible page */
static unsigned long fault_flags;
static int faults_seen;

static void on_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)guarded);
  CHECK_EQ(g[GREG_SR] & 0xf, fault_flags);
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

struct lf_case {
  const char *name;
  long from;
  unsigned long passes, fault_at; /* the pass whose load faults */
};

static const struct lf_case fault_cases[] = {
  {"fault in the first pass", -2, 40, 0},
  {"fault in the second pass", -1, 40, 1},
  {"fault in a late pass, counter zero", -700, 1500, 700},
  {"fault in a late pass, counter positive", 5, 1500, 1100},
};

static unsigned long word(unsigned long i) { return 0x9E3779B1ul * (i + 3); }

static void fault_inside_loop(unsigned char *area)
{
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
  guarded = area + PAGE;
  for (unsigned k = 0; k < sizeof fault_cases / sizeof fault_cases[0]; k++) {
    const struct lf_case *c = &fault_cases[k];
    unsigned long *walk = (unsigned long *)guarded - c->fault_at;
    unsigned long sum = 0;
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
    for (unsigned long i = 0; i < c->passes; i++) {
      walk[i] = word(i);
      sum += word(i);
    }
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
    lf_walk = (unsigned long)walk;
    lf_from = (unsigned long)c->from;
    lf_to = lf_from + c->passes;
    long at = c->from + (long)c->fault_at; /* the counter in the faulting pass */
    fault_flags = at < 0 ? N : at == 0 ? Z : 0;
    faults_seen = 0;
    lf_run();
    if (faults_seen != 1 || lf_out[0] != sum || lf_out[1] != lf_to ||
        lf_out[2] != (unsigned long)(walk + c->passes) || (lf_out[3] & 0xf) != Z) {
      zg_puts("FAIL ");
      zg_puts(c->name);
      zg_puts("\n");
      check_failures++;
    }
  }
}

/* ---- a fault in the loop's head, which loads and sets the flags ---------- */

/* A loop of the head-load case: the counter counts up from from to to (in
   the limit register), D4 loads the words at A0 and the sum adds them; the
   CCR before the loop is ccr. The result words: the sum, the counter, A0,
   the CCR after the loop. The registers of each case are parameters, as
   for the signal case. */
struct lh_loop {
  unsigned long walk, from, to, ccr, out[4];
};
#define LH_LOOP(p, sum, counter, limit)                                                    \
  struct lh_loop p##_vars;                                                                 \
  void p##_run(void);                                                                      \
  void p##_head(void);                                                                     \
  __asm__("\t.text\n"                                                                      \
          "\t.globl " #p "_run\n" #p "_run:\n"                                             \
          "\tlea -12(%sp),%sp\n"                                                           \
          "\tmovem.l %d2-%d4,(%sp)\n"                                                      \
          "\tmove.l " #p "_vars,%a0\n"                                                     \
          "\tmove.l " #p "_vars+4,%" #counter "\n"                                         \
          "\tmove.l " #p "_vars+8,%" #limit "\n"                                           \
          "\tmoveq #0,%" #sum "\n"                                                         \
          "\tlea " #p "_head,%a1\n"                                                        \
          "\tmove.l " #p "_vars+12,%d3\n"                                                  \
          "\tmove.w %d3,%ccr\n"                                                            \
          "\tjmp (%a1)\n"                                                                  \
          "\t.globl " #p "_head\n" #p "_head:\n"                                           \
          "\tmove.l (%a0),%d4\n"                                                           \
          "\taddq.l #4,%a0\n"                                                              \
          "\tadd.l %d4,%" #sum "\n"                                                        \
          "\taddq.l #1,%" #counter "\n"                                                    \
          "\tcmp.l %" #counter ",%" #limit "\n"                                            \
          "\tbne.w " #p "_head\n"                                                          \
          "\tmove.w %ccr,%d3\n"                                                            \
          "\tmove.l %" #sum "," #p "_vars+16\n"                                            \
          "\tmove.l %" #counter "," #p "_vars+20\n"                                        \
          "\tmove.l %a0," #p "_vars+24\n"                                                  \
          "\tmove.l %d3," #p "_vars+28\n"                                                  \
          "\tmovem.l (%sp),%d2-%d4\n"                                                      \
          "\tlea 12(%sp),%sp\n"                                                            \
          "\trts\n");
/* The sum in D0 and the counter in D1 against D2; both operands of the
   compare in D0 and D1. */
LH_LOOP(lh, d0, d1, d2)
LH_LOOP(lhd, d2, d0, d1)

static const struct lh_case {
  struct lh_loop *vars;
  void (*run)(void);
  void (*head)(void);
  int counter, limit; /* data register numbers */
} lh_cases[] = {
  {&lh_vars, lh_run, lh_head, 1, 2},
  {&lhd_vars, lhd_run, lhd_head, 0, 1},
};
static const struct lh_case *lh_now;
static unsigned long head_fault_pass;

/* The frame at the head's load: the flags from before the loop in its first
   pass, the compare's of the pass before in a later one. */
static void on_head_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  const struct lh_loop *v = lh_now->vars;
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)guarded);
  CHECK_EQ(g[GREG_PC], (unsigned long)lh_now->head);
  CHECK_EQ(g[GREG_D0 + lh_now->counter], v->from + head_fault_pass);
  CHECK_EQ(g[GREG_D0 + lh_now->limit], v->to);
  CHECK_EQ(g[GREG_SR] & 0x1f, head_fault_pass == 0 ? v->ccr : compare_flags(v->to, g[GREG_D0 + lh_now->counter]));
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

static void fault_in_loop_head(void)
{
  static const struct {
    long from;
    unsigned long passes, fault_at, ccr;
  } head_cases[] = {
    {-3, 40, 0, 0x1f}, {-3, 40, 0, 0x04}, {0x7ffffff0, 40, 1, 0x1f},
    {0x7ffffff0, 40, 15, 0x00}, {0x7ffffff0, 40, 16, 0x1f}, {-900, 1500, 1203, 0x0a},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_head_segv, SA_SIGINFO_, 0), 0);
  for (unsigned r = 0; r < sizeof lh_cases / sizeof lh_cases[0]; r++)
    for (unsigned k = 0; k < sizeof head_cases / sizeof head_cases[0]; k++) {
      lh_now = &lh_cases[r];
      struct lh_loop *v = lh_now->vars;
      unsigned long *walk = (unsigned long *)guarded - head_cases[k].fault_at;
      unsigned long sum = 0, passes = head_cases[k].passes;
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
      for (unsigned long i = 0; i < passes; i++) {
        walk[i] = word(i);
        sum += word(i);
      }
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
      v->walk = (unsigned long)walk;
      v->from = (unsigned long)head_cases[k].from;
      v->to = v->from + passes;
      v->ccr = head_cases[k].ccr;
      head_fault_pass = head_cases[k].fault_at;
      faults_seen = 0;
      lh_now->run();
      CHECK_EQ(faults_seen, 1);
      CHECK_EQ(v->out[0], sum);
      CHECK_EQ(v->out[1], v->to);
      CHECK_EQ(v->out[2], (unsigned long)(walk + passes));
      CHECK_EQ(v->out[3] & 0xf, Z);
    }
}

/* ---- a head load that steps a pointer the compare reads ------------------ */

/* move.l (a0)+,d4 heads a loop that ends with a compare of A0 against the
   end in A2: the head changes the compare's operand after its load, so a
   fault in the load finds A0 as the compare saw it. The result words: the
   sum, A0, the CCR after the loop. */
unsigned long lp_walk, lp_end, lp_ccr, lp_out[3];
void lp_run(void);
void lp_head(void);
__asm__("\t.text\n"
        "\t.globl lp_run\n"
        "lp_run:\n"
        "\tlea -12(%sp),%sp\n"
        "\tmovem.l %d2-%d4,(%sp)\n"
        "\tmove.l %a2,-(%sp)\n"
        "\tmove.l lp_walk,%a0\n"
        "\tmove.l lp_end,%a2\n"
        "\tmoveq #0,%d0\n"
        "\tlea lp_head,%a1\n"
        "\tmove.l lp_ccr,%d3\n"
        "\tmove.w %d3,%ccr\n"
        "\tjmp (%a1)\n"
        "\t.globl lp_head\n"
        "lp_head:\n"
        "\tmove.l (%a0)+,%d4\n"
        "\tadd.l %d4,%d0\n"
        "\tcmpa.l %a0,%a2\n"
        "\tbne.w lp_head\n"
        "\tmove.w %ccr,%d3\n"
        "\tmove.l %d0,lp_out\n"
        "\tmove.l %a0,lp_out+4\n"
        "\tmove.l %d3,lp_out+8\n"
        "\tmove.l (%sp)+,%a2\n"
        "\tmovem.l (%sp),%d2-%d4\n"
        "\tlea 12(%sp),%sp\n"
        "\trts\n");

static unsigned long pointer_fault_pass;

/* The frame at the head's load: A0 not yet stepped, the flags from before
   the loop in its first pass, the compare's of A2 with A0 after it. */
static void on_pointer_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  unsigned long a0 = lp_walk + 4 * pointer_fault_pass;
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)guarded);
  CHECK_EQ(g[GREG_PC], (unsigned long)lp_head);
  CHECK_EQ(g[GREG_A0], a0);
  CHECK_EQ(g[GREG_A0 + 2], lp_end);
  if (pointer_fault_pass == 0)
    CHECK_EQ(g[GREG_SR] & 0x1f, lp_ccr);
  else /* X from the pass's add */
    CHECK_EQ(g[GREG_SR] & 0xf, compare_flags(lp_end, a0));
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

static void fault_in_pointer_loop_head(void)
{
  static const unsigned long pointer_cases[][3] = {
    /* passes, the pass that faults, the CCR before the loop */
    {40, 0, 0x1f}, {40, 1, 0x04}, {40, 2, 0x00}, {40, 39, 0x1f}, {1500, 1203, 0x0a},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_pointer_segv, SA_SIGINFO_, 0), 0);
  for (unsigned k = 0; k < sizeof pointer_cases / sizeof pointer_cases[0]; k++) {
    unsigned long passes = pointer_cases[k][0];
    unsigned long *walk = (unsigned long *)guarded - pointer_cases[k][1];
    unsigned long sum = 0;
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
    for (unsigned long i = 0; i < passes; i++) {
      walk[i] = word(i);
      sum += word(i);
    }
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
    lp_walk = (unsigned long)walk;
    lp_end = (unsigned long)(walk + passes);
    lp_ccr = pointer_cases[k][2];
    pointer_fault_pass = pointer_cases[k][1];
    faults_seen = 0;
    lp_run();
    CHECK_EQ(faults_seen, 1);
    CHECK_EQ(lp_out[0], sum);
    CHECK_EQ(lp_out[1], lp_end);
    CHECK_EQ(lp_out[2] & 0xf, Z);
  }
}

/* move.b -(a2),(a3) heads a backward byte copy that compares A2 with the
   start in A1: the pre-decrement follows both accesses, and the store, the
   second, faults. The result words: A2, A3, the CCR after the loop. */
unsigned long bm_start, bm_end, bm_top, bm_ccr, bm_out[3];
void bm_run(void);
void bm_head(void);
__asm__("\t.text\n"
        "\t.globl bm_run\n"
        "bm_run:\n"
        "\tlea -12(%sp),%sp\n"
        "\tmovem.l %d3/%a2-%a3,(%sp)\n"
        "\tmove.l bm_start,%a1\n"
        "\tmove.l bm_end,%a2\n"
        "\tmove.l bm_top,%a3\n"
        "\tlea bm_head,%a0\n"
        "\tmove.l bm_ccr,%d3\n"
        "\tmove.w %d3,%ccr\n"
        "\tjmp (%a0)\n"
        "\t.globl bm_head\n"
        "bm_head:\n"
        "\tmove.b -(%a2),(%a3)\n"
        "\tsubq.l #1,%a3\n"
        "\tcmpa.l %a1,%a2\n"
        "\tbne.w bm_head\n"
        "\tmove.w %ccr,%d3\n"
        "\tmove.l %a2,bm_out\n"
        "\tmove.l %a3,bm_out+4\n"
        "\tmove.l %d3,bm_out+8\n"
        "\tmovem.l (%sp),%d3/%a2-%a3\n"
        "\tlea 12(%sp),%sp\n"
        "\trts\n");

static unsigned char *store_guarded; /* the read-only page below guarded */

/* The frame at the head's store: A2 and A3 not yet stepped, X and the
   flags from before the loop in its first pass, the compare's after. */
static void on_store_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  unsigned long a2 = bm_end - pointer_fault_pass;
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)(store_guarded + PAGE - 1));
  CHECK_EQ(g[GREG_PC], (unsigned long)bm_head);
  CHECK_EQ(g[GREG_A0 + 1], bm_start);
  CHECK_EQ(g[GREG_A0 + 2], a2);
  CHECK_EQ(g[GREG_A0 + 3], bm_top - pointer_fault_pass);
  CHECK_EQ(g[GREG_SR] & 0x1f, pointer_fault_pass == 0 ? bm_ccr : (bm_ccr & 0x10) | compare_flags(a2, bm_start));
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, store_guarded, PAGE, 3), 0);
}

static void fault_in_copy_loop_store(void)
{
  static const unsigned long copy_cases[][3] = {
    /* bytes, the pass that faults, the CCR before the loop */
    {40, 0, 0x1f}, {40, 1, 0x04}, {40, 2, 0x10}, {40, 39, 0x0f}, {1500, 1203, 0x1a},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_store_segv, SA_SIGINFO_, 0), 0);
  store_guarded = guarded - PAGE;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
  for (unsigned k = 0; k < sizeof copy_cases / sizeof copy_cases[0]; k++) {
    unsigned long bytes = copy_cases[k][0], pass = copy_cases[k][1];
    unsigned char *src = guarded + 2048, *top = store_guarded + PAGE - 1 + pass;
    CHECK_EQ(sys3(NR_mprotect, store_guarded, PAGE, 3), 0);
    for (unsigned long i = 0; i < bytes; i++) {
      src[i] = (unsigned char)word(i);
      top[-(long)i] = 0;
    }
    CHECK_EQ(sys3(NR_mprotect, store_guarded, PAGE, 1), 0);
    bm_start = (unsigned long)src;
    bm_end = (unsigned long)(src + bytes);
    bm_top = (unsigned long)top;
    bm_ccr = copy_cases[k][2];
    pointer_fault_pass = pass;
    faults_seen = 0;
    bm_run();
    CHECK_EQ(faults_seen, 1);
    CHECK_EQ(bm_out[0], bm_start);
    CHECK_EQ(bm_out[1], bm_top - bytes);
    CHECK_EQ(bm_out[2] & 0x1f, (bm_ccr & 0x10) | Z);
    for (unsigned long i = 0; i < bytes; i++)
      CHECK_EQ(top[-(long)i], src[bytes - 1 - i]);
  }
  CHECK_EQ(sys3(NR_mprotect, store_guarded, PAGE, 3), 0);
}

/* ---- counter loops, whose step's flags the next pass overwrites ---------- */

/* move.b d0,(a0)+ heads a loop whose counter D1 steps by step (subq.l #1 or
   addq.l #1) with a branch on the step's flags; the CCR before the loop is
   the fourth word. The result words: A0, D1, the CCR after the loop. */
struct cl_loop {
  unsigned long dst, count, byte, ccr, out[3];
};
#define CL_LOOP(p, step, branch)                                                           \
  struct cl_loop p##_vars;                                                                 \
  void p##_run(void);                                                                      \
  void p##_head(void);                                                                     \
  __asm__("\t.text\n"                                                                      \
          "\t.globl " #p "_run\n" #p "_run:\n"                                             \
          "\tmove.l %d3,-(%sp)\n"                                                          \
          "\tmove.l " #p "_vars,%a0\n"                                                     \
          "\tmove.l " #p "_vars+4,%d1\n"                                                   \
          "\tmove.l " #p "_vars+8,%d0\n"                                                   \
          "\tlea " #p "_head,%a1\n"                                                        \
          "\tmove.l " #p "_vars+12,%d3\n"                                                  \
          "\tmove.w %d3,%ccr\n"                                                            \
          "\tjmp (%a1)\n"                                                                  \
          "\t.globl " #p "_head\n" #p "_head:\n"                                           \
          "\tmove.b %d0,(%a0)+\n"                                                          \
          "\t" step " #1,%d1\n"                                                            \
          "\t" branch " " #p "_head\n"                                                     \
          "\tmove.w %ccr,%d3\n"                                                            \
          "\tmove.l %a0," #p "_vars+16\n"                                                  \
          "\tmove.l %d1," #p "_vars+20\n"                                                  \
          "\tmove.l %d3," #p "_vars+24\n"                                                  \
          "\tmove.l (%sp)+,%d3\n"                                                          \
          "\trts\n");
CL_LOOP(clp, "subq.l", "bpl.w")
CL_LOOP(cln, "subq.l", "bne.w")
CL_LOOP(cla, "addq.l", "bne.w")
CL_LOOP(clc, "subq.l", "bcc.w")
CL_LOOP(clu, "addq.l", "bcc.w")

/* The XNZVC flags of subq.l #1 or addq.l #1 (up) on dst. */
static unsigned long step_flags(unsigned long dst, int up)
{
  if (!up)
    return compare_flags(dst, 1) | (dst == 0 ? 0x10 : 0);
  unsigned long r = dst + 1;
  return (r & 0x80000000ul ? N : 0) | (r == 0 ? Z | C | 0x10 : 0) | (dst == 0x7ffffffful ? V : 0);
}

static const struct cl_case {
  const char *name;
  struct cl_loop *vars;
  void (*run)(void);
  void (*head)(void);
  int up;        /* addq */
  int past_zero; /* down to -1 (bpl, bcc): count + 1 passes */
} cl_cases[] = {
  {"subq.l and bpl", &clp_vars, clp_run, clp_head, 0, 1},
  {"subq.l and bne", &cln_vars, cln_run, cln_head, 0, 0},
  {"addq.l and bne", &cla_vars, cla_run, cla_head, 1, 0},
  {"subq.l and bcc", &clc_vars, clc_run, clc_head, 0, 1},
  {"addq.l and bcc", &clu_vars, clu_run, clu_head, 1, 0},
};
static const struct cl_case *cl_now;

/* The frame at the head's store: A0 and D1 as the pass found them, X and
   the flags from before the loop in its first pass, the step's of the pass
   before in a later one. */
static void on_counter_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  const struct cl_loop *v = cl_now->vars;
  unsigned long d1 = cl_now->up ? v->count + pointer_fault_pass : v->count - pointer_fault_pass;
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)guarded);
  CHECK_EQ(g[GREG_PC], (unsigned long)cl_now->head);
  CHECK_EQ(g[GREG_A0], v->dst + pointer_fault_pass);
  CHECK_EQ(g[GREG_D0 + 1], d1);
  CHECK_EQ(g[GREG_SR] & 0x1f,
           pointer_fault_pass == 0 ? v->ccr : step_flags(cl_now->up ? d1 - 1 : d1 + 1, cl_now->up));
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

static void fault_in_counter_loop(void)
{
  static const unsigned long counter_cases[][3] = {
    /* passes, the pass that faults, the CCR before the loop */
    {40, 0, 0x1f}, {40, 1, 0x10}, {40, 1, 0x04}, {40, 2, 0x1f}, {40, 39, 0x15}, {1500, 1203, 0x1a},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_counter_segv, SA_SIGINFO_, 0), 0);
  for (unsigned r = 0; r < sizeof cl_cases / sizeof cl_cases[0]; r++)
    for (unsigned k = 0; k < sizeof counter_cases / sizeof counter_cases[0]; k++) {
      cl_now = &cl_cases[r];
      struct cl_loop *v = cl_now->vars;
      unsigned long passes = counter_cases[k][0], pass = counter_cases[k][1];
      unsigned char *dst = guarded - pass; /* the store into guarded faults */
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
      for (unsigned long i = 0; i < passes; i++)
        dst[i] = 0;
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 1), 0);
      /* bpl and bcc run count + 1 passes, bne count; addq counts up to zero. */
      v->count = cl_now->up ? 0 - passes : cl_now->past_zero ? passes - 1 : passes;
      v->dst = (unsigned long)dst;
      v->byte = 0x5a + k;
      v->ccr = counter_cases[k][2];
      pointer_fault_pass = pass;
      faults_seen = 0;
      cl_now->run();
      CHECK_EQ(faults_seen, 1);
      CHECK_EQ(v->out[0], (unsigned long)(dst + passes));
      CHECK_EQ(v->out[1], cl_now->past_zero ? 0xfffffffful : 0);
      CHECK_EQ(v->out[2] & 0x1f, cl_now->past_zero ? 0x19ul : cl_now->up ? 0x15ul : (unsigned long)Z);
      for (unsigned long i = 0; i < passes; i++)
        CHECK_EQ(dst[i], (unsigned char)v->byte);
    }
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

/* A counter loop without guest accesses: D2 steps by D3 (op, add.l or
   eor.l) once per pass while D1 steps to zero, after setup (the CCR). The
   result words: D2, D1, the CCR after the loop. */
unsigned long cs_count, cs_add, cs_up, cs_out[3];
#define CS_SPIN(p, op, setup)                                                              \
  void p##_spin(void);                                                                     \
  void p##_down_head(void);                                                                \
  void p##_up_head(void);                                                                  \
  __asm__("\t.text\n"                                                                      \
          "\t.globl " #p "_spin\n" #p "_spin:\n"                                           \
          "\tlea -8(%sp),%sp\n"                                                            \
          "\tmovem.l %d2-%d3,(%sp)\n"                                                      \
          "\tmoveq #0,%d2\n"                                                               \
          "\tmove.l cs_count,%d1\n"                                                        \
          "\tmove.l cs_add,%d3\n" setup "\ttst.l cs_up\n"                                  \
          "\tbne.w " #p "_up_head\n"                                                       \
          "\t.globl " #p "_down_head\n" #p "_down_head:\n"                                 \
          "\t" op " %d3,%d2\n"                                                             \
          "\tsubq.l #1,%d1\n"                                                              \
          "\tbne.w " #p "_down_head\n"                                                     \
          "\tbra.s " #p "_done\n"                                                          \
          "\t.globl " #p "_up_head\n" #p "_up_head:\n"                                     \
          "\t" op " %d3,%d2\n"                                                             \
          "\taddq.l #1,%d1\n"                                                              \
          "\tbne.w " #p "_up_head\n" #p "_done:\n"                                         \
          "\tmove.w %ccr,%d0\n"                                                            \
          "\tmove.l %d2,cs_out\n"                                                          \
          "\tmove.l %d1,cs_out+4\n"                                                        \
          "\tmove.l %d0,cs_out+8\n"                                                        \
          "\tmovem.l (%sp),%d2-%d3\n"                                                      \
          "\tlea 8(%sp),%sp\n"                                                             \
          "\trts\n");
CS_SPIN(cs, "add.l", "")
/* The same with a body that leaves X alone, D2 ^= D3, and X set before the
   loop (tst leaves it): a frame after the first pass has the step's X, not
   the one from before the loop. */
CS_SPIN(cx, "eor.l", "\tmove.w #0x10,%ccr\n")
static int cs_eor; /* cx_spin rather than cs_spin */

static volatile int counter_head_frames;

/* At a head after the first pass, X and the flags are the step's of the
   pass before (a frame of the first pass, before any step, is not checked). */
static void on_counter_alarm(int sig, void *info, void *uc)
{
  (void)info;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGALRM_);
  unsigned long head = cs_eor   ? (cs_up ? (unsigned long)cx_up_head : (unsigned long)cx_down_head)
                       : cs_up ? (unsigned long)cs_up_head
                               : (unsigned long)cs_down_head;
  if (g[GREG_PC] != head)
    return;
  counter_head_frames++;
  unsigned long d1 = g[GREG_D0 + 1];
  if (d1 != cs_count)
    CHECK_EQ(g[GREG_SR] & 0x1f, step_flags(cs_up ? d1 - 1 : d1 + 1, (int)cs_up));
  CHECK_EQ(g[GREG_D0 + 3], cs_add);
}

static void signal_in_counter_loop(void)
{
  CHECK_EQ(set_action(SIGALRM_, on_counter_alarm, SA_SIGINFO_ | SA_RESTART_, 0), 0);
  struct itimer t = {0, 2000, 0, 2000}, off = {0, 0, 0, 0};
  for (int mode = 0; mode < 4; mode++) {
    cs_up = (unsigned long)(mode & 1);
    cs_eor = mode >> 1;
    counter_head_frames = 0;
    CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
    for (int run = 0; run < 400 && counter_head_frames < 5; run++) {
      unsigned long passes = 0x40000;
      cs_count = cs_up ? 0 - passes : passes;
      cs_add = 5 + (unsigned long)run;
      if (cs_eor)
        cx_spin();
      else
        cs_spin();
      CHECK_EQ(cs_out[0], cs_eor ? 0 : passes * cs_add);
      CHECK_EQ(cs_out[1], 0);
      CHECK_EQ(cs_out[2] & 0x1f, cs_up ? 0x15ul : (unsigned long)Z);
    }
    CHECK_EQ(sys3(NR_setitimer, 0, &off, 0), 0);
    if (counter_head_frames < 1) {
      zg_puts("FAIL no frame at a counter loop's head\n");
      check_failures++;
    }
  }
}

/* ---- a compare, then a block that loads and sets all flags first --------- */

unsigned long lm_address, lm_left, lm_right, lm_out[2];
void lm_run(void);
__asm__("\t.text\n"
        "\t.globl lm_run\n"
        "lm_run:\n"
        "\tmove.l %d2,-(%sp)\n"
        "\tmove.l lm_address,%a0\n"
        "\tmove.l lm_left,%d1\n"
        "\tmove.l lm_right,%d2\n"
        "\tlea lm_next,%a1\n"
        "\tcmp.l %d1,%d2\n"
        "\tjmp (%a1)\n"
        "lm_next:\n"
        "\tmove.l (%a0),%d0\n"
        "\tmove.w %ccr,%d1\n"
        "\tmove.l %d0,lm_out\n"
        "\tmove.l %d1,lm_out+4\n"
        "\tmove.l (%sp)+,%d2\n"
        "\trts\n");

static void fault_after_compare(void)
{
  static const unsigned long pairs[][3] = {
    /* left, right, the word loaded */
    {5, 5, 0x80000000ul},
    {7, 0x80000001ul, 0},
    {0x80000000ul, 1, 17},
    {1, 0, 0xffffffeeul},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
  for (unsigned k = 0; k < sizeof pairs / sizeof pairs[0]; k++) {
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
    *(unsigned long *)guarded = pairs[k][2];
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
    lm_address = (unsigned long)guarded;
    lm_left = pairs[k][0];
    lm_right = pairs[k][1];
    fault_flags = compare_flags(lm_right, lm_left);
    faults_seen = 0;
    lm_run();
    CHECK_EQ(faults_seen, 1);
    CHECK_EQ(lm_out[0], pairs[k][2]);
    unsigned long loaded = pairs[k][2];
    CHECK_EQ(lm_out[1] & 0xf, (loaded & 0x80000000ul ? N : 0) | (loaded == 0 ? Z : 0));
  }
}

/* ---- a branch on equality, then blocks that load first ------------------- */

unsigned long le_address, le_left, le_right, le_out[2];
void le_forward(void);
void le_forward_ne(void);
void le_backward(void);
/* A routine's start: the operands loaded, then compared. */
#define LE_COMPARE(name)                                                   \
  "\t.globl " name "\n" name ":\n"                                        \
  "\tmove.l %d2,-(%sp)\n\tmove.l le_address,%a0\n"                        \
  "\tmove.l le_left,%d1\n\tmove.l le_right,%d2\n\tcmp.l %d1,%d2\n"
/* A forward branch to way: both ways load, the fall-through then pads
   (beyond the distance over which a short way forward joins). */
#define LE_FORWARD(branch, way)                                            \
  "\t" branch " " way "\n\tmove.l (%a0),%d0\n"                             \
  "\tmove.l %d0,%d0\n\tmove.l %d0,%d0\n\tmove.l %d0,%d0\n\tmove.l %d0,%d0\n" \
  "\tmove.l %d0,%d0\n\tmove.l %d0,%d0\n\tmove.l %d0,%d0\n\tbra le_done\n"   \
  way ":\n\tmove.l (%a0),%d0\n\tbra le_done\n"
__asm__("\t.text\n"
        "le_back_way:\n"
        "\tmove.l (%a0),%d0\n"
        "\tbra le_done\n"
        LE_COMPARE("le_forward") LE_FORWARD("beq.s", "le_equal_way")
        LE_COMPARE("le_forward_ne") LE_FORWARD("bne.s", "le_unequal_way")
        LE_COMPARE("le_backward")
        "\tbne.w le_back_way\n"
        "\tmove.l (%a0),%d0\n"
        "le_done:\n"
        "\tmove.w %ccr,%d1\n"
        "\tmove.l %d0,le_out\n"
        "\tmove.l %d1,le_out+4\n"
        "\tmove.l (%sp)+,%d2\n"
        "\trts\n");

static void fault_after_equality_branch(void)
{
  static const unsigned long pairs[][3] = {
    /* left, right, the word loaded */
    {5, 5, 0x80000000ul},
    {0x80000000ul, 0x80000000ul, 0},
    {0, 0, 17},
    {7, 0x80000001ul, 0},
    {1, 0, 0xffffffeeul},
  };
  static void (*const runs[])(void) = {le_forward, le_forward_ne, le_backward};
  CHECK_EQ(set_action(SIGSEGV_, on_segv, SA_SIGINFO_, 0), 0);
  for (unsigned r = 0; r < sizeof runs / sizeof runs[0]; r++) {
    /* Twice each, so that the second run finds the blocks translated. */
    for (unsigned k = 0; k < 2 * (sizeof pairs / sizeof pairs[0]); k++) {
      const unsigned long *pair = pairs[k % (sizeof pairs / sizeof pairs[0])];
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
      *(unsigned long *)guarded = pair[2];
      CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
      le_address = (unsigned long)guarded;
      le_left = pair[0];
      le_right = pair[1];
      fault_flags = compare_flags(le_right, le_left);
      faults_seen = 0;
      runs[r]();
      CHECK_EQ(faults_seen, 1);
      CHECK_EQ(le_out[0], pair[2]);
      unsigned long loaded = pair[2];
      CHECK_EQ(le_out[1] & 0xf, (loaded & 0x80000000ul ? N : 0) | (loaded == 0 ? Z : 0));
    }
  }
}

/* ---- a register set to a constant each pass, written before it is read -- */

/* The sum loop of an FNV hash over words: D1 takes a word at the head, and
   later the multiplier, which the next pass's load overwrites. The result
   words: D0, D1, A0. */
unsigned long kc_src, kc_end, kc_d1, kc_out[3];
void kc_run(void);
void kc_head(void);
__asm__("\t.text\n"
        "\t.globl kc_run\n"
        "kc_run:\n"
        "\tmove.l kc_src,%a0\n"
        "\tmove.l kc_end,%a1\n"
        "\tmove.l kc_d1,%d1\n"
        "\tmove.l #0x811c9dc5,%d0\n"
        "\t.globl kc_head\n"
        "kc_head:\n"
        "\tmove.l (%a0)+,%d1\n"
        "\teor.l %d1,%d0\n"
        "\tmove.l #0x1000193,%d1\n"
        "\tmuls.l %d1,%d0\n"
        "\tcmpa.l %a0,%a1\n"
        "\tbne.w kc_head\n"
        "\tmove.l %d0,kc_out\n"
        "\tmove.l %d1,kc_out+4\n"
        "\tmove.l %a0,kc_out+8\n"
        "\trts\n");

enum { KC_PRIME = 0x1000193ul };
static unsigned long kc_fault_pass;

static unsigned long kc_sum(unsigned long passes)
{
  unsigned long sum = 0x811c9dc5ul;
  for (unsigned long i = 0; i < passes; i++)
    sum = (sum ^ ((const unsigned long *)kc_src)[i]) * KC_PRIME;
  return sum;
}

/* The frame at the head's load: D1 from before the loop in its first pass,
   the constant after; D0 and A0 as the passes before left them. */
static void on_const_segv(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 3), (long)guarded);
  CHECK_EQ(g[GREG_PC], (unsigned long)kc_head);
  CHECK_EQ(g[GREG_A0], kc_src + 4 * kc_fault_pass);
  CHECK_EQ(g[GREG_D0 + 1], kc_fault_pass == 0 ? kc_d1 : KC_PRIME);
  CHECK_EQ(g[GREG_D0], kc_sum(kc_fault_pass));
  faults_seen++;
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

static void kc_check(unsigned long passes)
{
  CHECK_EQ(kc_out[0], kc_sum(passes));
  CHECK_EQ(kc_out[1], KC_PRIME);
  CHECK_EQ(kc_out[2], kc_end);
}

static void fault_in_constant_loop(void)
{
  static const unsigned long passes_cases[][2] = {
    /* passes, the pass whose load faults */
    {40, 0}, {40, 1}, {40, 2}, {40, 39}, {1500, 1203},
  };
  CHECK_EQ(set_action(SIGSEGV_, on_const_segv, SA_SIGINFO_, 0), 0);
  for (unsigned k = 0; k < sizeof passes_cases / sizeof passes_cases[0]; k++) {
    unsigned long passes = passes_cases[k][0], pass = passes_cases[k][1];
    unsigned long *src = (unsigned long *)guarded - pass; /* the load from guarded faults */
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
    for (unsigned long i = 0; i < passes; i++)
      src[i] = word(i + k);
    CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 0), 0);
    kc_src = (unsigned long)src;
    kc_end = (unsigned long)(src + passes);
    kc_d1 = 0xc0ffee00ul + k;
    kc_fault_pass = pass;
    faults_seen = 0;
    kc_run();
    CHECK_EQ(faults_seen, 1);
    kc_check(passes);
  }
  CHECK_EQ(sys3(NR_mprotect, guarded, PAGE, 3), 0);
}

static volatile int const_head_frames;

/* At a head after the first pass, D1 is the constant. */
static void on_const_alarm(int sig, void *info, void *uc)
{
  (void)info;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ(sig, SIGALRM_);
  if (g[GREG_PC] != (unsigned long)kc_head)
    return;
  const_head_frames++;
  CHECK_EQ(g[GREG_D0 + 1], g[GREG_A0] == kc_src ? kc_d1 : KC_PRIME);
  CHECK_EQ(g[GREG_D0], kc_sum((g[GREG_A0] - kc_src) / 4));
}

static void signal_in_constant_loop(void)
{
  static unsigned long words[0x1000];
  CHECK_EQ(set_action(SIGALRM_, on_const_alarm, SA_SIGINFO_ | SA_RESTART_, 0), 0);
  for (unsigned long i = 0; i < sizeof words / sizeof words[0]; i++)
    words[i] = word(i);
  struct itimer t = {0, 2000, 0, 2000}, off = {0, 0, 0, 0};
  kc_src = (unsigned long)words;
  kc_end = (unsigned long)(words + sizeof words / sizeof words[0]);
  const unsigned long sum = kc_sum(sizeof words / sizeof words[0]);
  const_head_frames = 0;
  CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
  for (int run = 0; run < 4000 && const_head_frames < 5; run++) {
    kc_d1 = 0x5eed0000ul + (unsigned long)run;
    kc_run();
    CHECK_EQ(kc_out[0], sum);
    CHECK_EQ(kc_out[1], KC_PRIME);
    CHECK_EQ(kc_out[2], kc_end);
  }
  CHECK_EQ(sys3(NR_setitimer, 0, &off, 0), 0);
  if (const_head_frames < 1) {
    zg_puts("FAIL no frame at a constant loop's head\n");
    check_failures++;
  }
}

int main(void)
{
  unsigned char *area = map_pages(2 * PAGE, 3);
  signal_at_back_edge();
  fault_inside_loop(area);
  fault_in_loop_head();
  fault_in_pointer_loop_head();
  fault_in_copy_loop_store();
  fault_in_counter_loop();
  signal_in_counter_loop();
  fault_in_constant_loop();
  signal_in_constant_loop();
  fault_after_compare();
  fault_after_equality_branch();
  return finish();
}
