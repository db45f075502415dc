// Descriptors whose data are records in the guest's byte order: the 8-byte
// counter of an eventfd (read and written) and the events an inotify
// descriptor gives. A table by descriptor number records which of these a
// guest descriptor is; reads and writes of the others take no detour.
#pragma once

#include <cstdint>

enum DescriptorKind : uint8_t {
    DESCRIPTOR_PLAIN = 0,
    DESCRIPTOR_EVENTFD = 1,
    DESCRIPTOR_INOTIFY = 2,
};

// Descriptors up to the host's default descriptor ceiling (fs.nr_open). An
// eventfd or inotify descriptor the table cannot hold is refused (EMFILE).
constexpr uint32_t DESCRIPTOR_KIND_COUNT = 1u << 20;
extern uint8_t descriptor_kinds[DESCRIPTOR_KIND_COUNT];

inline int descriptor_kind(uint32_t fd)
{
    if (fd >= DESCRIPTOR_KIND_COUNT)
        return DESCRIPTOR_PLAIN;
    return __atomic_load_n(&descriptor_kinds[fd], __ATOMIC_RELAXED);
}

// The guest result of a host call that made a descriptor of this kind (fd,
// or -1 with errno).
uint32_t new_descriptor_of_kind(long fd, int kind);
// The guest result of a host call that made to (or -1 with errno) a copy of
// from: dup, dup2, dup3, F_DUPFD. The copy is of from's kind.
uint32_t copied_descriptor(uint32_t from, long to);
// Before a descriptor is closed (or replaced by dup2 or dup3).
void forget_descriptor_kind(uint32_t fd);
// At start-up: the kinds of the descriptors the program inherited across
// execve, from the host's view of them.
void rebuild_descriptor_kinds(void);

// read, write, readv and writev of a descriptor of a kind other than plain:
// the guest result.
uint32_t read_of_kind(int kind, int fd, uint32_t address, uint32_t count);
uint32_t write_of_kind(int kind, int fd, uint32_t address, uint32_t count);
uint32_t readv_of_kind(int kind, int fd, uint32_t guest_array, int count);
uint32_t writev_of_kind(int kind, int fd, uint32_t guest_array, int count);
