// Interfaces between the parts of the code generator: context, optimiser,
// liveness and register allocation, and the x86-64 back end.
#pragma once

#include "tcg/tcg.h"
#include "util/zorv-assert.h"

#define codegen_fatal(source) zorv_codegen_fatal(source, __LINE__)

extern "C" {

// Optimiser.
uint64_t *tcg_constant_folding(TcgContext *s, uint16_t *opc_end, uint64_t *args,
                               const TcgOpDefinition *defs);

// Liveness, register allocation and the driver.
void liveness_analysis(TcgContext *s);
void liveness_note_vector_ops();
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
int constraint_priority(const TcgArgConstraint *constraints, int arg);
void constraint_sort_args(TcgOpDefinition *def, int first, int count);
// Pinned globals' registers, given by the prologue's generator.
void pinned_globals_release(TcgContext *s);
void pinned_globals_assign(TcgContext *s);
// The homed globals from memory into their homes, or from there to memory
// (around a call at a way out of a block).
void homed_globals_load(TcgContext *s);
void homed_globals_store(TcgContext *s);

// Back end.
struct X86OpConstraintRow {
    int op;
    const char *args[6];
};
extern const X86OpConstraintRow x86_op_constraints[];

void target_init(TcgContext *s);
void target_op_defs_load(const X86OpConstraintRow *rows);
void x86_patch_reloc(uint8_t *field, int type, int64_t target, int64_t addend);
// From here on nothing is known of the host flags (a label, a new block).
void x86_flags_forget(void);

extern const uint32_t tcg_target_available_regs[2]; // per value type
extern const uint32_t tcg_target_call_clobber_regs;
extern const int tcg_target_reg_alloc_order[31];
// Vector registers the allocator hands out (XMM8-XMM15; the back end's own
// scratch is XMM0-XMM7). All are call-clobbered.
constexpr uint32_t TCG_TARGET_VECTOR_REGS = 0xffff0000u;
static inline bool tcg_is_vector_reg(int reg) { return reg >= TCG_REG_XMM0; }
// The registers the jump-cache probe takes its two scratch registers from
// (all call-clobbered, none reserved): RAX, RCX, RDX, RSI, RDI, R8-R11.
constexpr uint32_t TCG_LOOKUP_PROBE_REGS = 0xfc7u;

// The number of argument words of the op whose arguments start at args.
static inline int op_words(int opc, const uint64_t *args)
{
    if (opc == INDEX_op_nopn)
        return int(args[0]);
    if (opc == INDEX_op_call)
        return int((args[0] >> 16) + (args[0] & 0xffff) + 3);
    return tcg_op_defs[opc].n_args;
}

extern const int tcg_target_call_iarg_regs[6];
constexpr int TCG_TARGET_CALL_RET_REG = TCG_REG_RAX;
constexpr int TCG_TARGET_STACK_ARG_AREA = 128;

// Emitters used by the register allocator (all write at s->emit_ptr).
void x86_emit_mov(TcgContext *s, uint32_t type, int dst, int src);
void x86_emit_movi(TcgContext *s, uint32_t type, int reg, int64_t value);
void x86_emit_load(TcgContext *s, uint32_t type, int reg, int base, int64_t offset);
void x86_emit_store(TcgContext *s, uint32_t type, int reg, int base, int64_t offset);
// Stores a constant without a register when the encoding allows it; 0 when not.
int x86_emit_store_imm(TcgContext *s, uint32_t type, int64_t value, int base, int64_t offset);
// Emits the op's code; args are registers or constants (const_args[k] non-zero).
void x86_emit_op(TcgContext *s, int opc, const int64_t *args, const int *const_args);
// Whether the two-address op (its second input the constant c) has a form
// that leaves its first input in its own register: sub_i32, mul_i32 and
// shl_i32 by 1 to 3.
bool x86_op_has_copy_form(int opc, int64_t c);
// That form: dst = src op c, src unchanged, the host flags unknown after it.
void x86_emit_op_of_copy(TcgContext *s, int opc, int dst, int src, int64_t c);
// setcond_i32 whose result goes to the low byte at base + offset (args[0] unused).
void x86_emit_setcond_store(TcgContext *s, const int64_t *args, const int *const_args, int base, int64_t offset);
// A 32-bit add, sub, and, or or xor (the op) of b, a constant (const_b) or a
// register, into the field at [base + offset].
void x86_emit_update_memory(TcgContext *s, int opc, int base, int64_t offset, int64_t b, int const_b);
// SETcc into the byte at [dest_base + dest_offset] of (the field at
// [base + offset]) cond b, when the carry of the update of that field just
// emitted answers it; 0 (nothing emitted) when it does not.
int x86_emit_carry_store(TcgContext *s, int base, int64_t offset, int64_t b, int const_b, int cond, int dest_base,
                         int64_t dest_offset);
// Code that ops leave for after the block's last op (slow paths, out of the
// way of the fast ones): started with each generation, its size bound counted
// in the room left, emitted at the end.
void x86_begin_deferred_code(TcgContext *s);
long x86_deferred_code_bound(const TcgContext *s);
void x86_emit_deferred_code(TcgContext *s);
// CMP of the 64-bit field at [base + offset] with zero and a JE to be
// patched; returns the jump's field.
uint8_t *x86_emit_skip_if_zero(TcgContext *s, int base, int64_t offset);
// Makes the jump whose field is given land at the next emitted byte.
void x86_patch_jump_here(TcgContext *s, uint8_t *field);
// The same test with a JE to if_zero.
void x86_emit_jump_if_zero(TcgContext *s, int base, int64_t offset, const uint8_t *if_zero);
// Jump (cond_nibble < 0: unconditional) to a label.
void x86_emit_jump_label(TcgContext *s, int cond_nibble, int label);
// Host registers that the code of a guest memory access may overwrite besides
// its output.
uint32_t x86_guest_access_scratch(int opc);
// Calls the helper at a constant address or in a register.
void x86_emit_call(TcgContext *s, int is_const, int64_t target);
}

// Bytes one op may emit at most besides the write-back of temps and globals.
constexpr int TCG_OP_CODE_RESERVE = 1024;
