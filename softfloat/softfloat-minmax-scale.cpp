// Minimum and maximum, multiplication by a power of two, and the conversions
// between unsigned integers and single or double precision.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// The shift discards the sign, which turns either infinity into exactly 0xFFE0000000000000;
// anything above that has a nonzero fraction.
static inline bool f64_is_nan(float64 a) { return (uint64_t)(a << 1) > 0xFFE0000000000000ULL; }
static inline bool f32_is_nan(float32 a) { return (uint32_t)(a << 1) > 0xFF000000u; }

// Returns true when b is chosen as the minimum.
template <typename T> static inline bool min_picks_b(T a, T b, int a_sign, int b_sign)
{
    // With unlike signs the negative operand is the smaller, which also places -0 below +0. With
    // like signs the bit patterns order by magnitude, so the comparison is inverted for negatives:
    // -3 has the larger pattern than -2 and is picked as the minimum. Equal operands have the same
    // bits, so either choice will do.
    if (a_sign != b_sign) {
        return b_sign;
    }
    bool smaller = a_sign ^ (a < b);
    return !smaller;
}

// Inputs are flushed before the comparison, so the value returned is the flushed one. A NaN in
// either operand is propagated and not passed over in favour of the number; the other three
// functions follow the same steps.
float64 float64_min(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    if (f64_is_nan(a) || f64_is_nan(b)) {
        return float64_propagate_nan(a, b, status);
    }
    return min_picks_b(a, b, f64_sign(a), f64_sign(b)) ? b : a;
}

float64 float64_max(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    if (f64_is_nan(a) || f64_is_nan(b)) {
        return float64_propagate_nan(a, b, status);
    }
    // The maximum is whichever operand the minimum test rejects, so +0 is preferred to -0.
    return min_picks_b(a, b, f64_sign(a), f64_sign(b)) ? a : b;
}

float32 float32_min(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    if (f32_is_nan(a) || f32_is_nan(b)) {
        return float32_propagate_nan(a, b, status);
    }
    return min_picks_b(a, b, f32_sign(a), f32_sign(b)) ? b : a;
}

float32 float32_max(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    if (f32_is_nan(a) || f32_is_nan(b)) {
        return float32_propagate_nan(a, b, status);
    }
    return min_picks_b(a, b, f32_sign(a), f32_sign(b)) ? a : b;
}

static inline int clamp_scale(int n, int limit) { return n > limit ? limit : n < -limit ? -limit : n; }

float64 float64_scalbn(float64 a, int n, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        return a_sig ? float64_propagate_nan(a, a, status) : a;
    }
    // Normal values get their implicit leading bit back. Subnormals have none and take exponent 1,
    // their true weight, leaving the normalising pack to move the leading one up.
    if (a_exp) {
        a_sig |= 0x0010000000000000ULL;
    } else if (a_sig == 0) {
        return a;
    } else {
        a_exp = 1;
    }
    // The limit exceeds the span of all exponents including subnormals, so the outcome is
    // unchanged, and the sum still fits the 16-bit exponent passed on.
    n = clamp_scale(n, 4096);
    // The shift places the leading one at bit 62, with ten bits left for rounding. The exponent is
    // one low because that leading bit adds one to it on packing; the single precision form does
    // the same with bit 30 and seven bits.
    return float64_normalize_round_pack(a_sign, (int16_t)(a_exp + n - 1), a_sig << 10, status);
}

float32 float32_scalbn(float32 a, int n, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        return a_sig ? float32_propagate_nan(a, a, status) : a;
    }
    if (a_exp) {
        a_sig |= 0x00800000;
    } else if (a_sig == 0) {
        return a;
    } else {
        a_exp = 1;
    }
    n = clamp_scale(n, 512);
    return float32_normalize_round_pack(a_sign, (int16_t)(a_exp + n - 1), a_sig << 7, status);
}

// Widening to a signed 64-bit value keeps inputs of 2^31 and above positive.
float32 uint32_to_float32(uint32_t a, FloatStatus *status) { return int64_to_float32((int64_t)a, status); }
float64 uint32_to_float64(uint32_t a, FloatStatus *status) { return int64_to_float64((int64_t)a, status); }

float32 uint64_to_float32(uint64_t a, FloatStatus *status)
{
    if (a == 0) {
        return 0;
    }
    int shift = clz64(a) - 40;
    // At most 24 significant bits means the value is exact and can be packed directly. For 1 the
    // shift is 23 and the exponent 0x7E; the leading bit at position 23 then carries into the
    // exponent field to make 0x7F, which is 1.0.
    if (shift >= 0) {
        return f32_pack(0, 0x95 - shift, (uint32_t)(a << shift));
    }
    // Retargets the leading one to bit 30 for the rounding step. The largest input shifts right by
    // 33 with its lost bits jammed into the lowest bit, so that rounding still sees them.
    shift += 7;
    if (shift < 0) {
        a = shift64_right_jam(a, -shift);
    } else {
        a <<= shift;
    }
    return float32_round_pack(0, (int16_t)(0x9C - shift), (uint32_t)a, status);
}

