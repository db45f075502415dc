// Directory positions as the guest holds them: a 32-bit process on Linux is
// given 31-bit directory cookies, while the host's may be 64-bit (hashes on
// ext4). Cookies below DIR_OFFSET_MAPPED pass unchanged; each larger one is
// handed to the guest as DIR_OFFSET_MAPPED plus its index in a table of the
// descriptor's directory, so that lseek on the descriptor takes it back.
// Descriptors made by dup share their directory's table; close drops it.
#pragma once

#include <cstdint>

constexpr uint64_t DIR_OFFSET_MAPPED = 0x40000000;

// The guest's offset for a host position of fd (translated only when fd is
// a directory).
uint64_t dir_offset_to_guest(int fd, uint64_t host);
// The host's position for a guest offset of fd: the cookie it stands for,
// or the offset itself when it stands for none.
uint64_t dir_offset_to_host(int fd, uint64_t guest);
// The offsets of n bytes of host entries of fd (getdents or getdents64:
// an 8-byte offset at 8 and a 16-bit record length at 16), in place.
void dir_entries_to_guest(int fd, unsigned char *entries, long n);
void dir_offsets_close(int fd);
// fd `to` now refers to what `from` does (dup, dup2, dup3, F_DUPFD).
void dir_offsets_dup(int from, int to);
