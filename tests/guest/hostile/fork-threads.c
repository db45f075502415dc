/* fork while other guest threads run (and keep the emulator's translation
   lock busy): every child runs, translates code of its own and ends with
   its status; the parent's threads go on. A MAP_SHARED anonymous mapping
   stays shared with the children. */
#include "hostile.h"

enum { FORKS = 20, SPINNERS = 2 };

static volatile long spins[SPINNERS];
static volatile int stop;

/* Goes back to the emulator's loop again and again, each time looking up
   its next block under the translation lock. */
static void spinner0(void)
{
  while (!stop) {
    sys0(ZG_SYS_getpid);
    spins[0]++;
  }
}

static void spinner1(void)
{
  while (!stop) {
    sys0(NR_sched_yield);
    spins[1]++;
  }
}

/* Code that only a child runs: it must be translated in the child. */
static long __attribute__((noinline)) child_work(long n)
{
  long sum = 0;
  for (long i = 1; i <= n; i++)
    sum += i * (i & 3);
  return sum;
}

static void shared_anonymous_memory(void)
{
  volatile unsigned long *shared =
      (void *)sys6(ZG_SYS_mmap2, 0, 8192, 3, 0x21 /* MAP_SHARED | MAP_ANONYMOUS */, -1, 0);
  volatile unsigned long *private_page = map_pages(8192, 3);
  shared[0] = 1;
  private_page[0] = 1;
  long pid = sys0(ZG_SYS_fork);
  if (pid == 0) {
    shared[0] = 0x12345678;
    private_page[0] = 2;
    sys1(ZG_SYS_exit_group, 0);
  }
  CHECK_EQ(wait_child(pid), 0);
  CHECK_EQ(shared[0], 0x12345678);
  CHECK_EQ(private_page[0], 1);
}

int main(void)
{
  shared_anonymous_memory();
  CHECK(spawn(spinner0) > 0, 0);
  CHECK(spawn(spinner1) > 0, 1);
  while (spins[0] == 0 || spins[1] == 0)
    sys0(NR_sched_yield);
  for (int i = 0; i < FORKS; i++) {
    long pid = sys0(ZG_SYS_fork);
    if (pid == 0)
      sys1(ZG_SYS_exit_group, child_work(100 + i) == 0 ? 99 : i);
    CHECK(pid > 0, pid);
    CHECK_EQ(wait_child(pid), i << 8);
  }
  long before = spins[0] + spins[1];
  while (spins[0] + spins[1] < before + 10)
    sys0(NR_sched_yield);
  stop = 1;
  return finish();
}
