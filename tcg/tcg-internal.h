// Interfaces between the parts of the code generator's core: context,
// optimiser, liveness, register allocation and the driver. The back end's
// face toward them is tcg/i386/tcg-target.h.
#pragma once

#include "tcg/tcg.h"
#include "tcg/codegen-fatal.h"
#include "util/zorv-assert.h"

extern "C" {

// Optimiser.
uint64_t *tcg_constant_folding(TcgContext *s, uint16_t *opc_end, uint64_t *args,
                               const TcgOpDefinition *defs);

// Liveness, register allocation and the driver.
void liveness_analysis(TcgContext *s);
void liveness_note_ops();
void regalloc_note_order();
uint64_t entry_dead_globals(const TcgContext *s);
void self_jumps_leave(TcgContext *s, uint64_t globals);
void regalloc_block_begin(TcgContext *s);
void regalloc_block_end(TcgContext *s, uint32_t allocated);
int reg_alloc(TcgContext *s, uint32_t wanted, uint32_t excluded);
void reg_spill(TcgContext *s, int reg);
void temp_save(TcgContext *s, int temp, uint32_t allocated);
void globals_save(TcgContext *s, uint32_t allocated);
void temp_alloc_frame_slot(TcgContext *s, int temp);
void label_resolve(TcgLabel *labels, int label, uint8_t *address);
// Operand constraints (op-definitions.cpp). target_op_defs_load reads the
// back end's rows into each op's records: a leading digit makes an input
// share that output's register, parse_letters reads the rest (a bad letter
// ends the program with status 1). op_constraints_sort then orders each
// op's outputs and its inputs, the most constrained first.
void target_op_defs_load(const TcgConstraintRow *rows, TcgConstraintLetters *parse_letters);
int constraint_priority(const TcgArgConstraint *constraints, int arg);
void constraint_sort_args(TcgOpDefinition *def, int first, int count);
void op_constraints_sort(void);
// Pinned globals' registers, given by codegen_prologue.
void pinned_globals_release(TcgContext *s);
void pinned_globals_assign(TcgContext *s);
}

// Reads of moved values redirected to the globals that hold them (over the
// op starts of op_starts_index, after liveness).
void forward_copies(TcgContext *s, uint64_t *const *op_args);
