/* POSIX message queues through the kernel's calls: create with attributes,
   send with priorities until the queue is full, receive in priority order,
   timeouts, a non-blocking queue, attributes, and unlink. The kernel's
   calls take the name without its leading '/'. The same source runs on the
   host. */
#include <stdio.h>
#include <string.h>

#include "kernel.h"

/* The time ms from now on the realtime clock: the queue calls take an absolute deadline, not a
   duration. */
static struct ktimespec in_ms(long ms)
{
  struct ktimespec t;
  K2(K_clock_gettime, 0, &t);
  t.tv_nsec += (ms % 1000) * 1000000;
  /* The carry must reach tv_sec before tv_nsec is reduced. With 990000000 ns on the clock and ms
     30 the sum is 1020000000: one second is carried and 20000000 ns stay. The sum stays below
     2000000000, which fits a 32-bit long. */
  t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000;
  t.tv_nsec %= 1000000000;
  return t;
}

static void show_attr(const char *what, long r, const struct kmq_attr *a)
{
  printf("%s: %ld flags %#lx maxmsg %ld msgsize %ld curmsgs %ld\n", what, r, a->flags, a->maxmsg,
         a->msgsize, a->curmsgs);
}

int main(void)
{
  /* "X" stands before the name: the call must not read it. */
  char name[48];
  snprintf(name, sizeof name, "Xzorv-mq-test-%ld", K0(K_getpid));
  const char *kernel_name = name + 1;
  /* A queue outlives its process, so one left under this name would make the exclusive create
     fail. The result does not matter. */
  K1(K_mq_unlink, kernel_name);

  /* Room for 4 messages of up to 64 bytes, so that the four sends below fill the queue. */
  struct kmq_attr attr = {0, 4, 64, 0, {0, 0, 0, 0}};
  long q = K4(K_mq_open, kernel_name, K_O_RDWR | K_O_CREAT | K_O_EXCL, 0600, &attr);
  printf("mq_open create: %s\n", q >= 0 ? "ok" : "failed");
  printf("mq_open exclusive again: %ld\n",
         K4(K_mq_open, kernel_name, K_O_RDWR | K_O_CREAT | K_O_EXCL, 0600, &attr));
  printf("mq_open missing: %ld\n", K4(K_mq_open, "zorv-mq-no-such-queue", K_O_RDWR, 0, 0));
  /* Address 16 is not mapped, so the name cannot be read and the call gives -EFAULT. */
  printf("mq_open bad name: %ld\n", K4(K_mq_open, 16, K_O_RDWR, 0, 0));
  struct kmq_attr bad = {0, 0, 64, 0, {0, 0, 0, 0}};
  /* Attributes count only when a queue is created: the existing one opens in spite of maxmsg 0,
     while the new name below is refused. */
  long opened = K4(K_mq_open, kernel_name, K_O_RDWR | K_O_CREAT, 0600, &bad);
  printf("mq_open existing with bad attributes: %s\n", opened >= 0 ? "ok" : "failed");
  K1(K_close, opened);
  printf("mq_open new with bad attributes: %ld\n",
         K4(K_mq_open, "zorv-mq-never-made", K_O_RDWR | K_O_CREAT, 0600, &bad));

  struct kmq_attr now;
  /* The fill makes a field that the kernel leaves unwritten stand out in the printed numbers. */
  memset(&now, 0x55, sizeof now);
  show_attr("attributes", K3(K_mq_getsetattr, q, 0, &now), &now);

  const char *texts[] = {"low", "high", "middle", "also high"};
  /* The highest priority is received first, and equal ones in the order sent: high, also high,
     middle, low. */
  const unsigned prios[] = {1, 9, 5, 9};
  for (int i = 0; i < 4; i++)
    printf("send %s prio %u: %ld\n", texts[i], prios[i],
           K5(K_mq_timedsend, q, texts[i], strlen(texts[i]), prios[i], 0));
  memset(&now, 0x55, sizeof now);
  show_attr("full", K3(K_mq_getsetattr, q, 0, &now), &now);
  struct ktimespec soon = in_ms(30);
  printf("send to a full queue, timeout: %ld\n", K5(K_mq_timedsend, q, "x", 1, 0, &soon));
  /* The array is longer than its text, so 65 bytes can be read from it: one more than the queue's
     message size. The length is checked before the wait for room, so the call does not block
     without a timeout. */
  static const char long_text[80] = "a message longer than the queue's largest";
  printf("send too long: %ld\n", K5(K_mq_timedsend, q, long_text, 65, 0, 0));

  /* Only the flags are taken from this record; its zero sizes do not change the queue. now
     receives the attributes from before the change. */
  struct kmq_attr nonblock = {K_O_NONBLOCK, 0, 0, 0, {0, 0, 0, 0}};
  memset(&now, 0x55, sizeof now);
  show_attr("set non-blocking, old", K3(K_mq_getsetattr, q, &nonblock, &now), &now);
  printf("send to a full non-blocking queue: %ld\n", K5(K_mq_timedsend, q, "x", 1, 0, 0));

  char buffer[64];
  unsigned prio = 777;
  /* The buffer must hold the queue's message size, 64, even if the waiting message is shorter. The
     message stays queued and prio stays 777. */
  printf("receive into a short buffer: %ld, prio %u\n",
         K5(K_mq_timedreceive, q, buffer, 10, &prio, 0), prio);
  for (int i = 0; i < 4; i++) {
    /* Messages were sent without a terminating zero, so the cleared buffer ends the printed
       string. */
    memset(buffer, 0, sizeof buffer);
    prio = 777;
    /* The call stands apart from printf, whose arguments have no fixed order: prio could be read
       before it is written. The last round passes no pointer, so 777 is printed. */
    long r = K5(K_mq_timedreceive, q, buffer, sizeof buffer, i == 3 ? 0 : &prio, 0);
    printf("receive: %ld \"%s\" prio %u\n", r, buffer, prio);
  }
  prio = 777;
  printf("receive from an empty non-blocking queue: %ld, prio %u\n",
         K5(K_mq_timedreceive, q, buffer, sizeof buffer, &prio, 0), prio);

  /* Without this the next receive would fail at once with -EAGAIN instead of waiting for its
     deadline. */
  struct kmq_attr blocking = {0, 0, 0, 0, {0, 0, 0, 0}};
  K3(K_mq_getsetattr, q, &blocking, 0);
  soon = in_ms(30);
  prio = 777;
  printf("receive from an empty queue, timeout: %ld, prio %u\n",
         K5(K_mq_timedreceive, q, buffer, sizeof buffer, &prio, &soon), prio);
  /* One more than the largest valid nanosecond count. */
  struct ktimespec invalid = {0, 1000000000};
  printf("receive, invalid timeout: %ld\n",
         K5(K_mq_timedreceive, q, buffer, sizeof buffer, &prio, &invalid));

  /* A second descriptor of the same queue, opened without attributes. */
  long again = K4(K_mq_open, kernel_name, K_O_RDWR, 0, 0);
  printf("send on the second descriptor: %ld\n", K5(K_mq_timedsend, again, "via two", 7, 3, 0));
  memset(buffer, 0, sizeof buffer);
  /* The deadline keeps the test from hanging if the message does not arrive. */
  soon = in_ms(1000);
  printf("receive on the first: %ld \"%s\"\n",
         K5(K_mq_timedreceive, q, buffer, sizeof buffer, &prio, &soon), buffer);
  K1(K_close, again);

  printf("not a queue: %ld\n", K3(K_mq_getsetattr, 1000, 0, &now));
  /* This removes only the name; the queue itself lives until q is closed. */
  printf("unlink: %ld\n", K1(K_mq_unlink, kernel_name));
  printf("unlink again: %ld\n", K1(K_mq_unlink, kernel_name));
  printf("unlink bad name: %ld\n", K1(K_mq_unlink, 16));
  K1(K_close, q);

  /* Defaults: created without attributes. */
  long d = K4(K_mq_open, kernel_name, K_O_RDWR | K_O_CREAT, 0600, 0);
  memset(&now, 0x55, sizeof now);
  long r = K3(K_mq_getsetattr, d, 0, &now);
  /* The default sizes depend on the system's settings, so only their sign is printed. */
  printf("default attributes: %ld, maxmsg %s, msgsize %s\n", r, now.maxmsg > 0 ? "set" : "unset",
         now.msgsize > 0 ? "set" : "unset");
  K1(K_close, d);
  K1(K_mq_unlink, kernel_name);
  return 0;
}
