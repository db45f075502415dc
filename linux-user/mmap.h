// Guest memory mapping: the guest's mmap family on top of the host's, keeping
// the guest page flags in step.
#pragma once

#include <cstdint>

extern "C" {
// Where the search for a free guest range begins when the caller names none.
extern uint32_t mmap_next_start;

// Guest address, or -1 with errno set.
long target_mmap(uint32_t start, uint32_t length, int prot, int flags, int fd, uint64_t offset);
// 0, -22, -12, or -1 with errno set.
int target_munmap(uint32_t start, uint32_t length);
int target_mprotect(uint32_t start, uint32_t length, int prot);
long target_mremap(uint32_t old_address, uint32_t old_size, uint32_t new_size, int flags,
                   uint32_t new_address);
int target_msync(uint32_t start, uint32_t length, int flags);
long mmap_find_vma(uint32_t start, uint32_t size);
// Bytes reserved above guest_base under a reservation: the whole 32-bit space
// and one host page for accesses that straddle its top.
unsigned long guest_window_size(void);
// The mapping lock (page_mapping_lock): every call above holds it, and so do
// brk and the shared-memory attach and detach; a thread may nest it.
void lock_guest_mmap(void);
void unlock_guest_mmap(void);
// The mapping lock and then tb_lock, around a change of host mappings or
// protections and of the page flags that describe them.
void begin_mapping_change(void);
void end_mapping_change(void);

// Host range reserved for the guest when no -R reservation exists (the probed
// space of a fixed-address executable); fixed guest mappings may replace host
// mappings only inside it or over pages the guest already owns.
void mmap_note_guest_space(uint32_t guest_start, uint64_t size);

// After a guest call that may have changed the size of a file (by
// descriptor or by path): the shared mappings of its last guest page follow.
void mmap_note_file_size(int fd);
void mmap_note_path_size(const char *path);
// Forgets what is recorded of the file mappings of [start, end), which the
// caller replaces (under the mapping lock).
void mmap_forget_file_tails(uint32_t start, uint32_t end);

// Returns a freed guest range to the inaccessible reservation (-R), keeping
// the partial host pages at either end that still hold live guest pages.
void rereserve_guest_range(uint64_t start, uint64_t size);
}
