// The float helpers' host-arithmetic path against the soft-float operations
// it stands in for: the same result bits and the same exception flags, over
// random doubles of every class (normal, subnormal, zero, infinity, NaN, near
// the overflow and underflow limits) and under every rounding mode and flush
// setting (where the helpers must fall back to soft-float); and the same for
// the inline code of translated FPU instructions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "guest-m68k/fpu-helpers.h"
#include "guest-m68k/helpers.h"
#include "softfloat/softfloat.h"
#include "tcg/i386/tcg-target.h"
#include "tcg/tcg-internal.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

uint64_t random_double(std::mt19937_64 &rng)
{
    uint64_t sign = (rng() & 1) << 63;
    uint64_t fraction = rng() & 0xFFFFFFFFFFFFFull;
    switch (rng() % 10) {
    case 0: return sign | fraction;                              // subnormal
    case 1: return sign;                                         // zero
    case 2: return sign | 0x7FF0000000000000ull | (rng() % 3 == 0 ? 0 : fraction); // inf, NaN
    case 3: return sign | ((uint64_t{rng() % 4} + 1) << 52) | fraction;            // just above the normal minimum
    case 4: return sign | ((uint64_t{0x7FE - rng() % 4}) << 52) | fraction;        // near the largest
    case 5: return sign | (uint64_t{0x3FF} << 52) | (fraction & ~0xFFFFFFFull);    // short fraction (exact results)
    case 6: return sign | (uint64_t{0x3FF + rng() % 64 - 32} << 52) | fraction;
    default: return sign | (uint64_t{1 + rng() % 0x7FE} << 52) | fraction;
    }
}

using Helper2 = uint64_t (*)(M68kCpuState *, uint64_t, uint64_t);
using Soft2 = float64 (*)(float64, float64, FloatStatus *);

uint64_t sqrt_helper(M68kCpuState *env, uint64_t a, uint64_t) { return helper_sqrt_f64(env, a); }
float64 sqrt_soft(float64 a, float64, FloatStatus *status) { return float64_sqrt(a, status); }

TEST(FpuHostPath, SameResultsAndFlagsAsSoftFloat)
{
    struct Op {
        const char *name;
        Helper2 helper;
        Soft2 soft;
    };
    const Op ops[] = {{"add", helper_add_f64, float64_add}, {"sub", helper_sub_f64, float64_sub},
                      {"mul", helper_mul_f64, float64_mul}, {"div", helper_div_f64, float64_div},
                      {"sqrt", sqrt_helper, sqrt_soft}};
    struct Setting {
        uint8_t rounding, flush, flush_inputs, tininess_before;
    };
    const Setting settings[] = {{float_round_nearest_even, 0, 0, 0}, {float_round_nearest_even, 0, 0, 1},
                                {float_round_down, 0, 0, 0},         {float_round_up, 0, 0, 0},
                                {float_round_to_zero, 0, 0, 0},      {float_round_nearest_even, 1, 0, 0},
                                {float_round_nearest_even, 0, 1, 0}};
    std::mt19937_64 rng(20261216);
    static M68kCpuState env;
    for (const Op &op : ops) {
        for (const Setting &st : settings) {
            for (int i = 0; i < 20000; i++) {
                uint64_t a = random_double(rng);
                uint64_t b = random_double(rng);
                FloatStatus soft{};
                soft.rounding_mode = st.rounding;
                soft.flush_to_zero = st.flush;
                soft.flush_inputs_to_zero = st.flush_inputs;
                soft.tininess_before_rounding = st.tininess_before;
                soft.exception_flags = static_cast<uint8_t>(i & 1 ? float_flag_overflow : 0);
                env.float_status = soft;
                uint64_t expected = op.soft(a, b, &soft);
                uint64_t got = op.helper(&env, a, b);
                ASSERT_EQ(got, expected) << op.name << std::hex << " " << a << " " << b << " rounding "
                                         << int{st.rounding};
                ASSERT_EQ(env.float_status.exception_flags, soft.exception_flags)
                    << op.name << std::hex << " " << a << " " << b << " rounding " << int{st.rounding};
            }
        }
    }
}


// ---------------------------------------------------------------------------
// The inline path of translated FADD, FSUB, FMUL, FDIV, FSQRT and FCMP against
// the soft-float operations: FP0 := FP0 op FP1 (FSQRT: of FP1; FCMP sets only
// FP_RESULT) on the execution loop, with the same result bits, FP_RESULT and
// accrued flags. Beside random
// doubles, operands with short fractions give exact results next to the
// least exponents at which the residual checks still hold, and sums next to
// the overflow limit. Runs with FMA (if the host has it) and without.


