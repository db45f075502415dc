// Process-wide settings of the user-mode emulator. The options set them during
// start-up; afterwards they are read-only, except guest_base (set once more by
// the ELF loader when it relocates the guest space).
#pragma once

#include <cstdint>

struct EnvList;
struct M68kCpuState;

extern "C" {

// Guest stack size in bytes: the host RLIMIT_STACK when it is below 2^31, else
// 8 MiB; -s overrides it.
extern unsigned long guest_stack_size;
// Bytes of guest address space reserved at start-up (0: no reservation), -R.
// Held by the engine's page table, as is zorv_host_page_size.
extern unsigned long reserved_va;
// Host address of guest address 0 (held by the engine's page table).
extern uintptr_t guest_base;
// Set when -B gave guest_base: the reservation must be at exactly that place.
extern int have_guest_base;
// Root of the guest path prefix tree, -L.
extern const char *interpreter_prefix;
// Release string reported by uname when not empty, -r.
extern const char *zorv_uname_release;
// Replaces the guest's argv[0] when not null, -0.
extern const char *argv0;
// CPU model name, -cpu; "any" when not given.
extern const char *cpu_model;
// TCP port of the debugger stub, 0 for none, -g.
extern int gdbstub_port;
// Translate one instruction per block, -singlestep (held by the engine).
extern int singlestep;
// Trace system calls on standard error, -strace.
extern int do_strace;
// Host page size used for guest mappings, -p; 0 until the code buffer is set up.
extern unsigned long zorv_host_page_size;
// Path of the guest program as given on the command line.
extern const char *filename;
extern const char *exec_path;
// The environment that the guest will receive, while start-up builds it.
extern EnvList *envlist;
// CPU state of the first CPU.
extern M68kCpuState *thread_env;
// The host's lowest mappable address (/proc/sys/vm/mmap_min_addr).
extern unsigned long mmap_min_addr;
}
