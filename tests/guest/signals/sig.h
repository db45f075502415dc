/* Signal actions, sets and frames of the m68k Linux interface for the
   signal test programs. */
#ifndef SIGNALS_SIG_H
#define SIGNALS_SIG_H

#include "../linux/check.h"

enum {
  NR_pause = 29, NR_sigaction = 67, NR_sgetmask = 68, NR_ssetmask = 69, NR_sigsuspend = 72,
  NR_sigpending = 73, NR_sigprocmask = 126, NR_rt_sigpending = 176,
  NR_rt_sigtimedwait = 177, NR_rt_sigqueueinfo = 178, NR_rt_sigsuspend = 179,
  NR_sigaltstack = 186, NR_tgkill = 265
};

enum {
  SIGHUP_ = 1, SIGINT_ = 2, SIGILL_ = 4, SIGTRAP_ = 5, SIGBUS_ = 7, SIGFPE_ = 8, SIGKILL_ = 9,
  SIGUSR1_ = 10, SIGSEGV_ = 11, SIGUSR2_ = 12, SIGCHLD_ = 17, SIGSTOP_ = 19, SIGRT_ = 35
};

enum {
  SA_SIGINFO_ = 4, SA_ONSTACK_ = 0x08000000, SA_RESTART_ = 0x10000000,
  SA_NODEFER_ = 0x40000000, SA_RESETHAND_ = 0x80000000
};

enum { SIG_BLOCK_ = 0, SIG_UNBLOCK_ = 1, SIG_SETMASK_ = 2 };

/* The rt_sigaction record. */
struct ksigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  unsigned long mask[2];
};

/* Offsets into the ucontext an SA_SIGINFO handler receives. */
enum { UC_STACK = 8, UC_GREGS = 24 };
enum { GREG_D0 = 0, GREG_A0 = 8, GREG_A7 = 15, GREG_PC = 16, GREG_SR = 17 };

static inline unsigned long *uc_gregs(void *uc) { return (unsigned long *)((char *)uc + UC_GREGS); }

/* The siginfo words: number, errno, code, then the kind's fields. */
static inline long si_word(const void *info, int index) { return ((const long *)info)[index]; }

static inline unsigned long sigbit(int sig) { return 1ul << ((sig - 1) % 32); }

static inline long set_action(int sig, void *handler, unsigned long flags, unsigned long mask0)
{
  struct ksigaction a = {(unsigned long)handler, flags, 0, {mask0, 0}};
  return sys4(ZG_SYS_rt_sigaction, sig, &a, 0, 8);
}

static inline long set_mask(int how, unsigned long w0, unsigned long w1, unsigned long *old)
{
  unsigned long set[2] = {w0, w1};
  return sys4(ZG_SYS_rt_sigprocmask, how, set, old, 8);
}

static inline long self_pid(void) { return sys0(ZG_SYS_getpid); }

static inline long raise_sig(int sig) { return sys2(ZG_SYS_kill, self_pid(), sig); }

/* The real-time interval timer (SIGALRM) every usec microseconds; 0 stops it. */
static inline void set_interval_timer(unsigned long usec)
{
  unsigned long value[4] = {0, usec, 0, usec};
  CHECK_EQ(sys3(104 /* setitimer */, 0, value, 0), 0);
}

static inline void *map_pages(unsigned long size, int prot)
{
  return (void *)sys6(ZG_SYS_mmap2, 0, size, prot, 0x22, -1, 0);
}

#endif
