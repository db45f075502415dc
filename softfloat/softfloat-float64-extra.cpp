// Double precision: IEEE remainder, fused multiply-add, base-2 logarithm,
// conversions to and from 64-bit integers, the truncation to int16 and the
// exact widenings to the extended and quad formats.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Works out the less common double-precision operations on raw bit patterns. The arithmetic paths
// flush their inputs, split them into fraction, exponent and sign, settle NaN, infinity and zero
// first, then normalise subnormals so that one integer algorithm serves the remaining finite
// values. Results that may need rounding go to the shared packing helpers together with the
// FloatStatus that gathers the flags. For float64_round_pack the leading one sits at bit 62 and
// the exponent passed is one less than the biased exponent.
static inline void normalize_f64_subnormal(uint64_t sig, int *exp, uint64_t *z)
{
    // Brings the highest set bit to bit 52, the place of the implicit one. A sig of 1 gives shift
    // 52 and exponent -51. Callers rule out zero first, since it has no bit to move.
    int shift = clz64(sig) - 11;
    *z = sig << shift;
    *exp = 1 - shift;
}

float64 float64_rem(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    uint64_t a_sig = f64_frac(a), b_sig = f64_frac(b);
    int a_exp = f64_exp(a), b_exp = f64_exp(b);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        if (a_sig || (b_exp == 0x7FF && b_sig)) {
            return float64_propagate_nan(a, b, status);
        }
        float_raise_flags(float_flag_invalid, status);
        return f64_default_nan;
    }
    if (b_exp == 0x7FF) {
        return b_sig ? float64_propagate_nan(a, b, status) : a;
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        normalize_f64_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return a;
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    int diff = a_exp - b_exp;
    a_sig = (a_sig | 0x0010000000000000ULL) << 11;
    b_sig = (b_sig | 0x0010000000000000ULL) << 11;
    if (diff < 0) {
        // Here |a| is below half of |b|, so a is its own remainder. With diff -1 the quotient may
        // still round to 1, so the work goes on.
        if (diff < -1) {
            return a;
        }
        a_sig >>= 1;
    }
    uint64_t q = b_sig <= a_sig;
    if (q) {
        a_sig -= b_sig;
    }
    diff -= 64;
    // A pass removes 62 quotient bits. Taking 2 off the estimate keeps the partial remainder from
    // going negative, and the shifted dividend has zero low bits, hence the plain 0 minus a
    // wrapping product.
    while (diff > 0) {
        q = estimate_div128_to64(a_sig, 0, b_sig);
        q = q > 2 ? q - 2 : 0;
        a_sig = 0 - ((b_sig >> 2) * q);
        diff -= 62;
    }
    diff += 64;
    if (diff > 0) {
        q = estimate_div128_to64(a_sig, 0, b_sig);
        q = q > 2 ? q - 2 : 0;
        // diff is 1 to 64 here, so both shifts stay under the word size. For 5 rem 3, diff is 1, q
        // becomes 1 and a_sig ends as 2 on the scale where b_sig is 3.
        q >>= 64 - diff;
        b_sig >>= 2;
        a_sig = ((a_sig >> 1) << (diff - 1)) - b_sig * q;
    } else {
        a_sig >>= 2;
        b_sig >>= 2;
    }
    uint64_t alternate;
    // Leaves the two candidates around zero: alternate is the last non-negative remainder, a_sig
    // the first negative one, and q the quotient that belongs to a_sig. For 5 rem 3 they are 2 and
    // -1.
    do {
        alternate = a_sig;
        ++q;
        a_sig -= b_sig;
    } while ((int64_t)a_sig >= 0);
    int64_t mean = (int64_t)(a_sig + alternate);
    // The sign of the sum shows which candidate is nearer zero, and a zero sum is a tie that goes
    // to the even quotient. For 5 rem 3 the sum is 1, so -1 stays, which is 5 - 2*3.
    if (mean < 0 || (mean == 0 && (q & 1))) {
        a_sig = alternate;
    }
    int z_sign = (int64_t)a_sig < 0;
    if (z_sign) {
        a_sig = 0 - a_sig;
    }
    return float64_normalize_round_pack(a_sign ^ z_sign, (int16_t)b_exp, a_sig, status);
}

