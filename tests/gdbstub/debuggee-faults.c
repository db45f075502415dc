/* A program for the debugger tests of faulting guest memory and thread
   exits: it makes a page that is mapped in the guest's view but faults on the
   host (fault_page holds its address), lets a second thread end while the
   process goes on, then calls reached() and exits with status 5. */
#include "../guest/linux/check.h"
#include "../guest/linux/start-thread.h"
#include "../guest/memfault/memfault.h"

enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000, /* VM FS FILES SIGHAND THREAD */
};

volatile unsigned long fault_page;
static volatile int thread_done;
static unsigned long thread_stack[512];

void reached(void);
__asm__("\t.text\n\t.globl reached\n\t.type reached, @function\nreached:\n\tnop\n\trts\n"
        "\t.size reached, . - reached\n");

static void thread_main(void) { thread_done = 1; }

int main(void)
{
  fault_page = (unsigned long)mf_sigbus_page("debuggee-faults.tmp");
  if (!fault_page)
    return 2;
  if (zg_is_error(start_thread(CLONE_THREAD_FLAGS, thread_stack + 512, thread_main)))
    return 3;
  while (!thread_done)
    ;
  /* Time for the thread's exit to be over. */
  static const long pause[2] = {0, 100 * 1000 * 1000};
  sys2(ZG_SYS_nanosleep, pause, 0);
  reached();
  zg_puts("reached\n");
  return 5;
}
