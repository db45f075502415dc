// The engine's constants for the CPU record: exit numbers of the execution
// loop, request and single-step bits, the jump cache's size and the block flag
// the engine itself sets. The guest CPU state (M68kCpuState) holds the fields
// that use them; engine headers need only its name.
#pragma once

#include <cstdint>

struct M68kCpuState;

// Exit numbers of the execution loop (above every guest exception number).
enum {
    EXIT_INTERRUPTED = 0x10000,
    EXIT_DEBUG = 0x10002,
    EXIT_HALTED = 0x10003,
};

// Bits of interrupt_request.
enum {
    INTERRUPT_HARD = 0x2,
    INTERRUPT_EXIT_BLOCK = 0x4,
    INTERRUPT_DEBUG = 0x80,
};

// Bits of single_step_flags.
enum {
    STEP_FLAG_ENABLE = 0x1,
    STEP_FLAG_NOIRQ = 0x2,
};

// Block flag: made for a CPU that single-steps (one instruction, then a debug
// stop). Blocks are shared by all CPUs; one that does not step must not run
// such a block, nor one that steps a block made for running.
constexpr uint64_t TB_FLAG_SINGLE_STEP = 0x20000;

constexpr int TB_JMP_CACHE_BITS = 12;
constexpr int TB_JMP_CACHE_SIZE = 1 << TB_JMP_CACHE_BITS;
// Entries past the hashed ones: a block's entry is its pc's hash plus the slot
// of its flags word (tb_jump_cache_index).
constexpr int TB_JMP_CACHE_FLAG_SLOTS = 256;

// A doubly linked list head with a pointer to the last element's next link,
// used for the breakpoint and watchpoint lists.
template <typename T> struct TailQueueHead {
    T *first;
    T **last;
};
