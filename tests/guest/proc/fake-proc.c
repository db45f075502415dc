/* The fake /proc files from inside the guest: /proc/self/maps, stat and
   auxv (also as /proc/<pid>/...) through open and openat show the guest's
   mappings, process id, program name, stack and auxiliary vector; any
   other path, even one that only begins like them, is the host's.
   With the argument "missing-tmpdir" (TMPDIR names no directory) the fake
   files cannot be made and open fails with ENOENT. */
#include "check.h"

enum { NR_openat = 288, AT_FDCWD = -100, O_RDONLY = 0, O_WRONLY = 1, O_CREAT = 0x40 };

static char maps[3][65536], text[8192];
static long maps_len[3];
static int data_word = 1;

static long read_all(long fd, char *buf, long size)
{
  long total = 0, n;
  while (total < size - 1 && (n = sys3(ZG_SYS_read, fd, buf + total, size - 1 - total)) > 0)
    total += n;
  buf[total] = 0;
  sys1(ZG_SYS_close, fd);
  return n < 0 ? n : total;
}

static long open_path(int how, const char *path, long flags)
{
  return how ? sys4(NR_openat, AT_FDCWD, path, flags, 0644) : sys3(ZG_SYS_open, path, flags, 0644);
}

static unsigned long hex(const char **p)
{
  unsigned long v = 0;
  for (;; (*p)++) {
    char c = **p;
    if (c >= '0' && c <= '9')
      v = v * 16 + (c - '0');
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + (c - 'a' + 10);
    else
      return v;
  }
}

static unsigned long dec(const char **p)
{
  unsigned long v = 0;
  while (**p >= '0' && **p <= '9')
    v = v * 10 + (*(*p)++ - '0');
  return v;
}

static int contains(const char *s, const char *part)
{
  unsigned long n = zg_strlen(part);
  for (; *s; s++)
    if (mem_eq(s, part, n))
      return 1;
  return 0;
}

/* The permissions of the first maps line that covers address (of a
   [stack] line only, when stack_only is set), or 0; *stack tells whether it
   is the [stack] line. */
static const char *covering(const char *m, unsigned long address, int stack_only, int *stack)
{
  while (*m) {
    const char *p = m;
    unsigned long start = hex(&p);
    p++;
    unsigned long end = hex(&p);
    const char *perms = p + 1;
    const char *eol = m;
    while (*eol && *eol != '\n')
      eol++;
    *stack = eol - m > 7 && mem_eq(eol - 7, "[stack]", 7);
    if (address >= start && address < end && (*stack || !stack_only))
      return perms;
    m = *eol ? eol + 1 : eol;
  }
  return 0;
}

static void check_maps(long pid)
{
  char path[64];
  str_copy(path, "/proc/");
  char digits[16];
  int n = 0;
  for (long v = pid; v; v /= 10)
    digits[n++] = '0' + v % 10;
  char *e = path + 6;
  while (n)
    *e++ = digits[--n];
  *e = 0;
  str_cat(path, "/maps");
  maps_len[0] = read_all(open_path(0, "/proc/self/maps", O_RDONLY), maps[0], sizeof maps[0]);
  maps_len[1] = read_all(open_path(1, "/proc/self/maps", O_RDONLY), maps[1], sizeof maps[1]);
  maps_len[2] = read_all(open_path(1, path, O_RDONLY), maps[2], sizeof maps[2]);
  CHECK(maps_len[0] > 0, maps_len[0]);
  CHECK_EQ(maps_len[1], maps_len[0]);
  CHECK_EQ(maps_len[2], maps_len[0]);
  CHECK(mem_eq(maps[0], maps[1], maps_len[0]) && mem_eq(maps[0], maps[2], maps_len[0]), 0);

  /* Every line lies in the guest space below the reservation's top; one
     [stack] line, the last. */
  int lines = 0, stacks = 0, in_space = 1;
  for (const char *m = maps[0]; *m;) {
    const char *p = m;
    unsigned long start = hex(&p);
    CHECK_EQ(*p, '-');
    p++;
    unsigned long end = hex(&p);
    in_space &= start < end && end <= 0xf7000000ul;
    const char *eol = m;
    while (*eol && *eol != '\n')
      eol++;
    stacks += contains(m, "[stack]") && eol - m > 7 && mem_eq(eol - 7, "[stack]", 7);
    lines++;
    m = *eol ? eol + 1 : eol;
  }
  CHECK(in_space, lines);
  CHECK_EQ(stacks, 1);
  CHECK(maps_len[0] > 8 && mem_eq(maps[0] + maps_len[0] - 8, "[stack]\n", 8), maps_len[0]);

  int stack = 0;
  const char *perms = covering(maps[0], (unsigned long)&check_maps, 0, &stack);
  CHECK(perms && perms[0] == 'r' && perms[2] == 'x', (unsigned long)&check_maps);
  perms = covering(maps[0], (unsigned long)&data_word, 0, &stack);
  CHECK(perms && perms[1] == 'w' && !stack, (unsigned long)&data_word);
  int local = 0;
  perms = covering(maps[0], (unsigned long)&local, 1, &stack);
  CHECK(perms && stack, (unsigned long)&local);

  /* Two opens: two files, each read from its start. */
  long a = open_path(0, "/proc/self/maps", O_RDONLY), b = open_path(0, "/proc/self/maps", O_RDONLY);
  char first[16], second[16];
  CHECK_EQ(sys3(ZG_SYS_read, a, first, 16), 16);
  CHECK_EQ(sys3(ZG_SYS_read, b, second, 16), 16);
  CHECK(mem_eq(first, second, 16) && mem_eq(first, maps[0], 16), a);
  sys1(ZG_SYS_close, a);
  sys1(ZG_SYS_close, b);
  /* The open flags play no part: the file is always read and write. */
  long w = open_path(0, "/proc/self/maps", O_WRONLY | O_CREAT);
  CHECK_EQ(sys3(ZG_SYS_read, w, first, 16), 16);
  sys1(ZG_SYS_close, w);
}

