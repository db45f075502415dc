/* Sockets over 127.0.0.1 and socket pairs: a TCP and a UDP exchange,
   addresses and their lengths, descriptors and credentials passed in control
   messages, timeouts, option lengths and the flags recvmsg reports. */
#include "net.h"

/* Runs socket calls in a single process that plays both ends, and compares each result with the
   value or negative error number Linux programs see. Each test opens its own sockets, so the tests
   share only the failure count that finish turns into the exit status. Because nothing runs in
   parallel, data must be sent before it is received, and a receive with nothing queued needs a
   timeout or MSG_DONTWAIT. Buffers are often prefilled, to show which bytes a call wrote. */
#define SOL_SOCKET 1
#define SOL_IP 0
#define SO_PASSCRED 16
#define SO_PEERCRED 17
#define SO_RCVTIMEO 20
#define SO_SNDTIMEO 21
#define SO_LINGER 13
#define SO_TYPE 3
#define IP_TOS 1
#define IP_TTL 2
#define SCM_RIGHTS 1
#define SCM_CREDENTIALS 2
#define MSG_TRUNC 0x20
#define MSG_DONTWAIT 0x40
#define SIOCATMARK 0x8905
#define NR_getuid32 199

static long sock(int domain, int type)
{
  return sockcall(SOCKOP_socket, domain, type, 0, 0, 0, 0);
}

static void tcp_exchange(void)
{
  long server = sock(AF_INET, SOCK_STREAM);
  CHECK(server >= 0, server);
  struct sockaddr_in_g a = loopback(0);
  CHECK_EQ(sockcall(SOCKOP_bind, server, (long)&a, 16, 0, 0, 0), 0);
  CHECK_EQ(sockcall(SOCKOP_listen, server, 4, 0, 0, 0, 0), 0);
  /* The port was left to the kernel, so getsockname has to supply it before the client can
     connect. */
  struct sockaddr_in_g bound;
  unsigned long len = sizeof bound;
  CHECK_EQ(sockcall(SOCKOP_getsockname, server, (long)&bound, (long)&len, 0, 0, 0), 0);
  CHECK_EQ(len, 16);
  CHECK_EQ(bound.family, AF_INET);
  CHECK_EQ(bound.addr, 0x7f000001ul);
  CHECK(bound.port != 0, bound.port);

  /* connect returns before accept is called, because the kernel completes the connection in the
     listen queue. That is what lets one process do both. */
  long client = sock(AF_INET, SOCK_STREAM);
  CHECK_EQ(sockcall(SOCKOP_connect, client, (long)&bound, 16, 0, 0, 0), 0);
  struct sockaddr_in_g peer;
  len = sizeof peer;
  long conn = sockcall(SOCKOP_accept, server, (long)&peer, (long)&len, 0, 0, 0);
  CHECK(conn >= 0, conn);
  CHECK_EQ(len, 16);
  CHECK_EQ(peer.family, AF_INET);
  CHECK_EQ(peer.addr, 0x7f000001ul);

  /* A room of 8 bytes gets 8 bytes, and the real length. */
  unsigned char small[12];
  for (int i = 0; i < 12; i++)
    small[i] = 0xee;
  len = 8;
  /* The client's peer is the listening address, so the eight bytes equal bound's family, port and
     address. The 0xee in small[8] shows that the copy stopped there, although len comes back as
     16. */
  CHECK_EQ(sockcall(SOCKOP_getpeername, client, (long)small, (long)&len, 0, 0, 0), 0);
  CHECK_EQ(len, 16);
  CHECK(mem_eq(small, &bound, 8) && small[8] == 0xee, small[8]);
  /* accept with an unreadable length word: EINVAL. */
  CHECK_EQ(sockcall(SOCKOP_accept, server, (long)&peer, 0x10, 0, 0, 0), -22);

  CHECK_EQ(sockcall(SOCKOP_send, client, (long)"hello", 5, 0, 0, 0), 5);
  char buf[16];
  CHECK_EQ(sockcall(SOCKOP_recv, conn, (long)buf, sizeof buf, 0, 0, 0), 5);
  CHECK(mem_eq(buf, "hello", 5), buf[0]);
  /* Starting from -1 means the 0 checked below must have been stored by the ioctl. */
  int at_mark = -1;
  CHECK_EQ(sys3(ZG_SYS_ioctl, conn, SIOCATMARK, &at_mark), 0);
  CHECK_EQ(at_mark, 0);

  /* Options: a linger record is not translated, a short int option. */
  int type = 0;
  len = 4;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, conn, SOL_SOCKET, SO_TYPE, (long)&type, (long)&len, 0), 0);
  CHECK_EQ(type, SOCK_STREAM);
  char linger[8];
  len = 8;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, conn, SOL_SOCKET, SO_LINGER, (long)linger, (long)&len, 0), -95);

  /* The five bytes were already read, so once the client stops sending, recv on conn returns 0 for
     end of stream instead of blocking. */
  CHECK_EQ(sockcall(SOCKOP_shutdown, client, 1, 0, 0, 0, 0), 0);
  CHECK_EQ(sockcall(SOCKOP_recv, conn, (long)buf, sizeof buf, 0, 0, 0), 0);
  sys1(ZG_SYS_close, conn);
  sys1(ZG_SYS_close, client);
  sys1(ZG_SYS_close, server);
}

