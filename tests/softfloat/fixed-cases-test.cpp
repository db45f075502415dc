// Fixed cases: the documented examples of every soft-float family, the NaN
// selection rules, and the places where the implementation deliberately departs
// from the literal algorithms (exp2, log2, the half conversion, flushing, the
// int16 truncation, the muladd result negation, float128 rounding to integral).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdio>

#include "softfloat/softfloat.h"

namespace {

// Runs soft-float operations on chosen bit patterns and compares the exact result bits and the
// raised exception flags with fixed numbers. Most checks are rows of a Case table: run builds a
// new FloatStatus from the row's rounding mode and these option bits, calls the row's operation
// and checks both outcomes, so no row sees flags left by another. Values of the two-word formats
// floatx80 and float128 do not fit a row's uint64_t and are checked directly. There one status may
// serve several calls and gathers their flags until it is assigned anew.
enum : uint8_t { ftz = 1, daz = 2, before = 4, dnan = 8 };

// Value initialisation clears the exception flags, so assigning a new status() is how the tests
// forget earlier ones. precision goes unchanged into extended_precision; the floatx80 tests pass
// 32, 64 or 80.
FloatStatus status(int mode, uint8_t options = 0, uint8_t precision = 0)
{
    FloatStatus s{};
    s.rounding_mode = (uint8_t)mode;
    // Each option is reduced to 0 or 1 instead of storing the masked bit, which for dnan would be
    // 8.
    s.flush_to_zero = options & ftz ? 1 : 0;
    s.flush_inputs_to_zero = options & daz ? 1 : 0;
    s.tininess_before_rounding = options & before ? 1 : 0;
    s.default_nan_mode = options & dnan ? 1 : 0;
    s.extended_precision = precision;
    return s;
}

constexpr int rn = float_round_nearest_even, rd = float_round_down, ru = float_round_up, rz = float_round_to_zero;

// One table row. flags is the complete expected set, not a minimum, so an extra flag fails the
// row. As the rows show, 0x01 is invalid, 0x04 divide-by-zero, 0x08 overflow, 0x10 underflow, 0x20
// inexact, 0x40 a flushed input and 0x80 a flushed result. They add up: an overflow that is also
// inexact reads 0x28.
struct Case {
    const char *what;
    int mode;
    uint8_t options;
    uint64_t (*op)(FloatStatus *);
    uint64_t want;
    uint8_t flags;
};

// Both outcomes use EXPECT, so one failing row does not hide the rows after it, and the row's text
// names it in the message.
void run(const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const Case &c = cases[i];
        FloatStatus s = status(c.mode, c.options);
        uint64_t got = c.op(&s);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(s.exception_flags, c.flags) << c.what;
    }
}

// Wraps an expression in a lambda without captures, which converts to the plain function pointer
// in Case; the expression reaches its status as s. The void cast covers expressions that ignore s.
// The result is cast to uint64_t, so a negative int would be sign-extended: rows with int32 or
// int16 results cast to the unsigned type of the same width first, while compare_quiet's -1 is
// expected as (uint64_t)-1.
#define OP(expr) [](FloatStatus *s) -> uint64_t { (void)s; return (uint64_t)(expr); }

constexpr uint64_t one = 0x3FF0000000000000ULL, two = 0x4000000000000000ULL, minus_one = 0xBFF0000000000000ULL;
// The default NaN has its sign bit set, which tells it apart from a positive quiet NaN that was
// merely passed on.
constexpr uint64_t inf = 0x7FF0000000000000ULL, dnan64 = 0xFFF8000000000000ULL;

} // namespace

