// The fault-tolerant byte routines under the guest-memory copies, and the
// host signal handler's test for a fault taken inside them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// 0, or the bytes left undone when a host fault stopped the routine.
size_t guest_copy_bytes(void *dest, const void *src, size_t n);
size_t guest_fill_bytes(void *dest, int value, size_t n);
// The length of s up to max, or -1 when a host fault stopped the scan.
long guest_strnlen_bytes(const char *s, size_t max);

struct GuestCopyFaultRange {
    uintptr_t start, end, resume;
};
extern const GuestCopyFaultRange guest_copy_fault_table[];
extern const uint32_t guest_copy_fault_entries;

// When the host pc of a SIGSEGV or SIGBUS context lies in one of the routines
// above, moves it to the routine's failure exit and returns 1; else 0. Safe in
// a signal handler on any thread: it reads only the context and the table.
int guest_copy_fault_resume(void *host_context);
}
