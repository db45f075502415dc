/* Compiled (not linked) for every flavour: the kernel-side definitions of
   linux-abi.h must agree with the m68k kernel's own headers, which ship with
   the cross toolchain. */
#include <stddef.h>
#include <asm/fcntl.h>
#include <asm/ioctls.h>
#include <asm/signal.h>
#include <asm/stat.h>
#include <linux/time_types.h>
#include <linux/times.h>

#include "linux-abi.h"

/* Turns every disagreement between linux-abi.h and the kernel headers into a compile error, and
   produces no code or data of its own. SAME_FIELD compares the offset and the size of one member
   in two structs; the null pointer is never followed, because sizeof does not evaluate its
   operand. Whole-struct sizes are asserted separately, and SAME does the same job for constants. */
#define SAME_FIELD(ours, theirs, our_field, their_field)                            \
  _Static_assert(offsetof(struct ours, our_field) == offsetof(struct theirs, their_field) && \
                 sizeof(((struct ours *)0)->our_field) == sizeof(((struct theirs *)0)->their_field), \
                 #our_field " of struct " #ours)

_Static_assert(sizeof(struct linux_stat64) == sizeof(struct stat64), "struct stat64 size");
SAME_FIELD(linux_stat64, stat64, st_dev, st_dev);
/* The kernel header calls the 32-bit inode number __st_ino and keeps st_ino for the 64-bit one at
   the end of the record, hence the two different names. */
SAME_FIELD(linux_stat64, stat64, st_ino32, __st_ino);
SAME_FIELD(linux_stat64, stat64, st_mode, st_mode);
SAME_FIELD(linux_stat64, stat64, st_nlink, st_nlink);
SAME_FIELD(linux_stat64, stat64, st_uid, st_uid);
SAME_FIELD(linux_stat64, stat64, st_gid, st_gid);
SAME_FIELD(linux_stat64, stat64, st_rdev, st_rdev);
SAME_FIELD(linux_stat64, stat64, st_size, st_size);
SAME_FIELD(linux_stat64, stat64, st_blksize, st_blksize);
SAME_FIELD(linux_stat64, stat64, st_blocks, st_blocks);
/* Our seconds members end in _sec; the kernel's do not. */
SAME_FIELD(linux_stat64, stat64, st_atime_sec, st_atime);
SAME_FIELD(linux_stat64, stat64, st_atime_nsec, st_atime_nsec);
SAME_FIELD(linux_stat64, stat64, st_mtime_sec, st_mtime);
SAME_FIELD(linux_stat64, stat64, st_mtime_nsec, st_mtime_nsec);
SAME_FIELD(linux_stat64, stat64, st_ctime_sec, st_ctime);
SAME_FIELD(linux_stat64, stat64, st_ctime_nsec, st_ctime_nsec);
SAME_FIELD(linux_stat64, stat64, st_ino, st_ino);

_Static_assert(sizeof(struct linux_timeval) == sizeof(struct __kernel_old_timeval), "timeval");
/* With the total size equal as well, matching the second member also pins down the first. */
SAME_FIELD(linux_timeval, __kernel_old_timeval, tv_usec, tv_usec);
_Static_assert(sizeof(struct linux_tms) == sizeof(struct tms), "tms");
/* This is the last member, so a change in the size of an earlier one would move it. */
SAME_FIELD(linux_tms, tms, tms_cstime, tms_cstime);

/* #ours keeps the macro's name unexpanded, so a failure message shows LINUX_O_CREAT rather than
   0100. */
#define SAME(ours, theirs) _Static_assert((ours) == (theirs), #ours)
SAME(LINUX_O_ACCMODE, O_ACCMODE);
SAME(LINUX_O_CREAT, O_CREAT);
SAME(LINUX_O_EXCL, O_EXCL);
SAME(LINUX_O_NOCTTY, O_NOCTTY);
SAME(LINUX_O_TRUNC, O_TRUNC);
SAME(LINUX_O_APPEND, O_APPEND);
SAME(LINUX_O_NONBLOCK, O_NONBLOCK);
SAME(LINUX_O_DSYNC, O_DSYNC);
SAME(LINUX_O_DIRECTORY, O_DIRECTORY);
SAME(LINUX_O_NOFOLLOW, O_NOFOLLOW);
SAME(LINUX_O_LARGEFILE, O_LARGEFILE);
SAME(LINUX_O_CLOEXEC, O_CLOEXEC);
/* This value has two bits, 04000000 and the O_DSYNC bit 010000, and both are compared. */
SAME(LINUX_O_SYNC, O_SYNC);
SAME(LINUX_TCGETS, TCGETS);
SAME(LINUX_SIGHUP, SIGHUP);
SAME(LINUX_SIGINT, SIGINT);
SAME(LINUX_SIGQUIT, SIGQUIT);
SAME(LINUX_SIGILL, SIGILL);
SAME(LINUX_SIGTRAP, SIGTRAP);
SAME(LINUX_SIGABRT, SIGABRT);
SAME(LINUX_SIGBUS, SIGBUS);
SAME(LINUX_SIGFPE, SIGFPE);
SAME(LINUX_SIGKILL, SIGKILL);
SAME(LINUX_SIGUSR1, SIGUSR1);
SAME(LINUX_SIGSEGV, SIGSEGV);
SAME(LINUX_SIGUSR2, SIGUSR2);
SAME(LINUX_SIGPIPE, SIGPIPE);
SAME(LINUX_SIGALRM, SIGALRM);
SAME(LINUX_SIGTERM, SIGTERM);
SAME(LINUX_SIGCHLD, SIGCHLD);
SAME(LINUX_SIGCONT, SIGCONT);
SAME(LINUX_SIGSTOP, SIGSTOP);
SAME(LINUX_SIGTSTP, SIGTSTP);
SAME(LINUX_SIGTTIN, SIGTTIN);
SAME(LINUX_SIGTTOU, SIGTTOU);
SAME(LINUX_SIGURG, SIGURG);
SAME(LINUX_SIGXCPU, SIGXCPU);
SAME(LINUX_SIGXFSZ, SIGXFSZ);
SAME(LINUX_SIGVTALRM, SIGVTALRM);
SAME(LINUX_SIGPROF, SIGPROF);
SAME(LINUX_SIGWINCH, SIGWINCH);
SAME(LINUX_SIGIO, SIGIO);
SAME(LINUX_SIGSYS, SIGSYS);
