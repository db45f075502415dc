/* m68k simulator calls (ILLEGAL followed by the call number, arguments on
   the stack, result in D0, host error number in D1), made before the first
   Linux system call. With "exit" it only ends through the simulator's exit
   with status 7. Otherwise argv[1] names a scratch file, removed at the end
   with the Linux unlink call, after which a simulator call is an illegal
   instruction (SIGILL). */
#include "zorv-guest.h"

unsigned long sim_errno;

#define SIM_CALL(name, number)                                                 \
  __asm__(".text\n\t.globl " #name "\n" #name ":\n\tillegal\n\t.word " #number \
          "\n\tmove.l %d1,sim_errno\n\trts\n");
SIM_CALL(sim_exit, 1)
SIM_CALL(sim_read, 3)
SIM_CALL(sim_write, 4)
SIM_CALL(sim_open, 5)
SIM_CALL(sim_close, 6)
SIM_CALL(sim_brk, 17)
SIM_CALL(sim_fstat, 28)
SIM_CALL(sim_isatty, 29)
SIM_CALL(sim_lseek, 199)

long sim_exit(long status);
long sim_read(long fd, void *buffer, unsigned long count);
long sim_write(long fd, const void *buffer, unsigned long count);
long sim_open(const char *path, long flags, long mode);
long sim_close(long fd);
long sim_brk(unsigned long address);
long sim_fstat(long fd, void *record);
long sim_isatty(long fd);
long sim_lseek(long fd, long offset, long whence);

static unsigned long length(const char *s)
{
  unsigned long n = 0;
  while (s[n])
    n++;
  return n;
}

static void say(const char *s) { sim_write(1, s, length(s)); }

static void number(long v)
{
  char buf[16];
  int i = sizeof buf;
  unsigned long u = v < 0 ? -(unsigned long)v : (unsigned long)v;
  do
    buf[--i] = (char)('0' + u % 10);
  while (u /= 10);
  if (v < 0)
    buf[--i] = '-';
  sim_write(1, buf + i, sizeof buf - i);
}

/* "what result errno" */
static void show(const char *what, long result)
{
  long error = (long)sim_errno; /* before the writes below replace it */
  say(what);
  say(" ");
  number(result);
  say(" ");
  number(error);
  say("\n");
}

int main(int argc, char **argv)
{
  unsigned char record[40];
  char buf[16];
  const char *path = argc > 1 ? argv[1] : "sim-calls.tmp";
  if (path[0] == 'e' && path[1] == 'x')
    sim_exit(7);
  /* Three bytes to standard output: D0 = 3, D1 = 0. */
  long n = sim_write(1, "abc", 3);
  say("\n");
  show("write", n);
  show("close 1", sim_close(1));
  say("standard output still open\n");

  long fd = sim_open(path, 0x0601, 0644); /* write-only, create, truncate */
  show("open created", fd >= 3);
  show("write file", sim_write(fd, "0123456789", 10));
  show("read write-only", sim_read(fd, buf, 1));
  show("close file", sim_close(fd));
  fd = sim_open(path, 0x0601, 0644);
  show("truncated and rewritten", sim_write(fd, "0123456789", 10));
  sim_close(fd);

  fd = sim_open(path, 0, 0);
  show("fstat", sim_fstat(fd, record));
  show("size", (long)(record[16] << 24 | record[17] << 16 | record[18] << 8 | record[19]));
  show("regular file", (record[4] << 24 | record[5] << 16 | record[6] << 8 | record[7]) >> 12 == 8);
  show("lseek from end", sim_lseek(fd, -3, 2));
  show("read", sim_read(fd, buf, sizeof buf));
  sim_write(1, buf, 3);
  say("\n");
  /* 0xffffffff is -1: before the start of the file. */
  show("lseek 0xffffffff", sim_lseek(fd, (long)0xffffffffu, 0));
  show("isatty file", sim_isatty(fd));
  /* Guest pointers the guest may not use. */
  show("read into null", sim_read(fd, 0, 4));
  show("write from null", sim_write(1, 0, 4));
  show("fstat into null", sim_fstat(fd, 0));
  show("open null path", sim_open(0, 0, 0));
  show("read into unmapped", sim_read(fd, (void *)0xf0000000, 4));
  sim_close(fd);
  show("open missing", sim_open("no-such-file-here", 0, 0));
  show("close bad", sim_close(99));

  unsigned long start = (unsigned long)sim_brk(0);
  unsigned long end = (unsigned long)sim_brk(start + 20000);
  show("brk moved", end == start + 20000);
  ((volatile char *)start)[19999] = 1;

  /* From the first Linux system call on, ILLEGAL is an illegal instruction. */
  zg_syscall1(ZG_SYS_unlink, (long)path);
  sim_exit(7);
  return 1;
}
