/* ioctl on a pseudo-terminal, a pipe and a socket: termios and window size
   round trips, FIONREAD, the interface list of SIOCGIFCONF, and a command
   the emulator does not know. */
#include "net.h"

#define O_RDWR 2
#define O_NOCTTY 0x100
#define TCGETS 0x5401
#define TCSETS 0x5402
#define TIOCGWINSZ 0x5413
#define TCGETA 0x5405
#define TCSETA 0x5406
#define SIOCGIFNAME 0x8910
#define SIOCGARP 0x8954
#define TIOCSWINSZ 0x5414
#define FIONREAD 0x541b
#define TIOCGPTN 0x80045430
#define TIOCSPTLCK 0x40045431
#define SIOCGIFCONF 0x8912
#define FS_IOC_FIEMAP 0xc020660b
#define IUTF8 0x4000
#define CBAUD 0x100f
#define B4000000 0x100f
#define B500000 0x1005

struct termios_g {
  unsigned long iflag, oflag, cflag, lflag;
  unsigned char line, cc[19];
};

struct termio_g {
  unsigned short iflag, oflag, cflag, lflag;
  unsigned char line, cc[8];
};

struct winsize_g {
  unsigned short row, col, xpixel, ypixel;
};

struct ifreq_g {
  char name[16];
  struct sockaddr_in_g addr;
};

static void terminal_round_trips(void)
{
  long master = sys3(ZG_SYS_open, "/dev/ptmx", O_RDWR | O_NOCTTY, 0);
  CHECK(master >= 0, master);
  int unlock = 0;
  CHECK_EQ(sys3(ZG_SYS_ioctl, master, TIOCSPTLCK, &unlock), 0);
  unsigned int n = 99;
  CHECK_EQ(sys3(ZG_SYS_ioctl, master, TIOCGPTN, &n), 0);
  char path[32] = "/dev/pts/";
  char digits[12];
  int k = 0;
  do
    digits[k++] = (char)('0' + n % 10);
  while ((n /= 10) != 0);
  char *p = path + 9;
  while (k)
    *p++ = digits[--k];
  *p = 0;
  long slave = sys3(ZG_SYS_open, path, O_RDWR | O_NOCTTY, 0);
  CHECK(slave >= 0, slave);

  /* IUTF8 and baud rates above 115200 survive tcsetattr/tcgetattr. */
  static const unsigned long bauds[] = {B500000, B4000000};
  for (int i = 0; i < 2; i++) {
    struct termios_g t;
    CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCGETS, &t), 0);
    t.iflag |= IUTF8;
    t.cflag = (t.cflag & ~CBAUD) | bauds[i];
    t.cc[0] = 3;
    t.cc[16] = 0x11;
    CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCSETS, &t), 0);
    struct termios_g back;
    CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCGETS, &back), 0);
    CHECK_EQ(back.iflag & IUTF8, IUTF8);
    CHECK_EQ(back.cflag & CBAUD, bauds[i]);
    CHECK_EQ(back.cc[0], 3);
    CHECK_EQ(back.cc[16], 0x11);
    CHECK(mem_eq(&back, &t, 17 + 17), back.cflag);
  }

  /* The old termio record shows the same settings in 16-bit words. */
  struct termios_g t;
  struct termio_g old;
  CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCGETS, &t), 0);
  CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCGETA, &old), 0);
  CHECK_EQ(old.iflag, t.iflag & 0xffff);
  CHECK_EQ(old.cflag, t.cflag & 0xffff);
  CHECK_EQ(old.lflag, t.lflag & 0xffff);
  CHECK_EQ(old.cc[0], t.cc[0]);
  CHECK_EQ(old.cc[7], t.cc[7]);
  old.cc[0] = 4;
  CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCSETA, &old), 0);
  CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TCGETS, &t), 0);
  CHECK_EQ(t.cc[0], 4);

  struct winsize_g w = {24, 132, 640, 480}, r = {0, 0, 0, 0};
  CHECK_EQ(sys3(ZG_SYS_ioctl, master, TIOCSWINSZ, &w), 0);
  CHECK_EQ(sys3(ZG_SYS_ioctl, slave, TIOCGWINSZ, &r), 0);
  CHECK(mem_eq(&w, &r, sizeof w), r.col);

  /* Bytes written to the master wait at the slave, once the line
     discipline has taken them (it runs apart from the writer). */
  CHECK_EQ(sys3(ZG_SYS_write, master, "abc\n", 4), 4);
  int waiting = -1;
  for (int tries = 0; tries < 500; tries++) {
    CHECK_EQ(sys3(ZG_SYS_ioctl, slave, FIONREAD, &waiting), 0);
    if (waiting == 4)
      break;
    long pause[2] = {0, 10000000};
    sys2(ZG_SYS_nanosleep, pause, 0);
  }
  CHECK_EQ(waiting, 4);
  sys1(ZG_SYS_close, slave);
  sys1(ZG_SYS_close, master);
}

