/* poll, ppoll and pselect6 on pipes, with and without timeouts, with a
   signal arriving during the wait, and with a temporary signal mask. The
   same source runs on the host: its output is the kernel's answer. */
#include <stdio.h>
#include <string.h>

#include "kernel.h"

/* Changed by the handler, hence volatile. It is not reset between waits, so each printed count
   includes the earlier alarms. */
static volatile int alarms;
static void on_alarm(int sig) { alarms++; }

/* Element 0 is the read end, 1 the write end. Each test drains what it writes to p, because the
   next one expects it empty. */
static int p[2], q[2];

static void show_poll(const char *what, long r, struct kpollfd *fds, int n)
{
  printf("%s: %ld", what, r);
  for (int i = 0; i < n; i++)
    printf(" [%d]=%#x", i, fds[i].revents);
  printf("\n");
}

static void plain_poll(void)
{
  /* The 0x55 in revents shows that the kernel overwrites the field, also with 0 for the ignored
     entry. Only the empty pipe q can be written, so the result is 1. */
  struct kpollfd fds[3] = {{p[0], K_POLLIN, 0x55}, {q[1], K_POLLOUT, 0x55}, {-1, K_POLLIN, 0x55}};
  show_poll("poll empty pipe, writable pipe, ignored entry", K3(K_poll, fds, 3, 0), fds, 3);
  K3(K_write, p[1], "x", 1);
  show_poll("poll after a write", K3(K_poll, fds, 1, 0), fds, 1);
  char c;
  K3(K_read, p[0], &c, 1);
  show_poll("poll timeout 30 ms", K3(K_poll, fds, 1, 30), fds, 1);
  /* With no entries the null array is not touched, and the call merely sleeps for 10 ms. */
  printf("poll of no entries: %ld\n", K3(K_poll, 0, 0, 10));
  int spare = 40;
  /* Opening 40 and closing it again makes sure that the number is not in use. The poll then
     returns 1, not an error, with POLLNVAL in revents. */
  K2(K_dup2, p[0], spare);
  K1(K_close, spare);
  struct kpollfd closed = {spare, K_POLLIN, 0};
  show_poll("poll closed descriptor", K3(K_poll, &closed, 1, 0), &closed, 1);
  printf("poll bad array: %ld\n", K3(K_poll, 16, 1, 0));
}

static void timed_ppoll(void)
{
  struct kpollfd fd = {p[0], K_POLLIN, 0};
  struct ktimespec ts = {0, 20 * 1000 * 1000};
  /* The raw call writes the remaining time back into ts, which is zero after a full wait; the 8 is
     the size of a signal set. */
  long r = K5(K_ppoll, &fd, 1, &ts, 0, 8);
  printf("ppoll timeout 20 ms: %ld, left %ld.%09ld\n", r, ts.tv_sec, ts.tv_nsec);
  K3(K_write, p[1], "y", 1);
  /* The last call used ts up, so it needs a new value. */
  ts.tv_sec = 5;
  ts.tv_nsec = 0;
  r = K5(K_ppoll, &fd, 1, &ts, 0, 8);
  printf("ppoll ready: %ld revents %#x, time left %s\n", r, fd.revents,
         ts.tv_sec <= 5 && ts.tv_sec >= 4 ? "below 5 s" : "wrong");
  char c;
  K3(K_read, p[0], &c, 1);
  /* Over the limit of 999999999, yet still within a 32-bit signed long. */
  struct ktimespec bad = {0, 2000000000};
  printf("ppoll invalid timeout: %ld\n", K5(K_ppoll, &fd, 1, &bad, 0, 8));
}

/* SIGALRM is blocked; a wait whose temporary mask lets it through is ended
   by it, its handler runs, and the mask is the old one again afterwards. */
