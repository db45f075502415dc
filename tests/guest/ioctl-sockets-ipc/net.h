/* Sockets through socketcall (102) and System V IPC through ipc (117), called
   the way the guest's C library calls them. */
#ifndef IOCTL_SOCKETS_IPC_NET_H
#define IOCTL_SOCKETS_IPC_NET_H

#include "../linux/check.h"

/* Wraps the two multiplexed calls' numbers, a helper that packs socket arguments into an array,
   and records laid out for the guest's 32-bit longs and big-endian byte order. */
enum { NR_socketcall = 102, NR_ipc = 117, NR_getgid32 = 202, NR_getpid = 20 };

/* Values count up from 1, so the order matters: socketpair is 8, getsockopt 15 and recvmsg 17. */
enum {
  SOCKOP_socket = 1, SOCKOP_bind, SOCKOP_connect, SOCKOP_listen, SOCKOP_accept,
  SOCKOP_getsockname, SOCKOP_getpeername, SOCKOP_socketpair, SOCKOP_send, SOCKOP_recv,
  SOCKOP_sendto, SOCKOP_recvfrom, SOCKOP_shutdown, SOCKOP_setsockopt, SOCKOP_getsockopt,
  SOCKOP_sendmsg, SOCKOP_recvmsg
};

enum { AF_UNIX = 1, AF_INET = 2, AF_NETLINK = 16, SOCK_STREAM = 1, SOCK_DGRAM = 2 };

static long sockcall(int op, long a, long b, long c, long d, long e, long f)
{
  long words[6] = {a, b, c, d, e, f};
  return sys2(NR_socketcall, op, words);
}

struct sockaddr_in_g {
  unsigned short family;
  unsigned short port; /* network order */
  unsigned long addr;  /* network order */
  unsigned char zero[8];
};

/* Neither field is swapped, because the big-endian guest already stores 0x7f000001 as 7f 00 00 01.
   Port 0 makes bind choose a free port. */
static struct sockaddr_in_g loopback(unsigned short port)
{
  struct sockaddr_in_g a = {AF_INET, port, 0x7f000001ul, {0}};
  return a;
}

struct iovec_g {
  void *base;
  unsigned long len;
};

struct msghdr_g {
  void *name;
  unsigned long namelen;
  struct iovec_g *iov;
  unsigned long iovlen;
  void *control;
  unsigned long controllen;
  long flags;
};

struct cmsghdr_g {
  unsigned long len;
  long level;
  long type;
};

#endif
