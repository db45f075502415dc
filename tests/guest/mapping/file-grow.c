/* A shared file mapping longer than its file: three 8 KiB pages of a 100-byte
   file. Loads from pages wholly past the end give SIGBUS (BUS_ADRERR, at the
   address). Once the file has grown to three pages every store through the
   mapping reaches the file and every write to the file shows in the mapping,
   on every page and in both halves of the first; cut back to 100 bytes, the
   pages past the end give SIGBUS again while the first byte stays. Each access
   that may fault runs in a child process, whose SIGBUS or SIGSEGV handler
   reports the signal, its code and the address. */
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
  if (status != 0) {
    put_str("child status ");
    put_num(status);
    put_str("\n");
  }
}

static int file_byte(long fd, long offset)
{
  unsigned char c = 0;
  K3(K_lseek, fd, offset, 0);
  return K3(K_read, fd, &c, 1) == 1 ? c : -1;
}

static void file_write(long fd, long offset, char c)
{
  K3(K_lseek, fd, offset, 0);
  K3(K_write, fd, &c, 1);
}

static void show(const char *what, long value)
{
  put_str(what);
  put_str(" ");
  put_num(value);
  put_str("\n");
}

int main(void)
{
  static const long far[] = {PAGE, PAGE + 5000, 2 * PAGE, 3 * PAGE - 1};
  long fd = K3(K_open, "file-grow.tmp", K_O_RDWR | K_O_CREAT | K_O_TRUNC, 0600);
  if (fd < 0)
    return 1;
  K1(K_unlink, "file-grow.tmp");
  char data[100];
  for (int i = 0; i < 100; i++)
    data[i] = (char)('a' + i % 26);
  if (K3(K_write, fd, data, 100) != 100)
    return 1;
  long r = kmmap(0, 3 * PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_SHARED, fd, 0);
  if (kfailed(r)) {
    show("mmap failed", r);
    return 1;
  }
  map = (char *)r;
  show("byte 0", map[0]);
  show("byte 99", map[99]);
  for (unsigned i = 0; i < sizeof far / sizeof far[0]; i++)
    probe("100-byte file", far[i], 0);

  show("grow to three pages", K2(K_ftruncate, fd, 3 * PAGE));
  static const long stores[] = {50, 5000, PAGE + 10, PAGE + 6000, 2 * PAGE + 20, 3 * PAGE - 1};
  for (unsigned i = 0; i < sizeof stores / sizeof stores[0]; i++) {
    map[stores[i]] = (char)('A' + i);
    put_str("store at ");
    put_num(stores[i]);
    show(", file byte", file_byte(fd, stores[i]));
  }
  static const long writes[] = {100, 6000, PAGE + 100, 2 * PAGE + 8000};
  for (unsigned i = 0; i < sizeof writes / sizeof writes[0]; i++) {
    file_write(fd, writes[i], (char)('0' + i));
    put_str("file write at ");
    put_num(writes[i]);
    show(", mapped byte", map[writes[i]]);
  }
  show("byte 5000", map[5000]);

  show("cut to 100 bytes", K2(K_ftruncate, fd, 100));
  show("byte 50", map[50]);
  for (unsigned i = 0; i < sizeof far / sizeof far[0]; i++)
    probe("cut back", far[i], i & 1);
  K1(K_close, fd);
  return 0;
}
