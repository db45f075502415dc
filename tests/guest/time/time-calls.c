/* Time, timer and sleep calls from the guest: sleeps, clocks, the time of
   day, process times, alarms, interval timers and file times, with their
   bad pointers and invalid records.  Nothing here may change the host's
   clock: every settimeofday and stime is refused before the host would
   look at privileges. */
#include "../linux/check.h"

enum {
  NR_stime = 25, NR_alarm = 27, NR_utime = 30, NR_settimeofday = 79, NR_setitimer = 104,
  NR_getitimer = 105, NR_clock_getres = 261, NR_clock_nanosleep = 262, NR_utimes = 266,
  NR_futimesat = 292, NR_utimensat = 316
};

#define EFAULT (-14)
#define EINVAL (-22)
#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define TIMER_ABSTIME 1
#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define AT_FDCWD (-100)
#define O_RDWR 2
#define O_CREAT 0x40
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define STAT64_MTIME 68
#define BAD ((void *)0x10)

struct ts { long sec, nsec; };
struct tv { long sec, usec; };
struct itv { struct tv interval, value; };

static long map(unsigned long len, int prot)
{
  return sys6(ZG_SYS_mmap2, 0, len, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

static long long ns_of(const struct ts *t) { return (long long)t->sec * 1000000000 + t->nsec; }

static void sleeps(void)
{
  struct ts req = {0, 1000000}, rem = {0x5a5a5a5a, 0x5a5a5a5a};
  struct ts before, after;
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_MONOTONIC, &before), 0);
  CHECK_EQ(sys2(ZG_SYS_nanosleep, &req, &rem), 0);
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_MONOTONIC, &after), 0);
  CHECK(ns_of(&after) - ns_of(&before) >= 1000000, ns_of(&after) - ns_of(&before));
  /* An uninterrupted sleep leaves the remainder alone. */
  CHECK_EQ(rem.sec, 0x5a5a5a5a);
  CHECK_EQ(rem.nsec, 0x5a5a5a5a);

  /* Negative seconds are refused, not taken for a sleep of 136 years. */
  static const struct { struct ts request; long want; } bad[] = {
    {{-1, 0}, EINVAL}, {{0, 1000000000}, EINVAL}, {{0, -1}, EINVAL}, {{-2147483647 - 1, 0}, EINVAL},
  };
  for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++) {
    CHECK_EQ(sys2(ZG_SYS_nanosleep, &bad[i].request, 0), bad[i].want);
    CHECK_EQ(sys4(NR_clock_nanosleep, CLOCK_MONOTONIC, 0, &bad[i].request, 0), bad[i].want);
  }
  CHECK_EQ(sys2(ZG_SYS_nanosleep, BAD, 0), EFAULT);
  CHECK_EQ(sys4(NR_clock_nanosleep, CLOCK_MONOTONIC, 0, BAD, 0), EFAULT);
  /* clock_nanosleep reports minus the error number, as the other calls. */
  CHECK_EQ(sys4(NR_clock_nanosleep, 1000, 0, &req, 0), EINVAL);

  /* A completed relative sleep hands the request back as its remainder;
     an absolute one ends at the time given. */
  rem.sec = rem.nsec = 7;
  CHECK_EQ(sys4(NR_clock_nanosleep, CLOCK_MONOTONIC, 0, &req, &rem), 0);
  CHECK_EQ(rem.sec, 0);
  CHECK_EQ(rem.nsec, 1000000);
  struct ts until;
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_MONOTONIC, &until), 0);
  until.nsec += 2000000;
  if (until.nsec >= 1000000000) {
    until.sec++;
    until.nsec -= 1000000000;
  }
  CHECK_EQ(sys4(NR_clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, &until, 0), 0);
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_MONOTONIC, &after), 0);
  CHECK(ns_of(&after) >= ns_of(&until), ns_of(&after) - ns_of(&until));
}

