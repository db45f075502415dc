/* Threads that each keep a few anonymous mappings and keep replacing them:
   unmapping one and mapping another of a different size, moving one with
   mremap, making one read-only for a while. Each thread writes a word of its
   own into every 4 KiB of its mappings and looks at them again before it lets
   a mapping go: Linux never hands one thread a range that another still
   holds, so no word ever changes and no access faults. Meanwhile a timer
   sends SIGALRM every 2 ms, and the first thread forks now and then: each
   child maps, writes and unmaps a page of its own and exits. The arguments
   are the number of threads and, optionally, the number of rounds. */
#include "mapping.h"

enum { SLOTS = 4, MAX_THREADS = 4, STRIDE = 4096 };

static long rounds = 500;
static volatile int finished[MAX_THREADS];
static volatile long lost[MAX_THREADS];
static volatile long failed_calls[MAX_THREADS];

static void fill(char *p, long from, long length, unsigned long tag)
{
  for (long at = from; at < length; at += STRIDE)
    *(volatile unsigned long *)(p + at) = tag + (unsigned long)at;
}

/* The words of [0, length) that no longer hold what fill wrote. */
static long changed(const char *p, long length, unsigned long tag)
{
  long n = 0;
  for (long at = 0; at < length; at += STRIDE)
    n += *(const volatile unsigned long *)(p + at) != tag + (unsigned long)at;
  return n;
}

static volatile long alarms;
static void on_alarm(int sig, int code, char *address) { (void)sig, (void)code, (void)address, alarms++; }

/* A child of a fork: the mappings are as usable as in the parent. */
static int fork_and_map(void)
{
  long pid = K1(K_fork, 0);
  if (pid == 0) {
    long r = kmmap(0, PAGE, K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    int bad = kfailed(r);
    if (!bad) {
      fill((char *)r, 0, PAGE, 0x12345678);
      bad = changed((char *)r, PAGE, 0x12345678) != 0 || K2(K_munmap, r, PAGE) != 0;
    }
    K1(K_exit, bad);
  }
  int status = -1;
  return pid > 0 && K4(K_wait4, pid, &status, 0, 0) == pid && status == 0;
}

static void worker(int t)
{
  char *map[SLOTS] = {0};
  long len[SLOTS] = {0};
  unsigned long tag[SLOTS] = {0};
  for (long round = 0; round < rounds; round++) {
    int s = (int)(round % SLOTS);
    if (map[s]) {
      lost[t] += changed(map[s], len[s], tag[s]);
      if (round % 7 == 3) {
        long grown = len[s] + PAGE;
        long r = K5(K_mremap, map[s], len[s], grown, K_MREMAP_MAYMOVE, 0);
        if (!kfailed(r)) {
          map[s] = (char *)r;
          lost[t] += changed(map[s], len[s], tag[s]);
          fill(map[s], len[s], grown, tag[s]);
          len[s] = grown;
          continue;
        }
        failed_calls[t]++;
      }
      if (K2(K_munmap, map[s], len[s]) != 0)
        failed_calls[t]++;
      map[s] = 0;
    }
    if (t == 0 && round % 100 == 50 && !fork_and_map())
      failed_calls[t]++;
    len[s] = PAGE * (1 + (round + t) % 3);
    long r = kmmap(0, len[s], K_PROT_READ | K_PROT_WRITE, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    if (kfailed(r)) {
      failed_calls[t]++;
      continue;
    }
    map[s] = (char *)r;
    tag[s] = ((unsigned long)(t + 1) << 28) | ((unsigned long)round << 8);
    fill(map[s], 0, len[s], tag[s]);
    if (round % 5 == 1) {
      if (K3(K_mprotect, map[s], len[s], K_PROT_READ) != 0)
        failed_calls[t]++;
      lost[t] += changed(map[s], len[s], tag[s]);
      if (K3(K_mprotect, map[s], len[s], K_PROT_READ | K_PROT_WRITE) != 0)
        failed_calls[t]++;
    }
  }
  for (int s = 0; s < SLOTS; s++)
    if (map[s]) {
      lost[t] += changed(map[s], len[s], tag[s]);
      K2(K_munmap, map[s], len[s]);
    }
  finished[t] = 1;
}

static void worker1(void) { worker(1); }
static void worker2(void) { worker(2); }
static void worker3(void) { worker(3); }
static void (*const workers[MAX_THREADS])(void) = {0, worker1, worker2, worker3};

int main(int argc, char **argv)
{
  int threads = argc > 1 ? argv[1][0] - '0' : 2;
  if (threads < 1 || threads > MAX_THREADS)
    return 2;
  if (argc > 2) {
    rounds = 0;
    for (const char *c = argv[2]; *c; c++)
      rounds = rounds * 10 + (*c - '0');
  }
  handle(14, on_alarm);
  long every_2ms[4] = {0, 2000, 0, 2000};
  K3(K_setitimer, 0, every_2ms, 0);
  for (int t = 1; t < threads; t++)
    spawn(workers[t]);
  worker(0);
  for (int t = 1; t < threads; t++)
    while (!finished[t])
      K1(K_sched_yield, 0);
  long never[4] = {0, 0, 0, 0};
  K3(K_setitimer, 0, never, 0);
  long total_lost = 0, total_failed = 0;
  for (int t = 0; t < threads; t++) {
    total_lost += lost[t];
    total_failed += failed_calls[t];
  }
  put_str("threads ");
  put_num(threads);
  put_str(": words lost ");
  put_num(total_lost);
  put_str(", failed calls ");
  put_num(total_failed);
  put_str("\n");
  return total_lost != 0 || total_failed != 0;
}
