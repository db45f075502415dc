/* System calls that a signal interrupts while they block. A handler with
   SA_RESTART runs at once and the call then goes on (read, readv, write,
   wait4); without the flag the call ends with EINTR; the waits that are never
   restarted (poll, nanosleep, rt_sigsuspend) end with EINTR even with it.
   Each handler does what lets a restarted call finish, so a handler that does
   not run while the call blocks hangs the program, and a call restarted where
   it must not be shows another result. Groups (the argument):
     calls   SIGALRM from a timer while the main thread blocks;
     thread  tgkill to a thread blocked in read;
     stress  one-shot timers of a few microseconds while two threads pass a
             token through pipes: only the handler puts the token in, so a
             signal that is caught just before a read blocks and then waits
             for the read's end stops the program.
   The same source runs on the host: its output is the kernel's answer. */
#include "../mapping/mapping.h"

#define K_readv NR(145, SYS_readv)
#define K_kill NR(37, SYS_kill)
#define K_fcntl NR(55, SYS_fcntl)
#define K_nanosleep NR(162, SYS_nanosleep)
#define K_rt_sigsuspend NR(179, SYS_rt_sigsuspend)
#define K_gettid NR(221, SYS_gettid)
#define K_tgkill NR(265, SYS_tgkill)

enum { RESTART = 0x10000000, K_SIGKILL = 9, K_F_GETFL = 3, K_F_SETFL = 4 };

static volatile int handled;
static void (*volatile on_signal_do)(void);

static void on_signal_count(int sig)
{
  (void)sig;
  handled++;
  if (on_signal_do)
    on_signal_do();
}

/* The handler for sig with the flags (0 or RESTART). */
#ifdef __m68k__
static void handle_with(int sig, unsigned long flags)
{
  struct {
    unsigned long handler, flags, restorer, mask[2];
  } a = {(unsigned long)on_signal_count, flags, 0, {0, 0}};
  K4(K_rt_sigaction, sig, &a, 0, 8);
}
#else
static void handle_with(int sig, unsigned long flags)
{
  struct sigaction a;
  sigemptyset(&a.sa_mask);
  a.sa_flags = flags ? SA_RESTART : 0;
  a.sa_handler = on_signal_count;
  sigaction(sig, &a, 0);
}
#endif

static void sleep_us(long usec)
{
  struct ktimespec t = {usec / 1000000, usec % 1000000 * 1000};
  K2(K_nanosleep, &t, 0);
}

static void show(const char *what, long r)
{
  put_str(what);
  put_str(": ");
  put_num(r);
  put_str(", handler ran ");
  put_num(handled);
  put_str("\n");
}

/* ---- calls: one case per blocking call, SIGALRM after 100 ms ---- */

static int pipe_fds[2];
static long child;
static char big[4096];

static void put_byte(void) { K3(K_write, pipe_fds[1], "b", 1); }
static void take_page(void) { K3(K_read, pipe_fds[0], big, sizeof big); }
static void kill_child(void) { K2(K_kill, child, K_SIGKILL); }

static long call_read(void)
{
  char c;
  return K3(K_read, pipe_fds[0], &c, 1);
}

static long call_readv(void)
{
  char c[2];
  struct {
    void *base;
    unsigned long length;
  } v[2] = {{&c[0], 1}, {&c[1], 1}};
  return K3(K_readv, pipe_fds[0], v, 2);
}

/* The pipe is filled up first: the write blocks until the handler has
   taken a page out. */
static long call_write(void)
{
  long flags = K2(K_fcntl, pipe_fds[1], K_F_GETFL);
  K3(K_fcntl, pipe_fds[1], K_F_SETFL, flags | K_O_NONBLOCK);
  while (K3(K_write, pipe_fds[1], big, sizeof big) > 0)
    ;
  K3(K_fcntl, pipe_fds[1], K_F_SETFL, flags);
  return K3(K_write, pipe_fds[1], "w", 1);
}

/* The child would sleep 5 s and exit with 3; the handler kills it. The
   result is the low byte of the status (9: killed by SIGKILL). */
static long call_wait4(void)
{
  child = K1(K_fork, 0);
  if (child == 0) {
    sleep_us(5000000);
    K1(K_exit, 3);
  }
  int status = -1;
  long r = K4(K_wait4, child, &status, 0, 0);
  return r == child ? (status & 0xffff) : r;
}

static long call_poll(void)
{
  struct kpollfd fd = {pipe_fds[0], K_POLLIN, 0};
  return K3(K_poll, &fd, 1, -1);
}

static long call_nanosleep(void)
{
  struct ktimespec t = {2, 0};
  return K2(K_nanosleep, &t, 0);
}

