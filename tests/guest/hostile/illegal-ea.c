/* LEA, PEA, JMP and JSR take control addressing modes only: with (An)+ or
   -(An) they are illegal instructions (SIGILL at the instruction, address
   registers unchanged), as on the hardware. */
#include "hostile.h"

static volatile long ill_count, ill_pc;
unsigned long ill_resume;

static void on_ill(int sig, void *info, void *uc)
{
  (void)sig;
  (void)info;
  ill_count++;
  ill_pc = uc_gregs(uc)[GREG_PC];
  uc_gregs(uc)[GREG_PC] = ill_resume;
}

unsigned long word_at;

/* Runs the one-word instruction word with A6 = a6_in (A6 itself is kept
   around it); a6_out is A6 afterwards, seen whether SIGILL came at it. */
#define TRY_WORD(word, a6_in, a6_out, seen)                                    \
  do {                                                                         \
    long before_ = ill_count;                                                  \
    __asm__ volatile("lea 2f,%%a0\n\t"                                         \
                     "move.l %%a0,ill_resume\n\t"                              \
                     "lea 1f,%%a0\n\t"                                         \
                     "move.l %%a0,word_at\n\t"                                 \
                     "move.l %%a6,%%d1\n\t"                                     \
                     "move.l %1,%%a6\n"                                        \
                     "1:\t.short " #word "\n"                                  \
                     "2:\tmove.l %%a6,%0\n\t"                                   \
                     "move.l %%d1,%%a6"                                         \
                     : "=d"(a6_out) : "d"(a6_in) : "d1", "a0", "cc", "memory");  \
    seen = ill_count != before_ && ill_pc == (long)word_at;                    \
  } while (0)

int main(void)
{
  CHECK_EQ(set_action(SIGILL_, on_ill, SA_SIGINFO_, 0), 0);
  static unsigned long area[8];
  unsigned long a6 = (unsigned long)&area[4], out;
  int seen;
  /* lea (a6)+,a0 ; lea -(a6),a0 */
  TRY_WORD(0x41de, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  TRY_WORD(0x41e6, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  /* pea (a6)+ ; pea -(a6) */
  TRY_WORD(0x485e, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  TRY_WORD(0x4866, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  /* jsr (a6)+ ; jsr -(a6) ; jmp (a6)+ ; jmp -(a6) */
  TRY_WORD(0x4e9e, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  TRY_WORD(0x4ea6, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  TRY_WORD(0x4ede, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  TRY_WORD(0x4ee6, a6, out, seen); CHECK_EQ(seen, 1); CHECK_EQ(out, a6);
  /* The control forms still run: lea (a6),a0 is no instruction to fault. */
  TRY_WORD(0x41d6, a6, out, seen); CHECK_EQ(seen, 0); CHECK_EQ(out, a6);
  return finish();
}
