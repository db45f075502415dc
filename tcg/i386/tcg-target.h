// The x86-64 back end's face toward the register allocator and the tests:
// its emit operations and the host features read at start-up.
#pragma once

#include "tcg/tcg-internal.h"

// Holds guest_base while generated code runs, when guest_base does not fit a
// 32-bit displacement.
constexpr int TCG_REG_GUEST_BASE = TCG_REG_R15;

extern "C" {
void x86_emit_arith_imm(TcgContext *s, int group_and_width, int reg, int64_t value);
void x86_emit_call_or_jump(TcgContext *s, int is_call, intptr_t target);
void x86_emit_jump_label(TcgContext *s, int cond_nibble, int label);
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
}
