// Weak stand-ins for the guest CPU's translator hooks of the engine, so that
// the layer's tests link while the translator is not on main; the real
// definitions win whenever they are linked.
#include <cstdio>
#include <cstdlib>

#include "engine/frontend-hooks.h"

#define PENDING extern "C" __attribute__((weak))

PENDING void m68k_translate_block(M68kCpuState *, TranslatedBlock *) { abort(); }
PENDING void m68k_translate_block_pcmap(M68kCpuState *, TranslatedBlock *) { abort(); }
PENDING void m68k_restore_pc_at_op(M68kCpuState *, TranslatedBlock *, int) {}
PENDING void m68k_flags_flush(M68kCpuState *, uint32_t) {}
PENDING void m68k_hardirq_user_stub(M68kCpuState *) {}
PENDING int m68k_mmu_fault_record(M68kCpuState *, uint32_t, int, int) { return 1; }
