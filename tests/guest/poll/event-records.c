/* The records of eventfd and inotify descriptors, in the machine's own byte
   order: an eventfd's 8-byte counter written and read (counter and semaphore
   modes, several buffers, copies by dup, dup2, dup3 and fcntl, a forked
   child), and inotify events (create, modify, rename, delete, the watch's
   end; several in one read, one at a time, across buffers). A number that
   an eventfd had and a pipe then gets carries bytes unchanged. The same
   source runs on the host. */
#include <stdio.h>
#include <string.h>

#include "kernel.h"

#define K_open NR(5, SYS_open)
#define K_unlink NR(10, SYS_unlink)
#define K_fork NR(2, SYS_fork)
#define K_exit NR(1, SYS_exit)
#define K_rename NR(38, SYS_rename)
#define K_mkdir NR(39, SYS_mkdir)
#define K_rmdir NR(40, SYS_rmdir)
#define K_dup NR(41, SYS_dup)
#define K_fcntl NR(55, SYS_fcntl)
#define K_wait4 NR(114, SYS_wait4)
#define K_readv NR(145, SYS_readv)
#define K_writev NR(146, SYS_writev)
#define K_inotify_add_watch NR(285, SYS_inotify_add_watch)
#define K_inotify_rm_watch NR(286, SYS_inotify_rm_watch)
#define K_eventfd NR(319, SYS_eventfd)
#define K_eventfd2 NR(324, SYS_eventfd2)
#define K_dup3 NR(326, SYS_dup3)
#define K_inotify_init1 NR(328, SYS_inotify_init1)

enum { K_EFD_SEMAPHORE = 1, K_F_DUPFD = 0, K_O_WRONLY = 1 };
enum { K_IN_MODIFY = 0x2, K_IN_MOVED_FROM = 0x40, K_IN_MOVED_TO = 0x80, K_IN_CREATE = 0x100,
       K_IN_DELETE = 0x200, K_IN_DELETE_SELF = 0x400 };

struct kiovec {
  void *base;
  unsigned long len;
};

struct kinotify_event {
  int wd;
  unsigned int mask;
  unsigned int cookie;
  unsigned int len;
};

static unsigned long long value(long fd)
{
  unsigned long long v = 0xdeadbeefdeadbeefull;
  long r = K3(K_read, fd, &v, sizeof v);
  return r == 8 ? v : (unsigned long long)r;
}

static long put(long fd, unsigned long long v) { return K3(K_write, fd, &v, sizeof v); }

static void eventfd_counter(void)
{
  long e = K1(K_eventfd, 5);
  printf("eventfd(5): write 1 -> %ld, ", put(e, 1));
  printf("read %llu\n", value(e));
  printf("write 0x0102030405060708 -> %ld, ", put(e, 0x0102030405060708ull));
  printf("read %#llx\n", value(e));

  /* A write takes exactly 8 bytes; a longer read gives 8. */
  unsigned long long pair[2] = {40, 1000};
  printf("16-byte write -> %ld, ", K3(K_write, e, pair, 16));
  printf("8-byte write -> %ld\n", K3(K_write, e, pair, 8));
  pair[0] = pair[1] = 0;
  long r16 = K3(K_read, e, pair, 16);
  printf("16-byte read -> %ld: %llu, %llu\n", r16, pair[0], pair[1]);
  printf("4-byte write -> %ld, ", K3(K_write, e, pair, 4));
  printf("4-byte read -> %ld\n", K3(K_read, e, pair, 4));
  printf("all ones -> %ld, ", put(e, ~0ull));
  printf("the largest value -> %ld\n", put(e, 0xfffffffffffffffeull));
  printf("read %#llx\n", value(e));

  /* The counter across two buffers, 3 and 5 bytes. */
  unsigned long long in = 0x1122334455667788ull, out = 0;
  struct kiovec w[1] = {{&in, 8}};
  struct kiovec r[2] = {{&out, 3}, {(char *)&out + 3, 5}};
  printf("writev -> %ld, ", K3(K_writev, e, w, 1));
  long rv = K3(K_readv, e, r, 2);
  printf("readv -> %ld: %#llx\n", rv, out);

  /* Copies of the descriptor carry counters the same way; so does the
     original once a copy is closed. */
  long d = K1(K_dup, e);
  long d2 = K2(K_dup2, e, 60);
  long d3 = K3(K_dup3, e, 61, 0);
  long d4 = K3(K_fcntl, e, K_F_DUPFD, 70);
  printf("copies %s\n", d > 0 && d2 == 60 && d3 == 61 && d4 >= 70 ? "made" : "failed");
  put(d, 7);
  printf("written through dup, read through the original: %llu\n", value(e));
  put(d2, 8);
  printf("dup2: %llu, ", value(d3));
  put(d4, 9);
  printf("F_DUPFD: %llu\n", value(d2));
  K1(K_close, d);
  K1(K_close, d2);
  put(e, 11);
  printf("after closing two copies: %llu\n", value(d3));

  /* A forked child has the same descriptors. */
  put(e, 12);
  fflush(stdout);
  long pid = K0(K_fork);
  if (pid == 0) {
    printf("child reads %llu\n", value(e));
    fflush(stdout);
    K1(K_exit, 0);
  }
  int status = -1;
  K4(K_wait4, pid, &status, 0, 0);
  printf("child status %d\n", status);
  K1(K_close, d3);
  K1(K_close, d4);

  /* The number goes to a pipe: raw bytes in order. */
  K1(K_close, e);
  int p[2];
  K1(K_pipe, p);
  if (p[0] != e)
    K2(K_dup2, p[0], e);
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  K3(K_write, p[1], bytes, 8);
  memset(bytes, 0, sizeof bytes);
  printf("pipe at the eventfd's number reads %ld:", K3(K_read, e, bytes, 8));
  for (int i = 0; i < 8; i++)
    printf(" %d", bytes[i]);
  printf("\n");
  K1(K_close, e);
  K1(K_close, p[0]);
  K1(K_close, p[1]);
}

