/* Code blocks whose guest addresses wrap at 2^32, run from a read-write-
   execute page with every register set: a block of random instructions
   whose (d16,A0) access wraps below 0, and a table of accesses through each
   addressing form whose address wraps. Each run prints how it ended (the
   signal, its address and pc, or a normal return) and the registers then.
   An access to an unmapped wrapped address is a SIGSEGV at that address;
   one that wraps onto the mapped low page reads or writes there. The random
   block rewrites its own first bytes before its fault. */
#include "../signals/sig.h"
#include "memfault.h"

enum { MAP_PRIVATE_ = 0x02, MAP_FIXED_ = 0x10, MAP_ANONYMOUS_ = 0x20, PROT_RWX_ = 7 };

#define DATA_AREA 0xf6700000ul
#define DATA_SIZE 0x100000ul
#define CODE_PAGE 0xf67ee000ul
#define CODE_STACK 0xf6780000ul
#define LOW_PAGE 0ul /* mapped: wraps past 2^32 land here */

/* Registers in and out of a run: D0-D7, A0-A7. */
unsigned long run_in[16], run_out[16];
unsigned long run_saved_sp;
static volatile long run_sig, run_addr, run_pc;

/* run_code: enters the code at A6 with the registers of run_in (A7 among
   them) and comes back with them in run_out, by its rts or by a signal
   whose handler resumes at run_resume. */
__asm__(".text\n"
        ".globl run_code\n"
        "run_code:\n\t"
        "lea -44(%sp),%sp\n\t"
        "movem.l %d2-%d7/%a2-%a6,(%sp)\n\t"
        "move.l %sp,run_saved_sp\n\t"
        "lea run_in,%a0\n\t"
        "movem.l (%a0),%d0-%d7\n\t"
        "movem.l 36(%a0),%a1-%a7\n\t"
        "move.l 32(%a0),%a0\n\t"
        "jsr (%a6)\n\t"
        "move.l %a0,run_out+32\n\t"
        "lea run_out,%a0\n\t"
        "movem.l %d0-%d7,(%a0)\n\t"
        "movem.l %a1-%a7,36(%a0)\n"
        ".globl run_resume\n"
        "run_resume:\n\t"
        "move.l run_saved_sp,%sp\n\t"
        "movem.l (%sp),%d2-%d7/%a2-%a6\n\t"
        "lea 44(%sp),%sp\n\t"
        "rts\n");
void run_code(void);
void run_resume(void);

static void on_signal(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  run_sig = sig;
  run_addr = si_word(info, 3);
  run_pc = (long)g[GREG_PC];
  for (int i = 0; i < 16; i++)
    run_out[i] = g[GREG_D0 + i];
  g[GREG_PC] = (unsigned long)run_resume;
}

static void put_hex(unsigned long v)
{
  zg_put_hex(1, v, 8);
}

/* Copies the words to the code page, runs them and prints the outcome:
   "sig N addr X pc +OFF" or "returned", then the registers. */
static void run_words(const char *name, const unsigned short *words, int n, const unsigned long in[16])
{
  volatile unsigned short *code = (volatile unsigned short *)CODE_PAGE;
  for (int i = 0; i < n; i++)
    code[i] = words[i];
  for (int i = 0; i < 16; i++)
    run_in[i] = in[i];
  run_in[14] = CODE_PAGE;
  run_sig = 0;
  run_code();
  zg_puts(name);
  if (run_sig) {
    zg_puts(": sig ");
    zg_put_dec(1, run_sig);
    if (run_sig == SIGSEGV_ || run_sig == SIGBUS_) {
      zg_puts(" addr ");
      put_hex((unsigned long)run_addr);
    }
    zg_puts(" pc +");
    zg_put_hex(1, (unsigned long)(run_pc - (long)CODE_PAGE), 4);
  } else {
    zg_puts(": returned");
  }
  zg_puts("\n ");
  for (int i = 0; i < 16; i++) {
    zg_puts(i == 8 ? "\n " : " ");
    put_hex(run_out[i]);
  }
  zg_puts("\n");
}

/* Random instructions whose (d16,A0) access wraps below 0 with A0 = 0xc. */
static const unsigned short kRandomBlock[] = {
    0x1f6f, 0x5a0f, 0x5385, 0x374c, 0xe9af, 0x0948, 0xc7bb, 0x08e6, 0xb9ed, 0x89d3, 0x7427, 0x7b1f,
    0x4a68, 0xd633, 0xe9de, 0x9644, 0x24be, 0x4ffb, 0xe41c, 0xd7ab, 0xa626, 0x4c66, 0x0095, 0xd4c3,
    0x71d5, 0x8d57, 0x545f, 0xbcf0, 0x09ae, 0xfc32, 0xa766, 0x5129, 0xb891, 0x4d56, 0x138f, 0x10d3,
    0x1cbe, 0x968f, 0x3139, 0xab1b, 0x5bfa, 0xe4c8, 0xc493, 0xf088, 0xf507, 0xa454, 0xc915, 0x1a86,
    0x9b08, 0x9e8b, 0xdc3e, 0x4662, 0xbe88, 0xba1e, 0xf211, 0x49f8, 0x8047, 0x934d, 0x3167, 0xd48b,
    0xcaf1, 0xd279, 0xc4c9, 0xd04a, 0x4afc, 0x4afc};
