// Double-precision arithmetic and conversions inline: the SSE result on the
// fast path, its exactness found by an error-free transform, and the rest
// (other rounding modes, flushing, results that are not normal) in a stub
// that calls the soft-float helper, emitted after the block's last op.
#include "tcg/i386/x86-internal.h"

#include "softfloat/softfloat-types.h"

#include <cstddef>

// ---------------------------------------------------------------------------
// The operands and the result are in XMM8-XMM15, where the allocator keeps
// values between ops; XMM0-XMM7 are this code's scratch, which nothing holds
// across ops. The operands stay intact for the slow path.
//
// SSE2 gives the soft-float result when rounding is to nearest-even, nothing
// is flushed to zero and the result is normal and finite (no NaN rule,
// overflow or underflow): then only inexact can be raised. Generated code runs
// with the default MXCSR (all exceptions masked, nearest, no FTZ/DAZ), and
// inexact is found without it by an error-free transform: TwoSum for add and
// sub, the FMA residual for mul (a*b - p), div (q*b - a) and sqrt (r*r - a).
// A residual is exact, so zero exactly when the result is, only when it
// cannot underflow: hence the higher least exponents below, and the check of
// the dividend's exponent when a quotient comes out exact. Inexact is an
// accrued flag: once it is set, no check is needed at all.
namespace {
enum : int { XMM_A = 0, XMM_R = 2, XMM_T0 = 3, XMM_T1 = 4, XMM_T2 = 5 };
static_assert(((1u << XMM_A) | (1u << XMM_R) | (1u << XMM_T0) | (1u << XMM_T1) | (1u << XMM_T2)) == 0x3d,
              "the scratch registers target_init keeps from the allocator");

// Least biased exponent of a result whose exactness the fast path finds, per
// operation (any result from 2 up when inexact is accrued already).
constexpr int kF64ExactLeastExponent[] = {2, 2, 56, 2, 540};
static_assert(TCG_F64_SQRT == 4, "rows per operation");
// Least biased exponent of a dividend whose exact quotient the fast path takes.
constexpr int kDivExactLeastExponent = 56;

constexpr int kStatusRoundingWord = offsetof(FloatStatus, rounding_mode);
static_assert(offsetof(FloatStatus, flush_to_zero) == kStatusRoundingWord + 3, "one test covers both fields");
constexpr uint32_t kStatusRoundingMask = 0xff0000ffu;
static_assert(float_round_nearest_even == 0);
// The record and the byte after it, as one little-endian word, when only
// inexact is accrued and every mode is the default.
static_assert(sizeof(FloatStatus) == 7);
constexpr int64_t kStatusUsual = int64_t{float_flag_inexact} << (8 * offsetof(FloatStatus, exception_flags));
// VFMSUB213SD dst, src2, src3: dst = dst * src2 - src3, rounded once.
void out_vfmsub213sd(TcgContext *s, int dst, int src2, int src3)
{
    out_vex3(s, 2, 1, 1, dst, src2, src3);
    out8(s, 0xab);
    out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (src3 & 7)));
}

// dst = a op b for an F2-prefixed scalar SSE opcode, without touching a or b:
// the three-operand VEX form when the host has it (FMA implies AVX).
void out_sd_op3(TcgContext *s, int opc, int dst, int a, int b)
{
    if (x86_use_fma) {
        out_vex3(s, 1, 3, 0, dst, a, b);
        out8(s, uint8_t(opc));
        out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (b & 7)));
        return;
    }
    out_sse(s, SSE_MOVAPD, dst, a);
    out_sse(s, opc, dst, b);
}

// The exponent bits of a double but the lowest, for VPTEST.
alignas(16) const uint64_t kF64ExponentTest[2] = {0x7fe0000000000000ull, 0};

// VPEXTRD $1: the high 32 bits of the double in xmm into reg.
void out_vpextrd_high(TcgContext *s, int reg, int xmm)
{
    out_vex3(s, 3, 1, 0, xmm, 0, reg); // map 0F3A, pp 66, W0, vvvv unused (1111)
    out8(s, 0x16);
    out8(s, uint8_t(0xc0 | ((xmm & 7) << 3) | (reg & 7)));
    out8(s, 1);
}