static void clocks(long readonly)
{
  struct ts t, res;
  struct tv tv;
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_REALTIME, &t), 0);
  long now = sys1(ZG_SYS_time, 0);
  /* time() reads the host's coarse clock, which may lag the fine one by a
     tick and so by a second across a second boundary. */
  CHECK(now - t.sec >= -1 && now - t.sec <= 2, now - t.sec);
  CHECK(t.nsec >= 0 && t.nsec < 1000000000, t.nsec);
  /* 2020 or later: the seconds are the host's, not cut or shifted. */
  CHECK(t.sec > 1577836800, t.sec);
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, 1000, &t), EINVAL);
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_REALTIME, 0), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_clock_gettime, CLOCK_REALTIME, readonly), EFAULT);

  res.sec = res.nsec = -1;
  CHECK_EQ(sys2(NR_clock_getres, CLOCK_MONOTONIC, &res), 0);
  CHECK_EQ(res.sec, 0);
  CHECK(res.nsec > 0 && res.nsec <= 10000000, res.nsec);
  CHECK_EQ(sys2(NR_clock_getres, CLOCK_MONOTONIC, 0), 0);
  CHECK_EQ(sys2(NR_clock_getres, CLOCK_MONOTONIC, readonly), EFAULT);
  CHECK_EQ(sys2(NR_clock_getres, 1000, &res), EINVAL);

  /* The time of day, with and without a record to fill. */
  struct { int minuteswest, dsttime; } tz = {11, 22};
  CHECK_EQ(sys2(ZG_SYS_gettimeofday, &tv, 0), 0);
  CHECK(tv.sec - t.sec >= 0 && tv.sec - t.sec <= 2, tv.sec - t.sec);
  CHECK(tv.usec >= 0 && tv.usec < 1000000, tv.usec);
  CHECK_EQ(sys2(ZG_SYS_gettimeofday, 0, &tz), 0);
  CHECK_EQ(sys2(ZG_SYS_gettimeofday, readonly, 0), EFAULT);
  CHECK_EQ(sys2(ZG_SYS_gettimeofday, BAD, 0), EFAULT);

  /* Setting the time: records the host refuses before its privilege
     check, whoever runs the test. */
  static const struct tv refused[] = {{0, 2000000}, {0, -1}};
  for (unsigned i = 0; i < sizeof refused / sizeof refused[0]; i++)
    CHECK_EQ(sys2(NR_settimeofday, &refused[i], 0), EINVAL);
  CHECK_EQ(sys2(NR_settimeofday, 0, &tz), 0);
  CHECK_EQ(sys2(NR_settimeofday, BAD, &tz), EFAULT);
  CHECK_EQ(sys1(NR_stime, BAD), EFAULT);

  /* time stores what it returns. */
  long stored = 0;
  long r = sys1(ZG_SYS_time, &stored);
  CHECK_EQ(stored, r);
  CHECK_EQ(sys1(ZG_SYS_time, readonly), EFAULT);
  CHECK_EQ(sys1(ZG_SYS_time, BAD), EFAULT);
}

static void process_times(long readonly)
{
  unsigned long tms[4] = {0xaaaaaaaa, 0xaaaaaaaa, 0xaaaaaaaa, 0xaaaaaaaa};
  long first = sys1(ZG_SYS_times, 0);
  CHECK(!zg_is_error(first), first);
  volatile unsigned long spin = 0;
  for (long i = 0; i < 200000; i++)
    spin += i;
  long second = sys1(ZG_SYS_times, tms);
  CHECK(second - first >= 0, second - first);
  /* Tick counts of a short-lived process: small, and none left unwritten. */
  for (int i = 0; i < 4; i++)
    CHECK(tms[i] < 100000, tms[i]);
  CHECK_EQ(sys1(ZG_SYS_times, readonly), EFAULT);
}

static void timers(long edge)
{
  /* alarm answers the seconds left of the previous alarm. */
  CHECK_EQ(sys1(NR_alarm, 100), 0);
  long left = sys1(NR_alarm, 50);
  CHECK(left == 100 || left == 99, left);
  left = sys1(NR_alarm, 0);
  CHECK(left == 50 || left == 49, left);

  struct itv set = {{1, 500000}, {100, 0}}, got, old;
  CHECK_EQ(sys3(NR_setitimer, ITIMER_REAL, &set, 0), 0);
  CHECK_EQ(sys2(NR_getitimer, ITIMER_REAL, &got), 0);
  CHECK_EQ(got.interval.sec, 1);
  CHECK_EQ(got.interval.usec, 500000);
  CHECK(got.value.sec == 99 || (got.value.sec == 100 && got.value.usec == 0), got.value.sec);
  /* An alarm and the real timer are one: alarm sees the timer's seconds. */
  left = sys1(NR_alarm, 0);
  CHECK(left == 100 || left == 99, left);

  struct itv zero = {{0, 0}, {0, 0}};
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, &set, 0), 0);
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, &zero, &old), 0);
  CHECK_EQ(old.interval.sec, 1);
  CHECK_EQ(old.interval.usec, 500000);
  CHECK(old.value.sec >= 99 && old.value.sec <= 100, old.value.sec);

  /* A negative second count is invalid, not 136 years. */
  struct itv negative = {{0, 0}, {-1, 0}};
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, &negative, 0), EINVAL);
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, BAD, 0), EFAULT);
  CHECK_EQ(sys3(NR_setitimer, 7, &set, 0), EINVAL);
  CHECK_EQ(sys2(NR_getitimer, 7, &got), EINVAL);
  CHECK_EQ(sys2(NR_getitimer, ITIMER_VIRTUAL, BAD), EFAULT);

  /* The old value where only its interval half is writable: the interval
     arrives, then EFAULT. */
  struct tv *halves = (struct tv *)edge;
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, &set, 0), 0);
  CHECK_EQ(sys3(NR_setitimer, ITIMER_VIRTUAL, &zero, halves), EFAULT);
  CHECK_EQ(halves->sec, 1);
  CHECK_EQ(halves->usec, 500000);
  CHECK_EQ(sys2(NR_getitimer, ITIMER_VIRTUAL, &got), 0);
  CHECK_EQ(got.value.sec, 0);
  CHECK_EQ(got.value.usec, 0);
}

