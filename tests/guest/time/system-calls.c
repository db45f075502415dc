/* Scheduling, limits and system information from the guest: resource
   limits through all three calls, sysinfo against /proc/meminfo, CPU
   affinity against /proc/self/status, priorities, the sched_* calls, prctl,
   resource usage and the calls answered without the host.  Host and domain
   names, reboot and the kernel log are only given refused arguments. */
#include "../linux/check.h"

enum {
  NR_nice = 34, NR_sethostname = 74, NR_setrlimit = 75, NR_getrlimit = 76, NR_getrusage = 77,
  NR_reboot = 88, NR_getpriority = 96, NR_setpriority = 97, NR_syslog = 103, NR_sysinfo = 116,
  NR_setdomainname = 121, NR_sysctl = 149, NR_sched_setparam = 154, NR_sched_getparam = 155,
  NR_sched_setscheduler = 156, NR_sched_getscheduler = 157, NR_sched_yield = 158,
  NR_sched_get_priority_max = 159, NR_sched_get_priority_min = 160,
  NR_sched_rr_get_interval = 161, NR_prctl = 172, NR_ugetrlimit = 191, NR_set_robust_list = 304,
  NR_sched_setaffinity = 311, NR_sched_getaffinity = 312, NR_get_thread_area = 333,
  NR_set_thread_area = 334, NR_prlimit64 = 339
};

#define EPERM (-1)
#define EFAULT (-14)
#define EACCES (-13)
#define ENOTDIR (-20)
#define EINVAL (-22)
#define ENOSYS (-38)
#define RLIMIT_STACK 3
#define RLIMIT_NOFILE 7
#define INFINITY32 0xfffffffful
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define BAD ((void *)0x10)

struct limit64 { unsigned long long cur, max; };

static char text[8192];

/* The contents of a host file, zero-terminated, in text. */
static void read_file(const char *path)
{
  text[0] = 0;
  long fd = sys3(ZG_SYS_open, path, 0, 0);
  CHECK(fd >= 0, fd);
  long n = fd >= 0 ? sys3(ZG_SYS_read, fd, text, sizeof text - 1) : 0;
  CHECK(n > 0, n);
  text[n > 0 ? n : 0] = 0;
  sys1(ZG_SYS_close, fd);
}

/* The text after "name" at the start of a line of text, or 0. */
static const char *field(const char *name)
{
  unsigned long len = zg_strlen(name);
  for (const char *line = text; *line;) {
    if (mem_eq(line, name, len))
      return line + len;
    while (*line && *line != '\n')
      line++;
    if (*line)
      line++;
  }
  return 0;
}

static unsigned long long decimal(const char *p)
{
  unsigned long long v = 0;
  while (*p == ' ' || *p == '\t')
    p++;
  while (*p >= '0' && *p <= '9')
    v = v * 10 + (unsigned)(*p++ - '0');
  return v;
}

static int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

/* The low 32 CPUs of a mask written as comma-separated hex groups. */
static unsigned long low_cpu_word(const char *p)
{
  unsigned long v = 0;
  while (*p == ' ' || *p == '\t')
    p++;
  for (; *p && *p != '\n'; p++) {
    if (*p == ',') {
      v = 0;
      continue;
    }
    v = (v << 4) | (unsigned long)hex_digit(*p);
  }
  return v;
}