// With two NaN operands a quiet one wins over a signalling one. Between two of the same kind the
// larger payload wins, and with equal payloads the positive one. The winner is returned quietened,
// and a signalling operand raises 0x01 even when it loses. For example 0x7FF0000000000002 against
// 0x7FF0000000000001 gives 0x7FF8000000000002: payload 2 wins and the top fraction bit is set.
TEST(SoftFloatNanRules, SelectionAndDefaultNan)
{
    // Conversions move the payload with the fraction. Float32 payload 1 moves up 29 bits to
    // 0x20000000 in float64; the way back drops those 29 bits, so a float64 payload of 1 leaves
    // nothing and the default NaN is the result. nan_pick_operand answers 0 for the first operand
    // and 1 for the second. The "float16 tests" row packs two predicates into one number: 1 means
    // signalling and not quiet, 10 would mean the reverse.
    static const Case cases[] = {
        {"signalling a, quiet b: b", rn, 0, OP(float64_propagate_nan(0x7FF0000000000001ULL, 0x7FF8000000000000ULL, s)),
         0x7FF8000000000000ULL, 0x01},
        {"two signalling: larger payload", rn, 0,
         OP(float64_propagate_nan(0x7FF0000000000002ULL, 0x7FF0000000000001ULL, s)), 0x7FF8000000000002ULL, 0x01},
        {"two signalling, larger second", rn, 0,
         OP(float64_propagate_nan(0x7FF0000000000001ULL, 0xFFF0000000000002ULL, s)), 0xFFF8000000000002ULL, 0x01},
        {"quiet NaNs differing in sign, negative first", rn, 0,
         OP(float64_propagate_nan(0xFFF8000000000001ULL, 0x7FF8000000000001ULL, s)), 0x7FF8000000000001ULL, 0},
        {"quiet NaNs differing in sign, positive first", rn, 0,
         OP(float64_propagate_nan(0x7FF8000000000001ULL, 0xFFF8000000000001ULL, s)), 0x7FF8000000000001ULL, 0},
        {"quiet a, signalling b: a", rn, 0, OP(float64_propagate_nan(0x7FF8000000000003ULL, 0x7FF0000000000009ULL, s)),
         0x7FF8000000000003ULL, 0x01},
        {"quiet NaN and a number", rn, 0, OP(float64_add(0x7FF8000000000005ULL, one, s)), 0x7FF8000000000005ULL, 0},
        {"number and quiet NaN", rn, 0, OP(float64_mul(one, 0xFFF8000000000007ULL, s)), 0xFFF8000000000007ULL, 0},
        {"default-NaN mode", rn, dnan, OP(float64_add(0x7FF0000000000001ULL, one, s)), dnan64, 0x01},
        {"float32 two quiet", rn, 0, OP(float32_propagate_nan(0x7FC00001, 0x7FC00002, s)), 0x7FC00002, 0},
        {"float32 signalling to float64", rn, 0, OP(float32_to_float64(0x7F800001, s)), 0x7FF8000020000000ULL, 0x01},
        {"float64 signalling to float32: no payload left", rn, 0, OP(float64_to_float32(0x7FF0000000000001ULL, s)),
         0xFFC00000, 0x01},
        {"float64 quiet to float32 keeps the top payload", rn, 0, OP(float64_to_float32(0xFFF8000020000000ULL, s)),
         0xFFC00001, 0},
        {"nan_pick_operand: a not a NaN", rn, 0, OP(nan_pick_operand(0, 0, 1, 0, 1)), 1, 0},
        {"nan_pick_operand: both quiet, a larger", rn, 0, OP(nan_pick_operand(1, 0, 1, 0, 1)), 0, 0},
        {"float64 default NaN from inf - inf", rn, 0, OP(float64_sub(inf, inf, s)), dnan64, 0x01},
        {"float32 default NaN", rn, 0, OP(float32_sqrt(0xBF800000, s)), 0xFFC00000, 0x01},
        {"float16 default NaN", rn, 0, OP(float32_to_float16(0x7F800001, 1, s)), 0xFE00, 0x01},
        {"float16 quiet keeps its payload", rn, 0, OP(float32_to_float16(0xFFC02000, 1, s)), 0xFE01, 0},
        {"float16 tests", rn, 0, OP(float16_is_quiet_nan(0x7C80) * 10 + float16_is_signaling_nan(0x7C80)), 1, 0},
        {"float16 quieten", rn, 0, OP(float16_quieten_snan(0x7C80)), 0x7E80, 0},
        {"flush input with the option", rn, daz, OP(float64_flush_input(0x8000000000000001ULL, s)),
         0x8000000000000000ULL, 0x40},
        {"flush input without it", rn, 0, OP(float64_flush_input(0x8000000000000001ULL, s)), 0x8000000000000001ULL, 0},
        {"float32 flush input", rn, daz, OP(float32_flush_input(0x00000001, s)), 0, 0x40},
    };
    run(cases, std::size(cases));

    FloatStatus s = status(rn);
    // Both two-word formats are initialised low word first, then the word with sign and exponent.
    // Here the top fraction bit of high is clear and low is not zero, which makes a signalling
    // NaN.
    float128 q_snan{1, 0x7FFF000000000000ULL};
    EXPECT_EQ(float128_is_quiet_nan(q_snan), 0);
    EXPECT_EQ(float128_is_signaling_nan(q_snan), 1);
    // The root of -1 yields each format's default NaN, again with the sign set. In floatx80 the
    // integer bit is explicit, so the significand is 0xC000000000000000, integer bit plus quiet
    // bit.
    floatx80 x = floatx80_sqrt(floatx80{0x8000000000000000ULL, 0xBFFF}, &s);
    EXPECT_EQ(x.high, 0xFFFF);
    EXPECT_EQ(x.low, 0xC000000000000000ULL);
    float128 q = float128_sqrt(float128{0, 0xBFFF000000000000ULL}, &s);
    EXPECT_EQ(q.high, 0xFFFF800000000000ULL);
    EXPECT_EQ(q.low, 0u);

    // Two extended NaNs: the larger significand; an extended NaN whose integer
    // bit is clear converts as the default NaN.
    s = status(rn);
    x = floatx80_add(floatx80{0xC000000000000001ULL, 0x7FFF}, floatx80{0xC000000000000002ULL, 0xFFFF}, &s);
    EXPECT_EQ(x.high, 0xFFFF);
    EXPECT_EQ(x.low, 0xC000000000000002ULL);
    // The operand is positive, so the set sign in dnan64 shows that the default was substituted
    // and the operand's own sign not kept.
    EXPECT_EQ(floatx80_to_float64(floatx80{0x4000000000000001ULL, 0x7FFF}, &s), dnan64);

    // Three operands: the first NaN, quietened; infinity times zero plus a
    // quiet NaN raises nothing.
    s = status(rn);
    // Position decides here, not payload: the signalling second factor with payload 4 wins over
    // the quiet addend with payload 9, unlike in the two-operand rule. The signalling operand
    // still raises invalid.
    EXPECT_EQ(float64_muladd(one, 0x7FF0000000000004ULL, 0x7FF8000000000009ULL, 0, &s), 0x7FF8000000000004ULL);
    EXPECT_EQ(s.exception_flags, 0x01);
    s = status(rn);
    EXPECT_EQ(float64_muladd(inf, 0, 0x7FF8000000000009ULL, 0, &s), 0x7FF8000000000009ULL);
    EXPECT_EQ(s.exception_flags, 0);
    s = status(rn);
    // The same infinity times zero with an ordinary addend is invalid and gives the default NaN,
    // so it is the quiet NaN that keeps the previous case silent.
    EXPECT_EQ(float64_muladd(inf, 0, one, 0, &s), dnan64);
    EXPECT_EQ(s.exception_flags, 0x01);
}

// The round-pack functions take a significand with spare low bits for rounding, ten of them for
// float64. In 0x7FFFFFFFFFFFFE00 these are exactly one half above an odd last place, so
// nearest-even rounds up, carries past the largest finite number and overflows. Toward zero the
// same input stays at the largest finite number and is merely inexact. With exponent 0x7FE the
// value is already 2^1024 and overflows in both modes, though toward zero still returns the
// largest finite number.
TEST(SoftFloatRoundPack, OverflowTieAndTininess)
{
    // The tie rows add 2^-53 and 1.5 * 2^-52 to 1: the first lies halfway to the next number and
    // falls back to 1, the second halfway between one and two last places and goes to two.
    // Rounding up to the smallest normal counts as underflow only when tininess is judged before
    // rounding, and is not flushed. int32_round_pack has seven fraction bits, so 0x80000000 << 7
    // is 2^31: too large when positive, exact when negative.
    static const Case cases[] = {
        {"overflow to infinity", rn, 0, OP(float64_round_pack(0, 0x7FD, 0x7FFFFFFFFFFFFE00ULL, s)), inf, 0x28},
        {"no overflow toward zero", rz, 0, OP(float64_round_pack(0, 0x7FD, 0x7FFFFFFFFFFFFE00ULL, s)),
         0x7FEFFFFFFFFFFFFFULL, 0x20},
        {"exponent 0x7FE toward zero", rz, 0, OP(float64_round_pack(0, 0x7FE, 0x4000000000000000ULL, s)),
         0x7FEFFFFFFFFFFFFFULL, 0x28},
        {"exponent 0x7FE nearest", rn, 0, OP(float64_round_pack(0, 0x7FE, 0x4000000000000000ULL, s)), inf, 0x28},
        {"tie to even down", rn, 0, OP(float64_add(one, 0x3CA0000000000000ULL, s)), one, 0x20},
        {"tie to even up", rn, 0, OP(float64_add(one, 0x3CB8000000000000ULL, s)), 0x3FF0000000000002ULL, 0x20},
        {"tiny inexact", rn, 0, OP(float64_mul(0x0010000000000001ULL, 0x3FE0000000000000ULL, s)),
         0x0008000000000000ULL, 0x30},
        {"tiny exact", rn, 0, OP(float64_mul(0x0010000000000000ULL, 0x3FE0000000000000ULL, s)),
         0x0008000000000000ULL, 0},
        {"tiny flushed", rn, ftz, OP(float64_mul(0x0010000000000000ULL, 0x3FE0000000000000ULL, s)), 0, 0x80},
        {"rounds up to the smallest normal, tininess after", rn, 0,
         OP(float64_round_pack(0, -1, 0x7FFFFFFFFFFFFFFFULL, s)), 0x0010000000000000ULL, 0x20},
        {"rounds up to the smallest normal, tininess before", rn, before,
         OP(float64_round_pack(0, -1, 0x7FFFFFFFFFFFFFFFULL, s)), 0x0010000000000000ULL, 0x30},
        {"rounds up to the smallest normal: not flushed", rn, ftz,
         OP(float64_round_pack(0, -1, 0x7FFFFFFFFFFFFFFFULL, s)), 0x0010000000000000ULL, 0x20},
        {"float32 rounds up to the smallest normal: not flushed", rn, ftz,
         OP(float32_round_pack(0, -1, 0x7FFFFFFF, s)), 0x00800000, 0x20},
        {"int32 round pack to 2^31", rn, 0, OP((uint32_t)int32_round_pack(0, 0x80000000ULL << 7, s)), 0x7FFFFFFF, 0x01},
        {"int32 round pack -2^31", rn, 0, OP((uint32_t)int32_round_pack(1, 0x80000000ULL << 7, s)), 0x80000000, 0},
        {"estimate: divisor not above", rn, 0, OP(estimate_div128_to64(0x8000000000000000ULL, 0, 0x8000000000000000ULL)),
         ~0ULL, 0},
    };
    run(cases, std::size(cases));

    // With precision 32 just 24 significand bits remain, so the low 40 bits must be zero. Rounding
    // 64 ones up carries out of the significand, which restarts at 0x8000000000000000 with the
    // exponent one higher: the value just below 2 becomes 2.
    FloatStatus s = status(rn, 0, 32);
    floatx80 x = floatx80_round_pack(32, 0, 0x3FFF, 0xFFFFFFFFFFFFFFFFULL, 0, &s);
    EXPECT_EQ(x.low & 0xFFFFFFFFFFULL, 0u);
    EXPECT_EQ(x.high, 0x4000);
    EXPECT_EQ(x.low, 0x8000000000000000ULL);
}