// Biased exponent of the double in xmm into reg, as a 32-bit number.
void out_f64_exponent(TcgContext *s, int reg, int xmm)
{
    out_movq_from_xmm(s, reg, xmm);
    out_modrm(s, OPC_ARITH_GvEv | (ARITH_ADD << 3) | P_REXW, reg, reg); // drops the sign
    out_modrm(s, OPC_SHIFT_Ib | P_REXW, SHIFT_SHR, reg);
    out8(s, 53);
}

constexpr int kCallerSavedRegs[] = {TCG_REG_RAX, TCG_REG_RCX, TCG_REG_RDX, TCG_REG_RSI, TCG_REG_RDI,
                                    TCG_REG_R8,  TCG_REG_R9,  TCG_REG_R10, TCG_REG_R11};
constexpr int OPC_GRP1_EbIb = 0x80;
constexpr int OPC_TESTB_EbIb = 0xf6;
constexpr int ARITH_SBB = 3;
constexpr int OPC_CVTSI2SD = 0x2a | P_EXT; // after an F2 prefix; 32-bit source
constexpr int OPC_CVTSD2SI = 0x2d | P_EXT; // after an F2 prefix; 32-bit result

// The vector registers that hold values the allocator keeps, but out.
uint32_t live_vector_regs(const TcgContext *s, int out)
{
    uint32_t live = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if (((TCG_TARGET_VECTOR_REGS >> reg) & 1) && s->reg_owner[reg] >= 0 && reg != out)
            live |= 1u << reg;
    return live;
}

// The helper (env, xmm a[, xmm b]) into out (a general or vector register),
// with every caller-saved register but out kept and the stack 16-byte aligned
// at the call.
void out_f64_slow_path(TcgContext *s, int out, int a, int b, int64_t helper, int n_operands, uint32_t result_type,
                       uint32_t vectors, bool swap_mask = false)
{
    int saved = 0;
    for (int reg : kCallerSavedRegs)
        if (reg != out) {
            out_opc(s, OPC_PUSH_r32 + (reg & 7), -1, reg, -1);
            saved++;
        }
    const int n_vectors = __builtin_popcount(vectors);
    const int frame = 8 * (n_vectors + ((saved + n_vectors) & 1));
    if (frame)
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, TCG_REG_RSP, TCG_REG_RSP, -1, 0, -frame);
    int slot = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((vectors >> reg) & 1)
            out_movq_store(s, vector_number(reg), TCG_REG_RSP, 8 * slot++);
    x86_emit_mov(s, TCG_TYPE_I64, tcg_target_call_iarg_regs[0], TCG_AREG0);
    out_movq_from_xmm(s, tcg_target_call_iarg_regs[1], a);
    if (n_operands > 1)
        out_movq_from_xmm(s, tcg_target_call_iarg_regs[2], b);
    x86_emit_call_or_jump(s, 1, intptr_t(helper));
    // The code it returns to may swap with the control it had loaded.
    if (swap_mask)
        out_load_swap_mask(s);
    if (result_type == TCG_TYPE_I32)
        out_modrm(s, OPC_MOVL_EvGv, TCG_TARGET_CALL_RET_REG, out); // clears the upper half
    else
        x86_emit_mov(s, TCG_TYPE_I64, out, TCG_TARGET_CALL_RET_REG);
    slot = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((vectors >> reg) & 1)
            out_movq_load(s, vector_number(reg), TCG_REG_RSP, 8 * slot++);
    if (frame)
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, TCG_REG_RSP, TCG_REG_RSP, -1, 0, frame);
    for (int i = int(sizeof kCallerSavedRegs / sizeof kCallerSavedRegs[0]) - 1; i >= 0; i--)
        if (kCallerSavedRegs[i] != out)
            out_opc(s, OPC_POP_r32 + (kCallerSavedRegs[i] & 7), -1, kCallerSavedRegs[i], -1);
}

