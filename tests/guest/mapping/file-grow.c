/* A shared file mapping longer than its file: three 8 KiB pages of a 100-byte
   file. Loads from pages wholly past the end give SIGBUS (BUS_ADRERR, at the
   address). Once the file has grown to three pages every store through the
   mapping reaches the file and every write to the file shows in the mapping,
   on every page and in both halves of the first; cut back to 100 bytes, the
   pages past the end give SIGBUS again while the first byte stays. Each access
   that may fault runs in a child process, whose SIGBUS or SIGSEGV handler
   reports the signal, its code and the address. */
#include "probe.h"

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

int main(void)
{
  static const long far[] = {PAGE, PAGE + 5000, 2 * PAGE, 3 * PAGE - 1};
  long fd = open_hundred_letters("file-grow-");
  if (fd < 0)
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
