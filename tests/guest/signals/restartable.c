/* Instructions restarted after a fault that their handler repairs: each form
   of the table runs once on accessible memory and once with one page made
   inaccessible (or read-only, so that a read-modify-write reads and its
   store faults) or with a zero divisor. The SIGSEGV or SIGFPE handler, on
   an alternate stack, must see the registers and the flags as they were
   before the instruction and the pc at it; it makes the page accessible
   again (or the divisor non-zero) and returns, and the instruction must then
   leave the registers, flags, accumulator, FP registers and memory that the
   first run left. */
#include "sig.h"

/* Each table entry pairs an assembly stub with a memory layout and the way its second run is made
   to fault. For each flag pattern run_form calls setup and the stub twice: the first run's results
   are copied aside as the reference, and the second runs into the fault, which on_fault records
   and repair undoes before the instruction is tried again. The stubs take no arguments: they load
   from form_in and leave their results in form_out, and the handler learns the running form from
   `current`, so these globals must be set before the stub is called. */
enum { PAGE = 8192, PAGES = 3, MEM_SIZE = PAGES * PAGE };
enum { PROT_NONE_ = 0, PROT_READ_ = 1, PROT_RW_ = 3 };

/* What a form starts with (form_in) and ends with (form_out): D0-D7, A0-A7,
   the CCR, ACC0 and MACSR (offsets 0, 32, 64, 68, 72, used by the asm), and
   FP0-FP7 where there is an FPU. */
struct regs {
  /* The assembly addresses these fields by fixed byte offsets and copies D0-A7 as sixteen
     consecutive longs, so the order and the sizes must not change. The stubs load MACSR with zero
     themselves and do not read it from form_in. */
  unsigned long d[8], a[8], ccr, acc0, macsr;
};
/* Not static, because the assembly refers to them by symbol name. */
struct regs form_in, form_out;
double form_in_fp[8], form_out_fp[8];
/* A form replaces A7 with an address inside the test pages, so the host stack pointer has to be
   kept in memory for form_done to find its way back. */
unsigned long form_host_sp;

#ifdef __mcffpu__
/* Six doubles take 48 bytes. They are pushed after the integer registers, so LOAD_HOST_FP has to
   pop them first, which leaves the stack pointer at the saved D2. */
#define SAVE_HOST_FP "lea -48(%sp),%sp\n\tfmovem.d %fp2-%fp7,(%sp)\n\t"
#define LOAD_FORM_FP "lea form_in_fp,%a0\n\tfmovem.d (%a0),%fp0-%fp7\n\t"
/* This overwrites A0, so it may run only after the form's own A0 has been saved. */
#define SAVE_FORM_FP "lea form_out_fp,%a0\n\tfmovem.d %fp0-%fp7,(%a0)\n\t"
#define LOAD_HOST_FP "fmovem.d (%sp),%fp2-%fp7\n\tlea 48(%sp),%sp\n\t"
#else
/* Without an FPU nothing writes form_out_fp. It stays zero in both runs, and the FP comparison in
   run_form then holds trivially. */
#define SAVE_HOST_FP ""
#define LOAD_FORM_FP ""
#define SAVE_FORM_FP ""
#define LOAD_HOST_FP ""
#endif

/* A form: the host's callee-saved registers kept, the form's registers and
   flags loaded (MOVEM keeps the CCR), the instruction at <name>_insn, then
   form_done with <name>_next the address after it. */
#define FORM(name, insn)                                                      \
  extern void name(void);                                                     \
  extern const char name##_insn[], name##_next[];                             \
  __asm__(".text\n\t.globl " #name "\n" #name ":\n\t"                         \
          "lea -44(%sp),%sp\n\t"                                              \
          "movem.l %d2-%d7/%a2-%a6,(%sp)\n\t" SAVE_HOST_FP                    \
          "move.l %sp,form_host_sp\n\t" LOAD_FORM_FP                          \
          "lea form_in,%a0\n\t"                                               \
          "move.l 68(%a0),%d0\n\t"                                            \
          "move.l %d0,%acc0\n\t"                                              \
          "moveq #0,%d0\n\t"                                                  \
          "move.l %d0,%macsr\n\t"                                             \
          "move.l 64(%a0),%d0\n\t"                                            \
          "move.w %d0,%ccr\n\t"                                               \
          "movem.l (%a0),%d0-%d7/%a0-%a7\n"                                   \
          ".globl " #name "_insn\n" #name "_insn:\n\t" insn "\n"              \
          ".globl " #name "_next\n" #name "_next:\n\t"                        \
          "jmp form_done\n");

