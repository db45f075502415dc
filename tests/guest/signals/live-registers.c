/* Every register live when something leaves the translated code: a loop that
   runs through several chained blocks (a BSR, an RTS through the jump cache,
   a branch back) gives D0-D7, A0-A7 known values, then one event happens
   with all of them live: a faulting load or store, a divide by zero, TRAP
   #15 and TRAP #3, ILLEGAL, a system call, a timer's SIGALRM or another
   thread's tgkill landing in a loop that waits, and a clone. The handler
   checks every register in its frame, changes two of them and resumes;
   afterwards the code stores what it holds, which must be what the frame
   said. A cloned thread must start with the registers of its parent. */
#include "sig.h"
#include "../linux/start-thread.h"

enum { NR_nanosleep = 162, NR_sched_yield = 158 };
enum { SIGALRM_ = 14 };
enum {
  CLONE_VM = 0x100, CLONE_FS = 0x200, CLONE_FILES = 0x400, CLONE_SIGHAND = 0x800,
  CLONE_THREAD = 0x10000
};
enum { NREGS = 15 }; /* D0-D7, A0-A6 in the frame's order */

/* Shared with the code below (absolute addresses there). */
unsigned long live_seed, live_sp, live_sp_after, live_regs[NREGS];
unsigned long ev_load, ev_store, ev_divide, ev_trap15, ev_trap3, ev_illegal, ev_syscall, ev_wait,
    ev_clone;
volatile unsigned long live_waiting, live_stop;
unsigned long clone_flags, clone_stack;
/* A page that the faulting load and store meet: accessible in a case's
   first round, so that the blocks are chained before the second one faults. */
char fault_area[8192] __attribute__((aligned(8192)));
volatile unsigned long child_done, killer_done;
unsigned long child_regs[NREGS], child_sp;

void live_run(void);
void live_resume(void);

/* Initial values: D0 = seed, then each of D1-D6, A0-A6 the one before plus
   0x01000193; D7 counts 8 passes. A pass adds to each register the next one
   (D6 takes A0, A6 the new D0), the second half in a subroutine, where the
   last pass (D7 1) meets the event; A7 is then 20 below its value at entry
   (16 and the return address). */
