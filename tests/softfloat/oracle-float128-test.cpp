// 128-bit quad-precision operations against GCC's __float128 arithmetic
// (libgcc, which rounds by MXCSR and raises its flags there) and libquadmath,
// with GMP as the reference for the square root, which libquadmath does not
// round correctly.
#include <gmp.h>
#include <quadmath.h>

#include "tests/softfloat/oracle.h"

using namespace oracle;

namespace {

// Shifting the high word left by 16 drops the sign and exponent, leaving the upper 48 fraction
// bits; the low word holds the other 64. Infinity has all of them zero and so does not count as a
// NaN.
bool is_nan(float128 a) { return ((a.high >> 48) & 0x7FFF) == 0x7FFF && ((a.high << 16) | a.low); }
// Bit 47 of the high word is the top fraction bit, the quiet bit; a NaN with it clear is
// signalling.
bool is_snan(float128 a) { return is_nan(a) && !(a.high >> 47 & 1); }
// Compares encodings, not values, so +0 and -0 differ and NaNs must agree in sign and payload.
bool same(float128 a, float128 b) { return a.low == b.low && a.high == b.high; }
int exp_of(float128 a) { return (int)((a.high >> 48) & 0x7FFF); }
std::string show(float128 a) { return hex(a.high) + ":" + hex(a.low); }

// The raw copy relies on float128 keeping its low word first, which matches the little-endian
// layout of __float128.
__float128 q_of(float128 a)
{
    __float128 q;
    std::memcpy(&q, &a, 16);
    return q;
}
float128 of_q(__float128 q)
{
    float128 a;
    std::memcpy(&a, &q, 16);
    return a;
}

// near_exp is a biased exponent to stay close to, or -1 for no preference. It lets callers produce
// operand pairs that interact instead of pairs whose exponents lie thousands apart.
float128 gen_f128(Rng &r, int near_exp = -1)
{
    uint64_t sign = (uint64_t)r.below(2) << 63;
    uint64_t f0 = pattern(r, 48), f1 = pattern(r, 64);
    // A low word of all zeros or all ones makes exact results, ties and long carries far more
    // frequent than random bits would.
    if (r.chance(3)) {
        f1 = r.chance(2) ? 0 : ~0ULL;
    }
    int e;
    // Selector 100 lies outside the random draw, so it is reached only through near_exp. Low draws
    // force a special class of number, and the remaining ones fall to the default with an
    // arbitrary exponent.
    switch (near_exp >= 0 && r.chance(2) ? 100 : r.below(17)) {
    case 0: f0 = f1 = 0; e = 0; break;
    case 1: f0 = f1 = 0; e = 0x7FFF; break;
    // Quiet NaN. Some draws keep nothing but the quiet bit, which is the payload of the default
    // NaN.
    case 2: e = 0x7FFF; f0 |= 0x0000800000000000ULL; if (r.chance(3)) { f0 = 0x0000800000000000ULL; f1 = 0; } break;
    // Signalling NaN. Clearing the quiet bit can leave the fraction empty, which would encode
    // infinity, so one low bit is then set.
    case 3: e = 0x7FFF; f0 &= 0x00007FFFFFFFFFFFULL; if (!(f0 | f1)) { f1 = 1; } break;
    // Subnormals; an empty fraction would be a zero, which case 0 already produces.
    case 4: case 5: e = 0; if (!(f0 | f1)) { f1 = 1; } break;
    case 6: e = 1 + r.below(2); break;
    case 7: e = 0x7FFE - r.below(2); break;
    case 8: e = 0x3FFE + r.below(3); break;
    // Magnitudes from 2^40 upwards, on both sides of 2^112, where the last fraction bit reaches
    // weight one and values become integers.
    case 9: e = 0x3FFF + 40 + r.below(80); break;
    case 100: {
        int ne = near_exp + (int)r.below(240) - 120;
        // Clamped so that a neighbour of an extreme exponent stays finite: near_exp 0x7FFF gives
        // at most 0x7FFE, and a negative sum becomes 0, a subnormal or zero.
        e = ne < 0 ? 0 : ne > 0x7FFE ? 0x7FFE : ne;
        break;
    }
    default: e = r.below(0x7FFF); break;
    }
    float128 a;
    a.high = sign | ((uint64_t)e << 48) | f0;
    a.low = f1;
    return a;
}

// NaN rule over the quad format.
float128 model_nan(float128 a, float128 b, bool dnan)
{
    float128 z;
    // With dnan set, operand payloads are ignored and the result is the negative quiet NaN with an
    // empty payload.
    if (dnan) {
        z.high = 0xFFFF800000000000ULL;
        z.low = 0;
        return z;
    }
    auto cls = [](float128 x) { return is_snan(x) ? 2 : is_nan(x) ? 1 : 0; };
    int ca = cls(a), cb = cls(b);
    // A lone NaN is taken whatever its kind. If neither operand were a NaN this would return b, so
    // callers must check first.
    if (ca == 0) {
        z = b;
    } else if (cb == 0) {
        z = a;
    } else if (ca != cb) {
        // Between one quiet and one signalling NaN, the quiet one supplies the payload.
        z = ca == 1 ? a : b;
    } else {
        // For two NaNs of one kind the larger fraction wins. The shift removes the sign, and the
        // exponents are equal, so only the fraction decides. If the fractions match too, the
        // smaller high word wins, which is the positive operand: 0x7FFF8... is chosen over
        // 0xFFFF8....
        unsigned __int128 ma = ((unsigned __int128)(a.high << 1) << 64) | a.low;
        unsigned __int128 mb = ((unsigned __int128)(b.high << 1) << 64) | b.low;
        z = ma > mb ? a : mb > ma ? b : (a.high < b.high ? a : b);
    }
    // The result is always quiet. This comes last because the choice above depends on the
    // operands' original quiet bits.
    z.high |= 0x0000800000000000ULL;
    return z;
}

// Runs f with MXCSR set to the mode and all flags cleared, and returns the
// flags raised. libgcc raises invalid, divide-by-zero and inexact in MXCSR but
// overflow and underflow in the x87 status word, so both are read.
template <class F> uint8_t with_mode(int mode, F f)
{
    uint32_t saved = host::get_mxcsr();
    host::set_mxcsr(host::mxcsr_for(mode));
    // Clears x87 flags left by earlier code, which would otherwise be read back as if f had raised
    // them.
    asm volatile("fnclex" ::: "memory");
    f();
    uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw) : : "memory");
    // MXCSR and the x87 status word keep their six exception flags in the same low bit positions,
    // so the two can be merged with a plain OR before masking.
    uint8_t flags = (uint8_t)((host::get_mxcsr() | sw) & host::flag_mask);
    asm volatile("fnclex" ::: "memory");
    host::set_mxcsr(saved);
    return flags;
}

