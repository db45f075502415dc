/* Freestanding layer for guest test programs: initial-stack access, raw
   Linux system calls through TRAP #0 and small output helpers.  Usable from
   C with or without newlib. */
#ifndef ZORV_GUEST_H
#define ZORV_GUEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* m68k Linux system-call numbers used by the kit and its programs. */
enum {
  ZG_SYS_exit = 1, ZG_SYS_fork = 2, ZG_SYS_read = 3, ZG_SYS_write = 4,
  ZG_SYS_open = 5, ZG_SYS_close = 6, ZG_SYS_link = 9, ZG_SYS_unlink = 10,
  ZG_SYS_execve = 11, ZG_SYS_chdir = 12, ZG_SYS_time = 13, ZG_SYS_lseek = 19,
  ZG_SYS_getpid = 20, ZG_SYS_getuid = 24, ZG_SYS_access = 33, ZG_SYS_kill = 37,
  ZG_SYS_rename = 38, ZG_SYS_mkdir = 39, ZG_SYS_rmdir = 40, ZG_SYS_dup = 41,
  ZG_SYS_pipe = 42, ZG_SYS_times = 43, ZG_SYS_brk = 45, ZG_SYS_ioctl = 54,
  ZG_SYS_fcntl = 55, ZG_SYS_dup2 = 63, ZG_SYS_getppid = 64,
  ZG_SYS_gettimeofday = 78, ZG_SYS_mmap = 90, ZG_SYS_munmap = 91,
  ZG_SYS_wait4 = 114, ZG_SYS_uname = 122, ZG_SYS__llseek = 140,
  ZG_SYS_readv = 145, ZG_SYS_writev = 146, ZG_SYS_nanosleep = 162,
  ZG_SYS_rt_sigaction = 174, ZG_SYS_rt_sigprocmask = 175, ZG_SYS_getcwd = 183,
  ZG_SYS_mmap2 = 192, ZG_SYS_stat64 = 195, ZG_SYS_lstat64 = 196,
  ZG_SYS_fstat64 = 197, ZG_SYS_getdents64 = 220, ZG_SYS_gettid = 221,
  ZG_SYS_tkill = 222, ZG_SYS_exit_group = 247, ZG_SYS_clock_gettime = 260
};

/* Auxiliary-vector types the initial stack carries. */
enum {
  ZG_AT_NULL = 0, ZG_AT_PHDR = 3, ZG_AT_PHENT = 4, ZG_AT_PHNUM = 5,
  ZG_AT_PAGESZ = 6, ZG_AT_BASE = 7, ZG_AT_FLAGS = 8, ZG_AT_ENTRY = 9,
  ZG_AT_UID = 11, ZG_AT_EUID = 12, ZG_AT_GID = 13, ZG_AT_EGID = 14,
  ZG_AT_HWCAP = 16, ZG_AT_CLKTCK = 17, ZG_AT_RANDOM = 25
};

typedef struct {
  unsigned long type;
  unsigned long value;
} zg_auxv_t;

/* Filled from the initial stack before main runs. */
extern int zg_argc;
extern char **zg_argv;
extern char **zg_envp;
extern zg_auxv_t *zg_auxv;
/* The stack pointer the program started with (address of argc). */
extern unsigned long *zg_initial_sp;

/* Value of auxiliary entry TYPE, or 0 when the vector has none. */
unsigned long zg_getauxval(unsigned long type);

/* Raw system call: number in D0, arguments in D1-D5 and A0, result from D0.
   A result from -4095 to -1 is minus a Linux error number. */
long zg_syscall(long number, long a1, long a2, long a3, long a4, long a5, long a6);

static inline long zg_syscall0(long n) { return zg_syscall(n, 0, 0, 0, 0, 0, 0); }
static inline long zg_syscall1(long n, long a1) { return zg_syscall(n, a1, 0, 0, 0, 0, 0); }
static inline long zg_syscall2(long n, long a1, long a2) { return zg_syscall(n, a1, a2, 0, 0, 0, 0); }
static inline long zg_syscall3(long n, long a1, long a2, long a3)
{ return zg_syscall(n, a1, a2, a3, 0, 0, 0); }
static inline long zg_syscall4(long n, long a1, long a2, long a3, long a4)
{ return zg_syscall(n, a1, a2, a3, a4, 0, 0); }
static inline long zg_syscall5(long n, long a1, long a2, long a3, long a4, long a5)
{ return zg_syscall(n, a1, a2, a3, a4, a5, 0); }
static inline long zg_syscall6(long n, long a1, long a2, long a3, long a4, long a5, long a6)
{ return zg_syscall(n, a1, a2, a3, a4, a5, a6); }

/* True when a raw result is minus an error number. */
static inline int zg_is_error(long result) { return (unsigned long)result >= 0xfffff001ul; }

unsigned long zg_strlen(const char *s);
/* Writes all LEN bytes (retrying short writes); 0 or minus an error number. */
long zg_write_all(int fd, const void *buf, unsigned long len);
void zg_put_str(int fd, const char *s);
void zg_put_char(int fd, char c);
void zg_put_dec(int fd, long value);
void zg_put_udec(int fd, unsigned long value);
/* Hexadecimal with at least DIGITS digits, no prefix. */
void zg_put_hex(int fd, unsigned long value, int digits);
/* Shorthands for standard output. */
void zg_puts(const char *s);
/* Ends the whole process (exit_group). */
__attribute__((noreturn)) void zg_exit(int status);

#ifdef __cplusplus
}
#endif

#endif
