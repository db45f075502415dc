// Single-precision operations and the half-precision conversions against the
// host's SSE, FMA, F16C and x87 units, in all four rounding modes.
#include <cmath>

#include "tests/softfloat/oracle.h"

using namespace oracle;
using host::R32;

namespace {

// An operand as the host should see it, with the flag that flushing it raised. The host never
// meets the subnormal that was replaced, so its flags cannot include this one and the tests OR it
// in afterwards.
struct Input {
    uint32_t v;
    uint8_t flag;
};
// With daz set, a subnormal becomes a zero of the same sign and reports 0x40: 0x80000001 turns
// into 0x80000000. Anything else passes unchanged with no flag.
Input flush_in(uint32_t a, StatusOptions o)
{
    if (o.daz && F32::is_subnormal(a)) {
        return {a & 0x80000000u, 0x40};
    }
    return {a, 0};
}

// Exponent of the value as if it were normalised, so subnormals continue below 1 instead of all
// reading 0: 0x00400000 has 9 leading zeros and gives 0, 0x00000001 has 31 and gives -22. Zero
// must be excluded by the caller, because __builtin_clz(0) is undefined.
int exponent_of(uint32_t a)
{
    uint32_t m = a & 0x7FFFFFFF;
    return F32::exp(m) ? (int)F32::exp(m) : 1 - (__builtin_clz(m) - 8);
}

template <class Host>
Modelled<F32> expect_f32(Host host, uint32_t nan_a, uint32_t nan_b, bool has_nan_input, int mode,
                         StatusOptions o, bool exact_passthrough = false)
{
    // The host callable runs here in the requested mode and may run again below in mode 3, so its
    // result must depend on the mode argument alone.
    R32 h = host(mode);
    // The host's NaN pattern is discarded and only its flags are kept. With a NaN among the inputs
    // the model picks the pattern; a NaN created by the operation itself, such as infinity minus
    // infinity, is the default one.
    if (F32::is_nan(h.v)) {
        return {has_nan_input ? (uint32_t)model_nan2<F32>(nan_a, nan_b, o.dnan) : (uint32_t)F32::default_nan,
                h.flags};
    }
    // For results known to be exact, the host's value and flags are the expectation as they stand,
    // without the tininess model.
    if (exact_passthrough) {
        return {h.v, h.flags};
    }
    // Mode 3 is truncation in the x86 rounding-control encoding, so the model receives the
    // truncated result next to the rounded one.
    return model_tiny<F32>(h.v, h.flags, host(3).v, o);
}

std::string show(uint32_t a, uint32_t b, StatusOptions o, int mode, uint32_t z, uint8_t zf, uint64_t e,
                 uint8_t ef)
{
    return hex(a) + " " + hex(b) + " " + describe(o, mode) + ": got " + hex(z) + "/" + hex(zf) + " want "
           + hex(e) + "/" + hex(ef);
}

// The remainder of two singles, with the quotient rounded to nearest, is itself representable as a
// single. The final store therefore loses nothing, and the flags of both loads, the operation and
// the store are merged.
R32 x87_rem32(uint32_t a, uint32_t b, int mode)
{
    host::RX80 xa = host::flds(a), xb = host::flds(b);
    host::RX80 q = host::fprem1(xa.v, xb.v, 64, mode);
    uint8_t sf;
    uint32_t v = host::fstp32(q.v, mode, &sf);
    return {v, (uint8_t)(xa.flags | xb.flags | q.flags | sf)};
}

// Runs each operand pair through all four rounding modes and compares both value and flags. The
// function under test gets the raw operands and must flush them itself, while the reference gets
// the operands already flushed.
void run_binary(const char *name, uint64_t seed, float32 (*ours)(float32, float32, FloatStatus *),
                R32 (*reference)(uint32_t, uint32_t, int), bool remainder = false)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = gen_f32(r);
        // Some pairs share an exponent field, which is where subtraction cancels leading bits and
        // where a remainder's quotient is small.
        uint32_t b = gen_f32(r, r.chance(2) ? (int)F32::exp(a) : -1);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o), fb = flush_in(b, o);
        bool nan_in = F32::is_nan(fa.v) || F32::is_nan(fb.v);
        // Marks remainders that must return the first operand unchanged, because its magnitude is
        // below half the divisor's and the quotient rounds to 0. An exponent gap of two guarantees
        // that; a gap of one does not: 1.5 rem 2 has quotient 0.75, which rounds to 1 and leaves
        // -0.5. The zero tests come first because exponent_of cannot take zero. A NaN divisor also
        // gets through here, but expect_f32 handles NaNs before it looks at this.
        bool passthrough = remainder && F32::exp(fa.v) != F32::exp_max && !F32::is_zero(fb.v)
                           && !F32::is_zero(fa.v)
                           && (F32::exp(fb.v) == F32::exp_max || exponent_of(fa.v) - exponent_of(fb.v) < -1);
        for (int mode = 0; mode < 4; ++mode) {
            // A fresh status for each mode keeps flags from one run out of the next.
            FloatStatus st = make_status(o, mode);
            uint32_t z = ours(a, b, &st);
            auto e = expect_f32([&](int m) { return reference(fa.v, fb.v, m); }, fa.v, fb.v, nan_in, mode, o,
                                passthrough);
            e.flags |= fa.flag | fb.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         show(a, b, o, mode, z, st.exception_flags, e.v, e.flags));
        }
    }
}

} // namespace

