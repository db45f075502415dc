// Double-precision operations against the host's SSE, FMA and x87 units, in all
// four rounding modes, results and flags.
#include "tests/softfloat/oracle.h"

using namespace oracle;
using host::R64;

namespace {

// Holds the operand as the host receives it and the flag owed for changing it. The host is handed
// a value that is already zero, so the flush flag has to travel beside it and be merged into the
// expected flags later.
struct Input {
    uint64_t v;
    uint8_t flag;
};
// A subnormal under daz keeps just its sign: 0x8000000000000001 turns into 0x8000000000000000 with
// flag 0x40. Other inputs, and subnormals without daz, come back unchanged with no flag.
Input flush_in(uint64_t a, StatusOptions o)
{
    if (o.daz && F64::is_subnormal(a)) {
        return {a & F64::sign_bit, 0x40};
    }
    return {a, 0};
}

// Expected float64 result of an operation the host computes under the same
// rounding mode, with the NaN, flush and tininess rules applied on top.
// Integral results (`integral`) cannot be tiny; a remainder that is the
// dividend itself (`passthrough`) is returned as it is.
template <class Host>
Modelled<F64> expect_f64(Host host, uint64_t nan_a, uint64_t nan_b, bool has_nan_input, int mode,
                         StatusOptions o, bool integral = false)
{
    // The callable takes a mode, instead of a finished result being passed in, because the
    // tininess rule below runs the same operation a second time in mode 3.
    R64 h = host(mode);
    if (F64::is_nan(h.v)) {
        // Without a NaN operand the NaN came from an invalid operation, such as infinity minus
        // infinity, and the default NaN is expected whatever bits the host chose. The host's flags
        // are kept in both cases.
        return {has_nan_input ? model_nan2<F64>(nan_a, nan_b, o.dnan) : F64::default_nan, h.flags};
    }
    if (integral) {
        return {h.v, h.flags};
    }
    // Mode 3 truncates, so its result shows on which side of the smallest normal the exact value
    // lay. A value just below 2^-1022 can round to 0x0010000000000000 in mode 0, while truncation
    // leaves 0x000FFFFFFFFFFFFF.
    return model_tiny<F64>(h.v, h.flags, host(3).v, o);
}

// Binary exponent of a finite non-zero double, subnormals included.
int exponent_of(uint64_t a)
{
    // With the sign left in, the leading-zero count of a negative subnormal would be 0.
    uint64_t m = a & ~F64::sign_bit;
    if (F64::exp(m)) {
        return (int)F64::exp(m);
    }
    // Extends the biased scale below 1. A subnormal led by bit 51 has 12 leading zeros and gives
    // 0; the smallest, 1, has 63 and gives -51. Zero must be excluded by the caller, as the count
    // is undefined for it.
    return 1 - (__builtin_clzll(m) - 11);
}

using BinaryOp = float64 (*)(float64, float64, FloatStatus *);
using HostBinary = R64 (*)(uint64_t, uint64_t, int);

// Runs one operation over random operand pairs and options, in four rounding modes per pair. The
// function under test gets the raw operands and must flush them itself; the host gets the flushed
// ones, and what it cannot know (NaN choice, flush flags, tininess) is added by expect_f64 and the
// merge after it.
void run_binary(const char *name, uint64_t seed, BinaryOp ours, HostBinary reference, bool remainder = false)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = gen_f64(r);
        // Reusing the exponent of a for some pairs brings the magnitudes close together, where
        // subtraction cancels and remainders have small quotients.
        uint64_t b = gen_f64(r, r.chance(2) ? (int)F64::exp(a) : -1);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o), fb = flush_in(b, o);
        bool nan_in = F64::is_nan(fa.v) || F64::is_nan(fb.v);
        for (int mode = 0; mode < 4; ++mode) {
            // A fresh status for each mode keeps flags raised in one pass out of the next
            // comparison.
            FloatStatus st = make_status(o, mode);
            uint64_t z = ours(a, b, &st);
            // The remainder returns a dividend far below the divisor unchanged.
            bool finite = F64::exp(fa.v) != F64::exp_max && !F64::is_zero(fb.v);
            // An exponent gap below -1 means |a| < |b|/2, so the nearest quotient is 0 and a
            // itself is the result, even if subnormal. A gap of -1 is not enough: 1.5 and 2 have
            // quotient 0.75, which rounds to 1 and leaves -0.5. The zero tests come first because
            // exponent_of cannot take zero. A NaN divisor also passes this test, but expect_f64
            // returns its NaN before looking at the argument.
            bool passthrough = remainder && finite && !F64::is_zero(fa.v)
                               && (F64::exp(fb.v) == F64::exp_max || exponent_of(fa.v) - exponent_of(fb.v) < -1);
            auto e = expect_f64([&](int m) { return reference(fa.v, fb.v, m); }, fa.v, fb.v, nan_in,
                                mode, o, passthrough);
            e.flags |= fa.flag | fb.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         hex(a) + " " + hex(b) + " " + describe(o, mode) + ": got " + hex(z) + "/"
                             + hex(st.exception_flags) + " want " + hex(e.v) + "/" + hex(e.flags));
        }
    }
}

