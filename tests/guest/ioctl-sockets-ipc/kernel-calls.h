/* Raw kernel calls for the programs that run both as guests (m68k numbers:
   sockets through socketcall, System V IPC through ipc) and on the host
   (the host's own calls): each returns its result or minus the error
   number, as the kernel does. */
#ifndef IOCTL_SOCKETS_IPC_KERNEL_CALLS_H
#define IOCTL_SOCKETS_IPC_KERNEL_CALLS_H

/* Gives guest and host builds one set of k_ functions, so a program's output can be compared line
   by line. Each k_ function goes through K, which widens the arguments to long and comes in two
   forms: the guest form hands them to zg_syscall, the host form to the C library's syscall
   followed by k_result. The guest branch also hides the packed argument layouts of socketcall and
   ipc. Failures come back negative, so a caller compares with -K_EINVAL, not K_EINVAL. */
enum { K_EINVAL = 22, K_EFAULT = 14, K_IPC_PRIVATE = 0, K_IPC_CREAT = 01000, K_IPC_RMID = 0,
       K_SHM_REMAP = 040000, K_AF_UNIX = 1, K_SOCK_STREAM = 1, K_SOL_SOCKET = 1,
       K_SO_PEERCRED = 17 };

#ifdef __m68k__
#include "zorv-guest.h"
#define K(n, a, b, c, d, e, f) zg_syscall(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))
static inline long k_socketcall(int op, long a, long b, long c, long d, long e)
{
  /* The kernel gets only the address of this array and reads the arguments from it, so their order
     must be that of the socket call itself. Five words are enough for getsockopt, the longest call
     made here. */
  long words[5] = {a, b, c, d, e};
  return K(102, op, words, 0, 0, 0, 0);
}
static inline long k_socketpair(int *fds) { return k_socketcall(8, K_AF_UNIX, K_SOCK_STREAM, 0, (long)fds, 0); }
static inline long k_getsockopt(int fd, int level, int name, void *value, int *len)
{
  return k_socketcall(15, fd, level, name, (long)value, (long)len);
}
static inline long k_mmap(long length) { return K(192, 0, length, 3, 0x22, -1, 0); }
static inline long k_munmap(long address, long length) { return K(91, address, length, 0, 0, 0, 0); }
static inline long k_shmget(long size) { return K(117, 23, K_IPC_PRIVATE, size, K_IPC_CREAT | 0600, 0, 0); }
static inline long k_shmat(long id, long address, long flags)
{
  /* ipc returns only a status and stores the attach address through its fourth argument. A zero
     status is therefore replaced by that address, which matches what the host's shmat returns
     directly. */
  unsigned long at = 0;
  long r = K(117, 21, id, flags, &at, address, 0);
  return r ? r : (long)at;
}
/* The address belongs in ipc's pointer slot, after the operation and three unused numbers. */
static inline long k_shmdt(long address) { return K(117, 22, 0, 0, 0, address, 0); }
static inline long k_shmrm(long id) { return K(117, 24, id, K_IPC_RMID | 0x100, 0, 0, 0); }
static inline long k_pipe(int *fds) { return K(42, fds, 0, 0, 0, 0, 0); }
static inline long k_write(int fd, const void *p, long n) { return K(4, fd, p, n, 0, 0, 0); }
static inline long k_getpid(void) { return K(20, 0, 0, 0, 0, 0, 0); }
static inline long k_getuid(void) { return K(199, 0, 0, 0, 0, 0, 0); }
#else
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>
/* The library's syscall reports failure as -1 with the code in errno; for EINVAL this yields -22,
   as on the guest. */
static inline long k_result(long r) { return r == -1 ? -errno : r; }
#define K(n, a, b, c, d, e, f)                                                          \
  k_result(syscall(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f)))
static inline long k_socketpair(int *fds) { return K(SYS_socketpair, K_AF_UNIX, K_SOCK_STREAM, 0, fds, 0, 0); }
static inline long k_getsockopt(int fd, int level, int name, void *value, int *len)
{
  return K(SYS_getsockopt, fd, level, name, value, len, 0);
}
static inline long k_mmap(long length) { return K(SYS_mmap, 0, length, 3, 0x22, -1, 0); }
static inline long k_munmap(long address, long length) { return K(SYS_munmap, address, length, 0, 0, 0, 0); }
static inline long k_shmget(long size) { return K(SYS_shmget, K_IPC_PRIVATE, size, K_IPC_CREAT | 0600, 0, 0, 0); }
static inline long k_shmat(long id, long address, long flags) { return K(SYS_shmat, id, address, flags, 0, 0, 0); }
static inline long k_shmdt(long address) { return K(SYS_shmdt, address, 0, 0, 0, 0, 0); }
static inline long k_shmrm(long id) { return K(SYS_shmctl, id, K_IPC_RMID, 0, 0, 0, 0); }
static inline long k_pipe(int *fds) { return K(SYS_pipe, fds, 0, 0, 0, 0, 0); }
static inline long k_write(int fd, const void *p, long n) { return K(SYS_write, fd, p, n, 0, 0, 0); }
static inline long k_getpid(void) { return K(SYS_getpid, 0, 0, 0, 0, 0, 0); }
static inline long k_getuid(void) { return K(SYS_getuid, 0, 0, 0, 0, 0, 0); }
#endif

#endif