// A double with the given biased exponent whose fraction is either at most 20
// leading bits or 1-3: products of the latter are 1 + (j + k)u + jk u^2
// (u = 2^-52), with a rounding error far below the product.
uint64_t short_double(std::mt19937_64 &rng, int biased)
{
    uint64_t fraction = rng() % 2 ? rng() & 0xFFFFF00000000ull : 1 + rng() % 3;
    return ((rng() & 1) << 63) | (uint64_t(biased) << 52) | fraction;
}

enum class GuestOp { Add, Sub, Mul, Div, Sqrt, Cmp };

// Soft-float results of the guest forms on (F0, F1).
float64 guest_sqrt(float64, float64 b, FloatStatus *status) { return float64_sqrt(b, status); }
float64 guest_cmp(float64 a, float64 b, FloatStatus *status)
{
    static M68kCpuState scratch;
    scratch.float_status = *status;
    uint64_t r = helper_sub_cmp_f64(&scratch, a, b);
    *status = scratch.float_status;
    return r;
}

// Operands (F0, F1) for op.
void make_operands(std::mt19937_64 &rng, GuestOp op, uint64_t *f0, uint64_t *f1)
{
    switch (rng() % 4) {
    case 0: { // a product, quotient or root near the least exponents of its exactness check
        int target = 40 + int(rng() % 24); // biased exponent of x * y
        int ex = 1023 + int(rng() % 200) - 100;
        uint64_t x = short_double(rng, ex);
        uint64_t y = short_double(rng, target - ex + 1023);
        if (op == GuestOp::Sqrt) {
            x = short_double(rng, 525 + int(rng() % 30));
            y = x;
        }
        uint64_t p = f64_bits(f64_value(x) * f64_value(y)) & ~(op == GuestOp::Sqrt ? uint64_t{1} << 63 : 0);
        *f0 = op == GuestOp::Div ? p : x;
        *f1 = op == GuestOp::Sqrt ? p : y;
        if (rng() % 4 == 0) {
            *f0 ^= 2; // a little off: inexact
        }
        return;
    }
    case 1: { // sums at the overflow limit
        uint64_t big = 0x7FEFFFFFFFFFFFFFull - (rng() % 8);
        *f0 = big | ((rng() & 1) << 63);
        *f1 = (big - rng() % (uint64_t{1} << (rng() % 54))) | ((rng() & 1) << 63);
        return;
    }
    default:
        *f0 = random_double(rng);
        *f1 = random_double(rng);
        return;
    }
}

TEST(FpuHostPath, TranslatedArithmeticSameAsSoftFloat)
{
    struct Form {
        const char *name;
        uint16_t x;
        GuestOp op;
        Soft2 soft;
    };
    const Form forms[] = {
        {"fadd", 0x0422, GuestOp::Add, float64_add},  {"fsub", 0x0428, GuestOp::Sub, float64_sub},
        {"fmul", 0x0423, GuestOp::Mul, float64_mul},  {"fdiv", 0x0420, GuestOp::Div, float64_div},
        {"fsqrt", 0x0404, GuestOp::Sqrt, guest_sqrt}, {"fcmp", 0x0438, GuestOp::Cmp, guest_cmp},
    };
    struct Setting {
        uint8_t rounding, flush, flush_inputs, tininess_before;
    };
    const Setting settings[] = {{float_round_nearest_even, 0, 0, 0}, {float_round_nearest_even, 0, 0, 1},
                                {float_round_down, 0, 0, 0},         {float_round_to_zero, 0, 0, 0},
                                {float_round_nearest_even, 1, 0, 0}, {float_round_nearest_even, 0, 1, 0}};
    const uint8_t initial_flags[] = {0, float_flag_inexact, float_flag_overflow,
                                     float_flag_invalid | float_flag_inexact};
    M68kCpuState *env = snippet_machine();
    const int detected_fma = x86_use_fma;
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261217);
    for (int fma = detected_fma; fma >= 0; fma--) {
        x86_use_fma = fma;
        for (const Form &form : forms) {
            snippet_load({0xF200, form.x, 0x4AC8}); // op %fp1,%fp0; halt
            for (const Setting &st : settings) {
                for (int i = 0; i < 6000; i++) {
                    uint64_t a;
                    uint64_t b;
                    make_operands(rng, form.op, &a, &b);
                    FloatStatus soft{};
                    soft.rounding_mode = st.rounding;
                    soft.flush_to_zero = st.flush;
                    soft.flush_inputs_to_zero = st.flush_inputs;
                    soft.tininess_before_rounding = st.tininess_before;
                    soft.exception_flags = initial_flags[i % 4];
                    env->float_status = soft;
                    env->fregs[0] = a;
                    env->fregs[1] = b;
                    env->FP_RESULT = 0;
                    env->PC = SNIPPET_CODE;
                    env->exception_index = -1;
                    uint64_t expected = form.soft(a, b, &soft);
                    snippet_run();
                    SCOPED_TRACE(testing::Message() << form.name << " fma " << fma << std::hex << " " << a << " "
                                                    << b << " rounding " << int{st.rounding} << " flush "
                                                    << int{st.flush} << int{st.flush_inputs} << " flags "
                                                    << int{initial_flags[i % 4]});
                    ASSERT_EQ(env->fregs[0], form.op == GuestOp::Cmp ? a : expected);
                    ASSERT_EQ(env->FP_RESULT, expected);
                    ASSERT_EQ(env->float_status.exception_flags, soft.exception_flags);
                }
            }
        }
    }
    x86_use_fma = detected_fma;
}