static const unsigned long kRandomRegs[16] = {
    0x0000000b, 0xa9007c91, 0x0000003c, 0x0000001f, 0x00000022, 0x00000018, 0x9f202f84, 0x0000003c,
    0xf6740308, 0xf679cf88, 0xf6751a90, 0xf676d258, 0xf67505b0, 0xf6760000, CODE_PAGE, CODE_STACK};

/* One access (or a few) through an addressing form, then rts. */
struct wrap_case {
  const char *name;
  unsigned short words[12];
  int n;
  unsigned long d0, d1, a0, a1;
};

/* LOW_PAGE is mapped and holds 0x11111111 * (i + 1) in its longword i;
   0x2000 and the top of the 4 GiB are not mapped. */
static const struct wrap_case kCases[] = {
    /* move.l -0x29c5(%a0),%d0 */
    {"d16 below 0", {0x2028, 0xd63b, 0x4e75}, 3, 0, 0, 0xc, 0},
    /* move.w -2(%a0),%d0; move.b %d1,-3(%a0) */
    {"d16 word below 0", {0x3028, 0xfffe, 0x4e75}, 3, 0x5555, 0, 1, 0},
    {"d16 byte store below 0", {0x1141, 0xfffd, 0x4e75}, 3, 0, 0x77, 1, 0},
    /* move.l 0x2004(%a0),%d0 past 2^32 to the unmapped 0x2000 */
    {"d16 past the top", {0x2028, 0x2004, 0x4e75}, 3, 0, 0, 0xfffffffc, 0},
    /* move.l 0x7000(%a0),%d0 onto the low page */
    {"d16 past the top reads", {0x2028, 0x7000, 0x4e75}, 3, 0, 0, 0xffff9004, 0},
    /* move.l %d1,0x7ffc(%a0); move.l 4(%a1),%d0: a store past the top, read back */
    {"d16 store past the top", {0x2141, 0x7ffc, 0x2029, 0x0004, 0x4e75}, 5, 0, 0xfeedface,
     0xffff8010, 0x8},
    /* move.l (-8,%a0,%d1.l*4),%d0 */
    {"index below 0", {0x2030, 0x1cf8, 0x4e75}, 3, 0, 0xffffffff, 4, 0},
    /* move.l (4,%a0,%d1.l*2),%d0 past the top onto the low page */
    {"index past the top reads", {0x2030, 0x1a04, 0x4e75}, 3, 0, 8, 0xfffffff0, 0},
    /* move.l (0x10,%a0,%d1.w*8),%d0: a word index of -1 */
    {"word index below 0", {0x2030, 0x1604, 0x4e75}, 3, 0, 0x1234ffff, 0, 0},
    /* move.l (0x7ffff000.l,%a0,%d1.l*8),%d0: a full extension word */
    {"full index past the top reads", {0x2030, 0x1f30, 0x7fff, 0xf000, 0x4e75}, 5, 0, 0x10000202, 0, 0},
    /* move.l (0xfffc).w,%d0 */
    {"absolute word", {0x2038, 0xfffc, 0x4e75}, 3, 0x99, 0, 0, 0},
    /* move.l (0xfffffff8).l,%d0 */
    {"absolute long", {0x2039, 0xffff, 0xfff8, 0x4e75}, 4, 0x99, 0, 0, 0},
    /* move.l -(%a0),%d0 */
    {"predecrement below 0", {0x2020, 0x4e75}, 2, 0x99, 0, 0, 0},
    /* move.l (%a0)+,%d0; move.l -12(%a0),%d1 */
    {"postincrement then below 0", {0x2018, 0x2228, 0xfff4, 0x4e75}, 4, 0, 0, 4, 0},
    /* lea -0x4000(%a0),%a1; move.l -0x4000(%a1),%d0 */
    {"lea chain below 0", {0x43e8, 0xc000, 0x2029, 0xc000, 0x4e75}, 5, 0, 0, 0x10, 0},
    /* lea 0x7000(%a0),%a1; lea 0x7000(%a1),%a1; lea 0x7000(%a1),%a1;
       move.l 0x7010(%a1),%d0: 0x1c010 past the top */
    {"long lea chain past the top reads",
     {0x43e8, 0x7000, 0x43e9, 0x7000, 0x43e9, 0x7000, 0x2029, 0x7010, 0x4e75}, 9, 0, 0, 0xfffe4000, 0},
    /* lea 0x7ff0(%a0),%a1; lea 0x7ff0(%a1),%a1; move.l 0x7ff0(%a1),%d0;
       move.l -0x7ff0(%a1),%d1 below 0 */
    {"lea chain both ways",
     {0x43e8, 0x7ff0, 0x43e9, 0x7ff0, 0x2029, 0x7ff0, 0x2229, 0x8010, 0x4e75}, 9, 0, 0, 0xfffe8034, 0},
    /* movea.l %a0,%a1; addq.l #8,%a1; move.l -0x20(%a1),%d0 */
    {"copy and add below 0", {0x2248, 0x5089, 0x2029, 0xffe0, 0x4e75}, 5, 0, 0, 0x10, 0},
    /* movea.l #0xfffffff0,%a0; move.l 0x2010(%a0),%d0: a constant base */
    {"constant base past the top", {0x207c, 0xffff, 0xfff0, 0x2028, 0x2010, 0x4e75}, 6, 0, 0, 0, 0},
    /* movea.l #8,%a0; move.l -0x10(%a0),%d0 */
    {"constant base below 0", {0x207c, 0x0000, 0x0008, 0x2028, 0xfff0, 0x4e75}, 6, 0, 0, 0, 0},
    /* add.l %d1,-8(%a0) */
    {"read-modify-write below 0", {0xd3a8, 0xfff8, 0x4e75}, 3, 0, 1, 4, 0},
    /* movem.l %d0-%d1,(-4,%a0): the first word below 0 */
    {"movem below 0", {0x48e8, 0x0003, 0xfffc, 0x4e75}, 4, 1, 2, 0, 0},
    /* add.l %d1,%a0; move.l (%a0),%d0 with 0x10 + 0xffffffe0 */
    {"register sum below 0", {0xd1c1, 0x2010, 0x4e75}, 3, 0, 0xffffffe0, 0x10, 0},
    /* move.w %d1,(%a1) over its own first word; moveq #5,%d2; move.l (%a0),%d0:
       the fault's state comes from the code as the block was made from it */
    {"code rewritten in its block", {0x3281, 0x7405, 0x2010, 0x4e75}, 4, 0, 0x4e71, 0x2000, CODE_PAGE},
    /* add.l %d1,%a0; move.l 0x10(%a0),%d0: a sum past the top */
    {"register sum past the top reads", {0xd1c1, 0x2028, 0x0010, 0x4e75}, 4, 0, 0x10, 0xffffffe8, 0},
};