static void udp_exchange(void)
{
  long a = sock(AF_INET, SOCK_DGRAM), b = sock(AF_INET, SOCK_DGRAM);
  struct sockaddr_in_g any = loopback(0), aa, ba;
  CHECK_EQ(sockcall(SOCKOP_bind, a, (long)&any, 16, 0, 0, 0), 0);
  CHECK_EQ(sockcall(SOCKOP_bind, b, (long)&any, 16, 0, 0, 0), 0);
  unsigned long len = 16;
  sockcall(SOCKOP_getsockname, a, (long)&aa, (long)&len, 0, 0, 0);
  /* The length word is both input and output, so it is set again before each call that uses it. */
  len = 16;
  sockcall(SOCKOP_getsockname, b, (long)&ba, (long)&len, 0, 0, 0);
  CHECK_EQ(sockcall(SOCKOP_sendto, a, (long)"datagram", 8, 0, (long)&ba, 16), 8);
  char buf[16];
  struct sockaddr_in_g from;
  len = sizeof from;
  CHECK_EQ(sockcall(SOCKOP_recvfrom, b, (long)buf, sizeof buf, 0, (long)&from, (long)&len), 8);
  CHECK_EQ(len, 16);
  CHECK(mem_eq(buf, "datagram", 8), buf[0]);
  /* Neither socket is connected; the sender is known only from the address recvfrom fills in. Both
     ports are in network order and compare directly. */
  CHECK_EQ(from.port, aa.port);
  CHECK_EQ(from.family, AF_INET);
  /* An unreadable address length: EFAULT, unlike accept's EINVAL. */
  CHECK_EQ(sockcall(SOCKOP_recvfrom, b, (long)buf, sizeof buf, 0, (long)&from, 0x10), -14);

  /* SOL_IP values: a one-byte option read back in one byte. */
  unsigned char tos = 16;
  CHECK_EQ(sockcall(SOCKOP_setsockopt, a, SOL_IP, IP_TOS, (long)&tos, 1, 0), 0);
  /* The 0xee filling reveals a write past the one byte asked for. */
  unsigned char got[4] = {0xee, 0xee, 0xee, 0xee};
  len = 1;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, a, SOL_IP, IP_TOS, (long)got, (long)&len, 0), 0);
  CHECK_EQ(len, 1);
  CHECK(got[0] == 0x10 && got[1] == 0xee, got[0]);
  int ttl = 255;
  CHECK_EQ(sockcall(SOCKOP_setsockopt, a, SOL_IP, IP_TTL, (long)&ttl, 4, 0), 0);
  int ttl_back = 0;
  len = 4;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, a, SOL_IP, IP_TTL, (long)&ttl_back, (long)&len, 0), 0);
  CHECK_EQ(ttl_back, 255);
  /* A room of 2 takes the one byte and nothing beyond it. */
  got[0] = got[1] = got[2] = got[3] = 0xee;
  /* With room for less than an int, a value from 0 to 255 is returned as a single byte. So 255
     arrives as 0xff, len drops from 2 to 1, and got[1] keeps its filling. */
  len = 2;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, a, SOL_IP, IP_TTL, (long)got, (long)&len, 0), 0);
  CHECK_EQ(len, 1);
  CHECK(got[0] == 0xff && got[1] == 0xee && got[2] == 0xee, got[1]);
  sys1(ZG_SYS_close, a);
  sys1(ZG_SYS_close, b);
}

