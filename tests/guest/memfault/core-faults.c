/* Dies of SIGSEGV (sent to itself) while it has a page that faults on the host (a shared file
   mapping past the file's end): the core keeps its layout, that page is
   zeros, and the file's page before it holds what the program wrote. It
   prints the faulting page's address first. */
#include "memfault.h"

int main(void)
{
  char *p = mf_sigbus_page("core-faults.tmp");
  if (!p)
    return 2;
  for (int i = 1; i <= 8; i++)
    p[-i] = (char)(0xa0 + i);
  zg_puts("fault page ");
  zg_put_hex(1, (unsigned long)p, 8);
  zg_puts("\n");
  sys2(ZG_SYS_kill, sys0(ZG_SYS_getpid), 11);
  return 1;
}