static long call_sigsuspend(void)
{
  ksigset none;
  ksig_empty(&none);
  return K2(K_rt_sigsuspend, &none, 8);
}

struct call_case {
  const char *name;
  unsigned long flags;
  long (*call)(void);
  void (*handler_does)(void);
};

static const struct call_case call_cases[] = {
    {"read, SA_RESTART", RESTART, call_read, put_byte},
    {"read", 0, call_read, put_byte},
    {"readv, SA_RESTART", RESTART, call_readv, put_byte},
    {"write to a full pipe, SA_RESTART", RESTART, call_write, take_page},
    {"write to a full pipe", 0, call_write, take_page},
    {"wait4, SA_RESTART", RESTART, call_wait4, kill_child},
    {"poll, SA_RESTART", RESTART, call_poll, put_byte},
    {"nanosleep, SA_RESTART", RESTART, call_nanosleep, 0},
    {"rt_sigsuspend, SA_RESTART", RESTART, call_sigsuspend, 0},
};

static void calls(void)
{
  for (unsigned i = 0; i < sizeof call_cases / sizeof call_cases[0]; i++) {
    const struct call_case *c = &call_cases[i];
    K1(K_pipe, pipe_fds);
    handled = 0;
    on_signal_do = c->handler_does;
    handle_with(K_SIGALRM, c->flags);
    kalarm_us(100000);
    show(c->name, c->call());
    K1(K_close, pipe_fds[0]);
    K1(K_close, pipe_fds[1]);
  }
}

/* ---- thread: tgkill to a thread that blocks in read ---- */

static int ready[2], done[2];
static volatile long reader_tid, reader_result, reader_after;

static void reader(void)
{
  reader_tid = K0(K_gettid);
  K3(K_write, ready[1], "r", 1);
  char c;
  reader_result = K3(K_read, pipe_fds[0], &c, 1);
  /* After EINTR the byte the handler wrote is still there. */
  reader_after = reader_result == 1 ? 0 : K3(K_read, pipe_fds[0], &c, 1);
  K3(K_write, done[1], "d", 1);
}

static void thread(void)
{
  static const struct {
    const char *name;
    unsigned long flags;
  } cases[] = {{"tgkill to a reader, SA_RESTART", RESTART}, {"tgkill to a reader", 0}};
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    K1(K_pipe, pipe_fds);
    K1(K_pipe, ready);
    K1(K_pipe, done);
    handled = 0;
    on_signal_do = put_byte;
    handle_with(K_SIGUSR1, cases[i].flags);
    spawn(reader);
    char c;
    K3(K_read, ready[0], &c, 1);
    sleep_us(100000);
    K3(K_tgkill, K0(K_getpid), reader_tid, K_SIGUSR1);
    K3(K_read, done[0], &c, 1);
    show(cases[i].name, reader_result);
    put_str("  then read ");
    put_num(reader_after);
    put_str("\n");
    int fds[6] = {pipe_fds[0], pipe_fds[1], ready[0], ready[1], done[0], done[1]};
    for (int f = 0; f < 6; f++)
      K1(K_close, fds[f]);
  }
}

/* ---- stress: the handler puts the token in, a partner passes it on ---- */

static int token[2], passed[2];
static long rounds = 4000;
static volatile long partner_bad;

static void put_token(void) { K3(K_write, token[1], "t", 1); }

static void partner(void)
{
  char c;
  for (long i = 0; i < rounds; i++)
    if (K3(K_read, token[0], &c, 1) != 1 || K3(K_write, passed[1], &c, 1) != 1)
      partner_bad++;
}

static void stress(void)
{
  K1(K_pipe, token);
  K1(K_pipe, passed);
  on_signal_do = put_token;
  handle_with(K_SIGALRM, RESTART);
  spawn(partner);
  long bad = 0;
  for (long i = 0; i < rounds; i++) {
    char c;
    kalarm_us(1 + (i * 7) % 40);
    if (K3(K_read, passed[0], &c, 1) != 1)
      bad++;
  }
  put_str("stress: rounds ");
  put_num(rounds);
  put_str(", failed reads ");
  put_num(bad + partner_bad);
  put_str(", handler ran every round ");
  put_num(handled == rounds);
  put_str("\n");
}

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  if (argc > 2) {
    rounds = 0;
    for (const char *d = argv[2]; *d; d++)
      rounds = rounds * 10 + (*d - '0');
  }
  if (argv[1][0] == 'c')
    calls();
  else if (argv[1][0] == 't')
    thread();
  else if (argv[1][0] == 's')
    stress();
  else
    return 2;
  return 0;
}