struct timeval_g {
  long sec, usec;
};

static void timeouts(void)
{
  int sv[2];
  CHECK_EQ(sockcall(SOCKOP_socketpair, AF_UNIX, SOCK_STREAM, 0, (long)sv, 0, 0), 0);
  /* Two 4-byte longs make the 8-byte record; this one is a tenth of a second. The -1 values in
     back cannot be mistaken for a result. */
  struct timeval_g tv = {0, 100000}, back = {-1, -1};
  CHECK_EQ(sockcall(SOCKOP_setsockopt, sv[0], SOL_SOCKET, SO_RCVTIMEO, (long)&tv, 8, 0), 0);
  unsigned long len = 8;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, sv[0], SOL_SOCKET, SO_RCVTIMEO, (long)&back, (long)&len, 0), 0);
  CHECK_EQ(len, 8);
  CHECK_EQ(back.sec, 0);
  CHECK_EQ(back.usec, 100000);
  char c;
  /* Nothing was sent on this pair, so without the receive timeout set above this call would block
     forever. */
  CHECK_EQ(sockcall(SOCKOP_recv, sv[0], (long)&c, 1, 0, 0, 0), -11); /* after the timeout */
  struct timeval_g send_tv = {2, 500000};
  CHECK_EQ(sockcall(SOCKOP_setsockopt, sv[0], SOL_SOCKET, SO_SNDTIMEO, (long)&send_tv, 8, 0), 0);
  len = 8;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, sv[0], SOL_SOCKET, SO_SNDTIMEO, (long)&back, (long)&len, 0), 0);
  CHECK(back.sec == 2 && back.usec == 500000, back.usec);
  /* Four bytes hold only half of the record, so the option is refused with EINVAL. */
  CHECK_EQ(sockcall(SOCKOP_setsockopt, sv[0], SOL_SOCKET, SO_SNDTIMEO, (long)&send_tv, 4, 0), -22);

  /* SO_PEERCRED: this process at both ends. */
  unsigned long cred[3] = {0, 0, 0};
  len = 12;
  CHECK_EQ(sockcall(SOCKOP_getsockopt, sv[1], SOL_SOCKET, SO_PEERCRED, (long)cred, (long)&len, 0), 0);
  CHECK_EQ(len, 12);
  CHECK_EQ(cred[0], sys0(NR_getpid));
  CHECK_EQ(cred[1], sys0(NR_getuid32));
  sys1(ZG_SYS_close, sv[0]);
  sys1(ZG_SYS_close, sv[1]);
}

/* Sends control data along with one byte of ordinary data, since a stream socket needs some data
   to carry it. Success is therefore 1, and the receiver must read that byte too. */
static long send_control(int fd, void *control, unsigned long controllen)
{
  struct iovec_g iov = {"x", 1};
  struct msghdr_g m = {0, 0, &iov, 1, control, controllen, 0};
  return sockcall(SOCKOP_sendmsg, fd, (long)&m, 0, 0, 0, 0);
}

