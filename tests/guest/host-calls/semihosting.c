/* Semihosting requests (HALT, D0 the request, D1 the argument block; result
   in ARG0, error number in ARG1, for lseek the 64-bit result in ARG0:ARG1 and
   the error in ARG2), served by the host. argv[1] names a scratch file; it
   becomes a sparse file of 4 GiB + 2 bytes and is removed again. "bad" makes
   request 14, which is unknown: the guest gets SIGILL. Exits through the exit request, status 5. */
#include "zorv-guest.h"

/* Walks one scratch file through create, extend, rename, reopen, read and unlink, then tries the
   clock, a shell command and the heap and stack limits. Calls go through request(), which fills
   the shared block and returns its first word; INIT_SIM has a separate path because it answers in
   registers. The printers take the error from that same block, so each has to run before another
   request overwrites it. Some requests get null or unmapped pointers or a name that is gone, so a
   nonzero error in the output is not in itself a failure. */
enum {
  EXIT = 0, INIT_SIM = 1, OPEN = 2, CLOSE = 3, READ = 4, WRITE = 5, LSEEK = 6,
  RENAME = 7, UNLINK = 8, STAT = 9, FSTAT = 10, GETTIMEOFDAY = 11, ISATTY = 12,
  SYSTEM = 13,
};
enum { O_WRONLY_CREAT_TRUNC = 0x601, O_RDWR = 2, EFAULT_ = 14 };

static unsigned long block[4];

static unsigned long request(unsigned long number, unsigned long a0, unsigned long a1,
                             unsigned long a2, unsigned long a3)
{
  register unsigned long d0 __asm__("d0") = number;
  register unsigned long *d1 __asm__("d1") = block;
  /* The host reads and writes block behind the compiler's back: the "memory" clobber forces the
     stores out before the HALT and makes the return value a fresh load. */
  block[0] = a0, block[1] = a1, block[2] = a2, block[3] = a3;
  /* The CPU loop resumes four bytes past the end of the HALT. */
  __asm__ volatile("halt\n\tnop\n\tnop" : "+d"(d0), "+d"(d1) : : "memory");
  return block[0];
}

static unsigned long length(const char *s) { return zg_strlen(s); }

static void show(const char *what, unsigned long result)
{
  zg_puts(what);
  zg_puts(" ");
  zg_put_dec(1, (long)result);
  zg_puts(" ");
  zg_put_dec(1, (long)block[1]);
  zg_puts("\n");
}

static void check(const char *what, int ok)
{
  zg_puts(what);
  zg_puts(ok ? " yes\n" : " NO\n");
}

/* For lseek only: prints the two result halves as 16 hex digits, then the error from the third
   word, where show() would take the second. */
static void show_wide(const char *what)
{
  zg_puts(what);
  zg_puts(" ");
  zg_put_hex(1, block[0], 8);
  zg_put_hex(1, block[1], 8);
  zg_puts(" ");
  zg_put_dec(1, (long)block[2]);
  zg_puts("\n");
}

