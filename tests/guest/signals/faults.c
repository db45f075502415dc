/* Signals from faults of the guest's own code: a store to address 0 and to
   a read-only page whose handler fixes the cause and returns, so that the
   store runs again with the flags it leaves; the registers in the frame of a
   faulting load; each divide form by zero; an undefined instruction. */
#include "sig.h"

static unsigned long target;
static unsigned char *ro_page;
static long seen_code, seen_addr, seen_sig, seen_pc;
static unsigned long resume_pc;

static void on_fault(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  seen_sig = sig;
  seen_code = si_word(info, 2);
  seen_addr = si_word(info, 3);
  seen_pc = g[GREG_PC];
  if (sig == SIGSEGV_ && seen_addr == 0)
    g[GREG_A0] = (unsigned long)&target;   /* the store goes elsewhere */
  else if (sig == SIGSEGV_)
    sys3(NR_mprotect, ro_page, 8192, 3);  /* the page becomes writable */
  else
    g[GREG_PC] = resume_pc;
}

/* Stores value at address with every flag set before; returns the flags
   after the store (MOVE keeps X, clears V and C, sets N and Z). */
static unsigned long store_flags(void *address, unsigned long value)
{
  unsigned long ccr;
  __asm__ volatile("move.l %1,%%a0\n\t"
                   "move.l %2,%%d1\n\t"
                   "move.w #0x1f,%%ccr\n\t"
                   "move.l %%d1,(%%a0)\n\t"
                   "move.w %%ccr,%%d0\n\t"
                   "move.l %%d0,%0"
                   : "=g"(ccr) : "g"(address), "g"(value) : "d0", "d1", "a0", "cc", "memory");
  return ccr & 0x1f;
}

static void faulting_stores(void)
{
  ro_page = map_pages(8192, 3);
  CHECK_EQ(sys3(NR_mprotect, ro_page, 8192, 1), 0);
  struct {
    void *address;
    unsigned long value;
    long code;
    unsigned long flags;
  } cases[] = {
    {0, 0, 1, 0x14},                    /* SEGV_MAPERR; Z and X */
    {ro_page + 16, 0x80000000ul, 2, 0x18},  /* SEGV_ACCERR; N and X */
  };
  CHECK_EQ(set_action(SIGSEGV_, on_fault, SA_SIGINFO_, 0), 0);
  for (unsigned i = 0; i < 2; i++) {
    seen_sig = 0;
    target = 1;
    CHECK_EQ(store_flags(cases[i].address, cases[i].value), cases[i].flags);
    CHECK_EQ(seen_sig, SIGSEGV_);
    CHECK_EQ(seen_code, cases[i].code);
    CHECK_EQ(seen_addr, (long)cases[i].address);
    CHECK_EQ(target, cases[i].address ? 1 : 0);
  }
  CHECK_EQ(*(unsigned long *)(ro_page + 16), 0x80000000ul);
}

/* Each divide form by zero: SIGFPE at the divide, with the flags that the
   compare before it left, and the destination registers untouched. */
static unsigned long divide_pc;

#define DIVIDE_BY_ZERO(insn, q, r)                                            \
  __asm__ volatile("lea 2f,%%a0\n\t"                                           \
                   "move.l %%a0,%2\n\t"                                       \
                   "lea 1f,%%a0\n\t"                                           \
                   "move.l %%a0,%3\n\t"                                       \
                   "moveq #0,%%d1\n\t"                                        \
                   "moveq #7,%%d0\n\t"                                        \
                   "moveq #9,%%d2\n\t"                                        \
                   "moveq #3,%%d3\n\t"                                        \
                   "move.w #0x10,%%ccr\n\t"                                   \
                   "cmp.l #5,%%d3\n"                                           \
                   "2:\t" insn "\n\t"                                          \
                   "moveq #5,%%d0\n\t"                                        \
                   "moveq #6,%%d2\n"                                           \
                   "1:\tmove.l %%d0,%0\n\t"                                    \
                   "move.l %%d2,%1"                                           \
                   : "=g"(q), "=g"(r), "=m"(divide_pc), "=m"(resume_pc)       \
                   :                                                          \
                   : "d0", "d1", "d2", "d3", "a0", "cc", "memory")

static unsigned long frame_sr;

static void on_divide(int sig, void *info, void *uc)
{
  frame_sr = uc_gregs(uc)[GREG_SR];
  on_fault(sig, info, uc);
}

