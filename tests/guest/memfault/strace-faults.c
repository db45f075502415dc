/* -strace of calls whose strings and records lie in a page that faults on
   the host: the tracer prints those arguments as pointers, each call fails
   with EFAULT, and the process goes on to its exit. */
#include "memfault.h"

enum { NR_old_mmap = 90 };

int main(void)
{
  char *p = mf_sigbus_page("strace-faults.tmp");
  if (!p)
    return 2;
  /* A string that runs from the readable page into the faulting one. */
  p[-3] = 'a', p[-2] = 'b', p[-1] = 'c';
  CHECK_EQ(sys2(ZG_SYS_open, p, 0), MF_EFAULT);
  CHECK_EQ(sys2(ZG_SYS_open, p - 3, 0), MF_EFAULT);
  CHECK_EQ(sys2(ZG_SYS_stat64, p, p), MF_EFAULT);
  CHECK_EQ(sys2(ZG_SYS_stat64, "/", p), MF_EFAULT);
  CHECK_EQ(sys3(ZG_SYS_execve, p, 0, 0), MF_EFAULT);
  CHECK_EQ(sys1(NR_old_mmap, p), MF_EFAULT);
  CHECK_EQ(sys5(NR_newselect, 1, p, 0, 0, p), MF_EFAULT);
  return finish();
}