// An exact zero sum of opposite signs is +0, but -0 when rounding down. Integer conversions round
// first and check the range afterwards: 2147483647.5 ties up to 2^31 and is invalid, while
// -2147483648.4 rounds to -2^31, fits and is just inexact. A NaN converts to the largest positive
// integer. compare_quiet answers -1 for less, 0 for equal and 2 for unordered.
TEST(SoftFloatFloat64, DocumentedCases)
{
    // The remainder uses the quotient rounded to nearest even, so it can be negative: 5 / 3 rounds
    // to 2 and leaves 5 - 6 = -1; 7 / 2 is a tie that goes to 4 and leaves 7 - 8 = -1. The
    // single-rounding row computes (1 + 2^-52)(1 - 2^-52) - 1 = -2^-104 exactly; rounding the
    // product on its own would give 1 and a sum of 0. 2^53 + 1 is a tie between two float64 values
    // and goes to the even 2^53.
    static const Case cases[] = {
        {"1 + -1", rn, 0, OP(float64_add(one, minus_one, s)), 0, 0},
        {"1 + -1 rounding down", rd, 0, OP(float64_add(one, minus_one, s)), 0x8000000000000000ULL, 0},
        {"-0 + -0", rn, 0, OP(float64_add(0x8000000000000000ULL, 0x8000000000000000ULL, s)), 0x8000000000000000ULL, 0},
        {"+0 + -0 rounding down", rd, 0, OP(float64_add(0, 0x8000000000000000ULL, s)), 0x8000000000000000ULL, 0},
        {"inf - inf", rn, 0, OP(float64_sub(inf, inf, s)), dnan64, 0x01},
        {"inf + -inf", rn, 0, OP(float64_add(inf, inf | 0x8000000000000000ULL, s)), dnan64, 0x01},
        {"0 * inf", rn, 0, OP(float64_mul(0, inf, s)), dnan64, 0x01},
        {"1 / +0", rn, 0, OP(float64_div(one, 0, s)), inf, 0x04},
        {"1 / -0", rn, 0, OP(float64_div(one, 0x8000000000000000ULL, s)), 0xFFF0000000000000ULL, 0x04},
        {"0 / 0", rn, 0, OP(float64_div(0, 0, s)), dnan64, 0x01},
        {"sqrt -0", rn, 0, OP(float64_sqrt(0x8000000000000000ULL, s)), 0x8000000000000000ULL, 0},
        {"sqrt -1", rn, 0, OP(float64_sqrt(minus_one, s)), dnan64, 0x01},
        {"sqrt 4", rn, 0, OP(float64_sqrt(0x4010000000000000ULL, s)), two, 0},
        {"sqrt 2", rn, 0, OP(float64_sqrt(two, s)), 0x3FF6A09E667F3BCDULL, 0x20},
        {"round 0.5", rn, 0, OP(float64_round_to_int(0x3FE0000000000000ULL, s)), 0, 0x20},
        {"round 1.5", rn, 0, OP(float64_round_to_int(0x3FF8000000000000ULL, s)), two, 0x20},
        {"round 2.5", rn, 0, OP(float64_round_to_int(0x4004000000000000ULL, s)), two, 0x20},
        {"round -0.5", rn, 0, OP(float64_round_to_int(0xBFE0000000000000ULL, s)), 0x8000000000000000ULL, 0x20},
        {"round 0.75", rn, 0, OP(float64_round_to_int(0x3FE8000000000000ULL, s)), one, 0x20},
        {"round 2^53", rn, 0, OP(float64_round_to_int(0x4340000000000000ULL, s)), 0x4340000000000000ULL, 0},
        {"round signalling NaN", rn, 0, OP(float64_round_to_int(0x7FF0000000000001ULL, s)), 0x7FF8000000000001ULL, 0x01},
        {"trunc -1.5", ru, 0, OP(float64_trunc_to_int(0xBFF8000000000000ULL, s)), minus_one, 0x20},
        {"trunc keeps the mode", ru, 0, OP((float64_trunc_to_int(0xBFF8000000000000ULL, s), s->rounding_mode)), ru, 0x20},
        {"to int32 2147483647.5", rn, 0, OP((uint32_t)float64_to_int32(0x41DFFFFFFFE00000ULL, s)), 0x7FFFFFFF, 0x01},
        {"to int32 -2147483648.4", rn, 0, OP((uint32_t)float64_to_int32(0xC1E00000000CCCCDULL, s)), 0x80000000, 0x20},
        {"to int32 NaN", rn, 0, OP((uint32_t)float64_to_int32(0x7FF8000000000000ULL, s)), 0x7FFFFFFF, 0x01},
        {"to int32 truncating -2^31", rn, 0, OP((uint32_t)float64_to_int32_round_to_zero(0xC1E0000000000000ULL, s)),
         0x80000000, 0},
        {"to int32 truncating 2^31", rn, 0, OP((uint32_t)float64_to_int32_round_to_zero(0x41E0000000000000ULL, s)),
         0x7FFFFFFF, 0x01},
        {"to float32 2^-149", rn, 0, OP(float64_to_float32(0x36A0000000000000ULL, s)), 1, 0},
        {"to float32 2^-150", rn, 0, OP(float64_to_float32(0x3690000000000000ULL, s)), 0, 0x30},
        {"to float32 too large", rn, 0, OP(float64_to_float32(0x47F0000000000000ULL, s)), 0x7F800000, 0x28},
        {"int32 -2^31", rn, 0, OP(int32_to_float64(INT32_MIN)), 0xC1E0000000000000ULL, 0},
        {"lt_quiet quiet NaN", rn, 0, OP(float64_lt_quiet(0x7FF8000000000000ULL, one, s)), 0, 0},
        {"lt_quiet signalling NaN", rn, 0, OP(float64_lt_quiet(0x7FF0000000000001ULL, one, s)), 0, 0x01},
        {"lt quiet NaN", rn, 0, OP(float64_lt(0x7FF8000000000000ULL, one, s)), 0, 0x01},
        {"compare_quiet -0 +0", rn, 0, OP(float64_compare_quiet(0x8000000000000000ULL, 0, s)), 0, 0},
        {"compare_quiet -1 +0", rn, 0, OP(float64_compare_quiet(minus_one, 0, s)), (uint64_t)-1, 0},
        {"compare_quiet NaN", rn, 0, OP(float64_compare_quiet(0x7FF8000000000000ULL, 0, s)), 2, 0},
        // Remainder, fused multiply-add, logarithm and the wide conversions.
        {"rem 5 3", rn, 0, OP(float64_rem(0x4014000000000000ULL, 0x4008000000000000ULL, s)), minus_one, 0},
        {"rem 7 2", rn, 0, OP(float64_rem(0x401C000000000000ULL, two, s)), minus_one, 0},
        {"rem 1 inf", rn, 0, OP(float64_rem(one, inf, s)), one, 0},
        {"rem inf 1", rn, 0, OP(float64_rem(inf, one, s)), dnan64, 0x01},
        {"rem 1 0", rn, 0, OP(float64_rem(one, 0, s)), dnan64, 0x01},
        {"rem -0 1", rn, 0, OP(float64_rem(0x8000000000000000ULL, one, s)), 0x8000000000000000ULL, 0},
        {"muladd 2*3+1", rn, 0, OP(float64_muladd(two, 0x4008000000000000ULL, one, 0, s)), 0x401C000000000000ULL, 0},
        {"muladd single rounding", rn, 0, OP(float64_muladd(0x3FF0000000000001ULL, 0x3FEFFFFFFFFFFFFEULL, minus_one, 0, s)),
         0xB970000000000000ULL, 0},
        {"to int64 2^63", rn, 0, OP(float64_to_int64(0x43E0000000000000ULL, s)), 0x7FFFFFFFFFFFFFFFULL, 0x01},
        {"to int64 -2^63", rn, 0, OP(float64_to_int64(0xC3E0000000000000ULL, s)), 0x8000000000000000ULL, 0},
        {"int64 2^53+1", rn, 0, OP(int64_to_float64((1LL << 53) + 1, s)), 0x4340000000000000ULL, 0x20},
        {"int16 truncation of a subnormal ignores the flush", rn, daz,
         OP((uint16_t)float64_to_int16_round_to_zero(1, s)), 0, 0x20},
        {"int16 truncation -32768", rn, 0, OP((uint16_t)float64_to_int16_round_to_zero(0xC0E0000000000000ULL, s)),
         0x8000, 0},
        {"int16 truncation -32768.5", rn, 0, OP((uint16_t)float64_to_int16_round_to_zero(0xC0E0001000000000ULL, s)),
         0x8000, 0x20},
    };
    run(cases, std::size(cases));
}

