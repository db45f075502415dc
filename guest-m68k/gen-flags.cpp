// Condition codes in generated code: the flush of the lazy flags into CCR
// form, computed inline when the kind is known at translation time, and the
// condition tests of Bcc and Scc, which after most kinds compare the operands
// directly instead of evaluating the flags.
#include "guest-m68k/cc-flags.h"
#include "guest-m68k/helpers.h"
#include "guest-m68k/translate.h"

// f := N (and Z unless without_z) of the low `bits` bits of r, in CCR
// positions.
static void gen_nz_flags_of(TranslateContext *s, TcgI32 f, TcgI32 r, int bits, bool without_z)
{
    TcgI32 t = new_tmp(s);
    tcg_gen_shri_i32(t, r, bits - 4);
    tcg_gen_andi_i32(f, t, CCF_N);
    if (without_z) {
        return;
    }
    if (bits == 32) {
        tcg_gen_setcondi_i32(TCG_COND_EQ, t, r, 0);
    } else {
        tcg_gen_andi_i32(t, r, static_cast<int32_t>((1u << bits) - 1));
        tcg_gen_setcondi_i32(TCG_COND_EQ, t, t, 0);
    }
    tcg_gen_shli_i32(t, t, 2);
    tcg_gen_or_i32(f, f, t);
}

void gen_nz_flags(TranslateContext *s, TcgI32 f, TcgI32 r, int bits)
{
    gen_nz_flags_of(s, f, r, bits, false);
}

namespace {

constexpr unsigned kPureCall = CALL_FLAG_PURE | CALL_FLAG_NO_GLOBALS;

// f |= V, taken from bit bits-1 of overflow_bits.
void gen_or_v(TranslateContext *s, TcgI32 f, TcgI32 overflow_bits, int bits)
{
    TcgI32 t = new_tmp(s);
    tcg_gen_shri_i32(t, overflow_bits, bits - 2);
    tcg_gen_andi_i32(t, t, CCF_V);
    tcg_gen_or_i32(f, f, t);
}

// f |= C := a <cond> b.
void gen_or_c(TranslateContext *s, TcgI32 f, TcgCondition cond, TcgI32 a, TcgI32 b)
{
    TcgI32 t = new_tmp(s);
    tcg_gen_setcond_i32(cond, t, a, b);
    tcg_gen_or_i32(f, f, t);
}

// (x XOR m) AND (y XOR m): its sign bit is the overflow of the arithmetic
// kinds, with m the operand that the formulas recover.
TcgI32 gen_overflow_bits(TranslateContext *s, TcgI32 x, TcgI32 y, TcgI32 m)
{
    TcgI32 a = new_tmp(s);
    TcgI32 b = new_tmp(s);
    tcg_gen_xor_i32(a, x, m);
    tcg_gen_xor_i32(b, y, m);
    tcg_gen_and_i32(a, a, b);
    return a;
}

// The CCR bits of a known kind, by the formulas of m68k_flags_compute; Z
// left 0 when without_z.
void gen_flags_of_kind(TranslateContext *s, TcgI32 f, uint32_t kind, bool without_z)
{
    TcgI32 r = QREG_CC_DEST;
    TcgI32 src = QREG_CC_SRC;
    TcgI32 m = new_tmp(s);
    auto nz_flags = [without_z](TranslateContext *c, TcgI32 flags, TcgI32 value, int bits) {
        gen_nz_flags_of(c, flags, value, bits, without_z);
    };
    switch (kind) {
    case CC_OP_LOGIC:
        nz_flags(s, f, r, 32);
        break;
    case CC_OP_ADD:
    case CC_OP_ADDX:
        // The first addend: R - S, or R - 1 - S with X.
        nz_flags(s, f, r, 32);
        tcg_gen_sub_i32(m, r, src);
        if (kind == CC_OP_ADDX) {
            tcg_gen_subi_i32(m, m, 1);
        }
        gen_or_v(s, f, gen_overflow_bits(s, m, src, r), 32);
        gen_or_c(s, f, kind == CC_OP_ADD ? TCG_COND_LTU : TCG_COND_LEU, r, src);
        break;
    case CC_OP_SUB:
    case CC_OP_SUBX:
        // The minuend: R + S, or R + S + 1 with X.
        nz_flags(s, f, r, 32);
        tcg_gen_add_i32(m, r, src);
        if (kind == CC_OP_SUBX) {
            tcg_gen_addi_i32(m, m, 1);
            gen_or_v(s, f, gen_overflow_bits(s, r, src, m), 32);
            gen_or_c(s, f, TCG_COND_GEU, src, m);
        } else {
            gen_or_v(s, f, gen_overflow_bits(s, src, r, m), 32);
            gen_or_c(s, f, TCG_COND_LTU, m, src);
        }
        break;
    case CC_OP_CMP8:
    case CC_OP_CMP16: {
        int bits = kind == CC_OP_CMP8 ? 8 : 16;
        nz_flags(s, f, r, bits);
        tcg_gen_add_i32(m, r, src);
        gen_or_v(s, f, gen_overflow_bits(s, src, r, m), bits);
        TcgI32 ms = new_tmp(s);
        TcgI32 ss = new_tmp(s);
        if (bits == 8) {
            tcg_gen_ext8u_i32(ms, m);
            tcg_gen_ext8u_i32(ss, src);
        } else {
            tcg_gen_ext16u_i32(ms, m);
            tcg_gen_ext16u_i32(ss, src);
        }
        gen_or_c(s, f, TCG_COND_LTU, ms, ss);
        break;
    }
    case CC_OP_ADDXZ:
    case CC_OP_SUBXZ: {
        // N of R; Z when R and CC_ZIN are both 0; V from the first operand,
        // R - S - XIN for a sum, R + S + XIN for a difference; C is X.
        gen_nz_flags_of(s, f, r, 32, true);
        if (!without_z) {
            TcgI32 z = new_tmp(s);
            tcg_gen_or_i32(z, r, QREG_CC_ZIN);
            tcg_gen_setcondi_i32(TCG_COND_EQ, z, z, 0);
            tcg_gen_shli_i32(z, z, 2);
            tcg_gen_or_i32(f, f, z);
        }
        if (kind == CC_OP_ADDXZ) {
            tcg_gen_sub_i32(m, r, src);
            tcg_gen_sub_i32(m, m, QREG_CC_XIN);
            gen_or_v(s, f, gen_overflow_bits(s, m, src, r), 32);
        } else {
            tcg_gen_add_i32(m, r, src);
            tcg_gen_add_i32(m, m, QREG_CC_XIN);
            gen_or_v(s, f, gen_overflow_bits(s, r, src, m), 32);
        }
        tcg_gen_or_i32(f, f, QREG_CC_X);
        break;
    }
    default: // CC_OP_SHIFT
        nz_flags(s, f, r, 32);
        tcg_gen_setcondi_i32(TCG_COND_NE, m, src, 0);
        tcg_gen_or_i32(f, f, m);
        break;
    }
}

} // namespace

