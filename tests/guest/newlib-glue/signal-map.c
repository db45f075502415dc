/* Signal numbers: newlib's generic numbering against the m68k kernel's. */
#include <signal.h>
#include "linux-abi.h"

/* Converts signal numbers in both directions by a linear search of one shared table of pairs, so
   the two directions cannot drift apart. The first match wins, which requires each number to
   appear once on its side. */
struct signal_pair {
  int newlib_number;
  int linux_number;
};

/* SIGCHLD, for instance, pairs newlib's 20 with the kernel's 17. The kernel's 16 and 30 have no
   pair and translate to -1. */
static const struct signal_pair signal_pairs[] = {
  {SIGHUP, LINUX_SIGHUP},
  {SIGINT, LINUX_SIGINT},
  {SIGQUIT, LINUX_SIGQUIT},
  {SIGILL, LINUX_SIGILL},
  {SIGTRAP, LINUX_SIGTRAP},
  {SIGABRT, LINUX_SIGABRT},
  {SIGBUS, LINUX_SIGBUS},
  {SIGFPE, LINUX_SIGFPE},
  {SIGKILL, LINUX_SIGKILL},
  {SIGUSR1, LINUX_SIGUSR1},
  {SIGSEGV, LINUX_SIGSEGV},
  {SIGUSR2, LINUX_SIGUSR2},
  {SIGPIPE, LINUX_SIGPIPE},
  {SIGALRM, LINUX_SIGALRM},
  {SIGTERM, LINUX_SIGTERM},
  {SIGCHLD, LINUX_SIGCHLD},
  {SIGCONT, LINUX_SIGCONT},
  {SIGSTOP, LINUX_SIGSTOP},
  {SIGTSTP, LINUX_SIGTSTP},
  {SIGTTIN, LINUX_SIGTTIN},
  {SIGTTOU, LINUX_SIGTTOU},
  {SIGURG, LINUX_SIGURG},
  {SIGXCPU, LINUX_SIGXCPU},
  {SIGXFSZ, LINUX_SIGXFSZ},
  {SIGVTALRM, LINUX_SIGVTALRM},
  {SIGPROF, LINUX_SIGPROF},
  {SIGWINCH, LINUX_SIGWINCH},
  {SIGIO, LINUX_SIGIO},
  {SIGSYS, LINUX_SIGSYS},
};

#define SIGNAL_PAIRS (sizeof signal_pairs / sizeof signal_pairs[0])

/* 0 stays 0 (the existence probe of kill); an unknown number becomes -1. */
int zg_signal_to_linux(int newlib_signal)
{
  unsigned i;
  if (newlib_signal == 0)
    return 0;
  for (i = 0; i < SIGNAL_PAIRS; i++)
    if (signal_pairs[i].newlib_number == newlib_signal)
      return signal_pairs[i].linux_number;
  return -1;
}

/* The reverse lookup, used for wait statuses. Callers must expect -1 for a number outside the
   table. */
int zg_signal_from_linux(int linux_signal)
{
  unsigned i;
  if (linux_signal == 0)
    return 0;
  for (i = 0; i < SIGNAL_PAIRS; i++)
    if (signal_pairs[i].linux_number == linux_signal)
      return signal_pairs[i].newlib_number;
  return -1;
}
