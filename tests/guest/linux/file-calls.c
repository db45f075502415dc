/* File and directory calls in a fresh directory under /tmp: open, creat,
   read, write, lseek, _llseek, pread64, stat, fstat, stat64, getdents64,
   rename, unlink, mkdir, rmdir, chdir, getcwd, and readlink of
   /proc/self/exe. */
#include "check.h"

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_TRUNC 0x200
#define O_DIRECTORY 0x4000
#define O_LARGEFILE 0x20000

static char dir[64], path[96], other[96], sub[96];
static unsigned char buf[512];

/* Builds the names from the process id, so that runs at the same time do not share a directory. */
static void make_names(void)
{
  char pid[16];
  long p = sys0(ZG_SYS_getpid);
  int n = 0;
  char digits[16];
  /* Digits come out lowest first and are reversed below: 407 gives 7, 0, 4. */
  do {
    digits[n++] = (char)('0' + p % 10);
    p /= 10;
  } while (p);
  for (int i = 0; i < n; i++)
    pid[i] = digits[n - 1 - i];
  pid[n] = 0;
  str_copy(dir, "/tmp/zorv-file-calls-");
  str_cat(dir, pid);
  str_copy(path, dir);
  str_cat(path, "/data");
  str_copy(other, dir);
  str_cat(other, "/renamed");
  str_copy(sub, dir);
  str_cat(sub, "/sub");
}

int main(void)
{
  make_names();
  CHECK_EQ(sys2(ZG_SYS_mkdir, dir, 0700), 0);
  CHECK_EQ(sys2(ZG_SYS_mkdir, dir, 0700), -17);

  long fd = sys3(ZG_SYS_open, path, O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE, 0600);
  CHECK(fd >= 3, fd);
  CHECK_EQ(sys3(ZG_SYS_write, fd, "hello, file", 11), 11);
  CHECK_EQ(sys3(ZG_SYS_lseek, fd, 7, 0), 7);
  /* From offset 7 of 11 only four bytes remain, so the read is short. */
  CHECK_EQ(sys3(ZG_SYS_read, fd, buf, sizeof buf), 4);
  CHECK(mem_eq(buf, "file", 4), buf[0]);
  CHECK_EQ(sys3(ZG_SYS_lseek, fd, -2, 2), 9);
  /* _llseek returns the 64-bit offset through memory. */
  unsigned long long off = 0;
  CHECK_EQ(sys5(ZG_SYS__llseek, fd, 0, 3, &off, 0), 0);
  CHECK_EQ((long)off, 3);
  /* The last two arguments are the high and low halves of the offset. The read starts at 0
     although the file position is 3. */
  CHECK_EQ(sys5(NR_pread64, fd, buf, 5, 0, 0), 5);
  CHECK(mem_eq(buf, "hello", 5), buf[0]);

  unsigned char st[64];
  CHECK_EQ(sys2(NR_fstat, fd, st), 0);
  CHECK_EQ(be32(st + 20), 11);
  /* The mode is the upper half of this big-endian word; the shift drops the link count. Octal
     0100000 marks a regular file. */
  CHECK_EQ((be32(st + 8) >> 16) & 0170000, 0100000);
  unsigned char st64[96];
  CHECK_EQ(sys2(ZG_SYS_stat64, path, st64), 0);
  /* The size has 64 bits at offset 40; this is its low word. */
  CHECK_EQ(be32(st64 + 44), 11);
  CHECK_EQ(be32(st64 + 14) & 0777, 0600);
  CHECK_EQ(sys2(NR_stat, path, st), 0);
  CHECK_EQ(sys2(NR_stat, "/nonexistent/x", st), -2);
  CHECK_EQ(sys1(ZG_SYS_close, fd), 0);
  CHECK_EQ(sys1(ZG_SYS_close, fd), -9);

  /* The target exists before the rename, which must replace it. */
  long c = sys2(NR_creat, other, 0644);
  CHECK(c >= 3, c);
  sys1(ZG_SYS_close, c);
  CHECK_EQ(sys2(ZG_SYS_rename, path, other), 0);
  CHECK_EQ(sys2(ZG_SYS_access, path, 0), -2);
  CHECK_EQ(sys2(ZG_SYS_mkdir, sub, 0755), 0);

  /* getdents64: ".", "..", "renamed" and "sub", in the guest layout. */
  long d = sys3(ZG_SYS_open, dir, O_RDONLY | O_DIRECTORY, 0);
  CHECK(d >= 3, d);
  long n = sys3(ZG_SYS_getdents64, d, buf, sizeof buf);
  CHECK(n > 0, n);
  int entries = 0, seen_renamed = 0;
  /* Each record holds its length at 16, its type at 18 and its name from 19. The length leads to
     the next record, so a wrong one would break the walk. */
  for (long pos = 0; pos < n; entries++) {
    unsigned reclen = (buf[pos + 16] << 8) | buf[pos + 17];
    if (str_eq((char *)buf + pos + 19, "renamed"))
      seen_renamed = buf[pos + 18] == 8; /* DT_REG */
    pos += reclen;
  }
  CHECK_EQ(entries, 4);
  CHECK(seen_renamed, 0);
  sys1(ZG_SYS_close, d);

  CHECK_EQ(sys1(ZG_SYS_chdir, sub), 0);
  char cwd[128];
  /* The result counts the closing NUL, hence the added 1. */
  CHECK_EQ(sys2(ZG_SYS_getcwd, cwd, sizeof cwd), zg_strlen(sub) + 1);
  CHECK(str_eq(cwd, sub), 0);
  CHECK_EQ(sys2(ZG_SYS_getcwd, cwd, 4), -34);
  /* Leaves the directory before it is removed. The first rmdir finds it still filled and gives
     ENOTEMPTY; it succeeds once "sub" and the file are gone. */
  CHECK_EQ(sys1(ZG_SYS_chdir, "/"), 0);
  CHECK_EQ(sys1(ZG_SYS_rmdir, dir), -39);
  CHECK_EQ(sys1(ZG_SYS_rmdir, sub), 0);
  CHECK_EQ(sys1(ZG_SYS_unlink, other), 0);
  CHECK_EQ(sys1(ZG_SYS_unlink, other), -2);
  CHECK_EQ(sys1(ZG_SYS_rmdir, dir), 0);

  /* readlink of /proc/self/exe: the program itself, cut to the buffer, no NUL. */
  char exe[256];
  long len = sys3(NR_readlink, "/proc/self/exe", exe, sizeof exe);
  CHECK(len > 0 && exe[0] == '/', len);
  int named = 0;
  /* The path has no NUL, so the search is bounded by len: the last start compared is len - 10. */
  for (long i = 0; i + 10 <= len; i++)
    named |= mem_eq(exe + i, "file-calls", 10);
  CHECK(named, len);
  /* The fourth byte shows whether the call writes past the 3 bytes it was given. */
  char small[4] = {'#', '#', '#', '#'};
  CHECK_EQ(sys3(NR_readlink, "/proc/self/exe", small, 3), 3);
  CHECK_EQ(small[3], '#');
  return finish();
}
