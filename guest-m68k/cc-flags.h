// Lazy condition codes and the stack-pointer switch of the ColdFire CPU state.
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

// Folds the lazy fields of the given kind into CCR bits in CC_DEST and sets
// CC_OP to CC_OP_CCR. CC_SRC and CC_X are left alone. An unknown kind is a
// fatal CPU error.
extern "C" void m68k_flags_flush(M68kCpuState *env, uint32_t cc_op);

// Computes the CCR bits (N, Z, V, C) of a lazy kind of CC_DEST and CC_SRC
// alone without touching the state; returns -1 for an unknown kind (and for
// CC_OP_ADDXZ and CC_OP_SUBXZ, which read more fields).
int32_t m68k_flags_compute(uint32_t cc_op, uint32_t dest, uint32_t src);

// The CCR bits of CC_OP_ADDXZ or CC_OP_SUBXZ from the state's fields; -1 for
// any other kind.
int32_t m68k_extend_flags_compute(uint32_t cc_op, const M68kCpuState *env);

// Whether condition c (0-15) of Bcc/Scc holds after a lazy kind, as 1 or 0,
// without touching the state: entry c evaluates condition c. Generated code
// calls them (as pure calls that read no globals) when the kind is only known
// at run time. An unknown kind is a fatal CPU error.
typedef uint32_t (*M68kConditionEvaluator)(uint32_t cc_op, uint32_t dest, uint32_t src);
extern const M68kConditionEvaluator m68k_condition_evaluators[16];

// The CCR bits of a lazy kind, for generated code that folds a run-time kind
// without a call that reads the state. An unknown kind is a fatal CPU error.
extern "C" uint32_t m68k_flags_ccr(uint32_t cc_op, uint32_t dest, uint32_t src);

// Saves A7 into the current stack slot, selects the slot that SR and CACR
// call for and loads A7 from it.
void m68k_stack_switch(M68kCpuState *env);
