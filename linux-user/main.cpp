// Program entry: reads the settings (environment first, then the command line)
// and starts the guest, one start-up step after the other.
//
// This file defines only `main`, so that test programs linking the libraries
// keep their own.
#include <cstdio>
#include <cstdlib>

#include "engine/translation-cache.h"
#include "gdbstub/gdbstub.h"
#include "guest-m68k/cpu.h"
#include "linux-user/guest-start.h"
#include "linux-user/path-prefix.h"
#include "linux-user/start-up.h"
#include "linux-user/zorv-settings.h"
#include "util/init-registry.h"

namespace {

// Sets up the code buffer, which fixes the host page size, and creates the
// first CPU, of model cpu_model ("any" unless -cpu named one), with the
// register sets it offers the debugger.
M68kCpuState *create_first_cpu()
{
    if (!cpu_model)
        cpu_model = "any";
    code_buffer_init();
    exec_init_hook();
    M68kCpuState *env = m68k_cpu_create(cpu_model);
    if (!env) {
        fprintf(stderr, "Unable to find CPU definition\n");
        exit(1);
    }
    gdb_add_cpu_register_sets(env);
    thread_env = env;
    return env;
}

// Rounds guest_base up to the host page size and, when reserved_va or -B asks
// for it, reserves the guest space (init_guest_space).
void reserve_guest_space() { start_reserve_guest_space(); }

// The rest of start-up, then the CPU loop: the task state, loading the
// program, the start-up lines of the log, the program break, the system-call
// layer, the signal handlers, the host-code prologue, the entry registers, the
// debugger, and run_cpu_loop, which never returns.
[[noreturn]] void run_guest(M68kCpuState *env, char **guest_argv, char **guest_environ)
{
    start_guest(env, guest_argv, guest_environ);
}

} // namespace

int main(int argc, char **argv)
{
    run_init_callbacks(INIT_KIND_TYPES);
    int program = read_settings(argc, argv);
    filename = exec_path = argv[program];
    init_path_prefix(interpreter_prefix);
    M68kCpuState *env = create_first_cpu();
    if (getenv("ZORV_STRACE"))
        do_strace = 1;
    char **guest_environ = build_guest_environ();
    reserve_guest_space();
    read_mmap_min_addr();
    char **guest_argv = build_guest_argv(argc, argv, program);
    run_guest(env, guest_argv, guest_environ);
}