// a*b + c with the optional negations of c and of the product; the negation of
// the result is applied by float64_muladd after rounding.
static float64 float64_muladd_core(float64 a, float64 b, float64 c, int flags, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    c = float64_flush_input(c, status);
    uint64_t a_sig = f64_frac(a), b_sig = f64_frac(b), c_sig = f64_frac(c);
    int a_exp = f64_exp(a), b_exp = f64_exp(b), c_exp = f64_exp(c);
    int c_sign = f64_sign(c);
    // Computed before the NaN test but used after it, so infinity times zero plus a quiet NaN
    // returns a NaN without raising invalid.
    bool inf_zero = (a_exp == 0 && a_sig == 0 && b_exp == 0x7FF && b_sig == 0)
                    || (a_exp == 0x7FF && a_sig == 0 && b_exp == 0 && b_sig == 0);
    if ((a_exp == 0x7FF && a_sig) || (b_exp == 0x7FF && b_sig) || (c_exp == 0x7FF && c_sig)) {
        if (float64_is_signaling_nan(a) || float64_is_signaling_nan(b) || float64_is_signaling_nan(c)) {
            float_raise_flags(float_flag_invalid, status);
        }
        if (status->default_nan_mode) {
            return f64_default_nan;
        }
        float64 pick = (a_exp == 0x7FF && a_sig) ? a : (b_exp == 0x7FF && b_sig) ? b : c;
        return float64_quieten_snan(pick);
    }
    if (inf_zero) {
        float_raise_flags(float_flag_invalid, status);
        return f64_default_nan;
    }
    if (flags & float_muladd_negate_c) {
        c_sign ^= 1;
    }
    int p_sign = f64_sign(a) ^ f64_sign(b);
    if (flags & float_muladd_negate_product) {
        p_sign ^= 1;
    }
    bool p_inf = a_exp == 0x7FF || b_exp == 0x7FF;
    bool p_zero = (a_exp | a_sig) == 0 || (b_exp | b_sig) == 0;
    if (c_exp == 0x7FF) {
        if (p_inf && (p_sign ^ c_sign)) {
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        return f64_pack(c_sign, 0x7FF, 0);
    }
    if (p_inf) {
        return f64_pack(p_sign, 0x7FF, 0);
    }
    if (p_zero) {
        if (c_exp == 0) {
            if (c_sig == 0) {
                int z_sign = p_sign == c_sign ? p_sign : status->rounding_mode == float_round_down;
                return f64_pack(z_sign, 0, 0);
            }
            if (status->flush_to_zero) {
                float_raise_flags(float_flag_output_denormal, status);
                return f64_pack(c_sign, 0, 0);
            }
        }
        return f64_pack(c_sign, c_exp, c_sig);
    }
    if (a_exp == 0) {
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    if (b_exp == 0) {
        normalize_f64_subnormal(b_sig, &b_exp, &b_sig);
    }
    int p_exp = a_exp + b_exp - 0x3FE;
    a_sig = (a_sig | 0x0010000000000000ULL) << 10;
    b_sig = (b_sig | 0x0010000000000000ULL) << 11;
    uint64_t p0, p1;
    // The leading one of the product falls at bit 61 or 62 of p0, and the next test moves it to
    // bit 62. For 1.0 * 1.0, p_exp starts at 0x400 and drops to 0x3FF.
    mul64_to128(a_sig, b_sig, &p0, &p1);
    if ((int64_t)(p0 << 1) >= 0) {
        short_shift128_left(p0, p1, 1, &p0, &p1);
        --p_exp;
    }
    int z_sign = p_sign;
    if (c_exp == 0) {
        if (c_sig == 0) {
            shift128_right_jam(p0, p1, 64, &p0, &p1);
            return float64_round_pack(z_sign, (int16_t)(p_exp - 1), p1, status);
        }
        normalize_f64_subnormal(c_sig, &c_exp, &c_sig);
    }
    uint64_t c0 = (c_sig << 10) | 0x4000000000000000ULL, c1 = 0, z0, z1;
    int z_exp;
    int diff = p_exp - c_exp;
    if (p_sign == c_sign) {
        if (diff > 0) {
            // The operand with the smaller exponent is shifted to match, and its lost bits collect
            // in the lowest bit so that they still count in the single final rounding.
            shift128_right_jam(c0, c1, diff, &c0, &c1);
            z_exp = p_exp;
        } else if (diff < 0) {
            shift128_right_jam(p0, p1, -diff, &p0, &p1);
            z_exp = c_exp;
        } else {
            z_exp = c_exp;
        }
        add128(p0, p1, c0, c1, &z0, &z1);
        // A carry into bit 63 raises the exponent by one, which cancels the decrement the packer
        // expects, so z_exp changes in the other branch alone.
        if ((int64_t)z0 < 0) {
            shift128_right_jam(z0, z1, 1, &z0, &z1);
        } else {
            --z_exp;
        }
        shift128_right_jam(z0, z1, 64, &z0, &z1);
        return float64_round_pack(z_sign, (int16_t)z_exp, z1, status);
    }
    if (diff > 0) {
        shift128_right_jam(c0, c1, diff, &c0, &c1);
        sub128(p0, p1, c0, c1, &z0, &z1);
        z_exp = p_exp;
    } else if (diff < 0) {
        shift128_right_jam(p0, p1, -diff, &p0, &p1);
        sub128(c0, c1, p0, p1, &z0, &z1);
        z_exp = c_exp;
        z_sign ^= 1;
    } else {
        z_exp = p_exp;
        if (lt128(c0, c1, p0, p1)) {
            sub128(p0, p1, c0, c1, &z0, &z1);
        } else if (lt128(p0, p1, c0, c1)) {
            sub128(c0, c1, p0, p1, &z0, &z1);
            z_sign ^= 1;
        } else {
            // Exact cancellation has no sign of its own, so the rounding mode supplies it.
            return f64_pack(status->rounding_mode == float_round_down, 0, 0);
        }
    }
    --z_exp;
    // Cancellation may clear many leading bits, so the leading one is brought back to bit 62 and
    // leftover low bits are folded into the lowest one.
    if (z0) {
        int shift = clz64(z0) - 1;
        short_shift128_left(z0, z1, shift, &z0, &z1);
        if (z1) {
            z0 |= 1;
        }
        z_exp -= shift;
    } else {
        int shift = clz64(z1);
        if (shift == 0) {
            z0 = (z1 >> 1) | (z1 & 1);
            z_exp -= 63;
        } else {
            --shift;
            z0 = z1 << shift;
            z_exp -= shift + 64;
        }
    }
    return float64_round_pack(z_sign, (int16_t)z_exp, z0, status);
}

float64 float64_muladd(float64 a, float64 b, float64 c, int flags, FloatStatus *status)
{
    float64 z = float64_muladd_core(a, b, c, flags, status);
    // Without its sign bit an infinity is exactly 0xFFE0000000000000, so anything larger is a NaN,
    // whose sign is left as it is.
    if ((flags & float_muladd_negate_result) && (uint64_t)(z << 1) <= 0xFFE0000000000000ULL) {
        z ^= 0x8000000000000000ULL;
    }
    return z;
}

// The logarithm is built bit by bit: squaring the significand doubles its
// logarithm, and an overflow past 2 yields the next bit of the fraction. The
// logarithm of anything but a power of two is irrational, hence inexact.
float64 float64_log2(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF && a_sig) {
        return float64_propagate_nan(a, 0, status);
    }
    // Tested before the sign, so -0 also gives minus infinity instead of invalid.
    if (a_exp == 0 && a_sig == 0) {
        float_raise_flags(float_flag_divbyzero, status);
        return f64_pack(1, 0x7FF, 0);
    }
    if (a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return f64_default_nan;
    }
    if (a_exp == 0x7FF) {
        return a;
    }
    if (a_exp == 0) {
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    int e = a_exp - 0x3FF;
    // The mask drops bit 52, which a normalised subnormal carries, so an exact power such as
    // 2^-1074 is not taken as inexact.
    bool fraction = (a_sig & 0x000FFFFFFFFFFFFFULL) != 0;
    a_sig |= 0x0010000000000000ULL;
    int z_sign = e < 0;
    // z is two's complement fixed point with 52 fraction bits. For 0.75 it starts at -1 and the
    // loop adds about 0.585, leaving about -0.415.
    uint64_t z = (uint64_t)(int64_t)e << 52;
    for (uint64_t bit = (uint64_t)1 << 51; bit; bit >>= 1) {
        uint64_t s0, s1;
        mul64_to128(a_sig, a_sig, &s0, &s1);
        a_sig = (s0 << 12) | (s1 >> 52);
        if (a_sig & 0x0020000000000000ULL) {
            a_sig >>= 1;
            z |= bit;
        }
    }
    if (z_sign) {
        z = 0 - z;
    }
    if (fraction) {
        float_raise_flags(float_flag_inexact, status);
    }
    // Bit 62 of z is worth 2^10, biased 0x409, and the packer takes one less.
    return float64_normalize_round_pack(z_sign, 0x408, z, status);
}

float64 int64_to_float64(int64_t a, FloatStatus *status)
{
    if (a == 0) {
        return 0;
    }
    // Its magnitude 2^63 occupies bit 63, above the bit 62 the packer normalises to, so the
    // encoding is given directly.
    if (a == INT64_MIN) {
        return 0xC3E0000000000000ULL;
    }
    int sign = a < 0;
    uint64_t mag = sign ? 0 - (uint64_t)a : (uint64_t)a;
    return float64_normalize_round_pack(sign, 0x43C, mag, status);
}

int64_t float64_to_int64(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a), extra;
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp) {
        a_sig |= 0x0010000000000000ULL;
    }
    int shift = 0x433 - a_exp;
    if (shift <= 0) {
        // Magnitudes from 2^63 up to 2^64 still fit the 64-bit shift and are left to
        // int64_round_pack. A NaN gives INT64_MAX whatever its sign, and its fraction is compared
        // with the implicit bit already added.
        if (a_exp > 0x43E) {
            float_raise_flags(float_flag_invalid, status);
            if (!a_sign || (a_exp == 0x7FF && a_sig != 0x0010000000000000ULL)) {
                return INT64_MAX;
            }
            return INT64_MIN;
        }
        extra = 0;
        a_sig <<= -shift;
    } else {
        shift64_extra_right_jam(a_sig, 0, shift, &a_sig, &extra);
    }
    return int64_round_pack(a_sign, a_sig, extra, status);
}