// out = a converted to a signed 32-bit integer under nearest-even rounding
// (cvtsd2si with the default MXCSR), exact when converting back gives a; the
// integer indefinite 0x80000000 (out of range, NaN, or INT_MIN itself), other
// modes and flushed inputs take the helper.
void out_f64_to_i32(TcgContext *s, int out, int a, int64_t helper, int32_t status)
{
    if (tcg_is_vector_reg(a))
        out_sse(s, SSE_MOVAPD, XMM_A, vector_number(a));
    else
        out_movq_to_xmm(s, XMM_A, a);
    x86_emit_modrm_offset(s, OPC_GRP3_Ev, 0, TCG_AREG0, -1, 0, status + kStatusRoundingWord);
    out32(s, kStatusRoundingMask);
    uint8_t *to_slow[3];
    to_slow[0] = out_jump32(s, JCC_JNE);
    x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_CMP, TCG_AREG0, -1, 0,
                          status + int64_t(offsetof(FloatStatus, flush_inputs_to_zero)));
    out8(s, 0);
    to_slow[1] = out_jump32(s, JCC_JNE);
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSD2SI, out, XMM_A, -1);
    out8(s, uint8_t(0xc0 | ((out & 7) << 3) | XMM_A));
    x86_emit_arith_imm(s, ARITH_CMP, out, int32_t(0x80000000u));
    to_slow[2] = out_jump32(s, JCC_JE);
    const int64_t flags_offset = status + int64_t(offsetof(FloatStatus, exception_flags));
    x86_emit_modrm_offset(s, OPC_TESTB_EbIb, 0, TCG_AREG0, -1, 0, flags_offset);
    out8(s, float_flag_inexact);
    uint8_t *to_done = out_jump32(s, JCC_JNE);
    out_sse(s, SSE_XORPD, XMM_R, XMM_R);
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSI2SD, XMM_R, out, -1);
    out8(s, uint8_t(0xc0 | (XMM_R << 3) | (out & 7)));
    out_sse(s, SSE_UCOMISD, XMM_R, XMM_A);
    uint8_t *to_exact = out_jump32(s, JCC_JE);
    x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_OR, TCG_AREG0, -1, 0, flags_offset);
    out8(s, float_flag_inexact);
    uint8_t *to_done2 = out_jump32(s, -1);
    for (uint8_t *field : to_slow)
        patch_jump32(field, s->emit_ptr);
    out_f64_slow_path(s, out, XMM_A, XMM_A, helper, 1, TCG_TYPE_I32, live_vector_regs(s, out));
    patch_jump32(to_done, s->emit_ptr);
    patch_jump32(to_exact, s->emit_ptr);
    patch_jump32(to_done2, s->emit_ptr);
}

// The double of a (a general or vector register) in a vector register: a's
// own, or XMM_A.
int f64_in_xmm(TcgContext *s, int a)
{
    if (tcg_is_vector_reg(a))
        return vector_number(a);
    out_movq_to_xmm(s, XMM_A, a);
    return XMM_A;
}

// The helper call of a compare with zero, after the block's last op.
struct CmpStub {
    int out, xmm;
    int64_t helper;
    uint32_t live_vectors;
    bool swap_mask;
    int n_to_slow;
    uint8_t *to_slow[2], *done;
};
constexpr int kMaxCmpStubs = 32;
constexpr long kCmpStubBound = 160;
CmpStub cmp_stubs[kMaxCmpStubs];
int n_cmp_stubs;

void out_cmp_stub(TcgContext *s, const CmpStub &st)
{
    for (int i = 0; i < st.n_to_slow; i++)
        patch_jump32(st.to_slow[i], s->emit_ptr);
    out_f64_slow_path(s, st.out, st.xmm, st.xmm, st.helper, 1, TCG_TYPE_I32, st.live_vectors, st.swap_mask);
    patch_jump32(out_jump32(s, -1), st.done);
}

