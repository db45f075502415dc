/* A program for the debugger tests of data registers that generated code
   keeps in host registers without storing them: the main thread's loop adds
   1 to D0, D1, D2 and D3 in turn until the stop word is set, over three
   blocks (a branch, a jump through A1 and a branch back), or, when the
   debugger sets dregs_in_block first, inside one block. A second thread
   waits for the loop's passes, then stops at dregs_mark (or, for the loop in
   one block, which a breakpoint would keep out of blocks, sends itself
   SIGUSR2), where the debugger finds the main thread in the loop, reads
   D0-D3 and adds 1000000 to each. The exit status is 42 only when the loop
   ends with four equal registers above 1000000 (the change reached the
   loop). */
#include "../guest/linux/start-thread.h"
#include "zorv-guest.h"

enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000, /* VM FS FILES SIGHAND THREAD */
  NR_tgkill = 265, SIGUSR2_ = 12
};

volatile unsigned long dregs_stop, dregs_passes, dregs_in_block;
unsigned long dregs_out[4];
static unsigned long stack[1024];

/* The loop; stores D0 in dregs_passes each pass and D0-D3 in dregs_out at
   the end. dregs_loop_start..dregs_loop_end are its instructions. */
void dregs_loop(void);
__asm__("\t.text\n\t.globl dregs_loop\n\t.type dregs_loop, @function\ndregs_loop:\n"
        "\tlea -8(%sp),%sp\n\tmovem.l %d2-%d3,(%sp)\n"
        "\tmoveq #0,%d0\n\tmoveq #0,%d1\n\tmoveq #0,%d2\n\tmoveq #0,%d3\n"
        "\tlea dregs_stop,%a0\n\tlea 2f,%a1\n"
        "\ttst.l dregs_in_block\n\tbeq.s 1f\n"
        "\tlea 4f,%a1\n\tjmp (%a1)\n"
        "\t.globl dregs_loop_start\ndregs_loop_start:\n"
        "1:\taddq.l #1,%d0\n"
        "\taddq.l #1,%d1\n"
        "\tbra.w 3f\n"
        "3:\taddq.l #1,%d2\n"
        "\tjmp (%a1)\n"
        "2:\taddq.l #1,%d3\n"
        "\tmove.l %d0,dregs_passes\n"
        "\ttst.l (%a0)\n"
        "\tbeq.w 1b\n"
        "\tbra.s 5f\n"
        "4:\taddq.l #1,%d0\n\taddq.l #1,%d1\n\taddq.l #1,%d2\n\taddq.l #1,%d3\n"
        "\tmove.l %d0,dregs_passes\n"
        "\ttst.l (%a0)\n"
        "\tbeq.s 4b\n"
        "\t.globl dregs_loop_end\ndregs_loop_end:\n"
        "5:"
        "\tmove.l %d0,dregs_out\n\tmove.l %d1,dregs_out+4\n"
        "\tmove.l %d2,dregs_out+8\n\tmove.l %d3,dregs_out+12\n"
        "\tmovem.l (%sp),%d2-%d3\n\tlea 8(%sp),%sp\n\trts\n"
        "\t.size dregs_loop, . - dregs_loop\n");

void dregs_mark(void);
__asm__("\t.text\n\t.globl dregs_mark\n\t.type dregs_mark, @function\ndregs_mark:\n"
        "\tnop\n\trts\n\t.size dregs_mark, . - dregs_mark\n");

static void watcher(void)
{
  while (dregs_passes < 100000)
    ;
  if (dregs_in_block)
    zg_syscall3(NR_tgkill, zg_syscall0(ZG_SYS_getpid), zg_syscall0(ZG_SYS_gettid), SIGUSR2_);
  else
    dregs_mark();
  dregs_stop = 1;
}

int main(void)
{
  if (start_thread(CLONE_THREAD_FLAGS, stack + 1024, watcher) < 0)
    return 1;
  dregs_loop();
  zg_puts("status chosen\n");
  const unsigned long d = dregs_out[0];
  return d == dregs_out[1] && d == dregs_out[2] && d == dregs_out[3] && d > 1000000 + 100000 ? 42 : 2;
}
