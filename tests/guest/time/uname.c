/* uname as the guest sees it: the machine is "m68k", the other fields are
   the host's, and the release is the host's or the one the emulator was
   given with -r.  The first argument is the expected release, or "host"
   for the host's own (read from /proc/sys/kernel/osrelease). */
#include "../linux/check.h"

#define FIELD 65

static char host_release[FIELD + 1];

static void read_host_release(void)
{
  long fd = sys3(ZG_SYS_open, "/proc/sys/kernel/osrelease", 0, 0);
  CHECK(fd >= 0, fd);
  long n = sys3(ZG_SYS_read, fd, host_release, FIELD);
  CHECK(n > 1, n);
  if (n > 0 && host_release[n - 1] == '\n')
    n--;
  host_release[n > 0 ? n : 0] = 0;
  sys1(ZG_SYS_close, fd);
}

int main(int argc, char **argv)
{
  static char record[6 * FIELD + 8];
  for (unsigned i = 0; i < sizeof record; i++)
    record[i] = 'x';
  CHECK_EQ(sys1(ZG_SYS_uname, record), 0);
  CHECK(str_eq(record, "Linux"), record[0]);
  CHECK(str_eq(record + 4 * FIELD, "m68k"), record[4 * FIELD]);
  /* Every field ends inside its 65 bytes; nothing past the record. */
  for (int i = 0; i < 6; i++)
    CHECK_EQ(record[i * FIELD + FIELD - 1], 0);
  CHECK_EQ(record[6 * FIELD], 'x');

  const char *want = argc > 1 ? argv[1] : "host";
  if (str_eq(want, "host")) {
    read_host_release();
    want = host_release;
  }
  CHECK(str_eq(record + 2 * FIELD, want), zg_strlen(record + 2 * FIELD));
  if (!str_eq(record + 2 * FIELD, want)) {
    zg_puts(record + 2 * FIELD);
    zg_puts("\n");
  }

  CHECK_EQ(sys1(ZG_SYS_uname, 0x10), -14);
  /* The record must fit: its last byte on an unmapped page is refused. */
  long pages = sys6(ZG_SYS_mmap2, 0, 2 * 8192, 3, 0x22, -1, 0);
  CHECK_EQ(sys2(ZG_SYS_munmap, pages + 8192, 8192), 0);
  CHECK_EQ(sys1(ZG_SYS_uname, pages + 8192 - 6 * FIELD + 1), -14);
  CHECK_EQ(sys1(ZG_SYS_uname, pages + 8192 - 6 * FIELD), 0);
  return finish();
}