// FABS and FNEG of every class (NaNs of both kinds keep their payload and
// only change sign), the double forms and the single-rounding forms, alone and
// feeding an inline add: the result bits, FP_RESULT and the accrued flags as
// the sign helpers and soft-float give them, under the usual status and others.
TEST(FpuHostPath, TranslatedSignOpsSameAsHelpers)
{
    struct Form {
        const char *name;
        uint16_t op;
        bool abs;
        bool to_single;
    };
    const Form forms[] = {{"fdabs", 0x5C, true, false},  {"fdneg", 0x5E, false, false},
                          {"fsabs", 0x58, true, true},   {"fsneg", 0x5A, false, true},
                          {"fabs", 0x18, true, false},   {"fneg", 0x1A, false, false}};
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261219);
    for (const Form &form : forms) {
        for (bool then_add : {false, true}) {
            // f<op> %fp1,%fp0; [fadd %fp2,%fp0;] halt
            if (then_add) {
                snippet_load({0xF200, uint16_t(0x0400 | form.op), 0xF200, 0x0822, 0x4AC8});
            } else {
                snippet_load({0xF200, uint16_t(0x0400 | form.op), 0x4AC8});
            }
            for (int i = 0; i < 3000; i++) {
                uint64_t a = random_double(rng);
                uint64_t b = random_double(rng);
                FloatStatus soft{};
                soft.exception_flags = uint8_t(i % 3 ? float_flag_inexact : 0);
                soft.rounding_mode = uint8_t(i % 5 == 0 ? float_round_to_zero : float_round_nearest_even);
                env->float_status = soft;
                uint64_t expected = form.abs ? helper_abs_f64(a) : helper_chs_f64(a);
                if (form.to_single) {
                    expected = float32_to_float64(float64_to_float32(expected, &soft), &soft);
                }
                if (then_add) {
                    expected = float64_add(expected, b, &soft);
                }
                env->fregs[0] = 0;
                env->fregs[1] = a;
                env->fregs[2] = b;
                env->FP_RESULT = 0;
                env->PC = SNIPPET_CODE;
                env->exception_index = -1;
                snippet_run();
                SCOPED_TRACE(testing::Message() << form.name << " add " << then_add << std::hex << " " << a << " "
                                                << b << " rounding " << int{soft.rounding_mode});
                ASSERT_EQ(env->fregs[0], expected);
                ASSERT_EQ(env->FP_RESULT, expected);
                ASSERT_EQ(env->fregs[1], a);
                ASSERT_EQ(env->float_status.exception_flags, soft.exception_flags);
            }
        }
    }
}