static void control_messages(void)
{
  int sv[2];
  CHECK_EQ(sockcall(SOCKOP_socketpair, AF_UNIX, SOCK_STREAM, 0, (long)sv, 0, 0), 0);

  /* A pipe's read end travels in SCM_RIGHTS and still reads the pipe. */
  int p[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, p), 0);
  /* The 12-byte header and one 4-byte descriptor give the length of 16 stored in the header. */
  struct {
    struct cmsghdr_g h;
    int fd;
  } rights = {{16, SOL_SOCKET, SCM_RIGHTS}, p[0]};
  CHECK_EQ(send_control(sv[0], &rights, sizeof rights), 1);
  char c;
  struct iovec_g iov = {&c, 1};
  /* The spare words make the room 36 bytes, so a controllen of 16 afterwards must have been
     written by recvmsg. */
  struct {
    struct cmsghdr_g h;
    int fd;
    int spare[5];
  } got;
  struct msghdr_g m = {0, 0, &iov, 1, &got, sizeof got, 0};
  CHECK_EQ(sockcall(SOCKOP_recvmsg, sv[1], (long)&m, 0, 0, 0, 0), 1);
  CHECK_EQ(m.controllen, 16);
  CHECK_EQ(got.h.len, 16);
  CHECK(got.h.level == SOL_SOCKET && got.h.type == SCM_RIGHTS, got.h.type);
  /* The receiver gets a new descriptor number, above those already open, rather than the number
     that was sent. */
  CHECK(got.fd > p[1], got.fd);
  CHECK_EQ(sys3(ZG_SYS_write, p[1], "q", 1), 1);
  char q = 0;
  CHECK_EQ(sys3(ZG_SYS_read, got.fd, &q, 1), 1);
  CHECK_EQ(q, 'q');

  /* SCM_CREDENTIALS: pid, uid and gid arrive as sent. */
  int on = 1;
  /* The receiving end must ask for credentials before the message is read, or none are delivered. */
  CHECK_EQ(sockcall(SOCKOP_setsockopt, sv[1], SOL_SOCKET, SO_PASSCRED, (long)&on, 4, 0), 0);
  struct {
    struct cmsghdr_g h;
    unsigned long pid, uid, gid;
  } cred = {{24, SOL_SOCKET, SCM_CREDENTIALS}, 0, 0, 0}, cred_in;
  /* The process sends its own ids, which need no privilege. */
  cred.pid = sys0(NR_getpid);
  cred.uid = sys0(NR_getuid32);
  cred.gid = sys0(NR_getgid32);
  CHECK_EQ(send_control(sv[0], &cred, sizeof cred), 1);
  struct msghdr_g mc = {0, 0, &iov, 1, &cred_in, sizeof cred_in, 0};
  CHECK_EQ(sockcall(SOCKOP_recvmsg, sv[1], (long)&mc, 0, 0, 0, 0), 1);
  CHECK_EQ(mc.controllen, 24);
  CHECK(cred_in.h.level == SOL_SOCKET && cred_in.h.type == SCM_CREDENTIALS, cred_in.h.type);
  CHECK_EQ(cred_in.pid, cred.pid);
  CHECK_EQ(cred_in.uid, cred.uid);
  CHECK_EQ(cred_in.gid, cred.gid);
  sys1(ZG_SYS_close, sv[0]);
  sys1(ZG_SYS_close, sv[1]);

  /* A datagram longer than the buffer: recvmsg reports MSG_TRUNC. */
  CHECK_EQ(sockcall(SOCKOP_socketpair, AF_UNIX, SOCK_DGRAM, 0, (long)sv, 0, 0), 0);
  /* Ten bytes go out and the buffer takes four, so recvmsg returns 4 and sets the flag. */
  CHECK_EQ(sockcall(SOCKOP_send, sv[0], (long)"0123456789", 10, 0, 0, 0), 10);
  char part[4];
  struct iovec_g piov = {part, 4};
  struct msghdr_g mt = {0, 0, &piov, 1, 0, 0, 0};
  CHECK_EQ(sockcall(SOCKOP_recvmsg, sv[1], (long)&mt, 0, 0, 0, 0), 4);
  CHECK_EQ(mt.flags & MSG_TRUNC, MSG_TRUNC);
  CHECK(mem_eq(part, "0123", 4), part[0]);
  mt.flags = 0;
  /* The six bytes that did not fit are dropped with their datagram, so the queue is empty.
     MSG_DONTWAIT turns the wait into EAGAIN. */
  CHECK_EQ(sockcall(SOCKOP_recvmsg, sv[1], (long)&mt, MSG_DONTWAIT, 0, 0, 0), -11);
  sys1(ZG_SYS_close, sv[0]);
  sys1(ZG_SYS_close, sv[1]);
}

static void refusals(void)
{
  CHECK_EQ(sock(AF_NETLINK, SOCK_DGRAM), -97);
  /* 18 is one past SOCKOP_recvmsg, the last operation listed, and the expected answer is ENOSYS. */
  CHECK_EQ(sockcall(18, 0, 0, 0, 0, 0, 0), -38);
  /* This bypasses sockcall, which passes a valid array, to hand over an unreadable one. */
  CHECK_EQ(sys2(NR_socketcall, SOCKOP_socket, 0x10), -14);
}

int main(void)
{
  tcp_exchange();
  udp_exchange();
  timeouts();
  control_messages();
  refusals();
  return finish();
}
