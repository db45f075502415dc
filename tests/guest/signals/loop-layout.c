/* Loops whose likely way is the taken side of a branch, met by a timer's
   SIGALRM and by faults at the load of the loop's stop word (the alarm's
   handler makes its page inaccessible): a carry loop whose compare is
   followed by a branch over its rare carry step (the common way joins the
   rare one after it), and a list walk over a ring whose rare hit leaves
   through a branch back to code before the loop's head. Each handler checks
   the frame's PC against the loop's instructions and its registers (and the
   flags at a fault) against a model of the passes made, then resumes; when
   the loop ends, the code stores what it holds, which must follow from the
   passes made too. */
#include "sig.h"

enum { PAGE = 8192 };
enum { SIGALRM_ = 14, PROT_NONE_ = 0, PROT_RW_ = 3 };
enum { EVENTS = 24, TAIL = 1000, RING = 97, HIT_KEY = 40 };
enum { X = 0x10, N = 0x08, Z = 0x04, V = 0x02, C = 0x01 };

/* The carry loop: D0 counts the passes, D1 += D3 in each, D2 += 0x10000 in
   a pass whose add carries; A0 the stop word, which ends the loop when it
   equals D0. Returns with D0-D2 in lp_out. */
#define CARRY_STEP 0x00100001ul
void lp_carry(unsigned long *stop);
extern const char lc_0[], lc_1[], lc_2[], lc_3[], lc_4[], lc_5[], lc_6[], lc_7[];
/* The walk: D0 counts the passes, A0 walks the ring (a node is its next
   node and its key), D1 the key just read, D2 counts the hits of D3's key;
   A2 the stop word. Returns with D0-D2 and A0 in lp_out. */
struct node {
  struct node *next;
  unsigned long key;
};
void lp_walk(unsigned long *stop, struct node *ring);
extern const char lw_h0[], lw_h1[], lw_0[], lw_1[], lw_2[], lw_3[], lw_4[], lw_5[], lw_6[], lw_7[];
unsigned long lp_out[4];

__asm__("\t.text\n"
        "\t.globl lp_carry\n"
        "lp_carry:\n"
        "\tlea -16(%sp),%sp\n"
        "\tmovem.l %d2-%d4/%a2,(%sp)\n"
        "\tmove.l 20(%sp),%a0\n"
        "\tmoveq #0,%d0\n"
        "\tmoveq #0,%d1\n"
        "\tmoveq #0,%d2\n"
        "\tmove.l #0x00100001,%d3\n"
        "\tlea lc_0,%a2\n"
        "\tjmp (%a2)\n"
        "\t.globl lc_0, lc_1, lc_2, lc_3, lc_4, lc_5, lc_6, lc_7\n"
        "lc_0:\n1:\taddq.l #1,%d0\n"
        "lc_1:\tadd.l %d3,%d1\n"
        "lc_2:\tcmp.l %d1,%d3\n"
        "lc_3:\tbls.s 2f\n"
        "lc_4:\taddi.l #0x10000,%d2\n"
        "lc_5:\n2:\tmove.l (%a0),%d4\n"
        "lc_6:\tcmp.l %d4,%d0\n"
        "lc_7:\tbne.s 1b\n"
        "\tlea lp_out,%a0\n"
        "\tmove.l %d0,(%a0)\n"
        "\tmove.l %d1,4(%a0)\n"
        "\tmove.l %d2,8(%a0)\n"
        "\tmovem.l (%sp),%d2-%d4/%a2\n"
        "\tlea 16(%sp),%sp\n"
        "\trts\n"
        "\t.globl lp_walk\n"
        "lp_walk:\n"
        "\tlea -16(%sp),%sp\n"
        "\tmovem.l %d2-%d4/%a2,(%sp)\n"
        "\tmove.l 20(%sp),%a2\n"
        "\tmove.l 24(%sp),%a0\n"
        "\tmoveq #0,%d0\n"
        "\tmoveq #0,%d1\n"
        "\tmoveq #0,%d2\n"
        "\tmoveq #40,%d3\n"
        "\tlea lw_0,%a1\n"
        "\tjmp (%a1)\n"
        "\t.globl lw_h0, lw_h1, lw_0, lw_1, lw_2, lw_3, lw_4, lw_5, lw_6, lw_7\n"
        "lw_h0:\n3:\taddq.l #1,%d2\n"
        "lw_h1:\tbra.s 2f\n"
        "lw_0:\n1:\taddq.l #1,%d0\n"
        "lw_1:\tmove.l 4(%a0),%d1\n"
        "lw_2:\tcmp.l %d1,%d3\n"
        "lw_3:\tbeq.s 3b\n"
        "lw_4:\n2:\tmove.l (%a0),%a0\n"
        "lw_5:\tmove.l (%a2),%d4\n"
        "lw_6:\tcmp.l %d4,%d0\n"
        "lw_7:\tbne.s 1b\n"
        "\tlea lp_out,%a1\n"
        "\tmove.l %d0,(%a1)\n"
        "\tmove.l %d1,4(%a1)\n"
        "\tmove.l %d2,8(%a1)\n"
        "\tmove.l %a0,12(%a1)\n"
        "\tmovem.l (%sp),%d2-%d4/%a2\n"
        "\tlea 16(%sp),%sp\n"
        "\trts\n");