TEST(Float32Oracle, Add) { run_binary("float32_add", 101, float32_add, host::addss); }
TEST(Float32Oracle, Sub) { run_binary("float32_sub", 102, float32_sub, host::subss); }
TEST(Float32Oracle, Mul) { run_binary("float32_mul", 103, float32_mul, host::mulss); }
TEST(Float32Oracle, Div) { run_binary("float32_div", 104, float32_div, host::divss); }
TEST(Float32Oracle, Rem) { run_binary("float32_rem", 105, float32_rem, x87_rem32, true); }

namespace {

// Same scheme as run_binary for one operand. The operand is passed twice as the NaN candidate, so
// the two-operand NaN model has only one pattern to choose from. The integral argument skips the
// tininess model: a value rounded to an integer is zero or at least 1 in magnitude, never
// subnormal.
void run_unary(const char *name, uint64_t seed, float32 (*ours)(float32, FloatStatus *),
               R32 (*reference)(uint32_t, int), bool integral)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = r.chance(3) ? host::bits((float)gen_integral_double(r)) : gen_f32(r);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint32_t z = ours(a, &st);
            auto e = expect_f32([&](int m) { return reference(fa.v, m); }, fa.v, fa.v, F32::is_nan(fa.v), mode,
                                o, integral);
            e.flags |= fa.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         show(a, 0, o, mode, z, st.exception_flags, e.v, e.flags));
        }
    }
}

} // namespace

TEST(Float32Oracle, Sqrt) { run_unary("float32_sqrt", 106, float32_sqrt, host::sqrtss, false); }
// Immediate 4 tells roundss to take its rounding mode from MXCSR and leaves inexact reporting on,
// so the mode loop reaches the instruction.
TEST(Float32Oracle, RoundToInt) { run_unary("float32_round_to_int", 107, float32_round_to_int, host::roundss<4>, true); }

