/* Dies of SIGSEGV (no argument) or SIGABRT ("abort") with known values in
   memory and registers, for the core-file checks: marker holds 0xc0dec0de,
   saved_sp the stack pointer at the fault, D3 0x5eed0003, and the fault is
   the store at fault_insn. First it runs code from a writable page, whose
   address it prints. */
#include "zorv-guest.h"

enum { PROT_RWX = 7, MAP_PRIVATE_ANON = 0x22, SIGABRT_ = 6 };

volatile unsigned long marker = 0xc0dec0de;
unsigned long saved_sp;

__attribute__((noinline, noclone)) static void crash(void)
{
  __asm__ volatile("move.l %%sp,saved_sp\n\t"
                   "move.l #0x5eed0003,%%d3\n\t"
                   "sub.l %%a2,%%a2\n\t"
                   ".globl fault_insn\n"
                   "fault_insn:\n\t"
                   "move.l %%d3,(%%a2)"
                   :
                   :
                   : "d3", "a2", "memory");
}

int main(int argc, char **argv)
{
  long page = zg_syscall6(ZG_SYS_mmap2, 0, 8192, PROT_RWX, MAP_PRIVATE_ANON, -1, 0);
  if (zg_is_error(page))
    return 2;
  *(volatile unsigned short *)page = 0x4e75; /* rts */
  ((void (*)(void))page)();
  zg_puts("code page ");
  zg_put_hex(1, (unsigned long)page, 8);
  zg_puts("\n");
  if (argc > 1 && argv[1][0] == 'a')
    zg_syscall2(ZG_SYS_kill, zg_syscall0(ZG_SYS_getpid), SIGABRT_);
  crash();
  return 1;
}