// Folds the lazy flags into CCR form: inline when the kind is known here,
// else through the helper with the kind that CC_OP holds at run time. Either
// way CC_OP becomes CC_OP_CCR at run time too, as exits taken right after
// (a branch's jumps) do not store it again.
static void gen_flush_flags_of(TranslateContext *s, bool without_z)
{
    if (s->cc_op == CC_OP_CCR) {
        return;
    }
    if (s->cc_op == CC_OP_UNKNOWN) {
        // A pure call on the three fields: the other globals stay where they are.
        TcgI32 f = new_tmp(s);
        int args[3] = {QREG_CC_OP.index, QREG_CC_DEST.index, QREG_CC_SRC.index};
        gen_helper_call(reinterpret_cast<const void *>(m68k_flags_ccr), kPureCall, f.index, 3,
                        args);
        tcg_gen_mov_i32(QREG_CC_DEST, f);
        tcg_gen_movi_i32(QREG_CC_OP, CC_OP_CCR);
    } else {
        TcgI32 f = new_tmp(s);
        gen_flags_of_kind(s, f, s->cc_op, without_z);
        tcg_gen_mov_i32(QREG_CC_DEST, f);
        tcg_gen_movi_i32(QREG_CC_OP, CC_OP_CCR);
    }
    s->cc_op = CC_OP_CCR;
}

void gen_flush_flags(TranslateContext *s) { gen_flush_flags_of(s, false); }
void gen_flush_flags_but_z(TranslateContext *s) { gen_flush_flags_of(s, true); }

TcgI32 gen_zero_test(TranslateContext *s)
{
    switch (s->cc_op) {
    case CC_OP_UNKNOWN:
        gen_flush_flags(s);
        [[fallthrough]];
    case CC_OP_CCR: {
        TcgI32 z = new_tmp(s);
        tcg_gen_not_i32(z, QREG_CC_DEST);
        tcg_gen_andi_i32(z, z, CCF_Z);
        return z;
    }
    case CC_OP_CMP8:
    case CC_OP_CMP16: {
        TcgI32 z = new_tmp(s);
        tcg_gen_andi_i32(z, QREG_CC_DEST, s->cc_op == CC_OP_CMP8 ? 0xFF : 0xFFFF);
        return z;
    }
    case CC_OP_ADDXZ:
    case CC_OP_SUBXZ: {
        TcgI32 z = new_tmp(s);
        tcg_gen_or_i32(z, QREG_CC_DEST, QREG_CC_ZIN);
        return z;
    }
    default: // Z is R = 0 for every other kind
        return QREG_CC_DEST;
    }
}

