// Descriptor calls shared with other families: guest I/O vectors and select.
#pragma once

#include <cstdint>
#include <sys/uio.h>

constexpr int GUEST_IOV_MAX = 1024;

int guest_iovec_to_host(int host_writes, struct iovec *vec, uint32_t guest_array, int count);
void release_guest_iovec(uint32_t guest_array, int count);
uint32_t do_select(uint32_t n, uint32_t readfds, uint32_t writefds, uint32_t exceptfds,
                   uint32_t timeout);
uint32_t translate_fcntl(int fd, uint32_t cmd, uint32_t arg);
int fcntl_cmd_guest_to_host(uint32_t cmd);
uint32_t do_pipe(uint32_t address, int host_flags);