TEST(SoftFloatFloat64, Log2)
{
    // Powers of two give exact integers without flags, subnormals included: the smallest, 2^-1074,
    // gives -1074. Both zeros give negative infinity. Any other negative number is invalid, even a
    // subnormal one, which must not be taken for zero.
    static const Case cases[] = {
        {"log2 8", rn, 0, OP(float64_log2(0x4020000000000000ULL, s)), 0x4008000000000000ULL, 0},
        {"log2 1", rn, 0, OP(float64_log2(one, s)), 0, 0},
        {"log2 0.5", rn, 0, OP(float64_log2(0x3FE0000000000000ULL, s)), minus_one, 0},
        {"log2 2^-1074", rn, 0, OP(float64_log2(1, s)), 0xC090C80000000000ULL, 0},
        // Zero is a pole: divide-by-zero.
        {"log2 +0", rn, 0, OP(float64_log2(0, s)), 0xFFF0000000000000ULL, 0x04},
        {"log2 -0", rn, 0, OP(float64_log2(0x8000000000000000ULL, s)), 0xFFF0000000000000ULL, 0x04},
        {"log2 -1", rn, 0, OP(float64_log2(minus_one, s)), dnan64, 0x01},
        {"log2 -inf", rn, 0, OP(float64_log2(0xFFF0000000000000ULL, s)), dnan64, 0x01},
        {"log2 +inf", rn, 0, OP(float64_log2(inf, s)), inf, 0},
        // A quiet NaN propagates whatever its sign; only a signalling one is invalid.
        {"log2 negative quiet NaN", rn, 0, OP(float64_log2(0xFFF8000000000123ULL, s)), 0xFFF8000000000123ULL, 0},
        {"log2 negative signalling NaN", rn, 0, OP(float64_log2(0xFFF0000000000123ULL, s)), 0xFFF8000000000123ULL, 0x01},
        {"log2 -subnormal", rn, 0, OP(float64_log2(0x8000000000000001ULL, s)), dnan64, 0x01},
        {"float32 log2 8", rn, 0, OP(float32_log2(0x41000000, s)), 0x40400000, 0},
        {"float32 log2 0", rn, 0, OP(float32_log2(0, s)), 0xFF800000, 0x04},
        {"float32 log2 negative quiet NaN", rn, 0, OP(float32_log2(0xFFC00001, s)), 0xFFC00001, 0},
        {"float32 log2 -2", rn, 0, OP(float32_log2(0xC0000000, s)), 0xFFC00000, 0x01},
    };
    run(cases, std::size(cases));

    // Irrational results are inexact, even when the truncated expansion needs no
    // final rounding; the expansion is within a few units of 2^-52 of the value.
    const double inputs[] = {3.0, 1.5, 0.75, 10.0, 1e-300, 7e200, 1.0000001};
    // The inputs lie on both sides of 1 and far out in both directions; none is a power of two, so
    // each logarithm is irrational.
    for (double x : inputs) {
        FloatStatus s = status(rn);
        uint64_t bits;
        // memcpy moves the bits between double and uint64_t without breaking the aliasing rules.
        std::memcpy(&bits, &x, 8);
        uint64_t z = float64_log2(bits, &s);
        double got;
        std::memcpy(&got, &z, 8);
        EXPECT_EQ(s.exception_flags, 0x20) << x;
        // The bound is four units of 2^-52, scaled by 1 + |got|. For log2(3), about 1.585, that is
        // roughly 2.3e-15. The added 1 keeps an absolute allowance where the logarithm is near
        // zero, as for 1.0000001, where a purely relative bound would be far tighter.
        EXPECT_NEAR(got, (double)log2l((long double)x), 4 * 0x1p-52 * (1 + std::fabs(got))) << x;
    }
}

