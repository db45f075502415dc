/* Corners of three supported calls, compared with the same program on the
   host:
   - directory offsets: every d_off of getdents and getdents64 on a directory
     of a few hundred entries (on ext4 the host's are 64-bit hashes) must be
     a position that lseek takes back, also through a dup of the descriptor,
     and after which the next read gives the entry that followed;
   - clone without CLONE_VM and with a termination signal other than
     SIGCHLD: a child only a wait with __WCLONE or __WALL sees, which sends
     its parent the signal it was given (none for 0);
   - mount with no type and no data for a bind, a remount and a change of
     propagation: whatever the privileges, never EFAULT. */
#include "../mapping/mapping.h"

#define K_mount NR(21, SYS_mount)
#define K_mkdir NR(39, SYS_mkdir)
#define K_rmdir NR(40, SYS_rmdir)
#define K_dup NR(41, SYS_dup)
#define K_umount2 NR(52, SYS_umount2)
#define K_clone NR(120, SYS_clone)
#define K_getdents NR(141, SYS_getdents)
#define K_getdents64 NR(220, SYS_getdents64)

enum { O_CREAT_ = 0100, WCLONE = (int)0x80000000, WALL = 0x40000000, WNOHANG_ = 1 };
enum { MS_RDONLY_ = 1, MS_REMOUNT_ = 32, MS_BIND_ = 4096, MS_REC_ = 16384, MS_PRIVATE_ = 1 << 18,
       MNT_DETACH_ = 2 };
enum { ENTRIES = 300, MAX_SEEN = ENTRIES + 8 };

static void show(const char *what, long value)
{
  put_str(what);
  put_str(" ");
  put_num(value);
  put_str("\n");
}

static void name_of(char *out, const char *prefix, long pid, long i)
{
  char *p = out;
  while (*prefix)
    *p++ = *prefix++;
  char digits[24];
  int n = 0;
  long v = pid * 1000 + i;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n)
    *p++ = digits[--n];
  *p = 0;
}

static int same(const char *a, const char *b)
{
  while (*a && *a == *b)
    a++, b++;
  return *a == *b;
}

static void copy(char *to, const char *from)
{
  while ((*to++ = *from++))
    ;
}

/* One entry as read: its name and the offset that follows it. */
struct seen {
  char name[32];
  unsigned long long off;
};

/* Reads the whole directory with small buffers; wide: getdents64. */
static int read_all(long fd, int wide, struct seen *out)
{
  char buf[256] __attribute__((aligned(8)));
  int n = 0;
  for (;;) {
    long got = K3(wide ? K_getdents64 : K_getdents, fd, buf, sizeof buf);
    if (got <= 0)
      return got < 0 ? (int)got : n;
    for (long at = 0; at < got;) {
      char *e = buf + at;
      unsigned long long off;
      unsigned short reclen;
      const char *name;
      if (wide) {
        off = *(unsigned long long *)(e + 8);
        reclen = *(unsigned short *)(e + 16);
        name = e + 19;
      } else {
        off = *(unsigned long *)(e + sizeof(long));
        reclen = *(unsigned short *)(e + 2 * sizeof(long));
        name = e + 2 * sizeof(long) + 2;
      }
      if (n < MAX_SEEN) {
        copy(out[n].name, name);
        out[n].off = off;
      }
      n++;
      at += reclen;
    }
  }
}

/* The name of the next entry after a seek to off, or "" at the end. */
static long name_after(long fd, int wide, unsigned long long off, char *name)
{
  name[0] = 0;
  long r = K3(K_lseek, fd, (long)off, 0);
  if (r < 0 || (unsigned long long)r != off)
    return r < 0 ? r : -1000;
  char buf[256] __attribute__((aligned(8)));
  long got = K3(wide ? K_getdents64 : K_getdents, fd, buf, sizeof buf);
  if (got > 0)
    copy(name, wide ? buf + 19 : buf + 2 * sizeof(long) + 2);
  return got < 0 ? got : 0;
}

/* dir/entry-i */
static void entry_path(char *out, const char *dir, long i)
{
  copy(out, dir);
  while (*out)
    out++;
  name_of(out, "/entry-", 0, i);
}

