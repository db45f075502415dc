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
// The hooks of the engine's front-end table (engine/frontend-hooks.h says what
// each must do; guest-m68k/frontend-ops.cpp registers them).
void m68k_translate_block(M68kCpuState *env, TranslatedBlock *tb);
void m68k_translate_block_pcmap(M68kCpuState *env, TranslatedBlock *tb);
void m68k_restore_pc_at_op(M68kCpuState *env, TranslatedBlock *tb, int op_index);
void m68k_cpu_dump_state(M68kCpuState *env, FILE *stream,
                         int (*print)(FILE *, const char *, ...), int flags);
// Makes the engine call this front end; from the set-up of the CPU types,
// before any CPU exists.
void m68k_frontend_ops_register(void);
}