TEST(SoftFloatFloat64, MulAddNegations)
{
    FloatStatus s = status(rn);
    // All three work on 2 * 3 + 1. Negating the addend gives 6 - 1 = 5, negating the product -6 +
    // 1 = -5, and negating the result -7. They share one status, so the flag check after them
    // covers the three calls.
    EXPECT_EQ(float64_muladd(two, 0x4008000000000000ULL, one, float_muladd_negate_c, &s), 0x4014000000000000ULL);
    EXPECT_EQ(float64_muladd(two, 0x4008000000000000ULL, one, float_muladd_negate_product, &s), 0xC014000000000000ULL);
    EXPECT_EQ(float64_muladd(two, 0x4008000000000000ULL, one, float_muladd_negate_result, &s), 0xC01C000000000000ULL);
    EXPECT_EQ(s.exception_flags, 0);
    // The result is negated after rounding: rounding up, then negating.
    s = status(ru);
    // The exact square of 1 + 2^-52 is 1 + 2^-51 + 2^-104, a little over two last places above 1.
    // Rounding up gives three, and the sign is applied then, hence the final 3. Negating before
    // rounding up would go toward zero and end in 2.
    EXPECT_EQ(float64_muladd(0x3FF0000000000001ULL, 0x3FF0000000000001ULL, 0, float_muladd_negate_result, &s),
              0xBFF0000000000003ULL);
    EXPECT_EQ(s.exception_flags, 0x20);
    // Zeros and infinities are negated too, NaNs are not.
    s = status(rn);
    EXPECT_EQ(float64_muladd(0, one, 0, float_muladd_negate_result, &s), 0x8000000000000000ULL);
    EXPECT_EQ(float64_muladd(inf, one, one, float_muladd_negate_result, &s), 0xFFF0000000000000ULL);
    // The NaN keeps its positive sign: returning it with the sign flipped would change which NaN
    // the operation passes on.
    EXPECT_EQ(float64_muladd(0x7FF8000000000001ULL, one, one, float_muladd_negate_result, &s), 0x7FF8000000000001ULL);
    EXPECT_EQ(float32_muladd(0x40000000, 0x40400000, 0x3F800000, float_muladd_negate_result, &s), 0xC0E00000u);
}

// Flushing is decided by the rounded result, not by the operands or by an intermediate value.
// Adding the largest float64 subnormal to itself gives the normal 0x001FFFFFFFFFFFFE and raises
// nothing, whereas 1 + 1 in the last place stays subnormal and becomes zero with 0x80. An exact
// zero is not a flushed result, so it raises no flag.
TEST(SoftFloatFlush, OnlySubnormalResultsAreFlushed)
{
    // A flushed result keeps its sign: 1 plus -3 in the last place of float32 is -2, which becomes
    // -0. The tiny product is (1 - 2^-53) * 2^-1022. It fits 53 bits, so it is still tiny after
    // rounding and raises 0x30, but at the subnormal spacing it rounds up to the smallest normal
    // and is therefore kept.
    static const Case cases[] = {
        // Two subnormals whose sum is normal.
        {"float64 sum of subnormals is normal", rn, ftz,
         OP(float64_add(0x000FFFFFFFFFFFFFULL, 0x000FFFFFFFFFFFFFULL, s)), 0x001FFFFFFFFFFFFEULL, 0},
        {"float64 sum of subnormals is subnormal", rn, ftz, OP(float64_add(1, 1, s)), 0, 0x80},
        {"float64 zero sum", rn, ftz, OP(float64_add(0, 0, s)), 0, 0},
        {"float32 sum of subnormals is normal", rn, ftz, OP(float32_add(0x007FFFFF, 0x007FFFFF, s)), 0x00FFFFFE, 0},
        {"float32 sum of subnormals is subnormal", rn, ftz, OP(float32_add(1, 0x80000003, s)), 0x80000000, 0x80},
        // A tiny product that rounds up to the smallest normal stays.
        {"float64 tiny product rounding up to the smallest normal", rn, ftz,
         OP(float64_mul(0x001FFFFFFFFFFFFFULL, 0x3FE0000000000000ULL, s)), 0x0010000000000000ULL, 0x30},
        {"float64 exact zero remainder raises nothing", rn, ftz,
         OP(float64_rem(0x0000000000000004ULL, 0x0000000000000002ULL, s)), 0, 0},
    };
    run(cases, std::size(cases));

    FloatStatus s = status(rn, ftz);
    // The low words carry into the high one: ~0 + ~0 leaves ~0 - 1 and a carry, and twice
    // 0x0000FFFFFFFFFFFF plus 1 is 0x0001FFFFFFFFFFFF. The exponent field is then 1, a normal
    // number, so nothing is flushed.
    float128 q = float128_add(float128{~0ULL, 0x0000FFFFFFFFFFFFULL}, float128{~0ULL, 0x0000FFFFFFFFFFFFULL}, &s);
    EXPECT_EQ(q.high, 0x0001FFFFFFFFFFFFULL);
    EXPECT_EQ(q.low, ~0ULL - 1);
    EXPECT_EQ(s.exception_flags, 0);
}

