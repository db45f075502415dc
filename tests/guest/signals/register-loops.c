/* Loops that change D0-D3 in every pass, which the translated code keeps in
   host registers across chained blocks and in a block's own loop without
   storing them, met by a timer's SIGALRM and by faults: a load of the loop's
   stop word from a page that the alarm's handler made inaccessible. Each
   handler checks D0-D3 in its frame against the passes made and the
   instruction the frame's PC names, moves them on by a thousand passes and
   resumes; when the loop ends, the code stores what it holds, which must
   follow from the last handler's values. Forms: a pass in one block that
   branches back to its own start, and a pass over three blocks chained by a
   branch, a jump through a register and a branch back; and a loop in one
   block that names only D2 and D3 while D0 and D1 hold values given on the
   way in and not yet stored, which the handlers check and change too. */
#include "sig.h"

enum { PAGE = 8192 };
enum { SIGALRM_ = 14, PROT_NONE_ = 0, PROT_RW_ = 3 };
enum { EVENTS = 24, STEP = 1000 };

/* Each loop: a0 the stop word's address; returns with D0-D3 in rl_out. */
void rl_one(unsigned long *stop);
void rl_chain(unsigned long *stop);
void rl_idle(unsigned long *stop);
unsigned long rl_out[4];

/* The instructions of each loop in order, each with the number of the
   pass's four updates made before it (the handlers find the frame's PC
   here): D0 += 1, D1 += 3, D2 -= 5, D3 += D0. */
extern const char rl_one_0[], rl_one_1[], rl_one_2[], rl_one_3[], rl_one_4[], rl_one_5[];
extern const char rl_chain_0[], rl_chain_1[], rl_chain_2[], rl_chain_3[], rl_chain_4[], rl_chain_5[],
    rl_chain_6[], rl_chain_7[];
/* The idle loop's: D2 -= 5, D3 += 7; D0 and D1 start at IDLE_D0, IDLE_D1
   and each handler adds 1 and 2. */
extern const char rl_idle_0[], rl_idle_1[], rl_idle_2[], rl_idle_3[];
#define IDLE_D0 0x11111111ul
#define IDLE_D1 0x22222222ul

#define SAVE "\tlea -8(%sp),%sp\n\tmovem.l %d2-%d3,(%sp)\n"
#define END                                                                     \
  "\tmove.l %d0,rl_out\n\tmove.l %d1,rl_out+4\n"                                \
  "\tmove.l %d2,rl_out+8\n\tmove.l %d3,rl_out+12\n"                             \
  "\tmovem.l (%sp),%d2-%d3\n\tlea 8(%sp),%sp\n\trts\n"
#define START                                                                   \
  SAVE "\tmove.l 12(%sp),%a0\n"                                                 \
  "\tmoveq #0,%d0\n\tmoveq #0,%d1\n\tmoveq #0,%d2\n\tmoveq #0,%d3\n"

/* Reached by an indirect jump, the loop starts its block. */
__asm__("\t.text\n"
        "\t.globl rl_one\n"
        "rl_one:\n" START
        "\tlea rl_one_0,%a1\n"
        "\tjmp (%a1)\n"
        "\t.globl rl_one_0, rl_one_1, rl_one_2, rl_one_3, rl_one_4, rl_one_5\n"
        "rl_one_0:\taddq.l #1,%d0\n"
        "rl_one_1:\taddq.l #3,%d1\n"
        "rl_one_2:\tsubq.l #5,%d2\n"
        "rl_one_3:\tadd.l %d0,%d3\n"
        "rl_one_4:\ttst.l (%a0)\n"
        "rl_one_5:\tbeq.s rl_one_0\n" END);

