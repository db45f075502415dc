/* The system calls newlib expects from its platform, on the m68k Linux
   kernel interface.  Results from -4095 to -1 become -1 with errno set to
   newlib's number for the error; flags, signal numbers and records are
   converted between newlib's definitions and the kernel's. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zorv-guest.h"
#include "linux-abi.h"

/* newlib's reentrant wrappers (_open_r and the like) copy the global errno
   into the calling thread's record; a program that calls a function of this
   file directly (rmdir, mkdir, access, ...) reads the record itself, so
   both are set. */
#undef errno
/* Implements the POSIX-style functions newlib calls as thin wrappers over the zg_syscall
   functions. Arguments that differ between the two sides are converted first, the call is made,
   and result turns a kernel error into -1 plus errno. Records the kernel fills in land in a local
   struct with the kernel's layout and are copied to the caller's struct only after the call, so
   newlib's layout never reaches the kernel. sbrk alone keeps state between calls. */
extern int errno;

static void set_errno(int value)
{
  errno = value;
  *__errno() = value;
}

/* With r = -2 the table is asked for 2, errno becomes ENOENT and -1 is returned; r = 3 passes
   through and errno is left alone. */
static long result(long r)
{
  if (zg_is_error(r)) {
    set_errno(zg_errno_from_linux(-r));
    return -1;
  }
  return r;
}

struct flag_pair {
  int newlib_flag;
  int linux_flag;
};

/* The access mode is missing here because it is not a set of single bits; open_flags_to_linux
   copies it directly. A newlib flag without a pair is dropped silently. */
static const struct flag_pair open_flag_pairs[] = {
  {O_CREAT, LINUX_O_CREAT},       {O_EXCL, LINUX_O_EXCL},
  {O_NOCTTY, LINUX_O_NOCTTY},     {O_TRUNC, LINUX_O_TRUNC},
  {O_APPEND, LINUX_O_APPEND},     {O_NONBLOCK, LINUX_O_NONBLOCK},
  {O_SYNC, LINUX_O_SYNC},         {O_CLOEXEC, LINUX_O_CLOEXEC},
  {O_NOFOLLOW, LINUX_O_NOFOLLOW},
#ifdef O_DIRECTORY
  {O_DIRECTORY, LINUX_O_DIRECTORY},
#endif
};

/* O_WRONLY|O_CREAT|O_TRUNC becomes 01 | 0100 | 01000, and with the large-file bit the kernel
   receives 0401101. */
static long open_flags_to_linux(int flags)
{
  long out = flags & LINUX_O_ACCMODE; /* O_RDONLY, O_WRONLY, O_RDWR agree */
  unsigned i;
  for (i = 0; i < sizeof open_flag_pairs / sizeof open_flag_pairs[0]; i++)
    if (flags & open_flag_pairs[i].newlib_flag)
      out |= open_flag_pairs[i].linux_flag;
  /* Set on every open, since a 32-bit kernel interface otherwise refuses files too large for a
     32-bit offset. */
  return out | LINUX_O_LARGEFILE;
}

static void stat_from_linux(struct stat *st, const struct linux_stat64 *k)
{
  /* Clears the members that have no counterpart in the kernel's record, so the caller never sees
     stale bytes in them. */
  memset(st, 0, sizeof *st);
  st->st_dev = (dev_t)k->st_dev;
  /* Uses the 64-bit number at the end of the record, not st_ino32. */
  st->st_ino = (ino_t)k->st_ino;
  st->st_mode = (mode_t)k->st_mode; /* file types and permission bits agree */
  st->st_nlink = (nlink_t)k->st_nlink;
  st->st_uid = (uid_t)k->st_uid;
  st->st_gid = (gid_t)k->st_gid;
  st->st_rdev = (dev_t)k->st_rdev;
  st->st_size = (off_t)k->st_size;
  st->st_atim.tv_sec = (time_t)k->st_atime_sec;
  st->st_atim.tv_nsec = (long)k->st_atime_nsec;
  st->st_mtim.tv_sec = (time_t)k->st_mtime_sec;
  st->st_mtim.tv_nsec = (long)k->st_mtime_nsec;
  st->st_ctim.tv_sec = (time_t)k->st_ctime_sec;
  st->st_ctim.tv_nsec = (long)k->st_ctime_nsec;
  st->st_blksize = (blksize_t)k->st_blksize;
  st->st_blocks = (blkcnt_t)k->st_blocks;
}