// In the int16 rows the flags carry the decision: -32768.996 and -32769 both return 0x8000, but
// the first truncates into range and is inexact, while the second is out of range and invalid. A
// NaN gives 0x7FFF whatever its sign.
TEST(SoftFloatFloat32, DocumentedCases)
{
    // An integer n within the normal range gives exp2 a result that is just an exponent field of n
    // + 127: for 100 that is 227, or 0xE3, hence 0x71800000. exp2 of 0.5 must equal the sqrt 2 row
    // bit for bit. Finite inputs beyond the range overflow or underflow with flags; the infinities
    // give their limits without any.
    static const Case cases[] = {
        {"1 + -1", rn, 0, OP(float32_add(0x3F800000, 0xBF800000, s)), 0, 0},
        {"1 + -1 rounding down", rd, 0, OP(float32_add(0x3F800000, 0xBF800000, s)), 0x80000000, 0},
        {"1 / 3", rn, 0, OP(float32_div(0x3F800000, 0x40400000, s)), 0x3EAAAAAB, 0x20},
        {"1 / 0", rn, 0, OP(float32_div(0x3F800000, 0, s)), 0x7F800000, 0x04},
        {"sqrt 2", rn, 0, OP(float32_sqrt(0x40000000, s)), 0x3FB504F3, 0x20},
        {"sqrt -0", rn, 0, OP(float32_sqrt(0x80000000, s)), 0x80000000, 0},
        {"trunc to int32 -2^31", rn, 0, OP((uint32_t)float32_to_int32_round_to_zero(0xCF000000, s)), 0x80000000, 0},
        {"trunc to int32 2^31", rn, 0, OP((uint32_t)float32_to_int32_round_to_zero(0x4F000000, s)), 0x7FFFFFFF, 0x01},
        // int16 truncation: truncate first, then check the range.
        {"trunc to int16 -32768", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0xC7000000, s)), 0x8000, 0},
        {"trunc to int16 -32768.5", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0xC7000080, s)), 0x8000, 0x20},
        {"trunc to int16 -32768.996", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0xC70000FF, s)), 0x8000, 0x20},
        {"trunc to int16 -32769", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0xC7000100, s)), 0x8000, 0x01},
        {"trunc to int16 32767.5", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0x46FFFF00, s)), 0x7FFF, 0x20},
        {"trunc to int16 32768", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0x47000000, s)), 0x7FFF, 0x01},
        {"trunc to int16 NaN", rn, 0, OP((uint16_t)float32_to_int16_round_to_zero(0xFFC00000, s)), 0x7FFF, 0x01},
        // exp2 of an integer is an exact power of two; otherwise inexact.
        {"exp2 0", rn, 0, OP(float32_exp2(0, s)), 0x3F800000, 0},
        {"exp2 1", rn, 0, OP(float32_exp2(0x3F800000, s)), 0x40000000, 0},
        {"exp2 -1", rn, 0, OP(float32_exp2(0xBF800000, s)), 0x3F000000, 0},
        {"exp2 10", rn, 0, OP(float32_exp2(0x41200000, s)), 0x44800000, 0},
        {"exp2 -10", rn, 0, OP(float32_exp2(0xC1200000, s)), 0x3A800000, 0},
        {"exp2 -20", rn, 0, OP(float32_exp2(0xC1A00000, s)), 0x35800000, 0},
        {"exp2 100", rn, 0, OP(float32_exp2(0x42C80000, s)), 0x71800000, 0},
        {"exp2 0.5", rn, 0, OP(float32_exp2(0x3F000000, s)), 0x3FB504F3, 0x20},
        {"exp2 200 overflows", rn, 0, OP(float32_exp2(0x43480000, s)), 0x7F800000, 0x28},
        {"exp2 -200 underflows", rn, 0, OP(float32_exp2(0xC3480000, s)), 0, 0x30},
        {"exp2 -inf", rn, 0, OP(float32_exp2(0xFF800000, s)), 0, 0},
        {"exp2 +inf", rn, 0, OP(float32_exp2(0x7F800000, s)), 0x7F800000, 0},
    };
    run(cases, std::size(cases));
}

// The second argument of the conversions selects the format: 1 for the one with infinities and
// NaNs, 0 for the alternative one, where the top exponent holds ordinary numbers. 65520 lies
// halfway between 65504 and 65536 and rounds up. In the first format that is an overflow to
// infinity; in the alternative one the same bits 0x7C00 mean 65536, so the result is merely
// inexact.
TEST(SoftFloatFloat16, Conversions)
{
    // The alternative format reaches 131008, encoded 0x7FFF. Larger values and infinities saturate
    // there with the sign kept and raise invalid, and a NaN becomes a signed zero. 2^-25 is half
    // the smallest subnormal, 2^-24, and ties to zero. The value 0x387FF000 lies just under 2^-14
    // and rounds up to it, which underflows only when tininess is judged before rounding.
    static const Case cases[] = {
        {"65504", rn, 0, OP(float32_to_float16(0x477FE000, 1, s)), 0x7BFF, 0},
        {"65520 overflows", rn, 0, OP(float32_to_float16(0x477FF000, 1, s)), 0x7C00, 0x28},
        {"65520 alternative", rn, 0, OP(float32_to_float16(0x477FF000, 0, s)), 0x7C00, 0x20},
        {"1 + 2^-11", rn, 0, OP(float32_to_float16(0x3F801000, 1, s)), 0x3C00, 0x20},
        {"2^-25 ties to zero", rn, 0, OP(float32_to_float16(0x33000000, 1, s)), 0, 0x30},
        {"2^-24 exact", rn, 0, OP(float32_to_float16(0x33800000, 1, s)), 0x0001, 0},
        {"2^-24 exact, tininess before", rn, before, OP(float32_to_float16(0x33800000, 1, s)), 0x0001, 0},
        // Overflow follows the rounding mode.
        {"overflow toward zero", rz, 0, OP(float32_to_float16(0x47800000, 1, s)), 0x7BFF, 0x28},
        {"overflow down, positive", rd, 0, OP(float32_to_float16(0x47800000, 1, s)), 0x7BFF, 0x28},
        {"overflow up, negative", ru, 0, OP(float32_to_float16(0xC7800000, 1, s)), 0xFBFF, 0x28},
        {"overflow up, positive", ru, 0, OP(float32_to_float16(0x47800000, 1, s)), 0x7C00, 0x28},
        // Tiny values round away from zero in the directed modes.
        {"2^-30 up", ru, 0, OP(float32_to_float16(0x30800000, 1, s)), 0x0001, 0x30},
        {"-2^-30 down", rd, 0, OP(float32_to_float16(0xB0800000, 1, s)), 0x8001, 0x30},
        {"float32 subnormal up", ru, 0, OP(float32_to_float16(0x00000001, 1, s)), 0x0001, 0x30},
        // Rounding up to the smallest normal: tiny only before rounding.
        {"to the smallest normal, tininess after", rn, 0, OP(float32_to_float16(0x387FF000, 1, s)), 0x0400, 0x20},
        {"to the smallest normal, tininess before", rn, before, OP(float32_to_float16(0x387FF000, 1, s)), 0x0400, 0x30},
        {"alternative: largest", rn, 0, OP(float32_to_float16(0x47FFE000, 0, s)), 0x7FFF, 0},
        {"alternative: too large", rn, 0, OP(float32_to_float16(0x48000000, 0, s)), 0x7FFF, 0x21},
        {"alternative: infinity", rn, 0, OP(float32_to_float16(0xFF800000, 0, s)), 0xFFFF, 0x01},
        {"alternative: NaN", rn, 0, OP(float32_to_float16(0xFFC00000, 0, s)), 0x8000, 0},
        {"from 0x0001", rn, 0, OP(float16_to_float32(0x0001, 1, s)), 0x33800000, 0},
        {"from 0x7C00 alternative", rn, 0, OP(float16_to_float32(0x7C00, 0, s)), 0x47800000, 0},
        {"from signalling NaN", rn, 0, OP(float16_to_float32(0x7C01, 1, s)), 0x7FC02000, 0x01},
    };
    run(cases, std::size(cases));
}

