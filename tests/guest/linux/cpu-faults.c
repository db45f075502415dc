/* A CPU exception of the guest ends it by the signal the m68k Linux kernel
   sends for it (no handler is installed), never by an abort of the emulator.
   argv[1] names the fault; its code runs from a fresh executable page. */
#include "check.h"

enum { NR_mmap2 = 192, PROT_RWX = 7, MAP_PRIVATE_ANON = 0x22 };

struct fault {
  const char *name;
  unsigned short code[4];
};

static const struct fault faults[] = {
  {"divide", {0x7000, 0x7201, 0x82c0, 0x4e75}},  /* moveq #0,d0; moveq #1,d1; divu.w d0,d1 */
  {"privilege", {0x46fc, 0x2700, 0x4e75, 0}},    /* move.w #0x2700,sr */
  {"trap1", {0x4e41, 0x4e75, 0, 0}},            /* trap #1 */
  {"trap15", {0x4e4f, 0x4e75, 0, 0}},           /* trap #15 */
  {"address", {0x4ec0, 0x4e75, 0, 0}},          /* jmp with a data-register operand */
  {"illegal", {0x4afc, 0x4e71, 0x4e75, 0}},     /* illegal, then no simulator call */
  {"store", {0x7010, 0x2040, 0x2080, 0x4e75}},  /* moveq #16,d0; move.l d0,a0; move.l d0,(a0) */
};

int main(int argc, char **argv)
{
  /* Before the first system call ILLEGAL may be a simulator call; one
     whose next word is no simulator call number is an illegal instruction. */
  if (argc > 1 && str_eq(argv[1], "illegal-first"))
    __asm__ volatile("illegal\n\tnop");
  for (unsigned i = 0; argc > 1 && i < sizeof faults / sizeof faults[0]; i++) {
    if (!str_eq(argv[1], faults[i].name))
      continue;
    long page = sys6(NR_mmap2, 0, 8192, PROT_RWX, MAP_PRIVATE_ANON, -1, 0);
    CHECK(!zg_is_error(page), page);
    unsigned short *code = (unsigned short *)page;
    for (int w = 0; w < 4; w++)
      code[w] = faults[i].code[w];
    ((void (*)(void))code)();
    zg_puts("survived ");
    zg_puts(argv[1]);
    zg_puts("\n");
    return 1;
  }
  zg_puts("unknown fault\n");
  return 2;
}