namespace {

enum : int { TEST_ALWAYS = -1, TEST_NEVER = -2 };

// A condition as one comparison a <cond> b (cond >= 0), or always / never.
struct ConditionTest {
    int cond;
    TcgI32 a;
    TcgI32 b;
};

ConditionTest compare(TcgCondition c, TcgI32 a, TcgI32 b) { return {static_cast<int>(c), a, b}; }

// Bcc condition numbers as comparisons of a difference's operands (minuend,
// subtrahend); VC and VS have none.
const TcgCondition kSubConditions[16] = {
    TCG_COND_EQ, TCG_COND_EQ, TCG_COND_GTU, TCG_COND_LEU, TCG_COND_GEU, TCG_COND_LTU,
    TCG_COND_NE, TCG_COND_EQ, TCG_COND_EQ, TCG_COND_EQ, TCG_COND_GE, TCG_COND_LT,
    TCG_COND_GE, TCG_COND_LT, TCG_COND_GT, TCG_COND_LE};

// Conditions that test only N and Z (NE, EQ, PL, MI) as a comparison of the
// result with 0; also GE, LT, GT, LE when V is 0.
bool nz_condition(int cond, bool v_clear)
{
    return cond == 6 || cond == 7 || cond == 10 || cond == 11 || (v_clear && cond >= 12);
}

// The condition from the lazy operands without evaluating the flags; false
// when the kind does not allow it.
bool lazy_condition(TranslateContext *s, int cond, ConditionTest *out)
{
    TcgI32 r = QREG_CC_DEST;
    TcgI32 src = QREG_CC_SRC;
    TcgI32 zero = new_const(s, 0);
    switch (s->cc_op) {
    case CC_OP_LOGIC:
    case CC_OP_SHIFT: {
        // V is 0; C is 0 (logic) or CC_SRC != 0 (shift).
        bool shift = s->cc_op == CC_OP_SHIFT;
        if (nz_condition(cond, true)) {
            *out = compare(kSubConditions[cond], r, zero);
        } else if (cond == 8 || cond == 9) {
            *out = {cond == 8 ? TEST_ALWAYS : TEST_NEVER, r, r};
        } else if (!shift) {
            // HI and CC hold when Z is clear / always; LS and CS when Z is set / never.
            static const int logic_conditions[6] = {0, 0, TCG_COND_NE, TCG_COND_EQ, TEST_ALWAYS,
                                                    TEST_NEVER};
            int c = logic_conditions[cond];
            *out = c >= 0 ? compare(static_cast<TcgCondition>(c), r, zero) : ConditionTest{c, r, r};
        } else if (cond == 4 || cond == 5) {
            *out = compare(cond == 4 ? TCG_COND_EQ : TCG_COND_NE, src, zero);
        } else {
            return false;
        }
        return true;
    }
    case CC_OP_SUB:
    case CC_OP_CMP8:
    case CC_OP_CMP16: {
        if (cond == 8 || cond == 9) {
            return false;
        }
        // A byte or word compare tests the operands extended from its size:
        // signed conditions sign-extended, unsigned ones zero-extended; N and
        // Z are those of the extended result.
        bool is_signed = cond >= 10;
        uint32_t kind = s->cc_op;
        auto extend = [&](TcgI32 v) {
            if (kind == CC_OP_SUB) {
                return v;
            }
            TcgI32 t = new_tmp(s);
            if (kind == CC_OP_CMP8) {
                is_signed ? tcg_gen_ext8s_i32(t, v) : tcg_gen_ext8u_i32(t, v);
            } else {
                is_signed ? tcg_gen_ext16s_i32(t, v) : tcg_gen_ext16u_i32(t, v);
            }
            return t;
        };
        if (s->compare_taken_back) {
            // The compare's moves are taken back: its operands, not CC_DEST
            // and CC_SRC. R is zero when the operands are equal.
            src = is_no_value(s->compare.source) ? new_const(s, s->compare.constant) : s->compare.source;
            if (cond == 6 || cond == 7) {
                *out = compare(kSubConditions[cond], extend(s->cc_minuend), extend(src));
                return true;
            }
            r = new_tmp(s);
            tcg_gen_sub_i32(r, s->cc_minuend, src);
        }
        if (nz_condition(cond, false)) {
            *out = compare(kSubConditions[cond], extend(r), zero);
            return true;
        }
        // The minuend: the compared register when the compare came just
        // before, else R + S.
        TcgI32 m = s->cc_minuend;
        if (s->cc_minuend_pc != s->insn_pc) {
            m = new_tmp(s);
            tcg_gen_add_i32(m, r, src);
        }
        *out = compare(kSubConditions[cond], extend(m), extend(src));
        return true;
    }
    case CC_OP_ADD:
        if (nz_condition(cond, false)) {
            *out = compare(kSubConditions[cond], r, zero);
        } else if (cond == 4 || cond == 5) {
            // C is R < S unsigned.
            *out = compare(cond == 4 ? TCG_COND_GEU : TCG_COND_LTU, r, src);
        } else {
            return false;
        }
        return true;
    default:
        return false;
    }
}

ConditionTest condition_test(TranslateContext *s, int cond)
{
    if (cond == 0 || cond == 1) {
        return {cond == 0 ? TEST_ALWAYS : TEST_NEVER, QREG_CC_DEST, QREG_CC_DEST};
    }
    ConditionTest test;
    if (lazy_condition(s, cond, &test)) {
        return test;
    }
    if (s->cc_op == CC_OP_CCR && s->z_bit_pc == s->insn_pc && (cond == 6 || cond == 7)) {
        // NE: the tested bit is 1; EQ: it is 0.
        return compare(cond == 6 ? TCG_COND_NE : TCG_COND_EQ, s->z_bit, new_const(s, 0));
    }
    if (s->cc_op == CC_OP_UNKNOWN) {
        // The kind is CC_OP's at run time: evaluate just this condition from the
        // lazy fields, which stay as they are.
        TcgI32 t = new_tmp(s);
        int args[3] = {QREG_CC_OP.index, QREG_CC_DEST.index, QREG_CC_SRC.index};
        gen_helper_call(reinterpret_cast<const void *>(m68k_condition_evaluators[cond]),
                        kPureCall, t.index, 3, args);
        return compare(TCG_COND_NE, t, new_const(s, 0));
    }
    gen_flush_flags(s);
    TcgI32 f = QREG_CC_DEST;
    TcgI32 t = new_tmp(s);
    if (cond < 12) {
        // HI/LS, CC/CS, NE/EQ, VC/VS, PL/MI: the bits tested.
        static const int32_t masks[5] = {CCF_C | CCF_Z, CCF_C, CCF_Z, CCF_V, CCF_N};
        tcg_gen_andi_i32(t, f, masks[(cond - 2) / 2]);
    } else if (cond < 14) {
        // GE/LT: N == V
        tcg_gen_shri_i32(t, f, 2);
        tcg_gen_xor_i32(t, t, f);
        tcg_gen_andi_i32(t, t, CCF_V);
    } else {
        // GT/LE: N == V and Z clear
        tcg_gen_andi_i32(t, f, CCF_N);
        tcg_gen_shri_i32(t, t, 2);
        tcg_gen_xor_i32(t, t, f);
        tcg_gen_andi_i32(t, t, CCF_V | CCF_Z);
    }
    // Even conditions hold when the bits are clear, odd ones when set.
    return compare((cond & 1) ? TCG_COND_NE : TCG_COND_EQ, t, new_const(s, 0));
}

} // namespace