static void signalled_waits(void)
{
  ksigset alrm, none, now;
  ksig_empty(&alrm);
  ksig_add(&alrm, K_SIGALRM);
  ksig_empty(&none);
  khandle(K_SIGALRM, on_alarm);

  struct kpollfd fd = {p[0], K_POLLIN, 0};
  kalarm_us(50000);
  /* The pipe is empty and there is no timeout, so only the alarm can end this wait, with -EINTR. */
  long r = K5(K_ppoll, &fd, 1, 0, 0, 8);
  printf("ppoll, signal during the wait: %ld, handler ran %d\n", r, alarms);

  /* Blocked before the timer starts, so an alarm that comes before the wait stays pending and
     still ends it. Unblocked, it could run its handler early and leave the wait without an end. */
  kmask(0, &alrm, 0);
  kalarm_us(50000);
  r = K5(K_ppoll, &fd, 1, 0, &none, 8);
  kmask(0, 0, &now);
  printf("ppoll with an open mask: %ld, handler ran %d, blocked again %d\n", r, alarms,
         ksig_has(&now, K_SIGALRM));

  /* The timeout outlasts the 20 ms alarm, so the wait runs to its end and returns 0 while the
     handler count stays at 2. */
  struct ktimespec ts = {0, 100 * 1000 * 1000};
  kalarm_us(20000);
  r = K5(K_ppoll, &fd, 1, &ts, &alrm, 8);
  printf("ppoll, signal blocked by its mask: %ld, handler ran %d\n", r, alarms);
  /* the pending SIGALRM is delivered once the mask opens */
  kmask(1, &alrm, 0);
  /* A pending signal is delivered before the unblocking call returns, so the count is already 3
     here. */
  printf("after unblocking: handler ran %d\n", alarms);

  unsigned long read_set[2] = {0, 0};
  read_set[p[0] / (8 * sizeof(long))] = 1ul << (p[0] % (8 * sizeof(long)));
  /* A system call has at most six arguments, so pselect6 takes the mask and its size through a
     pointer to this pair. */
  struct {
    const ksigset *set;
    unsigned long size;
  } pair = {&none, 8};
  kmask(0, &alrm, 0);
  kalarm_us(50000);
  r = K6(K_pselect6, p[0] + 1, read_set, 0, 0, 0, &pair);
  kmask(0, 0, &now);
  printf("pselect6 with an open mask: %ld, handler ran %d, blocked again %d\n", r, alarms,
         ksig_has(&now, K_SIGALRM));
  /* Unblocks SIGALRM again, so that the tests that follow start with the mask this one found. */
  kmask(1, &alrm, 0);
}

static void select_sets(void)
{
  /* Two words hold at least 64 descriptors, enough for the highest number used here, 37. With
     32-bit longs that is bit 5 of word 1, with 64-bit longs bit 37 of word 0. */
  unsigned long rs[2], ws[2];
  unsigned bits = 8 * sizeof(unsigned long);
  struct ktimespec ts = {0, 20 * 1000 * 1000};

  memset(rs, 0, sizeof rs);
  rs[p[0] / bits] |= 1ul << (p[0] % bits);
  long r = K6(K_pselect6, p[0] + 1, rs, 0, 0, &ts, 0);
  printf("pselect6 timeout: %ld, set %#lx, left %ld.%09ld\n", r, rs[0], ts.tv_sec, ts.tv_nsec);

  K3(K_write, p[1], "z", 1);
  /* The calls overwrite their sets with the answer, so each set is built anew before it is used. */
  memset(rs, 0, sizeof rs);
  memset(ws, 0, sizeof ws);
  rs[p[0] / bits] |= 1ul << (p[0] % bits);
  ws[q[1] / bits] |= 1ul << (q[1] % bits);
  ws[p[0] / bits] |= 1ul << (p[0] % bits);
  /* The call looks at descriptors below n, so n is one more than the highest. */
  int n = (q[1] > p[0] ? q[1] : p[0]) + 1;
  /* The result counts bits over both sets: p[0] is readable and q[1] writable, which gives 2. The
     bit of p[0] in the write set is cleared, since a read end cannot be written. */
  r = K6(K_pselect6, n, rs, ws, 0, 0, 0);
  printf("pselect6 ready: %ld, read %d, write %d %d\n", r,
         (int)((rs[p[0] / bits] >> (p[0] % bits)) & 1), (int)((ws[q[1] / bits] >> (q[1] % bits)) & 1),
         (int)((ws[p[0] / bits] >> (p[0] % bits)) & 1));

  /* a descriptor in the second 32-bit word */
  int high = 37;
  K2(K_dup2, p[0], high);
  memset(rs, 0, sizeof rs);
  rs[high / bits] |= 1ul << (high % bits);
  r = K6(K_pselect6, 40, rs, 0, 0, 0, 0);
  printf("pselect6 descriptor 37 of 40: %ld, bit %d\n", r, (int)((rs[high / bits] >> (high % bits)) & 1));
  K1(K_close, high);

  struct {
    const ksigset *set;
    unsigned long size;
  } null_pair = {0, 5}, bad_pair;
  ksigset none;
  ksig_empty(&none);
  bad_pair.set = &none;
  bad_pair.size = 5;
  memset(rs, 0, sizeof rs);
  rs[p[0] / bits] |= 1ul << (p[0] % bits);
  printf("pselect6 no set, size 5: %ld\n", K6(K_pselect6, p[0] + 1, rs, 0, 0, 0, &null_pair));
  printf("pselect6 set, size 5: %ld\n", K6(K_pselect6, p[0] + 1, rs, 0, 0, 0, &bad_pair));
  printf("pselect6 bad set: %ld\n", K6(K_pselect6, p[0] + 1, 16, 0, 0, 0, 0));
  char c;
  /* Takes out the "z", which stayed unread so that the calls above found p[0] ready. */
  K3(K_read, p[0], &c, 1);
}

int main(void)
{
  /* Both pipes are made once and shared by the four tests, which close only the copies they make. */
  if (K1(K_pipe, p) != 0 || K1(K_pipe, q) != 0)
    return 1;
  plain_poll();
  timed_ppoll();
  signalled_waits();
  select_sets();
  return 0;
}
