/* Signal numbers: newlib's generic numbering against the m68k kernel's. */
#include <signal.h>
#include "linux-abi.h"

struct signal_pair {
  int newlib_number;
  int linux_number;
};

static const struct signal_pair signal_pairs[] = {
  {SIGHUP, 1},   {SIGINT, 2},    {SIGQUIT, 3},   {SIGILL, 4},   {SIGTRAP, 5},
  {SIGABRT, 6},  {SIGBUS, 7},    {SIGFPE, 8},    {SIGKILL, 9},  {SIGUSR1, 10},
  {SIGSEGV, 11}, {SIGUSR2, 12},  {SIGPIPE, 13},  {SIGALRM, 14}, {SIGTERM, 15},
  {SIGCHLD, 17}, {SIGCONT, 18},  {SIGSTOP, 19},  {SIGTSTP, 20}, {SIGTTIN, 21},
  {SIGTTOU, 22}, {SIGURG, 23},   {SIGXCPU, 24},  {SIGXFSZ, 25}, {SIGVTALRM, 26},
  {SIGPROF, 27}, {SIGWINCH, 28}, {SIGIO, 29},    {SIGSYS, 31},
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