namespace {

void gen_branch_on_test(const ConditionTest &test, int label)
{
    if (test.cond == TEST_ALWAYS) {
        tcg_gen_br(label);
    } else if (test.cond >= 0) {
        tcg_gen_brcond_i32(static_cast<TcgCondition>(test.cond), test.a, test.b, label);
    }
}

// Kinds that a branch tests inline when the kind is only known at run time (a
// block that begins with Bcc mostly follows a compare or a test), each behind
// a check of CC_OP; other kinds go to the condition's evaluator.
const uint32_t kRunTimeKinds[2] = {CC_OP_SUB, CC_OP_LOGIC};

} // namespace

void gen_cond_branch(TranslateContext *s, int cond, int label)
{
    if (s->cc_op != CC_OP_UNKNOWN || cond < 2) {
        gen_branch_on_test(condition_test(s, cond), label);
        return;
    }
    int done = label_new();
    for (uint32_t kind : kRunTimeKinds) {
        if (kind == CC_OP_SUB && (cond == 8 || cond == 9)) {
            continue; // VC/VS: no comparison of the operands
        }
        int other = label_new();
        tcg_gen_brcondi_i32(TCG_COND_NE, QREG_CC_OP, static_cast<int32_t>(kind), other);
        s->cc_op = kind;
        gen_branch_on_test(condition_test(s, cond), label);
        s->cc_op = CC_OP_UNKNOWN;
        tcg_gen_br(done);
        tcg_gen_set_label(other);
    }
    gen_branch_on_test(condition_test(s, cond), label);
    tcg_gen_set_label(done);
}

// value := 1 if the condition holds, else 0.
void gen_cond_set(TranslateContext *s, int cond, TcgI32 value)
{
    ConditionTest test = condition_test(s, cond);
    if (test.cond < 0) {
        tcg_gen_movi_i32(value, test.cond == TEST_ALWAYS ? 1 : 0);
    } else {
        tcg_gen_setcond_i32(static_cast<TcgCondition>(test.cond), value, test.a, test.b);
    }
}
