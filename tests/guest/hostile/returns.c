/* Returns that do not come back where their call was: recursion deeper
   than any cache of return addresses, frames of many sizes, a longjmp out
   of nested calls followed by new calls at the same depths, a signal
   handler that makes calls of its own and returns into the middle of a
   call chain (raised by the chain and by an interval timer), return
   addresses rewritten on the stack, code at a return address rewritten,
   unmapped and mapped again while its call is under way, a return with
   hundreds of targets, helpers that pop their return address and jump (to
   it or elsewhere) through an address register, callees rewritten under a
   call site that reached several of them, and a second thread that runs
   the same calls. */
#include "hostile.h"

enum { NR_cacheflush = 123, FLUSH_SCOPE_LINE = 1, FLUSH_CACHE_BOTH = 3 };
enum { NR_setitimer = 104, SIGALRM_ = 14 };

/* Frames of many sizes, so that the stack slots of the return addresses
   fall on every alignment; returns to two call sites. */
static __attribute__((noinline)) unsigned long deep(unsigned long n, unsigned long x)
{
  volatile unsigned char pad[(n % 7) * 4 + 1];
  pad[0] = (unsigned char)x;
  if (n == 0)
    return x;
  unsigned long r = (n & 1) ? deep(n - 1, x * 3 + n) : deep(n - 1, x ^ n) + 1;
  return r + pad[0];
}

static unsigned long deep_expected(unsigned long n, unsigned long x)
{
  /* The same sums from the bottom up. */
  unsigned long xs[4100];
  for (unsigned long k = n; ; k--) {
    xs[k] = x;
    if (k == 0)
      break;
    x = (k & 1) ? x * 3 + k : x ^ k;
  }
  unsigned long r = xs[0];
  for (unsigned long k = 1; k <= n; k++)
    r = r + ((k & 1) ? 0 : 1) + (unsigned char)xs[k];
  return r;
}

static void recursion(void)
{
  for (unsigned long n = 1; n <= 4000; n = n * 3 + 1)
    CHECK_EQ(deep(n, n), deep_expected(n, n));
}

/* A longjmp from the bottom of a chain, then calls whose return addresses
   lie in the stack slots the chain left. */
static void *jump_buffer[5];

static __attribute__((noinline)) unsigned long sink(unsigned long n, unsigned long bottom)
{
  volatile unsigned long here = n;
  if (n == bottom)
    __builtin_longjmp(jump_buffer, 1);
  return n == 0 ? here : sink(n - 1, bottom) + here;
}

static void long_jumps(void)
{
  for (unsigned long bottom = 0; bottom < 40; bottom += 3) {
    volatile int jumped = 0;
    if (__builtin_setjmp(jump_buffer) == 0)
      sink(40, bottom);
    else
      jumped = 1;
    CHECK_EQ(jumped, 1);
    /* No bottom is reached: an ordinary return through every slot. */
    CHECK_EQ(sink(40, 1000), 40 * 41 / 2);
  }
}

/* A handler that calls deep() returns into the middle of the chain that
   raised it, and into whatever a timer interrupts. */
static volatile long handled, handler_bad;

static void on_signal(int sig)
{
  (void)sig;
  if (deep(30, 7) != deep_expected(30, 7))
    handler_bad++;
  handled++;
}

static __attribute__((noinline)) unsigned long raiser(unsigned long n)
{
  if (n == 0) {
    raise_sig(SIGUSR1_);
    return 1;
  }
  return raiser(n - 1) * 2 + (n & 1);
}

struct itimer {
  long interval_sec, interval_usec, value_sec, value_usec;
};

static void signal_returns(void)
{
  CHECK_EQ(set_action(SIGUSR1_, on_signal, 0, 0), 0);
  CHECK_EQ(set_action(SIGALRM_, on_signal, 0, 0), 0);
  for (unsigned long n = 0; n < 30; n += 7) {
    long before = handled;
    unsigned long want = 1;
    for (unsigned long k = 1; k <= n; k++)
      want = want * 2 + (k & 1);
    CHECK_EQ(raiser(n), want);
    CHECK_EQ(handled, before + 1);
  }
  long before = handled;
  struct itimer t = {0, 1000, 0, 1000}, off = {0, 0, 0, 0};
  CHECK_EQ(sys3(NR_setitimer, 0, &t, 0), 0);
  long rounds = 0;
  for (; handled < before + 20 && rounds < 2000000; rounds++)
    CHECK_EQ(deep(25, rounds), deep_expected(25, rounds));
  CHECK_EQ(sys3(NR_setitimer, 0, &off, 0), 0);
  CHECK(handled >= before + 20, handled - before);
  CHECK_EQ(handler_bad, 0);
}