// out = a compared with +0 as the helper does (-1, 0, 1; 2 unordered):
// UCOMISD, whose flags give the order of any operand but a NaN, which takes
// the helper (a signalling one raises invalid), as does a status that may
// flush a subnormal input to zero.
void out_f64_cmp_zero(TcgContext *s, int out, int a, int64_t helper, int32_t status, bool status_known)
{
    CmpStub st = {out, f64_in_xmm(s, a), helper, live_vector_regs(s, out), x86_path.swap_mask_loaded, 0, {}, nullptr};
    if (!status_known) {
        x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_CMP, TCG_AREG0, -1, 0,
                              status + int64_t(offsetof(FloatStatus, flush_inputs_to_zero)));
        out8(s, 0);
        st.to_slow[st.n_to_slow++] = out_jump32(s, JCC_JNE);
    }
    out_sse(s, SSE_XORPD, XMM_R, XMM_R);
    out_modrm(s, OPC_ARITH_GvEv | (ARITH_XOR << 3), out, out); // after a's copy: out may be a
    out_sse(s, SSE_UCOMISD, st.xmm, XMM_R);
    st.to_slow[st.n_to_slow++] = out_jump32(s, 0xa); // JP: unordered
    // Greater: ZF = CF = 0, SETA gives 1; less: CF = 1, SBB takes 1; equal: 0.
    out_modrm(s, (OPC_SETCC + JCC_JA) | P_REXB_RM, 0, out);
    out_modrm(s, OPC_ARITH_EvIb, ARITH_SBB, out);
    out8(s, 0);
    defer_or_inline(s, st, cmp_stubs, n_cmp_stubs, kCmpStubBound, out_cmp_stub);
}
} // namespace

// out = a converted (TCG_F64_FROM_I32, TCG_F64_TO_I32) or compared with zero
// (TCG_F64_CMP_ZERO), general registers.
extern "C" void x86_emit_f64_convert(TcgContext *s, int out, int a, int64_t flagged_op, int64_t helper,
                                     int64_t status_offset)
{
    const int64_t op = flagged_op & ~int64_t{TCG_F64_STATUS_KNOWN};
    if (op == TCG_F64_CMP_ZERO) {
        out_f64_cmp_zero(s, out, a, helper, int32_t(status_offset), (flagged_op & TCG_F64_STATUS_KNOWN) != 0);
        return;
    }
    if (op == TCG_F64_TO_I32) {
        out_f64_to_i32(s, out, a, helper, int32_t(status_offset));
        return;
    }
    zorv_assert(op == TCG_F64_FROM_I32);
    if (tcg_is_vector_reg(a)) {
        // (The integer's bits by way of out.)
        out_movd_gx(s, 0x7e, vector_number(a), out, false);
        a = out;
    }
    out_sse(s, SSE_XORPD, XMM_R, XMM_R); // no dependence on the register's last value
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSI2SD, XMM_R, a, -1);
    out8(s, uint8_t(0xc0 | (XMM_R << 3) | (a & 7)));
    out_movq_from_xmm(s, out, XMM_R);
}

