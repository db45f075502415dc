// 80-bit extended-precision operations against the x87 unit at precision
// 24, 53 and 64, in all four rounding modes. Only canonical operands are
// generated: no unnormals, pseudo-denormals, pseudo-infinities or pseudo-NaNs.
#include "tests/softfloat/oracle.h"

using namespace oracle;
using host::RX80;
using host::X80;

namespace {

// The value bits are carried over exactly; the three trailing elements are zeroed here and ignored
// by from_host.
X80 to_host(floatx80 a) { return X80{a.low, a.high, {0, 0, 0}}; }
floatx80 from_host(X80 a)
{
    floatx80 z;
    z.low = a.low;
    z.high = a.high;
    return z;
}

// The shift drops the explicit integer bit. Infinity has no other significand bit set, so it
// yields 0 and is not taken for a NaN.
bool is_nan(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF && (a.low << 1); }
// Bit 62, just under the integer bit, is the quiet bit.
bool is_snan(floatx80 a) { return is_nan(a) && !(a.low >> 62 & 1); }
// Bitwise equality is needed here: a NaN must match itself, and +0 must not match -0.
bool same(floatx80 a, floatx80 b) { return a.low == b.low && a.high == b.high; }
// Dropping 12 characters relies on hex padding to 16 digits, which leaves the four of the sign and
// exponent word.
std::string show(floatx80 a) { return hex(a.high).substr(12) + ":" + hex(a.low); }

// Draws an operand from classes that a uniform pattern would seldom hit: zeros, infinities, both
// kinds of NaN, subnormals and exponents at the limits. A near_exp of 0 or more makes some draws
// land close to that biased exponent; -1 turns this off.
floatx80 gen_x80(Rng &r, int near_exp = -1)
{
    uint16_t sign = (uint16_t)(r.below(2) << 15);
    // Bit 63 stays clear so that each case below decides the integer bit itself.
    uint64_t sig = pattern(r, 63);
    int e;
    // Case 100 lies outside what below(16) yields, so it is reached through the hint alone.
    switch (near_exp >= 0 && r.chance(2) ? 100 : r.below(16)) {
    case 0: return from_host({0, sign, {}});
    case 1: return from_host({0x8000000000000000ULL, (uint16_t)(sign | 0x7FFF), {}});
    case 2: return from_host({0xC000000000000000ULL | (r.chance(3) ? 0 : sig), (uint16_t)(sign | 0x7FFF), {}});
    case 3: {
        // The mask clears the quiet bit, making the NaN signalling. A zero payload would leave the
        // pattern of infinity, hence the substitute 1.
        uint64_t payload = sig & 0x3FFFFFFFFFFFFFFFULL;
        return from_host({0x8000000000000000ULL | (payload ? payload : 1), (uint16_t)(sign | 0x7FFF), {}});
    }
    // Exponent 0 with the integer bit clear is a true subnormal; a zero significand would make it
    // a zero, so 1 replaces it.
    case 4: case 5: return from_host({sig ? sig : 1, sign, {}});
    case 6: e = 1 + r.below(2); break;
    case 7: e = 0x7FFE - r.below(2); break;
    case 8: e = 0x3FFE + r.below(3); break;
    // Magnitudes from 2^20 to just under 2^68, on both sides of 2^63, where the 64-bit significand
    // has no fraction bits left.
    case 9: e = 0x3FFF + 20 + r.below(48); break;
    case 100: {
        int ne = near_exp + (int)r.below(80) - 40;
        // The offset of -40 to +39 can leave the normal range, so the exponent is clamped. A hint
        // of 0, from a zero or subnormal, ends up at 1 or above.
        e = ne < 1 ? 1 : ne > 0x7FFE ? 0x7FFE : ne;
        break;
    }
    default: e = 1 + r.below(0x7FFE); break;
    }
    return from_host({0x8000000000000000ULL | sig, (uint16_t)(sign | e), {}});
}

// The NaN rule over the extended format: signalling first, then the larger
// significand, on a tie the smaller high word.
floatx80 model_nan(floatx80 a, floatx80 b, bool dnan)
{
    floatx80 z;
    if (dnan) {
        z.low = 0xC000000000000000ULL;
        z.high = 0xFFFF;
        return z;
    }
    // Class 2 is signalling, 1 quiet, 0 not a NaN. Callers come here with at least one NaN, so
    // when a has class 0, b must be the one.
    auto cls = [](floatx80 x) { return is_snan(x) ? 2 : is_nan(x) ? 1 : 0; };
    int ca = cls(a), cb = cls(b);
    if (ca == 0) {
        z = b;
    } else if (cb == 0) {
        z = a;
    } else if (ca != cb) {
        // Between one quiet and one signalling NaN the quiet operand is chosen: ca == 1 marks a as
        // the quiet one.
        z = ca == 1 ? a : b;
    } else {
        // The significands are compared first. If they match, 0x7FFF beats 0xFFFF, so the positive
        // NaN is taken.
        z = a.low > b.low ? a : b.low > a.low ? b : (a.high < b.high ? a : b);
    }
    // A chosen signalling NaN becomes quiet here, with its remaining payload and sign kept.
    z.low |= 0xC000000000000000ULL;
    return z;
}

int precision_bits(int precision) { return precision == 32 ? 24 : precision == 64 ? 53 : 64; }

// Expected extended result: NaN rule, then the tininess and flush options
// (flushing applies to the reduced precisions only).
template <class Host>
floatx80 expect(Host host, floatx80 na, floatx80 nb, bool has_nan, int precision, int mode, StatusOptions o,
                uint8_t *flags, bool integral = false)
{
    // Starts from the host's result in the mode under test and corrects it in steps. The order
    // matters: the underflow flag added for tininess before rounding is read by the flush step
    // after it.
    RX80 h = host(mode);
    floatx80 z = from_host(h.v);
    *flags = h.flags;
    // Without a NaN operand the host's own NaN from the invalid operation is expected as it
    // stands.
    if (is_nan(z)) {
        if (has_nan) {
            return model_nan(na, nb, o.dnan);
        }
        return z;
    }
    if (integral) {
        return z;
    }
    bool tiny_exp = (z.high & 0x7FFF) == 0;
    // An inexact result can round up to the smallest normal without the host reporting underflow.
    // The truncated run still has exponent 0 then, which proves the exact value was tiny, and the
    // flag is added.
    if (o.before && (*flags & 0x20) && (from_host(host(3).v).high & 0x7FFF) == 0) {
        *flags |= 0x10;
    }
    // A result rounded all the way to zero has no significand left and is recognised by its
    // underflow flag, so an exact zero is not flushed. Flushing trades underflow and inexact for
    // 0x80 and keeps the sign. A result that rounded up to a normal number is left alone, as
    // tiny_exp looks at the rounded exponent.
    if (o.ftz && precision_bits(precision) < 64 && tiny_exp && (z.low || (*flags & 0x10))) {
        *flags = (uint8_t)((*flags & ~0x30) | 0x80);
        z.low = 0;
        z.high &= 0x8000;
    }
    return z;
}

// One draw in three gives 32, and the rest are split evenly between 64 and 80.
int gen_precision(Rng &r) { return r.below(3) == 0 ? 32 : r.below(2) ? 64 : 80; }

void run_binary(const char *name, uint64_t seed, floatx80 (*ours)(floatx80, floatx80, FloatStatus *),
                RX80 (*reference)(X80, X80, int, int), bool full_precision = false)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        floatx80 a = gen_x80(r);
        floatx80 b = gen_x80(r, r.chance(2) ? (a.high & 0x7FFF) : -1);
        StatusOptions o = gen_options(r);
        // The operands reach the host unflushed in this loop, so the input flush option has to be
        // off for both sides to see the same values.
        o.daz = false;
        int precision = gen_precision(r);
        // With full_precision the status still carries the random precision while the host runs at
        // 64 bits, so the check also shows that the setting has no effect on the operation.
        int bits = full_precision ? 64 : precision_bits(precision);
        bool nan_in = is_nan(a) || is_nan(b);
        // The remainder returns a dividend far below the divisor unchanged.
        bool passthrough = false;
        // Each zero operand is ruled out before the lambda below runs, because its leading-zero
        // count is undefined for a zero significand.
        if (full_precision && !nan_in && (a.high & 0x7FFF) != 0x7FFF && (b.low || (b.high & 0x7FFF)) && a.low) {
            // Subnormals continue the scale below 1: a leading bit at 62 gives 0, and a
            // significand of 1 gives 1 - 63 = -62.
            auto ex = [](floatx80 x) { return (x.high & 0x7FFF) ? (int)(x.high & 0x7FFF) : 1 - __builtin_clzll(x.low); };
            // An infinite divisor, or one more than twice the dividend, has nearest quotient 0.
            // The dividend then comes back as it is, and expect must not apply its tininess rules
            // to it.
            passthrough = (b.high & 0x7FFF) == 0x7FFF || ex(a) - ex(b) < -1;
        }
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode, (uint8_t)precision);
            floatx80 z = ours(a, b, &st);
            uint8_t ef;
            floatx80 e = expect([&](int m) { return reference(to_host(a), to_host(b), bits, m); }, a, b, nan_in,
                                full_precision ? 80 : precision, mode, o, &ef, passthrough);
            report.check(same(z, e) && st.exception_flags == ef,
                         show(a) + " " + show(b) + " p" + std::to_string(precision) + " " + describe(o, mode)
                             + ": got " + show(z) + "/" + hex(st.exception_flags) + " want " + show(e) + "/"
                             + hex(ef));
        }
    }
}

} // namespace