/* Return addresses rewritten on the stack:
   redirected(): its helper replaces its own return address, so that the
   instruction after the call is skipped (returns 2, not 1);
   pushed_jump(): pea + rts to a place no call named (returns 3);
   swapped(k): a helper called from two sites returns to the other one. */
extern long redirected(void);
extern long pushed_jump(void);
extern long swapped(long k);
__asm__(".text\n"
        ".even\n"
        "redirected:\n"
        "  moveq #0,%d0\n"
        "  bsr.s 3f\n"
        "  moveq #1,%d0\n"
        "  rts\n"
        "2: moveq #2,%d0\n"
        "  rts\n"
        "3: lea 2b,%a0\n"
        "  move.l %a0,(%sp)\n"
        "  rts\n"
        "pushed_jump:\n"
        "  pea 1f\n"
        "  rts\n"
        "  moveq #9,%d0\n"
        "  rts\n"
        "1: moveq #3,%d0\n"
        "  rts\n"
        /* d0 = k; site A adds 10, site B adds 20; the helper sends a call
           from site A back to site B's continuation when k is odd. */
        "swapped:\n"
        "  move.l 4(%sp),%d0\n"
        "  btst #1,%d0\n"
        "  bne.s 5f\n"
        "  bsr.s 7f\n"
        "  add.l #10,%d0\n"
        "  rts\n"
        "5: bsr.s 7f\n"
        "6: add.l #20,%d0\n"
        "  rts\n"
        "7: btst #0,%d0\n"
        "  beq.s 8f\n"
        "  lea 6b,%a0\n"
        "  move.l %a0,(%sp)\n"
        "8: rts\n");

static void rewritten_returns(void)
{
  for (int i = 0; i < 100; i++) {
    CHECK_EQ(redirected(), 2);
    CHECK_EQ(pushed_jump(), 3);
    for (long k = 0; k < 4; k++)
      CHECK_EQ(swapped(k), k + ((k & 2) || (k & 1) ? 20 : 10));
  }
}

/* One return with many targets: a helper called from 300 sites in a row,
   whose return addresses share their low bytes, each site counting.
   popped(): its helper pops its own return address and jumps there through
   an address register (returns 5); elsewhere(): its helper pops it and
   jumps to another place (returns 6, not 9). */
extern long many_sites(void);
extern long popped(void);
extern long elsewhere(void);
__asm__(".text\n"
        ".even\n"
        "many_sites:\n"
        "  moveq #0,%d0\n"
        "  .rept 300\n"
        "  bsr.w 19f\n"
        "  addq.l #1,%d0\n"
        "  .endr\n"
        "  rts\n"
        "19: addq.l #2,%d0\n"
        "  rts\n"
        "popped:\n"
        "  moveq #0,%d0\n"
        "  bsr.s 11f\n"
        "  addq.l #5,%d0\n"
        "  rts\n"
        "11: move.l (%sp)+,%a0\n"
        "  jmp (%a0)\n"
        "elsewhere:\n"
        "  moveq #0,%d0\n"
        "  bsr.s 12f\n"
        "  moveq #9,%d0\n"
        "  rts\n"
        "13: moveq #6,%d0\n"
        "  rts\n"
        "12: addq.l #4,%sp\n"
        "  lea 13b,%a0\n"
        "  jmp (%a0)\n");

static void mismatched_returns(void)
{
  for (int i = 0; i < 200; i++) {
    CHECK_EQ(many_sites(), 900);
    CHECK_EQ(popped(), 5);
    CHECK_EQ(elsewhere(), 6);
  }
}

/* Code at a return address rewritten while its call is under way: the page
   holds "jsr patcher; moveq #k,d0; rts", and patcher() rewrites the moveq.
   Then the page is unmapped and mapped again with other code at the same
   return address, between two calls. */
static unsigned short *page;
static volatile long patch_to;

static void flush(void *at, long bytes) { sys4(NR_cacheflush, at, FLUSH_SCOPE_LINE, FLUSH_CACHE_BOTH, bytes); }

static __attribute__((noinline)) void patcher(void)
{
  page[3] = (unsigned short)(0x7000 | patch_to);
  flush(&page[3], 2);
}

