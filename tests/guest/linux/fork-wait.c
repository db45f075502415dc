/* fork, vfork and clone, and waiting for the children: exit statuses and a
   death by a signal through wait4 and waitpid, refused clone flags (a
   process that shares memory without being a thread among them), and a
   thread that shares memory and whose exit ends only itself. */
#include "check.h"

enum { NR_waitpid = 7, NR_clone = 120, NR_vfork = 190 };
enum {
  SIGCHLD = 17, CLONE_VM = 0x100, CLONE_FS = 0x200, CLONE_FILES = 0x400,
  CLONE_SIGHAND = 0x800, CLONE_VFORK = 0x4000, CLONE_THREAD = 0x10000
};

#include "start-thread.h"

static volatile long thread_tid, thread_pid;
static unsigned long thread_stack[2048];

static void thread_main(void)
{
  thread_pid = sys0(ZG_SYS_getpid);
  thread_tid = sys0(ZG_SYS_gettid);
}

static void put_number(char *s, long v)
{
  char digits[16];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  s += zg_strlen(s);
  while (n)
    *s++ = digits[--n];
  *s = 0;
}

/* A child that ends by a signal: a store to an unmapped address. */
static void die_by_sigsegv(void)
{
  *(volatile int *)0x10 = 1;
}

int main(void)
{
  int status = -1;
  unsigned char rusage[72];

  long pid = sys0(ZG_SYS_fork);
  if (pid == 0)
    sys1(ZG_SYS_exit, 5);
  CHECK(pid > 0, pid);
  CHECK_EQ(sys4(ZG_SYS_wait4, pid, &status, 0, rusage), pid);
  CHECK_EQ(status, 5 << 8);

  /* vfork is a fork: the parent goes on at once. */
  pid = sys0(NR_vfork);
  if (pid == 0)
    sys1(ZG_SYS_exit_group, 6);
  CHECK(pid > 0, pid);
  CHECK_EQ(sys3(NR_waitpid, pid, &status, 0), pid);
  CHECK_EQ(status, 6 << 8);

  /* clone with only a termination signal, or with CLONE_VFORK, is a fork. */
  pid = sys2(NR_clone, SIGCHLD, 0);
  if (pid == 0)
    die_by_sigsegv();
  CHECK(pid > 0, pid);
  CHECK_EQ(sys4(ZG_SYS_wait4, -1, &status, 0, 0), pid);
  CHECK_EQ(status & 0x7f, 11);
  pid = sys2(NR_clone, CLONE_VM | CLONE_VFORK | SIGCHLD, 0);
  if (pid == 0)
    sys1(ZG_SYS_exit, 0);
  CHECK(pid > 0, pid);
  CHECK_EQ(sys4(ZG_SYS_wait4, pid, &status, 0, 0), pid);
  CHECK_EQ(status, 0);
  CHECK_EQ(sys2(NR_clone, CLONE_FS | SIGCHLD, 0), -22);
  CHECK_EQ(sys2(NR_clone, CLONE_VFORK | CLONE_FILES | SIGCHLD, 0), -22);
  /* A process that shares memory but is not a thread is refused: it could
     not be waited for. */
  CHECK_EQ(start_thread(CLONE_VM | SIGCHLD, thread_stack + 2048, thread_main), -22);
  CHECK_EQ(start_thread(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | SIGCHLD,
                        thread_stack + 2048, thread_main), -22);
  CHECK_EQ(sys4(ZG_SYS_wait4, -1, &status, 0, 0), -10);

  /* A thread: same process, its own id, the same memory. */
  long self = sys0(ZG_SYS_getpid);
  long tid = start_thread(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD,
                          thread_stack + 2048, thread_main);
  CHECK(tid > 0 && tid != self, tid);
  char task[64] = "/proc/";
  put_number(task, self);
  str_cat(task, "/task/");
  put_number(task, tid);
  /* Its exit (1) ends the thread, not the process. */
  long gone = 0;
  for (long i = 0; tid > 0 && i < 2000000 && !gone; i++)
    gone = sys2(ZG_SYS_access, task, 0) == -2;
  CHECK(gone, tid);
  CHECK_EQ(thread_pid, self);
  CHECK_EQ(thread_tid, tid);
  return finish();
}
