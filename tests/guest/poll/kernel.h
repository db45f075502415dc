/* Raw kernel calls for programs built both for the guest (m68k numbers,
   through TRAP #0) and for the host (the host's numbers, through syscall):
   each call returns its result or minus the error number, as the kernel
   does. Records are declared here with the kernel's layout on both: longs
   and pointers are the machine's own width. */
#ifndef POLL_KERNEL_H
#define POLL_KERNEL_H

#ifdef __m68k__
#include "zorv-guest.h"
/* Only the chosen number survives preprocessing, so a SYS_ name that the guest's headers lack does
   no harm there. */
#define NR(m68k, host) (m68k)
static inline long kcall6(long n, long a, long b, long c, long d, long e, long f)
{
  return zg_syscall(n, a, b, c, d, e, f);
}
#else
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>
#define NR(m68k, host) (host)
static inline long kcall6(long n, long a, long b, long c, long d, long e, long f)
{
  long r = syscall(n, a, b, c, d, e, f);
  /* The C library reports failure as -1 with the number in errno; folding them gives the guest's
     form, so errno 11 comes back as -11. */
  return r == -1 ? -errno : r;
}
#endif

#define K0(n) kcall6(n, 0, 0, 0, 0, 0, 0)
#define K1(n, a) kcall6(n, (long)(a), 0, 0, 0, 0, 0)
#define K2(n, a, b) kcall6(n, (long)(a), (long)(b), 0, 0, 0, 0)
/* The casts let callers pass pointers and integers alike; kcall6 gets 0 for each argument not
   given. */
#define K3(n, a, b, c) kcall6(n, (long)(a), (long)(b), (long)(c), 0, 0, 0)
#define K4(n, a, b, c, d) kcall6(n, (long)(a), (long)(b), (long)(c), (long)(d), 0, 0)
#define K5(n, a, b, c, d, e) kcall6(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), 0)
#define K6(n, a, b, c, d, e, f)                                                     \
  kcall6(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))

#define K_read NR(3, SYS_read)
#define K_write NR(4, SYS_write)
#define K_close NR(6, SYS_close)
#define K_getpid NR(20, SYS_getpid)
#define K_pipe NR(42, SYS_pipe)
#define K_dup2 NR(63, SYS_dup2)
#define K_setitimer NR(104, SYS_setitimer)
#define K_poll NR(168, SYS_poll)
#define K_rt_sigaction NR(174, SYS_rt_sigaction)
#define K_rt_sigprocmask NR(175, SYS_rt_sigprocmask)
#define K_epoll_create NR(249, SYS_epoll_create)
#define K_epoll_ctl NR(250, SYS_epoll_ctl)
#define K_epoll_wait NR(251, SYS_epoll_wait)
#define K_clock_gettime NR(260, SYS_clock_gettime)
#define K_mq_open NR(271, SYS_mq_open)
#define K_mq_unlink NR(272, SYS_mq_unlink)
#define K_mq_timedsend NR(273, SYS_mq_timedsend)
#define K_mq_timedreceive NR(274, SYS_mq_timedreceive)
#define K_mq_getsetattr NR(276, SYS_mq_getsetattr)
#define K_pselect6 NR(301, SYS_pselect6)
#define K_ppoll NR(302, SYS_ppoll)
#define K_epoll_pwait NR(315, SYS_epoll_pwait)
#define K_epoll_create1 NR(325, SYS_epoll_create1)

enum { K_SIGALRM = 14, K_SIGUSR1 = 10 };
enum { K_EINTR = 4, K_EAGAIN = 11, K_EBADF = 9, K_EFAULT = 14, K_EINVAL = 22, K_ENOENT = 2,
       K_EEXIST = 17, K_EMSGSIZE = 90, K_ETIMEDOUT = 110 };