// One quad result with the exception flags that should accompany it; the references and the
// expected values are both passed around in this form.
struct Q {
    float128 v;
    uint8_t flags;
};

// Expected quad result: the NaN rule for NaN operands (invalid only for a
// signalling one), the host otherwise, then tininess and flush options.
template <class Host>
Q expect(Host host, float128 na, float128 nb, bool nan_in, int mode, StatusOptions o, bool no_tiny = false)
{
    // NaN operands never reach the host, so its own choice of payload does not matter. The daz
    // option is not consulted anywhere here: subnormal quad operands are expected to count at full
    // value.
    if (nan_in) {
        return {model_nan(na, nb, o.dnan), (uint8_t)(is_snan(na) || is_snan(nb))};
    }
    Q h = host(mode);
    // A NaN produced from ordinary operands, such as infinity minus infinity, is expected as the
    // default NaN, while the host's flags are kept.
    if (is_nan(h.v)) {
        float128 dn{0, 0xFFFF800000000000ULL};
        return {dn, h.flags};
    }
    if (no_tiny) {
        return h;
    }
    // Detects tininess before rounding by repeating the operation with truncation (mode 3). A
    // result of 2^-16382 * (1 - 2^-114) rounds to the smallest normal in nearest mode, with
    // exponent field 1, but truncates to field 0, so underflow is added. Exact results are left
    // alone because inexact is required.
    if (o.before && (h.flags & 0x20) && exp_of(host(3).v) == 0) {
        h.flags |= 0x10;
    }
    // A zero counts as tiny only if underflow was raised, meaning a nonzero result was rounded
    // away; an exact zero must not be flushed. A result that rounded up to the smallest normal has
    // exponent field 1 and is not flushed either.
    bool tiny = exp_of(h.v) == 0 && (((h.v.high << 16) | h.v.low) || (h.flags & 0x10));
    if (o.ftz && tiny) {
        // Flushing keeps the sign and replaces underflow and inexact with the flag 0x80, so flags
        // 0x30 become 0x80.
        h.v.high &= 0x8000000000000000ULL;
        h.v.low = 0;
        h.flags = (uint8_t)((h.flags & ~0x30) | 0x80);
    }
    return h;
}