static long mtime(const char *path)
{
  unsigned char st[96];
  CHECK_EQ(sys2(ZG_SYS_stat64, path, st), 0);
  return (long)be32(st + STAT64_MTIME);
}

static void file_times(void)
{
  char path[64];
  str_copy(path, "/tmp/zorv-time-calls-");
  char digits[16];
  int n = 0;
  for (long p = sys0(ZG_SYS_getpid); p; p /= 10)
    digits[n++] = (char)('0' + p % 10);
  char *end = path + zg_strlen(path);
  while (n)
    *end++ = digits[--n];
  *end = 0;
  long fd = sys3(ZG_SYS_open, path, O_RDWR | O_CREAT, 0600);
  CHECK(fd >= 0, fd);

  long buf[2] = {1000, 2000};
  CHECK_EQ(sys2(NR_utime, path, buf), 0);
  CHECK_EQ(mtime(path), 2000);
  struct tv tv[2] = {{3000, 0}, {4000, 500}};
  CHECK_EQ(sys2(NR_utimes, path, tv), 0);
  CHECK_EQ(mtime(path), 4000);
  tv[1].sec = 5000;
  CHECK_EQ(sys3(NR_futimesat, AT_FDCWD, path, tv), 0);
  CHECK_EQ(mtime(path), 5000);
  struct ts ts[2] = {{6000, 0}, {7000, 0}};
  CHECK_EQ(sys4(NR_utimensat, AT_FDCWD, path, ts, 0), 0);
  CHECK_EQ(mtime(path), 7000);
  /* No path: the times of the descriptor itself. */
  ts[1].sec = 8000;
  CHECK_EQ(sys4(NR_utimensat, fd, 0, ts, 0), 0);
  CHECK_EQ(mtime(path), 8000);
  /* No times: now. */
  CHECK_EQ(sys2(NR_utimes, path, 0), 0);
  CHECK(mtime(path) > 1577836800, mtime(path));

  CHECK_EQ(sys2(NR_utime, path, BAD), EFAULT);
  CHECK_EQ(sys2(NR_utime, BAD, buf), EFAULT);
  CHECK_EQ(sys2(NR_utimes, path, BAD), EFAULT);
  CHECK_EQ(sys3(NR_futimesat, AT_FDCWD, BAD, tv), EFAULT);
  CHECK_EQ(sys4(NR_utimensat, AT_FDCWD, path, BAD, 0), EFAULT);
  CHECK_EQ(sys4(NR_utimensat, AT_FDCWD, BAD, ts, 0), EFAULT);
  sys1(ZG_SYS_close, fd);
  CHECK_EQ(sys1(ZG_SYS_unlink, path), 0);
}

int main(void)
{
  long readonly = map(8192, PROT_READ);
  CHECK(!zg_is_error(readonly), readonly);
  /* Eight writable bytes before an unmapped page. */
  long pages = map(2 * 8192, PROT_READ | PROT_WRITE);
  CHECK(!zg_is_error(pages), pages);
  CHECK_EQ(sys2(ZG_SYS_munmap, pages + 8192, 8192), 0);
  sleeps();
  clocks(readonly);
  process_times(readonly);
  timers(pages + 8192 - 8);
  file_times();
  return finish();
}
