// Weak stand-ins for the functions declared in cpu-pending-hooks.h, so that CPU
// creation links before their owners land. A real definition overrides its
// stand-in; delete each stand-in (and its declaration) when its owner lands.
#include "guest-m68k/cpu-pending-hooks.h"
#include "engine/cpu-registry.h"
#include "engine/frontend-hooks.h"

// Translator: the stack-pointer switch.
__attribute__((weak)) void m68k_stack_switch(M68kCpuState *env)
{
    env->stack_slots[env->current_stack_slot] = env->aregs[7];
    int slot = ((env->SR & SR_S) && (env->CACR & 0x10)) ? 0 : 1;
    env->aregs[7] = env->stack_slots[slot];
    env->current_stack_slot = slot;
}

// Translator: TCG globals, helper registration and the decode table.
__attribute__((weak)) void m68k_translator_globals_init() {}
extern "C" __attribute__((weak)) void m68k_fill_insn_table(M68kCpuState *env) {}
extern "C" __attribute__((weak)) void m68k_cpu_dump_state(M68kCpuState *env, FILE *stream,
                                                          int (*print)(FILE *, const char *, ...),
                                                          int flags)
{
}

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
