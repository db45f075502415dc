// The start-up steps that reserve the guest space, load the guest program and
// enter the CPU loop.
#pragma once

struct M68kCpuState;

// Rounds guest_base up to the host page size and, when a reservation is set
// or -B was given, reserves the guest space; exits 1 when it cannot.
void start_reserve_guest_space();

// Gives the debugger stub its access to the guest process (before it starts).
void start_gdb_guest_access();

// The task state, loading, the start-up log lines, the program break, the
// system-call layer, the signal handlers, the host-code prologue, the entry
// registers, and the CPU loop, which never returns.
[[noreturn]] void start_guest(M68kCpuState *env, char **guest_argv, char **guest_environ);
