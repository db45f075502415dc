/* Guest threads that keep rewriting and running code in one read-write-
   execute page, as a guest JIT does: each thread writes "moveq #k,d0; rts"
   into its own slot of the page, calls it and checks that the new k comes
   back. Every store must complete, however often the other threads'
   translations protect the page again between a store's fault and its
   retry (Linux: no fault at all). */
#include "hostile.h"

enum { THREADS = 3, ROUNDS = 10000, SLOT_BYTES = 16 };
enum { NR_cacheflush = 123, FLUSH_SCOPE_LINE = 1, FLUSH_CACHE_BOTH = 3 };

static unsigned long *code;
static volatile long wrong[THREADS], calls[THREADS], finished[THREADS];
static volatile long next_index = -1; /* the index of the thread starting */

static void worker(void)
{
  long t = next_index;
  next_index = -1;
  volatile unsigned long *slot = code + t * (SLOT_BYTES / 4);
  long (*fn)(void) = (long (*)(void))slot;
  for (long i = 0; i < ROUNDS; i++) {
    long k = (i * 7 + t * 40) & 0x7f;
    *slot = (0x7000ul | (unsigned long)k) << 16 | 0x4e75; /* moveq #k,d0; rts */
    sys4(NR_cacheflush, slot, FLUSH_SCOPE_LINE, FLUSH_CACHE_BOTH, 4);
    if (fn() != k)
      wrong[t]++;
    calls[t]++;
  }
  finished[t] = 1;
}

static long finished_threads(void)
{
  long n = 0;
  for (int t = 0; t < THREADS; t++)
    n += finished[t];
  return n;
}

int main(void)
{
  code = map_pages(8192, 7);
  CHECK(!zg_is_error((long)code), (long)code);
  static const long one_ms[2] = {0, 1000000};
  for (int i = 0; i < THREADS; i++) {
    next_index = i;
    CHECK(spawn(worker) > 0, i);
    while (next_index != -1)
      sys2(ZG_SYS_nanosleep, one_ms, 0);
  }
  for (long waits = 0; finished_threads() < THREADS && waits < 100000; waits++)
    sys2(ZG_SYS_nanosleep, one_ms, 0);
  CHECK_EQ(finished_threads(), THREADS);
  for (int t = 0; t < THREADS; t++) {
    CHECK_EQ(calls[t], ROUNDS);
    CHECK_EQ(wrong[t], 0);
  }
  return finish();
}