// The rest of an operation, out of the fast path: entered at careful when the
// status is not the usual one and at slow when the result is not normal; both
// end at done.
namespace {
struct F64Stub {
    int64_t op, helper; // op: a TcgF64Op
    bool status_known;  // no way in at careful
    int32_t status;
    int out_reg, scratch, a, b;
    uint32_t live_vectors;
    uint8_t *to_careful, *to_slow, *done;
    bool swap_mask; // XMM15 holds the swap control at done
};
// Stubs of the block being generated, emitted after its last op. A block
// with more FP operations than this has the rest inline.
constexpr int kMaxF64Stubs = 128;
// Bytes that one stub may take.
constexpr long kF64StubBound = 400;
F64Stub f64_stubs[kMaxF64Stubs];
int n_f64_stubs;
void out_f64_stub(TcgContext *s, const F64Stub &st)
{
    const int env = TCG_AREG0;
    const int64_t op = st.op;
    const int a = st.a, b = st.b, out = vector_number(st.out_reg), scratch = st.scratch;
    const int64_t flags_offset = st.status + int64_t(offsetof(FloatStatus, exception_flags));
    const bool unary = op == TCG_F64_SQRT;
    const bool exactness_check = op == TCG_F64_ADD || op == TCG_F64_SUB || x86_use_fma;
    uint8_t *to_slow[6];
    int n_to_slow = 0;

    // Any other status: rounding to nearest-even and no flushing of results
    // or inputs, or the slow path; then the check for inexact unless accrued.
    if (!st.status_known) {
        patch_jump32(st.to_careful, s->emit_ptr);
        x86_emit_modrm_offset(s, OPC_GRP3_Ev, 0, env, -1, 0, st.status + kStatusRoundingWord);
        out32(s, kStatusRoundingMask);
        to_slow[n_to_slow++] = out_jump32(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_CMP, env, -1, 0,
                              st.status + int64_t(offsetof(FloatStatus, flush_inputs_to_zero)));
        out8(s, 0);
        to_slow[n_to_slow++] = out_jump32(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_TESTB_EbIb, 0, env, -1, 0, flags_offset);
        out8(s, float_flag_inexact);
        patch_jump32(out_jump32(s, JCC_JNE), st.done);
        if (!exactness_check) {
            // Without FMA, the helper tells whether the result is exact.
            to_slow[n_to_slow++] = out_jump32(s, -1);
        } else {
            if (kF64ExactLeastExponent[op] > 2) {
                out_f64_exponent(s, scratch, out);
                x86_emit_arith_imm(s, ARITH_CMP, scratch, kF64ExactLeastExponent[op]);
                to_slow[n_to_slow++] = out_jump32(s, JCC_JB);
            }
            uint8_t *to_inexact;
            if (op == TCG_F64_ADD || op == TCG_F64_SUB) {
                // TwoSum of a and c (b or -b): bv = s - a, av = s - bv,
                // err = (a - av) + (c - bv). Zero when s is exact; an overflow on
                // the way leaves it non-finite, which 0 * err turns into a NaN.
                out_sse(s, SSE_MOVAPD, XMM_T0, out);
                out_sse(s, SSE_SUBSD, XMM_T0, a);
                out_sse(s, SSE_MOVAPD, XMM_T1, out);
                out_sse(s, SSE_SUBSD, XMM_T1, XMM_T0);
                out_sse(s, SSE_MOVAPD, XMM_T2, a);
                out_sse(s, SSE_SUBSD, XMM_T2, XMM_T1);
                out_sse(s, SSE_MOVAPD, XMM_T1, b);
                if (op == TCG_F64_ADD) {
                    out_sse(s, SSE_SUBSD, XMM_T1, XMM_T0); // b - bv
                    out_sse(s, SSE_ADDSD, XMM_T2, XMM_T1);
                } else {
                    out_sse(s, SSE_ADDSD, XMM_T1, XMM_T0); // -(-b - bv)
                    out_sse(s, SSE_SUBSD, XMM_T2, XMM_T1);
                }
                out_sse(s, SSE_XORPD, XMM_T0, XMM_T0);
                out_sse(s, SSE_MULSD, XMM_T0, XMM_T2);
                out_sse(s, SSE_UCOMISD, XMM_T2, XMM_T0);
                to_slow[n_to_slow++] = out_jump32(s, 0xa); // JP: unordered
                to_inexact = out_jump32(s, JCC_JNE);
            } else {
                if (op == TCG_F64_MUL) {
                    out_sse(s, SSE_MOVAPD, XMM_T0, a);
                    out_vfmsub213sd(s, XMM_T0, b, out);
                } else {
                    out_sse(s, SSE_MOVAPD, XMM_T0, out);
                    out_vfmsub213sd(s, XMM_T0, unary ? out : b, a);
                }
                out_sse(s, SSE_XORPD, XMM_T1, XMM_T1);
                out_sse(s, SSE_UCOMISD, XMM_T0, XMM_T1);
                to_inexact = out_jump32(s, JCC_JNE);
                if (op == TCG_F64_DIV) {
                    out_f64_exponent(s, scratch, a);
                    x86_emit_arith_imm(s, ARITH_CMP, scratch, kDivExactLeastExponent);
                    to_slow[n_to_slow++] = out_jump32(s, JCC_JB);
                }
            }
            patch_jump32(out_jump32(s, -1), st.done);
            patch_jump32(to_inexact, s->emit_ptr);
            x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_OR, env, -1, 0, flags_offset);
            out8(s, float_flag_inexact);
            patch_jump32(out_jump32(s, -1), st.done);
        }

    }

