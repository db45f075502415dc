/* The cost of asynchronous signals: a busy loop of a fixed amount of work
   while an interval timer (ITIMER_REAL) sends SIGALRM every PERIOD
   microseconds to a handler that only counts.  Arguments: the work (loop
   rounds) and the period in microseconds (0: no timer).  Prints the signals received and the result of
   the work, which does not depend on the signals; bench/signal-cost.py takes
   the cost per signal from the difference to a run without the timer.  The
   loop calls a small function and branches, so that it runs through several
   chained blocks, as real code does. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#ifdef __m68k__
/* The guest's C library has neither sigaction nor setitimer: the Linux calls
   themselves. */
#include "zorv-guest.h"

static int install_handler(int sig, void (*handler)(int))
{
  unsigned long action[5] = {(unsigned long)handler, 0, 0, 0, 0};
  return zg_syscall4(ZG_SYS_rt_sigaction, sig, (long)action, 0, 8) == 0 ? 0 : -1;
}

static int set_interval(long period)
{
  long timer[4] = {0, period, 0, period};
  return zg_syscall3(104 /* setitimer */, ITIMER_REAL, (long)timer, 0) == 0 ? 0 : -1;
}
#else
static int install_handler(int sig, void (*handler)(int))
{
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  return sigaction(sig, &act, 0);
}

static int set_interval(long period)
{
  struct itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = period;
  timer.it_value.tv_usec = period;
  return setitimer(ITIMER_REAL, &timer, 0);
}
#endif

static volatile uint32_t signals;

static void on_alarm(int sig)
{
  (void)sig;
  signals++;
}

__attribute__((noinline)) static uint32_t mix(uint32_t h, uint32_t v)
{
  h ^= v;
  h = (h << 5) | (h >> 27);
  return h * 0x9e3779b1u;
}

int main(int argc, char **argv)
{
  uint32_t rounds = argc > 1 ? (uint32_t)strtoul(argv[1], 0, 10) : 1000000;
  long period = argc > 2 ? strtol(argv[2], 0, 10) : 100;

  if (install_handler(SIGALRM, on_alarm) != 0 || (period > 0 && set_interval(period) != 0)) {
    printf("cannot set the timer up\n");
    return 1;
  }

  uint32_t h = 1;
  for (uint32_t i = 0; i < rounds; i++) {
    if (i & 4)
      h = mix(h, i);
    else
      h += i >> 3;
  }

  set_interval(0);
  printf("signals %u\nresult %08x\n", (unsigned)signals, (unsigned)h);
  return 0;
}
