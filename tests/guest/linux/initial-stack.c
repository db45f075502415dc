/* The initial stack as the loader builds it: argc, argv and envp in order,
   the auxiliary vector with the values of this program, 16 random bytes,
   a 16-byte aligned stack pointer at the top of the default reservation. */
#include "check.h"

extern char _start[];

int main(int argc, char **argv, char **envp)
{
  unsigned long *sp = zg_initial_sp;
  CHECK_EQ((unsigned long)sp & 15, 0);
  CHECK_EQ(sp[0], argc);
  CHECK(sp + 1 == (unsigned long *)argv, sp);
  CHECK_EQ(argv[argc], 0);
  CHECK((char **)sp + 2 + argc == envp, envp);
  int envc = 0;
  while (envp[envc])
    envc++;
  CHECK((zg_auxv_t *)(envp + envc + 1) == zg_auxv, zg_auxv);

  CHECK_EQ(zg_getauxval(ZG_AT_PAGESZ), 8192);
  CHECK_EQ(zg_getauxval(ZG_AT_ENTRY), (unsigned long)_start);
  CHECK_EQ(zg_getauxval(ZG_AT_PHENT), 32);
  CHECK(zg_getauxval(ZG_AT_PHNUM) >= 2, zg_getauxval(ZG_AT_PHNUM));
  CHECK_EQ(zg_getauxval(ZG_AT_BASE), 0);
  CHECK_EQ(zg_getauxval(ZG_AT_UID), sys0(NR_getuid32));
  CHECK_EQ(zg_getauxval(ZG_AT_HWCAP), 0);
  /* The program headers are where AT_PHDR says. */
  const unsigned char *phdr = (const unsigned char *)zg_getauxval(ZG_AT_PHDR);
  CHECK(be32(phdr) == 1 || be32(phdr) == 6, be32(phdr));

  /* The random bytes lie between the vector and the strings, and are not all zero. */
  const unsigned char *random = (const unsigned char *)zg_getauxval(ZG_AT_RANDOM);
  CHECK(random > (const unsigned char *)zg_auxv, random);
  CHECK(random + 16 <= (const unsigned char *)argv[0], random);
  int nonzero = 0;
  for (int i = 0; i < 16; i++)
    nonzero |= random[i];
  CHECK(nonzero, 0);

  /* Strings: the arguments, then the environment, then the program path at
     the top, followed by four zero bytes that end the stack. */
  const char *end = argv[0];
  for (int i = 0; i < argc; i++) {
    CHECK(argv[i] == end, i);
    end += zg_strlen(end) + 1;
  }
  for (int i = 0; i < envc; i++) {
    CHECK(envp[i] == end, i);
    end += zg_strlen(end) + 1;
  }
  end += zg_strlen(end) + 1;
  CHECK_EQ(((unsigned long)end + 4) % 8192, 0);
  CHECK_EQ(*(const unsigned long *)end, 0);
  /* The stack is the first mapping, at the top of the default reservation. */
  CHECK_EQ((unsigned long)end + 4, 0xf7000000ul);
  return finish();
}