using Binary = float128 (*)(float128, float128, FloatStatus *);
using QBinary = __float128 (*)(__float128, __float128);

// Kept out of line so that the arithmetic stays a separate call between the mode switch and the
// flag read in with_mode.
__attribute__((noinline)) __float128 q_add(__float128 a, __float128 b) { return a + b; }
__attribute__((noinline)) __float128 q_sub(__float128 a, __float128 b) { return a - b; }
__attribute__((noinline)) __float128 q_mul(__float128 a, __float128 b) { return a * b; }
__attribute__((noinline)) __float128 q_div(__float128 a, __float128 b) { return a / b; }
__attribute__((noinline)) __float128 q_rem(__float128 a, __float128 b) { return remainderq(a, b); }

void run_binary(const char *name, uint64_t seed, Binary ours, QBinary reference, bool remainder = false)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        float128 a = gen_f128(r);
        // Half of the pairs have nearby exponents, where addition cancels or aligns partially and
        // quotients stay moderate.
        float128 b = gen_f128(r, r.chance(2) ? exp_of(a) : -1);
        StatusOptions o = gen_options(r);
        bool nan_in = is_nan(a) || is_nan(b);
        bool passthrough = false;
        // The shifts drop the sign, so both zeros are excluded here, and the infinite divisor is
        // tested before ilogbq is called on it.
        if (remainder && exp_of(a) != 0x7FFF && ((b.high << 1) | b.low) && ((a.high << 1) | a.low)) {
            // When a lies more than one binade below b, |a| < |b|/2, so the quotient rounds to 0
            // and the remainder is a itself. With ilogb 3 and 5, |a| < 16 and |b| >= 32. Such a
            // result skips the tininess and flush steps even if a is subnormal. ilogbq is used
            // because the exponent field does not give the magnitude of subnormals.
            passthrough = exp_of(b) == 0x7FFF || ilogbq(q_of(a)) - ilogbq(q_of(b)) < -1;
        }
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            float128 z = ours(a, b, &st);
            // Takes the mode as a parameter because expect may ask for a second, truncated run
            // besides the one in the mode under test.
            auto host_at = [&](int m) {
                __float128 res;
                uint8_t f = with_mode(m, [&] { res = reference(q_of(a), q_of(b)); });
                float128 v = of_q(res);
                if (remainder && ((v.high << 1) | v.low) == 0) {
                    // A zero remainder has the sign of the dividend (remainderq
                    // gives -0 when rounding down).
                    v.high = a.high & 0x8000000000000000ULL;
                }
                return Q{v, f};
            };
            Q e = expect(host_at, a, b, nan_in, mode, o, passthrough);
            report.check(same(z, e.v) && st.exception_flags == e.flags,
                         show(a) + " " + show(b) + " " + describe(o, mode) + ": got " + show(z) + "/"
                             + hex(st.exception_flags) + " want " + show(e.v) + "/" + hex(e.flags));
        }
    }
}

} // namespace

TEST(Float128Oracle, Add) { run_binary("float128_add", 301, float128_add, q_add); }
TEST(Float128Oracle, Sub) { run_binary("float128_sub", 302, float128_sub, q_sub); }
TEST(Float128Oracle, Mul) { run_binary("float128_mul", 303, float128_mul, q_mul); }
TEST(Float128Oracle, Div) { run_binary("float128_div", 304, float128_div, q_div); }
// The last argument turns on the two remainder rules, the sign of a zero result and the unchanged
// small dividend.
TEST(Float128Oracle, Rem) { run_binary("float128_rem", 305, float128_rem, q_rem, true); }