// Computes the remainder in extended format at 64-bit precision. Widening the operands is exact
// and the remainder of two doubles is itself a double, so the detour adds no rounding. Flags are
// gathered from all four steps, since loading a signalling NaN already raises invalid.
R64 x87_rem64(uint64_t a, uint64_t b, int mode)
{
    host::RX80 xa = host::fldl(a), xb = host::fldl(b);
    host::RX80 q = host::fprem1(xa.v, xb.v, 64, mode);
    uint8_t store_flags;
    uint64_t v = host::fstp64(q.v, mode, &store_flags);
    return {v, (uint8_t)(xa.flags | xb.flags | q.flags | store_flags)};
}

} // namespace

TEST(Float64Oracle, Add) { run_binary("float64_add", 1, float64_add, host::addsd); }
TEST(Float64Oracle, Sub) { run_binary("float64_sub", 2, float64_sub, host::subsd); }
TEST(Float64Oracle, Mul) { run_binary("float64_mul", 3, float64_mul, host::mulsd); }
TEST(Float64Oracle, Div) { run_binary("float64_div", 4, float64_div, host::divsd); }
TEST(Float64Oracle, Rem) { run_binary("float64_rem", 5, float64_rem, x87_rem64, true); }

namespace {

using UnaryOp = float64 (*)(float64, FloatStatus *);
using HostUnary = R64 (*)(uint64_t, int);

// With `integral` set, expect_f64 skips the tininess rule. With `restores_mode` set, the check
// also demands that the status still holds the rounding mode it was given.
void run_unary(const char *name, uint64_t seed, UnaryOp ours, HostUnary reference, bool integral,
               bool restores_mode = false)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = r.chance(3) ? host::bits(gen_integral_double(r)) : gen_f64(r);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint64_t z = ours(a, &st);
            // The single operand stands in both NaN positions, so the two-operand rule can pick
            // nothing else.
            auto e = expect_f64([&](int m) { return reference(fa.v, m); }, fa.v, fa.v, F64::is_nan(fa.v),
                                mode, o, integral);
            e.flags |= fa.flag;
            bool mode_kept = !restores_mode || st.rounding_mode == mode;
            report.check(z == e.v && st.exception_flags == e.flags && mode_kept,
                         hex(a) + " " + describe(o, mode) + ": got " + hex(z) + "/"
                             + hex(st.exception_flags) + " want " + hex(e.v) + "/" + hex(e.flags));
        }
    }
}

} // namespace

TEST(Float64Oracle, Sqrt) { run_unary("float64_sqrt", 6, float64_sqrt, host::sqrtsd, false); }
// Immediate 4 tells the instruction to round by the current mode, so the four passes can expect
// different values.
TEST(Float64Oracle, RoundToInt) { run_unary("float64_round_to_int", 7, float64_round_to_int, host::roundsd<4>, true); }
TEST(Float64Oracle, TruncToInt)
{
    // Immediate 3 truncates whatever the current mode is. The four passes therefore expect one
    // value, and the last argument checks that the caller's mode survives.
    run_unary("float64_trunc_to_int", 8, float64_trunc_to_int, host::roundsd<3>, true, true);
}