__asm__("\t.text\n"
        "\t.globl rl_chain\n"
        "rl_chain:\n" START
        "\tlea rl_chain_4,%a1\n"
        "\t.globl rl_chain_0, rl_chain_1, rl_chain_2, rl_chain_3, rl_chain_4, rl_chain_5\n"
        "\t.globl rl_chain_6, rl_chain_7\n"
        "rl_chain_0:\taddq.l #1,%d0\n"
        "rl_chain_1:\taddq.l #3,%d1\n"
        "rl_chain_2:\tbra.w rl_chain_3\n"
        "rl_chain_3:\tsubq.l #5,%d2\n"
        "\tjmp (%a1)\n"
        "rl_chain_4:\tadd.l %d0,%d3\n"
        "rl_chain_5:\ttst.l (%a0)\n"
        "rl_chain_6:\tbeq.w rl_chain_0\n"
        "rl_chain_7:\n" END);

/* The branch back names a local label: a short branch to a global symbol
   takes a relocation that its byte cannot hold this far into the section. */
__asm__("\t.text\n"
        "\t.globl rl_idle\n"
        "rl_idle:\n" SAVE "\tmove.l 12(%sp),%a0\n"
        "\tmove.l #0x11111111,%d0\n\tmove.l #0x22222222,%d1\n\tmoveq #0,%d2\n\tmoveq #0,%d3\n"
        "\tlea rl_idle_0,%a1\n"
        "\tjmp (%a1)\n"
        "\t.globl rl_idle_0, rl_idle_1, rl_idle_2, rl_idle_3\n"
        "rl_idle_0:\n"
        "1:\tsubq.l #5,%d2\n"
        "rl_idle_1:\taddq.l #7,%d3\n"
        "rl_idle_2:\ttst.l (%a0)\n"
        "rl_idle_3:\tbeq.s 1b\n" END);

struct place {
  const char *pc;
  int done;
};

/* The jump through A1 (between rl_chain_3 and rl_chain_4) is found by its
   distance from rl_chain_3. */
static const struct place one_places[] = {
  {rl_one_0, 0}, {rl_one_1, 1}, {rl_one_2, 2}, {rl_one_3, 3}, {rl_one_4, 4}, {rl_one_5, 4},
};
static const struct place chain_places[] = {
  {rl_chain_0, 0}, {rl_chain_1, 1}, {rl_chain_2, 2}, {rl_chain_3, 2}, {rl_chain_3 + 2, 3},
  {rl_chain_4, 3}, {rl_chain_5, 4}, {rl_chain_6, 4}, {rl_chain_7, 4},
};

static const struct place idle_places[] = {
  {rl_idle_0, 0}, {rl_idle_1, 1}, {rl_idle_2, 2}, {rl_idle_3, 2},
};

static const struct place *places;
static int n_places, idle, idle_steps, fault_done;
static unsigned long *stop_word;
static int alarms, faults, fault_mode, failures, protected_page;

/* D0-D3 after n passes and the first done updates of the next. */
static void state_at(unsigned long n, int done, unsigned long d[4])
{
  if (idle) {
    d[0] = IDLE_D0 + idle_steps;
    d[1] = IDLE_D1 + 2 * idle_steps;
    d[2] = -5 * (n + (done >= 1));
    d[3] = 7 * (n + (done >= 2));
    return;
  }
  const unsigned long d3_passes = n + (done >= 4);
  d[0] = n + (done >= 1);
  d[1] = 3 * (n + (done >= 2));
  d[2] = -5 * (n + (done >= 3));
  d[3] = d3_passes % 2 ? d3_passes * ((d3_passes + 1) / 2) : d3_passes / 2 * (d3_passes + 1);
}

/* The updates made before the frame's PC, or -1 outside the loop. */
static int place_of(const unsigned long *g)
{
  for (int i = 0; i < n_places; i++)
    if ((unsigned long)places[i].pc == g[GREG_PC])
      return places[i].done;
  return -1;
}

