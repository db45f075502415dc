// The engine services the guest CPU front end calls (temporary declarations
// until the engine headers are on main).
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

[[noreturn]] void cpu_fatal(M68kCpuState *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void cpu_leave_loop(M68kCpuState *env);
extern thread_local M68kCpuState *current_cpu;
extern "C" uintptr_t guest_base;