/* The form's registers and CCR, saved below its A7 first (LEA and MOVEM keep
   the flags), then copied to form_out. */
__asm__(".text\nform_done:\n\t"
        "lea -64(%sp),%sp\n\t"
        "movem.l %d0-%d7/%a0-%a7,(%sp)\n\t"
        "move.w %ccr,%d0\n\t"
        "lea 64(%sp),%a0\n\t"
        "move.l %a0,60(%sp)\n\t"
        "lea form_out,%a0\n\t"
        "move.l %d0,64(%a0)\n\t"
        "move.l %acc0,%d0\n\t"
        "move.l %d0,68(%a0)\n\t"
        "move.l %macsr,%d0\n\t"
        "move.l %d0,72(%a0)\n\t"
        "move.l %sp,%a1\n\t"
        "moveq #15,%d1\n"
        "1:\tmove.l (%a1)+,(%a0)+\n\t"
        "subq.l #1,%d1\n\t"
        "bpl.s 1b\n\t" SAVE_FORM_FP
        "move.l form_host_sp,%sp\n\t" LOAD_HOST_FP
        "movem.l (%sp),%d2-%d7/%a2-%a6\n\t"
        "lea 44(%sp),%sp\n\t"
        "rts\n");

/* Moves whose source steps its register before the destination faults. */
FORM(move_l_inc_inc, "move.l (%a0)+,(%a1)+")
FORM(move_w_inc_inc, "move.w (%a0)+,(%a1)+")
FORM(move_b_inc_inc, "move.b (%a0)+,(%a1)+")
FORM(move_l_dec_ind, "move.l -(%a0),(%a1)")
FORM(move_w_dec_dec, "move.w -(%a0),-(%a1)")
FORM(move_l_inc_disp, "move.l (%a0)+,(8,%a1)")
FORM(move_l_inc_dec, "move.l (%a0)+,-(%a1)")
FORM(move_b_dec_index, "move.b -(%a0),(8,%a1,%d0.l)")
FORM(move_l_inc_same, "move.l (%a0)+,(%a0)")
FORM(move_l_inc_inc_same, "move.l (%a0)+,(%a0)+")
FORM(move_l_dec_dec_same, "move.l -(%a0),-(%a0)")
FORM(move_l_sp_inc, "move.l (%a7)+,(%a1)+")
FORM(move_l_push, "move.l (%a0)+,-(%a7)")
FORM(move_l_to_reg, "move.l (%a0)+,%d1")
FORM(movea_l_inc, "movea.l (%a0)+,%a0")
FORM(adda_l_inc, "adda.l (%a0)+,%a0")
FORM(cmpa_l_inc, "cmpa.l (%a0)+,%a0")
/* Read-modify-writes. */
FORM(add_l_inc, "add.l %d1,(%a1)+")
FORM(sub_l_dec, "sub.l %d1,-(%a1)")
FORM(and_l_inc, "and.l %d3,(%a1)+")
FORM(or_l_dec, "or.l %d3,-(%a1)")
FORM(eor_l_inc, "eor.l %d7,(%a1)+")
FORM(addq_l_inc, "addq.l #3,(%a1)+")
FORM(subq_l_dec, "subq.l #8,-(%a1)")
FORM(bset_imm_inc, "bset #3,(%a1)+")
FORM(bclr_reg_dec, "bclr %d2,-(%a1)")
FORM(bchg_imm_ind, "bchg #7,(%a1)")
FORM(btst_imm_inc, "btst #1,(%a1)+")
FORM(clr_b_inc, "clr.b (%a1)+")
FORM(clr_w_dec, "clr.w -(%a1)")
FORM(clr_l_inc, "clr.l (%a1)+")
FORM(tst_l_inc, "tst.l (%a1)+")
FORM(cmp_l_inc, "cmp.l (%a1)+,%d1")
FORM(mulu_w_inc, "mulu.w (%a1)+,%d3")
/* MOVEM across the end of a page. */
FORM(movem_load_all, "movem.l (%a0),%d0-%d7/%a0-%a6")
FORM(movem_load_base, "movem.l (%a0),%d1/%a0/%a3")
FORM(movem_load_two, "movem.l (%a0),%d1-%d2")
FORM(movem_store_all, "movem.l %d0-%d7/%a0-%a6,(%a1)")
/* The stack. */
FORM(pea_ind, "pea (%a0)")
FORM(link_a6, "link %a6,#-8")
FORM(unlk_a6, "unlk %a6")
FORM(jsr_ind, "jsr (%a2)")
FORM(bsr_next, "bsr.w 1f\n1:")
FORM(rts_pop, "rts")
/* The MAC unit's parallel load. */
FORM(mac_l_load_inc, "mac.l %d0,%d1,(%a0)+,%d2,%acc0")
FORM(msac_w_load_dec, "msac.w %d0u,%d1l,-(%a0),%a3,%acc0")
/* Divides by zero from memory. */
FORM(divu_w_inc, "divu.w (%a0)+,%d3")
FORM(divs_l_dec, "divs.l -(%a0),%d3")
#ifdef __mcfisab__
FORM(mov3q_inc, "mov3q #3,(%a1)+")
FORM(cmp_b_inc, "cmp.b (%a1)+,%d1")
#endif
#ifdef __mcffpu__
FORM(fmove_d_load_inc, "fmove.d (%a0)+,%fp0")
FORM(fmove_d_store_inc, "fmove.d %fp1,(%a1)+")
FORM(fmove_l_store_dec, "fmove.l %fp1,-(%a1)")
FORM(fmove_s_load_inc, "fmove.s (%a0)+,%fp2")
FORM(fadd_d_inc, "fadd.d (%a0)+,%fp3")
FORM(fmove_w_load_dec, "fmove.w -(%a0),%fp4")
FORM(fmovem_load_all, "fmovem.d (%a0),%fp0-%fp7")
FORM(fmovem_load_two, "fmovem.d (%a0),%fp2-%fp3")
FORM(fmovem_store_all, "fmovem.d %fp0-%fp7,(%a1)")
#endif

