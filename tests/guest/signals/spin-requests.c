/* A loop inside one block that nothing but a signal ends: D0 += 1, D1 += 3,
   then a test of a word that only the handler sets. The loop keeps D0 and
   D1 in host registers and its flags unstored, so each handler checks the
   frame's D0, D1 and condition codes against the instruction its PC names,
   gives D0 and D1 new values, and after EVENTS signals sets the word; the
   loop then stores what it holds, which must follow from the last handler's
   values. How the signals come (argument):
     alarm       an interval timer;
     tgkill      another thread's tgkill to the spinning main thread;
     thread      the main thread's tgkill to a spinning second thread;
     exit-group  no signal: a second thread ends the process (status 7)
                 while the main thread spins. */
#include "sig.h"
#include "../linux/start-thread.h"

enum { NR_setitimer = 104, NR_nanosleep = 162, SIGALRM_ = 14, EVENTS = 16 };
enum {
  CLONE_VM = 0x100, CLONE_FS = 0x200, CLONE_FILES = 0x400, CLONE_SIGHAND = 0x800,
  CLONE_THREAD = 0x10000
};
enum { CCR_C = 1, CCR_V = 2, CCR_Z = 4, CCR_N = 8, CCR_X = 16 };

void spin(volatile unsigned long *stop);
extern const char spin_0[], spin_1[], spin_2[], spin_3[];
unsigned long spin_out[2];

/* Reached by an indirect jump, the loop starts its block. */
__asm__("\t.text\n"
        "\t.globl spin\n"
        "spin:\n"
        "\tmove.l 4(%sp),%a0\n"
        "\tmoveq #0,%d0\n\tmoveq #0,%d1\n"
        "\tlea spin_0,%a1\n"
        "\tjmp (%a1)\n"
        "\t.globl spin_0, spin_1, spin_2, spin_3\n"
        "spin_0:\taddq.l #1,%d0\n"
        "spin_1:\taddq.l #3,%d1\n"
        "spin_2:\ttst.l (%a0)\n"
        "spin_3:\tbeq.s spin_0\n"
        "\tmove.l %d0,spin_out\n\tmove.l %d1,spin_out+4\n"
        "\trts\n");

static volatile unsigned long stop_word;
static volatile int events, strays;
static unsigned long last_d0;
/* Where the last handler resumed the loop, with which D0, D1 and flags: a
   signal that comes before the next instruction finds them so. */
static unsigned long resumed_pc, resumed_d0, resumed_d1, resumed_ccr;

/* The condition codes after an ADDQ whose result is r and operand q. */
static unsigned long addq_ccr(unsigned long r, unsigned long q)
{
  unsigned long ccr = 0;
  if (r >> 31)
    ccr |= CCR_N;
  if (r == 0)
    ccr |= CCR_Z;
  if (r - 0x80000000ul < q)
    ccr |= CCR_V;
  if (r < q)
    ccr |= CCR_C | CCR_X;
  return ccr;
}