// FTST FP1 and FBcc against the helper's comparison with zero: EQ, OGT, OLT
// and UN together tell the outcome; the accrued flags must match as well (a
// signalling NaN raises invalid, a flush of inputs input-denormal).
TEST(FpuHostPath, TranslatedBranchOnCompareWithZeroSameAsHelper)
{
    struct Cond {
        uint16_t bits;
        int32_t taken_for; // the comparison result that branches
    };
    const Cond conds[] = {{1, 0}, {2, 1}, {4, -1}, {8, 2}}; // EQ, OGT, OLT, UN
    const uint8_t flush_inputs[] = {0, 1};
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261218);
    static M68kCpuState scratch;
    for (const Cond &c : conds) {
        // ftst.x %fp1; fb<c> taken; moveq #0,%d0; halt; taken: moveq #1,%d0; halt
        snippet_load({0xF200, 0x043A, uint16_t(0xF280 | c.bits), 0x0006, 0x7000, 0x4AC8, 0x7001, 0x4AC8});
        for (uint8_t flush : flush_inputs) {
            for (int i = 0; i < 4000; i++) {
                uint64_t b = random_double(rng);
                if (i % 16 == 0) {
                    b = 0x7FF0000000000001ull | (rng() & 1) << 51 | (rng() & 1) << 63; // NaN, either kind
                }
                FloatStatus status{};
                status.flush_inputs_to_zero = flush;
                status.exception_flags = uint8_t(i & 1 ? float_flag_inexact : 0);
                scratch.float_status = status;
                auto expected = int32_t(helper_compare_f64(&scratch, b));
                env->float_status = status;
                env->fregs[1] = b;
                env->dregs[0] = 0xFF;
                env->PC = SNIPPET_CODE;
                env->exception_index = -1;
                snippet_run();
                SCOPED_TRACE(testing::Message() << "condition " << c.bits << std::hex << " " << b << " flush "
                                                << int{flush});
                ASSERT_EQ(env->dregs[0], expected == c.taken_for ? 1u : 0u);
                ASSERT_EQ(env->float_status.exception_flags, scratch.float_status.exception_flags);
            }
        }
    }
}

// FMOVE.L, FMOVE.W and FMOVE.B from D1 into FP0, inline, against the
// soft-float conversion (exact, so no flag may change).
TEST(FpuHostPath, TranslatedIntegerToDoubleSameAsSoftFloat)
{
    struct Form {
        uint16_t x; // extension word: source format, destination FP0
        int bits;
    };
    const Form forms[] = {{0x4000, 32}, {0x5000, 16}, {0x5800, 8}}; // fmove.{l,w,b} %d1,%fp0
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261219);
    for (const Form &form : forms) {
        snippet_load({0xF201, form.x, 0x4AC8});
        for (int i = 0; i < 2000; i++) {
            auto d1 = static_cast<uint32_t>(i < 4 ? 0x80000000u >> (i * 8) : rng() >> (rng() % 32));
            if (i % 2) {
                d1 = ~d1;
            }
            auto value = static_cast<int32_t>(d1 << (32 - form.bits)) >> (32 - form.bits);
            env->dregs[1] = d1;
            env->float_status = FloatStatus{};
            env->float_status.exception_flags = uint8_t(i % 3 == 0 ? float_flag_inexact : 0);
            uint8_t flags = env->float_status.exception_flags;
            env->PC = SNIPPET_CODE;
            env->exception_index = -1;
            snippet_run();
            ASSERT_EQ(env->fregs[0], int32_to_float64(value)) << std::hex << d1 << " " << form.x;
            ASSERT_EQ(env->FP_RESULT, env->fregs[0]);
            ASSERT_EQ(env->float_status.exception_flags, flags);
        }
    }
}

// FMOVE.L and FMOVE.W from FP1 into D0, inline, against the soft-float
// conversion: integers, halves (ties), values next to the limits, random
// doubles of every class, under each rounding mode and flush setting.
TEST(FpuHostPath, TranslatedDoubleToIntegerSameAsSoftFloat)
{
    struct Form {
        uint16_t x;     // extension word: destination format, source FP1
        uint32_t kept;  // bits of D0 the store leaves
    };
    const Form forms[] = {{0x6080, 0}, {0x7080, 0xFFFF0000u}}; // fmove.{l,w} %fp1,%d0
    const uint8_t roundings[] = {float_round_nearest_even, float_round_down, float_round_to_zero};
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261220);
    for (const Form &form : forms) {
        snippet_load({0xF200, form.x, 0x4AC8});
        for (uint8_t rounding : roundings) {
            for (int i = 0; i < 6000; i++) {
                double v;
                switch (i % 4) {
                case 0: v = double(int64_t(rng() % (uint64_t{1} << 33)) - (int64_t{1} << 32)) / 2; break;
                case 1: v = (rng() & 1 ? -2147483648.0 : 2147483647.0) + double(int(rng() % 9) - 4) / 4; break;
                case 2: v = double(int32_t(rng())) + f64_value(random_double(rng)) * 1e-9; break;
                default: v = f64_value(random_double(rng)); break;
                }
                FloatStatus status{};
                status.rounding_mode = rounding;
                status.flush_inputs_to_zero = uint8_t(i % 7 == 0);
                status.tininess_before_rounding = uint8_t(i % 5 == 0);
                status.exception_flags = uint8_t(i % 3 == 0 ? float_flag_inexact : i % 3 == 1 ? 0 : float_flag_overflow);
                FloatStatus soft = status;
                auto expected = static_cast<uint32_t>(float64_to_int32(f64_bits(v), &soft));
                env->float_status = status;
                env->fregs[1] = f64_bits(v);
                env->dregs[0] = 0x5A5A5A5A;
                env->PC = SNIPPET_CODE;
                env->exception_index = -1;
                snippet_run();
                SCOPED_TRACE(testing::Message() << std::hex << form.x << " " << f64_bits(v) << " rounding "
                                                << int{rounding} << " flush " << int{status.flush_inputs_to_zero});
                ASSERT_EQ(env->dregs[0], (0x5A5A5A5Au & form.kept) | (expected & ~form.kept));
                ASSERT_EQ(env->float_status.exception_flags, soft.exception_flags);
            }
        }
    }
}