TEST(Float64Oracle, MulAdd)
{
    Report report{"float64_muladd"};
    Rng r(9);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = gen_f64(r);
        uint64_t b = gen_f64(r);
        // The addend is often placed where it cancels or straddles the product.
        int pe = (int)F64::exp(a) + (int)F64::exp(b) - 1023;
        // The sum of biased exponents less one bias is the exponent of the product: 2.0 and 4.0
        // give 1024 + 1025 - 1023 = 1026, that of 8.0. Outside 1 to 2046 no normal double has that
        // exponent, and the hint is dropped.
        uint64_t c = gen_f64(r, r.chance(2) && pe > 0 && pe < 2047 ? pe : -1);
        int flags = r.below(8);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o), fb = flush_in(b, o), fc = flush_in(c, o);
        bool nan_in = F64::is_nan(fa.v) || F64::is_nan(fb.v) || F64::is_nan(fc.v);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint64_t z = float64_muladd(a, b, c, flags, &st);
            Modelled<F64> e;
            if (nan_in) {
                // Three-operand rule: the first NaN of a, b, c; invalid only for a
                // signalling one, even for infinity times zero.
                bool snan = F64::is_snan(fa.v) || F64::is_snan(fb.v) || F64::is_snan(fc.v);
                uint64_t first = F64::is_nan(fa.v) ? fa.v : F64::is_nan(fb.v) ? fb.v : fc.v;
                // No host run is involved here. The chosen NaN keeps its sign and payload and
                // gains the quiet bit; flags of flushed operands are still added below.
                e = {o.dnan ? F64::default_nan : first | F64::quiet_bit, (uint8_t)(snan ? 1 : 0)};
            } else {
                auto host_at = [&](int m) {
                    R64 h = host::fma_sd(fa.v, fb.v, fc.v, flags & 1, flags & 2, m);
                    // Bit 4 negates after rounding, which matters in the directed modes. Rounding
                    // 1 + tiny upwards and then negating gives -(1 + 2^-52), whereas rounding the
                    // negated value upwards would give -1. A NaN is left for expect_f64 to
                    // replace.
                    if ((flags & 4) && !F64::is_nan(h.v)) {
                        h.v ^= F64::sign_bit;
                    }
                    return h;
                };
                e = expect_f64(host_at, 0, 0, false, mode, o);
            }
            e.flags |= fa.flag | fb.flag | fc.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         hex(a) + " " + hex(b) + " " + hex(c) + " flags " + std::to_string(flags) + " "
                             + describe(o, mode) + ": got " + hex(z) + "/" + hex(st.exception_flags)
                             + " want " + hex(e.v) + "/" + hex(e.flags));
        }
    }
}

TEST(Float64Oracle, ToFloat32)
{
    Report report{"float64_to_float32"};
    Rng r(10);
    for (int i = 0; i < cases_per_op; ++i) {
        // The hint runs from 746 to 1045, a span that includes 897, the double exponent of the
        // smallest normal float32, so results fall on both sides of the subnormal border.
        uint64_t a = r.chance(2) ? gen_f64(r, 1023 - 127 + (int)r.below(300) - 150) : gen_f64(r);
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint32_t z = float64_to_float32(a, &st);
            host::R32 h = host::cvtsd2ss(fa.v, mode);
            Modelled<F32> e;
            if (F64::is_nan(fa.v)) {
                // The NaN record keeps the top 23 payload bits; none left gives the default NaN.
                uint32_t payload = (uint32_t)((fa.v & F64::frac_mask) >> 29);
                // 0x7FF0000000000001 has payload 1 >> 29 = 0 and expects the default NaN, though
                // still with invalid. 0x7FF8000020000000 has payload 0x400001 and becomes
                // 0x7FC00001.
                uint32_t q = (uint32_t)(fa.v >> 32 & 0x80000000u) | 0x7FC00000u | payload;
                e = {(o.dnan || payload == 0) ? (uint32_t)F32::default_nan : q,
                     (uint8_t)(F64::is_snan(fa.v) ? 1 : 0)};
            } else {
                e = model_tiny<F32>(h.v, h.flags, host::cvtsd2ss(fa.v, 3).v, o);
            }
            e.flags |= fa.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         hex(a) + " " + describe(o, mode) + ": got " + hex(z) + "/" + hex(st.exception_flags)
                             + " want " + hex(e.v) + "/" + hex(e.flags));
        }
    }
}

