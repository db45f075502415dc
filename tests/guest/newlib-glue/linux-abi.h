/* The m68k Linux kernel's side of the interface, as the guest sees it:
   record layouts, open flags and signal numbers differ from newlib's and are
   converted by the system-call glue. */
#ifndef ZORV_GUEST_LINUX_ABI_H
#define ZORV_GUEST_LINUX_ABI_H

/* struct stat64 of stat64 (195), lstat64 (196) and fstat64 (197).  The m68k
   ABI aligns 32- and 64-bit fields to two bytes; this compiler does too. */
struct linux_stat64 {
  unsigned long long st_dev;
  unsigned char pad1[2];
  unsigned long st_ino32;
  unsigned int st_mode;
  unsigned int st_nlink;
  unsigned long st_uid;
  unsigned long st_gid;
  unsigned long long st_rdev;
  unsigned char pad3[2];
  long long st_size;
  unsigned long st_blksize;
  unsigned long long st_blocks;
  unsigned long st_atime_sec, st_atime_nsec;
  unsigned long st_mtime_sec, st_mtime_nsec;
  unsigned long st_ctime_sec, st_ctime_nsec;
  unsigned long long st_ino;
};

/* 32-bit time records. */
struct linux_timeval { long tv_sec, tv_usec; };
struct linux_timespec { long tv_sec, tv_nsec; };
struct linux_tms { long tms_utime, tms_stime, tms_cutime, tms_cstime; };

/* Open flags (octal, as the kernel headers write them). */
#define LINUX_O_ACCMODE 03
#define LINUX_O_CREAT 0100
#define LINUX_O_EXCL 0200
#define LINUX_O_NOCTTY 0400
#define LINUX_O_TRUNC 01000
#define LINUX_O_APPEND 02000
#define LINUX_O_NONBLOCK 04000
#define LINUX_O_DSYNC 010000
#define LINUX_O_DIRECTORY 040000
#define LINUX_O_NOFOLLOW 0100000
#define LINUX_O_LARGEFILE 0400000
#define LINUX_O_CLOEXEC 02000000
#define LINUX_O_SYNC 04010000

/* Signal numbers. */
#define LINUX_SIGHUP 1
#define LINUX_SIGINT 2
#define LINUX_SIGQUIT 3
#define LINUX_SIGILL 4
#define LINUX_SIGTRAP 5
#define LINUX_SIGABRT 6
#define LINUX_SIGBUS 7
#define LINUX_SIGFPE 8
#define LINUX_SIGKILL 9
#define LINUX_SIGUSR1 10
#define LINUX_SIGSEGV 11
#define LINUX_SIGUSR2 12
#define LINUX_SIGPIPE 13
#define LINUX_SIGALRM 14
#define LINUX_SIGTERM 15
#define LINUX_SIGCHLD 17
#define LINUX_SIGCONT 18
#define LINUX_SIGSTOP 19
#define LINUX_SIGTSTP 20
#define LINUX_SIGTTIN 21
#define LINUX_SIGTTOU 22
#define LINUX_SIGURG 23
#define LINUX_SIGXCPU 24
#define LINUX_SIGXFSZ 25
#define LINUX_SIGVTALRM 26
#define LINUX_SIGPROF 27
#define LINUX_SIGWINCH 28
#define LINUX_SIGIO 29
#define LINUX_SIGSYS 31

#define LINUX_TCGETS 0x5401

int zg_errno_from_linux(long linux_errno);
int zg_signal_to_linux(int newlib_signal);
int zg_signal_from_linux(int linux_signal);

#endif
