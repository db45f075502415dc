// PENDING STUBS: weak stand-ins for names that other areas provide and that
// are not on main yet. Each one goes as soon as its owner's code lands; the
// owner's definition wins over these at link time already.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "linux-user/loader.h"
#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

#define PENDING extern "C" __attribute__((weak))

PENDING int load_flat_program(ProgramLoadRequest *, GuestEntryRegisters *, LoadedImageInfo *)
{
    return -ENOEXEC;
}

PENDING int write_core_dump(int, M68kCpuState *) { return -1; }

PENDING void m68k_sim_syscall(M68kCpuState *env, int number)
{
    fprintf(stderr, "Unsupported m68k sim syscall %d\n", number);
    abort();
}

PENDING void m68k_semihosting_call(M68kCpuState *, uint32_t) {}

// The debugger stub: without it no debugger is ever connected.
PENDING int gdb_connected(void) { return 0; }
PENDING int gdb_report_stop(M68kCpuState *, int sig) { return sig; }
PENDING void gdb_report_exit(M68kCpuState *, int) {}
PENDING void gdb_report_killed(M68kCpuState *, int) {}
PENDING void after_fork(int) {}