// min and max order the zeros, -0 below +0, in either argument order, although comparisons treat
// them as equal. Conversions to unsigned types judge the rounded value: -0.4 rounds to 0 and is
// inexact, -1 is invalid and gives 0. Values that are too large, and NaNs in the 64-bit
// conversion, give all ones.
TEST(SoftFloatMinMaxScale, DocumentedCases)
{
    // 4294967295.5 first ties to 2^32 as a 64-bit integer, which raises inexact; that does not fit
    // 32 bits, so invalid joins it and the flags read 0x21. scalbn must cope with shifts far
    // beyond the exponent range, as 5000 shows, and with subnormals at both ends: the smallest one
    // doubled is 2, and 1 scaled by -1074 is the smallest one.
    static const Case cases[] = {
        {"min -0 +0", rn, 0, OP(float64_min(0x8000000000000000ULL, 0, s)), 0x8000000000000000ULL, 0},
        {"min +0 -0", rn, 0, OP(float64_min(0, 0x8000000000000000ULL, s)), 0x8000000000000000ULL, 0},
        {"max -0 +0", rn, 0, OP(float64_max(0x8000000000000000ULL, 0, s)), 0, 0},
        {"max +0 -0", rn, 0, OP(float64_max(0, 0x8000000000000000ULL, s)), 0, 0},
        {"float32 max quiet NaN", rn, 0, OP(float32_max(0x7FC00000, 0x3F800000, s)), 0x7FC00000, 0},
        {"uint64 1 to float32", rn, 0, OP(uint64_to_float32(1, s)), 0x3F800000, 0},
        {"uint64 max to float64", rn, 0, OP(uint64_to_float64(~0ULL, s)), 0x43F0000000000000ULL, 0x20},
        {"uint64 2^63 to float64", rn, 0, OP(uint64_to_float64(1ULL << 63, s)), 0x43E0000000000000ULL, 0},
        // Through the 64-bit conversion: its inexact stays beside invalid.
        {"4294967295.5 to uint32", rn, 0, OP(float64_to_uint32(0x41EFFFFFFFF00000ULL, s)), 0xFFFFFFFF, 0x21},
        {"-0.4 to uint32", rn, 0, OP(float64_to_uint32(0xBFD999999999999AULL, s)), 0, 0x20},
        {"-1 to uint32", rn, 0, OP(float64_to_uint32(minus_one, s)), 0, 0x01},
        {"-0.4 to uint64", rn, 0, OP(float64_to_uint64(0xBFD999999999999AULL, s)), 0, 0x20},
        {"-1 to uint64", rn, 0, OP(float64_to_uint64(minus_one, s)), 0, 0x01},
        {"2^64 to uint64", rn, 0, OP(float64_to_uint64(0x43F0000000000000ULL, s)), ~0ULL, 0x01},
        {"2^63 to uint64", rn, 0, OP(float64_to_uint64(0x43E0000000000000ULL, s)), 1ULL << 63, 0},
        {"NaN to uint64", rn, 0, OP(float64_to_uint64(0x7FF8000000000000ULL, s)), ~0ULL, 0x01},
        {"2.5 to uint64 truncating", rn, 0, OP(float64_to_uint64_round_to_zero(0x4004000000000000ULL, s)), 2, 0x20},
        {"scalbn subnormal", rn, 0, OP(float32_scalbn(1, 1, s)), 2, 0},
        {"scalbn overflow", rn, 0, OP(float64_scalbn(one, 5000, s)), inf, 0x28},
        {"scalbn to the smallest subnormal", rn, 0, OP(float64_scalbn(one, -1074, s)), 1, 0},
        {"float32 lt_quiet quiet NaN", rn, 0, OP(float32_lt_quiet(0x7FC00000, 0x3F800000, s)), 0, 0},
        {"float32 lt quiet NaN", rn, 0, OP(float32_lt(0x7FC00000, 0x3F800000, s)), 0, 0x01},
        {"float32 compare_quiet signalling", rn, 0, OP(float32_compare_quiet(0x7F800001, 0, s)), 2, 0x01},
    };
    run(cases, std::size(cases));

    FloatStatus s = status(rn);
    // The zeros differ in their sign bit but count as equal, so equality cannot be a plain
    // comparison of the words. By the same rule -0 is less than or equal to +0 below, but not
    // less.
    EXPECT_EQ(floatx80_eq(floatx80{0, 0}, floatx80{0, 0x8000}, &s), 1);
    // For two negative numbers the larger magnitude is the smaller value: -1 against -2 must
    // answer 1, greater.
    EXPECT_EQ(floatx80_compare(floatx80{0x8000000000000000ULL, 0xBFFF}, floatx80{0x8000000000000000ULL, 0xC000}, &s), 1);
    EXPECT_EQ(float128_le(float128{0, 0x8000000000000000ULL}, float128{0, 0}, &s), 1);
    EXPECT_EQ(float128_lt(float128{0, 0x8000000000000000ULL}, float128{0, 0}, &s), 0);
    EXPECT_EQ(s.exception_flags, 0);
}

TEST(SoftFloatFloatx80, DocumentedCases)
{
    const floatx80 x_one{0x8000000000000000ULL, 0x3FFF}, x_two{0x8000000000000000ULL, 0x4000};
    const floatx80 x_three{0xC000000000000000ULL, 0x4000};
    FloatStatus s = status(rn, 0, 32);
    // 1 + 2^-30 needs more than the 24 significand bits of precision 32, so it rounds back to 1
    // and is inexact. The same sum at precision 80 is exact and sets bit 63 - 30 = 33 of the
    // significand.
    floatx80 z = floatx80_add(x_one, floatx80{0x8000000000000000ULL, 0x3FFF - 30}, &s);
    EXPECT_EQ(z.low, x_one.low);
    EXPECT_EQ(z.high, x_one.high);
    EXPECT_EQ(s.exception_flags, 0x20);
    s = status(rn, 0, 80);
    z = floatx80_add(x_one, floatx80{0x8000000000000000ULL, 0x3FFF - 30}, &s);
    EXPECT_EQ(z.low, 0x8000000200000000ULL);
    EXPECT_EQ(s.exception_flags, 0);

    s = status(rd, 0, 80);
    z = floatx80_sub(x_three, x_three, &s);
    EXPECT_EQ(z.high, 0x8000);
    EXPECT_EQ(z.low, 0u);

    s = status(rn, 0, 80);
    // The significand of 1/3 repeats the bits 10 without end, and the part cut off after 64 bits
    // is more than half a unit, so the last digit rounds from A to B.
    z = floatx80_div(x_one, x_three, &s);
    EXPECT_EQ(z.low, 0xAAAAAAAAAAAAAAABULL);
    EXPECT_EQ(z.high, 0x3FFD);
    EXPECT_EQ(s.exception_flags, 0x20);

    // 5 rem 3 is -1 at each precision setting: the remainder is exact and fits the narrowest one.
    for (uint8_t precision : {32, 64, 80}) {
        s = status(rn, 0, precision);
        z = floatx80_rem(floatx80{0xA000000000000000ULL, 0x4001}, x_three, &s);
        EXPECT_EQ(z.high, 0xBFFF);
        EXPECT_EQ(z.low, 0x8000000000000000ULL);
    }
    s = status(rn, 0, 80);
    // The root of -0 keeps its sign and raises nothing, unlike other negative operands. The status
    // is shared with the root of 4, so the flag check covers both.
    z = floatx80_sqrt(floatx80{0, 0x8000}, &s);
    EXPECT_EQ(z.high, 0x8000);
    z = floatx80_sqrt(floatx80{0x8000000000000000ULL, 0x4001}, &s);
    EXPECT_EQ(z.high, x_two.high);
    EXPECT_EQ(z.low, x_two.low);
    EXPECT_EQ(s.exception_flags, 0);

    // The int64 range is not symmetric: -2^63 fits and is exact, while +2^63 is one too many,
    // saturates and raises invalid. The flags must still be clear after the first call, because
    // the second one adds to the same status.
    EXPECT_EQ(floatx80_to_int64_round_to_zero(floatx80{0x8000000000000000ULL, 0xC03E}, &s), INT64_MIN);
    EXPECT_EQ(s.exception_flags, 0);
    EXPECT_EQ(floatx80_to_int64_round_to_zero(floatx80{0x8000000000000000ULL, 0x403E}, &s), INT64_MAX);
    EXPECT_EQ(s.exception_flags, 0x01);

    s = status(rn, 0, 80);
    // With exponent 0x403D the lowest significand bit is worth one half, so this is 2^63 - 0.5.
    // The tie goes to the even 2^63, and the carry out of the significand has to raise the
    // exponent.
    z = floatx80_round_to_int(floatx80{~0ULL, 0x403D}, &s);
    EXPECT_EQ(z.high, 0x403E);
    EXPECT_EQ(z.low, 0x8000000000000000ULL);
    EXPECT_EQ(s.exception_flags, 0x20);
    z = floatx80_round_to_int(floatx80{0xA000000000000000ULL, 0x4000}, &s);
    EXPECT_EQ(z.high, x_two.high);
    EXPECT_EQ(z.low, x_two.low);

    // Non-canonical encodings follow the literal rules: a pseudo-denormal is
    // taken as zero by rounding to integral, a pseudo-infinity as a NaN by the
    // conversion to int64.
    s = status(rn, 0, 80);
    // The integer bit is set while the exponent is 0. The encoding comes back bit for bit and
    // without inexact, although its value is not zero.
    z = floatx80_round_to_int(floatx80{0x8000000000000000ULL, 0}, &s);
    EXPECT_EQ(z.low, 0x8000000000000000ULL);
    EXPECT_EQ(z.high, 0);
    EXPECT_EQ(s.exception_flags, 0);
    // The sign is set, yet the answer is INT64_MAX, the value for a NaN, and not the negative
    // limit.
    EXPECT_EQ(floatx80_to_int64(floatx80{0, 0xFFFF}, &s), INT64_MAX);
    EXPECT_EQ(s.exception_flags, 0x01);
}

