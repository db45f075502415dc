// Op-emitting API of the guest front end: one inline emitter per op kind,
// writing the op number into gen_opc_buf and its arguments (outputs, inputs,
// constants) into gen_opparam_buf. Convenience forms with an immediate
// ("...i_") load the constant into a temp of their own and free it again.
//
// The front end must stay within the buffer limits of tcg.h (it starts no new
// guest instruction once OPC_MAX_SIZE ops are used) and free its temps.
#pragma once

#include "tcg/tcg.h"

// ---------------------------------------------------------------------------
// Raw writers
// ---------------------------------------------------------------------------
static inline void tcg_gen_op0(TcgOpcode op) { *gen_opc_ptr++ = op; }

static inline void tcg_gen_arg(uint64_t a) { *gen_opparam_ptr++ = a; }

static inline void tcg_gen_op1(TcgOpcode op, uint64_t a1)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr += 1;
}

static inline void tcg_gen_op2(TcgOpcode op, uint64_t a1, uint64_t a2)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr[1] = a2;
    gen_opparam_ptr += 2;
}

static inline void tcg_gen_op3(TcgOpcode op, uint64_t a1, uint64_t a2, uint64_t a3)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr[1] = a2;
    gen_opparam_ptr[2] = a3;
    gen_opparam_ptr += 3;
}

static inline void tcg_gen_op4(TcgOpcode op, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr[1] = a2;
    gen_opparam_ptr[2] = a3;
    gen_opparam_ptr[3] = a4;
    gen_opparam_ptr += 4;
}

static inline void tcg_gen_op5(TcgOpcode op, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                               uint64_t a5)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr[1] = a2;
    gen_opparam_ptr[2] = a3;
    gen_opparam_ptr[3] = a4;
    gen_opparam_ptr[4] = a5;
    gen_opparam_ptr += 5;
}

static inline void tcg_gen_op6(TcgOpcode op, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                               uint64_t a5, uint64_t a6)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = a1;
    gen_opparam_ptr[1] = a2;
    gen_opparam_ptr[2] = a3;
    gen_opparam_ptr[3] = a4;
    gen_opparam_ptr[4] = a5;
    gen_opparam_ptr[5] = a6;
    gen_opparam_ptr += 6;
}

// Reinterpretations between the two widths. On this 64-bit host both widths
// live in full host registers; i32 ops leave the upper 32 bits zero.
static inline TcgI64 tcgv_i32_as_i64(TcgI32 t) { return TcgI64{t.index}; }
static inline TcgI32 tcgv_i64_as_i32(TcgI64 t) { return TcgI32{t.index}; }

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------
static inline void tcg_gen_debug_insn_start(uint64_t pc) { tcg_gen_op1(INDEX_op_debug_insn_start, pc); }
static inline void tcg_gen_set_label(int label) { tcg_gen_op1(INDEX_op_set_label, (uint64_t)label); }
static inline void tcg_gen_br(int label) { tcg_gen_op1(INDEX_op_br, (uint64_t)label); }
// Returns to the execution loop with value as the block exit value.
static inline void tcg_gen_exit_tb(uintptr_t value) { tcg_gen_op1(INDEX_op_exit_tb, value); }
// Direct jump slot n (0-7; the engine's blocks have slots 0, 1 and 3 to 5)
// to the next block; unchained it falls through.
static inline void tcg_gen_goto_tb(int n) { tcg_gen_op1(INDEX_op_goto_tb, (uint64_t)n); }
// goto_tb slot n (0-7) that leaves the globals of mask `left` (bit i: global
// i, below 61) to its exit path: the jump, once chained, skips their stores,
// for a next block that writes them before it reads them.
static inline void tcg_gen_goto_tb_leaving(int n, uint64_t left)
{
    tcg_gen_op1(INDEX_op_goto_tb, (uint64_t)n | (left << 3));
}
static inline void tcg_gen_jmp(TcgI64 host_address) { tcg_gen_op1(INDEX_op_jmp, (uint64_t)host_address.index); }
static inline void tcg_gen_discard_i32(TcgI32 t) { tcg_gen_op1(INDEX_op_discard, (uint64_t)t.index); }
static inline void tcg_gen_discard_i64(TcgI64 t) { tcg_gen_op1(INDEX_op_discard, (uint64_t)t.index); }