/* Wait status: the layout agrees, signal numbers do not. */
static int wait_status_from_linux(int status)
{
  int low = status & 0x7f;
  /* Must be tested before the killed case, because 0x7f in the low bits is nonzero too. A stop by
     SIGSTOP arrives as 0x137f (19) and leaves as 0x117f (17 in newlib). */
  if ((status & 0xff) == 0x7f) /* stopped: signal in bits 8-15 */
    return (status & ~0xff00) | (zg_signal_from_linux((status >> 8) & 0xff) & 0xff) << 8;
  /* Bit 7, the core-dump flag, is kept: SIGBUS with a core is 0x87 from the kernel and 0x8a for
     newlib. A normal exit has zero low bits and is returned as it is. */
  if (low != 0) /* killed by a signal */
    return (status & ~0x7f) | (zg_signal_from_linux(low) & 0x7f);
  return status;
}

void _exit(int status)
{
  zg_exit(status);
}

int read(int fd, void *buf, size_t count)
{
  return (int)result(zg_syscall3(ZG_SYS_read, fd, (long)buf, (long)count));
}

int write(int fd, const void *buf, size_t count)
{
  return (int)result(zg_syscall3(ZG_SYS_write, fd, (long)buf, (long)count));
}

int open(const char *path, int flags, ...)
{
  va_list ap;
  long mode;
  va_start(ap, flags);
  /* The third argument may be read only when O_CREAT says the caller passed one. It is fetched as
     int because a narrower mode_t is promoted to int in a variadic call. */
  mode = (flags & O_CREAT) ? (long)va_arg(ap, int) : 0;
  va_end(ap);
  return (int)result(zg_syscall3(ZG_SYS_open, (long)path, open_flags_to_linux(flags), mode));
}

int close(int fd)
{
  return (int)result(zg_syscall1(ZG_SYS_close, fd));
}

off_t lseek(int fd, off_t offset, int whence)
{
  return (off_t)result(zg_syscall3(ZG_SYS_lseek, fd, (long)offset, whence));
}

int fstat(int fd, struct stat *st)
{
  struct linux_stat64 k;
  if (result(zg_syscall2(ZG_SYS_fstat64, fd, (long)&k)) < 0)
    return -1;
  stat_from_linux(st, &k);
  return 0;
}

int stat(const char *path, struct stat *st)
{
  struct linux_stat64 k;
  if (result(zg_syscall2(ZG_SYS_stat64, (long)path, (long)&k)) < 0)
    return -1;
  stat_from_linux(st, &k);
  return 0;
}

int lstat(const char *path, struct stat *st)
{
  struct linux_stat64 k;
  if (result(zg_syscall2(ZG_SYS_lstat64, (long)path, (long)&k)) < 0)
    return -1;
  stat_from_linux(st, &k);
  return 0;
}

int isatty(int fd)
{
  /* Only room for the kernel to write to; the answer lies in whether the request succeeds. */
  unsigned char termios[64];
  if (result(zg_syscall3(ZG_SYS_ioctl, fd, LINUX_TCGETS, (long)termios)) < 0)
    return 0;
  return 1;
}

int link(const char *from, const char *to)
{
  return (int)result(zg_syscall2(ZG_SYS_link, (long)from, (long)to));
}

int unlink(const char *path)
{
  return (int)result(zg_syscall1(ZG_SYS_unlink, (long)path));
}

int rename(const char *from, const char *to)
{
  return (int)result(zg_syscall2(ZG_SYS_rename, (long)from, (long)to));
}

int mkdir(const char *path, mode_t mode)
{
  return (int)result(zg_syscall2(ZG_SYS_mkdir, (long)path, (long)mode));
}

int rmdir(const char *path)
{
  return (int)result(zg_syscall1(ZG_SYS_rmdir, (long)path));
}

int chdir(const char *path)
{
  return (int)result(zg_syscall1(ZG_SYS_chdir, (long)path));
}

int access(const char *path, int mode)
{
  return (int)result(zg_syscall2(ZG_SYS_access, (long)path, mode)); /* F_OK..X_OK agree */
}