// Random chains of FADD/FSUB/FMUL/FDIV/FSQRT between FP0-FP3, whose values
// the code keeps in vector registers from op to op, against soft-float run
// over the same chain: the slow path of one op must keep the others' values,
// and a guest load that faults after the chain must find them all (the state
// before the load, at its PC), FP_RESULT included when the faulting FMOVE
// would have set it again.
TEST(FpuHostPath, TranslatedChainsKeepValuesAcrossSlowPathsAndFaults)
{
    struct Form {
        uint16_t opmode;
        Soft2 soft;
    };
    const Form forms[] = {{0x22, float64_add}, {0x28, float64_sub}, {0x23, float64_mul},
                          {0x20, float64_div}, {0x04, guest_sqrt}};
    constexpr uint32_t kFaultAddress = 0x90000; // unmapped
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261216);
    for (int n = 0; n < 4000; n++) {
        std::vector<uint16_t> code;
        uint64_t f[4];
        for (uint64_t &v : f) {
            v = rng() % 3 ? short_double(rng, 1023 + int(rng() % 64) - 32) : random_double(rng);
        }
        uint64_t start[4] = {f[0], f[1], f[2], f[3]};
        FloatStatus soft{};
        soft.rounding_mode = rng() % 8 ? float_round_nearest_even : float_round_to_zero;
        soft.exception_flags = uint8_t(rng() % 3 ? float_flag_inexact : 0);
        const FloatStatus initial = soft;
        uint64_t result = 0;
        int length = 1 + int(rng() % 10);
        for (int i = 0; i < length; i++) {
            const Form &form = forms[rng() % 5];
            int src = int(rng() % 4), dst = int(rng() % 4);
            code.push_back(0xF200);
            code.push_back(uint16_t((src << 10) | (dst << 7) | form.opmode));
            result = f[dst] = form.soft(f[dst], f[src], &soft);
        }
        bool fault = rng() % 2;
        uint32_t end_pc = SNIPPET_CODE + 2 * uint32_t(code.size());
        if (fault && rng() % 2) {
            // fmove.d (%a0),%fp7, which would set FP_RESULT after its load
            code.push_back(0xF210);
            code.push_back(0x5780);
        } else {
            code.push_back(fault ? 0x2E10 : 0x4AC8); // move.l (%a0),%d7 or halt
        }
        snippet_load(code);
        for (int i = 0; i < 4; i++) {
            env->fregs[i] = start[i];
        }
        env->float_status = initial;
        env->FP_RESULT = 0;
        env->aregs[0] = kFaultAddress;
        SCOPED_TRACE(testing::Message() << "chain " << n << " length " << length << std::hex << " in " << start[0]
                                        << " " << start[1] << " " << start[2] << " " << start[3]);
        ASSERT_EQ(snippet_run(), fault ? EXC_ACCESS_FAULT : EXC_SEMIHOSTING);
        ASSERT_EQ(env->PC, fault ? end_pc : end_pc + 2);
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(env->fregs[i], f[i]) << "fp" << i;
        }
        ASSERT_EQ(env->FP_RESULT, result);
        ASSERT_EQ(env->float_status.exception_flags, soft.exception_flags);
    }
}

