/* Accesses to a mapping that may fault, each in a child process whose
   SIGBUS or SIGSEGV handler reports the signal, its code and the offset of
   the address in the mapping at `map`. */
#ifndef MAPPING_PROBE_H
#define MAPPING_PROBE_H

#include "mapping.h"

static char *map;

static void on_fault(int sig, int code, char *address)
{
  put_str("signal ");
  put_num(sig);
  put_str(" code ");
  put_num(code);
  put_str(" at offset ");
  put_num((long)(address - map));
  put_str("\n");
  K1(K_exit, 0);
}

static void show(const char *what, long value)
{
  put_str(what);
  put_str(" ");
  put_num(value);
  put_str("\n");
}

/* One access at offset in a child: its fault, or "fine" and the byte. */
static void probe(const char *what, long offset, int store)
{
  put_str(what);
  put_str(store ? ": store at " : ": load at ");
  put_num(offset);
  put_str(": ");
  long pid = K1(K_fork, 0);
  if (pid == 0) {
    handle(7, on_fault);
    handle(11, on_fault);
    volatile char *p = map + offset;
    char c = store ? (*p = 's') : *p;
    put_str("fine, byte ");
    put_num(c);
    put_str("\n");
    K1(K_exit, 0);
  }
  int status = -1;
  K4(K_wait4, pid, &status, 0, 0);
  if (status != 0)
    show("child status", status);
}

/* A new empty file, already unlinked, named after the process so that
   runs side by side in one directory do not share it. */
static long open_scratch(const char *prefix)
{
  char name[64];
  int n = 0;
  while (prefix[n] && n < 40) {
    name[n] = prefix[n];
    n++;
  }
  char digits[16];
  int d = 0;
  unsigned long pid = (unsigned long)K0(K_getpid);
  do {
    digits[d++] = (char)('0' + pid % 10);
    pid /= 10;
  } while (pid);
  while (d)
    name[n++] = digits[--d];
  name[n] = 0;
  long fd = K3(K_open, name, K_O_RDWR | K_O_CREAT | K_O_TRUNC, 0600);
  if (fd >= 0)
    K1(K_unlink, name);
  return fd;
}

/* A scratch file holding 100 bytes of letters; -1 when it cannot be made. */
static long open_hundred_letters(const char *prefix)
{
  long fd = open_scratch(prefix);
  if (fd < 0)
    return -1;
  char data[100];
  for (int i = 0; i < 100; i++)
    data[i] = (char)('a' + i % 26);
  return K3(K_write, fd, data, 100) == 100 ? fd : -1;
}

#endif