TEST(Float32Oracle, MulAdd)
{
    Report report{"float32_muladd"};
    Rng r(108);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = gen_f32(r), b = gen_f32(r);
        // Biased exponent of the product before any carry; one bias of 127 is removed because both
        // fields contain it. For 1.0 times 1.0 this is 127 + 127 - 127 = 127. Giving c this
        // exponent makes addend and product overlap, so that they can cancel. Values outside 1 to
        // 254 are not usable as a normal exponent and fall back to -1.
        int pe = (int)F32::exp(a) + (int)F32::exp(b) - 127;
        uint32_t c = gen_f32(r, r.chance(2) && pe > 0 && pe < 255 ? pe : -1);
        // Covers all eight combinations of the three option bits. Bits 1 and 2 go to the host
        // operation, while bit 4 is applied to its result below.
        int flags = r.below(8);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o), fb = flush_in(b, o), fc = flush_in(c, o);
        bool nan_in = F32::is_nan(fa.v) || F32::is_nan(fb.v) || F32::is_nan(fc.v);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint32_t z = float32_muladd(a, b, c, flags, &st);
            Modelled<F32> e;
            // NaN inputs are modelled without the host: the first NaN in the order a, b, c wins
            // and is made quiet, and invalid is expected only if one of the three is signalling.
            // Infinity times zero plus a quiet NaN therefore expects no flag.
            if (nan_in) {
                bool snan = F32::is_snan(fa.v) || F32::is_snan(fb.v) || F32::is_snan(fc.v);
                uint32_t first = F32::is_nan(fa.v) ? fa.v : F32::is_nan(fb.v) ? fb.v : fc.v;
                e = {o.dnan ? (uint32_t)F32::default_nan : (uint32_t)(first | F32::quiet_bit), (uint8_t)snan};
            } else {
                auto host_at = [&](int m) {
                    R32 h = host::fma_ss(fa.v, fb.v, fc.v, flags & 1, flags & 2, m);
                    // The sign changes after rounding, which matters in the directed modes.
                    // Rounding 1 + 2^-30 upward and then negating gives -(1 + 2^-23), whereas
                    // rounding the negated value upward would give -1.
                    if ((flags & 4) && !F32::is_nan(h.v)) {
                        h.v ^= 0x80000000u;
                    }
                    return h;
                };
                // No operand is a NaN here, so a NaN from the host can only come from an invalid
                // operation and becomes the default NaN; the two zero patterns are never used.
                e = expect_f32(host_at, 0, 0, false, mode, o);
            }
            e.flags |= fa.flag | fb.flag | fc.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         show(a, b, o, mode, z, st.exception_flags, e.v, e.flags) + " c " + hex(c) + " flags "
                             + std::to_string(flags));
        }
    }
}

namespace {

// Conversions to integers through the host's 64-bit conversion, with the range
// of the target: outside it, invalid alone and the saturated value of the sign
// (a NaN counts as positive). Unsigned targets keep the 64-bit conversion's
// flags and add invalid.
template <class Int>
void run_to_int(const char *name, uint64_t seed, Int (*ours)(float32, FloatStatus *),
                int64_t (*reference)(uint64_t, int, uint8_t *), int64_t min, int64_t max, bool unsigned_target,
                bool flushes = true)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = r.chance(4) ? gen_f32(r) : host::bits((float)gen_integral_double(r));
        StatusOptions o = gen_options(r);
        // With flushes false the reference sees the raw subnormal and no 0x40 is expected, even
        // when daz is set.
        Input fa = flushes ? flush_in(a, o) : Input{a, 0};
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            Int z = ours(a, &st);
            uint8_t hf;
            int64_t h = reference(fa.v, mode, &hf);
            bool negative = (fa.v >> 31) && !F32::is_nan(fa.v);
            // On invalid the host returns the same integer, 0x8000000000000000, for NaNs and for
            // overflow of either sign. Replacing it by the extreme of the right sign lets the
            // range test below saturate correctly. A genuine -2^63 converts without invalid and is
            // left alone.
            if (hf & 1) {
                h = negative ? INT64_MIN : INT64_MAX;
            }
            int64_t e;
            uint8_t ef = hf;
            // For 64-bit targets this test never succeeds, and the replacement above already
            // supplies the saturated value with the host's invalid flag.
            if (h < min || h > max) {
                e = h < min ? min : max;
                // Signed: 3e9 to int32 gives 2147483647 with invalid alone, even if the 64-bit
                // conversion was inexact. Unsigned: -1.5 rounded to nearest becomes -2, so the
                // result is 0 with inexact and invalid, 0x21. An input of -0.25 rounds to 0, which
                // is in range, and keeps only inexact.
                if (!unsigned_target) {
                    e = negative ? min : max;
                    ef = 1;
                } else {
                    ef |= 1;
                }
            } else {
                e = h;
            }
            ef |= fa.flag;
            report.check(z == (Int)e && st.exception_flags == ef,
                         show(a, 0, o, mode, (uint32_t)z, st.exception_flags, (uint64_t)e, ef));
        }
    }
}

} // namespace