static void pipe_and_unknown_commands(void)
{
  int fds[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], "12345", 5), 5);
  int waiting = -1;
  CHECK_EQ(sys3(ZG_SYS_ioctl, fds[0], FIONREAD, &waiting), 0);
  CHECK_EQ(waiting, 5);
  CHECK_EQ(sys3(ZG_SYS_ioctl, fds[0], FIONREAD, 0x10), -14);
  struct termios_g t;
  CHECK_EQ(sys3(ZG_SYS_ioctl, fds[0], TCGETS, &t), -25); /* not a terminal */
  CHECK_EQ(sys3(ZG_SYS_ioctl, fds[0], 0x7a01, 0), -38);   /* message on stderr */
  sys1(ZG_SYS_close, fds[0]);
  sys1(ZG_SYS_close, fds[1]);
}

static int name_is(const char *name, const char *want)
{
  return str_eq(name, want);
}

static void interface_list(void)
{
  long s = sockcall(SOCKOP_socket, AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
  CHECK(s >= 0, s);
  /* A null buffer asks for the length the whole list needs. */
  struct {
    long len;
    void *buf;
  } ifc = {0, 0};
  CHECK_EQ(sys3(ZG_SYS_ioctl, s, SIOCGIFCONF, &ifc), 0);
  long needed = ifc.len;
  CHECK(needed >= 32 && needed % 32 == 0, needed);

  static struct ifreq_g records[16];
  ifc.len = sizeof records;
  ifc.buf = records;
  CHECK_EQ(sys3(ZG_SYS_ioctl, s, SIOCGIFCONF, &ifc), 0);
  CHECK_EQ(ifc.len, needed < (long)sizeof records ? needed : (long)sizeof records);
  CHECK(ifc.buf == records, (long)ifc.buf);
  int found = 0;
  for (long i = 0; i < ifc.len / 32; i++)
    if (name_is(records[i].name, "lo")) {
      found = 1;
      CHECK_EQ(records[i].addr.family, AF_INET);
      CHECK_EQ(records[i].addr.addr, 0x7f000001ul);
    }
  CHECK(found, ifc.len);

  /* The loopback interface is index 1 of every network namespace. */
  struct {
    char name[16];
    long index;
    char rest[12];
  } by_index = {"", 1, ""};
  CHECK_EQ(sys3(ZG_SYS_ioctl, s, SIOCGIFNAME, &by_index), 0);
  CHECK(str_eq(by_index.name, "lo"), by_index.name[0]);

  /* SIOCGARP looks up the address and device it is given: the loopback
     device keeps no neighbour entries. */
  struct {
    struct sockaddr_in_g pa, ha;
    long flags;
    struct sockaddr_in_g netmask;
    char dev[16];
  } arp = {loopback(0), {0, 0, 0, {0}}, 0, {0, 0, 0, {0}}, "lo"};
  CHECK_EQ(sys3(ZG_SYS_ioctl, s, SIOCGARP, &arp), -6);

  /* Room for one record returns one. */
  ifc.len = 40;
  CHECK_EQ(sys3(ZG_SYS_ioctl, s, SIOCGIFCONF, &ifc), 0);
  CHECK_EQ(ifc.len, 32);
  sys1(ZG_SYS_close, s);
}

struct fiemap_g {
  unsigned long long start, length;
  unsigned long flags, mapped, count, reserved;
  struct {
    unsigned long long logical, physical, length, reserved[2];
    unsigned long flags, reserved2[3];
  } extents[4];
};

/* FS_IOC_FIEMAP on a file of this test's own: a count of 0 asks only for
   the number of extents; then the extents themselves. File systems without
   extent maps answer EOPNOTSUPP, which ends the check. */
static void file_extents(void)
{
  char name[32] = "fiemap-";
  long pid = sys0(NR_getpid);
  char *p = name + 7;
  for (long v = pid; v; v /= 10)
    *p++ = (char)('0' + v % 10);
  str_cat(name, ".tmp");
  long fd = sys3(ZG_SYS_open, name, O_RDWR | 0x40 | 0x200, 0600);
  CHECK(fd >= 0, fd);
  static char block[20000];
  for (unsigned i = 0; i < sizeof block; i++)
    block[i] = (char)i;
  CHECK_EQ(sys3(ZG_SYS_write, fd, block, sizeof block), (long)sizeof block);
  static struct fiemap_g fm;
  fm.length = ~0ull;
  fm.flags = 1; /* FIEMAP_FLAG_SYNC */
  long r = sys3(ZG_SYS_ioctl, fd, FS_IOC_FIEMAP, &fm);
  if (r != -95 && r != -25) {
    CHECK_EQ(r, 0);
    CHECK(fm.mapped >= 1 && fm.mapped <= 4, fm.mapped);
    unsigned long want = fm.mapped;
    fm.count = 4;
    CHECK_EQ(sys3(ZG_SYS_ioctl, fd, FS_IOC_FIEMAP, &fm), 0);
    CHECK_EQ(fm.mapped, want);
    CHECK_EQ(fm.extents[0].logical, 0);
    unsigned long long total = 0;
    for (unsigned long i = 0; i < fm.mapped; i++)
      total += fm.extents[i].length;
    CHECK(total >= sizeof block, (long)total);
    CHECK_EQ(fm.extents[fm.mapped - 1].flags & 1, 1); /* FIEMAP_EXTENT_LAST */
  }
  sys1(ZG_SYS_close, fd);
  sys1(ZG_SYS_unlink, name);
}

int main(void)
{
  terminal_round_trips();
  file_extents();
  pipe_and_unknown_commands();
  interface_list();
  return finish();
}
