/* A program for the debugger tests of threads: a system call to step over
   (syscall_insn is its trap, followed by a nop), then one thread that runs
   thread_work, then two threads released together that both run shared_work.
   The main thread waits for each in a loop; the exit status is 3, or 1 when a
   thread could not be started. */
#include "../guest/linux/start-thread.h"
#include "zorv-guest.h"

enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000, /* VM FS FILES SIGHAND THREAD */
};

volatile int done[3];
volatile int go;
static unsigned long stacks[3][1024];

/* getpid, stepped over by the debugger. */
void syscall_step(void);
__asm__("\t.text\n\t.globl syscall_step\n\t.globl syscall_insn\n"
        "\t.type syscall_step, @function\nsyscall_step:\n"
        "\tmoveq #20, %d0\n"
        "syscall_insn:\n\ttrap #0\n"
        "\tnop\n\tnop\n\trts\n"
        "\t.size syscall_step, . - syscall_step\n");

void thread_work(void);
__asm__("\t.text\n\t.globl thread_work\n\t.type thread_work, @function\nthread_work:\n"
        "\tnop\n\trts\n\t.size thread_work, . - thread_work\n");

void shared_work(void);
__asm__("\t.text\n\t.globl shared_work\n\t.type shared_work, @function\nshared_work:\n"
        "\tnop\n\trts\n\t.size shared_work, . - shared_work\n");

static void first_thread(void)
{
  thread_work();
  done[0] = 1;
}

static void second_thread(void)
{
  while (!go)
    ;
  shared_work();
  done[1] = 1;
}

static void third_thread(void)
{
  while (!go)
    ;
  shared_work();
  done[2] = 1;
}

int main(void)
{
  syscall_step();
  if (start_thread(CLONE_THREAD_FLAGS, stacks[0] + 1024, first_thread) < 0)
    return 1;
  while (!done[0])
    ;
  if (start_thread(CLONE_THREAD_FLAGS, stacks[1] + 1024, second_thread) < 0 ||
      start_thread(CLONE_THREAD_FLAGS, stacks[2] + 1024, third_thread) < 0)
    return 1;
  go = 1;
  while (!done[1] || !done[2])
    ;
  zg_puts("threads done\n");
  return 3;
}
