/* Output helpers of the freestanding layer, on raw system calls only. */
#include "zorv-guest.h"

/* Turns strings, characters and numbers into bytes and passes them all to one write loop. The
   number helpers fill a small stack buffer from its end, so digits need no reversing and no
   terminator. Nothing is held between calls, so output keeps call order. */
unsigned long zg_strlen(const char *s)
{
  const char *p = s;
  while (*p)
    p++;
  return (unsigned long)(p - s);
}

long zg_write_all(int fd, const void *buf, unsigned long len)
{
  const char *p = (const char *)buf;
  while (len > 0) {
    long n = zg_syscall3(ZG_SYS_write, fd, (long)p, (long)len);
    if (zg_is_error(n))
      return n;
    if (n == 0)
      return -5; /* EIO: no progress */
    p += n;
    len -= (unsigned long)n;
  }
  return 0;
}

void zg_put_str(int fd, const char *s) { zg_write_all(fd, s, zg_strlen(s)); }

void zg_put_char(int fd, char c) { zg_write_all(fd, &c, 1); }

void zg_puts(const char *s) { zg_put_str(1, s); }

void zg_put_udec(int fd, unsigned long value)
{
  char buf[12];
  int i = sizeof buf;
  do {
    buf[--i] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  zg_write_all(fd, buf + i, sizeof buf - (unsigned long)i);
}

void zg_put_dec(int fd, long value)
{
  if (value < 0) {
    zg_put_char(fd, '-');
    /* Negating as unsigned avoids signed overflow: -2147483648 gives 2147483648. */
    zg_put_udec(fd, 0ul - (unsigned long)value);
  } else {
    zg_put_udec(fd, (unsigned long)value);
  }
}

void zg_put_hex(int fd, unsigned long value, int digits)
{
  char buf[8];
  int i = sizeof buf;
  /* Runs at least once, so value 0 with digits 0 prints "0"; 0x1f with digits 4 prints "001f". The
     buffer caps padding at 8. */
  do {
    buf[--i] = "0123456789abcdef"[value & 15];
    value >>= 4;
    digits--;
  } while (i > 0 && (value || digits > 0));
  zg_write_all(fd, buf + i, sizeof buf - (unsigned long)i);
}

void zg_exit(int status)
{
  /* Looping keeps the noreturn promise even if the call came back. */
  for (;;)
    zg_syscall1(ZG_SYS_exit_group, status);
}