float64 uint64_to_float64(uint64_t a, FloatStatus *status)
{
    if (a == 0) {
        return 0;
    }
    // The packing step works with the leading one at bit 62. An input with bit 63 set is halved
    // first, its lost bit kept as sticky, and the exponent is one higher to compensate.
    if ((int64_t)a >= 0) {
        return float64_normalize_round_pack(0, 0x43C, a, status);
    }
    return float64_normalize_round_pack(0, 0x43D, shift64_right_jam(a, 1), status);
}

// The callers convert to 64-bit signed first, which holds the full range of the narrower unsigned
// types, so the range is checked after rounding. A double just below 2^32 that rounds up to 2^32
// therefore saturates to the maximum.
static uint32_t saturate_unsigned(int64_t v, uint32_t max, FloatStatus *status)
{
    if (v < 0) {
        float_raise_flags(float_flag_invalid, status);
        return 0;
    }
    if ((uint64_t)v > max) {
        float_raise_flags(float_flag_invalid, status);
        return max;
    }
    return (uint32_t)v;
}

uint32_t float32_to_uint32(float32 a, FloatStatus *status)
{
    return saturate_unsigned(float32_to_int64(a, status), 0xFFFFFFFF, status);
}
uint32_t float32_to_uint32_round_to_zero(float32 a, FloatStatus *status)
{
    return saturate_unsigned(float32_to_int64_round_to_zero(a, status), 0xFFFFFFFF, status);
}
uint16_t float32_to_uint16_round_to_zero(float32 a, FloatStatus *status)
{
    return (uint16_t)saturate_unsigned(float32_to_int64_round_to_zero(a, status), 0xFFFF, status);
}
uint32_t float64_to_uint32(float64 a, FloatStatus *status)
{
    return saturate_unsigned(float64_to_int64(a, status), 0xFFFFFFFF, status);
}
uint32_t float64_to_uint32_round_to_zero(float64 a, FloatStatus *status)
{
    return saturate_unsigned(float64_to_int64_round_to_zero(a, status), 0xFFFFFFFF, status);
}
uint16_t float64_to_uint16_round_to_zero(float64 a, FloatStatus *status)
{
    return (uint16_t)saturate_unsigned(float64_to_int64_round_to_zero(a, status), 0xFFFF, status);
}

// Unsigned 64-bit results saturate like the 32-bit forms: a negative value that
// does not round to zero gives 0, a NaN or a value of 2^64 or more gives the
// largest value, both with the invalid flag.
static uint64_t f64_to_uint64_core(float64 a, bool truncate, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a), extra;
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF && a_sig) {
        float_raise_flags(float_flag_invalid, status);
        return ~(uint64_t)0;
    }
    if (a_exp) {
        a_sig |= 0x0010000000000000ULL;
    }
    // 0x433 is the exponent at which the lowest fraction bit is worth 1, so a shift of zero or
    // less means an exact integer. Exponents up to 0x43E shift left by at most 11, which brings
    // the leading one to bit 63.
    int shift = 0x433 - a_exp;
    if (shift <= 0) {
        if (a_sign || a_exp > 0x43E) {
            float_raise_flags(float_flag_invalid, status);
            return a_sign ? 0 : ~(uint64_t)0;
        }
        return a_sig << -shift;
    }
    // extra receives the fraction with its top bit worth one half, and any lower bits lost are
    // jammed into it.
    shift64_extra_right_jam(a_sig, 0, shift, &a_sig, &extra);
    int mode = truncate ? (int)float_round_to_zero : (int)status->rounding_mode;
    bool increment;
    if (mode == float_round_nearest_even) {
        increment = (int64_t)extra < 0;
    } else {
        increment = mode != float_round_to_zero && rounds_away(mode, a_sign) && extra;
    }
    if (increment) {
        ++a_sig;
        if (a_sig == 0) {
            float_raise_flags(float_flag_invalid, status);
            return ~(uint64_t)0;
        }
        // A fraction of exactly one half was a tie, so the low bit is cleared to reach the even
        // neighbour: 2.5 goes to 3 and back to 2, while 3.5 goes to 4 and stays.
        if (mode == float_round_nearest_even && (uint64_t)(extra << 1) == 0) {
            a_sig &= ~(uint64_t)1;
        }
    }
    // The sign is tested only after rounding. To nearest, -0.5 becomes 0 and is merely inexact,
    // while -0.7 becomes -1 and is invalid.
    if (a_sign && a_sig) {
        float_raise_flags(float_flag_invalid, status);
        return 0;
    }
    if (extra) {
        float_raise_flags(float_flag_inexact, status);
    }
    return a_sig;
}

uint64_t float64_to_uint64(float64 a, FloatStatus *status) { return f64_to_uint64_core(a, false, status); }
uint64_t float64_to_uint64_round_to_zero(float64 a, FloatStatus *status)
{
    return f64_to_uint64_core(a, true, status);
}
