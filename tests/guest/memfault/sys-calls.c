/* Paths, records, arrays and result slots of the path, file, stat, process,
   memory, time, signal, descriptor, poll, epoll and message-queue calls put
   into a guest page that faults on the host (a shared file mapping past the
   file's end): every call answers what Linux answers, and the process goes
   on to the next. A few rows put an array across the end of the good page
   before it. */
#include "memfault.h"

enum {
  NR_access = 33, NR_mkdir = 39, NR_times = 43, NR_getrlimit = 76, NR_getrusage = 77,
  NR_setitimer = 104, NR_getitimer = 105, NR_sysinfo = 116, NR_sigprocmask = 126,
  NR_getresuid = 165, NR_poll = 168, NR_rt_sigtimedwait = 177, NR_getresuid32 = 209,
  NR_mincore = 237, NR_epoll_create1 = 325, NR_epoll_ctl = 250, NR_epoll_wait = 251,
  NR_mq_open = 271, NR_mq_unlink = 272, NR_mq_getsetattr = 276, NR_pselect6 = 301,
  NR_ppoll = 302, NR_epoll_pwait = 315, NR_clock_nanosleep = 262, NR_readlinkat = 298,
  NR_fstatat64 = 293, NR_prlimit64 = 339, NR_sigaction = 67, NR_sigpending = 73,
  NR_waitpid = 7, NR_sched_getparam = 155, NR_splice = 306, NR_openat = 288,
  NR_statfs64 = 263, NR_truncate64 = 193, NR_utimensat = 316, NR_getdents = 141
};
enum { EPOLLIN_ = 1, EPOLL_CTL_ADD_ = 1, ECHILD_ = -10, AT_FDCWD_ = -100 };

/* A call and Linux's answer; arguments left out are 0. */
struct row {
  const char *name;
  long want, number, a[6];
};

/* The row table is built at run time; gcc clears it with memset. */
void *memset(void *d, int c, unsigned long n)
{
  volatile unsigned char *p = d;
  while (n--)
    *p++ = (unsigned char)c;
  return d;
}

static void put_num(char *d, long n)
{
  char t[12];
  int k = 0;
  do
    t[k++] = (char)('0' + n % 10);
  while ((n /= 10) != 0);
  while (k)
    *d++ = t[--k];
  *d = 0;
}

static void run(const struct row *rows, int count)
{
  for (int i = 0; i < count; i++) {
    const struct row *r = &rows[i];
    long got = zg_syscall(r->number, r->a[0], r->a[1], r->a[2], r->a[3], r->a[4], r->a[5]);
    if (got != r->want) {
      zg_puts("FAIL ");
      zg_puts(r->name);
      zg_puts(": ");
      zg_put_dec(1, got);
      zg_puts(" want ");
      zg_put_dec(1, r->want);
      zg_puts("\n");
      check_failures++;
    }
  }
}

