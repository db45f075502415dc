/* Code published as a guest JIT publishes it: the writer stores a new
   immediate into "move.l #v,%d0; rts", flushes the range with cacheflush and
   only then publishes v; a call made after v was seen published must return
   at least v (Linux: no call ever returns less).
     race         another thread calls the code in a loop while the writer
                  rewrites it in a read-write-execute page as fast as it can;
     pause        the same with 1 ms between rewrites;
     unflushed    pause without the cacheflush: the emulator keeps
                  translated code in step with every store that completed
                  before the code is fetched, as the host does;
     alias        one thread writes the code through a second, writable
                  mapping of the memory it runs from, so that only
                  cacheflush tells that the code changed, and calls it;
     alias-race   the code written as in alias and run as in race.
   The code lies once inside one page and once across a page end, with its
   immediate on the second page. */
#include "hostile.h"

enum { PAGE = 8192, NR_ftruncate = 93, NR_cacheflush = 123 };
enum { FLUSH_SCOPE_LINE = 1, FLUSH_SCOPE_PAGE = 2, FLUSH_SCOPE_ALL = 3, FLUSH_CACHE_BOTH = 3 };
enum { O_RDWR_ = 2, O_CREAT_ = 0x40, O_EXCL_ = 0x80, MAP_SHARED_ = 1 };
enum { MOVE_L_IMM_D0 = 0x203c, RTS = 0x4e75, BSR_W = 0x6100 };

/* Where the code starts: the immediate (words 1-2) is long aligned. */
static const unsigned long code_offsets[] = {2, PAGE - 2};

/* Two pages seen twice: written through write, run from run (the same
   address, or another mapping of the same memory). */
struct views {
  char *write, *run;
};

static long open_scratch_file(void)
{
  char name[48], digits[12];
  long pid = self_pid(), n = 0;
  do
    digits[n++] = (char)('0' + pid % 10);
  while ((pid /= 10) != 0);
  str_copy(name, "/tmp/zorv-code-alias.");
  char *end = name;
  while (*end)
    end++;
  while (n > 0)
    *end++ = digits[--n];
  *end = 0;
  long fd = sys3(ZG_SYS_open, name, O_RDWR_ | O_CREAT_ | O_EXCL_, 0600);
  if (fd >= 0)
    sys1(ZG_SYS_unlink, name);
  return fd;
}

static int map_views(struct views *v, int alias)
{
  if (!alias) {
    v->write = v->run = map_pages(2 * PAGE, 7);
    CHECK(!zg_is_error((long)v->write), (long)v->write);
    return !zg_is_error((long)v->write);
  }
  long fd = open_scratch_file();
  CHECK(fd >= 0, fd);
  if (fd < 0)
    return 0;
  CHECK_EQ(sys2(NR_ftruncate, fd, 2 * PAGE), 0);
  v->write = (char *)sys6(ZG_SYS_mmap2, 0, 2 * PAGE, 3, MAP_SHARED_, fd, 0);
  v->run = (char *)sys6(ZG_SYS_mmap2, 0, 2 * PAGE, 5, MAP_SHARED_, fd, 0);
  CHECK(!zg_is_error((long)v->write), (long)v->write);
  CHECK(!zg_is_error((long)v->run), (long)v->run);
  return !zg_is_error((long)v->write) && !zg_is_error((long)v->run);
}

static void write_value(volatile unsigned short *code, long v)
{
  *(volatile unsigned long *)(code + 1) = (unsigned long)v;
}

static void write_code(volatile unsigned short *code, long v)
{
  code[0] = MOVE_L_IMM_D0;
  write_value(code, v);
  code[3] = RTS;
}

static long flush(const void *address, int scope, unsigned long length)
{
  return sys4(NR_cacheflush, address, scope, FLUSH_CACHE_BOTH, length);
}

static const long one_ms[2] = {0, 1000000};

/* ---- Two threads ---- */

static long (*volatile published)(void);
static volatile long version, stop, reader_started, reader_done;
static volatile long reader_calls, reader_stale, reader_last;

static void reader(void)
{
  long (*fn)(void) = published;
  long calls = 0, stale = 0;
  while (!stop) {
    long seen = version;
    if (fn() < seen)
      stale++;
    calls++;
    reader_started = 1;
  }
  reader_last = fn();
  reader_calls = calls;
  reader_stale = stale;
  reader_done = 1;
}