static void limits(void)
{
  struct limit64 saved, now;
  unsigned long words[2];
  CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_STACK, 0, &saved), 0);

  /* Each guest word against the host's 64-bit limit. */
  static const struct { unsigned long long host; unsigned long guest; } readings[] = {
    {0x00800000ull, 0x00800000ul}, {0x7fffffffull, 0x7ffffffful}, {0x80000000ull, INFINITY32},
    {0x100000000ull, INFINITY32}, {~0ull, INFINITY32},
  };
  for (unsigned i = 0; i < sizeof readings / sizeof readings[0]; i++) {
    struct limit64 set = {readings[i].host, ~0ull};
    CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_STACK, &set, 0), 0);
    CHECK_EQ(sys2(NR_getrlimit, RLIMIT_STACK, words), 0);
    CHECK_EQ(words[0], readings[i].guest);
    CHECK_EQ(words[1], INFINITY32);
    words[0] = 0;
    CHECK_EQ(sys2(NR_ugetrlimit, RLIMIT_STACK, words), 0);
    CHECK_EQ(words[0], readings[i].guest);
  }
  /* Guest words to host limits: 0xffffffff is no limit, others are
     unsigned. */
  static const struct { unsigned long guest; unsigned long long host; } settings[] = {
    {0x00800000ul, 0x00800000ull}, {0x80000000ul, 0x80000000ull}, {INFINITY32, ~0ull},
  };
  for (unsigned i = 0; i < sizeof settings / sizeof settings[0]; i++) {
    words[0] = settings[i].guest;
    words[1] = INFINITY32;
    CHECK_EQ(sys2(NR_setrlimit, RLIMIT_STACK, words), 0);
    CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_STACK, 0, &now), 0);
    CHECK(now.cur == settings[i].host, (long)(now.cur >> 32));
    CHECK(now.max == ~0ull, (long)(now.max >> 32));
  }
  CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_STACK, &saved, &now), 0);
  CHECK(now.cur == ~0ull, (long)now.cur);

  /* A small limit reads the same through the 32-bit and 64-bit calls. */
  struct limit64 files;
  CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_NOFILE, 0, &files), 0);
  CHECK_EQ(sys2(NR_getrlimit, RLIMIT_NOFILE, words), 0);
  CHECK_EQ(words[0], (unsigned long)files.cur);
  CHECK_EQ(words[1], (unsigned long)files.max);

  CHECK_EQ(sys2(NR_getrlimit, 100, words), EINVAL);
  CHECK_EQ(sys2(NR_getrlimit, RLIMIT_NOFILE, BAD), EFAULT);
  CHECK_EQ(sys2(NR_setrlimit, RLIMIT_NOFILE, BAD), EFAULT);
  CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_NOFILE, BAD, 0), EFAULT);
  CHECK_EQ(sys4(NR_prlimit64, 0, RLIMIT_NOFILE, 0, BAD), EFAULT);
}

static void system_information(void)
{
  unsigned char si[64];
  CHECK_EQ(sys1(NR_sysinfo, si), 0);
  unsigned long unit = be32(si + 52);
  CHECK(unit != 0 && (unit & (unit - 1)) == 0, unit);
  read_file("/proc/meminfo");
  const char *mem = field("MemTotal:"), *swap = field("SwapTotal:");
  CHECK(mem && swap, 0);
  if (mem && swap) {
    /* The host's memory in units that keep every count within 32 bits,
       exact up to one unit. */
    const struct { int offset; const char **kb; } totals[] = {{16, &mem}, {32, &swap}};
    for (unsigned i = 0; i < 2; i++) {
      unsigned long long bytes = decimal(*totals[i].kb) * 1024;
      unsigned long long shown = (unsigned long long)be32(si + totals[i].offset) * unit;
      CHECK(shown <= bytes && bytes - shown < unit, (long)((bytes - shown) >> 10));
    }
  }
  CHECK(be32(si + 20) <= be32(si + 16), be32(si + 20));
  CHECK(be32(si + 0) > 0, be32(si + 0));
  CHECK(((si[40] << 8) | si[41]) > 0, (si[40] << 8) | si[41]);
  CHECK_EQ(sys1(NR_sysinfo, 0), 0);
  CHECK_EQ(sys1(NR_sysinfo, BAD), EFAULT);
}

