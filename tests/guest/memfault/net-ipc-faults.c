/* ioctl, socket and System V IPC calls whose records lie in a guest page the
   host cannot touch: each answers -EFAULT as Linux does, and the process
   goes on. The table runs over two such pages: a shared file mapping past
   the file's end, and the tail of a shared memory segment whose first page
   was detached with munmap (the segment ends half-way into its last guest
   page, so the rest of that page is no memory on the host). */
#include "../ioctl-sockets-ipc/net.h"
#include "memfault.h"

/* Selectors for the single multiplexed ipc system call: each goes in its first argument and
   decides what the other arguments mean. */
enum {
  SEMOP = 1, SEMGET = 2, SEMCTL = 3, MSGSND = 11, MSGRCV = 12, MSGGET = 13, MSGCTL = 14,
  SHMAT = 21, SHMGET = 23, SHMCTL = 24
};
enum { IPC_64 = 0x100, IPC_CREAT = 01000, IPC_NOWAIT = 04000, IPC_RMID = 0, IPC_STAT = 2,
       IPC_INFO = 3, GETALL = 13, SETALL = 17, MSG_INFO = 12, SHM_INFO = 14 };
enum { O_NOCTTY = 0x100, O_NONBLOCK = 04000 };
enum { TCGETS = 0x5401, TCSETS = 0x5402, TCGETA = 0x5405, TIOCGWINSZ = 0x5413,
       TIOCSWINSZ = 0x5414, FIONREAD = 0x541b, TIOCGPTN = 0x80045430, TIOCSPTLCK = 0x40045431,
       SIOCGIFCONF = 0x8912, SIOCGIFFLAGS = 0x8913, FS_IOC_FIEMAP = 0xc020660b };
enum { SOL_SOCKET = 1, SO_REUSEADDR = 2, SO_TYPE = 3, SO_PEERCRED = 17, SO_RCVTIMEO = 20,
       IPPROTO_IP = 0, IP_ADD_MEMBERSHIP = 35 };

/* Passes the six raw arguments through and returns the kernel's answer unchanged, so an error
   stays a negative number that run_table can compare. The command's place depends on the call:
   SEMCTL takes a semaphore number as second and the command as third, while MSGCTL and SHMCTL take
   the command as second. */
static long ipc(long call, long first, long second, long third, void *ptr, long fifth)
{
  return sys6(NR_ipc, call, first, second, third, ptr, fifth);
}

/* What the calls work on, made once. */
static long pty, pipe_fds[2], file_fd, udp, udp_peer, unix_pair[2], listener, sem, msq, shm;
/* Bound addresses of udp and listener. setup reads them back after bind, and later sends and
   connects use them as destinations. */
static struct sockaddr_in_g udp_addr, listen_addr;
/* Every case reads this when it is called, so main can run the same table over another page just
   by changing the pointer. */
static char *bad; /* the page under test */

/* Puts a one-byte datagram in udp's queue. The receiving cases call it first because udp is a
   blocking socket and a receive on an empty queue would wait. */
static void queue_datagram(void)
{
  sockcall(SOCKOP_sendto, udp_peer, (long)"d", 1, 0, (long)&udp_addr, sizeof udp_addr);
}

/* Makes valid objects for all the cases, so that the bad pointer is the one thing wrong with a
   call and EFAULT is not hidden by an error such as EBADF. */
