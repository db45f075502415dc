/* Shared pieces of the hostile-guest programs: probing an address for a
   fault, starting a thread that shares memory, waiting for children. */
#ifndef HOSTILE_HOSTILE_H
#define HOSTILE_HOSTILE_H

#include "../linux/start-thread.h"
#include "../signals/sig.h"

enum {
  NR_munmap = 91, NR_sched_yield = 158, NR_clone = 120,
  NR_rt_sigqueueinfo_ = 178, NR_wait4 = 114
};
enum {
  CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 /* VM FS FILES SIGHAND THREAD */
};

/* Where the SIGSEGV handler of probe() resumes and what it saw. */
static unsigned long probe_resume;
static volatile long probe_faults, probe_address;

static void on_probe_fault(int sig, void *info, void *uc)
{
  (void)sig;
  probe_faults++;
  probe_address = si_word(info, 3);
  uc_gregs(uc)[GREG_PC] = probe_resume;
}

static void probe_install(void) { set_action(SIGSEGV_, on_probe_fault, SA_SIGINFO_, 0); }

/* Reads (write 0) or writes (write 1) the long at address; 1 when it
   faulted. */
static int probe(unsigned long address, int write)
{
  long before = probe_faults;
  if (write)
    __asm__ volatile("lea 1f,%%a0\n\t"
                     "move.l %%a0,%0\n\t"
                     "move.l %1,%%a1\n\t"
                     "move.l #0x55aa55aa,(%%a1)\n"
                     "1:"
                     : "=m"(probe_resume) : "g"(address) : "a0", "a1", "cc", "memory");
  else
    __asm__ volatile("lea 1f,%%a0\n\t"
                     "move.l %%a0,%0\n\t"
                     "move.l %1,%%a1\n\t"
                     "move.l (%%a1),%%d0\n"
                     "1:"
                     : "=m"(probe_resume) : "g"(address) : "d0", "a0", "a1", "cc", "memory");
  return probe_faults != before;
}


/* A thread on a fresh 64 KiB stack. */
static long spawn(void (*fn)(void))
{
  char *stack = map_pages(65536, 3);
  return start_thread(CLONE_THREAD_FLAGS, stack + 65536, fn);
}

/* The wait status of child pid. */
static long wait_child(long pid)
{
  long status = -1;
  long r = sys4(NR_wait4, pid, &status, 0, 0);
  return r == pid ? status : -1000 + r;
}

#endif