static void affinity(long edge)
{
  unsigned long saved[32], mask[32], word;
  unsigned char bytes[8];
  CHECK_EQ(sys3(NR_sched_getaffinity, 0, 6, bytes), EINVAL);
  CHECK_EQ(sys3(NR_sched_setaffinity, 0, 6, bytes), EINVAL);
  long r = sys3(NR_sched_getaffinity, 0, sizeof saved, saved);
  CHECK(r >= 8 && r <= (long)sizeof saved && r % 8 == 0, r);

  /* The guest's words number CPUs as the host's status file does. */
  read_file("/proc/self/status");
  const char *allowed = field("Cpus_allowed:");
  CHECK(allowed != 0, 0);
  if (allowed)
    CHECK_EQ(saved[0], low_cpu_word(allowed));
  CHECK(saved[0] != 0, saved[0]);
  int lowest = 0;
  while (!(saved[0] & (1ul << lowest)))
    lowest++;

  /* Four bytes are enough for the guest, and all it gets back. */
  word = 0;
  CHECK_EQ(sys3(NR_sched_getaffinity, 0, 4, &word), 4);
  CHECK_EQ(word, saved[0]);
  CHECK_EQ(sys3(NR_sched_getaffinity, 0, 4, edge), 4);
  CHECK_EQ(*(unsigned long *)edge, saved[0]);

  /* One CPU set through a 4-byte mask; the host pads it with zeros. */
  word = 1ul << lowest;
  CHECK_EQ(sys3(NR_sched_setaffinity, 0, 4, &word), 0);
  for (int i = 0; i < 32; i++)
    mask[i] = 0xa5a5a5a5;
  r = sys3(NR_sched_getaffinity, 0, sizeof mask, mask);
  CHECK(r >= 8, r);
  CHECK_EQ(mask[0], 1ul << lowest);
  for (long i = 1; i < r / 4; i++)
    CHECK_EQ(mask[i], 0);
  read_file("/proc/self/status");
  allowed = field("Cpus_allowed:");
  if (allowed)
    CHECK_EQ(low_cpu_word(allowed), 1ul << lowest);

  CHECK_EQ(sys3(NR_sched_setaffinity, 0, sizeof saved, saved), 0);
  CHECK_EQ(sys3(NR_sched_getaffinity, 0, 4, &word), 4);
  CHECK_EQ(word, saved[0]);
  CHECK_EQ(sys3(NR_sched_setaffinity, 0, 4, BAD), EFAULT);
  CHECK_EQ(sys3(NR_sched_getaffinity, 0, 4, BAD), EFAULT);
}

static void scheduling(void)
{
  /* getpriority answers 20 - nice. */
  CHECK_EQ(sys3(NR_setpriority, 0, 0, 19), 0);
  CHECK_EQ(sys2(NR_getpriority, 0, 0), 1);
  CHECK_EQ(sys1(NR_nice, 0), 0);
  CHECK_EQ(sys2(NR_getpriority, 0, 0), 1);
  CHECK_EQ(sys2(NR_getpriority, 5, 0), EINVAL);
  long r = sys3(NR_setpriority, 0, 0, -20);
  if (r == 0) {
    CHECK_EQ(sys2(NR_getpriority, 0, 0), 40);
    /* A new nice value of -1 is a success, not an error. */
    CHECK_EQ(sys3(NR_setpriority, 0, 0, 0), 0);
    CHECK_EQ(sys1(NR_nice, -1), 0);
    CHECK_EQ(sys2(NR_getpriority, 0, 0), 21);
  } else {
    CHECK_EQ(r, EACCES);
  }

  long param = -1;
  CHECK_EQ(sys1(NR_sched_getscheduler, 0), 0);
  CHECK_EQ(sys2(NR_sched_getparam, 0, &param), 0);
  CHECK_EQ(param, 0);
  CHECK_EQ(sys2(NR_sched_setparam, 0, &param), 0);
  CHECK_EQ(sys3(NR_sched_setscheduler, 0, 0, &param), 0);
  long five = 5;
  CHECK_EQ(sys3(NR_sched_setscheduler, 0, 0, &five), EINVAL);
  CHECK_EQ(sys2(NR_sched_getparam, 0, BAD), EFAULT);
  CHECK_EQ(sys2(NR_sched_setparam, 0, BAD), EFAULT);
  CHECK_EQ(sys3(NR_sched_setscheduler, 0, 0, BAD), EFAULT);
  CHECK_EQ(sys0(NR_sched_yield), 0);
  static const struct { long policy, max, min; } priorities[] = {{0, 0, 0}, {1, 99, 1}, {2, 99, 1}};
  for (unsigned i = 0; i < sizeof priorities / sizeof priorities[0]; i++) {
    CHECK_EQ(sys1(NR_sched_get_priority_max, priorities[i].policy), priorities[i].max);
    CHECK_EQ(sys1(NR_sched_get_priority_min, priorities[i].policy), priorities[i].min);
  }
  CHECK_EQ(sys1(NR_sched_get_priority_max, 77), EINVAL);
  long ts[2] = {-1, -1};
  CHECK_EQ(sys2(NR_sched_rr_get_interval, 0, ts), 0);
  CHECK(ts[0] >= 0 && ts[1] >= 0 && ts[1] < 1000000000, ts[1]);
  CHECK_EQ(sys2(NR_sched_rr_get_interval, 0, BAD), EFAULT);
}