static void divide_by_zero(void)
{
  unsigned long q[6], r[6];
  CHECK_EQ(set_action(SIGFPE_, on_divide, SA_SIGINFO_, 0), 0);
  for (int i = 0; i < 6; i++) {
    seen_sig = 0;
    switch (i) {
    case 0: DIVIDE_BY_ZERO("divu.w %%d1,%%d0", q[i], r[i]); break;
    case 1: DIVIDE_BY_ZERO("divs.w %%d1,%%d0", q[i], r[i]); break;
    case 2: DIVIDE_BY_ZERO("divu.l %%d1,%%d0", q[i], r[i]); break;
    case 3: DIVIDE_BY_ZERO("divs.l %%d1,%%d0", q[i], r[i]); break;
    case 4: DIVIDE_BY_ZERO("remu.l %%d1,%%d2:%%d0", q[i], r[i]); break;
    default: DIVIDE_BY_ZERO("rems.l %%d1,%%d2:%%d0", q[i], r[i]); break;
    }
    CHECK_EQ(seen_sig, SIGFPE_);
    CHECK_EQ(seen_code, 1);                     /* FPE_INTDIV */
    CHECK_EQ(seen_pc, (long)divide_pc);
    CHECK_EQ(frame_sr & 0x1f, 0x19);            /* X kept; N and C of 3 - 5 */
    CHECK_EQ(q[i], 7);                          /* the divide left D0 alone */
    CHECK_EQ(r[i], 9);                          /* and D2 */
  }
}

/* A load from address 0 after instructions of the same block changed
   registers and flags: the frame holds them as those instructions left them
   (A1 after its post-increment; X of the ADDQ before the load, which the
   ADDQ after it overwrites), and the load runs again with the handler's
   A0. */
static unsigned long frame_regs[18];

static void on_load_fault(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  seen_sig = sig;
  seen_addr = si_word(info, 3);
  for (int i = 0; i < 18; i++)
    frame_regs[i] = g[i];
  g[GREG_A0] = (unsigned long)&target;
}

static void registers_at_a_faulting_load(void)
{
  static unsigned long words[2] = {0x11111111, 0x22222222};
  unsigned long loaded, fault_pc;
  CHECK_EQ(set_action(SIGSEGV_, on_load_fault, SA_SIGINFO_, 0), 0);
  seen_sig = 0;
  target = 0x5a5a5a5a;
  __asm__ volatile("lea 1f,%%a2\n\t"
                   "move.l %%a2,%1\n\t"
                   "move.l %2,%%a1\n\t"
                   "sub.l %%a0,%%a0\n\t"
                   "moveq #2,%%d2\n\t"
                   "move.l %%d2,%%d3\n\t"
                   "addq.l #1,%%d3\n\t"
                   "move.l (%%a1)+,%%d4\n\t"
                   "moveq #-1,%%d1\n\t"
                   "addq.l #7,%%d1\n"
                   "1:\tmove.l (%%a0),%%d0\n\t"
                   "addq.l #1,%%d2\n\t"
                   "move.l %%d0,%0"
                   : "=m"(loaded), "=m"(fault_pc) : "g"(words)
                   : "d0", "d1", "d2", "d3", "d4", "a0", "a1", "a2", "cc", "memory");
  CHECK_EQ(seen_sig, SIGSEGV_);
  CHECK_EQ(seen_addr, 0);
  CHECK_EQ(frame_regs[GREG_PC], fault_pc);
  CHECK_EQ(frame_regs[GREG_SR] & 0x1f, 0x11);   /* X and C of the last ADDQ */
  CHECK_EQ(frame_regs[GREG_D0 + 1], 6);
  CHECK_EQ(frame_regs[GREG_D0 + 2], 2);
  CHECK_EQ(frame_regs[GREG_D0 + 3], 3);
  CHECK_EQ(frame_regs[GREG_D0 + 4], 0x11111111);
  CHECK_EQ(frame_regs[GREG_A0], 0);
  CHECK_EQ(frame_regs[GREG_A0 + 1], (unsigned long)&words[1]);
  CHECK_EQ(frame_regs[GREG_A0 + 2], fault_pc);
  CHECK_EQ(loaded, 0x5a5a5a5a);
}

/* The words of an instruction no ColdFire has (ORI.B), then RTS. */
static void undefined_instruction(void)
{
  unsigned short *code = map_pages(8192, 7);
  code[0] = 0x0000;
  code[1] = 0x0000;
  code[2] = 0x4e75;
  CHECK_EQ(set_action(SIGILL_, on_fault, SA_SIGINFO_, 0), 0);
  seen_sig = 0;
  resume_pc = (unsigned long)(code + 2);
  ((void (*)(void))code)();
  CHECK_EQ(seen_sig, SIGILL_);
  CHECK_EQ(seen_pc, (long)code);
  CHECK_EQ(seen_addr, (long)code);
}

int main(void)
{
  faulting_stores();
  registers_at_a_faulting_load();
  divide_by_zero();
  undefined_instruction();
  return finish();
}
