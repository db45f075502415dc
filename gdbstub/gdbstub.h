// The GDB remote stub: one debugger connected over TCP controls the guest
// through the GDB remote serial protocol. The stub has no thread of its own;
// it runs inside whichever CPU loop reports a stop.
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

// Reads (or writes) register n of an extra register set; returns the number of
// bytes written to (or taken from) buf, 0 when the set has no register n.
typedef int (*GdbRegisterAccessor)(M68kCpuState *env, uint8_t *buf, int n);

// A register set offered to the debugger beyond the core registers, with the
// XML feature document that describes it.
struct GdbRegisterSet {
    int base_reg;
    int num_regs;
    GdbRegisterAccessor read_register;
    GdbRegisterAccessor write_register;
    const char *xml_name;
    GdbRegisterSet *next;
};

// Called with the result and error number of the debugger's reply to a
// File-I/O request.
typedef void (*GdbFileIoCompletion)(M68kCpuState *env, uint32_t result, uint32_t error);

// What the stub needs of the guest process from the layer that runs it, which
// registers the table at start-up, before the stub starts.
struct GdbGuestAccess {
    // length bytes out of or into guest memory: 0, or -14 when any of them
    // cannot be read or written.
    int (*read_memory)(void *dest, uint32_t address, uint32_t length);
    int (*write_memory)(uint32_t address, const void *src, uint32_t length);
    // Where the program that env runs was loaded: the offsets of its text and
    // of its data (0 and 0 when it has no image).
    void (*image_offsets)(M68kCpuState *env, uint32_t *text, uint32_t *data);
};

extern "C" {
// The built-in target description documents, {name, text} pairs ended by a
// null name.
extern const char *const xml_builtin[][2];

// Makes access (kept, not copied) the stub's way into the guest process.
void gdb_set_guest_access(const GdbGuestAccess *access);

// Listens on 127.0.0.1 (and ::1) at port and waits for one debugger. 0 once a
// debugger is connected or accepting failed, -1 when the socket cannot be set
// up.
int gdb_stub_start(int port);
// Reports a stop with guest signal sig (0: none) and serves the debugger
// until it resumes the guest; returns the guest signal to deliver (0: none).
// Without a debugger it returns sig.
int gdb_report_stop(M68kCpuState *env, int sig);
// Reports a stop the debugger made, its breakpoint or single step, as
// SIGTRAP; returns the guest signal to deliver. A breakpoint the debugger
// removed while this thread waited for its turn makes no stop (0).
int gdb_report_debug_stop(M68kCpuState *env);
// While the debugger holds guest threads stopped, every CPU loop waits here
// for its thread's turn before it runs guest code.
extern int gdb_threads_held;
void gdb_wait_for_turn_slow(M68kCpuState *env);
inline void gdb_wait_for_turn(M68kCpuState *env)
{
    if (__builtin_expect(__atomic_load_n(&gdb_threads_held, __ATOMIC_ACQUIRE), 0))
        gdb_wait_for_turn_slow(env);
}
// Before a system, simulator or semihosting call: a thread the debugger let
// run alone lets the others run too, since the call may wait for them.
void gdb_call_starts_slow(M68kCpuState *env);
inline void gdb_call_starts(M68kCpuState *env)
{
    if (__builtin_expect(__atomic_load_n(&gdb_threads_held, __ATOMIC_ACQUIRE), 0))
        gdb_call_starts_slow(env);
}
// The CPU of a new guest thread, a copy of env (null when none could be made),
// with the debugger's breakpoints and env's register sets; made while the
// debugger is not served.
M68kCpuState *gdb_clone_cpu(M68kCpuState *env);
// A guest thread ends (the process goes on).
void gdb_thread_exit(M68kCpuState *env);
// Reports the guest's exit with this code, or its death by this guest signal.
void gdb_report_exit(M68kCpuState *env, int code);
void gdb_report_killed(M68kCpuState *env, int sig);
// 1 while a debugger is connected.
int gdb_connected(void);
// In a forked child: drop the connection and the debugger's breakpoints.
void gdb_stub_after_fork(M68kCpuState *env);
// The CPU that resumption and register access act on.
void gdb_select_cpu(M68kCpuState *env);

void gdb_add_register_set(M68kCpuState *env, GdbRegisterAccessor read_register,
                          GdbRegisterAccessor write_register, int num_regs, const char *xml_name,
                          int expected_first);
// Adds the front end's register sets (m68k_debug_register_sets) that env's
// features allow: called for every CPU by the layer that makes it.
void gdb_add_cpu_register_sets(M68kCpuState *env);
int gdb_read_guest_register(M68kCpuState *env, uint8_t *buf, int n);
int gdb_write_guest_register(M68kCpuState *env, uint8_t *buf, int n);

// Guest signal numbers and GDB's own numbering.
int gdb_signal_to_guest(int gdb_sig);
int gdb_signal_from_guest(int sig);

// 1 when File-I/O requests go to the debugger. The first call decides for the
// rest of the run: forwarded exactly when a debugger is connected by then.
int gdb_forwards_file_io(void);
// Sends the File-I/O request "F" + format expanded (%x: a 32-bit argument,
// %lx: a 64-bit argument, %s: a 32-bit guest address and a 32-bit length) and
// serves the debugger until its reply has gone to completion. Does nothing
// without a debugger.
void gdb_file_io_request(GdbFileIoCompletion completion, const char *format, ...);
}