TEST(Float32Oracle, ToInt32)
{
    run_to_int<int32_t>("float32_to_int32", 109, float32_to_int32, host::cvtss2si64, INT32_MIN, INT32_MAX, false);
}
TEST(Float32Oracle, ToInt32RoundToZero)
{
    run_to_int<int32_t>("float32_to_int32_round_to_zero", 110, float32_to_int32_round_to_zero,
                        host::cvttss2si64, INT32_MIN, INT32_MAX, false);
}
TEST(Float32Oracle, ToInt64)
{
    run_to_int<int64_t>("float32_to_int64", 111, float32_to_int64, host::cvtss2si64, INT64_MIN, INT64_MAX, false);
}
TEST(Float32Oracle, ToInt64RoundToZero)
{
    run_to_int<int64_t>("float32_to_int64_round_to_zero", 112, float32_to_int64_round_to_zero,
                        host::cvttss2si64, INT64_MIN, INT64_MAX, false);
}
TEST(Float32Oracle, ToInt16RoundToZero)
{
    run_to_int<int16_t>("float32_to_int16_round_to_zero", 113, float32_to_int16_round_to_zero,
                        host::cvttss2si64, INT16_MIN, INT16_MAX, false, false);
}
TEST(Float32Oracle, ToUint32)
{
    run_to_int<uint32_t>("float32_to_uint32", 114, float32_to_uint32, host::cvtss2si64, 0, 0xFFFFFFFF, true);
}
TEST(Float32Oracle, ToUint32RoundToZero)
{
    run_to_int<uint32_t>("float32_to_uint32_round_to_zero", 115, float32_to_uint32_round_to_zero,
                         host::cvttss2si64, 0, 0xFFFFFFFF, true);
}
TEST(Float32Oracle, ToUint16RoundToZero)
{
    run_to_int<uint16_t>("float32_to_uint16_round_to_zero", 116, float32_to_uint16_round_to_zero,
                         host::cvttss2si64, 0, 0xFFFF, true);
}

TEST(Float32Oracle, FromIntegers)
{
    Report report{"int32/int64/uint32/uint64_to_float32"};
    Rng r(117);
    for (int i = 0; i < cases_per_op; ++i) {
        // The varying width spreads the values over all magnitudes, and negating some of them in
        // unsigned arithmetic gives negative inputs without signed overflow.
        uint64_t v = pattern(r, 1 + r.below(64));
        if (r.chance(2)) {
            v = 0 - v;
        }
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status({}, mode);
            uint32_t z = int32_to_float32((int32_t)v, &st);
            R32 h = host::cvtsi2ss32((int32_t)v, mode);
            report.check(z == h.v && st.exception_flags == h.flags, "int32 " + hex(v));

            // The status is rebuilt before each conversion, because flags left by the previous one
            // would be compared again.
            st = make_status({}, mode);
            z = int64_to_float32((int64_t)v, &st);
            h = host::cvtsi2ss64((int64_t)v, mode);
            report.check(z == h.v && st.exception_flags == h.flags, "int64 " + hex(v));

            st = make_status({}, mode);
            z = uint32_to_float32((uint32_t)v, &st);
            // Any uint32 fits a signed 64-bit integer, so the host's signed conversion gives the
            // unsigned result directly.
            h = host::cvtsi2ss64((uint32_t)v, mode);
            report.check(z == h.v && st.exception_flags == h.flags, "uint32 " + hex(v));

            st = make_status({}, mode);
            z = uint64_to_float32(v, &st);
            // From 2^63 up the value does not fit the signed conversion, so it is halved with the
            // lost bit ORed into the lowest one. Without that bit, 2^63 + 2^39 + 1 would look like
            // an exact tie and round to even, although it lies above the midpoint.
            h = (int64_t)v >= 0 ? host::cvtsi2ss64((int64_t)v, mode)
                                : host::cvtsi2ss64((int64_t)((v >> 1) | (v & 1)), mode);
            if ((int64_t)v < 0) {
                // Adding one to the exponent field undoes the halving. For v = 2^64 - 1 rounded to
                // nearest, the host returns 2^63, 0x5F000000, and the sum 0x5F800000 is 2^64.
                h.v += 1u << 23;
            }
            report.check(z == h.v && st.exception_flags == h.flags, "uint64 " + hex(v));
        }
    }
}

TEST(Float32Oracle, ToFloatx80)
{
    Report report{"float32_to_floatx80"};
    Rng r(118);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = gen_f32(r);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        // Widening to the extended format is exact, so one rounding mode is enough.
        FloatStatus st = make_status(o, 0);
        floatx80 z = float32_to_floatx80(a, &st);
        host::RX80 h = host::flds(fa.v);
        // The x87 load keeps a NaN's payload. In default-NaN mode only the expected pattern is
        // replaced; the flags, including invalid for a signalling NaN, still come from the load.
        if (F32::is_nan(fa.v) && o.dnan) {
            h.v.low = 0xC000000000000000ULL;
            h.v.high = 0xFFFF;
        }
        report.check(z.low == h.v.low && z.high == h.v.high && st.exception_flags == (h.flags | fa.flag),
                     hex(a) + ": got " + hex(z.high) + ":" + hex(z.low) + " want " + hex(h.v.high) + ":"
                         + hex(h.v.low));
    }
}