__asm__("\t.text\n"
        "\t.globl live_run\n"
        "live_run:\n"
        "\tlea -44(%sp),%sp\n"
        "\tmovem.l %d2-%d7/%a2-%a6,(%sp)\n"
        "\tmove.l %sp,live_sp\n"
        "\tlea -16(%sp),%sp\n"
        "\tmove.l live_seed,%d0\n"
        "\tmove.l %d0,%d1\n\tadd.l #0x01000193,%d1\n"
        "\tmove.l %d1,%d2\n\tadd.l #0x01000193,%d2\n"
        "\tmove.l %d2,%d3\n\tadd.l #0x01000193,%d3\n"
        "\tmove.l %d3,%d4\n\tadd.l #0x01000193,%d4\n"
        "\tmove.l %d4,%d5\n\tadd.l #0x01000193,%d5\n"
        "\tmove.l %d5,%d6\n\tadd.l #0x01000193,%d6\n"
        "\tmove.l %d6,%a0\n\tadd.l #0x01000193,%a0\n"
        "\tmove.l %a0,%a1\n\tadd.l #0x01000193,%a1\n"
        "\tmove.l %a1,%a2\n\tadd.l #0x01000193,%a2\n"
        "\tmove.l %a2,%a3\n\tadd.l #0x01000193,%a3\n"
        "\tmove.l %a3,%a4\n\tadd.l #0x01000193,%a4\n"
        "\tmove.l %a4,%a5\n\tadd.l #0x01000193,%a5\n"
        "\tmove.l %a5,%a6\n\tadd.l #0x01000193,%a6\n"
        "\tmoveq #8,%d7\n"
        "1:\tadd.l %d1,%d0\n"
        "\tadd.l %d2,%d1\n"
        "\tadd.l %d3,%d2\n"
        "\tadd.l %d4,%d3\n"
        "\tadd.l %d5,%d4\n"
        "\tadd.l %d6,%d5\n"
        "\tadd.l %a0,%d6\n"
        "\tbsr.w live_half\n"
        "\tsubq.l #1,%d7\n"
        "\tbne.w 1b\n"
        "\tbra.w live_resume\n"
        /* The second half of a pass; in the last one, the event. */
        "live_half:\n"
        "\tadd.l %a1,%a0\n"
        "\tadd.l %a2,%a1\n"
        "\tadd.l %a3,%a2\n"
        "\tadd.l %a4,%a3\n"
        "\tadd.l %a5,%a4\n"
        "\tadd.l %a6,%a5\n"
        "\tadd.l %d0,%a6\n"
        "\tcmp.l #1,%d7\n"
        "\tbne.w 9f\n"
        "\ttst.l ev_load\n\tbne.w 10f\n"
        "\ttst.l ev_store\n\tbne.w 11f\n"
        "\ttst.l ev_divide\n\tbne.w 12f\n"
        "\ttst.l ev_trap15\n\tbne.w 13f\n"
        "\ttst.l ev_trap3\n\tbne.w 14f\n"
        "\ttst.l ev_illegal\n\tbne.w 15f\n"
        "\ttst.l ev_syscall\n\tbne.w 16f\n"
        "\ttst.l ev_wait\n\tbne.w 17f\n"
        "\ttst.l ev_clone\n\tbne.w 18f\n"
        "9:\trts\n"
        "10:\ttst.l fault_area\n\tbra.w live_resume\n"
        "11:\tclr.l fault_area\n\tbra.w live_resume\n"
        "12:\tdivu.w #0,%d7\n\tbra.w live_resume\n"
        "13:\ttrap #15\n\tbra.w live_resume\n"
        "14:\ttrap #3\n\tbra.w live_resume\n"
        "15:\tillegal\n\tbra.w live_resume\n"
        "16:\tmoveq #20,%d0\n\ttrap #0\n\tbra.w live_resume\n"
        "17:\taddq.l #1,live_waiting\n"
        "2:\ttst.l live_stop\n\tbeq.s 2b\n"
        "\tbra.w live_resume\n"
        "18:\tmoveq #120,%d0\n"
        "\tmove.l clone_flags,%d1\n"
        "\tmove.l clone_stack,%d2\n"
        "\ttrap #0\n"
        "\ttst.l %d0\n"
        "\tbne.w live_resume\n"
        /* The child: stores its registers, then waits for the end. */
        "\tmove.l %d0,child_regs\n\tmove.l %d1,child_regs+4\n\tmove.l %d2,child_regs+8\n"
        "\tmove.l %d3,child_regs+12\n\tmove.l %d4,child_regs+16\n\tmove.l %d5,child_regs+20\n"
        "\tmove.l %d6,child_regs+24\n\tmove.l %d7,child_regs+28\n\tmove.l %a0,child_regs+32\n"
        "\tmove.l %a1,child_regs+36\n\tmove.l %a2,child_regs+40\n\tmove.l %a3,child_regs+44\n"
        "\tmove.l %a4,child_regs+48\n\tmove.l %a5,child_regs+52\n\tmove.l %a6,child_regs+56\n"
        "\tmove.l %sp,child_sp\n"
        "\taddq.l #1,child_done\n"
        "3:\tmoveq #29,%d0\n\ttrap #0\n\tbra.s 3b\n"
        "\t.globl live_resume\n"
        "live_resume:\n"
        "\tmove.l %d0,live_regs\n\tmove.l %d1,live_regs+4\n\tmove.l %d2,live_regs+8\n"
        "\tmove.l %d3,live_regs+12\n\tmove.l %d4,live_regs+16\n\tmove.l %d5,live_regs+20\n"
        "\tmove.l %d6,live_regs+24\n\tmove.l %d7,live_regs+28\n\tmove.l %a0,live_regs+32\n"
        "\tmove.l %a1,live_regs+36\n\tmove.l %a2,live_regs+40\n\tmove.l %a3,live_regs+44\n"
        "\tmove.l %a4,live_regs+48\n\tmove.l %a5,live_regs+52\n\tmove.l %a6,live_regs+56\n"
        "\tmove.l %sp,live_sp_after\n"
        "\tmove.l live_sp,%sp\n"
        "\tmovem.l (%sp),%d2-%d7/%a2-%a6\n"
        "\tlea 44(%sp),%sp\n"
        "\trts\n");

static void expected_regs(unsigned long seed, unsigned long v[NREGS])
{
  static const int chain[14] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14};
  v[0] = seed;
  for (int i = 1; i < 14; i++)
    v[chain[i]] = v[chain[i - 1]] + 0x01000193ul;
  for (int pass = 0; pass < 8; pass++) {
    for (int i = 0; i < 6; i++)
      v[i] += v[i + 1];
    v[6] += v[8];
    for (int i = 8; i < 14; i++)
      v[i] += v[i + 1];
    v[14] += v[0];
  }
  v[7] = 1;
}

static const char *const reg_names[NREGS] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                             "a0", "a1", "a2", "a3", "a4", "a5", "a6"};
static const char *current_case;

static void check_regs(const char *where, const unsigned long *got, const unsigned long *want)
{
  for (int i = 0; i < NREGS; i++)
    if (got[i] != want[i]) {
      zg_puts("FAIL ");
      zg_puts(current_case);
      zg_puts(" ");
      zg_puts(where);
      zg_puts(": ");
      zg_puts(reg_names[i]);
      zg_puts(" is ");
      zg_put_hex(1, got[i], 8);
      zg_puts(", not ");
      zg_put_hex(1, want[i], 8);
      zg_puts("\n");
      check_failures++;
    }
}