// Register moves among the arithmetic (fmove.x %fpN,%fpM): a double moved to
// another register while the source is read again is kept in a vector
// register under both names, up to the end or to a faulting access after.
TEST(FpuHostPath, TranslatedMovesBetweenRegistersKeepBothValues)
{
    constexpr uint32_t kFaultAddress = 0x90000; // unmapped
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    std::mt19937_64 rng(20261217);
    for (int n = 0; n < 2000; n++) {
        std::vector<uint16_t> code;
        uint64_t f[4], start[4];
        for (int i = 0; i < 4; i++)
            start[i] = f[i] = short_double(rng, 1023 + int(rng() % 16) - 8);
        FloatStatus soft{};
        soft.exception_flags = float_flag_inexact;
        const FloatStatus initial = soft;
        uint64_t result = 0;
        for (int i = 0, length = 2 + int(rng() % 8); i < length; i++) {
            int src = int(rng() % 4), dst = int(rng() % 4);
            const bool move = rng() % 2;
            code.push_back(0xF200);
            code.push_back(uint16_t((src << 10) | (dst << 7) | (move ? 0x00 : 0x23)));
            result = f[dst] = move ? f[src] : float64_mul(f[dst], f[src], &soft);
        }
        const bool fault = rng() % 2;
        const uint32_t end_pc = SNIPPET_CODE + 2 * uint32_t(code.size());
        code.push_back(fault ? 0x2E10 : 0x4AC8); // move.l (%a0),%d7 or halt
        snippet_load(code);
        for (int i = 0; i < 4; i++)
            env->fregs[i] = start[i];
        env->float_status = initial;
        env->FP_RESULT = 0;
        env->aregs[0] = kFaultAddress;
        SCOPED_TRACE(testing::Message() << "chain " << n);
        ASSERT_EQ(snippet_run(), fault ? EXC_ACCESS_FAULT : EXC_SEMIHOSTING);
        ASSERT_EQ(env->PC, fault ? end_pc : end_pc + 2);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(env->fregs[i], f[i]) << "fp" << i;
        ASSERT_EQ(env->FP_RESULT, result);
        ASSERT_EQ(env->float_status.exception_flags, soft.exception_flags);
    }
}

// A block made for any float status can end with the usual one (an inexact
// result accrues inexact) and another time without it: its jump must not be
// chained to the next block's form for the usual status, which accrues
// nothing. Three runs: both blocks under the usual status; the first under
// another, ending usual; then the same ending unusual, where the second
// block's inexact quotient must still accrue inexact.
TEST(FpuHostPath, BlockForAnyStatusIsNotChainedToOneForTheUsualStatus)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    // fadd %fp1,%fp0; bra.s 1f; nop; 1: fdiv %fp2,%fp3; halt
    snippet_load({0xF200, 0x0422, 0x6002, 0x4E71, 0xF200, 0x09A0, 0x4AC8});
    const double one = 1.0, tenth = 0.1, three = 3.0;
    struct Run {
        uint8_t flags;
        double addend;
    };
    const Run runs[] = {{float_flag_inexact, one}, {0, tenth}, {0, one}};
    for (const Run &run : runs) {
        env->float_status = FloatStatus{};
        env->float_status.exception_flags = run.flags;
        env->fregs[0] = f64_bits(one);
        env->fregs[1] = f64_bits(run.addend);
        env->fregs[2] = f64_bits(three);
        env->fregs[3] = f64_bits(one);
        env->PC = SNIPPET_CODE;
        env->exception_index = -1;
        ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
        EXPECT_EQ(env->float_status.exception_flags, float_flag_inexact) << "addend " << run.addend;
        EXPECT_EQ(env->fregs[3], f64_bits(1.0 / 3.0));
    }
}

// FMOVE to FPSR can clear inexact: an inexact quotient right after it, in a
// block that began under the usual status, must accrue it again.
TEST(FpuHostPath, InexactAccruesAgainAfterFpsrIsCleared)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    // fmove.l %d0,%fpsr; fdiv %fp2,%fp3; fmove.l %fpsr,%d1; halt
    snippet_load({0xF200, 0x8800, 0xF200, 0x09A0, 0xF201, 0xA800, 0x4AC8});
    const double one = 1.0, three = 3.0;
    env->float_status = FloatStatus{};
    env->float_status.exception_flags = float_flag_inexact;
    env->dregs[0] = 0;
    env->fregs[2] = f64_bits(three);
    env->fregs[3] = f64_bits(one);
    ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
    EXPECT_EQ(env->dregs[1], 0x08u); // accrued inexact
    EXPECT_EQ(env->fregs[3], f64_bits(1.0 / 3.0));
}

