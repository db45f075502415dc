/* The epoll calls with the m68k epoll_event record (12 bytes, data at
   offset 4): add, modify and delete, waits with and without timeouts and
   events, a signal during the wait, and refused arguments. The same source
   runs on the host. */
#include <stdio.h>
#include <string.h>

#include "kernel.h"

/* Makes raw epoll calls on two pipes and prints every result, so that a run's output can be
   compared with another's. The steps depend on each other: bytes written to a pipe stay there and
   keep it ready until a later step reads them, and registrations carry over as well. The counter
   is volatile because the signal handler changes it while main reads it. */
static volatile int alarms;
static void on_alarm(int sig) { alarms++; }

static void show(const char *what, long r, const struct kepoll_event *events, int count)
{
  printf("%s: %ld", what, r);
  for (int i = 0; i < count; i++)
    printf(" {%#x, %#llx}", events[i].events, events[i].data);
  printf("\n");
}

int main(void)
{
  int p[2], q[2];
  if (K1(K_pipe, p) != 0 || K1(K_pipe, q) != 0)
    return 1;
  printf("sizeof epoll_event %u\n", (unsigned)sizeof(struct kepoll_event));
  long ep = K1(K_epoll_create1, 0);
  long old_style = K1(K_epoll_create, 4);
  printf("epoll_create1 %s, epoll_create %s, epoll_create(0) %ld\n", ep >= 0 ? "ok" : "failed",
         old_style >= 0 ? "ok" : "failed", K1(K_epoll_create, 0));
  K1(K_close, old_style);

  struct kepoll_event e = {K_EPOLLIN, 0x1122334455667788ull};
  printf("add p: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_ADD, p[0], &e));
  e.data = 42;
  printf("add q: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_ADD, q[0], &e));
  /* p[0] is already registered, so this add is refused. */
  printf("add p again: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_ADD, p[0], &e));
  printf("add with a bad record: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_ADD, p[1], 16));

  struct kepoll_event events[4];
  /* A known pattern, so that writes beyond the returned entries can be detected. */
  memset(events, 0xaa, sizeof events);
  show("nothing ready, timeout 20 ms", K4(K_epoll_wait, ep, events, 4, 20), events, 0);

  K3(K_write, p[1], "a", 1);
  K3(K_write, q[1], "b", 1);
  long r = K4(K_epoll_wait, ep, events, 4, 1000);
  show("two ready of at most 4", r, events, r > 0 ? (int)r : 0);
  const unsigned char *bytes = (const unsigned char *)events;
  int untouched = 1;
  /* With 12-byte records this checks bytes 24 to 47, the third and fourth entries. */
  for (unsigned i = 2 * sizeof(struct kepoll_event); i < sizeof events; i++)
    untouched &= bytes[i] == 0xaa;
  printf("entries past the second untouched: %d\n", untouched);
  /* Nothing has been read since the last wait, so both pipes are still ready and the limit decides
     the count. */
  show("at most 1", K4(K_epoll_wait, ep, events, 1, 0), events, 1);

  e.events = K_EPOLLIN;
  e.data = 0xfeedfacecafebeefull;
  printf("modify p: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_MOD, p[0], &e));
  printf("delete q with no record: %ld\n", K4(K_epoll_ctl, ep, K_EPOLL_CTL_DEL, q[0], 0));
  /* q still holds its byte but is no longer registered, so only p can appear, with its new data
     value. */
  r = K4(K_epoll_wait, ep, events, 4, 0);
  show("after modify and delete", r, events, r > 0 ? (int)r : 0);

  char c;
  /* Empties both pipes, so later waits are not ended by old data. */
  K3(K_read, p[0], &c, 1);
  K3(K_read, q[0], &c, 1);
  printf("maximum 0: %ld\n", K4(K_epoll_wait, ep, events, 0, 0));
  printf("maximum -1: %ld\n", K4(K_epoll_wait, ep, events, -1, 0));
  printf("not an epoll descriptor: %ld\n", K4(K_epoll_wait, p[0], events, 4, 0));
  /* Something must be ready, or the kernel would have no event to store at the bad address. */
  K3(K_write, p[1], "d", 1);
  printf("bad event array, one ready: %ld\n", K4(K_epoll_wait, ep, 16, 4, 0));
  K3(K_read, p[0], &c, 1);

  /* A signal during the wait, then a temporary mask that opens a blocked
     signal: the handler runs and the old mask is back afterwards. */
  ksigset alrm, none, now;
  ksig_empty(&alrm);
  ksig_add(&alrm, K_SIGALRM);
  ksig_empty(&none);
  khandle(K_SIGALRM, on_alarm);
  kalarm_us(50000);
  r = K4(K_epoll_wait, ep, events, 4, 5000);
  printf("epoll_wait, signal during the wait: %ld, handler ran %d\n", r, alarms);
  kmask(0, &alrm, 0);
  kalarm_us(50000);
  /* The empty mask replaces the blocked one for the duration of the wait only, letting the alarm
     in; the next kmask reads back the mask to show it was restored. */
  r = K6(K_epoll_pwait, ep, events, 4, 5000, &none, 8);
  kmask(0, 0, &now);
  printf("epoll_pwait with an open mask: %ld, handler ran %d, blocked again %d\n", r, alarms,
         ksig_has(&now, K_SIGALRM));
  kalarm_us(20000);
  /* The alarm fires after 20 ms but stays pending, so the wait runs its full 100 ms and the count
     remains 2. */
  r = K6(K_epoll_pwait, ep, events, 4, 100, &alrm, 8);
  printf("epoll_pwait, signal blocked: %ld, handler ran %d\n", r, alarms);
  /* Unblocking delivers the pending alarm at once, raising the count to 3. */
  kmask(1, &alrm, 0);
  printf("after unblocking: handler ran %d\n", alarms);
  K3(K_write, p[1], "c", 1);
  /* A null mask leaves the signal mask alone, as in plain epoll_wait. */
  r = K6(K_epoll_pwait, ep, events, 4, 0, 0, 8);
  show("epoll_pwait, no mask", r, events, r > 0 ? (int)r : 0);
  return 0;
}
