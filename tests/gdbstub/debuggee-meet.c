/* A program for the debugger tests of resuming threads that wait for each
   other. The main thread (1) starts a writer (2) and a reader (3), which both
   wait for it; it stops at all_started before it lets them go, and then waits
   for both. The reader reads one byte of a pipe (read_insn is the trap of
   that read); the writer fills the pipe once permit is set (by the debugger).
   So a thread that runs while the other two stay stopped waits for ever. The
   exit status is 3, or 1 when a thread could not be started. */
#include "../guest/linux/start-thread.h"
#include "zorv-guest.h"

enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000, /* VM FS FILES SIGHAND THREAD */
};

volatile int started[2];
volatile int main_arrived;
volatile int permit;
volatile int done[2];
static int fds[2];
static unsigned long stacks[2][1024];

void all_started(void);
__asm__("\t.text\n\t.globl all_started\n\t.type all_started, @function\nall_started:\n"
        "\tnop\n\trts\n\t.size all_started, . - all_started\n");

/* read (fd, buf, 1): the byte count or minus an error number. */
long pipe_read(long fd, char *buf);
__asm__("\t.text\n\t.globl pipe_read\n\t.globl read_insn\n"
        "\t.type pipe_read, @function\npipe_read:\n"
        "\tmove.l %d2, -(%sp)\n"
        "\tmove.l %d3, -(%sp)\n"
        "\tmove.l 12(%sp), %d1\n"
        "\tmove.l 16(%sp), %d2\n"
        "\tmoveq #1, %d3\n"
        "\tmoveq #3, %d0\n"
        "read_insn:\n\ttrap #0\n"
        "\tnop\n"
        "\tmove.l (%sp)+, %d3\n"
        "\tmove.l (%sp)+, %d2\n"
        "\trts\n"
        "\t.size pipe_read, . - pipe_read\n");

static void writer(void)
{
  started[0] = 1;
  while (!main_arrived || !permit)
    ;
  zg_syscall3(ZG_SYS_write, fds[1], (long)"x", 1);
  done[0] = 1;
}

static void reader(void)
{
  char c = 0;
  started[1] = 1;
  while (!main_arrived)
    ;
  if (pipe_read(fds[0], &c) == 1 && c == 'x')
    done[1] = 1;
  else
    done[1] = 2;
}

int main(void)
{
  if (zg_syscall1(ZG_SYS_pipe, (long)fds) != 0)
    return 1;
  if (start_thread(CLONE_THREAD_FLAGS, stacks[0] + 1024, writer) < 0 ||
      start_thread(CLONE_THREAD_FLAGS, stacks[1] + 1024, reader) < 0)
    return 1;
  while (!started[0] || !started[1])
    ;
  all_started();
  main_arrived = 1;
  while (!done[0] || !done[1])
    ;
  if (done[1] != 1)
    return 1;
  zg_puts("meeting done\n");
  return 3;
}
