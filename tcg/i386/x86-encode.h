// The x86-64 encoder: opcode words with their prefix bits, the condition
// nibbles, and the writers that put instruction bytes at the context's
// emit_ptr (prefixes and REX, ModRM and SIB with displacements, SSE, VEX,
// moves between general and vector registers, extensions, byte swaps). It
// knows nothing of what the bytes mean to the flags or to the allocator.
#pragma once

#include "tcg/codegen-fatal.h"
#include "tcg/i386/tcg-target.h"
#include "util/zorv-assert.h"

#include <cstring>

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
constexpr int ARITH_ADC = 2;
constexpr int ARITH_SBB = 3;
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


// The x86 condition nibble of each TcgCondition.
extern const int x86_cond_codes[10];

static inline void out8(TcgContext *s, uint8_t v) { *s->emit_ptr++ = v; }
static inline void out16(TcgContext *s, uint16_t v)
{
    memcpy(s->emit_ptr, &v, 2);
    s->emit_ptr += 2;
}
static inline void out32(TcgContext *s, uint32_t v)
{
    memcpy(s->emit_ptr, &v, 4);
    s->emit_ptr += 4;
}
static inline void out64(TcgContext *s, uint64_t v)
{
    memcpy(s->emit_ptr, &v, 8);
    s->emit_ptr += 8;
}
// Address of the next byte as seen by the code when it runs.
static inline intptr_t logical_ptr(const TcgContext *s) { return intptr_t(s->emit_ptr) + s->code_origin_delta; }

static inline bool fits_s8(int64_t v) { return v == int8_t(v); }
static inline bool fits_s32(int64_t v) { return v == int32_t(v); }
static inline bool fits_u32(int64_t v) { return v == int64_t(uint32_t(v)); }

// Prefixes, REX and opcode byte(s). r is the reg field, rm the r/m (or base)
// register, x the index register (each may be negative: none).
void out_opc(TcgContext *s, int opc, int r, int rm, int x);

// Memory operand [base + index << shift + offset]; base and index may be -1.
// Without both, offset is an absolute address.
extern "C" void x86_emit_modrm_offset(TcgContext *s, int opc, int r, int base, int index, int shift, int64_t offset);

// Register operands: r in the reg field, rm in the r/m field (both registers).
void out_modrm(TcgContext *s, int opc, int r, int rm);

// SSE instructions on XMM0-XMM15 (numbers within the vector file).
constexpr int SSE_MOVAPD = 0x6628, SSE_XORPD = 0x6657, SSE_UCOMISD = 0x662e;
constexpr int SSE_SQRTSD = 0xf251, SSE_ADDSD = 0xf258, SSE_MULSD = 0xf259, SSE_SUBSD = 0xf25c, SSE_DIVSD = 0xf25e;

// prefix-byte << 8 | opcode, xmm dst (reg field), xmm src (r/m field).
void out_sse(TcgContext *s, int opc, int dst, int src);
// MOVD/MOVQ (wide) between a general register and an XMM register:
// opcode 0x6e into the XMM register, 0x7e out of it.
void out_movd_gx(TcgContext *s, int opc, int xmm, int reg, bool wide);
static inline void out_movq_to_xmm(TcgContext *s, int xmm, int reg) { out_movd_gx(s, 0x6e, xmm, reg, true); }
static inline void out_movq_from_xmm(TcgContext *s, int reg, int xmm) { out_movd_gx(s, 0x7e, xmm, reg, true); }
// MOVQ xmm, [base + offset] and MOVQ [base + offset], xmm.
void out_movq_load(TcgContext *s, int xmm, int base, int64_t offset);
void out_movq_store(TcgContext *s, int xmm, int base, int64_t offset);
static inline int vector_number(int reg) { return reg - TCG_REG_XMM0; }
// Three-byte VEX prefix: map (1 = 0F, 2 = 0F38), pp (1 = 66, 3 = F2), W,
// the reg-field register, the vvvv register and the r/m register.
void out_vex3(TcgContext *s, int map, int pp, int w, int reg, int vvvv, int rm);

static inline void out_ext8u(TcgContext *s, int dst, int src) { out_modrm(s, OPC_MOVZBL | P_REXB_RM, dst, src); }
static inline void out_ext16u(TcgContext *s, int dst, int src) { out_modrm(s, OPC_MOVZWL, dst, src); }
static inline void out_ext8s(TcgContext *s, int dst, int src, int rexw) { out_modrm(s, OPC_MOVSBL | P_REXB_RM | rexw, dst, src); }
static inline void out_ext16s(TcgContext *s, int dst, int src, int rexw) { out_modrm(s, OPC_MOVSWL | rexw, dst, src); }
static inline void out_ext32s(TcgContext *s, int dst, int src) { out_modrm(s, OPC_MOVSLQ, dst, src); }
static inline void out_ext32u(TcgContext *s, int dst, int src) { out_modrm(s, OPC_MOVL_EvGv, src, dst); }
static inline void out_rolw_8(TcgContext *s, int reg)
{
    out_modrm(s, OPC_SHIFT_Ib | P_DATA16, SHIFT_ROL, reg);
    out8(s, 8);
}
static inline void out_bswap32(TcgContext *s, int reg) { out_opc(s, OPC_BSWAP + (reg & 7), -1, reg, -1); }
static inline void out_bswap64(TcgContext *s, int reg) { out_opc(s, (OPC_BSWAP + (reg & 7)) | P_REXW, -1, reg, -1); }