// Helper call: fn is the helper's address (registered with helper_register for
// the dump), result a temp index or -1, args temp indices. A helper that reads
// or writes CPU-state fields which are globals of the op stream must be called
// with flags 0.
static inline void tcg_gen_call(const void *fn, unsigned flags, int result, int nargs, const int *args)
{
    int f = temp_new_index(TCG_TYPE_I64, 0);
    tcg_gen_op2(INDEX_op_movi_i64, f, (uint64_t)(uintptr_t)fn);
    emit_call_op(&tcg_ctx, f, flags, 0, result, nargs, args);
    temp_free_index(f);
}

// ---------------------------------------------------------------------------
// i32 ops
// ---------------------------------------------------------------------------
static inline void tcg_gen_mov_i32(TcgI32 ret, TcgI32 a)
{
    if (ret.index != a.index)
        tcg_gen_op2(INDEX_op_mov_i32, ret.index, a.index);
}
static inline void tcg_gen_movi_i32(TcgI32 ret, int32_t v)
{
    tcg_gen_op2(INDEX_op_movi_i32, ret.index, (uint64_t)(uint32_t)v);
}
static inline void tcg_gen_setcond_i32(TcgCondition c, TcgI32 ret, TcgI32 a, TcgI32 b)
{
    tcg_gen_op4(INDEX_op_setcond_i32, ret.index, a.index, b.index, c);
}
static inline void tcg_gen_brcond_i32(TcgCondition c, TcgI32 a, TcgI32 b, int label)
{
    tcg_gen_op4(INDEX_op_brcond_i32, a.index, b.index, c, (uint64_t)label);
}

