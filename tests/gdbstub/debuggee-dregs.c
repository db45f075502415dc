/* A program for the debugger test of data registers that chained blocks
   keep in host registers without storing them: the main thread's loop adds
   1 to D0, D1, D2 and D3 in turn over three blocks (a branch, a jump through
   A1 and a branch back) until the stop word is set; a second thread waits
   for the loop's passes, then stops at dregs_mark, where the debugger finds
   the main thread in the loop, reads D0-D3 and adds 1000000 to each. The
   exit status is 42 only when the loop ends with four equal registers above
   1000000 (the change reached the loop). */
#include "../guest/linux/start-thread.h"
#include "zorv-guest.h"

enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000, /* VM FS FILES SIGHAND THREAD */
};

volatile unsigned long dregs_stop, dregs_passes;
unsigned long dregs_out[4];
static unsigned long stack[1024];

/* The loop; stores D0 in dregs_passes each pass and D0-D3 in dregs_out at
   the end. dregs_loop_start..dregs_loop_end are its instructions. */
void dregs_loop(void);
__asm__("\t.text\n\t.globl dregs_loop\n\t.type dregs_loop, @function\ndregs_loop:\n"
        "\tlea -8(%sp),%sp\n\tmovem.l %d2-%d3,(%sp)\n"
        "\tmoveq #0,%d0\n\tmoveq #0,%d1\n\tmoveq #0,%d2\n\tmoveq #0,%d3\n"
        "\tlea dregs_stop,%a0\n\tlea 2f,%a1\n"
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
        "\t.globl dregs_loop_end\ndregs_loop_end:\n"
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
