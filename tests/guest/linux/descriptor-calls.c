/* pipe, pipe2, dup, dup2, dup3, fcntl, readv, writev and select. */
#include "check.h"

#define O_NONBLOCK 0x800
#define O_CLOEXEC 0x80000
#define F_GETFD 1
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK64 12

struct guest_iovec {
  const void *base;
  unsigned long len;
};

int main(void)
{
  int fds[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], "abc", 3), 3);
  long copy = sys1(ZG_SYS_dup, fds[0]);
  /* dup takes the lowest free number, and the pipe already holds the two lowest, so the copy lies
     above both ends. */
  CHECK(copy > fds[1], copy);
  char buf[16];
  /* A pipe read returns the 3 bytes present rather than waiting for 16. It also empties the pipe,
     which the EAGAIN check below needs. */
  CHECK_EQ(sys3(ZG_SYS_read, copy, buf, sizeof buf), 3);
  CHECK_EQ(sys2(ZG_SYS_dup2, fds[0], 20), 20);
  CHECK_EQ(sys3(NR_dup3, fds[0], 21, O_CLOEXEC), 21);
  CHECK_EQ(sys2(ZG_SYS_fcntl, 21, F_GETFD), 1);
  /* Close-on-exec belongs to the descriptor, not the open pipe end: 21 has it while 20, a
     duplicate of the same end, does not. */
  CHECK_EQ(sys2(ZG_SYS_fcntl, 20, F_GETFD), 0);

  /* Flags in the guest numbering both ways. */
  CHECK_EQ(sys3(ZG_SYS_fcntl, fds[0], F_SETFL, O_NONBLOCK), 0);
  CHECK_EQ(sys2(ZG_SYS_fcntl, fds[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  /* The write end is still open, so an empty pipe gives EAGAIN, not 0 for end of file. */
  CHECK_EQ(sys3(ZG_SYS_read, fds[0], buf, 1), -11);
  CHECK_EQ(sys2(ZG_SYS_fcntl, fds[0], 15), -22);
  CHECK_EQ(sys2(NR_fcntl64, fds[0], 1027), -22);

  int p2[2];
  CHECK_EQ(sys2(NR_pipe2, p2, O_CLOEXEC | O_NONBLOCK), 0);
  CHECK_EQ(sys2(ZG_SYS_fcntl, p2[0], F_GETFD), 1);
  CHECK_EQ(sys2(ZG_SYS_fcntl, p2[1], F_GETFL) & O_NONBLOCK, O_NONBLOCK);

  /* writev gathers, an empty entry may point anywhere; readv scatters. */
  struct guest_iovec out[3] = {{"one ", 4}, {(void *)0x10, 0}, {"two", 3}};
  CHECK_EQ(sys3(ZG_SYS_writev, fds[1], out, 3), 7);
  char x[5] = {0}, y[5] = {0};
  struct guest_iovec in[2] = {{x, 4}, {y, 3}};
  CHECK_EQ(sys3(ZG_SYS_readv, fds[0], in, 2), 7);
  CHECK(mem_eq(x, "one ", 4) && mem_eq(y, "two", 3), x[0]);
  /* Here the array itself lies at the bad address, so the call must read it and gives EFAULT. */
  CHECK_EQ(sys3(ZG_SYS_writev, fds[1], (void *)0x10, 1), -14);

  /* select: a readable pipe, then a pure timeout with the rest written back. */
  unsigned long readfds[2] = {0, 0xffffffff};
  readfds[0] = 1ul << fds[0];
  long nowait[2] = {0, 0};
  CHECK_EQ(sys5(NR_newselect, fds[0] + 1, readfds, 0, 0, nowait), 0);
  CHECK_EQ(readfds[0], 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], "z", 1), 1);
  readfds[0] = 1ul << fds[0];
  long timeout[2] = {1, 0};
  CHECK_EQ(sys5(NR_newselect, fds[0] + 1, readfds, 0, 0, timeout), 1);
  CHECK_EQ(readfds[0], 1ul << fds[0]);
  CHECK_EQ(readfds[1], 0xffffffff);
  long shortwait[2] = {0, 1000};
  CHECK_EQ(sys5(NR_newselect, 0, 0, 0, 0, shortwait), 0);
  CHECK_EQ(shortwait[0] + shortwait[1], 0);
  /* The old select takes one pointer to its five arguments. The null timeout means wait without
     limit, but the unread "z" makes it return at once. */
  unsigned long block[5] = {fds[0] + 1, (unsigned long)readfds, 0, 0, 0};
  readfds[0] = 1ul << fds[0];
  CHECK_EQ(sys1(NR_select_old, block), 1);
  return finish();
}
