// x86-64 instruction encodings and the back end's emit operations.
#pragma once

#include "tcg/tcg-internal.h"

// Prefix bits carried in opcode words besides the opcode byte.
constexpr int P_EXT = 0x100; // 0x0F escape
constexpr int P_DATA16 = 0x200; // 0x66 operand-size prefix
constexpr int P_ADDR32 = 0x400; // 0x67 address-size prefix
constexpr int P_REXW = 0x800; // REX.W
constexpr int P_REXB_R = 0x1000; // REX needed when the reg-field register is one of 4-7 (byte access)
constexpr int P_REXB_RM = 0x2000; // the same for the r/m register
constexpr int P_EXT38 = 0x4000; // 0x0F 0x38 escape

constexpr int OPC_MOVBE_GyMy = 0xf0 | P_EXT38; // load, swapping bytes
constexpr int OPC_MOVBE_MyGy = 0xf1 | P_EXT38; // store, swapping bytes
// Holds guest_base while generated code runs, when guest_base does not fit a
// 32-bit displacement.
constexpr int TCG_REG_GUEST_BASE = TCG_REG_R15;

constexpr int OPC_ARITH_EvIz = 0x81;
constexpr int OPC_ARITH_EvIb = 0x83;
constexpr int OPC_ARITH_GvEv = 0x03; // plus (group << 3)
constexpr int OPC_ARITH_EvGv = 0x01; // plus (group << 3): the memory operand is the destination
constexpr int OPC_BSWAP = 0xc8 | P_EXT;
constexpr int OPC_CALL_Jz = 0xe8;
constexpr int OPC_IMUL_GvEv = 0xaf | P_EXT;
constexpr int OPC_IMUL_GvEvIb = 0x6b;
constexpr int OPC_IMUL_GvEvIz = 0x69;
constexpr int OPC_JCC_short = 0x70;
constexpr int OPC_JMP_long = 0xe9;
constexpr int OPC_JMP_short = 0xeb;
constexpr int OPC_LEA = 0x8d;
constexpr int OPC_MOVB_EvGv = 0x88;
constexpr int OPC_MOVL_EvGv = 0x89;
constexpr int OPC_MOVL_GvEv = 0x8b;
constexpr int OPC_MOVL_EvIz = 0xc7;
constexpr int OPC_MOVB_EvIb = 0xc6;
constexpr int OPC_MOVL_Iv = 0xb8;
constexpr int OPC_MOVSBL = 0xbe | P_EXT;
constexpr int OPC_MOVSWL = 0xbf | P_EXT;
constexpr int OPC_MOVSLQ = 0x63 | P_REXW;
constexpr int OPC_MOVZBL = 0xb6 | P_EXT;
constexpr int OPC_MOVZWL = 0xb7 | P_EXT;
constexpr int OPC_POP_r32 = 0x58;
constexpr int OPC_PUSH_r32 = 0x50;
constexpr int OPC_RET = 0xc3;
constexpr int OPC_SETCC = 0x90 | P_EXT;
constexpr int OPC_SHIFT_1 = 0xd1;
constexpr int OPC_SHIFT_Ib = 0xc1;
constexpr int OPC_SHIFT_cl = 0xd3;
constexpr int OPC_TESTL = 0x85;
constexpr int OPC_GRP3_Ev = 0xf7;
constexpr int OPC_GRP5 = 0xff;

// Arithmetic group numbers.
constexpr int ARITH_ADD = 0;
constexpr int ARITH_OR = 1;
constexpr int ARITH_AND = 4;
constexpr int ARITH_SUB = 5;
constexpr int ARITH_XOR = 6;
constexpr int ARITH_CMP = 7;
// Shift group numbers.
constexpr int SHIFT_ROL = 0;
constexpr int SHIFT_ROR = 1;
constexpr int SHIFT_SHL = 4;
constexpr int SHIFT_SHR = 5;
constexpr int SHIFT_SAR = 7;
// Group 3 and 5 extensions.
constexpr int EXT3_NOT = 2;
constexpr int EXT3_NEG = 3;
constexpr int EXT3_DIV = 6;
constexpr int EXT3_IDIV = 7;
constexpr int EXT5_INC_Ev = 0;
constexpr int EXT5_DEC_Ev = 1;
constexpr int EXT5_CALLN_Ev = 2;
constexpr int EXT5_JMPN_Ev = 4;

// Condition nibbles.
constexpr int JCC_JB = 0x2;
constexpr int JCC_JAE = 0x3;
constexpr int JCC_JE = 0x4;
constexpr int JCC_JNE = 0x5;
constexpr int JCC_JBE = 0x6;
constexpr int JCC_JA = 0x7;
constexpr int JCC_JS = 0x8;
constexpr int JCC_JNS = 0x9;
constexpr int JCC_JL = 0xc;
constexpr int JCC_JGE = 0xd;
constexpr int JCC_JLE = 0xe;
constexpr int JCC_JG = 0xf;

extern "C" {
void x86_emit_modrm_offset(TcgContext *s, int opc, int r, int base, int index, int shift, int64_t offset);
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
