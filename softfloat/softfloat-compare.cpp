// Predicates and three-way comparisons of the single, extended and quad
// formats, on the model of the double-precision ones.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

namespace {

// Each format supplies its NaN and signalling tests and the ordered relations.
struct F32Ops {
    using T = float32;
    // The templates flush both operands before any test, so the NaN, sign and zero checks all see
    // the same value.
    static T flush(T a, FloatStatus *s) { return float32_flush_input(a, s); }
    // The shift drops the sign. Infinity, 0x7F800000, becomes exactly 0xFF000000, so anything
    // above that has a non-zero fraction and is a NaN.
    static bool is_nan(T a) { return (uint32_t)(a << 1) > 0xFF000000u; }
    static bool is_snan(T a) { return float32_is_signaling_nan(a); }
    static bool both_zero(T a, T b) { return (uint32_t)((a | b) << 1) == 0; }
    static int sign(T a) { return f32_sign(a); }
    static bool same(T a, T b) { return a == b; }
    // Compares raw bit patterns, which orders magnitudes correctly only when both signs are equal;
    // callers deal with differing signs first.
    static bool below(T a, T b) { return a < b; }
};

struct X80Ops {
    using T = floatx80;
    static T flush(T a, FloatStatus *) { return a; }
    // The top bit of low is the explicit integer bit, which infinity also has set. Shifting it out
    // leaves the fraction, which is non-zero only for a NaN.
    static bool is_nan(T a) { return (a.high & 0x7FFF) == 0x7FFF && (uint64_t)(a.low << 1); }
    static bool is_snan(T a) { return floatx80_is_signaling_nan(a); }
    static bool both_zero(T a, T b)
    {
        // The cast back to 16 bits is needed because the shift is done in int, where the sign bit
        // would otherwise survive as bit 16.
        return (a.low | b.low) == 0 && (uint16_t)((a.high | b.high) << 1) == 0;
    }
    static int sign(T a) { return x80_sign(a); }
    static bool same(T a, T b) { return a.low == b.low && a.high == b.high; }
    static bool below(T a, T b) { return a.high < b.high || (a.high == b.high && a.low < b.low); }
};

struct F128Ops {
    using T = float128;
    static T flush(T a, FloatStatus *) { return a; }
    static bool is_nan(T a)
    {
        // The fraction spans both words, so a payload held entirely in low still makes a NaN.
        return ((a.high >> 48) & 0x7FFF) == 0x7FFF && ((a.high & 0x0000FFFFFFFFFFFFULL) | a.low);
    }
    static bool is_snan(T a) { return float128_is_signaling_nan(a); }
    static bool both_zero(T a, T b) { return ((a.low | b.low) == 0) && (uint64_t)((a.high | b.high) << 1) == 0; }
    static int sign(T a) { return f128_sign(a); }
    static bool same(T a, T b) { return a.low == b.low && a.high == b.high; }
    static bool below(T a, T b) { return lt128(a.high, a.low, b.high, b.low); }
};

// Reports whether either operand is a NaN and raises invalid on the way. With signalling set a
// quiet NaN raises it too; otherwise only a signalling NaN does.
template <class Ops> bool has_nan(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    if (Ops::is_nan(a) || Ops::is_nan(b)) {
        if (signalling || Ops::is_snan(a) || Ops::is_snan(b)) {
            float_raise_flags(float_flag_invalid, status);
        }
        return true;
    }
    return false;
}

template <class Ops> int eq(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    a = Ops::flush(a, status);
    b = Ops::flush(b, status);
    if (has_nan<Ops>(a, b, signalling, status)) {
        return 0;
    }
    // Bit equality is enough except for +0 and -0, which differ in pattern but compare equal.
    return Ops::same(a, b) || Ops::both_zero(a, b);
}

template <class Ops> int le(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    a = Ops::flush(a, status);
    b = Ops::flush(b, status);
    if (has_nan<Ops>(a, b, signalling, status)) {
        return 0;
    }
    int a_sign = Ops::sign(a);
    if (a_sign != Ops::sign(b)) {
        // With different signs the negative operand is the smaller one, so a negative a gives
        // true; a positive a gives true only for +0 against -0.
        return a_sign || Ops::both_zero(a, b);
    }
    // The pattern order is reversed for negatives, hence the XOR with the sign. For -2
    // (0xC0000000) and -1 (0xBF800000) below is 0 and the sign is 1, giving true.
    return Ops::same(a, b) || (a_sign ^ Ops::below(a, b));
}

template <class Ops> int lt(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    a = Ops::flush(a, status);
    b = Ops::flush(b, status);
    if (has_nan<Ops>(a, b, signalling, status)) {
        return 0;
    }
    int a_sign = Ops::sign(a);
    if (a_sign != Ops::sign(b)) {
        return a_sign && !Ops::both_zero(a, b);
    }
    // Equality must be excluded first: for two equal negatives below is 0 and the XOR alone would
    // report less-than.
    return !Ops::same(a, b) && (a_sign ^ Ops::below(a, b));
}

template <class Ops>
int unordered(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    a = Ops::flush(a, status);
    b = Ops::flush(b, status);
    return has_nan<Ops>(a, b, signalling, status);
}

// Returns -1, 0 or 1 for less, equal and greater, and 2 when a NaN makes the operands unordered.
// Callers must test for 2 before treating a positive result as greater.
template <class Ops> int compare(typename Ops::T a, typename Ops::T b, bool signalling, FloatStatus *status)
{
    a = Ops::flush(a, status);
    b = Ops::flush(b, status);
    if (has_nan<Ops>(a, b, signalling, status)) {
        return 2;
    }
    int a_sign = Ops::sign(a);
    if (a_sign != Ops::sign(b)) {
        return Ops::both_zero(a, b) ? 0 : a_sign ? -1 : 1;
    }
    if (Ops::same(a, b)) {
        return 0;
    }
    return (a_sign ^ Ops::below(a, b)) ? -1 : 1;
}

} // namespace

// Generates the ten entry points of a format. The plain names raise invalid for any NaN, and that
// includes eq; the _quiet names raise it only for a signalling NaN. The returned value is the same
// in both variants.
#define COMPARE_FAMILY(prefix, Ops, T)                                                                 \
    int prefix##_eq(T a, T b, FloatStatus *s) { return eq<Ops>(a, b, true, s); }                       \
    int prefix##_le(T a, T b, FloatStatus *s) { return le<Ops>(a, b, true, s); }                       \
    int prefix##_lt(T a, T b, FloatStatus *s) { return lt<Ops>(a, b, true, s); }                       \
    int prefix##_unordered(T a, T b, FloatStatus *s) { return unordered<Ops>(a, b, true, s); }         \
    int prefix##_eq_quiet(T a, T b, FloatStatus *s) { return eq<Ops>(a, b, false, s); }                \
    int prefix##_le_quiet(T a, T b, FloatStatus *s) { return le<Ops>(a, b, false, s); }                \
    int prefix##_lt_quiet(T a, T b, FloatStatus *s) { return lt<Ops>(a, b, false, s); }                \
    int prefix##_unordered_quiet(T a, T b, FloatStatus *s) { return unordered<Ops>(a, b, false, s); }  \
    int prefix##_compare(T a, T b, FloatStatus *s) { return compare<Ops>(a, b, true, s); }             \
    int prefix##_compare_quiet(T a, T b, FloatStatus *s) { return compare<Ops>(a, b, false, s); }

COMPARE_FAMILY(float32, F32Ops, float32)
COMPARE_FAMILY(floatx80, X80Ops, floatx80)
COMPARE_FAMILY(float128, F128Ops, float128)