namespace {

// Gives each compare predicate the plain function signature that the table needs, shared with the
// comiss references.
template <int pred> int host_pred(uint32_t a, uint32_t b, uint8_t *f) { return host::cmpss<pred>(a, b, f); }

struct PredicateCase {
    const char *name;
    int (*ours)(float32, float32, FloatStatus *);
    int (*reference)(uint32_t, uint32_t, uint8_t *);
};

} // namespace

TEST(Float32Oracle, PredicatesAndCompares)
{
    // The numbers are AVX compare predicates, in which 0x10 swaps quiet and signalling behaviour.
    // Equality and unordered are quiet without it, less-than and less-or-equal are signalling
    // without it, so float32_eq uses 0x10 but float32_lt uses 0x01.
    static const PredicateCase table[] = {
        {"float32_eq", float32_eq, host_pred<0x10>},
        {"float32_le", float32_le, host_pred<0x02>},
        {"float32_lt", float32_lt, host_pred<0x01>},
        {"float32_unordered", float32_unordered, host_pred<0x13>},
        {"float32_eq_quiet", float32_eq_quiet, host_pred<0x00>},
        {"float32_le_quiet", float32_le_quiet, host_pred<0x12>},
        {"float32_lt_quiet", float32_lt_quiet, host_pred<0x11>},
        {"float32_unordered_quiet", float32_unordered_quiet, host_pred<0x03>},
        {"float32_compare", float32_compare, host::comiss<true>},
        {"float32_compare_quiet", float32_compare_quiet, host::comiss<false>},
    };
    for (const PredicateCase &c : table) {
        Report report{c.name};
        // The fixed seed inside the loop gives every row of the table the same operands.
        Rng r(119);
        for (int i = 0; i < cases_per_op; ++i) {
            uint32_t a = gen_f32(r);
            // Flipping the sign makes opposite zeros, which must compare equal, and flipping the
            // lowest bit makes neighbouring values that differ only at the end of the significand.
            uint32_t b = r.chance(4) ? a ^ (r.chance(2) ? 0x80000000u : 1u) : gen_f32(r, (int)F32::exp(a));
            StatusOptions o = gen_options(r);
            Input fa = flush_in(a, o), fb = flush_in(b, o);
            FloatStatus st = make_status(o, 0);
            int z = c.ours(a, b, &st);
            uint8_t hf;
            int e = c.reference(fa.v, fb.v, &hf);
            hf |= fa.flag | fb.flag;
            report.check(z == e && st.exception_flags == hf, hex(a) + " " + hex(b) + ": got " + std::to_string(z)
                                                                 + " want " + std::to_string(e));
        }
    }
}

TEST(Float32Oracle, MinMax)
{
    for (int is_max = 0; is_max < 2; ++is_max) {
        Report report{is_max ? "float32_max" : "float32_min"};
        Rng r(120 + is_max);
        for (int i = 0; i < cases_per_op; ++i) {
            uint32_t a = gen_f32(r);
            uint32_t b = r.chance(4) ? a ^ 0x80000000u : gen_f32(r, (int)F32::exp(a));
            StatusOptions o = gen_options(r);
            Input fa = flush_in(a, o), fb = flush_in(b, o);
            FloatStatus st = make_status(o, 0);
            uint32_t z = is_max ? float32_max(a, b, &st) : float32_min(a, b, &st);
            uint32_t e;
            uint8_t ef = 0;
            // minss and maxss return their second operand for a NaN or for two zeros, so both
            // cases are modelled here and do not reach the host.
            if (F32::is_nan(fa.v) || F32::is_nan(fb.v)) {
                e = (uint32_t)model_nan2<F32>(fa.v, fb.v, o.dnan);
                ef = F32::is_snan(fa.v) || F32::is_snan(fb.v);
            } else if (F32::is_zero(fa.v) && F32::is_zero(fb.v)) {
                // Only the sign bits can differ: AND yields -0 only if both are negative, which is
                // the maximum, and OR yields -0 if either is, which is the minimum.
                e = is_max ? (fa.v & fb.v) : (fa.v | fb.v);
            } else {
                // Only the value is taken from the host. Its flags are dropped, so apart from
                // flushing no flag is expected here, even for subnormal operands.
                e = (is_max ? host::maxss(fa.v, fb.v, 0) : host::minss(fa.v, fb.v, 0)).v;
            }
            ef |= fa.flag | fb.flag;
            report.check(z == e && st.exception_flags == ef, hex(a) + " " + hex(b) + ": got " + hex(z) + " want " + hex(e));
        }
    }
}

