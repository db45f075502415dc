/* The last page of a file mapping: the guest page that holds the end of a
   100-byte file reads as zeros past the end and takes stores that reach no
   file, while a page wholly past the end gives SIGBUS. Private and shared
   mappings, fixed over an anonymous reservation and placed by the kernel;
   then the same page after fork, mprotect, mremap (moved and grown, shrunk
   in place), a write from it, and the file grown into it and cut back.
   Each access that may fault runs in a child process. */
#include "probe.h"

struct access {
  long offset;
  int store;
};

static void probes(const char *what, const struct access *list, int n)
{
  for (int i = 0; i < n; i++)
    probe(what, list[i].offset, list[i].store);
}

/* The file's size and the byte at offset (-1: none there). */
static void show_file(long fd, long offset)
{
  unsigned char c = 0;
  show("file size", K3(K_lseek, fd, 0, 2));
  K3(K_lseek, fd, offset, 0);
  long n = K3(K_read, fd, &c, 1);
  put_str("file byte at ");
  put_num(offset);
  show(":", n == 1 ? c : -1);
}

static void file_write(long fd, long offset, char c)
{
  K3(K_lseek, fd, offset, 0);
  K3(K_write, fd, &c, 1);
}

int main(void)
{
  long fd = open_hundred_letters("file-tail-");
  if (fd < 0)
    return 1;

  /* Private, fixed over an anonymous reservation of three pages. */
  long r = kmmap(0, 3 * PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
  long f = kmmap(r, PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | 0x10 /* MAP_FIXED */, fd, 0);
  if (kfailed(r) || f != r)
    return 2;
  map = (char *)f;
  static const struct access fixed[] = {{99, 0}, {5000, 0}, {PAGE - 1, 0}, {PAGE + 16, 0}, {5000, 1}};
  probes("private fixed", fixed, sizeof fixed / sizeof fixed[0]);
  map[5000] = 'p';
  show("private byte 5000 after a store", map[5000]);
  show_file(fd, 5000);
  K2(K_munmap, map, 3 * PAGE);

  /* Private, placed by the kernel, two pages; grown by mremap. */
  map = (char *)kmmap(0, 2 * PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE, fd, 0);
  static const struct access placed[] = {{5000, 0}, {PAGE + 16, 0}};
  probes("private", placed, 2);
  map[4200] = 'q';
  map = (char *)K5(K_mremap, map, 2 * PAGE, 3 * PAGE, K_MREMAP_MAYMOVE, 0);
  if (kfailed((long)map))
    return 3;
  show("grown private byte 4200", map[4200]);
  static const struct access grown[] = {{99, 0}, {6000, 0}, {PAGE + 16, 0}, {2 * PAGE + 16, 0}};
  probes("grown private", grown, sizeof grown / sizeof grown[0]);
  K2(K_munmap, map, 3 * PAGE);

  /* Shared, three pages. */
  map = (char *)kmmap(0, 3 * PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_SHARED, fd, 0);
  if (kfailed((long)map))
    return 4;
  static const struct access shared[] = {{6000, 0}, {PAGE - 1, 0}, {PAGE + 16, 0}, {6000, 1}};
  probes("shared", shared, sizeof shared / sizeof shared[0]);
  map[6000] = 'S';
  long pid = K1(K_fork, 0);
  if (pid == 0) {
    map[7000] = 'c';
    K1(K_exit, 0);
  }
  K4(K_wait4, pid, 0, 0, 0);
  show("shared byte 6000", map[6000]);
  show("shared byte 7000 stored by a child", map[7000]);
  show_file(fd, 6000);

  /* A system call reads the page past the end as the guest does. */
  int fds[2];
  K1(K_pipe, fds);
  show("write of bytes 0-8191 to a pipe", K3(K_write, fds[1], map, PAGE));
  char back[PAGE];
  long got = 0;
  while (got < PAGE) {
    long n = K3(K_read, fds[0], back + got, PAGE - got);
    if (n <= 0)
      break;
    got += n;
  }
  show("read back", got);
  static const int sent[] = {99, 100, 6000, 7000, PAGE - 1};
  for (unsigned i = 0; i < sizeof sent / sizeof sent[0]; i++) {
    put_str("byte ");
    put_num(sent[i]);
    show(" read back", back[sent[i]]);
  }

  K3(K_mprotect, map, PAGE, K_PROT_READ);
  static const struct access read_only[] = {{6000, 0}, {6000, 1}};
  probes("read-only", read_only, 2);
  K3(K_mprotect, map, PAGE, K_PROT_READ | K_PROT_WRITE);

  map = (char *)K5(K_mremap, map, 3 * PAGE, 4 * PAGE, K_MREMAP_MAYMOVE, 0);
  if (kfailed((long)map))
    return 5;
  show("moved byte 99", map[99]);
  show("moved byte 6000", map[6000]);
  static const struct access moved[] = {{7000, 0}, {PAGE + 16, 0}, {3 * PAGE + 16, 0}, {5000, 1}};
  probes("moved", moved, sizeof moved / sizeof moved[0]);
  show_file(fd, 7000);

  /* The file grows into the page: the rest of it is the file's. */
  show("grow to 6500 bytes", K2(K_ftruncate, fd, 6500));
  file_write(fd, 6000, 'w');
  show("mapped byte 6000 after a file write", map[6000]);
  map[6200] = 'x';
  show_file(fd, 6200);
  /* Cut back into the page: zeros there again, and stores reach no file. */
  show("cut to 100 bytes", K2(K_ftruncate, fd, 100));
  show("mapped byte 6000", map[6000]);
  show("mapped byte 50", map[50]);
  map[6000] = 'y';
  show_file(fd, 6000);
  static const struct access cut[] = {{6200, 0}, {PAGE + 16, 0}};
  probes("cut back", cut, 2);

  /* Shrunk in place to its first page. */
  show("shrink in place", K5(K_mremap, map, 4 * PAGE, PAGE, 0, 0) == (long)map);
  static const struct access shrunk[] = {{6000, 0}, {PAGE + 16, 0}};
  probes("shrunk", shrunk, 2);
  show("unmap", K2(K_munmap, map, PAGE));
  show_file(fd, 6000);
  K1(K_close, fd);
  return 0;
}