#define ZORV_TCG_LD(name, TR)                                                            \
    static inline void tcg_gen_##name(TR ret, TcgI64 base, intptr_t offset)              \
    {                                                                                    \
        tcg_gen_op3(INDEX_op_##name, ret.index, base.index, (uint64_t)offset);           \
    }
#define ZORV_TCG_ST(name, TV)                                                            \
    static inline void tcg_gen_##name(TV value, TcgI64 base, intptr_t offset)            \
    {                                                                                    \
        tcg_gen_op3(INDEX_op_##name, value.index, base.index, (uint64_t)offset);         \
    }
#define ZORV_TCG_BIN(name, T)                                                            \
    static inline void tcg_gen_##name(T ret, T a, T b)                                   \
    {                                                                                    \
        tcg_gen_op3(INDEX_op_##name, ret.index, a.index, b.index);                       \
    }
#define ZORV_TCG_UN(name, T)                                                             \
    static inline void tcg_gen_##name(T ret, T a) { tcg_gen_op2(INDEX_op_##name, ret.index, a.index); }

ZORV_TCG_LD(ld8u_i32, TcgI32)
ZORV_TCG_LD(ld8s_i32, TcgI32)
ZORV_TCG_LD(ld16u_i32, TcgI32)
ZORV_TCG_LD(ld16s_i32, TcgI32)
ZORV_TCG_LD(ld_i32, TcgI32)
ZORV_TCG_ST(st8_i32, TcgI32)
ZORV_TCG_ST(st16_i32, TcgI32)
ZORV_TCG_ST(st_i32, TcgI32)
ZORV_TCG_BIN(add_i32, TcgI32)
ZORV_TCG_BIN(sub_i32, TcgI32)
ZORV_TCG_BIN(mul_i32, TcgI32)
ZORV_TCG_BIN(and_i32, TcgI32)
ZORV_TCG_BIN(or_i32, TcgI32)
ZORV_TCG_BIN(xor_i32, TcgI32)
ZORV_TCG_BIN(shl_i32, TcgI32)
ZORV_TCG_BIN(shr_i32, TcgI32)
ZORV_TCG_BIN(sar_i32, TcgI32)
ZORV_TCG_BIN(rotl_i32, TcgI32)
ZORV_TCG_BIN(rotr_i32, TcgI32)
ZORV_TCG_UN(ext8s_i32, TcgI32)
ZORV_TCG_UN(ext16s_i32, TcgI32)
ZORV_TCG_UN(ext8u_i32, TcgI32)
ZORV_TCG_UN(ext16u_i32, TcgI32)
ZORV_TCG_UN(bswap16_i32, TcgI32) // the input's bits above 16 must be zero
ZORV_TCG_UN(bswap32_i32, TcgI32)
ZORV_TCG_UN(not_i32, TcgI32)
ZORV_TCG_UN(neg_i32, TcgI32)

// Quotient and remainder of (high:low) by divisor.
static inline void tcg_gen_div2_i32(TcgI32 quot, TcgI32 rem, TcgI32 low, TcgI32 high, TcgI32 divisor)
{
    tcg_gen_op5(INDEX_op_div2_i32, quot.index, rem.index, low.index, high.index, divisor.index);
}
static inline void tcg_gen_divu2_i32(TcgI32 quot, TcgI32 rem, TcgI32 low, TcgI32 high, TcgI32 divisor)
{
    tcg_gen_op5(INDEX_op_divu2_i32, quot.index, rem.index, low.index, high.index, divisor.index);
}
// (rh:rl) := (ah:al) + (bh:bl) or (ah:al) - (bh:bl), modulo 2^64.
static inline void tcg_gen_add2_i32(TcgI32 rl, TcgI32 rh, TcgI32 al, TcgI32 ah, TcgI32 bl, TcgI32 bh)
{
    tcg_gen_op6(INDEX_op_add2_i32, rl.index, rh.index, al.index, ah.index, bl.index, bh.index);
}
static inline void tcg_gen_sub2_i32(TcgI32 rl, TcgI32 rh, TcgI32 al, TcgI32 ah, TcgI32 bl, TcgI32 bh)
{
    tcg_gen_op6(INDEX_op_sub2_i32, rl.index, rh.index, al.index, ah.index, bl.index, bh.index);
}
// ret := (ah:al) c (bh:bl) as 64-bit values; the back end has TCG_COND_LTU
// and TCG_COND_GEU (the carry of an add2 or the borrow of a sub2 just before
// costs it a SETcc).
static inline void tcg_gen_setcond2_i32(TcgCondition c, TcgI32 ret, TcgI32 al, TcgI32 ah, TcgI32 bl, TcgI32 bh)
{
    tcg_gen_op6(INDEX_op_setcond2_i32, ret.index, al.index, ah.index, bl.index, bh.index, c);
}
// Signed quotient and remainder of num by a divisor that is not 0, without a
// host trap: INT_MIN / -1 gives INT_MIN and 0 (zorv_divs_i32).
static inline void tcg_gen_zorv_divs_i32(TcgI32 quot, TcgI32 rem, TcgI32 num, TcgI32 divisor)
{
    tcg_gen_op5(INDEX_op_zorv_divs_i32, quot.index, rem.index, num.index, divisor.index, 0);
}
// The same and ovf := 1 exactly for INT_MIN / -1 (zorv_divsv_i32).
static inline void tcg_gen_zorv_divsv_i32(TcgI32 quot, TcgI32 rem, TcgI32 ovf, TcgI32 num, TcgI32 divisor)
{
    tcg_gen_op5(INDEX_op_zorv_divsv_i32, quot.index, rem.index, ovf.index, num.index, divisor.index);
}
// ret = a with bits pos..pos+len-1 replaced by the low len bits of b. The back
// end has only (0, 8), (0, 16) and (8, 8).
static inline void tcg_gen_deposit_i32(TcgI32 ret, TcgI32 a, TcgI32 b, unsigned pos, unsigned len)
{
    tcg_gen_op5(INDEX_op_deposit_i32, ret.index, a.index, b.index, pos, len);
}
// ret = base + (index << shift) + offset, wrapping at 32 bits; shift 0..3.
// The optimiser forms it from chains of shifts and adds.
static inline void tcg_gen_zorv_lea(TcgI32 ret, TcgI32 base, TcgI32 index, unsigned shift, int32_t offset)
{
    tcg_gen_op5(INDEX_op_zorv_lea, ret.index, base.index, index.index, shift, (uint64_t)(uint32_t)offset);
}

// Immediate forms. Their constant is a temp of their own, freed again, made
// and freed inline as const_i32 and temp_free_i32 would (the front end
// makes many).
static inline TcgI32 imm_const_i32(int32_t v)
{
    TcgI32 c{temp_new_index(TCG_TYPE_I32, 0)};
    tcg_gen_movi_i32(c, v);
    return c;
}
static inline void tcg_gen_addi_i32(TcgI32 ret, TcgI32 a, int32_t imm)
{
    if (imm == 0) {
        tcg_gen_mov_i32(ret, a);
        return;
    }
    TcgI32 c = imm_const_i32(imm);
    tcg_gen_add_i32(ret, a, c);
    temp_free_index(c.index);
}
static inline void tcg_gen_subi_i32(TcgI32 ret, TcgI32 a, int32_t imm)
{
    if (imm == 0) {
        tcg_gen_mov_i32(ret, a);
        return;
    }
    TcgI32 c = imm_const_i32(imm);
    tcg_gen_sub_i32(ret, a, c);
    temp_free_index(c.index);
}
#define ZORV_TCG_IMM32(op)                                                               \
    static inline void tcg_gen_##op##i_i32(TcgI32 ret, TcgI32 a, int32_t imm)            \
    {                                                                                    \
        TcgI32 c = imm_const_i32(imm);                                                   \
        tcg_gen_##op##_i32(ret, a, c);                                                   \
        temp_free_index(c.index);                                                        \
    }
ZORV_TCG_IMM32(mul)
ZORV_TCG_IMM32(and)
ZORV_TCG_IMM32(or)
ZORV_TCG_IMM32(xor)
ZORV_TCG_IMM32(shl)
ZORV_TCG_IMM32(shr)
ZORV_TCG_IMM32(sar)
ZORV_TCG_IMM32(rotl)
ZORV_TCG_IMM32(rotr)
#undef ZORV_TCG_IMM32

static inline void tcg_gen_brcondi_i32(TcgCondition c, TcgI32 a, int32_t imm, int label)
{
    TcgI32 t = imm_const_i32(imm);
    tcg_gen_brcond_i32(c, a, t, label);
    temp_free_index(t.index);
}
static inline void tcg_gen_setcondi_i32(TcgCondition c, TcgI32 ret, TcgI32 a, int32_t imm)
{
    TcgI32 t = imm_const_i32(imm);
    tcg_gen_setcond_i32(c, ret, a, t);
    temp_free_index(t.index);
}

// Composite forms of the ops that the back end does not have.
static inline void tcg_gen_andc_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 t = temp_new_i32(0);
    tcg_gen_not_i32(t, b);
    tcg_gen_and_i32(ret, a, t);
    temp_free_i32(t);
}
static inline void tcg_gen_orc_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 t = temp_new_i32(0);
    tcg_gen_not_i32(t, b);
    tcg_gen_or_i32(ret, a, t);
    temp_free_i32(t);
}
static inline void tcg_gen_eqv_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    tcg_gen_xor_i32(ret, a, b);
    tcg_gen_not_i32(ret, ret);
}
static inline void tcg_gen_nand_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    tcg_gen_and_i32(ret, a, b);
    tcg_gen_not_i32(ret, ret);
}
static inline void tcg_gen_nor_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    tcg_gen_or_i32(ret, a, b);
    tcg_gen_not_i32(ret, ret);
}
// Signed and unsigned division and remainder through div2 / divu2. The divisor
// must not be 0, nor -1 with a dividend of INT32_MIN.
static inline void tcg_gen_div_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 high = temp_new_i32(0), rem = temp_new_i32(0);
    tcg_gen_sari_i32(high, a, 31);
    tcg_gen_div2_i32(ret, rem, a, high, b);
    temp_free_i32(rem);
    temp_free_i32(high);
}
static inline void tcg_gen_rem_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 high = temp_new_i32(0), quot = temp_new_i32(0);
    tcg_gen_sari_i32(high, a, 31);
    tcg_gen_div2_i32(quot, ret, a, high, b);
    temp_free_i32(quot);
    temp_free_i32(high);
}
static inline void tcg_gen_divu_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 high = const_i32(0), rem = temp_new_i32(0);
    tcg_gen_divu2_i32(ret, rem, a, high, b);
    temp_free_i32(rem);
    temp_free_i32(high);
}
static inline void tcg_gen_remu_i32(TcgI32 ret, TcgI32 a, TcgI32 b)
{
    TcgI32 high = const_i32(0), quot = temp_new_i32(0);
    tcg_gen_divu2_i32(quot, ret, a, high, b);
    temp_free_i32(quot);
    temp_free_i32(high);
}

