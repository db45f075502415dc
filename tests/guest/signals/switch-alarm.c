/* Indexed jumps of many switch sites under a fast interval timer: each of
   250 sites is a `jmp (2,pc,d0.l*2)` into 128 `rts` words right after it,
   and every target of every site is called three times, while SIGALRM
   arrives every 50 microseconds (or every argv[2]) with a handler that does
   nothing. The signals reach the emulator at any point of the code that
   finds and remembers a site's targets. The parent calls each target once
   (so that every block is made but no site has remembered a target yet),
   then runs argv[1] rounds, each in a child process of its own that starts
   from there (a fault of one run ends only that child); it checks that
   every child made all its calls and exited normally. */
#include "sig.h"

enum { NR_setitimer = 104, SIGALRM_ = 14 };
enum { SITES = 250, TARGETS = 128, CALLS = 3 };

struct itimer {
  long interval_sec, interval_usec, value_sec, value_usec;
};

/* Each site comes with a runner that calls each of its targets once, by a
   direct call (D0 holds the index); the table holds the runners' addresses
   (data is kept out of .text). */
__asm__("\t.data\n"
        "\t.globl sa_runners\n"
        "sa_runners:\n"
        "\t.macro sa_site\n"
        "\t.text\n"
        "2:\tmoveq #0,%d0\n"
        "3:\tjsr 1f\n"
        "\taddq.l #1,%d0\n"
        "\tcmpi.l #128,%d0\n"
        "\tbne.s 3b\n"
        "\trts\n"
        "1:\tjmp (2,%pc,%d0.l*2)\n"
        "\t.rept 128\n"
        "\trts\n"
        "\t.endr\n"
        "\t.data\n"
        "\t.long 2b\n"
        "\t.endm\n"
        "\t.rept 250\n"
        "\tsa_site\n"
        "\t.endr\n"
        "\t.text\n");
extern void (*const sa_runners[SITES])(void);

static void on_alarm(int sig) { (void)sig; }

/* Calls each target of every site rounds times, all of a site's calls in
   a row. */
static unsigned long call_all(int rounds)
{
  unsigned long calls = 0;
  for (int site = 0; site < SITES; site++)
    for (int round = 0; round < rounds; round++) {
      register void (*a0)(void) __asm__("a0") = sa_runners[site];
      register unsigned long made __asm__("d0");
      __asm__ volatile("jsr (%1)" : "=d"(made) : "a"(a0) : "cc", "memory");
      calls += made;
    }
  return calls;
}

static long run_child(long usec)
{
  struct itimer t = {0, usec, 0, usec};
  if (set_action(SIGALRM_, on_alarm, SA_RESTART_, 0) != 0 || sys3(NR_setitimer, 0, &t, 0) != 0)
    return 2;
  unsigned long calls = call_all(CALLS);
  struct itimer off = {0, 0, 0, 0};
  sys3(NR_setitimer, 0, &off, 0);
  return calls == (unsigned long)SITES * TARGETS * CALLS ? 0 : 1;
}

static long number(const char *c)
{
  long n = 0;
  while (*c)
    n = n * 10 + (*c++ - '0');
  return n;
}

int main(int argc, char **argv)
{
  long runs = argc > 1 ? number(argv[1]) : 1, usec = argc > 2 ? number(argv[2]) : 50;
  /* Every block made once, no site remembered yet: each child starts from
     there. */
  call_all(1);
  for (long run = 0; run < runs; run++) {
    long pid = sys0(ZG_SYS_fork);
    if (pid == 0)
      zg_exit((int)run_child(usec));
    int status = -1;
    CHECK_EQ(sys4(ZG_SYS_wait4, pid, &status, 0, 0), pid);
    /* Exit status 0: not killed, all calls made. */
    CHECK_EQ(status, 0);
    if (status != 0)
      break;
  }
  return finish();
}