char *getcwd(char *buf, size_t size)
{
  if (!buf || size == 0) {
    set_errno(EINVAL);
    return 0;
  }
  if (result(zg_syscall2(ZG_SYS_getcwd, (long)buf, (long)size)) < 0)
    return 0;
  /* The system call yields a length, so the buffer is returned here instead of its result. */
  return buf;
}

int dup(int fd)
{
  return (int)result(zg_syscall1(ZG_SYS_dup, fd));
}

int dup2(int fd, int to)
{
  return (int)result(zg_syscall2(ZG_SYS_dup2, fd, to));
}

int pipe(int fds[2])
{
  return (int)result(zg_syscall1(ZG_SYS_pipe, (long)fds));
}

pid_t getpid(void)
{
  return (pid_t)zg_syscall0(ZG_SYS_getpid);
}

pid_t getppid(void)
{
  return (pid_t)zg_syscall0(ZG_SYS_getppid);
}

int kill(pid_t pid, int sig)
{
  int linux_sig = zg_signal_to_linux(sig);
  /* A signal without a kernel number is refused here; 0 passes through to the kernel as a probe. */
  if (linux_sig < 0) {
    set_errno(EINVAL);
    return -1;
  }
  return (int)result(zg_syscall2(ZG_SYS_kill, pid, linux_sig));
}

pid_t fork(void)
{
  return (pid_t)result(zg_syscall0(ZG_SYS_fork));
}

int execve(const char *path, char *const argv[], char *const envp[])
{
  return (int)result(zg_syscall3(ZG_SYS_execve, (long)path, (long)argv, (long)envp));
}

pid_t wait(int *status)
{
  int k = 0;
  long r = result(zg_syscall4(ZG_SYS_wait4, -1, (long)&k, 0, 0));
  if (r >= 0 && status)
    *status = wait_status_from_linux(k);
  return (pid_t)r;
}

pid_t waitpid(pid_t pid, int *status, int options)
{
  int k = 0;
  long r = result(zg_syscall4(ZG_SYS_wait4, pid, (long)&k, options, 0)); /* WNOHANG agrees */
  /* Zero means WNOHANG found no child to report, so there is no status and the caller's variable
     stays untouched. wait has no such option. */
  if (r > 0 && status)
    *status = wait_status_from_linux(k);
  return (pid_t)r;
}

int gettimeofday(struct timeval *tv, void *tz)
{
  struct linux_timeval k;
  (void)tz;
  if (result(zg_syscall2(ZG_SYS_gettimeofday, (long)&k, 0)) < 0)
    return -1;
  if (tv) {
    tv->tv_sec = (time_t)k.tv_sec;
    tv->tv_usec = (suseconds_t)k.tv_usec;
  }
  return 0;
}

clock_t times(struct tms *buf)
{
  struct linux_tms k;
  /* Not passed through result: a tick count may fall between -4095 and -1 without being an error. */
  long r = zg_syscall1(ZG_SYS_times, (long)&k);
  if (buf) {
    buf->tms_utime = (clock_t)k.tms_utime;
    buf->tms_stime = (clock_t)k.tms_stime;
    buf->tms_cutime = (clock_t)k.tms_cutime;
    buf->tms_cstime = (clock_t)k.tms_cstime;
  }
  return (clock_t)r;
}

void *sbrk(ptrdiff_t increment)
{
  /* The program break as last set here; 0 means the kernel has not been asked yet. */
  static unsigned long current;
  unsigned long old, wanted;
  if (current == 0)
    current = (unsigned long)zg_syscall1(ZG_SYS_brk, 0);
  old = current;
  wanted = old + (unsigned long)increment;
  /* The first two tests catch address wrap-around before the kernel is called. brk reports failure
     by returning the unchanged break, not an error number, so success is judged by equality with
     the requested address. */
  if ((increment > 0 && wanted < old) || (increment < 0 && wanted > old) ||
      (unsigned long)zg_syscall1(ZG_SYS_brk, (long)wanted) != wanted) {
    set_errno(ENOMEM);
    return (void *)-1;
  }
  /* Updated only after success, so a failed request leaves the next call starting from the true
     break. */
  current = wanted;
  return (void *)old;
}