/* Offsets into the three pages: the source (page 0), the destination (page
   1) and the stack (page 2). */
enum {
  /* The plain offsets lie well inside their pages, so a step up or down stays on the same page.
     STACK also needs room beneath it, because form_done saves 64 bytes below the form's final A7. */
  SRC = 0x100, DST = PAGE + 0x100, STACK = 2 * PAGE + 0x1000, FRAME = 2 * PAGE + 0x800,
  DIVIDE = -1
};

/* One run description; the offsets count from the start of `mem`, and setup turns them into
   addresses. */
struct form {
  const char *name;
  void (*run)(void);
  /* `insn` is the pc that the signal frame must show. `next` is where the jsr and rts forms land,
     and where the handler goes when restarts keep faulting. */
  const char *insn, *next;
  int page; /* the page that faults, or DIVIDE: the divisor at `divisor' is 0 */
  int prot;
  long a0, a1, a6, a7, divisor; /* offsets */
  int rts;                      /* the long at A7 is the address after the instruction */
};

/* The name yields the stub and both of its labels by token pasting, so a table entry cannot pair a
   stub with another form's addresses. */
#define F(name, page, prot, a0, a1, a6, a7) {#name, name, name##_insn, name##_next, page, prot, a0, a1, a6, a7, 0, 0}
/* `divisor` must be the address the instruction really reads: divs_l_dec steps A0 down before
   reading, so with A0 at SRC its divisor is at SRC - 4. */
#define DIV(name, a0, divisor) {#name, name, name##_insn, name##_next, DIVIDE, 0, a0, DST, FRAME, STACK, divisor, 0}

/* A form that crosses a page starts just before the boundary: movem_load_all at PAGE - 16 reads
   four longs from page 0 and faults on the fifth, with eleven of its fifteen still to come. The
   page that faults must be one the instruction touches, otherwise the check for exactly one fault
   fails. rts_pop is written out because F leaves `rts` at 0. */
