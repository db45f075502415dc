// PENDING STUBS: weak stand-ins for names that other areas provide and that
// are not on main yet. Each one goes as soon as its owner's code lands; the
// owner's definition wins over these at link time already.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "linux-user/loader.h"
#include "linux-user/semihosting.h"
#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

#define PENDING extern "C" __attribute__((weak))

// The debugger stub: without it no debugger is ever connected.
PENDING int gdb_connected(void) { return 0; }
PENDING int gdb_report_stop(M68kCpuState *, int sig) { return sig; }
PENDING void gdb_report_exit(M68kCpuState *, int) {}
PENDING void gdb_report_killed(M68kCpuState *, int) {}
PENDING void after_fork(int) {}
// File-I/O requests: without the stub every request is served natively.
PENDING int gdb_forwards_file_io(void) { return 0; }
PENDING void gdb_file_io_request(GdbFileIoCompletion, const char *, ...) {}
