// Host atomics on guest memory for runtime helpers, whose host faults are the
// guest access's faults (see host_fault_handler).
#pragma once

#include <cstdint>

extern "C" {
// ORs bits into *byte atomically; returns the old byte.
uint32_t guest_atomic_fetch_or_byte(uint8_t *byte, uint32_t bits);
extern const uint8_t guest_atomic_code_start[], guest_atomic_code_end[];
}

static inline bool host_pc_in_guest_atomic(uintptr_t host_pc)
{
    return host_pc >= reinterpret_cast<uintptr_t>(guest_atomic_code_start) &&
           host_pc < reinterpret_cast<uintptr_t>(guest_atomic_code_end);
}
