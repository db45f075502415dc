// The x86-64 back end's face toward the register allocator, the driver and
// the tests: the host registers and their roles, the operand constraints,
// the emit operations (all write at s->emit_ptr) and the host features read
// at start-up.
#pragma once

#include "tcg/tcg.h"

// Holds guest_base while generated code runs, when guest_base does not fit a
// 32-bit displacement.
constexpr int TCG_REG_GUEST_BASE = TCG_REG_R15;

extern "C" {
// The operand constraints of every op and the reader of their letters.
extern const TcgConstraintRow x86_op_constraints[];
bool x86_constraint_letters(TcgArgConstraint *ct, const char **str);

// The host features, the registers the allocator may not take, and what the
// features add to the constraints (after they are read, before they are
// sorted).
void target_init(TcgContext *s);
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
// Bytes that the stubs recorded so far may take (asked before every op).
extern long deferred_bytes;
static inline long x86_deferred_code_bound(const TcgContext *)
{
    return deferred_bytes;
}
void x86_emit_deferred_code(TcgContext *s);
// CMP of the 64-bit field at [base + offset] with zero and a JE to be
// patched; returns the jump's field.
uint8_t *x86_emit_skip_if_zero(TcgContext *s, int base, int64_t offset);
// Makes the jump whose field is given land at the next emitted byte.
void x86_patch_jump_here(TcgContext *s, uint8_t *field);
// The same test with a JE to if_zero.
void x86_emit_jump_if_zero(TcgContext *s, int base, int64_t offset, const uint8_t *if_zero);
// JMP to target whose 32-bit displacement (returned) lies on a 4-byte
// boundary, so that one store patches it while other threads run it.
uint8_t *x86_emit_patchable_jump(TcgContext *s, const uint8_t *target);
// Whether s->guest_base fits the displacement of a guest access with any
// folded displacement added; if not, it is kept in TCG_REG_GUEST_BASE.
bool x86_guest_base_is_displacement(const TcgContext *s);
// The prologue and epilogue in code_gen_prologue, for the pinned globals'
// registers (s->pinned_temps) and guest_base as codegen_prologue decided.
void x86_emit_prologue(TcgContext *s);
// Jump (cond_nibble < 0: unconditional) to a label.
void x86_emit_jump_label(TcgContext *s, int cond_nibble, int label);
// A point that jumps may reach (a label, the block's start): the back end
// forgets what it knew about the registers and flags on the way there.
void x86_join_point(void);
// A loop head that keeps the byte-swap control across it: loaded on the way
// in (x86_loop_entry_swap_mask, before the head's label) and before each
// back edge (x86_loop_back_swap_mask), known at the head (x86_loop_head_swap_mask,
// after the label).
void x86_loop_entry_swap_mask(TcgContext *s);
void x86_loop_head_swap_mask(void);
void x86_loop_back_swap_mask(TcgContext *s);
// Host registers that the code of a guest memory access may overwrite besides
// its output.
uint32_t x86_guest_access_scratch(int opc);
// Calls the helper at a constant address or in a register.
void x86_emit_call(TcgContext *s, int is_const, int64_t target);

void x86_emit_arith_imm(TcgContext *s, int group_and_width, int reg, int64_t value);
void x86_emit_call_or_jump(TcgContext *s, int is_call, intptr_t target);
void x86_emit_compare(TcgContext *s, int64_t a, int64_t b, int const_b, int rexw);
void x86_emit_guest_load(TcgContext *s, int opc, int dst, int addr_reg, int32_t disp, bool low_half);
void x86_emit_guest_store(TcgContext *s, int opc, int64_t value, int const_value, int addr_reg, int32_t disp);
// Non-zero: guest accesses swap bytes with MOVBE (set at start-up from CPUID).
extern int x86_use_movbe;
// Non-zero: zorv_f64_arith checks mul, div and sqrt for exactness with FMA
// (set at start-up from CPUID); without it those call their helper while
// inexact is not yet accrued.
extern int x86_use_fma;
void x86_emit_f64_arith(TcgContext *s, int out, int scratch, int a, int b, int64_t op, int64_t helper,
                        int64_t status_offset);
void x86_emit_f64_convert(TcgContext *s, int out, int a, int64_t op, int64_t helper, int64_t status_offset);
// The homed globals (the last entries of the pinned list, one per bit of
// homed_regs) from memory into their homes, or from there to memory: at a way
// out whose globals are all in memory, and around the jump-cache probe's call.
void x86_emit_homed_load(TcgContext *s);
void x86_emit_homed_store(TcgContext *s);
}

// Bytes one op may emit at most besides the write-back of temps and globals.
constexpr int TCG_OP_CODE_RESERVE = 1024;
