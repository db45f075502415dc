// What CPU creation and the engine call in the ColdFire front end.
#pragma once

#include <cstdio>

#include "guest-m68k/cpu-state.h"

// Creates the TCG globals over the CPU state and registers the runtime
// helpers; once per process, before the first decode-table fill.
void m68k_translator_globals_init();

extern "C" {
// Fills the decode table from env->features.
void m68k_fill_insn_table(M68kCpuState *env);
void m68k_cpu_dump_state(M68kCpuState *env, FILE *stream,
                         int (*print)(FILE *, const char *, ...), int flags);
}