namespace {

// Correctly rounded square root of a positive finite quad number, by GMP's
// integer square root with remainder.
Q gmp_sqrt(float128 a, int mode)
{
    int e = exp_of(a);
    unsigned __int128 m = ((unsigned __int128)(a.high & 0x0000FFFFFFFFFFFFULL) << 64) | a.low;
    // Normal numbers get their implicit leading bit; subnormals have none and use the exponent of
    // field 1.
    if (e) {
        m |= (unsigned __int128)1 << 112;
    } else {
        e = 1;
    }
    // The operand now equals m * 2^e2. For 1.0, m is 2^112 and e2 is -112.
    int e2 = e - 16383 - 112;
    mpz_t x, s, rem;
    mpz_inits(x, s, rem, nullptr);
    // Two 64-bit words, least significant first, each in native byte order.
    mpz_import(x, 2, -1, 8, 0, 0, &m);
    // The exponent must be even to be halved exactly. An odd one is lowered by one and the
    // significand doubled, which leaves the value unchanged: -113 becomes -114.
    if (e2 & 1) {
        mpz_mul_2exp(x, x, 1);
        e2 -= 1;
    }
    // The 240 extra bits add 120 bits to the root. Even for m = 1 the root is 2^120, with 121
    // bits, so shift is at least 8 and there are always discarded bits to round on.
    mpz_mul_2exp(x, x, 240);
    mpz_sqrtrem(s, rem, x);
    // The root is s * 2^half_exp, half of the 240 added bits being taken back. For 1.0, s is 2^176
    // and half_exp is -176.
    int half_exp = e2 / 2 - 120;
    int bits = (int)mpz_sizeinbase(s, 2);
    int shift = bits - 113;
    mpz_t q, low;
    mpz_inits(q, low, nullptr);
    // q keeps the top 113 bits, the precision of a quad significand, and low keeps what is rounded
    // off.
    mpz_tdiv_q_2exp(q, s, shift);
    mpz_tdiv_r_2exp(low, s, shift);
    // A nonzero remainder means the true root lies slightly above s, which matters when low is
    // zero or exactly half.
    bool sticky = mpz_sgn(rem) != 0;
    int cmp_half = 0;
    {
        mpz_t half;
        mpz_init_set_ui(half, 1);
        mpz_mul_2exp(half, half, shift - 1);
        cmp_half = mpz_cmp(low, half);
        mpz_clear(half);
    }
    bool inexact = mpz_sgn(low) != 0 || sticky;
    bool inc = false;
    if (mode == float_round_nearest_even) {
        // Exactly half with a remainder is really above half and rounds up; a true tie rounds up
        // only if q is odd, giving an even result.
        inc = cmp_half > 0 || (cmp_half == 0 && (sticky || mpz_odd_p(q)));
    } else if (mode == float_round_up) {
        // The root is positive, so rounding down and rounding toward zero both truncate and need
        // no case of their own.
        inc = inexact;
    }
    if (inc) {
        mpz_add_ui(q, q, 1);
    }
    int value_exp = half_exp + shift;
    // Rounding up can carry q to 2^113, which has 114 bits. Halving it loses nothing because its
    // low bit is zero.
    if ((int)mpz_sizeinbase(q, 2) > 113) {
        mpz_tdiv_q_2exp(q, q, 1);
        ++value_exp;
    }
    unsigned __int128 qm = 0;
    mpz_export(&qm, nullptr, -1, 8, 0, 0, q);
    mpz_clears(x, s, rem, q, low, nullptr);
    float128 z;
    // Always a normal exponent, since even the smallest subnormal, 2^-16494, has the root 2^-8247.
    // That is why no tininess or flush options are needed. For 1.0 this gives -112 + 112 + 16383 =
    // 16383.
    uint64_t biased = (uint64_t)(value_exp + 112 + 16383);
    z.high = (biased << 48) | ((uint64_t)(qm >> 64) & 0x0000FFFFFFFFFFFFULL);
    z.low = (uint64_t)qm;
    return {z, (uint8_t)(inexact ? 0x20 : 0)};
}

} // namespace

TEST(Float128Oracle, SqrtAgainstGmp)
{
    Report report{"float128_sqrt"};
    Rng r(306);
    for (int i = 0; i < cases_per_op; ++i) {
        float128 a = gen_f128(r);
        StatusOptions o = gen_options(r);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            float128 z = float128_sqrt(a, &st);
            Q e;
            bool zero = ((a.high << 1) | a.low) == 0;
            // The order of the cases matters: NaNs of either sign go first, then zeros, so that -0
            // returns -0, and only then does a set sign bit, including that of -infinity, mean
            // invalid.
            if (is_nan(a)) {
                e = {model_nan(a, a, o.dnan), (uint8_t)is_snan(a)};
            } else if (zero || (exp_of(a) == 0x7FFF && !(a.high >> 63))) {
                e = {a, 0};
            } else if (a.high >> 63) {
                e = {{0, 0xFFFF800000000000ULL}, 1};
            } else {
                e = gmp_sqrt(a, mode);
            }
            report.check(same(z, e.v) && st.exception_flags == e.flags,
                         show(a) + " " + describe(o, mode) + ": got " + show(z) + "/" + hex(st.exception_flags)
                             + " want " + show(e.v) + "/" + hex(e.flags));
        }
    }
}

