/* Self-checking guest programs: CHECK records a failure with its line and
   text on standard output; finish() prints "ok" when none failed and ends
   the program with the number of failures as its status. */
#ifndef LINUX_CHECK_H
#define LINUX_CHECK_H

#include "zorv-guest.h"

/* Counts failed checks while the program keeps running, so one run reports them all. CHECK and
   CHECK_EQ call check_fail, which prints the line, the text and the value seen; main must end by
   returning finish(), or the count is lost. The sysN macros cast arguments to long, so pointers
   and integers pass alike. */
static int check_failures;

static void check_fail(int line, const char *what, long value)
{
  zg_puts("FAIL line ");
  zg_put_dec(1, line);
  zg_puts(": ");
  zg_puts(what);
  zg_puts(" (value ");
  zg_put_dec(1, value);
  zg_puts(")\n");
  check_failures++;
}

/* value is evaluated only when cond is false, so it must not have side effects the test relies on. */
#define CHECK(cond, value) ((cond) ? (void)0 : check_fail(__LINE__, #cond, (long)(value)))
/* The result is kept in a local so that a system call in expr runs once, even when it is printed. */
#define CHECK_EQ(expr, want)                                                    \
  do {                                                                          \
    long check_v_ = (long)(expr);                                               \
    if (check_v_ != (long)(want))                                               \
      check_fail(__LINE__, #expr " == " #want, check_v_);                       \
  } while (0)

static int finish(void)
{
  if (check_failures == 0)
    zg_puts("ok\n");
  return check_failures;
}

#define sys0(n) zg_syscall0(n)
#define sys1(n, a) zg_syscall1(n, (long)(a))
#define sys2(n, a, b) zg_syscall2(n, (long)(a), (long)(b))
#define sys3(n, a, b, c) zg_syscall3(n, (long)(a), (long)(b), (long)(c))
#define sys4(n, a, b, c, d) zg_syscall4(n, (long)(a), (long)(b), (long)(c), (long)(d))
#define sys5(n, a, b, c, d, e) zg_syscall5(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e))
#define sys6(n, a, b, c, d, e, f)                                               \
  zg_syscall6(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))

/* m68k Linux numbers beyond the kit's list. */
enum {
  NR_creat = 8, NR_getgid = 47, NR_geteuid = 49, NR_select_old = 82, NR_readlink = 85,
  NR_stat = 106, NR_fstat = 108, NR_mprotect = 125, NR_newselect = 142, NR_mremap = 163,
  NR_pread64 = 180, NR_getuid32 = 199, NR_fcntl64 = 239, NR_pipe2 = 327, NR_dup3 = 326
};

/* A length of 0 compares equal. */
static int mem_eq(const void *a, const void *b, unsigned long n)
{
  const unsigned char *p = a, *q = b;
  while (n--)
    if (*p++ != *q++)
      return 0;
  return 1;
}

/* Stops at the first difference or at the end of a, so "ab" and "abc" differ at the terminator. */
static int str_eq(const char *a, const char *b)
{
  while (*a && *a == *b)
    a++, b++;
  return *a == *b;
}

static void str_copy(char *d, const char *s)
{
  while ((*d++ = *s++))
    ;
}

static void str_cat(char *d, const char *s)
{
  while (*d)
    d++;
  str_copy(d, s);
}

/* The top bytes are widened before shifting, so 0x80 and above never reach an int's sign bit. */
static unsigned long be32(const unsigned char *p)
{
  return ((unsigned long)p[0] << 24) | ((unsigned long)p[1] << 16) | (p[2] << 8) | p[3];
}

#endif
