/* Another guest thread unmaps where recvmsg, recvfrom, accept and msgrcv
   store their results while the call waits, then wakes it: the call returns
   its own result or -EFAULT (Linux's answer: the memory is gone when the
   results are written), and the process goes on. */
#include "../hostile/hostile.h"
#include "../ioctl-sockets-ipc/net.h"

enum { MSGSND = 11, MSGRCV = 12, MSGGET = 13, MSGCTL = 14, IPC_CREAT = 01000, IPC_RMID = 0,
       IPC_64 = 0x100, EFAULT_ = -14, ROUNDS = 3 };

static long udp, udp_peer, listener, msq;
static struct sockaddr_in_g udp_addr, listen_addr;
static char *volatile victim;
static volatile int kind, woken;

static void bound(long fd, struct sockaddr_in_g *a)
{
  *a = loopback(0);
  sockcall(SOCKOP_bind, fd, (long)a, sizeof *a, 0, 0, 0);
  long len = sizeof *a;
  sockcall(SOCKOP_getsockname, fd, (long)a, (long)&len, 0, 0, 0);
}

/* Waits until the main thread is blocked, takes its page away, wakes it. */
static void unmap_and_wake(void)
{
  unsigned long pause[2] = {0, 30000000};
  sys2(ZG_SYS_nanosleep, pause, 0);
  sys2(NR_munmap, victim, 8192);
  if (kind == 2) {
    long client = sockcall(SOCKOP_socket, AF_INET, SOCK_STREAM, 0, 0, 0, 0);
    sockcall(SOCKOP_connect, client, (long)&listen_addr, sizeof listen_addr, 0, 0, 0);
    sys1(ZG_SYS_close, client);
  } else if (kind == 3) {
    struct { long type; char text[4]; } m = {1, "abc"};
    sys6(NR_ipc, MSGSND, msq, 4, 0, &m, 0);
  } else {
    sockcall(SOCKOP_sendto, udp_peer, (long)"d", 1, 0, (long)&udp_addr, sizeof udp_addr);
  }
  woken = 1;
}

/* The call of this kind with its results in page; data lands in good. */
static long wait_with(char *page, char *good)
{
  long *len = (long *)page;
  *len = 16;
  switch (kind) {
  case 0: {
    struct iovec_g *iov = (struct iovec_g *)good;
    iov->base = good + 64;
    iov->len = 16;
    struct msghdr_g *m = (struct msghdr_g *)(page + 64);
    struct msghdr_g h = {page + 32, 16, iov, 1, 0, 0, 0};
    *m = h;
    return sockcall(SOCKOP_recvmsg, udp, (long)m, 0, 0, 0, 0);
  }
  case 1:
    return sockcall(SOCKOP_recvfrom, udp, (long)good, 16, 0, (long)(page + 32), (long)len);
  case 2: {
    long r = sockcall(SOCKOP_accept, listener, (long)(page + 32), (long)len, 0, 0, 0);
    if (r >= 0)
      sys1(ZG_SYS_close, r);
    return r >= 0 ? 1 : r;
  }
  default: {
    struct { void *msgp; long type; } block = {page, 0};
    long r = sys6(NR_ipc, MSGRCV, msq, 4, 0, &block, 0);
    return r == 4 ? 1 : r;
  }
  }
}

int main(void)
{
  udp = sockcall(SOCKOP_socket, AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
  udp_peer = sockcall(SOCKOP_socket, AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
  bound(udp, &udp_addr);
  listener = sockcall(SOCKOP_socket, AF_INET, SOCK_STREAM, 0, 0, 0, 0);
  bound(listener, &listen_addr);
  CHECK_EQ(sockcall(SOCKOP_listen, listener, 4, 0, 0, 0, 0), 0);
  msq = sys6(NR_ipc, MSGGET, 0, IPC_CREAT | 0600, 0, 0, 0);
  CHECK(udp >= 0 && udp_peer >= 0 && listener >= 0 && msq >= 0, msq);
  char *good = map_pages(8192, 3);
  for (int round = 0; round < ROUNDS; round++)
    for (kind = 0; kind < 4; kind++) {
      victim = map_pages(8192, 3);
      woken = 0;
      CHECK(spawn(unmap_and_wake) > 0, kind);
      long r = wait_with(victim, good);
      CHECK(r == 1 || r == EFAULT_, r);
      while (!woken)
        sys0(NR_sched_yield);
    }
  sys6(NR_ipc, MSGCTL, msq, IPC_RMID | IPC_64, 0, 0, 0);
  return finish();
}
