/* Prints what the initial stack holds: argc, the arguments (argv[0] without
   its directory), the environment and the auxiliary entries whose values do
   not depend on the load address, and whether the start-up stack pointer is
   16-byte aligned.  Expected output: args-env.expected. */
#include "zorv-guest.h"

static const char *base_name(const char *path)
{
  const char *base = path;
  for (; *path; path++)
    if (*path == '/')
      base = path + 1;
  return base;
}

static void line(const char *label, long index, const char *text)
{
  zg_puts(label);
  zg_puts("[");
  zg_put_dec(1, index);
  zg_puts("]=\"");
  zg_puts(text);
  zg_puts("\"\n");
}

static void aux(const char *label, unsigned long type)
{
  zg_puts(label);
  zg_puts("=");
  zg_put_udec(1, zg_getauxval(type));
  zg_puts("\n");
}

int main(int argc, char **argv, char **envp)
{
  int i;
  zg_puts("argc=");
  zg_put_dec(1, argc);
  zg_puts("\n");
  line("argv", 0, base_name(argv[0]));
  for (i = 1; i < argc; i++)
    line("argv", i, argv[i]);
  for (i = 0; envp[i]; i++)
    line("envp", i, envp[i]);
  aux("AT_PAGESZ", ZG_AT_PAGESZ);
  aux("AT_PHENT", ZG_AT_PHENT);
  aux("AT_BASE", ZG_AT_BASE);
  zg_puts(zg_getauxval(ZG_AT_RANDOM) ? "AT_RANDOM present\n" : "AT_RANDOM missing\n");
  zg_puts(zg_getauxval(ZG_AT_ENTRY) ? "AT_ENTRY present\n" : "AT_ENTRY missing\n");
  zg_puts(((unsigned long)zg_initial_sp & 15) == 0 ? "sp aligned\n" : "sp misaligned\n");
  return argc;
}