// ---------------------------------------------------------------------------
// i64 ops
// ---------------------------------------------------------------------------
static inline void tcg_gen_mov_i64(TcgI64 ret, TcgI64 a)
{
    if (ret.index != a.index)
        tcg_gen_op2(INDEX_op_mov_i64, ret.index, a.index);
}
static inline void tcg_gen_movi_i64(TcgI64 ret, int64_t v) { tcg_gen_op2(INDEX_op_movi_i64, ret.index, (uint64_t)v); }
static inline void tcg_gen_setcond_i64(TcgCondition c, TcgI64 ret, TcgI64 a, TcgI64 b)
{
    tcg_gen_op4(INDEX_op_setcond_i64, ret.index, a.index, b.index, c);
}
static inline void tcg_gen_brcond_i64(TcgCondition c, TcgI64 a, TcgI64 b, int label)
{
    tcg_gen_op4(INDEX_op_brcond_i64, a.index, b.index, c, (uint64_t)label);
}

ZORV_TCG_LD(ld8u_i64, TcgI64)
ZORV_TCG_LD(ld8s_i64, TcgI64)
ZORV_TCG_LD(ld16u_i64, TcgI64)
ZORV_TCG_LD(ld16s_i64, TcgI64)
ZORV_TCG_LD(ld32u_i64, TcgI64)
ZORV_TCG_LD(ld32s_i64, TcgI64)
ZORV_TCG_LD(ld_i64, TcgI64)
ZORV_TCG_ST(st8_i64, TcgI64)
ZORV_TCG_ST(st16_i64, TcgI64)
ZORV_TCG_ST(st32_i64, TcgI64)
ZORV_TCG_ST(st_i64, TcgI64)
ZORV_TCG_BIN(add_i64, TcgI64)
ZORV_TCG_BIN(sub_i64, TcgI64)
ZORV_TCG_BIN(mul_i64, TcgI64)
ZORV_TCG_BIN(and_i64, TcgI64)
ZORV_TCG_BIN(or_i64, TcgI64)
ZORV_TCG_BIN(xor_i64, TcgI64)
ZORV_TCG_BIN(shl_i64, TcgI64)
ZORV_TCG_BIN(shr_i64, TcgI64)
ZORV_TCG_BIN(sar_i64, TcgI64)
ZORV_TCG_BIN(rotl_i64, TcgI64)
ZORV_TCG_BIN(rotr_i64, TcgI64)
ZORV_TCG_UN(ext8s_i64, TcgI64)
ZORV_TCG_UN(ext16s_i64, TcgI64)
ZORV_TCG_UN(ext32s_i64, TcgI64)
ZORV_TCG_UN(ext8u_i64, TcgI64)
ZORV_TCG_UN(ext16u_i64, TcgI64)
ZORV_TCG_UN(ext32u_i64, TcgI64)
ZORV_TCG_UN(bswap16_i64, TcgI64)
ZORV_TCG_UN(bswap32_i64, TcgI64)
ZORV_TCG_UN(bswap64_i64, TcgI64)
ZORV_TCG_UN(not_i64, TcgI64)
ZORV_TCG_UN(neg_i64, TcgI64)