static void eventfd_semaphore(void)
{
  long s = K2(K_eventfd2, 3, K_EFD_SEMAPHORE | K_O_NONBLOCK);
  printf("semaphore of 3:");
  for (int i = 0; i < 4; i++)
    printf(" %lld", (long long)value(s));
  printf("\n");
  printf("post 2 -> %ld, then", put(s, 2));
  printf(" %llu", value(s));
  printf(" %llu\n", value(s));
  K1(K_close, s);
}

/* Every event in buf, r bytes, as numbers and the name. */
static void show_events(const char *what, long r, const char *buf, long wd_dir, long wd_file,
                        unsigned int *cookie)
{
  printf("%s: %ld bytes\n", what, r);
  for (long at = 0; r > 0 && at + (long)sizeof(struct kinotify_event) <= r;) {
    struct kinotify_event ev;
    memcpy(&ev, buf + at, sizeof ev);
    const char *name = buf + at + sizeof ev;
    const char *watch = ev.wd == wd_dir ? "dir" : ev.wd == wd_file ? "file" : "?";
    printf("  wd %d (%s) mask %#x len %u name \"%s\"", ev.wd, watch, ev.mask, ev.len,
           ev.len ? name : "");
    if (ev.mask & (K_IN_MOVED_FROM | K_IN_MOVED_TO)) {
      if (*cookie == 0)
        *cookie = ev.cookie;
      printf(" cookie %s", ev.cookie != 0 && ev.cookie == *cookie ? "paired" : "unpaired");
    } else {
      printf(" cookie %u", ev.cookie);
    }
    printf("\n");
    at += sizeof ev + ev.len;
  }
}

static void inotify_events(void)
{
  char dir[48], file[128], moved[128];
  snprintf(dir, sizeof dir, "/tmp/zorv-event-records-%ld", K0(K_getpid));
  snprintf(file, sizeof file, "%s/alpha", dir);
  snprintf(moved, sizeof moved, "%s/beta-with-a-longer-name", dir);
  if (K2(K_mkdir, dir, 0700) != 0) {
    printf("mkdir failed\n");
    return;
  }
  long in = K1(K_inotify_init1, K_O_NONBLOCK);
  long wd_dir = K3(K_inotify_add_watch, in, dir,
                   K_IN_CREATE | K_IN_MODIFY | K_IN_DELETE | K_IN_MOVED_FROM | K_IN_MOVED_TO);
  printf("watch of the directory: %ld\n", wd_dir);

  long f = K3(K_open, file, K_O_CREAT | K_O_WRONLY, 0600);
  K3(K_write, f, "x", 1);
  K1(K_close, f);
  long wd_file = K3(K_inotify_add_watch, in, file, K_IN_DELETE_SELF);
  printf("watch of the file: %ld\n", wd_file);
  char buf[4096] __attribute__((aligned(4)));
  unsigned int cookie = 0;
  show_events("create and modify", K3(K_read, in, buf, sizeof buf), buf, wd_dir, wd_file, &cookie);

  K2(K_rename, file, moved);
  /* One event per read when the buffer holds only one. */
  long one = sizeof(struct kinotify_event) + 32;
  show_events("rename, first of two", K3(K_read, in, buf, one), buf, wd_dir, wd_file, &cookie);
  show_events("rename, second", K3(K_read, in, buf, one), buf, wd_dir, wd_file, &cookie);
  printf("empty: %ld\n", K3(K_read, in, buf, sizeof buf));

  K1(K_unlink, moved);
  /* Across buffers: the first holds exactly the two events of the file's
     watch, its deletion and the watch's end. */
  char first[2 * sizeof(struct kinotify_event)] __attribute__((aligned(4)));
  struct kiovec v[2] = {{first, sizeof first}, {buf, sizeof buf}};
  long r = K3(K_readv, in, v, 2);
  printf("delete, readv: %ld\n", r);
  show_events("  first buffer", r < (long)sizeof first ? r : (long)sizeof first, first, wd_dir,
              wd_file, &cookie);
  show_events("  second buffer", r > (long)sizeof first ? r - (long)sizeof first : 0, buf, wd_dir,
              wd_file, &cookie);
  K2(K_inotify_rm_watch, in, wd_dir);
  show_events("watch removed", K3(K_read, in, buf, sizeof buf), buf, wd_dir, wd_file, &cookie);
  K1(K_close, in);
  K1(K_rmdir, dir);
}

int main(void)
{
  eventfd_counter();
  eventfd_semaphore();
  inotify_events();
  return 0;
}