/* Where the frame's PC may be, and which part of the pass is done there:
   0 none (D0 not counted yet), 1 the count, 2 the count and the read or
   add, 3 also the hit or carry step (the next step of the walk is not made
   yet), 4 the whole pass. */
struct place {
  const char *pc;
  int done;
};
static const struct place carry_places[] = {
  {lc_0, 0}, {lc_1, 1}, {lc_2, 2}, {lc_3, 2}, {lc_4, 2}, {lc_5, 4}, {lc_6, 4}, {lc_7, 4},
};
static const struct place walk_places[] = {
  {lw_h0, 2}, {lw_h1, 3}, {lw_0, 0}, {lw_1, 1}, {lw_2, 2}, {lw_3, 2},
  {lw_4, 3},  {lw_5, 4},  {lw_6, 4}, {lw_7, 4},
};

static struct node ring[RING];
static const struct place *places;
static int n_places, walk, alarms, faults, protected_page;
static unsigned long *stop_word;

/* The model after n whole passes (kept, so that it is only ever run on):
   passes, D1, D2 and A0 (the walk), and the CCR after the last pass's
   flag-setting step before the stop word's load. */
static unsigned long m_passes, m_d1, m_d2, m_a0, m_ccr, m_prev_d1, m_prev_d2, m_prev_a0;

static unsigned long sub_ccr(unsigned long a, unsigned long b, unsigned long x)
{
  unsigned long r = a - b;
  return x | (r >> 31 ? N : 0) | (r == 0 ? Z : 0) | (((a ^ b) & (a ^ r)) >> 31 ? V : 0) | (a < b ? C : 0);
}

static unsigned long add_ccr(unsigned long a, unsigned long b)
{
  unsigned long r = a + b;
  unsigned long carry = r < a ? X | C : 0;
  return carry | (r >> 31 ? N : 0) | (r == 0 ? Z : 0) | ((~(a ^ b) & (a ^ r)) >> 31 ? V : 0);
}

static void model_reset(void)
{
  m_passes = m_d1 = m_d2 = m_ccr = m_prev_d1 = m_prev_d2 = 0;
  m_a0 = m_prev_a0 = (unsigned long)&ring[0];
}

static void model_run_to(unsigned long n)
{
  while (m_passes < n) {
    m_prev_d1 = m_d1;
    m_prev_d2 = m_d2;
    m_prev_a0 = m_a0;
    if (!walk) {
      m_d1 += CARRY_STEP;
      if (m_d1 < CARRY_STEP) {
        m_ccr = add_ccr(m_d2, 0x10000);
        m_d2 += 0x10000;
      } else {
        m_ccr = sub_ccr(CARRY_STEP, m_d1, 0); /* X from the add, which did not carry */
      }
    } else {
      const struct node *at = (const struct node *)m_a0;
      m_d1 = at->key;
      if (m_d1 == HIT_KEY) {
        m_ccr = add_ccr(m_d2, 1);
        m_d2++;
      } else {
        m_ccr = sub_ccr(HIT_KEY, m_d1, 0); /* X from the count, which did not carry */
      }
      m_a0 = (unsigned long)at->next;
    }
    m_passes++;
  }
}

static int place_of(const unsigned long *g)
{
  for (int i = 0; i < n_places; i++)
    if ((unsigned long)places[i].pc == g[GREG_PC])
      return places[i].done;
  return -1;
}