static inline void tcg_gen_div2_i64(TcgI64 quot, TcgI64 rem, TcgI64 low, TcgI64 high, TcgI64 divisor)
{
    tcg_gen_op5(INDEX_op_div2_i64, quot.index, rem.index, low.index, high.index, divisor.index);
}
static inline void tcg_gen_divu2_i64(TcgI64 quot, TcgI64 rem, TcgI64 low, TcgI64 high, TcgI64 divisor)
{
    tcg_gen_op5(INDEX_op_divu2_i64, quot.index, rem.index, low.index, high.index, divisor.index);
}
static inline void tcg_gen_deposit_i64(TcgI64 ret, TcgI64 a, TcgI64 b, unsigned pos, unsigned len)
{
    tcg_gen_op5(INDEX_op_deposit_i64, ret.index, a.index, b.index, pos, len);
}

#define ZORV_TCG_IMM64(op)                                                               \
    static inline void tcg_gen_##op##i_i64(TcgI64 ret, TcgI64 a, int64_t imm)            \
    {                                                                                    \
        TcgI64 c = const_i64(imm);                                                       \
        tcg_gen_##op##_i64(ret, a, c);                                                   \
        temp_free_i64(c);                                                                \
    }
ZORV_TCG_IMM64(add)
ZORV_TCG_IMM64(sub)
ZORV_TCG_IMM64(mul)
ZORV_TCG_IMM64(and)
ZORV_TCG_IMM64(or)
ZORV_TCG_IMM64(xor)
ZORV_TCG_IMM64(shl)
ZORV_TCG_IMM64(shr)
ZORV_TCG_IMM64(sar)
ZORV_TCG_IMM64(rotl)
ZORV_TCG_IMM64(rotr)
#undef ZORV_TCG_IMM64

