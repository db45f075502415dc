// Descriptor calls shared with other families: guest I/O vectors and select.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/uio.h>

constexpr int GUEST_IOV_MAX = 1024;
// Descriptors a host fd_set holds, and so the largest n of select and pselect6.
constexpr uint32_t GUEST_FD_SETSIZE = 1024;

// The three guest descriptor bitmaps of select and pselect6 (address 0: no
// set), each of (n + 31) / 32 big-endian words with bit k of word j for
// descriptor 32j + k, as host sets; host[i] is null for a missing set.
struct SelectSets {
    uint32_t addresses[3];
    uint32_t words;
    fd_set sets[3];
    fd_set *host[3];
};
// False when a guest bitmap is not readable, or on the way back writable.
bool read_select_sets(SelectSets *s, uint32_t n, uint32_t readfds, uint32_t writefds,
                      uint32_t exceptfds);
bool write_select_sets(const SelectSets *s);

int guest_iovec_to_host(int host_writes, struct iovec *vec, uint32_t guest_array, int count);
void release_guest_iovec(uint32_t guest_array, int count);
uint32_t do_select(uint32_t n, uint32_t readfds, uint32_t writefds, uint32_t exceptfds,
                   uint32_t timeout);
uint32_t translate_fcntl(int fd, uint32_t cmd, uint32_t arg);
int fcntl_cmd_guest_to_host(uint32_t cmd);
uint32_t do_pipe(uint32_t address, int host_flags);