static void write_call(unsigned short *at, void (*callee)(void), long k)
{
  unsigned long target = (unsigned long)callee;
  at[0] = 0x4eb9; /* jsr abs.l */
  at[1] = (unsigned short)(target >> 16);
  at[2] = (unsigned short)target;
  at[3] = (unsigned short)(0x7000 | k); /* moveq #k,d0 */
  at[4] = 0x4e75; /* rts */
  flush(at, 10);
}

static __attribute__((noinline)) void nothing(void) {}

static void rewritten_code(void)
{
  page = map_pages(8192, 7);
  CHECK(!zg_is_error((long)page), (long)page);
  long (*fn)(void) = (long (*)(void))page;
  write_call(page, patcher, 0);
  for (long i = 0; i < 300; i++) {
    patch_to = (i * 5 + 1) & 0x7f;
    CHECK_EQ(fn(), patch_to);
    /* The same word written again. */
    patch_to = page[3] & 0x7f;
    CHECK_EQ(fn(), patch_to);
  }
  for (long i = 0; i < 20; i++) {
    write_call(page, nothing, i);
    CHECK_EQ(fn(), i);
    CHECK_EQ(sys2(ZG_SYS_munmap, page, 8192), 0);
    unsigned short *again = (unsigned short *)sys6(ZG_SYS_mmap2, page, 8192, 7, 0x32, -1, 0);
    CHECK_EQ((long)again, (long)page);
    write_call(page, nothing, i + 40);
    CHECK_EQ(fn(), i + 40);
  }
}

/* Callees rewritten under call sites that reached several of them: a page
   of four functions "moveq #k,d0; rts" called in turn through one pointer
   call (a tail call and a call), the third rewritten and flushed between
   rounds, and all four moved to other code by an unmapping between some. */
static __attribute__((noinline)) long tail_call(long (*fn)(void)) { return fn(); }
static __attribute__((noinline)) long plain_call(long (*fn)(void)) { return fn() * 2 + 1; }

static void write_callees(unsigned short *code, long base)
{
  for (long k = 0; k < 4; k++) {
    code[k * 8] = (unsigned short)(0x7000 | ((base + k) & 0x7f)); /* moveq #base+k,d0 */
    code[k * 8 + 1] = 0x4e75;                                      /* rts */
  }
}

static void rewritten_callees(void)
{
  unsigned short *code = map_pages(8192, 7);
  CHECK(!zg_is_error((long)code), (long)code);
  long base = 0;
  write_callees(code, base);
  flush(code, 64);
  for (long round = 0; round < 60; round++) {
    for (long k = 0; k < 4; k++) {
      long (*fn)(void) = (long (*)(void))(code + k * 8);
      long want = (k == 2 ? round + 40 : base + k) & 0x7f;
      if (round == 0)
        want = (base + k) & 0x7f;
      CHECK_EQ(tail_call(fn), want);
      CHECK_EQ(plain_call(fn), want * 2 + 1);
    }
    code[2 * 8] = (unsigned short)(0x7000 | ((round + 41) & 0x7f));
    flush(&code[2 * 8], 2);
    if (round % 20 == 19) {
      CHECK_EQ(sys2(ZG_SYS_munmap, code, 8192), 0);
      unsigned short *again = (unsigned short *)sys6(ZG_SYS_mmap2, code, 8192, 7, 0x32, -1, 0);
      CHECK_EQ((long)again, (long)code);
      base += 10;
      write_callees(code, base);
      code[2 * 8] = (unsigned short)(0x7000 | ((round + 41) & 0x7f));
      flush(code, 64);
    }
  }
  CHECK_EQ(sys2(ZG_SYS_munmap, code, 8192), 0);
}

/* A second CPU making the same calls. */
static volatile long thread_done, thread_bad;

static void thread_calls(void)
{
  for (unsigned long n = 1; n < 600; n += 37)
    if (deep(n, n + 1) != deep_expected(n, n + 1))
      thread_bad++;
  thread_done = 1;
}

int main(void)
{
  recursion();
  long_jumps();
  signal_returns();
  rewritten_returns();
  mismatched_returns();
  rewritten_code();
  rewritten_callees();
  CHECK(spawn(thread_calls) > 0, 0);
  static const long one_ms[2] = {0, 1000000};
  for (long waits = 0; !thread_done && waits < 20000; waits++)
    sys2(ZG_SYS_nanosleep, one_ms, 0);
  CHECK_EQ(thread_done, 1);
  CHECK_EQ(thread_bad, 0);
  recursion();
  return finish();
}