namespace {

// rintq rounds in the current mode, so it must run inside with_mode; the integer conversions below
// use it the same way.
__attribute__((noinline)) __float128 q_rint(__float128 a) { return rintq(a); }

} // namespace

TEST(Float128Oracle, RoundToInt)
{
    Report report{"float128_round_to_int"};
    Rng r(307);
    for (int i = 0; i < cases_per_op; ++i) {
        // Half of the operands have exponents from 0 to just past 112, the range in which between
        // all and none of the fraction bits are cut off.
        float128 a = gen_f128(r, r.chance(2) ? 0x3FFF + (int)r.below(116) : -1);
        StatusOptions o = gen_options(r);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            float128 z = float128_round_to_int(a, &st);
            auto host_at = [&](int m) {
                __float128 res;
                uint8_t f = with_mode(m, [&] { res = q_rint(q_of(a)); });
                return Q{of_q(res), f};
            };
            // Tininess handling is switched off because a zero here is a normal outcome. 0.25
            // rounds to 0 with inexact and has exponent field 0, which the checks in expect would
            // take for underflow.
            Q e = expect(host_at, a, a, is_nan(a), mode, o, true);
            report.check(same(z, e.v) && st.exception_flags == e.flags,
                         show(a) + " " + describe(o, mode) + ": got " + show(z) + "/" + hex(st.exception_flags)
                             + " want " + show(e.v) + "/" + hex(e.flags));
        }
    }
}