int main(void)
{
  char path[32];
  mf_own_path(path, "memfault-sys-calls-");
  char *p = mf_sigbus_page(path);
  CHECK(p != 0, 0);
  if (!p)
    return finish();
  long bad = (long)p;
  /* Records that end in the good page before p, or run into p. */
  long edge8 = bad - 8, edge12 = bad - 12;

  int fds[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], "xy", 2), 2);
  long dir = sys3(ZG_SYS_open, "/", 0x4000 /* O_DIRECTORY */, 0);
  CHECK(dir >= 0, dir);

  /* One ready descriptor in an epoll set; two for the row whose second
     event runs into the page. */
  long ep = sys1(NR_epoll_create1, 0);
  unsigned long event[3] = {EPOLLIN_, 0, 7};
  CHECK_EQ(sys4(NR_epoll_ctl, ep, EPOLL_CTL_ADD_, fds[0], event), 0);
  long ep2 = sys1(NR_epoll_create1, 0);
  long dup_read = sys1(ZG_SYS_dup, fds[0]);
  CHECK_EQ(sys4(NR_epoll_ctl, ep2, EPOLL_CTL_ADD_, fds[0], event), 0);
  CHECK_EQ(sys4(NR_epoll_ctl, ep2, EPOLL_CTL_ADD_, dup_read, event), 0);

  /* A pollfd for the good page's last entry. */
  long *edge_poll = (long *)edge8;
  edge_poll[0] = fds[0];
  edge_poll[1] = (long)EPOLLIN_ << 16;

  static char queue[32] = "zorv-memfault-";
  put_num(queue + 14, sys0(ZG_SYS_getpid));
  sys1(NR_mq_unlink, queue);
  long q = sys4(NR_mq_open, queue, MF_O_RDWR | MF_O_CREAT, 0600, 0);
  CHECK(q >= 0, q);

  unsigned long ts[2] = {0, 1000};
  long scratch[4];
  long file = sys3(ZG_SYS_open, "/proc/self/exe", 0, 0);
  CHECK(file >= 0, file);

  const struct row rows[] = {
      /* Paths. */
      {"open", MF_EFAULT, ZG_SYS_open, {bad}},
      {"openat", MF_EFAULT, NR_openat, {AT_FDCWD_, bad}},
      {"stat64 path", MF_EFAULT, ZG_SYS_stat64, {bad, (long)scratch}},
      {"fstatat64 path", MF_EFAULT, NR_fstatat64, {AT_FDCWD_, bad, (long)scratch}},
      {"statfs64 path", MF_EFAULT, NR_statfs64, {bad, 84, (long)scratch}},
      {"readlink path", MF_EFAULT, NR_readlink, {bad, (long)scratch, 8}},
      {"readlinkat path", MF_EFAULT, NR_readlinkat, {AT_FDCWD_, bad, (long)scratch, 8}},
      {"access", MF_EFAULT, NR_access, {bad}},
      {"mkdir", MF_EFAULT, NR_mkdir, {bad, 0700}},
      {"unlink", MF_EFAULT, ZG_SYS_unlink, {bad}},
      {"rename second", MF_EFAULT, ZG_SYS_rename, {(long)"memfault-no-such", bad}},
      {"chdir", MF_EFAULT, ZG_SYS_chdir, {bad}},
      {"truncate64", MF_EFAULT, NR_truncate64, {bad}},
      {"execve", MF_EFAULT, ZG_SYS_execve, {bad}},
      {"utimensat times", MF_EFAULT, NR_utimensat, {AT_FDCWD_, (long)".", bad}},
      /* Results written by the emulator. */
      {"stat64 record", MF_EFAULT, ZG_SYS_stat64, {(long)"/", bad}},
      {"fstat64 record", MF_EFAULT, ZG_SYS_fstat64, {dir, bad}},
      {"statfs64 record", MF_EFAULT, NR_statfs64, {(long)"/", 84, bad}},
      {"readlink exe", MF_EFAULT, NR_readlink, {(long)"/proc/self/exe", bad, 64}},
      {"getcwd", MF_EFAULT, ZG_SYS_getcwd, {bad, 256}},
      {"getdents64", MF_EFAULT, ZG_SYS_getdents64, {dir, bad, 4096}},
      {"getdents", MF_EFAULT, NR_getdents, {dir, bad, 4096}},
      {"_llseek result", MF_EFAULT, ZG_SYS__llseek, {dir, 0, 0, bad}},
      {"gettimeofday", MF_EFAULT, ZG_SYS_gettimeofday, {bad}},
      {"clock_gettime", MF_EFAULT, ZG_SYS_clock_gettime, {0, bad}},
      {"time", MF_EFAULT, ZG_SYS_time, {bad}},
      {"times", MF_EFAULT, NR_times, {bad}},
      {"getitimer", MF_EFAULT, NR_getitimer, {0, bad}},
      {"uname", MF_EFAULT, ZG_SYS_uname, {bad}},
      {"sysinfo", MF_EFAULT, NR_sysinfo, {bad}},
      {"getrlimit", MF_EFAULT, NR_getrlimit, {7, bad}},
      {"prlimit64 old", MF_EFAULT, NR_prlimit64, {0, 7, 0, bad}},
      {"getrusage", MF_EFAULT, NR_getrusage, {0, bad}},
      {"getresuid", MF_EFAULT, NR_getresuid, {bad, bad, bad}},
      {"getresuid32", MF_EFAULT, NR_getresuid32, {bad, bad, bad}},
      {"sched_getparam", MF_EFAULT, NR_sched_getparam, {0, bad}},
      {"mincore vector", MF_EFAULT, NR_mincore, {(long)p - MF_PAGE, MF_PAGE, bad}},
      {"sigpending", MF_EFAULT, NR_sigpending, {bad}},
      {"rt_sigprocmask old", MF_EFAULT, ZG_SYS_rt_sigprocmask, {0, 0, bad, 8}},
      {"sigprocmask old", MF_EFAULT, NR_sigprocmask, {0, 0, bad}},
      {"rt_sigaction old", MF_EFAULT, ZG_SYS_rt_sigaction, {10, 0, bad, 8}},
      {"sigaction old", MF_EFAULT, NR_sigaction, {10, 0, bad}},
      {"pipe", MF_EFAULT, ZG_SYS_pipe, {bad}},
      {"pipe2", MF_EFAULT, NR_pipe2, {bad}},
      {"fcntl F_GETLK", MF_EFAULT, ZG_SYS_fcntl, {fds[0], 5, bad}},
      {"fcntl64 F_GETLK64", MF_EFAULT, NR_fcntl64, {fds[0], 12, bad}},
      /* Records read by the emulator. */
      {"nanosleep request", MF_EFAULT, ZG_SYS_nanosleep, {bad}},
      {"nanosleep remainder", 0, ZG_SYS_nanosleep, {(long)ts, bad}},
      {"clock_nanosleep", MF_EFAULT, NR_clock_nanosleep, {1, 0, bad}},
      {"setitimer", MF_EFAULT, NR_setitimer, {0, bad}},
      {"rt_sigaction new", MF_EFAULT, ZG_SYS_rt_sigaction, {10, bad, 0, 8}},
      {"sigaction new", MF_EFAULT, NR_sigaction, {10, bad}},
      {"rt_sigprocmask new", MF_EFAULT, ZG_SYS_rt_sigprocmask, {0 /* SIG_BLOCK */, bad, 0, 8}},
      {"sigprocmask new", MF_EFAULT, NR_sigprocmask, {0 /* SIG_BLOCK */, bad}},
      {"rt_sigtimedwait set", MF_EFAULT, NR_rt_sigtimedwait, {bad, 0, (long)ts, 8}},
      {"readv vector", MF_EFAULT, ZG_SYS_readv, {fds[0], bad, 1}},
      {"writev vector", MF_EFAULT, ZG_SYS_writev, {fds[1], bad, 1}},
      {"writev across the edge", MF_EFAULT, ZG_SYS_writev, {fds[1], edge8, 2}},
      {"mmap arguments", MF_EFAULT, ZG_SYS_mmap, {bad}},
      {"splice offset", MF_EFAULT, NR_splice, {file, bad, fds[1], 0, 1}},
      {"select", MF_EFAULT, NR_newselect, {4, bad}},
      {"select timeout", MF_EFAULT, NR_newselect, {0, 0, 0, 0, bad}},
      {"old select block", MF_EFAULT, NR_select_old, {bad}},
      {"pselect6 set", MF_EFAULT, NR_pselect6, {4, bad}},
      {"pselect6 timeout", MF_EFAULT, NR_pselect6, {0, 0, 0, 0, bad}},
      {"poll", MF_EFAULT, NR_poll, {bad, 1}},
      {"poll across the edge", MF_EFAULT, NR_poll, {edge8, 2}},
      {"poll edge entry", 1, NR_poll, {edge8, 1}},
      {"ppoll timeout", MF_EFAULT, NR_ppoll, {(long)edge_poll, 1, bad, 0, 8}},
      {"ppoll mask", MF_EFAULT, NR_ppoll, {(long)edge_poll, 1, (long)ts, bad, 8}},
      {"epoll_ctl event", MF_EFAULT, NR_epoll_ctl, {ep, EPOLL_CTL_ADD_, fds[1], bad}},
      {"epoll_wait", MF_EFAULT, NR_epoll_wait, {ep, bad, 1}},
      {"epoll_pwait", MF_EFAULT, NR_epoll_pwait, {ep, bad, 1}},
      {"epoll_pwait mask", MF_EFAULT, NR_epoll_pwait, {ep, (long)scratch, 1, 0, bad, 8}},
      /* These two write over edge_poll. */
      {"epoll_wait edge event", 1, NR_epoll_wait, {ep, edge12, 1}},
      {"epoll_wait second event in the page", 1, NR_epoll_wait, {ep2, edge12, 2}},
      {"mq_open name", MF_EFAULT, NR_mq_open, {bad, MF_O_RDWR}},
      {"mq_open attributes", MF_EFAULT, NR_mq_open,
       {(long)"zorv-memfault-never", MF_O_RDWR | MF_O_CREAT, 0600, bad}},
      {"mq_unlink name", MF_EFAULT, NR_mq_unlink, {bad}},
      {"mq_getsetattr new", MF_EFAULT, NR_mq_getsetattr, {q, bad}},
      {"mq_getsetattr old", MF_EFAULT, NR_mq_getsetattr, {q, 0, bad}},
      /* Over edge_poll too. The record's 84 bytes end where the page begins:
         none is written past them. */
      {"statfs64 record at the page's end", 0, NR_statfs64, {(long)"/", 84, bad - 84}},
  };
  run(rows, sizeof rows / sizeof rows[0]);

  /* A child's status into the page: the child is reaped all the same. */
  long pid = sys0(ZG_SYS_fork);
  if (pid == 0)
    sys1(ZG_SYS_exit_group, 3);
  CHECK_EQ(sys4(ZG_SYS_wait4, pid, bad, 0, 0), MF_EFAULT);
  CHECK_EQ(sys4(ZG_SYS_wait4, -1, 0, 0, 0), ECHILD_);

  sys1(NR_mq_unlink, queue);
  return finish();
}