static void setup(void)
{
  pty = sys3(ZG_SYS_open, "/dev/ptmx", 2 | O_NOCTTY, 0);
  int unlock = 0;
  /* A zero here unlocks the terminal's other side. */
  sys3(ZG_SYS_ioctl, pty, TIOCSPTLCK, &unlock);
  sys1(ZG_SYS_pipe, pipe_fds);
  /* Gives FIONREAD a count of 3 to store; the bytes are never read out. */
  sys3(ZG_SYS_write, pipe_fds[1], "abc", 3);
  file_fd = sys3(ZG_SYS_open, "/proc/self/exe", 0, 0);

  udp = sockcall(SOCKOP_socket, AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
  udp_peer = sockcall(SOCKOP_socket, AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
  udp_addr = loopback(0);
  sockcall(SOCKOP_bind, udp, (long)&udp_addr, sizeof udp_addr, 0, 0, 0);
  long len = sizeof udp_addr;
  /* The bind asked for port 0, which lets the kernel choose one; this fetches the chosen port,
     without which queue_datagram would have no usable destination. */
  sockcall(SOCKOP_getsockname, udp, (long)&udp_addr, (long)&len, 0, 0, 0);
  /* Gives udp_peer a peer, so that getpeername has an address to report instead of failing with
     ENOTCONN. */
  sockcall(SOCKOP_connect, udp_peer, (long)&udp_addr, sizeof udp_addr, 0, 0, 0);
  sockcall(SOCKOP_socketpair, AF_UNIX, SOCK_STREAM, 0, (long)unix_pair, 0, 0);
  listener = sockcall(SOCKOP_socket, AF_INET, SOCK_STREAM, 0, 0, 0, 0);
  listen_addr = loopback(0);
  sockcall(SOCKOP_bind, listener, (long)&listen_addr, sizeof listen_addr, 0, 0, 0);
  /* getsockname writes the length back, so it is set again before its second use. */
  len = sizeof listen_addr;
  sockcall(SOCKOP_getsockname, listener, (long)&listen_addr, (long)&len, 0, 0, 0);
  sockcall(SOCKOP_listen, listener, 4, 0, 0, 0, 0);

  /* Key 0 is IPC_PRIVATE: each of these calls makes a new object that no other process finds by
     key. The set has two semaphores. */
  sem = ipc(SEMGET, 0, 2, IPC_CREAT | 0600, 0, 0);
  msq = ipc(MSGGET, 0, IPC_CREAT | 0600, 0, 0, 0);
  shm = ipc(SHMGET, 0, 8192, IPC_CREAT | 0600, 0, 0);
  CHECK(pty >= 0 && file_fd >= 0 && udp >= 0 && listener >= 0, pty);
  CHECK(sem >= 0 && msq >= 0 && shm >= 0, sem);
}

/* System V objects outlive the process that made them, unlike descriptors, so they have to be
   removed by hand. */
static void teardown(void)
{
  ipc(SEMCTL, sem, 0, IPC_RMID | IPC_64, 0, 0);
  ipc(MSGCTL, msq, IPC_RMID | IPC_64, 0, 0, 0);
  ipc(SHMCTL, shm, IPC_RMID | IPC_64, 0, 0, 0);
}

/* ioctl */
static long tcsets(void) { return sys3(ZG_SYS_ioctl, pty, TCSETS, bad); }
static long tcgets(void) { return sys3(ZG_SYS_ioctl, pty, TCGETS, bad); }
static long tcgeta(void) { return sys3(ZG_SYS_ioctl, pty, TCGETA, bad); }
static long tiocgwinsz(void) { return sys3(ZG_SYS_ioctl, pty, TIOCGWINSZ, bad); }
static long tiocswinsz(void) { return sys3(ZG_SYS_ioctl, pty, TIOCSWINSZ, bad); }
static long tiocgptn(void) { return sys3(ZG_SYS_ioctl, pty, TIOCGPTN, bad); }
static long fionread(void) { return sys3(ZG_SYS_ioctl, pipe_fds[0], FIONREAD, bad); }
static long ifconf_record(void) { return sys3(ZG_SYS_ioctl, udp, SIOCGIFCONF, bad); }
/* The record itself is good and only its buffer pointer is bad, so the fault comes when the
   interface list is written. The length leaves room for 128 bytes; with no room there might be
   nothing to write. */
static long ifconf_buffer(void)
{
  struct { long len; void *buf; } ifc = {32 * 4, bad};
  return sys3(ZG_SYS_ioctl, udp, SIOCGIFCONF, &ifc);
}
static long ifflags(void) { return sys3(ZG_SYS_ioctl, udp, SIOCGIFFLAGS, bad); }
static long fiemap(void) { return sys3(ZG_SYS_ioctl, file_fd, FS_IOC_FIEMAP, bad); }

/* sockets */
static long arguments(void) { return sys2(NR_socketcall, SOCKOP_bind, bad); }
static long bind_addr(void) { return sockcall(SOCKOP_bind, udp_peer, (long)bad, 16, 0, 0, 0); }
static long connect_addr(void) { return sockcall(SOCKOP_connect, udp, (long)bad, 16, 0, 0, 0); }
static long sendto_addr(void)
{
  return sockcall(SOCKOP_sendto, udp_peer, (long)"x", 1, 0, (long)bad, 16);
}
static long sendto_data(void)
{
  return sockcall(SOCKOP_sendto, udp_peer, (long)bad, 1, 0, (long)&udp_addr, sizeof udp_addr);
}
static long recvfrom_data(void)
{
  queue_datagram();
  return sockcall(SOCKOP_recvfrom, udp, (long)bad, 16, 0, 0, 0);
}
/* Data buffer and length are good here; only the sender's address has nowhere to go. */
static long recvfrom_addr(void)
{
  char c;
  long len = 16;
  queue_datagram();
  return sockcall(SOCKOP_recvfrom, udp, (long)&c, 1, 0, (long)bad, (long)&len);
}
static long recvfrom_len(void)
{
  char c, a[16];
  queue_datagram();
  long r = sockcall(SOCKOP_recvfrom, udp, (long)&c, 1, 0, (long)a, (long)bad);
  /* Takes out the datagram that was queued for this case, so that it does not stay for a later
     one. The result was saved first, since this second call has its own. */
  sockcall(SOCKOP_recv, udp, (long)&c, 1, 0, 0, 0);
  return r;
}
static long sockname_addr(void)
{
  long len = 16;
  return sockcall(SOCKOP_getsockname, udp, (long)bad, (long)&len, 0, 0, 0);
}
static long sockname_len(void)
{
  char a[16];
  return sockcall(SOCKOP_getsockname, udp, (long)a, (long)bad, 0, 0, 0);
}
static long peername_addr(void)
{
  long len = 16;
  return sockcall(SOCKOP_getpeername, udp_peer, (long)bad, (long)&len, 0, 0, 0);
}
/* A client connects first so that accept finds a pending connection and does not block. The
   connect can finish before accept because the listener has a backlog. */
static long accept_addr(void)
{
  long client = sockcall(SOCKOP_socket, AF_INET, SOCK_STREAM, 0, 0, 0, 0);
  sockcall(SOCKOP_connect, client, (long)&listen_addr, sizeof listen_addr, 0, 0, 0);
  long len = 16;
  long r = sockcall(SOCKOP_accept, listener, (long)bad, (long)&len, 0, 0, 0);
  sys1(ZG_SYS_close, client);
  return r;
}
static long socketpair_fds(void)
{
  return sockcall(SOCKOP_socketpair, AF_UNIX, SOCK_STREAM, 0, (long)bad, 0, 0);
}
static long setsockopt_int(void)
{
  return sockcall(SOCKOP_setsockopt, udp, SOL_SOCKET, SO_REUSEADDR, (long)bad, 4, 0);
}
/* Eight bytes are a guest timeval, two 32-bit words; the int option above passes 4. */
static long setsockopt_timeval(void)
{
  return sockcall(SOCKOP_setsockopt, udp, SOL_SOCKET, SO_RCVTIMEO, (long)bad, 8, 0);
}
static long setsockopt_membership(void)
{
  return sockcall(SOCKOP_setsockopt, udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, (long)bad, 8, 0);
}
/* The length of 12 is enough for each option asked for: 4 bytes for an int, 8 for a timeval and 12
   for the three words of SO_PEERCRED. A Unix socket is used because peer credentials belong to
   that family. */
static long getsockopt_value(int level, int name)
{
  long len = 12;
  return sockcall(SOCKOP_getsockopt, unix_pair[0], level, name, (long)bad, (long)&len, 0);
}
static long getsockopt_int(void) { return getsockopt_value(SOL_SOCKET, SO_TYPE); }
static long getsockopt_cred(void) { return getsockopt_value(SOL_SOCKET, SO_PEERCRED); }
static long getsockopt_timeval(void) { return getsockopt_value(SOL_SOCKET, SO_RCVTIMEO); }
static long getsockopt_len(void)
{
  int v;
  return sockcall(SOCKOP_getsockopt, udp, SOL_SOCKET, SO_TYPE, (long)&v, (long)bad, 0);
}
static long sendmsg_header(void) { return sockcall(SOCKOP_sendmsg, udp_peer, (long)bad, 0, 0, 0, 0); }
/* The header is needed before anything can be received, so the datagram is still queued after the
   failure and the second receive removes it. */
static long recvmsg_header(void)
{
  queue_datagram();
  long r = sockcall(SOCKOP_recvmsg, udp, (long)bad, 0, 0, 0, 0);
  char c;
  sockcall(SOCKOP_recv, udp, (long)&c, 1, 0, 0, 0);
  return r;
}
/* Builds a good header and a good one-entry iovec of length 1, so that only the pointer the caller
   chose (name, data or control) leads into the bad page. */
static long message(int op, void *name, void *data, void *control, unsigned long controllen)
{
  struct iovec_g iov = {data, 1};
  struct msghdr_g m = {name, 16, &iov, 1, control, controllen, 0};
  if (op == SOCKOP_recvmsg)
    queue_datagram();
  return sockcall(op, op == SOCKOP_sendmsg ? udp_peer : udp, (long)&m, 0, 0, 0, 0);
}
/* Here the header is good but the iovec array it points to is in the bad page, one level above the
   data pointer that message tests. */
static long iovec_array(int op)
{
  struct msghdr_g m = {&udp_addr, 16, (struct iovec_g *)bad, 1, 0, 0, 0};
  if (op == SOCKOP_recvmsg)
    queue_datagram();
  long r = sockcall(op, op == SOCKOP_sendmsg ? udp_peer : udp, (long)&m, 0, 0, 0, 0);
  char c;
  /* Only the receiving form queued a datagram, so only it has one to take away; after sendmsg this
     would block. */
  if (op == SOCKOP_recvmsg)
    sockcall(SOCKOP_recv, udp, (long)&c, 1, 0, 0, 0);
  return r;
}
static long sendmsg_iovec(void) { return iovec_array(SOCKOP_sendmsg); }
static long recvmsg_iovec(void) { return iovec_array(SOCKOP_recvmsg); }
static long sendmsg_name(void) { return message(SOCKOP_sendmsg, bad, "x", 0, 0); }
static long sendmsg_data(void) { return message(SOCKOP_sendmsg, &udp_addr, bad, 0, 0); }
static long sendmsg_control(void) { return message(SOCKOP_sendmsg, &udp_addr, "x", bad, 16); }
static long recvmsg_name(void)
{
  char c;
  return message(SOCKOP_recvmsg, bad, &c, 0, 0);
}
static long recvmsg_data(void)
{
  char a[16];
  return message(SOCKOP_recvmsg, a, bad, 0, 0);
}

/* System V IPC */
static long semop_ops(void) { return ipc(SEMOP, sem, 1, 0, bad, 0); }
/* For SEMCTL, ptr is the address of the argument, not the argument itself. Passing the bad page
   directly makes the fetch of that argument fault. */
static long semctl_arg(void) { return ipc(SEMCTL, sem, 0, IPC_STAT | IPC_64, bad, 0); }
/* The argument is fetched from good memory and its value is the bad page, so the fault comes one
   step later, at the record. GETALL writes the semaphore values there and SETALL reads them from
   there. */
static long semctl_record(int cmd)
{
  void *arg = bad;
  return ipc(SEMCTL, sem, 0, cmd | IPC_64, &arg, 0);
}
static long semctl_stat(void) { return semctl_record(IPC_STAT); }
static long semctl_info(void) { return semctl_record(IPC_INFO); }
static long semctl_getall(void) { return semctl_record(GETALL); }
static long semctl_setall(void) { return semctl_record(SETALL); }
static long msgsnd_message(void) { return ipc(MSGSND, msq, 4, IPC_NOWAIT, bad, 0); }
/* In this form of MSGRCV, ptr leads to a two-word block holding the message pointer and type; here
   the block itself cannot be read. */
static long msgrcv_block(void) { return ipc(MSGRCV, msq, 4, IPC_NOWAIT, bad, 0); }
/* Queues a real message first, as an empty queue would answer ENOMSG because of IPC_NOWAIT. Type 0
   then takes the first message, whatever its type, and the fault comes when it is stored. */
static long msgrcv_message(void)
{
  struct { long type; char text[4]; } m = {1, "abc"};
  ipc(MSGSND, msq, 4, IPC_NOWAIT, &m, 0);
  struct { void *msgp; long type; } block = {bad, 0};
  return ipc(MSGRCV, msq, 4, IPC_NOWAIT, &block, 0);
}
static long msgctl_stat(void) { return ipc(MSGCTL, msq, IPC_STAT | IPC_64, 0, bad, 0); }
static long msgctl_info(void) { return ipc(MSGCTL, msq, MSG_INFO | IPC_64, 0, bad, 0); }
static long shmctl_stat(void) { return ipc(SHMCTL, shm, IPC_STAT | IPC_64, 0, bad, 0); }
static long shmctl_info(void) { return ipc(SHMCTL, shm, IPC_INFO | IPC_64, 0, bad, 0); }
static long shmctl_shm_info(void) { return ipc(SHMCTL, shm, SHM_INFO | IPC_64, 0, bad, 0); }
/* The third argument is where the attach address is to be stored, and that is what faults; the
   zero ptr lets the kernel pick the address. */
static long shmat_result(void) { return ipc(SHMAT, shm, 0, (long)bad, 0, 0); }

/* One row for each pointer under test. A function here takes no arguments, reads the page from bad
   and returns the raw result; the name is used only in the failure message. */
static const struct {
  const char *name;
  long (*call)(void);
} calls[] = {
  {"ioctl TCSETS", tcsets}, {"ioctl TCGETS", tcgets}, {"ioctl TCGETA", tcgeta},
  {"ioctl TIOCGWINSZ", tiocgwinsz}, {"ioctl TIOCSWINSZ", tiocswinsz},
  {"ioctl TIOCGPTN", tiocgptn}, {"ioctl FIONREAD", fionread},
  {"ioctl SIOCGIFCONF record", ifconf_record}, {"ioctl SIOCGIFCONF buffer", ifconf_buffer},
  {"ioctl SIOCGIFFLAGS", ifflags}, {"ioctl FS_IOC_FIEMAP", fiemap},
  {"socketcall arguments", arguments}, {"bind", bind_addr}, {"connect", connect_addr},
  {"sendto address", sendto_addr}, {"sendto data", sendto_data},
  {"recvfrom data", recvfrom_data}, {"recvfrom address", recvfrom_addr},
  {"recvfrom length", recvfrom_len}, {"getsockname address", sockname_addr},
  {"getsockname length", sockname_len}, {"getpeername address", peername_addr},
  {"accept address", accept_addr}, {"socketpair", socketpair_fds},
  {"setsockopt int", setsockopt_int}, {"setsockopt timeval", setsockopt_timeval},
  {"setsockopt membership", setsockopt_membership}, {"getsockopt int", getsockopt_int},
  {"getsockopt SO_PEERCRED", getsockopt_cred}, {"getsockopt timeval", getsockopt_timeval},
  {"getsockopt length", getsockopt_len}, {"sendmsg header", sendmsg_header},
  {"recvmsg header", recvmsg_header}, {"sendmsg name", sendmsg_name},
  {"sendmsg data", sendmsg_data}, {"sendmsg control", sendmsg_control},
  {"recvmsg name", recvmsg_name}, {"recvmsg data", recvmsg_data},
  {"sendmsg iovec array", sendmsg_iovec}, {"recvmsg iovec array", recvmsg_iovec},
  {"semop", semop_ops}, {"semctl argument", semctl_arg}, {"semctl IPC_STAT", semctl_stat},
  {"semctl IPC_INFO", semctl_info}, {"semctl GETALL", semctl_getall},
  {"semctl SETALL", semctl_setall}, {"msgsnd", msgsnd_message},
  {"msgrcv argument block", msgrcv_block}, {"msgrcv message", msgrcv_message},
  {"msgctl IPC_STAT", msgctl_stat}, {"msgctl MSG_INFO", msgctl_info},
  {"shmctl IPC_STAT", shmctl_stat}, {"shmctl IPC_INFO", shmctl_info},
  {"shmctl SHM_INFO", shmctl_shm_info}, {"shmat result", shmat_result},
};

/* Runs every row even after a failure and prints only the rows that differ, counting each in
   check_failures. Success is as wrong as another error: 0 and -22 are both reported, only -14
   passes. */
static void run_table(const char *page)
{
  for (unsigned i = 0; i < sizeof calls / sizeof calls[0]; i++) {
    long r = calls[i].call();
    if (r != MF_EFAULT) {
      zg_puts("FAIL ");
      zg_puts(page);
      zg_puts(": ");
      zg_puts(calls[i].name);
      zg_puts(" gave ");
      zg_put_dec(1, r);
      zg_puts("\n");
      check_failures++;
    }
  }
}

/* A shared mapping of a file two guest pages long, the file then cut to one
   page: the second page stays mapped in the guest's view, and a host access
   there raises SIGBUS. */
static char *file_tail_page(void)
{
  long fd = sys3(ZG_SYS_open, "net-ipc-faults.tmp", MF_O_RDWR | MF_O_CREAT | MF_O_TRUNC, 0600);
  if (fd < 0)
    return 0;
  sys1(ZG_SYS_unlink, "net-ipc-faults.tmp");
  /* Starts as an error value, so a failed ftruncate takes the same path as a failed mapping and
     the descriptor is still closed. */
  long p = -1;
  if (sys2(NR_ftruncate, fd, 2 * MF_PAGE) == 0)
    p = sys6(NR_mmap2, 0, 2 * MF_PAGE, MF_PROT_RW, MF_MAP_SHARED, fd, 0);
  /* The file is cut only once the mapping exists, as the order of the two conditions ensures. */
  if (zg_is_error(p) || sys2(NR_ftruncate, fd, MF_PAGE) != 0)
    p = 0;
  sys1(ZG_SYS_close, fd);
  return p ? (char *)p + MF_PAGE : 0;
}

/* A segment of three host pages (4 KiB each) attached, then its first guest
   page detached: what stays is a guest page whose second half lies past the
   segment's end. */
static char *shm_tail_page(void)
{
  /* 12288 bytes, which is one and a half guest pages of 8192. */
  long id = ipc(SHMGET, 0, 3 * 4096, IPC_CREAT | 0600, 0, 0);
  unsigned long at = 0;
  if (id < 0 || ipc(SHMAT, id, 0, (long)&at, 0, 0) != 0)
    return 0;
  /* Marked for removal while attached: the segment lives on until its last detach, so nothing is
     left behind even if a later step fails. */
  ipc(SHMCTL, id, IPC_RMID | IPC_64, 0, 0, 0);
  /* Takes away bytes 0 to 8191. Bytes 8192 to 12287 of the segment remain, in the first half of
     the second guest page. */
  if (sys2(NR_munmap, at, MF_PAGE) != 0)
    return 0;
  char *page = (char *)at + MF_PAGE;
  page[4095] = 1; /* the segment's last byte: still there */
  /* Offset 8192 + 4096 = 12288, the first byte past the segment, so a record placed here lies
     wholly outside it. */
  return page + 4096;
}

/* Both runs share the objects from setup, so a case must leave them usable for the second page. A
   page that cannot be made counts as a failed check, and the other one is still tested. */
int main(void)
{
  setup();
  bad = file_tail_page();
  CHECK(bad != 0, 0);
  if (bad)
    run_table("file past its end");
  bad = shm_tail_page();
  CHECK(bad != 0, 0);
  if (bad)
    run_table("shm tail");
  teardown();
  return finish();
}