TEST(Float32Oracle, Scalbn)
{
    Report report{"float32_scalbn"};
    Rng r(122);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = gen_f32(r);
        int n = r.chance(8) ? (int)r.below(4000) - 2000 : (int)r.below(340) - 170;
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        // Nonzero finite singles span 2^-149 to just under 2^128, so a shift of 512 already pushes
        // any of them out of range and larger ones give the same result. The function under test
        // still receives the full n.
        int clamped = n > 512 ? 512 : n < -512 ? -512 : n;
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint32_t z = float32_scalbn(a, n, &st);
            // Scaling in the extended format is exact, since even 2^-149 scaled by 2^-512 is far
            // inside its exponent range. The store to single is then the only rounding.
            auto host_at = [&](int m) {
                host::RX80 xa = host::flds(fa.v);
                host::RX80 s = host::fscale(xa.v, host::fild32(clamped).v, 64, m);
                uint8_t sf;
                uint32_t v = host::fstp32(s.v, m, &sf);
                return R32{v, (uint8_t)(xa.flags | s.flags | sf)};
            };
            auto e = expect_f32(host_at, fa.v, fa.v, F32::is_nan(fa.v), mode, o);
            e.flags |= fa.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         show(a, (uint32_t)n, o, mode, z, st.exception_flags, e.v, e.flags));
        }
    }
}

// Half precision, IEEE interpretation, against F16C; the alternative
// interpretation (exponent 31 an ordinary exponent, no infinities or NaNs) is
// derived from the IEEE conversion of half the value.
TEST(Float16Oracle, FromFloat32)
{
    Report report{"float32_to_float16"};
    Rng r(123);
    for (int i = 0; i < cases_per_op; ++i) {
        // Exponent fields 99 to 142 stand for 2^-28 up to the binade of 2^15, which covers
        // vanishing results, half-precision subnormals and the rounding at the top of the range.
        uint32_t a = r.chance(2) ? gen_f32(r, 127 + (int)r.below(44) - 28) : gen_f32(r);
        int ieee = !r.chance(4);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint16_t z = float32_to_float16(a, ieee, &st);
            uint8_t ef;
            uint32_t e;
            uint16_t sign = (uint16_t)((fa.v >> 31) << 15);
            if (F32::is_nan(fa.v)) {
                ef = F32::is_snan(fa.v);
                uint32_t payload = (fa.v >> 13) & 0x3FF;
                // The alternative format has no NaN, so a NaN becomes a signed zero. In IEEE
                // format the top ten payload bits survive with the quiet bit set: 0x7F802000 gives
                // 0x7E01. If those bits are all zero, as for 0x7F800001, the default 0xFE00
                // results, whatever the input's sign.
                e = !ieee ? sign : (o.dnan || payload == 0) ? 0xFE00 : (sign | 0x7E00 | payload);
            } else if (!ieee && F32::exp(fa.v) == F32::exp_max) {
                e = sign | 0x7FFF;
                ef = 1;
            } else if (!ieee && F32::exp(fa.v) >= 127 + 16) {
                // 65536 and up: the same significand as half the value, one
                // exponent higher; what overflows there is invalid here.
                uint8_t hf;
                // Taking one from the exponent field halves the input. 65536 becomes 32768, which
                // converts to 0x7800, and adding 0x400 gives 0x7C00, the alternative encoding of
                // 65536.
                uint16_t h = host::cvtps2ph(fa.v - (1u << 23), mode, &hf);
                // Overflow is read from the flag and not from the result, because in modes that
                // round toward zero an overflow returns the largest finite value.
                if (hf & 0x08) {
                    e = sign | 0x7FFF;
                    ef = 0x21;
                } else {
                    e = h + 0x400u;
                    ef = hf;
                }
            } else {
                uint8_t hf, rzf;
                uint16_t h = host::cvtps2ph(fa.v, mode, &hf);
                uint16_t rz = host::cvtps2ph(fa.v, 3, &rzf);
                // When tininess is judged before rounding, the truncated result decides. A value
                // just under 2^-14 may round up to the normal 0x0400, yet it truncates to 0x03FF
                // and so still underflows.
                if (o.before && (hf & 0x20) && (rz & 0x7FFF) < 0x0400) {
                    hf |= 0x10;
                }
                e = h;
                ef = hf;
                // Rounding up to 0x7C00 overflows in IEEE format, but here it is the ordinary
                // number 65536, so only inexact remains. An input of 65535 rounded to nearest
                // takes this path.
                if (!ieee && (h & 0x7FFF) == 0x7C00) {
                    ef = 0x20;
                }
            }
            ef |= fa.flag;
            report.check(z == e && st.exception_flags == ef,
                         hex(a) + (ieee ? " ieee " : " alt ") + describe(o, mode) + ": got " + hex(z) + "/"
                             + hex(st.exception_flags) + " want " + hex(e) + "/" + hex(ef));
        }
    }
}