static long map_fixed(unsigned long address, unsigned long size, int prot)
{
  return sys6(NR_mmap2, address, size, prot, MAP_PRIVATE_ | MAP_FIXED_ | MAP_ANONYMOUS_, -1, 0);
}

int main(void)
{
  static unsigned long altstack[4096];
  unsigned long ss[3] = {(unsigned long)altstack, 0, sizeof altstack};
  CHECK_EQ(sys2(NR_sigaltstack, ss, 0), 0);
  static const int kSignals[] = {SIGILL_, SIGSEGV_, SIGBUS_, SIGFPE_, SIGTRAP_};
  for (unsigned i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++)
    CHECK_EQ(set_action(kSignals[i], on_signal, SA_SIGINFO_ | SA_ONSTACK_, 0), 0);
  CHECK_EQ(map_fixed(DATA_AREA, DATA_SIZE, MF_PROT_RW), (long)DATA_AREA);
  CHECK_EQ(map_fixed(CODE_PAGE, MF_PAGE, PROT_RWX_), (long)CODE_PAGE);
  run_words("random block", kRandomBlock, sizeof kRandomBlock / 2, kRandomRegs);

  CHECK_EQ(map_fixed(LOW_PAGE, MF_PAGE, MF_PROT_RW), (long)LOW_PAGE);
  volatile unsigned long *low = (volatile unsigned long *)LOW_PAGE;
  __asm__("" : "+a"(low)); /* not a null pointer to the compiler */
  for (unsigned long i = 0; i < MF_PAGE / 4; i++)
    low[i] = 0x11111111ul * (i + 1);
  for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    const struct wrap_case *c = &kCases[i];
    unsigned long in[16] = {c->d0, c->d1, 0, 0, 0, 0, 0, 0, c->a0, c->a1, 0, 0, 0, 0, 0, CODE_STACK};
    run_words(c->name, c->words, c->n, in);
  }
  return finish();
}