    patch_jump32(st.to_slow, s->emit_ptr);
    for (int i = 0; i < n_to_slow; i++)
        patch_jump32(to_slow[i], s->emit_ptr);
    out_f64_slow_path(s, st.out_reg, a, b, st.helper, unary ? 1 : 2, TCG_TYPE_I64, st.live_vectors, st.swap_mask);
    patch_jump32(out_jump32(s, -1), st.done);
}
} // namespace

void f64_stubs_begin()
{
    n_f64_stubs = 0;
    n_cmp_stubs = 0;
}

void out_f64_stubs(TcgContext *s)
{
    for (int i = 0; i < n_f64_stubs; i++)
        out_f64_stub(s, f64_stubs[i]);
    n_f64_stubs = 0;
    for (int i = 0; i < n_cmp_stubs; i++)
        out_cmp_stub(s, cmp_stubs[i]);
    n_cmp_stubs = 0;
}

extern "C" void x86_emit_f64_arith(TcgContext *s, int out_reg, int scratch, int a_reg, int b_reg, int64_t flagged_op,
                                   int64_t helper, int64_t status_offset)
{
    const bool status_known = (flagged_op & TCG_F64_STATUS_KNOWN) != 0;
    const int64_t op = flagged_op & ~int64_t{TCG_F64_STATUS_KNOWN};
    const bool unary = op == TCG_F64_SQRT;
    const int a = vector_number(a_reg), b = unary ? a : vector_number(b_reg), out = vector_number(out_reg);
    // The checks and the slow path still read the operands.
    zorv_assert(op <= TCG_F64_SQRT && out != a && out != b);

    static const int kOps[] = {SSE_ADDSD, SSE_SUBSD, SSE_MULSD, SSE_DIVSD};
    if (unary)
        out_sse(s, SSE_SQRTSD, out, a);
    else
        out_sd_op3(s, kOps[op], out, a, b);
    // The exponent in [2, 0x7fe], or the slow path.
    int out_of_range;
    const int64_t mask_disp = int64_t(intptr_t(kF64ExponentTest)) - (logical_ptr(s) + 9);
    if (x86_use_fma && fits_s32(mask_disp)) {
        // VPTEST against exponent bits 1-10: ZF when they are all clear
        // (exponent 0 or 1), CF when all set (0x7fe or 0x7ff). The largest
        // binade takes the slow path too, which gives the same result.
        out_vex3(s, 2, 1, 0, out, 0, 0);
        out8(s, 0x17);
        out8(s, uint8_t(0x05 | ((out & 7) << 3)));
        out32(s, uint32_t(int32_t(mask_disp)));
        out_of_range = JCC_JBE;
    } else if (x86_use_fma) {
        // From the high word w (sign, exponent, 20 fraction bits): 2w - 2^22
        // (modulo 2^32, the sign dropped) is below 0x7fd << 21 exactly then.
        out_vpextrd_high(s, scratch, out);
        x86_emit_modrm_offset(s, OPC_LEA, scratch, scratch, scratch, 0, -(int64_t{2} << 21));
        x86_emit_arith_imm(s, ARITH_CMP, scratch, int32_t(uint32_t{0x7fd} << 21));
        out_of_range = JCC_JAE;
    } else {
        out_f64_exponent(s, scratch, out);
        x86_emit_arith_imm(s, ARITH_SUB, scratch, 2);
        x86_emit_arith_imm(s, ARITH_CMP, scratch, 0x7fe - 2);
        out_of_range = JCC_JA;
    }
    F64Stub st = {op,      helper, status_known, int32_t(status_offset), out_reg, scratch, a, b,
                  live_vector_regs(s, out_reg), nullptr, nullptr, nullptr, x86_path.swap_mask_loaded};
    st.to_slow = out_jump32(s, out_of_range);
    if (!status_known) {
        // The usual status: inexact accrued, nothing else set, the default
        // modes (a non-zero byte after the record only means the long way).
        x86_emit_modrm_offset(s, OPC_ARITH_EvIz | P_REXW, ARITH_CMP, TCG_AREG0, -1, 0, int32_t(status_offset));
        out32(s, uint32_t(kStatusUsual));
        st.to_careful = out_jump32(s, JCC_JNE);
    }
    defer_or_inline(s, st, f64_stubs, n_f64_stubs, kF64StubBound, out_f64_stub);
}