static const struct form forms[] = {
  F(move_l_inc_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_w_inc_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_b_inc_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_l_dec_ind, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_w_dec_dec, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_l_inc_disp, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_l_inc_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(move_b_dec_index, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(move_l_inc_same, 1, PROT_NONE_, PAGE - 4, DST, FRAME, STACK),
  F(move_l_inc_inc_same, 1, PROT_READ_, PAGE - 4, DST, FRAME, STACK),
  F(move_l_dec_dec_same, 0, PROT_READ_, PAGE + 4, DST, FRAME, STACK),
  F(move_l_inc_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_l_sp_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(move_l_push, 1, PROT_READ_, SRC, DST, FRAME, PAGE + 0x1000),
  F(move_l_to_reg, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(movea_l_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(adda_l_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(cmpa_l_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(add_l_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(sub_l_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(and_l_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(or_l_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(eor_l_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(addq_l_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(subq_l_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(bset_imm_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(bclr_reg_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(bchg_imm_ind, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(btst_imm_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(clr_b_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(clr_w_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(clr_l_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(tst_l_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(cmp_l_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(mulu_w_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(movem_load_all, 1, PROT_NONE_, PAGE - 16, DST, FRAME, STACK),
  F(movem_load_base, 1, PROT_NONE_, PAGE - 8, DST, FRAME, STACK),
  F(movem_load_two, 0, PROT_NONE_, PAGE - 4, DST, FRAME, STACK),
  F(movem_store_all, 1, PROT_READ_, SRC, PAGE - 16, FRAME, STACK),
  F(pea_ind, 1, PROT_READ_, SRC, DST, FRAME, PAGE + 0x1000),
  F(link_a6, 1, PROT_READ_, SRC, DST, FRAME, PAGE + 0x1000),
  F(unlk_a6, 1, PROT_NONE_, SRC, DST, PAGE + 0x800, STACK),
  F(jsr_ind, 1, PROT_READ_, SRC, DST, FRAME, PAGE + 0x1000),
  F(bsr_next, 1, PROT_READ_, SRC, DST, FRAME, PAGE + 0x1000),
  {"rts_pop", rts_pop, rts_pop_insn, rts_pop_next, 1, PROT_NONE_, SRC, DST, FRAME, PAGE + 0x1000, 0, 1},
  F(mac_l_load_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(msac_w_load_dec, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  DIV(divu_w_inc, SRC, SRC),
  DIV(divs_l_dec, SRC, SRC - 4),
#ifdef __mcfisab__
  F(mov3q_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(cmp_b_inc, 1, PROT_NONE_, SRC, DST, FRAME, STACK),
#endif
#ifdef __mcffpu__
  F(fmove_d_load_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(fmove_d_store_inc, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(fmove_l_store_dec, 1, PROT_READ_, SRC, DST, FRAME, STACK),
  F(fmove_s_load_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(fadd_d_inc, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(fmove_w_load_dec, 0, PROT_NONE_, SRC, DST, FRAME, STACK),
  F(fmovem_load_all, 1, PROT_NONE_, PAGE - 32, DST, FRAME, STACK),
  F(fmovem_load_two, 0, PROT_NONE_, PAGE - 8, DST, FRAME, STACK),
  F(fmovem_store_all, 1, PROT_READ_, SRC, PAGE - 32, FRAME, STACK),
#endif
};

static unsigned char *mem;
/* State after the undisturbed first run, which the restarted run has to reproduce. */
static unsigned char clean_mem[MEM_SIZE];
static struct regs clean_out;
static double clean_fp[8];

static const struct form *current;
/* Faults counted since run_form last reset it; the signal, address and registers beside it come
   from the first of them only. */
static int faults, fault_sig;
static unsigned long fault_addr;
/* D0-D7, A0-A7, PC and SR, in the order of the GREG_ indices. */
static unsigned long frame[18];

/* Puts back the condition of the first run. The divisor bytes must equal those that setup writes,
   or the restarted divide would give another quotient than the reference. */
static void repair(void)
{
  if (current->page == DIVIDE) {
    mem[current->divisor + 1] = 2;
    mem[current->divisor + 3] = 2;
  } else {
    sys3(NR_mprotect, mem + current->page * PAGE, PAGE, PROT_RW_);
  }
}

/* Returning normally runs the instruction at the frame's pc again, so the cause has to be removed
   before that. */
static void on_fault(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  /* Only the first fault is recorded; a later one would overwrite the registers that run_form
     compares with form_in. */
  if (faults++ == 0) {
    fault_sig = sig;
    /* Word 3 follows number, errno and code and holds the fault address. */
    fault_addr = si_word(info, 3);
    for (int i = 0; i < 18; i++)
      frame[i] = g[i];
  }
  repair();
  /* The fourth fault gives up and continues after the instruction. The test then ends with a
     reported count of 4 instead of looping forever. */
  if (faults > 3)
    g[GREG_PC] = (unsigned long)current->next; /* a restart that faults again and again */
}

/* Builds the same starting state for both runs. It writes all three pages, so they must be
   writable when it is called; after a faulting run that is the work of repair. */
static void setup(const struct form *f, unsigned long ccr)
{
  /* Without the shifted term the bytes would repeat every 256. With it byte 0 is 5 and byte 256 is
     7, so an access that is off by such a distance shows up. */
  for (unsigned long i = 0; i < MEM_SIZE; i++)
    mem[i] = (unsigned char)((i * 13 + 5) ^ (i >> 7));
  /* D0 also serves as an index: move_b_dec_index writes to A1 + 8 + 8, still inside page 1. D2 is
     the bit number for bclr_reg_dec. */
  static const unsigned long d[8] = {8,          0x80000001, 3,          0x12345678,
                                     0xFFFF0001, 2,          0x7FFFFFFF, 0x55AA55AA};
  for (int i = 0; i < 8; i++)
    form_in.d[i] = d[i];
  form_in.a[0] = (unsigned long)mem + f->a0;
  form_in.a[1] = (unsigned long)mem + f->a1;
  /* jsr_ind jumps through A2, so its call lands on the instruction after it and runs on into
     form_done. */
  form_in.a[2] = (unsigned long)f->next;
  form_in.a[3] = 0x00010004;
  form_in.a[4] = 0xA4A4A4A4;
  form_in.a[5] = 0x5A5A5A5A;
  form_in.a[6] = (unsigned long)mem + f->a6;
  form_in.a[7] = (unsigned long)mem + f->a7;
  form_in.ccr = ccr;
  /* The stub copies this into the accumulator; a MAC that accumulated once before its fault and
     again after the restart would end with a different sum. */
  form_in.acc0 = 0x100;
  /* Gives -2.5, -1.0, 0.5 and so on up to 8.0. FP1 is a whole number, so fmove_l_store_dec
     converts it exactly. */
  for (int i = 0; i < 8; i++)
    form_in_fp[i] = 1.5 * (i + 1) - 4.0;
  /* Must come after the fill, which would otherwise leave a pattern value as the return address. */
  if (f->rts)
    *(const char **)(mem + f->a7) = f->next;
  /* The bytes 0, 2, 0, 2 read as 2 for a word divide and as 0x00020002 for a long one, so one
     layout serves both sizes. */
  if (f->page == DIVIDE) {
    mem[f->divisor] = mem[f->divisor + 2] = 0;
    mem[f->divisor + 1] = mem[f->divisor + 3] = 2;
  }
}

/* Counted apart from the CHECK macros, so that main turns all mismatches into one failed check at
   the end. */
static int form_failures;

/* A negative index means that `what` has no number to print after it. */
static void fail(const struct form *f, unsigned long ccr, const char *what, int index, unsigned long got,
                 unsigned long want)
{
  zg_puts("FAIL ");
  zg_puts(f->name);
  zg_puts(" ccr ");
  zg_put_hex(1, ccr, 2);
  zg_puts(": ");
  zg_puts(what);
  if (index >= 0)
    zg_put_dec(1, index);
  zg_puts(" is ");
  zg_put_hex(1, got, 8);
  zg_puts(", not ");
  zg_put_hex(1, want, 8);
  zg_puts("\n");
  form_failures++;
}

/* Returns after a mismatch, so one run can report several differences. */
static void expect(const struct form *f, unsigned long ccr, const char *what, int index, unsigned long got,
                   unsigned long want)
{
  if (got != want)
    fail(f, ccr, what, index, got, want);
}

/* A copy that the compiler does not turn into a call of memcpy (the kit has
   none). */
static void copy_bytes(void *to, const void *from, unsigned long n)
{
  volatile unsigned char *d = to;
  const unsigned char *s = from;
  while (n--)
    *d++ = *s++;
}

static void run_form(const struct form *f, unsigned long ccr)
{
  /* Set before anything can fault, because the handler reads it to choose the repair. */
  current = f;
  setup(f, ccr);
  f->run();
  /* The second run overwrites form_out, form_out_fp and the pages, so the reference has to be
     copied out now. */
  copy_bytes(&clean_out, &form_out, sizeof clean_out);
  copy_bytes(clean_fp, form_out_fp, sizeof clean_fp);
  copy_bytes(clean_mem, mem, MEM_SIZE);

  /* Must precede the mprotect below, since it writes to the page that is about to be closed. */
  setup(f, ccr);
  if (f->page == DIVIDE)
    mem[f->divisor + 1] = mem[f->divisor + 3] = 0;
  else
    CHECK_EQ(sys3(NR_mprotect, mem + f->page * PAGE, PAGE, f->prot), 0);
  faults = 0;
  f->run();

  /* Zero would mean that the instruction never trapped, more than one that the restart did not get
     through. */
  expect(f, ccr, "faults ", -1, faults, 1);
  expect(f, ccr, "signal ", -1, fault_sig, f->page == DIVIDE ? SIGFPE_ : SIGSEGV_);
  /* For example, a fault at DST is at offset 8448, and 8448 / 8192 gives page 1. An address below
     `mem` wraps to a huge number and fails as well. */
  if (f->page != DIVIDE)
    expect(f, ccr, "fault page ", -1, (fault_addr - (unsigned long)mem) / PAGE, f->page);
  expect(f, ccr, "frame pc ", -1, frame[GREG_PC], (unsigned long)f->insn);
  /* Only X, N, Z, V and C are compared; the other SR bits are not under the test's control. */
  expect(f, ccr, "frame ccr ", -1, frame[GREG_SR] & 0x1f, ccr);
  /* This is where a half-done step shows: for move_l_inc_inc the frame's A0 must still be at
     offset 0x100, not 0x104, although the source was read before the store faulted. */
  for (int i = 0; i < 8; i++) {
    expect(f, ccr, "frame d", i, frame[GREG_D0 + i], form_in.d[i]);
    expect(f, ccr, "frame a", i, frame[GREG_A0 + i], form_in.a[i]);
  }
  /* After the restart the step must have happened exactly once, so the same A0 now has to be at
     0x104, as in the first run. */
  for (int i = 0; i < 8; i++) {
    expect(f, ccr, "d", i, form_out.d[i], clean_out.d[i]);
    expect(f, ccr, "a", i, form_out.a[i], clean_out.a[i]);
  }
  /* form_done reads the CCR into the low word of D0 and stores the whole long, so the upper half
     still holds bits of the form's D0 and has to be masked off. */
  expect(f, ccr, "ccr ", -1, form_out.ccr & 0x1f, clean_out.ccr & 0x1f);
  expect(f, ccr, "acc0 ", -1, form_out.acc0, clean_out.acc0);
  expect(f, ccr, "macsr ", -1, form_out.macsr, clean_out.macsr);
  /* Bytes are compared instead of doubles, so a NaN matches itself and -0.0 differs from 0.0. The
     message shows only the first long of each value, which can be equal when the difference is in
     the second. */
  for (int i = 0; i < 8; i++)
    if (!mem_eq(&form_out_fp[i], &clean_fp[i], sizeof(double)))
      fail(f, ccr, "fp", i, ((unsigned long *)&form_out_fp[i])[0], ((unsigned long *)&clean_fp[i])[0]);
  /* Covers all three pages, including the register area that form_done wrote below A7. One byte is
     reported per run, with its offset from `mem`. */
  for (unsigned long i = 0; i < MEM_SIZE; i++)
    if (mem[i] != clean_mem[i]) {
      fail(f, ccr, "memory byte ", (int)i, mem[i], clean_mem[i]);
      break;
    }
}

/* Forms such as move_l_push fault with A7 in the closed page, where the kernel could not store a
   signal frame. */
static char altstack[16384] __attribute__((aligned(8)));

int main(void)
{
  mem = map_pages(MEM_SIZE, PROT_RW_);
  /* Each mprotect must cover exactly one page of the layout, and the fault page is computed by
     dividing the offset by PAGE; both need an aligned base. */
  CHECK((unsigned long)mem % PAGE == 0, mem);
  /* Stack base, flags and size, in the order sigaltstack expects. */
  unsigned long ss[3] = {(unsigned long)altstack, 0, sizeof altstack};
  CHECK_EQ(sys2(NR_sigaltstack, ss, 0), 0);
  CHECK_EQ(set_action(SIGSEGV_, on_fault, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);
  CHECK_EQ(set_action(SIGFPE_, on_fault, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);
  /* With all flags clear and then all set, a flag wrongly changed in either direction is seen in
     the frame. */
  for (unsigned i = 0; i < sizeof forms / sizeof forms[0]; i++) {
    run_form(&forms[i], 0x00);
    run_form(&forms[i], 0x1f);
  }
  CHECK_EQ(form_failures, 0);
  return finish();
}
