// The list of guest CPUs and the operations that control a CPU from outside its
// block: exit requests, interrupt bits, single step, breakpoints, clone, fatal.
#pragma once

#include <cstdint>

#include "engine/cpu-runtime.h"

enum : uint32_t {
    BREAKPOINT_DEBUGGER = 0x10,
    WATCHPOINT_HIT = 0x8,
};

struct BreakpointRecord {
    uint32_t pc;
    uint32_t flags;
    BreakpointRecord *next;
    BreakpointRecord **link; // the previous element's next field, or the list head
};

struct WatchpointRecord {
    uint32_t address;
    uint32_t flags;
    WatchpointRecord *next;
    WatchpointRecord **link;
};

extern "C" {
extern M68kCpuState *first_cpu;

void cpu_register(M68kCpuState *env);
M68kCpuState *cpu_find_by_index(int index);
// Make the code now running on env come back to the loop at its next direct jump.
// Takes no lock: safe in a signal handler and from any thread.
void cpu_unchain_current_tb(M68kCpuState *env);
void cpu_raise_interrupt(M68kCpuState *env, uint32_t bits);
void cpu_clear_interrupt(M68kCpuState *env, uint32_t bits);
void cpu_request_exit(M68kCpuState *env);
void cpu_set_single_step(M68kCpuState *env, uint32_t flags);
int cpu_breakpoint_add(M68kCpuState *env, uint32_t pc, uint32_t flags, BreakpointRecord **out);
void cpu_breakpoint_delete(M68kCpuState *env, BreakpointRecord *bp);
int cpu_breakpoint_remove_at(M68kCpuState *env, uint32_t pc, uint32_t flags);
void cpu_breakpoints_clear(M68kCpuState *env, uint32_t mask);
int cpu_watchpoint_add(M68kCpuState *env, uint32_t address, uint32_t length, uint32_t flags,
                       WatchpointRecord **out);
void cpu_watchpoints_clear(M68kCpuState *env, uint32_t mask);
M68kCpuState *cpu_clone_state(M68kCpuState *env);
[[noreturn]] void cpu_fatal(M68kCpuState *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
}
