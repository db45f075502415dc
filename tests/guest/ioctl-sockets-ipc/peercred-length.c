/* getsockopt(SO_PEERCRED) into rooms shorter and longer than the 12-byte
   credentials: at most the room is written, the length word gets what was
   written, a negative length is refused. The same source runs on the host. */
#include <stdio.h>
#include <string.h>

#include "kernel-calls.h"

int main(void)
{
  int fds[2];
  if (k_socketpair(fds) != 0)
    return 1;
  static const int rooms[] = {0, 1, 4, 7, 8, 11, 12, 16, -1};
  for (unsigned i = 0; i < sizeof rooms / sizeof rooms[0]; i++) {
    unsigned char buf[24];
    memset(buf, 0xaa, sizeof buf);
    int len = rooms[i];
    long r = k_getsockopt(fds[0], K_SOL_SOCKET, K_SO_PEERCRED, buf, &len);
    int beyond = 0;
    for (unsigned k = rooms[i] > 0 ? (unsigned)rooms[i] : 0; k < sizeof buf; k++)
      beyond += buf[k] != 0xaa;
    unsigned int pid, uid;
    memcpy(&pid, buf, 4);
    memcpy(&uid, buf + 4, 4);
    printf("room %d: result %ld, length %d, bytes changed past the room %d", rooms[i], r, len,
           beyond);
    if (r == 0 && len >= 4)
      printf(", pid %s", pid == (unsigned)k_getpid() ? "ours" : "other");
    if (r == 0 && len >= 8)
      printf(", uid %s", uid == (unsigned)k_getuid() ? "ours" : "other");
    printf("\n");
  }
  return 0;
}
