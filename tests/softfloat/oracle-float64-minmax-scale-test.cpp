// Double-precision minimum, maximum, scaling and unsigned conversions against
// the host's SSE and x87 units.
#include "tests/softfloat/oracle.h"

using namespace oracle;
using host::R64;

namespace {

// Pairs the operand given to the host with the flag raised by flushing it, which has to be added
// to the host's flags later.
struct Input {
    uint64_t v;
    uint8_t flag;
};
// Under daz a subnormal is reduced to its sign bit, giving a signed zero, and 0x40 is reported.
Input flush_in(uint64_t a, StatusOptions o)
{
    if (o.daz && F64::is_subnormal(a)) {
        return {a & F64::sign_bit, 0x40};
    }
    return {a, 0};
}

// Turns a host result into the expected one. A NaN keeps the host's flags but takes its pattern
// from the model or the default; other results go through the tininess model together with the
// host's result in mode 3, truncation. The callable can therefore run twice for one expectation.
template <class Host>
Modelled<F64> expect_f64(Host host, uint64_t nan_a, bool has_nan_input, int mode, StatusOptions o)
{
    R64 h = host(mode);
    if (F64::is_nan(h.v)) {
        return {has_nan_input ? model_nan2<F64>(nan_a, nan_a, o.dnan) : F64::default_nan, h.flags};
    }
    return model_tiny<F64>(h.v, h.flags, host(3).v, o);
}

} // namespace