namespace {

__attribute__((noinline)) int32_t q_to_i32(__float128 a) { return (int32_t)a; }
__attribute__((noinline)) int64_t q_to_i64(__float128 a) { return (int64_t)a; }

// Conversions to integers: rounding ones round to an integral value first
// (rintq) and then convert exactly; out of range or NaN gives invalid alone and
// the saturated value (a NaN counts as positive).
template <class Int> void run_to_int(const char *name, uint64_t seed, Int (*ours)(float128, FloatStatus *), bool truncate,
                                     int64_t min, int64_t max)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        // Half of the operands have exponents from 0 to 65, so they fall inside and just outside
        // both integer ranges.
        float128 a = gen_f128(r, r.chance(2) ? 0x3FFF + (int)r.below(66) : -1);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status({}, mode);
            Int z = ours(a, &st);
            __float128 rounded;
            // Truncating conversions are checked against mode 3 for each status mode, which shows
            // that they ignore the mode in the status record.
            uint8_t ef = with_mode(truncate ? 3 : mode, [&] { rounded = q_rint(q_of(a)); });
            int64_t e;
            bool negative = (a.high >> 63) && !is_nan(a);
            // The range test is made on the rounded value. 2147483647.5 fits int32 when truncated
            // but becomes 2147483648 when rounded up, which is out of range. Both limits are exact
            // in quad, even INT64_MAX.
            if (is_nan(a) || rounded < (__float128)min || rounded > (__float128)max) {
                e = negative ? min : max;
                // Replaces the flags from rintq, so inexact is not reported together with invalid.
                ef = 1;
            } else {
                // The value is integral and in range by now, so the conversion is exact and needs
                // no particular rounding mode.
                e = sizeof(Int) == 4 ? q_to_i32(rounded) : q_to_i64(rounded);
            }
            report.check(z == (Int)e && st.exception_flags == ef,
                         show(a) + " mode " + std::to_string(mode) + ": got " + hex((uint64_t)z) + "/"
                             + hex(st.exception_flags) + " want " + hex((uint64_t)e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(Float128Oracle, ToInt32) { run_to_int<int32_t>("float128_to_int32", 308, float128_to_int32, false, INT32_MIN, INT32_MAX); }
TEST(Float128Oracle, ToInt32RoundToZero)
{
    run_to_int<int32_t>("float128_to_int32_round_to_zero", 309, float128_to_int32_round_to_zero, true, INT32_MIN, INT32_MAX);
}
TEST(Float128Oracle, ToInt64) { run_to_int<int64_t>("float128_to_int64", 310, float128_to_int64, false, INT64_MIN, INT64_MAX); }
TEST(Float128Oracle, ToInt64RoundToZero)
{
    run_to_int<int64_t>("float128_to_int64_round_to_zero", 311, float128_to_int64_round_to_zero, true, INT64_MIN, INT64_MAX);
}

namespace {

__attribute__((noinline)) float q_to_f(__float128 a) { return (float)a; }
__attribute__((noinline)) double q_to_d(__float128 a) { return (double)a; }
__attribute__((noinline)) long double q_to_ld(__float128 a) { return (long double)a; }

} // namespace

TEST(Float128Oracle, ToNarrowerFormats)
{
    Report report{"float128_to_float32/float64/floatx80"};
    Rng r(312);
    for (int i = 0; i < cases_per_op; ++i) {
        // Half of the operands stay within about 1200 binades of 1.0, which spans the overflow and
        // subnormal boundaries of both float and double.
        float128 a = gen_f128(r, r.chance(2) ? 0x3FFF + (int)r.below(2400) - 1200 : -1);
        StatusOptions o = gen_options(r);
        o.daz = false;
        // The NaN record: fraction left-aligned.
        uint64_t rec = (a.high << 16) | (a.low >> 48), sign = a.high >> 63;
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            uint32_t z32 = float128_to_float32(a, &st);
            float f;
            uint8_t hf = with_mode(mode, [&] { f = q_to_f(q_of(a)); });
            Modelled<F32> e32;
            if (is_nan(a)) {
                // The top 23 of the 64 record bits are float32's fraction, quiet bit included. If
                // they are all zero, as for a NaN with only its lowest bit set, the default NaN is
                // expected; otherwise sign and payload survive and the quiet bit is forced on.
                uint32_t payload = (uint32_t)(rec >> 41);
                e32 = {(o.dnan || !payload) ? 0xFFC00000u : (uint32_t)((sign << 31) | 0x7FC00000u | payload),
                       (uint8_t)is_snan(a)};
            } else {
                float rz;
                // The truncated result gives model_tiny the value before rounding up, as the
                // second host run does in expect.
                with_mode(3, [&] { rz = q_to_f(q_of(a)); });
                e32 = model_tiny<F32>(host::bits(f), hf, host::bits(rz), o);
            }
            report.check(z32 == e32.v && st.exception_flags == e32.flags,
                         "to float32 " + show(a) + " " + describe(o, mode) + ": got " + hex(z32) + "/"
                             + hex(st.exception_flags) + " want " + hex(e32.v) + "/" + hex(e32.flags));

            st = make_status(o, mode);
            uint64_t z64 = float128_to_float64(a, &st);
            double d;
            hf = with_mode(mode, [&] { d = q_to_d(q_of(a)); });
            Modelled<F64> e64;
            if (is_nan(a)) {
                // Same rule with float64's 52 fraction bits, hence the shift by 12.
                uint64_t payload = rec >> 12;
                e64 = {(o.dnan || !payload) ? F64::default_nan : (sign << 63) | 0x7FF8000000000000ULL | payload,
                       (uint8_t)is_snan(a)};
            } else {
                double rz;
                with_mode(3, [&] { rz = q_to_d(q_of(a)); });
                e64 = model_tiny<F64>(host::bits(d), hf, host::bits(rz), o);
            }
            report.check(z64 == e64.v && st.exception_flags == e64.flags,
                         "to float64 " + show(a) + " " + describe(o, mode) + ": got " + hex(z64) + "/"
                             + hex(st.exception_flags) + " want " + hex(e64.v) + "/" + hex(e64.flags));

            // Extended results are rounded at full precision whatever the
            // status record's precision, and never flushed.
            st = make_status(o, mode, 32);
            floatx80 zx = float128_to_floatx80(a, &st);
            long double ld;
            hf = with_mode(mode, [&] { ld = q_to_ld(q_of(a)); });
            host::X80 hx{};
            // Only 10 bytes of a long double carry the value; the rest of its storage is padding
            // and must stay out of the comparison.
            std::memcpy(&hx, &ld, 10);
            uint8_t ef = hf;
            if (is_nan(a)) {
                // The extended format has 63 fraction bits below its explicit integer bit. Both
                // that bit and the quiet bit are set in the results below.
                uint64_t payload = rec >> 1;
                ef = is_snan(a);
                hx.high = (o.dnan || !payload) ? 0xFFFF : (uint16_t)((sign << 15) | 0x7FFF);
                hx.low = (o.dnan || !payload) ? 0xC000000000000000ULL : 0xC000000000000000ULL | payload;
            } else if (o.before && (hf & 0x20)) {
                long double rz;
                with_mode(3, [&] { rz = q_to_ld(q_of(a)); });
                host::X80 hrz{};
                std::memcpy(&hrz, &rz, 10);
                // An inexact result whose truncated exponent field is 0 was tiny before rounding,
                // even if it then rounded up to the smallest normal.
                if ((hrz.high & 0x7FFF) == 0) {
                    ef |= 0x10;
                }
            }
            report.check(zx.low == hx.low && zx.high == hx.high && st.exception_flags == ef,
                         "to floatx80 " + show(a) + " " + describe(o, mode) + ": got " + hex(zx.high) + ":"
                             + hex(zx.low) + "/" + hex(st.exception_flags) + " want " + hex(hx.high) + ":"
                             + hex(hx.low) + "/" + hex(ef));
        }
    }
}

TEST(Float128Oracle, FromOtherFormats)
{
    Report report{"int32/int64/float32/float64/floatx80_to_float128"};
    Rng r(313);
    for (int i = 0; i < cases_per_op; ++i) {
        // Varying the width gives integers of all magnitudes, and the negation below works on the
        // unsigned value so it cannot overflow.
        uint64_t v = pattern(r, 1 + r.below(64));
        if (r.chance(2)) {
            v = 0 - v;
        }
        // Every 32- and 64-bit integer fits in 113 significand bits, so these conversions are
        // exact and have neither mode nor flags to check.
        report.check(same(int64_to_float128((int64_t)v), of_q((__float128)(int64_t)v)), "int64 " + hex(v));
        report.check(same(int32_to_float128((int32_t)v), of_q((__float128)(int32_t)v)), "int32 " + hex(v));

        StatusOptions o = gen_options(r);
        float128 dn{0, 0xFFFF800000000000ULL};
        uint32_t f = gen_f32(r);
        // With daz a subnormal input is replaced by a zero of the same sign before the host sees
        // it, and flag 0x40 is expected below.
        uint32_t ff = (o.daz && F32::is_subnormal(f)) ? f & 0x80000000u : f;
        // One rounding mode is enough because widening is exact.
        FloatStatus st = make_status(o, 0);
        float128 z = float32_to_float128(f, &st);
        float128 e;
        uint8_t ef = with_mode(0, [&] { e = of_q((__float128)host::f(ff)); });
        if (F32::is_nan(ff) && o.dnan) {
            e = dn;
        }
        ef |= ff != f ? 0x40 : 0;
        report.check(same(z, e) && st.exception_flags == ef, "float32 " + hex(f) + ": got " + show(z) + " want " + show(e));

        uint64_t d = gen_f64(r);
        uint64_t fd = (o.daz && F64::is_subnormal(d)) ? d & F64::sign_bit : d;
        st = make_status(o, 0);
        z = float64_to_float128(d, &st);
        ef = with_mode(0, [&] { e = of_q((__float128)host::d(fd)); });
        if (F64::is_nan(fd) && o.dnan) {
            e = dn;
        }
        ef |= fd != d ? 0x40 : 0;
        report.check(same(z, e) && st.exception_flags == ef, "float64 " + hex(d) + ": got " + show(z) + " want " + show(e));

        // Canonical extended numbers only.
        floatx80 x;
        float128 q = gen_f128(r);
        // The operand is made by narrowing a random quad. The flags this leaves in st are dropped
        // when the status is rebuilt below.
        x = float128_to_floatx80(q, &st);
        // Exponent field 0 with the integer bit set is a second encoding of a normal number, and
        // is left out.
        if ((x.high & 0x7FFF) == 0 && (x.low >> 63)) {
            continue;
        }
        st = make_status(o, 0);
        z = floatx80_to_float128(x, &st);
        long double ld = 0;
        std::memcpy(&ld, &x, 10);
        ef = with_mode(0, [&] { e = of_q((__float128)ld); });
        // The shift drops the explicit integer bit, so infinity is not mistaken for a NaN.
        bool x_nan = (x.high & 0x7FFF) == 0x7FFF && (x.low << 1);
        if (x_nan) {
            bool snan = !(x.low >> 62 & 1);
            ef = snan;
            if (o.dnan) {
                e = dn;
            } else {
                // The 63 fraction bits are left-aligned in 64; the upper 48 go to the high word
                // and the remaining 16 to the top of the low word. The constant sets the quiet
                // bit.
                e.high = ((uint64_t)(x.high >> 15) << 63) | 0x7FFF800000000000ULL | ((x.low << 1) >> 16);
                e.low = (x.low << 1) << 48;
            }
        }
        report.check(same(z, e) && st.exception_flags == ef,
                     "floatx80 " + hex(x.high) + ":" + hex(x.low) + ": got " + show(z) + " want " + show(e));
    }
}

namespace {

// Returns 2 for unordered operands and otherwise -1, 0 or 1. Zeros of opposite sign compare equal.
__attribute__((noinline)) int q_cmp(__float128 a, __float128 b)
{
    return __builtin_isunordered(a, b) ? 2 : a == b ? 0 : a < b ? -1 : 1;
}

struct PredicateCase {
    const char *name;
    int (*ours)(float128, float128, FloatStatus *);
    // True if a quiet NaN operand also raises invalid.
    bool signalling;
    int relation; // 0 eq, 1 le, 2 lt, 3 unordered, 4 three-way
};

} // namespace

TEST(Float128Oracle, PredicatesAndCompares)
{
    static const PredicateCase table[] = {
        {"float128_eq", float128_eq, true, 0},
        {"float128_le", float128_le, true, 1},
        {"float128_lt", float128_lt, true, 2},
        {"float128_unordered", float128_unordered, true, 3},
        {"float128_eq_quiet", float128_eq_quiet, false, 0},
        {"float128_le_quiet", float128_le_quiet, false, 1},
        {"float128_lt_quiet", float128_lt_quiet, false, 2},
        {"float128_unordered_quiet", float128_unordered_quiet, false, 3},
        {"float128_compare", float128_compare, true, 4},
        {"float128_compare_quiet", float128_compare_quiet, false, 4},
    };
    for (const PredicateCase &c : table) {
        Report report{c.name};
        // Every predicate starts from the same seed, so they are all given the same operand
        // sequence.
        Rng r(314);
        for (int i = 0; i < cases_per_op; ++i) {
            float128 a = gen_f128(r);
            float128 b = gen_f128(r, exp_of(a));
            // Independent operands are almost never equal, so some pairs are made identical or
            // different only in sign, which includes +0 against -0.
            if (r.chance(4)) {
                b = a;
                b.high ^= r.chance(2) ? 0x8000000000000000ULL : 0;
            }
            FloatStatus st{};
            int z = c.ours(a, b, &st);
            int cmp = q_cmp(q_of(a), q_of(b));
            // Unordered (2) satisfies neither eq, le nor lt; the three-way compare returns it
            // unchanged.
            int e = c.relation == 0 ? cmp == 0
                    : c.relation == 1 ? (cmp == 0 || cmp == -1)
                    : c.relation == 2 ? cmp == -1
                    : c.relation == 3 ? cmp == 2
                                      : cmp;
            // A signalling NaN raises invalid even in the quiet variants.
            uint8_t ef = (is_snan(a) || is_snan(b) || (c.signalling && cmp == 2)) ? 1 : 0;
            report.check(z == e && st.exception_flags == ef,
                         show(a) + " " + show(b) + ": got " + std::to_string(z) + " want " + std::to_string(e));
        }
    }
}

namespace {

__attribute__((noinline)) __float128 q_scalbn(__float128 a, int n) { return scalbnq(a, n); }

} // namespace

TEST(Float128Oracle, Scalbn)
{
    Report report{"float128_scalbn"};
    Rng r(315);
    for (int i = 0; i < cases_per_op; ++i) {
        float128 a = gen_f128(r);
        // The wide range exceeds the full span from the smallest subnormal to overflow, about
        // 32900 binades, so any finite operand can be pushed out at either end. The narrow range
        // mostly stays within it.
        int n = r.chance(4) ? (int)r.below(70000) - 35000 : (int)r.below(400) - 200;
        StatusOptions o = gen_options(r);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode);
            float128 z = float128_scalbn(a, n, &st);
            auto host_at = [&](int m) {
                __float128 res;
                uint8_t f = with_mode(m, [&] { res = q_scalbn(q_of(a), n); });
                return Q{of_q(res), f};
            };
            Q e = expect(host_at, a, a, is_nan(a), mode, o);
            // Infinities and zeros are expected back unchanged with no flags, whatever n and the
            // options are, so the host's answer is overridden.
            if (!is_nan(a) && (exp_of(a) == 0x7FFF || ((a.high << 1) | a.low) == 0)) {
                e = {a, 0};
            }
            report.check(same(z, e.v) && st.exception_flags == e.flags,
                         show(a) + " n=" + std::to_string(n) + " " + describe(o, mode) + ": got " + show(z) + "/"
                             + hex(st.exception_flags) + " want " + show(e.v) + "/" + hex(e.flags));
        }
    }
}