enum { K_POLLIN = 1, K_POLLOUT = 4, K_POLLHUP = 0x10, K_POLLNVAL = 0x20 };
enum { K_EPOLLIN = 1, K_EPOLLOUT = 4, K_EPOLL_CTL_ADD = 1, K_EPOLL_CTL_DEL = 2,
       K_EPOLL_CTL_MOD = 3 };
enum { K_O_RDWR = 2, K_O_CREAT = 0x40, K_O_EXCL = 0x80, K_O_NONBLOCK = 0x800 };

/* The kernel skips an entry with a negative fd and sets its revents to 0. */
struct kpollfd {
  int fd;
  short events;
  short revents;
};

/* 12 bytes with the data at offset 4, on m68k and x86-64 alike. */
struct kepoll_event {
  /* Without packing, a compiler that aligns 8-byte integers to 8 would move data from offset 4 to
     8. */
  unsigned int events;
  unsigned long long data;
} __attribute__((packed));

/* For a timeout tv_nsec must lie in 0 to 999999999, or the kernel answers -EINVAL. */
struct ktimespec {
  long tv_sec;
  long tv_nsec;
};

struct kitimerval {
  long interval_sec, interval_usec, value_sec, value_usec;
};

struct kmq_attr {
  long flags, maxmsg, msgsize, curmsgs, reserved[4];
};

/* The kernel's 64-signal set. */
typedef struct {
  /* Two words where long has 4 bytes, one where it has 8: 8 bytes either way, the set size that
     the calls are given. */
  unsigned long w[64 / (8 * sizeof(unsigned long))];
} ksigset;

/* A local set starts with undefined bits, so this must run before ksig_add, which only turns bits
   on. */
static inline void ksig_empty(ksigset *s)
{
  for (unsigned i = 0; i < sizeof s->w / sizeof s->w[0]; i++)
    s->w[i] = 0;
}

static inline void ksig_add(ksigset *s, int sig)
{
  unsigned bits = 8 * sizeof(unsigned long);
  /* Signals count from 1, so signal n is bit n - 1: SIGALRM (14) is bit 13 of word 0, and with
     32-bit longs signal 33 is bit 0 of word 1. sig must lie in 1 to 64. */
  s->w[(sig - 1) / bits] |= 1ul << ((sig - 1) % bits);
}

static inline int ksig_has(const ksigset *s, int sig)
{
  unsigned bits = 8 * sizeof(unsigned long);
  return (s->w[(sig - 1) / bits] >> ((sig - 1) % bits)) & 1;
}

/* how is the kernel's number: 0 blocks the signals of set as well, 1 unblocks them. A null set
   changes nothing and only fills old. */
static inline long kmask(int how, const ksigset *set, ksigset *old)
{
  return K4(K_rt_sigprocmask, how, set, old, 8);
}

/* A handler for sig, without SA_RESTART. */
#ifdef __m68k__
static inline long khandle(int sig, void (*handler)(int))
{
  /* The kernel's own record: zero flags mean no restart of an interrupted call, and the empty mask
     blocks no further signals while the handler runs. */
  struct {
    unsigned long handler, flags, restorer, mask[2];
  } action = {(unsigned long)handler, 0, 0, {0, 0}};
  return K4(K_rt_sigaction, sig, &action, 0, 8);
}
#else
#include <signal.h>
/* The host goes through the C library because the x86-64 kernel needs a restorer routine for the
   handler's return, which the library supplies. */
static inline long khandle(int sig, void (*handler)(int))
{
  struct sigaction action;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  action.sa_handler = handler;
  return sigaction(sig, &action, 0) == 0 ? 0 : -errno;
}
#endif

/* SIGALRM once, after the given microseconds. */
static inline long kalarm_us(long usec)
{
  /* The zero interval makes the timer fire once. The microseconds must stay below a million, so
     1500000 becomes 1 s and 500000 us. A usec of 0 would disarm the timer instead. */
  struct kitimerval t = {0, 0, usec / 1000000, usec % 1000000};
  return K3(K_setitimer, 0, &t, 0);
}

#endif