TEST(Float16Oracle, ToFloat32)
{
    Report report{"float16_to_float32"};
    for (uint32_t a = 0; a < 0x10000; ++a) {
        // All 65536 inputs run three times: IEEE, IEEE with default NaNs, and the alternative
        // format.
        for (int variant = 0; variant < 3; ++variant) {
            int ieee = variant != 2;
            FloatStatus st{};
            st.default_nan_mode = variant == 1;
            uint32_t z = float16_to_float32((uint16_t)a, ieee, &st);
            uint8_t hf;
            uint32_t e;
            if (!ieee && (a & 0x7C00) == 0x7C00) {
                // Exponent 31 is an ordinary exponent: twice the value of exponent 30.
                e = host::cvtph2ps((uint16_t)(a - 0x400), &hf) + (1u << 23);
            } else {
                e = host::cvtph2ps((uint16_t)a, &hf);
                if (st.default_nan_mode && F32::is_nan(e)) {
                    e = 0xFFC00000;
                }
            }
            report.check(z == e && st.exception_flags == hf, hex(a) + ": got " + hex(z) + " want " + hex(e));
        }
    }
}

// exp2 is computed to within the format: compared with the host's extended
// exp2, one unit in the last place at most, inexact for non-integral inputs.
TEST(Float32Exp2, WithinOneUlpOfHost)
{
    Report report{"float32_exp2"};
    Rng r(124);
    for (int i = 0; i < cases_per_op; ++i) {
        // The first form gives -200 up to almost 200 in thousandths, passing both the overflow and
        // the underflow limit; the second gives magnitudes from 2^-6 to just under 2^6.
        uint32_t a = r.chance(2) ? host::bits((float)((double)(int)r.below(400) - 200 + (r.next() % 1000) / 1000.0))
                                 : gen_f32(r, 127 + (int)r.below(12) - 6);
        if (F32::is_nan(a) || F32::exp(a) == F32::exp_max) {
            continue;
        }
        FloatStatus st{};
        uint32_t z = float32_exp2(a, &st);
        long double ref = exp2l((long double)host::f(a));
        float nearest = (float)ref;
        uint32_t e = host::bits(nearest);
        bool integral = std::floor(host::f(a)) == host::f(a);
        // An integral input from -149 to 127 gives a power of two that a single holds exactly, the
        // lowest being the smallest subnormal. Such results must match bit for bit and raise no
        // flags.
        bool exact_result = integral && ref >= 0x1p-149L && ref <= 0x1p127L;
        // Bit patterns of non-negative floats are ordered like integers, so their difference
        // counts units in the last place. Infinity is one step from the largest finite value and
        // counts as close to it.
        int64_t ulps = (int64_t)z - (int64_t)e;
        bool close = ulps >= -1 && ulps <= 1;
        // For inexact results only the inexact bit is required; overflow and underflow flags are
        // not compared.
        bool flags_ok = exact_result ? st.exception_flags == 0 : (st.exception_flags & 0x20) != 0;
        report.check(close && (!exact_result || z == e) && flags_ok,
                     hex(a) + ": got " + hex(z) + "/" + hex(st.exception_flags) + " want " + hex(e));
    }
}