static inline void tcg_gen_brcondi_i64(TcgCondition c, TcgI64 a, int64_t imm, int label)
{
    TcgI64 t = const_i64(imm);
    tcg_gen_brcond_i64(c, a, t, label);
    temp_free_i64(t);
}
static inline void tcg_gen_setcondi_i64(TcgCondition c, TcgI64 ret, TcgI64 a, int64_t imm)
{
    TcgI64 t = const_i64(imm);
    tcg_gen_setcond_i64(c, ret, a, t);
    temp_free_i64(t);
}

static inline void tcg_gen_andc_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 t = temp_new_i64(0);
    tcg_gen_not_i64(t, b);
    tcg_gen_and_i64(ret, a, t);
    temp_free_i64(t);
}
static inline void tcg_gen_orc_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 t = temp_new_i64(0);
    tcg_gen_not_i64(t, b);
    tcg_gen_or_i64(ret, a, t);
    temp_free_i64(t);
}
static inline void tcg_gen_div_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 high = temp_new_i64(0), rem = temp_new_i64(0);
    tcg_gen_sari_i64(high, a, 63);
    tcg_gen_div2_i64(ret, rem, a, high, b);
    temp_free_i64(rem);
    temp_free_i64(high);
}
static inline void tcg_gen_rem_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 high = temp_new_i64(0), quot = temp_new_i64(0);
    tcg_gen_sari_i64(high, a, 63);
    tcg_gen_div2_i64(quot, ret, a, high, b);
    temp_free_i64(quot);
    temp_free_i64(high);
}
static inline void tcg_gen_divu_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 high = const_i64(0), rem = temp_new_i64(0);
    tcg_gen_divu2_i64(ret, rem, a, high, b);
    temp_free_i64(rem);
    temp_free_i64(high);
}
static inline void tcg_gen_remu_i64(TcgI64 ret, TcgI64 a, TcgI64 b)
{
    TcgI64 high = const_i64(0), quot = temp_new_i64(0);
    tcg_gen_divu2_i64(quot, ret, a, high, b);
    temp_free_i64(quot);
    temp_free_i64(high);
}