static unsigned long want[NREGS];
static int expected_sig, seen_sig;
static long seen_code;

/* Checks the frame's registers, then changes D3 and A1 and resumes after
   the event. A wait's signal that comes before the wait, and one that
   another case's timer or thread sent late, are let pass. */
static void on_signal(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  if (sig != expected_sig || seen_sig || (ev_wait && !live_waiting))
    return;
  seen_sig = sig;
  seen_code = si_word(info, 2);
  check_regs("frame", g, want);
  CHECK_EQ(g[GREG_A7], live_sp - 20);
  g[3] += 5;
  g[9] += 7;
  g[GREG_PC] = (unsigned long)live_resume;
  live_stop = 1;
}

static char killer_stacks[2][4096] __attribute__((aligned(8)));
static char child_stacks[2][4096] __attribute__((aligned(8)));

/* Sends SIGUSR1 to the main thread until it stopped waiting, says so, then
   sleeps (a thread's exit would end the process). The main thread waits for
   that word before the next round, so that no late SIGUSR1 of this killer
   lands in a later round's system calls. */
static void killer(void)
{
  unsigned long pause[2] = {0, 2000000};
  long pid = self_pid();
  for (;;) {
    sys2(NR_nanosleep, pause, 0);
    if (live_stop)
      break;
    sys3(NR_tgkill, pid, pid, SIGUSR1_);
  }
  killer_done = 1;
  pause[0] = 1000;
  for (;;)
    sys2(NR_nanosleep, pause, 0);
}

struct live_case {
  const char *name;
  unsigned long *event;
  int sig;
};

int main(void)
{
  static const struct live_case cases[] = {
    {"load", &ev_load, SIGSEGV_},      {"store", &ev_store, SIGSEGV_},
    {"divide", &ev_divide, SIGFPE_},   {"trap15", &ev_trap15, SIGTRAP_},
    {"trap3", &ev_trap3, SIGILL_},     {"illegal", &ev_illegal, SIGILL_},
    {"syscall", &ev_syscall, 0},       {"alarm", &ev_wait, SIGALRM_},
    {"tgkill", &ev_wait, SIGUSR1_},    {"clone", &ev_clone, 0},
  };
  static const int sigs[] = {SIGSEGV_, SIGFPE_, SIGTRAP_, SIGILL_, SIGALRM_, SIGUSR1_};
  for (unsigned i = 0; i < sizeof sigs / sizeof sigs[0]; i++)
    CHECK_EQ(set_action(sigs[i], on_signal, SA_SIGINFO_, 0), 0);

  /* Each case runs twice: the second round finds the blocks chained. */
  for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; c++)
    for (int round = 0; round < 2; round++) {
      const struct live_case *k = &cases[c];
      const int faults = k->sig == SIGSEGV_;
      const int sig = faults && round == 0 ? 0 : k->sig;
      current_case = k->name;
      live_seed = 0x1234567ul * (2 * c + round + 1);
      expected_regs(live_seed, want);
      seen_sig = 0;
      expected_sig = sig;
      live_waiting = 0;
      live_stop = 0;
      child_done = 0;
      *k->event = 1;
      if (faults)
        CHECK_EQ(sys3(NR_mprotect, fault_area, sizeof fault_area, round ? 0 : 3), 0);
      if (sig == SIGALRM_)
        set_interval_timer(2000);
      killer_done = 0;
      if (sig == SIGUSR1_)
        CHECK(start_thread(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD,
                           killer_stacks[round] + sizeof killer_stacks[round], killer) > 0, 0);
      clone_flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
      clone_stack = (unsigned long)(child_stacks[round] + sizeof child_stacks[round]);
      live_run();
      if (sig == SIGALRM_)
        set_interval_timer(0);
      while (sig == SIGUSR1_ && !killer_done)
        sys0(NR_sched_yield);
      *k->event = 0;

      CHECK_EQ(seen_sig, sig);
      CHECK_EQ(live_sp_after, live_sp - 20);
      unsigned long after[NREGS];
      for (int i = 0; i < NREGS; i++)
        after[i] = want[i];
      if (sig) {
        after[3] += 5;
        after[9] += 7;
      }
      if (k->event == &ev_syscall)
        after[0] = (unsigned long)self_pid();
      if (k->event == &ev_clone) {
        while (!child_done)
          sys0(NR_sched_yield);
        unsigned long child[NREGS];
        for (int i = 0; i < NREGS; i++)
          child[i] = want[i];
        child[0] = 0;
        child[1] = clone_flags;
        child[2] = clone_stack;
        check_regs("child", child_regs, child);
        CHECK_EQ(child_sp, clone_stack);
        CHECK(live_regs[0] > 0 && live_regs[0] != (unsigned long)self_pid(), live_regs[0]);
        after[0] = live_regs[0];
        after[1] = clone_flags;
        after[2] = clone_stack;
      }
      check_regs("after", live_regs, after);
    }
  return finish();
}