TEST(Float64Oracle, FromFloat32)
{
    Report report{"float32_to_float64"};
    Rng r(11);
    for (int i = 0; i < cases_per_op; ++i) {
        uint32_t a = gen_f32(r);
        StatusOptions o = gen_options(r);
        uint32_t fa = a;
        uint8_t fl = 0;
        // The flush is written out because flush_in handles doubles.
        if (o.daz && F32::is_subnormal(a)) {
            fa = a & 0x80000000u;
            fl = 0x40;
        }
        FloatStatus st = make_status(o, r.below(4));
        uint64_t z = float32_to_float64(a, &st);
        // Widening is exact and the smallest float32 subnormal, 2^-149, is a normal double. Mode 0
        // therefore serves whatever mode the status holds, and no tininess rule is applied.
        R64 h = host::cvtss2sd(fa, 0);
        if (F64::is_nan(h.v) && o.dnan) {
            h.v = F64::default_nan;
        }
        report.check(z == h.v && st.exception_flags == (h.flags | fl),
                     hex(a) + " " + describe(o, st.rounding_mode) + ": got " + hex(z) + " want " + hex(h.v));
    }
}

namespace {

// Conversions to signed integers: the host's integer indefinite becomes the
// saturated value of the sign (a NaN counts as positive), with invalid alone.
template <class Int, class Ours, class Host>
void run_to_int(const char *name, uint64_t seed, Ours ours, Host reference, Int min, Int max,
                bool flushes = true)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = r.chance(4) ? gen_f64(r) : host::bits(gen_integral_double(r));
        StatusOptions o = gen_options(r);
        Input fa = flushes ? flush_in(a, o) : Input{a, 0};
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            Int z = ours(a, &st);
            uint8_t hf;
            int64_t h = reference(fa.v, mode, &hf);
            Int e;
            uint8_t ef = hf;
            // Excluding NaN here is what sends a NaN with its sign bit set to max instead of min.
            bool negative = (fa.v >> 63) && !F64::is_nan(fa.v);
            // The range test matters when the host converts to a wider type than Int. For int16_t,
            // 40000.5 converts to 40000 with inexact alone; the test turns that into 32767 with
            // invalid, dropping inexact.
            if ((hf & 1) || h < (int64_t)min || h > (int64_t)max) {
                e = negative ? min : max;
                ef = 1;
            } else {
                e = (Int)h;
            }
            ef |= fa.flag;
            report.check(z == e && st.exception_flags == ef,
                         hex(a) + " " + describe(o, mode) + ": got " + hex((uint64_t)z) + "/"
                             + hex(st.exception_flags) + " want " + hex((uint64_t)e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(Float64Oracle, ToInt32)
{
    run_to_int<int32_t>("float64_to_int32", 12, float64_to_int32, host::cvtsd2si32, INT32_MIN, INT32_MAX);
}
// The host instruction truncates in any mode, so the same value is expected in all four passes.
TEST(Float64Oracle, ToInt32RoundToZero)
{
    run_to_int<int32_t>("float64_to_int32_round_to_zero", 13, float64_to_int32_round_to_zero,
                        host::cvttsd2si32, INT32_MIN, INT32_MAX);
}
TEST(Float64Oracle, ToInt64)
{
    run_to_int<int64_t>("float64_to_int64", 14, float64_to_int64, host::cvtsd2si64, INT64_MIN, INT64_MAX);
}
TEST(Float64Oracle, ToInt64RoundToZero)
{
    run_to_int<int64_t>("float64_to_int64_round_to_zero", 15, float64_to_int64_round_to_zero,
                        host::cvttsd2si64, INT64_MIN, INT64_MAX);
}
TEST(Float64Oracle, ToInt16RoundToZero)
{
    // No input flush for this conversion.
    run_to_int<int16_t>("float64_to_int16_round_to_zero", 16, float64_to_int16_round_to_zero,
                        host::cvttsd2si64, INT16_MIN, INT16_MAX, false);
}

TEST(Float64Oracle, FromIntegers)
{
    Report report{"int32/int64_to_float64"};
    Rng r(22);
    for (int i = 0; i < cases_per_op; ++i) {
        // Varying the width from 1 to 64 bits covers small integers as well as those above 2^53,
        // where rounding starts: 2^53 + 1 becomes 2^53 in mode 0 but 2^53 + 2 when rounding up.
        uint64_t v = pattern(r, 1 + r.below(64));
        if (r.chance(2)) {
            v = 0 - v;
        }
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status({}, mode);
            R64 h = host::cvtsi2sd64((int64_t)v, mode);
            uint64_t z = int64_to_float64((int64_t)v, &st);
            report.check(z == h.v && st.exception_flags == h.flags, "int64 " + hex(v));

            st = make_status({}, mode);
            // This conversion takes no status: 32 bits fit in the 53-bit significand, so it is
            // exact and just the value is compared.
            z = int32_to_float64((int32_t)v);
            report.check(z == host::cvtsi2sd64((int32_t)v, mode).v, "int32 " + hex(v));
        }
    }
}

namespace {

// The predicate is an instruction immediate and must be a compile-time constant. The wrapper fixes
// it and gives a plain function whose address fits the table.
template <int pred> int host_pred(uint64_t a, uint64_t b, uint8_t *f) { return host::cmpsd<pred>(a, b, f); }

struct PredicateCase {
    const char *name;
    int (*ours)(float64, float64, FloatStatus *);
    int (*reference)(uint64_t, uint64_t, uint8_t *);
};

} // namespace

TEST(Float64Oracle, PredicatesAndCompares)
{
    // Bit 0x10 of the code switches between the quiet and signalling form of a relation. Equality
    // and unordered are quiet without it, less and less-or-equal are signalling, so it appears on
    // opposite sides in the two halves.
    static const PredicateCase table[] = {
        {"float64_eq", float64_eq, host_pred<0x10>},
        {"float64_le", float64_le, host_pred<0x02>},
        {"float64_lt", float64_lt, host_pred<0x01>},
        {"float64_unordered", float64_unordered, host_pred<0x13>},
        {"float64_eq_quiet", float64_eq_quiet, host_pred<0x00>},
        {"float64_le_quiet", float64_le_quiet, host_pred<0x12>},
        {"float64_lt_quiet", float64_lt_quiet, host_pred<0x11>},
        {"float64_unordered_quiet", float64_unordered_quiet, host_pred<0x03>},
        {"float64_compare", float64_compare, host::comisd<true>},
        {"float64_compare_quiet", float64_compare_quiet, host::comisd<false>},
    };
    for (const PredicateCase &c : table) {
        Report report{c.name};
        // Reseeding per row starts each predicate from the same generator state.
        Rng r(23);
        for (int i = 0; i < cases_per_op; ++i) {
            uint64_t a = gen_f64(r);
            // Flipping the sign bit gives opposite values, among them +0 against -0, which compare
            // equal. Flipping the last bit gives the closest unequal neighbour.
            uint64_t b = r.chance(4) ? a ^ (r.chance(2) ? F64::sign_bit : 1) : gen_f64(r, (int)F64::exp(a));
            StatusOptions o = gen_options(r);
            Input fa = flush_in(a, o), fb = flush_in(b, o);
            FloatStatus st = make_status(o, 0);
            int z = c.ours(a, b, &st);
            uint8_t hf;
            int e = c.reference(fa.v, fb.v, &hf);
            hf |= fa.flag | fb.flag;
            report.check(z == e && st.exception_flags == hf, hex(a) + " " + hex(b) + " " + describe(o, 0)
                                                                 + ": got " + std::to_string(z) + " want "
                                                                 + std::to_string(e));
        }
    }
}