static void process_controls(void)
{
  char name[16];
  CHECK_EQ(sys2(NR_prctl, 15, "zorv-named"), 0);
  CHECK_EQ(sys2(NR_prctl, 16, name), 0);
  CHECK(str_eq(name, "zorv-named"), 0);
  read_file("/proc/self/comm");
  CHECK(mem_eq(text, "zorv-named\n", 11), text[0]);
  CHECK_EQ(sys2(NR_prctl, 15, BAD), EFAULT);
  CHECK_EQ(sys2(NR_prctl, 16, BAD), EFAULT);

  long sig = -1;
  CHECK_EQ(sys2(NR_prctl, 1, 10), 0);
  CHECK_EQ(sys2(NR_prctl, 2, &sig), 0);
  CHECK_EQ(sig, 10);
  CHECK_EQ(sys2(NR_prctl, 1, 0), 0);
  CHECK_EQ(sys2(NR_prctl, 2, 0), 0);
  CHECK_EQ(sys2(NR_prctl, 2, BAD), EFAULT);
  long subreaper = -1;
  CHECK_EQ(sys2(NR_prctl, 37, &subreaper), 0);
  CHECK_EQ(subreaper, 0);
  CHECK_EQ(sys2(NR_prctl, 9999, 0), EINVAL);

  unsigned long ru[18];
  CHECK_EQ(sys2(NR_getrusage, 0, ru), 0);
  CHECK(ru[1] < 1000000 && ru[3] < 1000000, ru[1]);
  CHECK(ru[4] > 0, ru[4]);
  CHECK_EQ(sys2(NR_getrusage, 0, BAD), EFAULT);
  CHECK_EQ(sys2(NR_getrusage, 5, ru), EINVAL);

  /* Answered without the host, and without a message. */
  CHECK_EQ(sys0(NR_sysctl), ENOTDIR);
  CHECK_EQ(sys2(NR_set_robust_list, 0, 0), ENOSYS);
  CHECK_EQ(sys1(NR_get_thread_area, 0), ENOSYS);
  CHECK_EQ(sys1(NR_set_thread_area, 0), ENOSYS);

  /* Calls that change the machine: only refused arguments. Without the
     capability the host refuses them first; reboot reads no string for
     a bad magic number. */
  long r = sys2(NR_sethostname, BAD, 4);
  CHECK(r == EFAULT || r == EPERM, r);
  r = sys2(NR_setdomainname, BAD, 4);
  CHECK(r == EFAULT || r == EPERM, r);
  r = sys4(NR_reboot, 0, 0, 0, BAD);
  CHECK(r == EINVAL || r == EPERM, r);
  CHECK_EQ(sys3(NR_syslog, 3, BAD, 100), EFAULT);
}

int main(void)
{
  /* Four writable bytes before an unmapped page. */
  long pages = sys6(ZG_SYS_mmap2, 0, 2 * 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  CHECK(!zg_is_error(pages), pages);
  CHECK_EQ(sys2(ZG_SYS_munmap, pages + 8192, 8192), 0);
  limits();
  system_information();
  affinity(pages + 8192 - 4);
  scheduling();
  process_controls();
  return finish();
}