static void check_word(const char *what, const char *name, unsigned long got, unsigned long want,
                       unsigned long pc)
{
  if (got == want)
    return;
  zg_puts("FAIL ");
  zg_puts(walk ? "walk " : "carry ");
  zg_puts(what);
  zg_puts(" at ");
  zg_put_hex(1, pc, 8);
  zg_puts(": ");
  zg_puts(name);
  zg_puts(" ");
  zg_put_hex(1, got, 8);
  zg_puts(" instead of ");
  zg_put_hex(1, want, 8);
  zg_puts("\n");
  check_failures++;
}

/* The frame's registers at a place where done parts of the pass are made. */
static void check_frame(const char *what, const unsigned long *g, int done)
{
  const unsigned long pc = g[GREG_PC];
  const unsigned long k = g[GREG_D0];
  model_run_to(k);
  unsigned long d1, d2, a0;
  if (done == 0 || done == 4) {
    d1 = m_d1, d2 = m_d2, a0 = m_a0;
  } else {
    /* The pass k is made in the model; the frame has part of it. */
    d1 = done >= 2 ? m_d1 : m_prev_d1;
    d2 = done >= 3 ? m_d2 : m_prev_d2;
    a0 = m_prev_a0;
  }
  check_word(what, "D1", g[GREG_D0 + 1], d1, pc);
  check_word(what, "D2", g[GREG_D0 + 2], d2, pc);
  if (walk)
    check_word(what, "A0", g[GREG_A0], a0, pc);
}

static void on_alarm(int sig, void *info, void *uc)
{
  (void)sig;
  (void)info;
  unsigned long *g = uc_gregs(uc);
  const int done = place_of(g);
  if (alarms >= EVENTS || protected_page || done < 0)
    return;
  check_frame("alarm", g, done);
  alarms++;
  if (alarms % 2 == 0) {
    CHECK_EQ(sys3(NR_mprotect, stop_word, PAGE, PROT_NONE_), 0);
    protected_page = 1;
  } else if (alarms == EVENTS) {
    *stop_word = g[GREG_D0] + TAIL;
  }
}

static void on_fault(int sig, void *info, void *uc)
{
  (void)sig;
  unsigned long *g = uc_gregs(uc);
  CHECK_EQ((unsigned long)si_word(info, 3), (unsigned long)stop_word);
  CHECK(protected_page, faults);
  const unsigned long load = walk ? (unsigned long)lw_5 : (unsigned long)lc_5;
  check_word("fault", "PC", g[GREG_PC], load, g[GREG_PC]);
  check_frame("fault", g, 4);
  check_word("fault", "CCR", g[GREG_SR] & 0x1f, m_ccr, g[GREG_PC]);
  faults++;
  CHECK_EQ(sys3(NR_mprotect, stop_word, PAGE, PROT_RW_), 0);
  protected_page = 0;
  if (alarms == EVENTS)
    *stop_word = g[GREG_D0] + TAIL;
}

int main(void)
{
  CHECK_EQ(set_action(SIGALRM_, on_alarm, SA_SIGINFO_, 0), 0);
  CHECK_EQ(set_action(SIGSEGV_, on_fault, SA_SIGINFO_, sigbit(SIGALRM_)), 0);
  stop_word = map_pages(PAGE, PROT_RW_);
  CHECK((unsigned long)stop_word < 0xfffff000ul, (long)stop_word);
  for (int i = 0; i < RING; i++) {
    ring[i].next = &ring[(i + 1) % RING];
    ring[i].key = (unsigned long)(i * 7 % RING);
  }
  for (walk = 0; walk < 2; walk++) {
    places = walk ? walk_places : carry_places;
    n_places = walk ? (int)(sizeof walk_places / sizeof walk_places[0])
                    : (int)(sizeof carry_places / sizeof carry_places[0]);
    alarms = faults = protected_page = 0;
    *stop_word = 0;
    model_reset();
    set_interval_timer(2000);
    if (walk)
      lp_walk(stop_word, ring);
    else
      lp_carry(stop_word);
    set_interval_timer(0);
    CHECK_EQ(alarms, EVENTS);
    CHECK_EQ(faults, EVENTS / 2);
    const unsigned long passes = lp_out[0];
    CHECK_EQ(passes, *stop_word);
    model_run_to(passes);
    check_word("end", "D1", lp_out[1], m_d1, 0);
    check_word("end", "D2", lp_out[2], m_d2, 0);
    if (walk)
      check_word("end", "A0", lp_out[3], m_a0, 0);
    /* Both ways of the branch were taken. */
    CHECK(m_d2 != 0 && m_passes > RING, (long)m_d2);
  }
  return finish();
}
