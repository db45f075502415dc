// The execution loop: runs one guest CPU on translated code until something must
// be handled outside, and the host-fault handler.
#pragma once

#include <signal.h>

#include <cstdint>

#include "engine/cpu-runtime.h"

// The exception of a guest access that took a host SIGBUS (above every guest
// exception number).
constexpr int EXC_HOST_BUS_ERROR = 258;

extern "C" {
// The CPU the calling thread runs (null outside cpu_execute).
extern thread_local M68kCpuState *current_cpu;
extern int exit_request;
extern int use_icount;
// Start-up setting (linux-user/zorv-settings.h), held here: -singlestep, which
// tb_translate marks every block with (TranslatedBlock::single_insn).
extern int singlestep;

int cpu_execute(M68kCpuState *env);
[[noreturn]] void cpu_leave_loop(M68kCpuState *env);
[[noreturn]] void cpu_resume_after_signal(M68kCpuState *env, void *ucontext);
// 1: absorbed, restart the faulting instruction; 0: no guest-memory fault (the
// caller handles the signal as an ordinary host signal). A guest access fault in
// generated code, in a helper's guest atomic (engine/guest-atomic.h) or in the
// front end's reading of guest code does not return (the loop returns
// EXC_ACCESS_FAULT); any other fault inside the emulator while a CPU runs stops
// the program with a diagnostic.
// A guest access the host answers with SIGBUS (a shared file mapping past its
// end) makes the loop return EXC_HOST_BUS_ERROR instead.
int host_fault_handler(int signal_number, siginfo_t *info, void *ucontext);
// The bytes of the guard regions that the start-up reserved (never mapped
// for the guest) below guest_base and above guest_base + 4 GiB, or 0.
extern unsigned long guest_guard_size;
// Whether a translation may fold constant offsets of guest addresses into its
// host accesses (tcg_ctx.fold_access_offsets): while the guards are there
// and no folded access has wrapped at 0 or 2^32. Such an access faults in a
// guard; the host fault handler then turns folding off for good, flushes the
// code and runs the instruction again, unfolded.
bool guest_access_folding(void);
int cpu_has_work(M68kCpuState *env);
void cpu_set_debug_exception_hook(void (*hook)(M68kCpuState *env));
// Code that would be translated afresh for each run (a signal frame's return
// code, on the stack, whose next frame store throws its block away): when
// the guest code at pc is such code, the hook carries it out as its block
// would and returns the exception number the block raises; else it changes
// nothing and returns -1. It reads the code with fault-safe copies.
void cpu_set_untranslated_code_hook(int (*hook)(M68kCpuState *env, uint32_t pc));

// The block flags word of the guest state (the second lookup key).
uint64_t cpu_block_flags(const M68kCpuState *env);

// Called by generated code at a jump to a computed address (PC already set):
// the host code of the next block when the jump cache has it and the loop has
// nothing to do first (no exit or interrupt request, no flush, no cpu log),
// else 0 (the block then returns to the loop). The block found becomes the
// current one.
uintptr_t cpu_lookup_next_code(M68kCpuState *env);
// Tells the code generator where the jump-cache probe of generated code finds
// what cpu_lookup_next_code reads (before the first block is generated).
void cpu_lookup_probe_setup(void);
// Brings the probe's view of the CPU list and the cpu log item up to date
// (cpu_execute does it at every entry).
void cpu_lookup_probe_refresh(void);
}