namespace {

// Unsigned conversions go through the 64-bit signed conversion: its flags stay,
// and a value outside the range adds invalid and saturates.
template <class UInt, class Ours, class Host>
void run_to_uint(const char *name, uint64_t seed, Ours ours, Host reference, uint64_t max)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = r.chance(4) ? gen_f64(r) : host::bits(gen_integral_double(r));
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            UInt z = ours(a, &st);
            uint8_t hf;
            int64_t h = reference(fa.v, mode, &hf);
            // The host answers NaN and overflow alike with INT64_MIN. Left as it is, 1e19 would
            // look negative and be expected as 0; the replacement sends it, and NaNs of either
            // sign, to the upper limit.
            if (hf & 1) {
                h = ((fa.v >> 63) && !F64::is_nan(fa.v)) ? INT64_MIN : INT64_MAX;
            }
            UInt e;
            uint8_t ef = hf;
            // The test is on the converted integer, not on the input. Truncating -0.5 gives 0,
            // which is valid and merely inexact, while -1.5 gives -1 and expects 0 with both
            // inexact and invalid.
            if (h < 0) {
                e = 0;
                ef |= 1;
            } else if ((uint64_t)h > max) {
                e = (UInt)max;
                ef |= 1;
            } else {
                e = (UInt)h;
            }
            ef |= fa.flag;
            report.check(z == e && st.exception_flags == ef,
                         hex(a) + " " + describe(o, mode) + ": got " + hex(z) + "/" + hex(st.exception_flags)
                             + " want " + hex(e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(Float64Oracle, ToUint32)
{
    run_to_uint<uint32_t>("float64_to_uint32", 17, float64_to_uint32, host::cvtsd2si64, 0xFFFFFFFF);
}
TEST(Float64Oracle, ToUint32RoundToZero)
{
    run_to_uint<uint32_t>("float64_to_uint32_round_to_zero", 18, float64_to_uint32_round_to_zero,
                          host::cvttsd2si64, 0xFFFFFFFF);
}
TEST(Float64Oracle, ToUint16RoundToZero)
{
    run_to_uint<uint16_t>("float64_to_uint16_round_to_zero", 19, float64_to_uint16_round_to_zero,
                          host::cvttsd2si64, 0xFFFF);
}

namespace {

// float64 to uint64: saturating, computed directly. The host converts values
// below 2^63 itself; the values from 2^63 up are integers, exact.
template <bool truncate> uint64_t expect_uint64(uint64_t a, int mode, uint8_t *flags)
{
    *flags = 0;
    // NaNs must be handled first: every comparison below is false for them, and they would fall
    // through to the signed conversion.
    if (F64::is_nan(a)) {
        *flags = 1;
        return ~0ULL;
    }
    double x = host::d(a);
    // The limit is 2^64, the first double above the uint64 range.
    if (x >= 18446744073709551616.0) {
        *flags = 1;
        return ~0ULL;
    }
    if (x >= 9223372036854775808.0) {
        // Subtracting 2^63 is exact and brings the value into signed range. Doubles this large are
        // multiples of 2048, so neither truncation nor the fixed mode 0 can change the result:
        // 2^63 + 2048 converts as 2048 and gets the top bit added back.
        return (uint64_t)host::cvttsd2si64(host::bits(x - 9223372036854775808.0), 0, flags)
               + 0x8000000000000000ULL;
    }
    if (x <= -9223372036854775808.0) {
        *flags = 1;
        return 0;
    }
    int64_t v = truncate ? host::cvttsd2si64(a, mode, flags) : host::cvtsd2si64(a, mode, flags);
    // The rounding mode decides for small negative inputs. -0.5 rounded down is -1 and gives 0
    // with invalid alone, while rounded to nearest it is 0 with the host's inexact flag. The
    // assignment drops inexact, unlike run_to_uint, which keeps it.
    if (v < 0) {
        *flags = 1;
        return 0;
    }
    return (uint64_t)v;
}

// The truncate parameter selects only the reference conversion, so it has to agree with the
// rounding of the function passed in.
template <bool truncate> void run_to_uint64(const char *name, uint64_t seed,
                                            uint64_t (*ours)(float64, FloatStatus *))
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = r.chance(4) ? gen_f64(r) : host::bits(gen_integral_double(r));
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint64_t z = ours(a, &st);
            uint8_t ef;
            uint64_t e = expect_uint64<truncate>(fa.v, mode, &ef);
            ef |= fa.flag;
            report.check(z == e && st.exception_flags == ef,
                         hex(a) + " " + describe(o, mode) + ": got " + hex(z) + "/" + hex(st.exception_flags)
                             + " want " + hex(e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(Float64Oracle, ToUint64) { run_to_uint64<false>("float64_to_uint64", 20, float64_to_uint64); }
TEST(Float64Oracle, ToUint64RoundToZero)
{
    run_to_uint64<true>("float64_to_uint64_round_to_zero", 21, float64_to_uint64_round_to_zero);
}

TEST(Float64Oracle, FromUnsigned)
{
    Report report{"uint32/uint64_to_float64"};
    Rng r(27);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t v = pattern(r, 1 + r.below(64));
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status({}, mode);
            uint64_t z = uint32_to_float64((uint32_t)v, &st);
            // Every uint32 is exact in a double and fits the signed conversion, so the result is
            // the same in all four modes.
            R64 h = host::cvtsi2sd64((uint32_t)v, mode);
            report.check(z == h.v && st.exception_flags == h.flags, "uint32 " + hex(v));

            st = make_status({}, mode);
            z = uint64_to_float64(v, &st);
            // Halving with the lost bit kept as sticky, converting and doubling
            // gives the correctly rounded value of a number of 2^63 or more.
            R64 e = (int64_t)v >= 0 ? host::cvtsi2sd64((int64_t)v, mode)
                                    : host::cvtsi2sd64((int64_t)((v >> 1) | (v & 1)), mode);
            if ((int64_t)v < 0) {
                // One step in the exponent field doubles the value. For v = 2^63 the host converts
                // 2^62, 0x43D0000000000000, and the sum is 0x43E0000000000000.
                e.v += 1ULL << 52;
            }
            report.check(z == e.v && st.exception_flags == e.flags, "uint64 " + hex(v));
        }
    }
}

TEST(Float64Oracle, MinMax)
{
    for (int is_max = 0; is_max < 2; ++is_max) {
        Report report{is_max ? "float64_max" : "float64_min"};
        Rng r(24 + is_max);
        for (int i = 0; i < cases_per_op; ++i) {
            uint64_t a = gen_f64(r);
            // A sign-flipped copy gives pairs of equal magnitude, including zeros of opposite
            // sign.
            uint64_t b = r.chance(4) ? a ^ F64::sign_bit : gen_f64(r, (int)F64::exp(a));
            StatusOptions o = gen_options(r);
            Input fa = flush_in(a, o), fb = flush_in(b, o);
            FloatStatus st = make_status(o, 0);
            uint64_t z = is_max ? float64_max(a, b, &st) : float64_min(a, b, &st);
            uint64_t e;
            uint8_t ef = 0;
            // For NaNs minsd and maxsd simply return the second operand, so the model supplies the
            // pattern, and invalid is expected only if an operand is signalling.
            if (F64::is_nan(fa.v) || F64::is_nan(fb.v)) {
                e = model_nan2<F64>(fa.v, fb.v, o.dnan);
                ef = F64::is_snan(fa.v) || F64::is_snan(fb.v);
            } else if (F64::is_zero(fa.v) && F64::is_zero(fb.v)) {
                // Zeros of different signs: the negative one is the minimum.
                e = is_max ? (fa.v & fb.v) : (fa.v | fb.v);
            } else {
                // The host's flags are ignored, so ordinary operands expect no flag beyond that of
                // flushing.
                e = (is_max ? host::maxsd(fa.v, fb.v, 0) : host::minsd(fa.v, fb.v, 0)).v;
            }
            ef |= fa.flag | fb.flag;
            report.check(z == e && st.exception_flags == ef,
                         hex(a) + " " + hex(b) + ": got " + hex(z) + " want " + hex(e));
        }
    }
}

TEST(Float64Oracle, Scalbn)
{
    Report report{"float64_scalbn"};
    Rng r(26);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t a = gen_f64(r);
        int n = r.chance(8) ? (int)r.below(20000) - 10000 : (int)r.below(2400) - 1200;
        StatusOptions o = gen_options(r);
        Input fa = flush_in(a, o);
        // Finite nonzero doubles lie between 2^-1074 and 2^1024, so a shift of 4096 already
        // overflows or underflows every one of them. It also keeps the scaled value within the
        // extended exponent range: 2^-1074 becomes 2^-5170, still a normal number there.
        int clamped = n > 4096 ? 4096 : n < -4096 ? -4096 : n;
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint64_t z = float64_scalbn(a, n, &st);
            // x87: the exact product in the wide exponent range, rounded once by the store.
            auto host_at = [&](int m) {
                host::RX80 xa = host::fldl(fa.v);
                host::RX80 xn = host::fild32(clamped);
                host::RX80 s = host::fscale(xa.v, xn.v, 64, m);
                uint8_t sf;
                uint64_t v = host::fstp64(s.v, m, &sf);
                return R64{v, (uint8_t)(xa.flags | s.flags | sf)};
            };
            auto e = expect_f64(host_at, fa.v, F64::is_nan(fa.v), mode, o);
            e.flags |= fa.flag;
            report.check(z == e.v && st.exception_flags == e.flags,
                         hex(a) + " n=" + std::to_string(n) + " " + describe(o, mode) + ": got " + hex(z)
                             + "/" + hex(st.exception_flags) + " want " + hex(e.v) + "/" + hex(e.flags));
        }
    }
}