TEST(FloatX80Oracle, Add) { run_binary("floatx80_add", 201, floatx80_add, host::fadd); }
TEST(FloatX80Oracle, Sub) { run_binary("floatx80_sub", 202, floatx80_sub, host::fsub); }
TEST(FloatX80Oracle, Mul) { run_binary("floatx80_mul", 203, floatx80_mul, host::fmul); }
TEST(FloatX80Oracle, Div) { run_binary("floatx80_div", 204, floatx80_div, host::fdiv); }
TEST(FloatX80Oracle, Rem) { run_binary("floatx80_rem", 205, floatx80_rem, host::fprem1, true); }

namespace {

// `integral` has two effects: it steers operands towards magnitudes where rounding to an integer
// has work to do, and it makes expect return before the tininess rules.
void run_unary(const char *name, uint64_t seed, floatx80 (*ours)(floatx80, FloatStatus *),
               RX80 (*reference)(X80, int, int), bool integral)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        // Hints from 2^0 to 2^65 cover values with many, few and no fraction bits.
        floatx80 a = gen_x80(r, integral && r.chance(2) ? 0x3FFF + (int)r.below(66) : -1);
        StatusOptions o = gen_options(r);
        o.daz = false;
        int precision = gen_precision(r);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode, (uint8_t)precision);
            floatx80 z = ours(a, &st);
            uint8_t ef;
            floatx80 e = expect([&](int m) { return reference(to_host(a), precision_bits(precision), m); }, a, a,
                                is_nan(a), precision, mode, o, &ef, integral);
            report.check(same(z, e) && st.exception_flags == ef,
                         show(a) + " p" + std::to_string(precision) + " " + describe(o, mode) + ": got " + show(z)
                             + "/" + hex(st.exception_flags) + " want " + show(e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(FloatX80Oracle, Sqrt) { run_unary("floatx80_sqrt", 206, floatx80_sqrt, host::fsqrt, false); }
TEST(FloatX80Oracle, RoundToInt) { run_unary("floatx80_round_to_int", 207, floatx80_round_to_int, host::frndint, true); }

TEST(FloatX80Oracle, Scalbn)
{
    Report report{"floatx80_scalbn"};
    Rng r(208);
    for (int i = 0; i < cases_per_op; ++i) {
        floatx80 a = gen_x80(r);
        // Scale factors whose power of two is itself an extended number, so that
        // one x87 multiplication rounds the exact product once.
        int n = r.chance(4) ? (int)r.below(16383 + 16445) - 16445 : (int)r.below(200) - 100;
        StatusOptions o = gen_options(r);
        o.daz = false;
        int precision = gen_precision(r);
        floatx80 p;
        // n runs from -16445 to 16382, so biased lies between -62 and 32765, and the factor is
        // neither zero nor infinity.
        int biased = n + 0x3FFF;
        if (biased >= 1) {
            p.high = (uint16_t)biased;
            p.low = 0x8000000000000000ULL;
        } else {
            p.high = 0;
            // Below the normal range the power of two is a subnormal with one bit set. For n =
            // -16445, biased is -62 and the shift 63, leaving 1, the smallest extended number.
            p.low = 0x8000000000000000ULL >> (1 - biased);
        }
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status(o, mode, (uint8_t)precision);
            floatx80 z = floatx80_scalbn(a, n, &st);
            bool zero_or_inf = (a.high & 0x7FFF) == 0x7FFF || (a.low == 0);
            uint8_t ef;
            floatx80 e = expect([&](int m) { return host::fmul(to_host(a), to_host(p), precision_bits(precision), m); },
                                a, a, is_nan(a), precision, mode, o, &ef);
            // Zeros and infinities are expected back unchanged with no flags, whatever the
            // multiplication reported. NaNs share the exponent of infinity and must be excluded,
            // since their expected result is already in e.
            if (zero_or_inf && !is_nan(a)) {
                e = a;
                ef = 0;
            }
            report.check(same(z, e) && st.exception_flags == ef,
                         show(a) + " n=" + std::to_string(n) + " p" + std::to_string(precision) + " "
                             + describe(o, mode) + ": got " + show(z) + "/" + hex(st.exception_flags) + " want "
                             + show(e) + "/" + hex(ef));
        }
    }
}

namespace {

// The host converts straight to the width of Int, so its invalid flag alone marks a value out of
// range and no separate bounds test is needed.
template <class Int>
void run_to_int(const char *name, uint64_t seed, Int (*ours)(floatx80, FloatStatus *),
                Int (*reference)(X80, int, uint8_t *), Int min, Int max)
{
    Report report{name};
    Rng r(seed);
    for (int i = 0; i < cases_per_op; ++i) {
        floatx80 a = gen_x80(r, r.chance(2) ? 0x3FFF + (int)r.below(66) : -1);
        for (int mode = 0; mode < 4; ++mode) {
            FloatStatus st = make_status({}, mode);
            Int z = ours(a, &st);
            uint8_t ef;
            Int e = reference(to_host(a), mode, &ef);
            if (ef & 1) {
                // Negative values, including minus infinity, saturate to min; positive ones and
                // NaNs of either sign to max. Invalid then replaces any other flag.
                e = ((a.high >> 15) && !is_nan(a)) ? min : max;
                ef = 1;
            }
            report.check(z == e && st.exception_flags == ef, show(a) + " mode " + std::to_string(mode) + ": got "
                                                                 + hex((uint64_t)z) + "/" + hex(st.exception_flags)
                                                                 + " want " + hex((uint64_t)e) + "/" + hex(ef));
        }
    }
}

} // namespace

TEST(FloatX80Oracle, ToInt32) { run_to_int<int32_t>("floatx80_to_int32", 209, floatx80_to_int32, host::fistp32, INT32_MIN, INT32_MAX); }
TEST(FloatX80Oracle, ToInt32RoundToZero)
{
    run_to_int<int32_t>("floatx80_to_int32_round_to_zero", 210, floatx80_to_int32_round_to_zero, host::fisttp32,
                        INT32_MIN, INT32_MAX);
}
TEST(FloatX80Oracle, ToInt64) { run_to_int<int64_t>("floatx80_to_int64", 211, floatx80_to_int64, host::fistp64, INT64_MIN, INT64_MAX); }
TEST(FloatX80Oracle, ToInt64RoundToZero)
{
    run_to_int<int64_t>("floatx80_to_int64_round_to_zero", 212, floatx80_to_int64_round_to_zero, host::fisttp64,
                        INT64_MIN, INT64_MAX);
}

TEST(FloatX80Oracle, ToNarrowerFormats)
{
    Report report{"floatx80_to_float32/float64"};
    Rng r(213);
    for (int i = 0; i < cases_per_op; ++i) {
        // The hint spans 2^-1100 to 2^1099, which takes in overflow and subnormal results for both
        // target formats.
        floatx80 a = gen_x80(r, r.chance(2) ? 0x3FFF + (int)r.below(2200) - 1100 : -1);
        StatusOptions o = gen_options(r);
        o.daz = false;
        for (int mode = 0; mode < 4; ++mode) {
            // The NaN record: the significand without its integer bit, top bits kept.
            uint64_t rec = a.low << 1;
            uint64_t sign = a.high >> 15;

            FloatStatus st = make_status(o, mode);
            uint32_t z32 = floatx80_to_float32(a, &st);
            uint8_t hf;
            uint32_t h32 = host::fstp32(to_host(a), mode, &hf);
            Modelled<F32> e32;
            if (is_nan(a)) {
                // The 63 payload bits sit at the top of rec, so shifting by 41 keeps 23 of them
                // and by 12, further down, 52. A significand of 0x8000000000000800 gives 0 here
                // and so the default NaN, but payload 1 for float64.
                uint32_t payload = (uint32_t)(rec >> 41);
                e32 = {(o.dnan || !payload) ? 0xFFC00000u : (uint32_t)((sign << 31) | 0x7FC00000u | payload),
                       (uint8_t)is_snan(a)};
            } else {
                // The truncating run writes its flags to a separate variable, leaving hf with
                // those of the mode under test.
                uint8_t rzf;
                e32 = model_tiny<F32>(h32, hf, host::fstp32(to_host(a), 3, &rzf), o);
            }
            report.check(z32 == e32.v && st.exception_flags == e32.flags,
                         "to float32 " + show(a) + " " + describe(o, mode) + ": got " + hex(z32) + "/"
                             + hex(st.exception_flags) + " want " + hex(e32.v) + "/" + hex(e32.flags));

            // The status is rebuilt so that flags from the float32 conversion do not leak into the
            // float64 check.
            st = make_status(o, mode);
            uint64_t z64 = floatx80_to_float64(a, &st);
            uint64_t h64 = host::fstp64(to_host(a), mode, &hf);
            Modelled<F64> e64;
            if (is_nan(a)) {
                uint64_t payload = rec >> 12;
                e64 = {(o.dnan || !payload) ? F64::default_nan : (sign << 63) | 0x7FF8000000000000ULL | payload,
                       (uint8_t)is_snan(a)};
            } else {
                uint8_t rzf;
                e64 = model_tiny<F64>(h64, hf, host::fstp64(to_host(a), 3, &rzf), o);
            }
            report.check(z64 == e64.v && st.exception_flags == e64.flags,
                         "to float64 " + show(a) + " " + describe(o, mode) + ": got " + hex(z64) + "/"
                             + hex(st.exception_flags) + " want " + hex(e64.v) + "/" + hex(e64.flags));
        }
    }
}

TEST(FloatX80Oracle, FromOtherFormats)
{
    Report report{"int32/int64/float64_to_floatx80"};
    Rng r(214);
    for (int i = 0; i < cases_per_op; ++i) {
        uint64_t v = pattern(r, 1 + r.below(64));
        if (r.chance(2)) {
            v = 0 - v;
        }
        // A 64-bit significand holds any int64_t exactly, so these conversions need neither a
        // rounding mode nor a flag check.
        report.check(same(int64_to_floatx80((int64_t)v), from_host(host::fild64((int64_t)v).v)), "int64 " + hex(v));
        report.check(same(int32_to_floatx80((int32_t)v), from_host(host::fild32((int32_t)v).v)), "int32 " + hex(v));
        uint64_t d = gen_f64(r);
        StatusOptions o = gen_options(r);
        uint64_t fd = (o.daz && F64::is_subnormal(d)) ? d & F64::sign_bit : d;
        FloatStatus st = make_status(o, 0);
        floatx80 z = float64_to_floatx80(d, &st);
        RX80 h = host::fldl(fd);
        floatx80 e = from_host(h.v);
        if (F64::is_nan(d) && o.dnan) {
            e.low = 0xC000000000000000ULL;
            e.high = 0xFFFF;
        }
        // The flushed copy differs from d exactly when a subnormal was replaced, so the comparison
        // stands in for a separate flag.
        uint8_t ef = (uint8_t)(h.flags | (fd != d ? 0x40 : 0));
        report.check(same(z, e) && st.exception_flags == ef, "float64 " + hex(d) + ": got " + show(z) + " want " + show(e));
    }
}

namespace {

// `signalling` selects the host comparison, and `relation` how its three-way result is reduced to
// the answer of the function under test.
struct PredicateCase {
    const char *name;
    int (*ours)(floatx80, floatx80, FloatStatus *);
    bool signalling;
    int relation; // 0 eq, 1 le, 2 lt, 3 unordered, 4 three-way
};

} // namespace

TEST(FloatX80Oracle, PredicatesAndCompares)
{
    static const PredicateCase table[] = {
        {"floatx80_eq", floatx80_eq, true, 0},
        {"floatx80_le", floatx80_le, true, 1},
        {"floatx80_lt", floatx80_lt, true, 2},
        {"floatx80_unordered", floatx80_unordered, true, 3},
        {"floatx80_eq_quiet", floatx80_eq_quiet, false, 0},
        {"floatx80_le_quiet", floatx80_le_quiet, false, 1},
        {"floatx80_lt_quiet", floatx80_lt_quiet, false, 2},
        {"floatx80_unordered_quiet", floatx80_unordered_quiet, false, 3},
        {"floatx80_compare", floatx80_compare, true, 4},
        {"floatx80_compare_quiet", floatx80_compare_quiet, false, 4},
    };
    for (const PredicateCase &c : table) {
        Report report{c.name};
        Rng r(215);
        for (int i = 0; i < cases_per_op; ++i) {
            floatx80 a = gen_x80(r);
            floatx80 b = gen_x80(r, a.high & 0x7FFF);
            // Makes b equal to a or its negation, so that equality and opposite signs turn up
            // often enough; a pair of zeros can then differ in sign alone.
            if (r.chance(4)) {
                b = a;
                b.high ^= r.chance(2) ? 0x8000 : 0;
            }
            FloatStatus st{};
            int z = c.ours(a, b, &st);
            uint8_t hf;
            // The signalling choice is a template argument, so a run-time flag has to pick between
            // two instantiations.
            int cmp = c.signalling ? host::fcomi<true>(to_host(a), to_host(b), &hf)
                                   : host::fcomi<false>(to_host(a), to_host(b), &hf);
            // The host gives 0 for equal, -1 for less and 2 for unordered, and each predicate is
            // derived from that one number. Unordered operands make eq, le and lt false, because 2
            // matches neither 0 nor -1.
            int e = c.relation == 0 ? cmp == 0
                    : c.relation == 1 ? (cmp == 0 || cmp == -1)
                    : c.relation == 2 ? cmp == -1
                    : c.relation == 3 ? cmp == 2
                                      : cmp;
            report.check(z == e && st.exception_flags == hf,
                         show(a) + " " + show(b) + ": got " + std::to_string(z) + " want " + std::to_string(e));
        }
    }
}