static void wait_for(volatile long *flag)
{
  for (long waits = 0; !*flag && waits < 100000; waits++)
    sys2(ZG_SYS_nanosleep, one_ms, 0);
}

static void publish_rounds(const struct views *v, unsigned long offset, long rounds, int pause,
                           int flushed)
{
  volatile unsigned short *code = (volatile unsigned short *)(v->write + offset);
  char *run = v->run + offset;
  write_code(code, 0);
  flush(run, FLUSH_SCOPE_LINE, 8);
  published = (long (*)(void))run;
  version = stop = reader_started = reader_done = 0;
  CHECK(spawn(reader) > 0, 0);
  wait_for(&reader_started);
  for (long k = 1; k <= rounds; k++) {
    write_value(code, k);
    if (flushed)
      CHECK_EQ(flush(run, FLUSH_SCOPE_LINE, 8), 0);
    version = k;
    if (pause)
      sys2(ZG_SYS_nanosleep, one_ms, 0);
  }
  stop = 1;
  wait_for(&reader_done);
  CHECK_EQ(reader_done, 1);
  CHECK(reader_calls > 0, reader_calls);
  CHECK_EQ(reader_stale, 0);
  CHECK_EQ(reader_last, rounds);
}

/* Each run with a reader thread of its own, which the host may place
   elsewhere. */
static void threads(int alias, int runs, long rounds, int pause, int flushed)
{
  struct views v;
  if (!map_views(&v, alias))
    return;
  for (int run = 0; run < runs; run++)
    for (unsigned i = 0; i < sizeof code_offsets / sizeof code_offsets[0]; i++)
      publish_rounds(&v, code_offsets[i], rounds, pause, flushed);
}

/* ---- One thread ---- */

/* How the new code is flushed: the range given to cacheflush starts at
   from bytes into the code and is length bytes long. */
struct alias_case {
  int scope;
  long from, length;
  int through_caller; /* call the code through a BSR that reaches it */
};

static const struct alias_case alias_cases[] = {
  {FLUSH_SCOPE_LINE, 0, 8, 0},
  {FLUSH_SCOPE_LINE, 0, 8, 1},
  {FLUSH_SCOPE_LINE, 2, 4, 1}, /* only the immediate's bytes */
  {FLUSH_SCOPE_PAGE, 7, 1, 0}, /* one byte of the rts' page */
  {FLUSH_SCOPE_ALL, 0, 0, 1},
};

static void alias(void)
{
  struct views v;
  if (!map_views(&v, 1))
    return;
  for (unsigned i = 0; i < sizeof code_offsets / sizeof code_offsets[0]; i++) {
    unsigned long offset = code_offsets[i];
    for (unsigned k = 0; k < sizeof alias_cases / sizeof alias_cases[0]; k++) {
      const struct alias_case *c = &alias_cases[k];
      volatile unsigned short *code = (volatile unsigned short *)(v.write + offset);
      /* The caller, 16 bytes after the code: bsr.w code; rts. */
      volatile unsigned short *caller = code + 8;
      caller[0] = BSR_W;
      caller[1] = (unsigned short)-18;
      caller[2] = RTS;
      write_code(code, 0);
      CHECK_EQ(flush(v.run + offset, FLUSH_SCOPE_ALL, 0), 0);
      long (*fn)(void) = (long (*)(void))(v.run + offset + (c->through_caller ? 16 : 0));
      CHECK_EQ(fn(), 0);
      for (long n = 1; n <= 4; n++) {
        write_value(code, n * 1000 + k);
        CHECK_EQ(flush(v.run + offset + c->from, c->scope, (unsigned long)c->length), 0);
        if (fn() != n * 1000 + k)
          check_fail(__LINE__, "new code after cacheflush", (long)(offset * 100 + k));
      }
    }
  }
}

int main(int argc, char **argv)
{
  const char *mode = argc > 1 ? argv[1] : "";
  if (str_eq(mode, "race"))
    threads(0, 6, 100000, 0, 1);
  else if (str_eq(mode, "pause"))
    threads(0, 3, 200, 1, 1);
  else if (str_eq(mode, "unflushed"))
    threads(0, 3, 200, 1, 0);
  else if (str_eq(mode, "alias"))
    alias();
  else if (str_eq(mode, "alias-race"))
    threads(1, 2, 20000, 0, 1);
  else
    CHECK(0, argc);
  return finish();
}
