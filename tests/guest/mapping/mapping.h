/* Raw kernel calls (those of poll/kernel.h and more), threads, handlers and
   output for the mapping programs, built both for the guest (threads by
   clone) and for the host (POSIX threads). */
#ifndef MAPPING_MAPPING_H
#define MAPPING_MAPPING_H

#include "../poll/kernel.h"
#ifdef __m68k__
#include "../linux/start-thread.h"
#else
#include <pthread.h>
#endif

#define K_exit NR(1, SYS_exit)
#define K_fork NR(2, SYS_fork)
#define K_open NR(5, SYS_open)
#define K_unlink NR(10, SYS_unlink)
#define K_lseek NR(19, SYS_lseek)
#define K_munmap NR(91, SYS_munmap)
#define K_ftruncate NR(93, SYS_ftruncate)
#define K_wait4 NR(114, SYS_wait4)
#define K_mprotect NR(125, SYS_mprotect)
#define K_sched_yield NR(158, SYS_sched_yield)
#define K_mremap NR(163, SYS_mremap)

enum { K_PROT_READ = 1, K_PROT_WRITE = 2, K_MAP_SHARED = 1, K_MAP_PRIVATE = 2,
       K_MAP_ANONYMOUS = 0x20, K_MREMAP_MAYMOVE = 1 };
enum { K_O_TRUNC = 0x200 };
enum { PAGE = 8192 }; /* the guest's page; two of the host's */

/* mmap with the offset in 4096-byte units (mmap2 on m68k). */
static inline long kmmap(long address, long length, long prot, long flags, long fd, long units)
{
#ifdef __m68k__
  return zg_syscall(192, address, length, prot, flags, fd, units);
#else
  return kcall6(SYS_mmap, address, length, prot, flags, fd, units * 4096);
#endif
}

static inline int kfailed(long r) { return r < 0 && r > -4096; }

static inline void put_str(const char *s)
{
  long n = 0;
  while (s[n])
    n++;
  K3(K_write, 1, s, n);
}

static inline void put_num(long v)
{
  char buf[24];
  int n = sizeof buf;
  unsigned long u = v < 0 ? -(unsigned long)v : (unsigned long)v;
  do {
    buf[--n] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0)
    buf[--n] = '-';
  K3(K_write, 1, buf + n, sizeof buf - n);
}

/* A handler for sig that gets the signal, its code and its address. */
#ifdef __m68k__
typedef void (*fault_handler)(int sig, int code, char *address);
static fault_handler installed_handler;

static void on_signal(int sig, void *info, void *uc)
{
  const long *words = info;
  (void)uc;
  installed_handler(sig, (int)words[2], (char *)words[3]);
}

static inline void handle(int sig, fault_handler handler)
{
  struct {
    unsigned long handler, flags, restorer, mask[2];
  } a = {(unsigned long)on_signal, 4 | 0x10000000 /* SA_SIGINFO | SA_RESTART */, 0, {0, 0}};
  installed_handler = handler;
  K4(K_rt_sigaction, sig, &a, 0, 8);
}
#else
#include <signal.h>
typedef void (*fault_handler)(int sig, int code, char *address);
static fault_handler installed_handler;

static void on_signal(int sig, siginfo_t *info, void *uc)
{
  (void)uc;
  installed_handler(sig, info->si_code, (char *)info->si_addr);
}

static inline void handle(int sig, fault_handler handler)
{
  struct sigaction a;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_SIGINFO | SA_RESTART;
  a.sa_sigaction = on_signal;
  installed_handler = handler;
  sigaction(sig, &a, 0);
}
#endif

/* Threads: fn runs on a thread of its own, sharing memory. */
#ifdef __m68k__
static inline void spawn(void (*fn)(void))
{
  enum { STACK = 65536, CLONE_THREAD_FLAGS = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 };
  char *stack = (char *)kmmap(0, STACK, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | K_MAP_ANONYMOUS,
                              -1, 0);
  start_thread(CLONE_THREAD_FLAGS, stack + STACK, fn);
}
#else
static inline void *host_thread_entry(void *fn)
{
  ((void (*)(void))fn)();
  return 0;
}

static inline void spawn(void (*fn)(void))
{
  pthread_t t;
  pthread_create(&t, 0, host_thread_entry, (void *)fn);
  pthread_detach(t);
}
#endif

#endif