static void on_signal(int sig, void *info, void *uc)
{
  (void)sig;
  (void)info;
  unsigned long *g = uc_gregs(uc);
  const unsigned long pc = g[GREG_PC], d0 = g[GREG_D0], d1 = g[GREG_D0 + 1];
  const unsigned long ccr = g[GREG_SR] & 0x1F;
  int at = -1;
  const char *const places[] = {spin_0, spin_1, spin_2, spin_3};
  for (int i = 0; i < 4; i++)
    if (pc == (unsigned long)places[i])
      at = i;
  if (at < 0 || events >= EVENTS) {
    strays++;
    return;
  }
  /* D1 is three times the passes that updated it; D0 is one ahead at spin_1.
     The flags are ADDQ's at spin_1 and spin_2, TST's of a zero word
     (keeping ADDQ's X) at spin_3 and at the head after the branch back. */
  CHECK_EQ(d1, 3 * (d0 - (at == 1)));
  const unsigned long from_tst = CCR_Z | (addq_ccr(d1, 3) & CCR_X);
  unsigned long want = at == 1 ? addq_ccr(d0, 1) : at == 2 ? addq_ccr(d1, 3) : from_tst;
  if (pc == resumed_pc && d0 == resumed_d0 && d1 == resumed_d1)
    want = resumed_ccr;
  /* The first pass's head follows MOVEQ, which keeps X. */
  const unsigned long mask = at == 0 && d0 == 0 ? 0xF : 0x1F;
  if ((ccr & mask) != (want & mask)) {
    zg_puts("flags ");
    zg_put_hex(1, ccr, 2);
    zg_puts(" instead of ");
    zg_put_hex(1, want, 2);
    zg_puts(" at spin_");
    zg_put_dec(1, at);
    zg_puts("\n");
    check_failures++;
  }
  /* New values that keep the relation, with every sign and carry nearby. */
  last_d0 = 0x7FFFFFF0ul * (unsigned long)(events + 1) + (at == 1);
  g[GREG_D0] = last_d0;
  g[GREG_D0 + 1] = 3 * (last_d0 - (at == 1));
  resumed_pc = pc;
  resumed_d0 = g[GREG_D0];
  resumed_d1 = g[GREG_D0 + 1];
  resumed_ccr = ccr;
  if (++events == EVENTS)
    stop_word = 1;
}

static void nap(unsigned long nsec)
{
  unsigned long t[2] = {0, nsec};
  sys2(NR_nanosleep, t, 0);
}

static char thread_stack[8192] __attribute__((aligned(8)));
static volatile long target_tid;
static volatile int thread_done;

/* tgkill to target_tid every millisecond until the loop ended. */
static void killer(void)
{
  const long pid = self_pid();
  while (!thread_done) {
    nap(1000000);
    if (!thread_done)
      sys3(NR_tgkill, pid, target_tid, SIGUSR1_);
  }
  for (;;)
    nap(100000000);
}

static void spinner(void)
{
  spin(&stop_word);
  thread_done = 1;
  for (;;)
    nap(100000000);
}

static void ender(void)
{
  nap(20000000);
  sys1(ZG_SYS_exit_group, 7);
}

static const unsigned long thread_flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;

int main(int argc, char **argv)
{
  const char *how = argc > 1 ? argv[1] : "alarm";
  CHECK_EQ(set_action(SIGALRM_, on_signal, SA_SIGINFO_, 0), 0);
  CHECK_EQ(set_action(SIGUSR1_, on_signal, SA_SIGINFO_, 0), 0);
  if (str_eq(how, "exit-group")) {
    CHECK(start_thread(thread_flags, thread_stack + sizeof thread_stack, ender) > 0, 0);
    spin(&stop_word);
    zg_puts("the loop ended\n");
    return 1;
  }
  if (str_eq(how, "alarm")) {
    unsigned long timer[4] = {0, 1000, 0, 1000};
    CHECK_EQ(sys3(NR_setitimer, 0, timer, 0), 0);
    spin(&stop_word);
    unsigned long off[4] = {0, 0, 0, 0};
    CHECK_EQ(sys3(NR_setitimer, 0, off, 0), 0);
  } else if (str_eq(how, "tgkill")) {
    target_tid = self_pid();
    CHECK(start_thread(thread_flags, thread_stack + sizeof thread_stack, killer) > 0, 0);
    spin(&stop_word);
    thread_done = 1;
  } else if (str_eq(how, "thread")) {
    target_tid = start_thread(thread_flags, thread_stack + sizeof thread_stack, spinner);
    CHECK(target_tid > 0, target_tid);
    const long pid = self_pid();
    while (!thread_done) {
      nap(1000000);
      if (!thread_done)
        sys3(NR_tgkill, pid, target_tid, SIGUSR1_);
    }
  } else {
    CHECK(0, 0);
  }
  CHECK_EQ(events, EVENTS);
  /* Stored from the loop's registers: the last handler's values, at most
     one pass on. */
  CHECK_EQ(spin_out[1], 3 * spin_out[0]);
  CHECK(spin_out[0] - last_d0 <= 1, spin_out[0] - last_d0);
  return finish();
}