static unsigned long be32(const unsigned char *p)
{
  /* Assembled bytewise, so p needs no alignment. The cast keeps a first byte of 0x80 or more from
     overflowing a signed int. */
  return (unsigned long)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

/* INIT_SIM sets A7: keep the program's own stack around it. */
static unsigned long init_sim(unsigned long *stack)
{
  register unsigned long d0 __asm__("d0") = INIT_SIM;
  register unsigned long d1 __asm__("d1") = 0;
  unsigned long sp;
  /* A2 carries the program's stack pointer across the HALT. The new A7 must be copied out before
     A2 is moved back, or it is lost. */
  __asm__ volatile("move.l %%sp,%%a2\n\thalt\n\tnop\n\tnop\n\tmove.l %%sp,%2\n\tmove.l %%a2,%%sp"
                   : "+d"(d0), "+d"(d1), "=d"(sp) : : "a2", "memory");
  *stack = sp;
  return d1;
}

int main(int argc, char **argv)
{
  const char *path = argc > 1 ? argv[1] : "semihosting.tmp";
  unsigned char record[64], tv[12];
  char buf[8];
  char renamed[128];
  unsigned long n = length(path);
  if (path[0] == 'b' && path[1] == 'a' && path[2] == 'd')
    request(14, 0, 0, 0, 0);
  /* Room for ".r" and the terminator: a path of up to 125 characters fits. */
  if (n + 3 > sizeof renamed)
    return 2;
  for (unsigned long i = 0; i <= n; i++)
    renamed[i] = path[i];
  renamed[n] = '.', renamed[n + 1] = 'r', renamed[n + 2] = 0;

  show("write", request(WRITE, 1, (unsigned long)"hello\n", 6, 0));
  show("close 2", request(CLOSE, 2, 0, 0, 0));
  request(WRITE, 2, (unsigned long)"standard error still open\n", 26, 0);

  unsigned long fd = request(OPEN, (unsigned long)path, length(path) + 1, O_WRONLY_CREAT_TRUNC, 0600);
  /* Had the close request really freed descriptor 2, the open could have returned it and this
     would print NO. */
  check("open created", fd > 2);
  /* The offset goes as two 32-bit halves, high first: 1 and 0. The two bytes written there make
     the size 0x100000002. */
  request(LSEEK, fd, 1, 0, 0); /* offset 0x100000000 */
  show_wide("lseek 4 GiB");
  show("write beyond 4 GiB", request(WRITE, fd, (unsigned long)"xy", 2, 0));
  request(LSEEK, fd, 0, 0, 2);
  show_wide("lseek end");
  request(LSEEK, fd, 0xffffffff, 0xffffffff, 0); /* offset -1 */
  show_wide("lseek -1");
  show("fstat", request(FSTAT, fd, (unsigned long)record, 0, 0));
  zg_puts("size ");
  zg_put_hex(1, be32(record + 28), 8);
  zg_put_hex(1, be32(record + 32), 8);
  zg_puts(be32(record + 44) == 0 && be32(record + 48) < 64 ? " sparse\n" : " not sparse\n");
  show("isatty file", request(ISATTY, fd, 0, 0, 0));
  show("close file", request(CLOSE, fd, 0, 0, 0));

  show("rename", request(RENAME, (unsigned long)path, length(path) + 1,
                         (unsigned long)renamed, n + 3));
  show("stat old name", request(STAT, (unsigned long)path, length(path) + 1, (unsigned long)record, 0));
  show("stat", request(STAT, (unsigned long)renamed, n + 3, (unsigned long)record, 0));
  /* The file type sits in the mode's top four bits: a regular file with 0600 is 0x8180, and 0x8180
     >> 12 is 8. */
  check("mode regular", (be32(record + 8) >> 12) == 8);
  show("stat into null", request(STAT, (unsigned long)renamed, n + 3, 0, 0));
  fd = request(OPEN, (unsigned long)renamed, n + 3, O_RDWR, 0);
  request(LSEEK, fd, 1, 0, 0);
  /* Two bytes remain past 4 GiB, so this read of 8 comes up short and only "xy" is printed. */
  show("read", request(READ, fd, (unsigned long)buf, sizeof buf, 0));
  zg_write_all(1, buf, 2);
  zg_puts("\n");
  show("read into null", request(READ, fd, 0, 4, 0));
  show("write from unmapped", request(WRITE, fd, 0xf0000000, 4, 0));
  request(CLOSE, fd, 0, 0, 0);
  show("unlink", request(UNLINK, (unsigned long)renamed, n + 3, 0, 0));
  show("unlink again", request(UNLINK, (unsigned long)renamed, n + 3, 0, 0));
  show("open null path", request(OPEN, 0, 0, 0, 0));

  show("gettimeofday", request(GETTIMEOFDAY, (unsigned long)tv, 0, 0, 0));
  /* Seconds take 32 bits and microseconds 64, hence the zero upper half. */
  check("seconds plausible", be32(tv) > 1700000000u && be32(tv + 4) == 0 && be32(tv + 8) < 1000000);
  show("gettimeofday into null", request(GETTIMEOFDAY, 0, 0, 0, 0));
  /* The result is a wait status, with the exit code in bits 8 to 15: 3 gives 768. */
  check("system", request(SYSTEM, (unsigned long)"exit 3", 7, 0, 0) == 3 << 8);

  unsigned long stack1, stack2;
  unsigned long heap1 = init_sim(&stack1), heap2 = init_sim(&stack2);
  /* The limit is exclusive: the byte just below it must be writable, as the store after these
     checks tries. */
  check("heap limit stable", heap1 == heap2 && heap1 > (unsigned long)&block);
  check("stack base stable", stack1 == stack2 && stack1 > (unsigned long)&record);
  ((volatile char *)heap1)[-1] = 1;
  request(EXIT, 5, 0, 0, 0);
  return 1;
}
