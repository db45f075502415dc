/* A guest JIT that reuses its code buffer: writes n small functions, calls
   each once from one call site, writes them all again and calls them again,
   then rewrites every other one.

     code-rewrite check N   checks that every call runs the code last
                            written there; prints "ok"
     code-rewrite time N    prints the time per function of each phase in
                            nanoseconds: write, first calls, rewrite, calls
                            of the rewritten code (bench/code-rewrite.py)

   Each function is "move.l #value,d0; rts" in an 8-byte slot. */
#include "zorv-guest.h"

enum { SLOT_WORDS = 4, CLOCK_MONOTONIC_ = 1, NR_cacheflush = 123, FLUSH_SCOPE_ALL = 3,
       FLUSH_CACHE_BOTH = 3 };

static unsigned short *code;
static long failures;

static long long now_ns(void)
{
  long ts[2];
  zg_syscall2(ZG_SYS_clock_gettime, CLOCK_MONOTONIC_, (long)ts);
  return ts[0] * 1000000000LL + ts[1];
}

static long value_of(long i, long pass) { return i * (pass + 3) + pass * 1000003L; }

/* Writes function i of the pass. */
static void write_function(long i, long pass)
{
  volatile unsigned short *slot = code + i * SLOT_WORDS;
  unsigned long v = (unsigned long)value_of(i, pass);
  slot[0] = 0x203c; /* move.l #imm,d0 */
  slot[1] = (unsigned short)(v >> 16);
  slot[2] = (unsigned short)v;
  slot[3] = 0x4e75; /* rts */
}

/* Writes functions from, from + step, ... below n for the pass. */
static void write_functions(long from, long step, long n, long pass)
{
  for (long i = from; i < n; i += step)
    write_function(i, pass);
  zg_syscall4(NR_cacheflush, (long)code, FLUSH_SCOPE_ALL, FLUSH_CACHE_BOTH, n * SLOT_WORDS * 2);
}

/* Calls functions from, from + step, ... below n; counts the results that
   are not the value of the pass that wrote them (even_pass for the even
   functions, odd_pass for the odd ones). */
static void call_functions(long from, long step, long n, long even_pass, long odd_pass)
{
  for (long i = from; i < n; i += step) {
    long (*fn)(void) = (long (*)(void))(code + i * SLOT_WORDS);
    if (fn() != value_of(i, (i & 1) ? odd_pass : even_pass))
      failures++;
  }
}

static long parse(const char *s)
{
  long v = 0;
  while (*s >= '0' && *s <= '9')
    v = v * 10 + (*s++ - '0');
  return v;
}

/* The time per function, in tenths of nanoseconds printed as "12.3". */
static void put_phase(const char *name, long long ns, long n)
{
  long tenths = (long)(ns * 10 / n);
  zg_puts(name);
  zg_put_dec(1, tenths / 10);
  zg_puts(".");
  zg_put_dec(1, tenths % 10);
  zg_puts(" ns");
}

int main(int argc, char **argv)
{
  if (argc < 3) {
    zg_puts("usage: code-rewrite check|time N\n");
    return 2;
  }
  int timing = argv[1][0] == 't';
  long n = parse(argv[2]);
  long bytes = (n * SLOT_WORDS * 2 + 8191) & ~8191L;
  code = (unsigned short *)zg_syscall6(ZG_SYS_mmap2, 0, bytes, 7, 0x22, -1, 0);
  if (zg_is_error((long)code)) {
    zg_puts("mmap failed\n");
    return 2;
  }
  long long t[5];
  for (long pass = 0; pass < 2; pass++) {
    t[2 * pass] = now_ns();
    write_functions(0, 1, n, pass);
    t[2 * pass + 1] = now_ns();
    call_functions(0, 1, n, pass, pass);
  }
  t[4] = now_ns();
  /* Every other function again: each page holds code of both passes. */
  write_functions(1, 2, n, 2);
  call_functions(0, 1, n, 1, 2);
  call_functions(1, 2, n, 1, 2);
  if (timing) {
    zg_puts("functions ");
    zg_put_dec(1, n);
    static const char *const names[4] = {" write ", " call ", " rewrite ", " call-rewritten "};
    for (int phase = 0; phase < 4; phase++)
      put_phase(names[phase], t[phase + 1] - t[phase], n);
    zg_puts("\n");
  }
  if (failures) {
    zg_puts("wrong results: ");
    zg_put_dec(1, failures);
    zg_puts("\n");
    return 1;
  }
  if (!timing)
    zg_puts("ok\n");
  return 0;
}
