// Weak stand-ins for the functions declared in cpu-pending-hooks.h, so that CPU
// creation links before their owners land. A real definition overrides its
// stand-in; delete each stand-in (and its declaration) when its owner lands.
#include "guest-m68k/cpu-pending-hooks.h"
#include "engine/cpu-registry.h"
#include "engine/frontend-hooks.h"

// CPU registry: entry in the CPU list. Linking the registry pulls in the
// execution loop, which needs the translator's front end; until that lands,
// this stand-in keeps CPU creation linkable on its own.
extern "C" __attribute__((weak)) void cpu_register(M68kCpuState *env)
{
    static int cpu_count;
    env->next_cpu = nullptr;
    env->cpu_index = cpu_count++;
    env->breakpoints.first = nullptr;
    env->breakpoints.last = &env->breakpoints.first;
    env->watchpoints.first = nullptr;
    env->watchpoints.last = &env->watchpoints.first;
}

// Debugger stub: the extra register sets.
extern "C" __attribute__((weak)) void gdb_add_register_set(M68kCpuState *env,
                                                           GdbRegisterAccessor read_register,
                                                           GdbRegisterAccessor write_register,
                                                           int num_regs, const char *xml_name,
                                                           int expected_first)
{
}