static void directory_offsets(long pid)
{
  char dir[48], path[96];
  name_of(dir, "dirents-", pid, 0);
  K2(K_mkdir, dir, 0700);
  for (long i = 0; i < ENTRIES; i++) {
    entry_path(path, dir, i);
    long fd = K3(K_open, path, O_CREAT_ | 1, 0600);
    if (fd >= 0)
      K1(K_close, fd);
  }
  static struct seen all[MAX_SEEN];
  for (int wide = 0; wide < 2; wide++) {
    long fd = K3(K_open, dir, 0, 0);
    int n = read_all(fd, wide, all);
    put_str(wide ? "getdents64" : "getdents");
    show(" entries", n);
    long other = K1(K_dup, fd);
    int good = 0, bad = 0;
    long first_failure = 0;
    for (int i = 0; i + 1 < n && i + 1 < MAX_SEEN; i++) {
      char next[256];
      long r = name_after((i & 1) ? other : fd, wide, all[i].off, next);
      if (r == 0 && same(next, all[i + 1].name)) {
        good++;
      } else {
        if (!bad)
          first_failure = r;
        bad++;
      }
    }
    show(" seeks that give the next entry", good);
    show(" seeks that do not", bad);
    if (bad)
      show(" first failure", first_failure);
    /* The offset after the last entry is the end. */
    char next[256];
    show(" seek to the last offset", name_after(fd, wide, all[n - 1].off, next));
    show(" entry after it", next[0] != 0);
    K1(K_close, other);
    K1(K_close, fd);
  }
  for (long i = 0; i < ENTRIES; i++) {
    entry_path(path, dir, i);
    K1(K_unlink, path);
  }
  K1(K_rmdir, dir);
}

static volatile int usr1_count;

static void on_usr1(int sig)
{
  (void)sig;
  usr1_count++;
}

/* A child by clone with exit signal sig that exits with status 7. */
static long clone_child(long sig)
{
  long pid = K2(K_clone, sig, 0);
  if (pid == 0)
    K1(K_exit, 7);
  return pid;
}

static void clone_children(void)
{
  khandle(10, on_usr1);
  static const struct {
    const char *what;
    long signal;
    int first_options, second_options; /* the first may not see the child */
  } cases[] = {
      {"signal 0", 0, 0, WCLONE},
      {"signal 0, __WALL", 0, WALL, 0},
      {"SIGUSR1", 10, 0, WCLONE},
      {"SIGCHLD", 17, WCLONE, 0},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    usr1_count = 0;
    long pid = clone_child(cases[i].signal);
    put_str(cases[i].what);
    put_str(": ");
    int status = -1;
    long r;
    /* A wait that does not see the child fails at once (ECHILD). */
    while ((r = K4(K_wait4, pid, &status, cases[i].first_options | WNOHANG_, 0)) == 0)
      K0(K_getpid);
    show("first wait", r == pid ? 1 : r);
    if (r != pid) {
      r = K4(K_wait4, pid, &status, cases[i].second_options, 0);
      show("  second wait", r == pid ? 1 : r);
    }
    show("  status", status);
    K0(K_getpid);
    show("  SIGUSR1 received", usr1_count);
  }
}

static void mounts(long pid)
{
  char source[48], target[48];
  name_of(source, "mount-source-", pid, 0);
  name_of(target, "mount-target-", pid, 0);
  K2(K_mkdir, source, 0700);
  K2(K_mkdir, target, 0700);
  long bind = K5(K_mount, source, target, 0, MS_BIND_, 0);
  show("bind mount, EFAULT", bind == -14);
  show("bind mount", bind);
  static const struct {
    const char *what;
    int with_source;
    long flags;
  } later[] = {
      {"recursive bind", 1, MS_BIND_ | MS_REC_},
      {"remount read-only", 0, MS_REMOUNT_ | MS_BIND_ | MS_RDONLY_},
      {"make private", 0, MS_PRIVATE_},
  };
  for (unsigned i = 0; i < sizeof later / sizeof later[0]; i++) {
    long r = K5(K_mount, later[i].with_source ? source : 0, target, 0, later[i].flags, 0);
    put_str(later[i].what);
    show(", EFAULT", r == -14);
    put_str(later[i].what);
    show("", r);
  }
  while (K2(K_umount2, target, MNT_DETACH_) == 0)
    ;
  K1(K_rmdir, target);
  K1(K_rmdir, source);
}

int main(void)
{
  long pid = K0(K_getpid);
  directory_offsets(pid);
  clone_children();
  mounts(pid);
  return 0;
}