static void check_stat(long pid)
{
  for (int how = 0; how < 2; how++) {
    long len = read_all(open_path(how, "/proc/self/stat", O_RDONLY), text, sizeof text);
    CHECK(len > 0 && text[len - 1] == '\n', len);
    const char *p = text;
    CHECK_EQ(dec(&p), pid);
    CHECK_EQ(*p++, ' ');
    CHECK_EQ(*p++, '(');
    CHECK(mem_eq(p, zg_argv[0], zg_strlen(zg_argv[0])), 0);
    p += zg_strlen(zg_argv[0]);
    CHECK_EQ(*p++, ')');
    int fields = 2;
    unsigned long start_stack = 0;
    while (*p == ' ' && p[1] != '\n' && p[1]) {
      p++;
      unsigned long v = dec(&p);
      if (fields == 27)
        start_stack = v;
      else
        CHECK_EQ(v, 0);
      fields++;
    }
    CHECK_EQ(fields, 44);
    CHECK_EQ(start_stack, (unsigned long)zg_initial_sp);
  }
  /* status only begins like stat: it is the host's. */
  long len = read_all(open_path(1, "/proc/self/status", O_RDONLY), text, sizeof text);
  CHECK(len > 5 && mem_eq(text, "Name:", 5), len);
  len = read_all(open_path(0, "/proc/self/status", O_RDONLY), text, sizeof text);
  CHECK(len > 5 && mem_eq(text, "Name:", 5), len);
  CHECK_EQ(open_path(0, "/proc/self/mapsXYZ", O_RDONLY), -2);
  CHECK_EQ(open_path(1, "/proc/self/stat/", O_RDONLY), -20);
}

static void check_auxv(void)
{
  for (int how = 0; how < 2; how++) {
    long len = read_all(open_path(how, "/proc/self/auxv", O_RDONLY), text, sizeof text);
    CHECK(len >= 16 && len % 8 == 0, len);
    CHECK(mem_eq(text, zg_auxv, len), len);
    const unsigned long *pairs = (const unsigned long *)text;
    unsigned long page = 0;
    int ends = 0;
    for (long i = 0; i < len / 8; i++) {
      if (pairs[2 * i] == ZG_AT_PAGESZ)
        page = pairs[2 * i + 1];
      ends |= pairs[2 * i] == ZG_AT_NULL;
    }
    CHECK_EQ(page, 8192);
    CHECK(ends, len);
  }
}

static void check_exe(void)
{
  char exe[256];
  long len = sys3(NR_readlink, "/proc/self/exe", exe, sizeof exe - 1);
  CHECK(len > 0 && exe[0] == '/', len);
  exe[len > 0 ? len : 0] = 0;
  CHECK(contains(exe, "fake-proc"), len);
}

int main(int argc, char **argv)
{
  if (argc > 1 && str_eq(argv[1], "missing-tmpdir")) {
    CHECK_EQ(open_path(0, "/proc/self/maps", O_RDONLY), -2);
    CHECK_EQ(open_path(1, "/proc/self/stat", O_RDONLY), -2);
    return finish();
  }
  long pid = sys0(ZG_SYS_getpid);
  check_maps(pid);
  check_stat(pid);
  check_auxv();
  check_exe();
  return finish();
}