// Results next to the limits of the inline path's exponent check, against
// soft-float under both tininess rules: a product that rounds up from below
// the normal minimum to it (underflow only when tininess is detected before
// rounding), the normal minimum's neighbours, the largest finite value and
// products that overflow.
TEST(FpuHostPath, TranslatedResultsAtTheExponentLimits)
{
    struct Case {
        uint16_t x; // extension word: op %fp1,%fp0
        Soft2 soft;
        uint64_t a, b;
    };
    const Case cases[] = {
        {0x0423, float64_mul, 0x3FEFFFFFFFFFFFFFull, 0x0010000000000000ull}, // (1 - 2^-53) * 2^-1022
        {0x0423, float64_mul, 0x3FF0000000000001ull, 0x0010000000000000ull}, // just above the minimum
        {0x0423, float64_mul, 0x4000000000000000ull, 0x0010000000000000ull}, // 2^-1021, the first fast one
        {0x0423, float64_mul, 0x3FFFFFFFFFFFFFFFull, 0x0010000000000000ull}, // just below 2^-1021
        {0x0423, float64_mul, 0x3FF0000000000000ull, 0x7FEFFFFFFFFFFFFFull}, // the largest finite
        {0x0423, float64_mul, 0x3FF0000000000001ull, 0x7FEFFFFFFFFFFFFFull}, // overflow
        {0x0422, float64_add, 0x7FEFFFFFFFFFFFFFull, 0x7CA0000000000000ull}, // rounds to infinity
        {0x0422, float64_add, 0x0020000000000000ull, 0x8000000000000001ull}, // 2^-1021 less the least
        {0x0420, float64_div, 0x0020000000000000ull, 0x4000000000000000ull}, // exactly the minimum
    };
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]); // cfv4e
    for (const Case &c : cases) {
        snippet_load({0xF200, c.x, 0x4AC8});
        for (int before = 0; before < 2; before++) {
            for (uint8_t flags : {uint8_t{0}, uint8_t{float_flag_inexact}}) {
                FloatStatus soft{};
                soft.tininess_before_rounding = uint8_t(before);
                soft.exception_flags = flags;
                env->float_status = soft;
                env->fregs[0] = c.a;
                env->fregs[1] = c.b;
                env->PC = SNIPPET_CODE;
                env->exception_index = -1;
                uint64_t expected = c.soft(c.a, c.b, &soft);
                ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
                SCOPED_TRACE(testing::Message() << std::hex << c.x << " " << c.a << " " << c.b << " before "
                                                << before << " flags " << int{flags});
                EXPECT_EQ(env->fregs[0], expected);
                EXPECT_EQ(env->float_status.exception_flags, soft.exception_flags);
            }
        }
    }
}