TEST(SoftFloatFloat128, DocumentedCases)
{
    const float128 q_one{0, 0x3FFF000000000000ULL}, q_minus_one{0, 0xBFFF000000000000ULL};
    FloatStatus s = status(rn);
    float128 z = float128_add(q_one, q_minus_one, &s);
    EXPECT_EQ(z.high, 0u);
    s = status(rd);
    z = float128_add(q_one, q_minus_one, &s);
    EXPECT_EQ(z.high, 0x8000000000000000ULL);

    s = status(rn);
    // The fraction of 1/3 repeats the bits 01, so the part cut off is less than half a unit and
    // the last digit stays 5, where the 64-bit significand of floatx80 rounded up.
    z = float128_div(q_one, float128{0, 0x4000800000000000ULL}, &s);
    EXPECT_EQ(z.high, 0x3FFD555555555555ULL);
    EXPECT_EQ(z.low, 0x5555555555555555ULL);
    EXPECT_EQ(s.exception_flags, 0x20);

    s = status(rn);
    // Only the flags are checked: the root of 2 is irrational and must be inexact, the root of 4
    // below is exactly 2 and must not be.
    float128_sqrt(float128{0, 0x4000000000000000ULL}, &s);
    EXPECT_EQ(s.exception_flags, 0x20);
    s = status(rn);
    z = float128_sqrt(float128{0, 0x4001000000000000ULL}, &s);
    EXPECT_EQ(z.high, 0x4000000000000000ULL);
    EXPECT_EQ(s.exception_flags, 0);

    // A rounding example whose operand and result are both float128, which a Case row cannot hold.
    struct RoundCase {
        float128 a;
        float128 want;
        uint8_t flags;
    };
    // The cases are chosen by where the unit bit falls. With exponent 0x406F the whole fraction is
    // integral, so the value returns unchanged. With 0x402F the low word is exactly the fraction
    // and the unit is bit 0 of high. Ties must then look at that bit across the word boundary:
    // 2^48 + 0.5 stays at 2^48, 2^48 + 1.5 goes up to 2^48 + 2, and a single bit more than one
    // half rounds 2^48 up to 2^48 + 1.
    static const RoundCase rounds[] = {
        {{0, 0x406F000000000000ULL}, {0, 0x406F000000000000ULL}, 0},       // 2^112
        {{0, 0x4000400000000000ULL}, {0, 0x4000000000000000ULL}, 0x20},    // 2.5 -> 2
        {{0, 0x4000C00000000000ULL}, {0, 0x4001000000000000ULL}, 0x20},    // 3.5 -> 4
        {{1ULL << 48, 0x403E000000000000ULL}, {0, 0x403E000000000000ULL}, 0x20}, // 2^63 + 0.5
        // The unit in bit 0 of high: an odd integer stays, halves round to even.
        {{0, 0x402F000000000001ULL}, {0, 0x402F000000000001ULL}, 0},       // 2^48 + 1
        {{1ULL << 63, 0x402F000000000001ULL}, {0, 0x402F000000000002ULL}, 0x20}, // 2^48 + 1.5
        {{1ULL << 63, 0x402F000000000000ULL}, {0, 0x402F000000000000ULL}, 0x20}, // 2^48 + 0.5
        {{(1ULL << 63) | 1, 0x402F000000000000ULL}, {0, 0x402F000000000001ULL}, 0x20},
    };
    for (const RoundCase &c : rounds) {
        s = status(rn);
        z = float128_round_to_int(c.a, &s);
        EXPECT_EQ(z.high, c.want.high) << std::hex << c.a.high << ":" << c.a.low;
        EXPECT_EQ(z.low, c.want.low) << std::hex << c.a.high << ":" << c.a.low;
        EXPECT_EQ(s.exception_flags, c.flags) << std::hex << c.a.high << ":" << c.a.low;
    }

    s = status(rn);
    // The operand is -(2^63 + 0.5). It lies below the int64 range, but truncation comes first and
    // leaves -2^63, which fits, so the flag is inexact and not invalid.
    EXPECT_EQ(float128_to_int64_round_to_zero(float128{1ULL << 48, 0xC03E000000000000ULL}, &s), INT64_MIN);
    EXPECT_EQ(s.exception_flags, 0x20);

    s = status(rn, 0, 32);
    // The conversion does not follow the precision of 32 in the status: bit 8 of high moves to bit
    // 23 of the significand, well below the 24 bits that setting keeps, and survives without a
    // flag.
    floatx80 x = float128_to_floatx80(float128{0, 0x3FFF000000000100ULL}, &s);
    EXPECT_EQ(x.low, 0x8000000000800000ULL);
    EXPECT_EQ(s.exception_flags, 0);
    // Of the low word only the top 15 bits fit into the 64-bit significand. Bit 12 lies below
    // them, less than half a unit, so the result is 1 and inexact.
    x = float128_to_floatx80(float128{1ULL << 12, 0x3FFF000000000000ULL}, &s);
    EXPECT_EQ(x.low, 0x8000000000000000ULL);
    EXPECT_EQ(s.exception_flags, 0x20);
}