int64_t float64_to_int64_round_to_zero(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a), z;
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp) {
        a_sig |= 0x0010000000000000ULL;
    }
    int shift = a_exp - 0x433;
    if (shift >= 0) {
        if (a_exp >= 0x43E) {
            if (a != 0xC3E0000000000000ULL) {
                float_raise_flags(float_flag_invalid, status);
                if (!a_sign || (a_exp == 0x7FF && a_sig != 0x0010000000000000ULL)) {
                    return INT64_MAX;
                }
            }
            return INT64_MIN;
        }
        z = a_sig << shift;
    } else {
        if (a_exp < 0x3FE) {
            if (a_exp | a_sig) {
                float_raise_flags(float_flag_inexact, status);
            }
            return 0;
        }
        z = a_sig >> (-shift);
        // Masking a shift of -n gives 64 - n, so just the dropped bits survive. For 2.5, z is 2
        // and the lost half lands at bit 63.
        if ((uint64_t)(a_sig << (shift & 63))) {
            float_raise_flags(float_flag_inexact, status);
        }
    }
    if (a_sign) {
        z = 0 - z;
    }
    return (int64_t)z;
}

int16_t float64_to_int16_round_to_zero(float64 a, FloatStatus *status)
{
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp > 0x40E) {
        if (a_exp == 0x7FF && a_sig) {
            a_sign = 0;
        }
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT16_MIN : INT16_MAX;
    }
    if (a_exp < 0x3FF) {
        if (a_exp || a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    a_sig |= 0x0010000000000000ULL;
    int shift = 0x433 - a_exp;
    uint64_t saved = a_sig;
    a_sig >>= shift;
    uint16_t z = (uint16_t)a_sig;
    if (a_sign) {
        z = (uint16_t)(0u - z);
    }
    // After negation the top bit must agree with the sign. 40000 gives 0x9C40, whose top bit is
    // set, so it is out of range, while -32768 gives 0x8000 and passes. Returning here means
    // overflow reports invalid without inexact.
    if ((z >> 15) != a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT16_MIN : INT16_MAX;
    }
    if ((a_sig << shift) != saved) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int16_t)z;
}

floatx80 float64_to_floatx80(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        if (a_sig) {
            return record_to_x80(f64_nan_to_record(a, status), status);
        }
        return x80_pack(a_sign, 0x7FFF, 0x8000000000000000ULL);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return x80_pack(a_sign, 0, 0);
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    // 0x3C00 is the difference between the biases 0x3FFF and 0x3FF. The shift takes the leading
    // one to bit 63, which this format stores explicitly.
    return x80_pack(a_sign, a_exp + 0x3C00, (a_sig | 0x0010000000000000ULL) << 11);
}

float128 float64_to_float128(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        if (a_sig) {
            return record_to_f128(f64_nan_to_record(a, status), status);
        }
        return f128_pack(a_sign, 0x7FFF, 0, 0);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f128_pack(a_sign, 0, 0, 0);
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
        // A normalised subnormal still has its leading one, which the shift by 4 puts at bit 48,
        // the lowest exponent bit. Packing adds it there, so the exponent is lowered first.
        --a_exp;
    }
    uint64_t z0, z1;
    shift128_right(a_sig, 0, 4, &z0, &z1);
    return f128_pack(a_sign, a_exp + 0x3C00, z0, z1);
}