// Doubles loaded from and stored to guest memory straight into and out of
// vector registers (swapped there) against the same snippets with those
// accesses through general registers: straight code and loops inside the
// block, with memory operands of the arithmetic, values of every class, and
// a load or a store that faults on the first or a later pass (the state at
// the fault as the guest sees it: registers, FP_RESULT, flags, memory).
TEST(FpuHostPath, DoublesThroughVectorRegistersSameAsThroughGeneralOnes)
{
    M68kCpuState *env = snippet_machine();
    if (!(tcg_op_defs[INDEX_op_zorv_ld64].args_ct[0].regs & TCG_TARGET_VECTOR_REGS))
        GTEST_SKIP() << "the host has no vector path for guest doubles";
    auto vector_path = [](bool on) {
        for (int op : {INDEX_op_zorv_ld64, INDEX_op_zorv_st64}) {
            uint32_t &regs = tcg_op_defs[op].args_ct[0].regs;
            regs = on ? regs | TCG_TARGET_VECTOR_REGS : regs & ~TCG_TARGET_VECTOR_REGS;
        }
    };
    constexpr uint32_t kB = SNIPPET_DATA, kC = SNIPPET_DATA + 0x1000, kOut = SNIPPET_DATA + 0x2000;
    constexpr uint16_t kLoop = 0x5380; // subq.l #1,%d0
    struct Snippet {
        const char *name;
        std::vector<uint16_t> code; // a trailing bne loops back to the start
        bool uses_a2;
    };
    const Snippet snippets[] = {
        // fmove.d (%a0)+,%fp0; fmul.x %fp2,%fp0; fadd.d (%a1),%fp0; fmove.d %fp0,(%a1)+
        {"multiply-add into memory", {0xF218, 0x5400, 0xF200, 0x0823, 0xF211, 0x5422, 0xF219, 0x7400, kLoop, 0x66EC}, false},
        // the same from (%a1)+, the sum to a third array through %a2
        {"to another array", {0xF218, 0x5400, 0xF200, 0x0823, 0xF219, 0x5422, 0xF21A, 0x7400, kLoop, 0x66EC}, true},
        // fmove.d (%a0)+,%fp1; fmove.d (%a1)+,%fp3; fmul.x %fp1,%fp3; fmove.d %fp3,(%a2)+; fmove.d %fp1,(%a2)+
        {"copies and products", {0xF218, 0x5480, 0xF219, 0x5580, 0xF200, 0x05A3, 0xF21A, 0x7580, 0xF21A, 0x7480,
                                 kLoop, 0x66E8},
         true},
        // straight: fmove.d (%a0),%fp0; fadd.d (%a1),%fp0; fmove.d %fp0,(%a2); fmove.d (%a2),%fp4
        {"straight store and reload", {0xF210, 0x5400, 0xF211, 0x5422, 0xF212, 0x7400, 0xF212, 0x5600}, true},
    };
    struct State {
        int exception;
        uint32_t pc, dregs[8], aregs[8];
        uint64_t fregs[8], fp_result;
        uint8_t flags;
        std::vector<uint8_t> memory;
    };
    std::mt19937_64 rng(20261218);
    for (const Snippet &sn : snippets) {
        const bool loop = sn.code.back() >> 8 == 0x66;
        for (int n = 0; n < 300; n++) {
            const uint32_t passes = loop ? 1 + uint32_t(rng() % 6) : 1;
            uint64_t data[3][8], fregs[8];
            for (auto &array : data)
                for (uint64_t &v : array)
                    v = rng() % 4 ? short_double(rng, 1023 + int(rng() % 64) - 32) : random_double(rng);
            for (uint64_t &v : fregs)
                v = random_double(rng);
            // A pointer that runs into the unmapped space on a pass.
            const int faulting = rng() % 3 == 0 ? int(rng() % 3) : -1;
            const uint32_t fault_pass = uint32_t(rng() % passes);
            const uint32_t base[3] = {kB, kC, kOut};
            uint32_t pointer[3] = {kB, kC, kOut};
            if (faulting >= 0)
                pointer[faulting] = SNIPPET_MAPPED_END - 8 * fault_pass;
            const uint8_t flags = uint8_t(rng() % 3 ? float_flag_inexact : 0);
            auto run = [&](bool on) {
                vector_path(on);
                snippet_select_model(kSnippetModels[2]); // cfv4e, translated afresh
                std::vector<uint16_t> code = sn.code;
                code.push_back(0x4AC8); // halt
                snippet_load(code);
                for (int k = 0; k < 3; k++)
                    for (int i = 0; i < 8; i++) {
                        const uint32_t at = (faulting == k ? pointer[k] : base[k]) + 8 * uint32_t(i);
                        if (at + 8 <= SNIPPET_MAPPED_END) {
                            snippet_write32(at, uint32_t(data[k][i] >> 32));
                            snippet_write32(at + 4, uint32_t(data[k][i]));
                        }
                    }
                for (int i = 0; i < 8; i++)
                    env->fregs[i] = fregs[i];
                env->dregs[0] = passes;
                for (int k = 0; k < 3; k++)
                    env->aregs[k] = pointer[k];
                env->FP_RESULT = 0;
                env->float_status = FloatStatus{};
                env->float_status.exception_flags = flags;
                State st{};
                st.exception = snippet_run();
                st.pc = env->PC;
                memcpy(st.dregs, env->dregs, sizeof st.dregs);
                memcpy(st.aregs, env->aregs, sizeof st.aregs);
                memcpy(st.fregs, env->fregs, sizeof st.fregs);
                st.fp_result = env->FP_RESULT;
                st.flags = env->float_status.exception_flags;
                for (uint32_t from : {kB, kC, kOut, SNIPPET_MAPPED_END - 0x40})
                    st.memory.insert(st.memory.end(), snippet_host(from), snippet_host(from) + 0x40);
                return st;
            };
            const State general = run(false), vector = run(true);
            SCOPED_TRACE(testing::Message() << sn.name << " case " << n << " passes " << passes << " faulting "
                                            << faulting << " on pass " << fault_pass);
            const bool faults = faulting >= 0 && (faulting < 2 || sn.uses_a2);
            ASSERT_EQ(general.exception, faults ? EXC_ACCESS_FAULT : EXC_SEMIHOSTING);
            ASSERT_EQ(vector.exception, general.exception);
            EXPECT_EQ(vector.pc, general.pc);
            EXPECT_TRUE(std::equal(std::begin(vector.aregs), std::end(vector.aregs), general.aregs));
            EXPECT_EQ(vector.dregs[0], general.dregs[0]);
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(vector.fregs[i], general.fregs[i]) << "fp" << i;
            EXPECT_EQ(vector.fp_result, general.fp_result);
            EXPECT_EQ(vector.flags, general.flags);
            EXPECT_TRUE(vector.memory == general.memory);
        }
    }
    vector_path(true);
    snippet_select_model(kSnippetModels[2]);
}

} // namespace