/* Checks the frame's D0-D3 at its PC and moves them on by STEP passes. */
static void check_and_step(const char *what, unsigned long *g, int done)
{
  const unsigned long n = idle ? -g[GREG_D0 + 2] / 5 - (done >= 1) : g[GREG_D0] - (done >= 1);
  unsigned long want[4];
  state_at(n, done, want);
  for (int r = 0; r < 4; r++)
    if (g[GREG_D0 + r] != want[r]) {
      zg_puts(what);
      zg_puts(": D");
      zg_put_dec(1, r);
      zg_puts(" ");
      zg_put_hex(1, g[GREG_D0 + r], 8);
      zg_puts(" instead of ");
      zg_put_hex(1, want[r], 8);
      zg_puts(" after pass ");
      zg_put_dec(1, (long)n);
      zg_puts("\n");
      failures++;
    }
  idle_steps += idle;
  state_at(n + STEP, done, want);
  for (int r = 0; r < 4; r++)
    g[GREG_D0 + r] = want[r];
}

/* An alarm that comes before or after the loop (the timer's first or last)
   is let pass. */
static void on_alarm(int sig, void *info, void *uc)
{
  (void)sig;
  (void)info;
  unsigned long *g = uc_gregs(uc);
  const int done = place_of(g);
  if (alarms >= EVENTS || protected_page || done < 0)
    return;
  check_and_step("alarm", g, done);
  alarms++;
  if (fault_mode && alarms % 2 == 0) {
    CHECK_EQ(sys3(NR_mprotect, stop_word, PAGE, PROT_NONE_), 0);
    protected_page = 1;
  } else if (alarms == EVENTS) {
    *stop_word = 1;
  }
}

static void on_fault(int sig, void *info, void *uc)
{
  (void)sig;
  CHECK_EQ((unsigned long)si_word(info, 3), (unsigned long)stop_word);
  CHECK(protected_page, faults);
  unsigned long *g = uc_gregs(uc);
  const int done = place_of(g);
  CHECK(done == fault_done, g[GREG_PC]);
  check_and_step("fault", g, done);
  faults++;
  CHECK_EQ(sys3(NR_mprotect, stop_word, PAGE, PROT_RW_), 0);
  protected_page = 0;
  if (alarms == EVENTS)
    *stop_word = 1;
}

int main(void)
{
  CHECK_EQ(set_action(SIGALRM_, on_alarm, SA_SIGINFO_, 0), 0);
  CHECK_EQ(set_action(SIGSEGV_, on_fault, SA_SIGINFO_, sigbit(SIGALRM_)), 0);
  stop_word = map_pages(PAGE, PROT_RW_);
  CHECK((unsigned long)stop_word < 0xfffff000ul, (long)stop_word);
  for (int form = 0; form < 3; form++)
    for (fault_mode = 0; fault_mode < 2; fault_mode++) {
      places = form == 2 ? idle_places : form ? chain_places : one_places;
      n_places = form == 2 ? sizeof idle_places / sizeof idle_places[0]
                 : form    ? sizeof chain_places / sizeof chain_places[0]
                           : sizeof one_places / sizeof one_places[0];
      idle = form == 2;
      fault_done = idle ? 2 : 4;
      alarms = faults = idle_steps = 0;
      *stop_word = 0;
      set_interval_timer(1000);
      if (form == 2)
        rl_idle(stop_word);
      else if (form)
        rl_chain(stop_word);
      else
        rl_one(stop_word);
      set_interval_timer(0);
      CHECK_EQ(alarms, EVENTS);
      CHECK_EQ(faults, fault_mode ? EVENTS / 2 : 0);
      const unsigned long passes = idle ? -rl_out[2] / 5 : rl_out[0];
      unsigned long want[4];
      state_at(passes, 0, want);
      for (int r = 0; r < 4; r++)
        CHECK_EQ(rl_out[r], want[r]);
      CHECK(passes > (unsigned long)(STEP * (alarms + faults)), (long)passes);
      if (idle)
        CHECK_EQ(idle_steps, alarms + faults);
    }
  CHECK_EQ(failures, 0);
  return finish();
}