// ---------------------------------------------------------------------------
// Width conversions
// ---------------------------------------------------------------------------
// ret = a sign-extended / zero-extended to 64 bits.
static inline void tcg_gen_ext_i32_i64(TcgI64 ret, TcgI32 a) { tcg_gen_ext32s_i64(ret, tcgv_i32_as_i64(a)); }
static inline void tcg_gen_extu_i32_i64(TcgI64 ret, TcgI32 a) { tcg_gen_ext32u_i64(ret, tcgv_i32_as_i64(a)); }
// ret = the low 32 bits of a (a 32-bit move clears the upper half).
static inline void tcg_gen_trunc_i64_i32(TcgI32 ret, TcgI64 a) { tcg_gen_op2(INDEX_op_mov_i32, ret.index, a.index); }
// ret = (high << 32) | low.
static inline void tcg_gen_concat_i32_i64(TcgI64 ret, TcgI32 low, TcgI32 high)
{
    TcgI64 t = temp_new_i64(0);
    tcg_gen_extu_i32_i64(t, high);
    tcg_gen_shli_i64(t, t, 32);
    tcg_gen_extu_i32_i64(ret, low);
    tcg_gen_or_i64(ret, ret, t);
    temp_free_i64(t);
}

// ---------------------------------------------------------------------------
// Guest memory (big-endian; the address is a 32-bit guest address)
// ---------------------------------------------------------------------------
#define ZORV_TCG_GUEST_LD(name, TR)                                                      \
    static inline void tcg_gen_##name(TR ret, TcgI32 address, int mem_index)             \
    {                                                                                    \
        tcg_gen_op3(INDEX_op_##name, ret.index, address.index, (uint64_t)mem_index);     \
    }
#define ZORV_TCG_GUEST_ST(name, TV)                                                      \
    static inline void tcg_gen_##name(TV value, TcgI32 address, int mem_index)           \
    {                                                                                    \
        tcg_gen_op3(INDEX_op_##name, value.index, address.index, (uint64_t)mem_index);   \
    }
ZORV_TCG_GUEST_LD(zorv_ld8u, TcgI32)
ZORV_TCG_GUEST_LD(zorv_ld8s, TcgI32)
ZORV_TCG_GUEST_LD(zorv_ld16u, TcgI32)
ZORV_TCG_GUEST_LD(zorv_ld16s, TcgI32)
ZORV_TCG_GUEST_LD(zorv_ld32, TcgI32)
ZORV_TCG_GUEST_LD(zorv_ld32u, TcgI64)
ZORV_TCG_GUEST_LD(zorv_ld32s, TcgI64)
ZORV_TCG_GUEST_LD(zorv_ld64, TcgI64)
ZORV_TCG_GUEST_ST(zorv_st8, TcgI32)
ZORV_TCG_GUEST_ST(zorv_st16, TcgI32)
ZORV_TCG_GUEST_ST(zorv_st32, TcgI32)
ZORV_TCG_GUEST_ST(zorv_st64, TcgI64)

#undef ZORV_TCG_GUEST_LD
#undef ZORV_TCG_GUEST_ST

// ---------------------------------------------------------------------------
// Double-precision arithmetic
// ---------------------------------------------------------------------------
// ret = a op b (sqrt: of a; b is ignored) on IEEE double bit patterns, as
// helper(env, a, b) computes it under the FloatStatus at status_offset in env
// (with its accrued flags). The host arithmetic runs inline where it gives the
// same result and flags; everything else calls the helper, which must touch
// nothing but that FloatStatus. The byte after the record is read with it
// (any value there only makes the inline path longer). The operands and the
// result may stay in vector registers; scratch is a general register the op
// overwrites (a temp nothing reads).
static inline void tcg_gen_zorv_f64_arith(TcgI64 ret, TcgI64 scratch, TcgI64 a, TcgI64 b, TcgF64Op op,
                                          const void *helper, intptr_t status_offset)
{
    *gen_opc_ptr++ = INDEX_op_zorv_f64_arith;
    gen_opparam_ptr[0] = (uint64_t)ret.index;
    gen_opparam_ptr[1] = (uint64_t)scratch.index;
    gen_opparam_ptr[2] = (uint64_t)a.index;
    gen_opparam_ptr[3] = (uint64_t)b.index;
    gen_opparam_ptr[4] = (uint64_t)op;
    gen_opparam_ptr[5] = (uint64_t)(uintptr_t)helper;
    gen_opparam_ptr[6] = (uint64_t)status_offset;
    gen_opparam_ptr += 7;
}

// ret = a converted (TCG_F64_FROM_I32, TCG_F64_TO_I32) or compared
// (TCG_F64_CMP_ZERO), in general registers, with helper(env, a) and the
// FloatStatus as for zorv_f64_arith.
static inline void tcg_gen_zorv_f64_convert(TcgI64 ret, TcgI64 a, TcgF64Op op, const void *helper,
                                            intptr_t status_offset)
{
    *gen_opc_ptr++ = INDEX_op_zorv_f64_convert;
    gen_opparam_ptr[0] = (uint64_t)ret.index;
    gen_opparam_ptr[1] = (uint64_t)a.index;
    gen_opparam_ptr[2] = (uint64_t)op;
    gen_opparam_ptr[3] = (uint64_t)(uintptr_t)helper;
    gen_opparam_ptr[4] = (uint64_t)status_offset;
    gen_opparam_ptr += 5;
}
// The head of a loop inside the block: label, to which only a later br
// returns. The guest registers the loop uses stay in host registers across
// that branch. The branch first tests the 64-bit field at request_offset in
// env; when it is not zero, the block is left (to the execution loop) with
// the 32-bit field at pc_offset set to pc. The way in tests nothing, as a
// chained jump into a block does not.
static inline void tcg_gen_zorv_loop_start(int label, uint32_t request_offset, uint32_t pc_offset, uint32_t pc)
{
    *gen_opc_ptr++ = INDEX_op_zorv_loop_start;
    gen_opparam_ptr[0] = (uint64_t)label;
    gen_opparam_ptr[1] = (uint64_t)request_offset | (uint64_t)pc_offset << 32;
    gen_opparam_ptr[2] = (uint64_t)pc;
    gen_opparam_ptr += 3;
}

// Marks the loop head whose arguments start at args as one with side exits:
// branches that leave the block from inside the loop, so that the loop is
// often entered for a few passes only.
static inline void tcg_set_loop_side_exits(uint64_t *args) { args[2] |= TCG_LOOP_SIDE_EXITS; }

// The loop whose head's arguments start at args needs code of its own for
// its first pass (TCG_LOOP_PEEL_NEEDED).
static inline void tcg_set_loop_peel_needed(uint64_t *args) { args[2] |= TCG_LOOP_PEEL_NEEDED; }

// The branch back to the loop head (whose arguments start at args) that
// comes next leaves out := minuend - out_source, out_source := source (or
// constant when source is -1) to the request exit of the back edge (see
// TcgContext::loop_exit_sub). Once per loop.
static inline void tcg_set_loop_exit_sub(uint64_t *args, int out, int out_source, int minuend, int source,
                                         uint32_t constant)
{
    args[2] |= TCG_LOOP_EXIT_SUB;
    tcg_ctx.loop_exit_sub = {int(gen_opc_ptr - gen_opc_buf), out, out_source, minuend, source, constant};
}

// The branch back to the loop head (whose arguments start at args) that
// comes next leaves dest := counter, x := counter cond constant to the
// request exit of the back edge (see TcgContext::loop_exit_counter); the
// loop's first pass needs code of its own. Once per loop.
static inline void tcg_set_loop_exit_counter(uint64_t *args, int dest, int x, int counter, int cond,
                                             uint32_t constant)
{
    args[2] |= TCG_LOOP_EXIT_COUNTER | TCG_LOOP_PEEL_NEEDED;
    tcg_ctx.loop_exit_counter = {int(gen_opc_ptr - gen_opc_buf), dest, x, counter, cond, constant};
}

// Block exit to the block of guest pc pc (flags word: the ending block's) when
// the jump cache has it and nothing is to be done first, else to the caller
// of the prologue with exit value 0 (see TcgLookupProbe). A non-zero
// guarded_exit (block address | 0) puts a guarded direct jump first.
static inline void tcg_gen_zorv_lookup_tb(TcgI32 pc, uint64_t flags, uintptr_t guarded_exit = 0)
{
    tcg_gen_op3(INDEX_op_zorv_lookup_tb, (uint64_t)pc.index, flags, (uint64_t)guarded_exit);
}
#undef ZORV_TCG_LD
#undef ZORV_TCG_ST
#undef ZORV_TCG_BIN
#undef ZORV_TCG_UN
