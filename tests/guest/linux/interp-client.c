/* A program started through an ELF interpreter (PT_INTERP): the interpreter
   ran first and jumped to AT_ENTRY; the auxiliary vector describes this
   program and the interpreter's load address. */
#include "check.h"

#ifndef INTERP_PATH
#error INTERP_PATH names the interpreter
#endif

__attribute__((section(".interp"), used)) const char interp_path[] = INTERP_PATH;

extern void _start(void);

enum { PT_INTERP = 3, ET_DYN = 3 };

static unsigned long be16(const unsigned char *p) { return (unsigned long)p[0] << 8 | p[1]; }

int main(int argc, char **argv)
{
  CHECK_EQ(argc, 2);
  CHECK(argc == 2 && mem_eq(argv[1], "one", 4), argc);
  CHECK_EQ(zg_getauxval(ZG_AT_ENTRY), (unsigned long)_start);
  /* The interpreter is a shared object loaded at a page boundary. */
  const unsigned char *base = (const unsigned char *)zg_getauxval(ZG_AT_BASE);
  CHECK(base != 0 && ((unsigned long)base & 8191) == 0, base);
  if (base) {
    CHECK(mem_eq(base, "\177ELF", 4), base[0]);
    CHECK_EQ(be16(base + 16), ET_DYN);
  }
  /* AT_PHDR and AT_PHNUM describe this program, whose PT_INTERP names the
     interpreter. */
  const unsigned long *ph = (const unsigned long *)zg_getauxval(ZG_AT_PHDR);
  unsigned long phnum = zg_getauxval(ZG_AT_PHNUM);
  CHECK_EQ(zg_getauxval(ZG_AT_PHENT), 32);
  int interps = 0;
  for (unsigned long i = 0; ph && i < phnum; i++) {
    const unsigned long *h = ph + 8 * i;
    if (h[0] == PT_INTERP) {
      interps++;
      CHECK_EQ(h[2], (unsigned long)interp_path);
    }
  }
  CHECK_EQ(interps, 1);
  return finish();
}
