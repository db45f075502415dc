// Single precision: arithmetic, remainder, fused multiply-add, square root,
// logarithm and exponential, rounding to integral, conversions to and from
// integers and to the wider formats, and the conversions to and from half
// precision.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Moves the leading one of a nonzero fraction up to bit 23 and returns the matching exponent,
// which is zero or negative. A fraction of 1 has 31 leading zeros, so the shift is 23, z is
// 0x00800000 and exp is -22. The callers rule out zero first. sig arrives by value, so z may point
// at the same variable.
static inline void normalize_f32_subnormal(uint32_t sig, int *exp, uint32_t *z)
{
    int shift = clz32(sig) - 8;
    *z = sig << shift;
    *exp = 1 - shift;
}

// Adds |a| and |b| and gives the result the caller's sign. The fractions sit 6 bits up, with the
// hidden bit at bit 29, which leaves room for a carry into bit 30. float32_round_pack takes a
// leading one at bit 30 and the biased exponent minus 1.
static float32 float32_add_magnitudes(float32 a, float32 b, int sign, FloatStatus *status)
{
    uint32_t a_sig = f32_frac(a) << 6, b_sig = f32_frac(b) << 6, z_sig;
    int a_exp = f32_exp(a), b_exp = f32_exp(b), z_exp;
    int diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0xFF) {
            return a_sig ? float32_propagate_nan(a, b, status) : a;
        }
        // An exponent field of 0 has the same scale as field 1 but no hidden bit, so the real
        // distance is one less. With fields 1 and 0 the shift becomes 0.
        if (b_exp == 0) {
            --diff;
        } else {
            b_sig |= 0x20000000;
        }
        // Bits shifted out are jammed into the lowest bit, so rounding still sees that the sum is
        // inexact.
        b_sig = shift32_right_jam(b_sig, diff);
        a_sig |= 0x20000000;
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0xFF) {
            // The infinity is rebuilt from sign rather than returned as b, because float32_sub
            // comes here with b's sign opposite to the one wanted.
            return b_sig ? float32_propagate_nan(a, b, status) : f32_pack(sign, 0xFF, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a_sig |= 0x20000000;
        }
        a_sig = shift32_right_jam(a_sig, -diff);
        b_sig |= 0x20000000;
        z_exp = b_exp;
    } else {
        if (a_exp == 0xFF) {
            return (a_sig | b_sig) ? float32_propagate_nan(a, b, status) : a;
        }
        // Two subnormals or zeros add exactly without rounding. A carry lands in bit 23, the
        // lowest exponent bit, so 0x400000 + 0x400000 gives 0x00800000, the smallest normal
        // number. Below that value the flush-to-zero mode replaces a nonzero sum by a signed zero.
        if (a_exp == 0) {
            uint32_t sum = (a_sig + b_sig) >> 6;
            if (status->flush_to_zero && sum < 0x00800000) {
                if (sum) {
                    float_raise_flags(float_flag_output_denormal, status);
                }
                return f32_pack(sign, 0, 0);
            }
            return f32_pack(sign, 0, sum);
        }
        // Both hidden bits at bit 29 add up to 0x40000000, so the leading one is already at bit
        // 30. The sum lies one binade up, which cancels the minus 1 that the packer wants, and
        // a_exp goes in unchanged.
        z_sig = 0x40000000 + a_sig + b_sig;
        return float32_round_pack(sign, (int16_t)a_exp, z_sig, status);
    }
    z_sig = (a_sig + b_sig) << 1;
    --z_exp;
    // Assumes no carry first, then backs out if the doubled sum reaches bit 31. For 1.5 + 0.75 the
    // sum is 0x48000000; doubled it would be 0x90000000, so the undoubled value is kept with z_exp
    // 0x7F, which packs to 2.25.
    if ((int32_t)z_sig < 0) {
        z_sig = a_sig + b_sig;
        ++z_exp;
    }
    return float32_round_pack(sign, (int16_t)z_exp, z_sig, status);
}

// Computes |a| - |b|, where sign is the sign for the case that a is larger; it is flipped when b
// is. A difference can't carry, so the fractions sit 7 bits up, with the hidden bit at bit 30, one
// guard bit more than in the addition.
static float32 float32_sub_magnitudes(float32 a, float32 b, int sign, FloatStatus *status)
{
    uint32_t a_sig = f32_frac(a) << 7, b_sig = f32_frac(b) << 7, z_sig;
    int a_exp = f32_exp(a), b_exp = f32_exp(b), z_exp;
    int diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0xFF) {
            return a_sig ? float32_propagate_nan(a, b, status) : a;
        }
        if (b_exp == 0) {
            --diff;
        } else {
            b_sig |= 0x40000000;
        }
        b_sig = shift32_right_jam(b_sig, diff);
        a_sig |= 0x40000000;
        z_sig = a_sig - b_sig;
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0xFF) {
            return b_sig ? float32_propagate_nan(a, b, status) : f32_pack(sign ^ 1, 0xFF, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a_sig |= 0x40000000;
        }
        a_sig = shift32_right_jam(a_sig, -diff);
        b_sig |= 0x40000000;
        z_sig = b_sig - a_sig;
        z_exp = b_exp;
        sign ^= 1;
    } else {
        if (a_exp == 0xFF) {
            if (a_sig | b_sig) {
                return float32_propagate_nan(a, b, status);
            }
            // Infinity minus infinity has no value, so it is invalid.
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        // Subnormals are scaled as exponent 1. Neither branch below adds hidden bits: for equal
        // exponents they are both present or both absent, and cancel.
        if (a_exp == 0) {
            a_exp = 1;
            b_exp = 1;
        }
        if (b_sig < a_sig) {
            z_sig = a_sig - b_sig;
            z_exp = a_exp;
        } else if (a_sig < b_sig) {
            z_sig = b_sig - a_sig;
            z_exp = b_exp;
            sign ^= 1;
        } else {
            // An exact cancellation gives +0, except when rounding down, where it gives -0.
            return f32_pack(status->rounding_mode == float_round_down, 0, 0);
        }
    }
    // The difference may have lost leading bits, so it is normalized before rounding. For 1.5 -
    // 1.25 it is 0x10000000 with exponent 0x7E; two shifts bring the one to bit 30 and the
    // exponent to 0x7C, which packs to 0.25.
    return float32_normalize_round_pack(sign, (int16_t)(z_exp - 1), z_sig, status);
}

// Equal signs add the magnitudes, different signs subtract them. The inputs are flushed first, so
// that the helpers see a flushed subnormal as zero.
float32 float32_add(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    int a_sign = f32_sign(a);
    if (a_sign == f32_sign(b)) {
        return float32_add_magnitudes(a, b, a_sign, status);
    }
    return float32_sub_magnitudes(a, b, a_sign, status);
}

// The mirror of float32_add. b is not negated: the helpers take the result sign from their
// argument and the order of magnitudes, and a NaN operand reaches float32_propagate_nan with its
// sign as given.
float32 float32_sub(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    int a_sign = f32_sign(a);
    if (a_sign == f32_sign(b)) {
        return float32_sub_magnitudes(a, b, a_sign, status);
    }
    return float32_add_magnitudes(a, b, a_sign, status);
}

float32 float32_mul(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    uint32_t a_sig = f32_frac(a), b_sig = f32_frac(b);
    int a_exp = f32_exp(a), b_exp = f32_exp(b);
    int sign = f32_sign(a) ^ f32_sign(b);
    if (a_exp == 0xFF) {
        if (a_sig || (b_exp == 0xFF && b_sig)) {
            return float32_propagate_nan(a, b, status);
        }
        // Infinity times zero is invalid; infinity times another number is an infinity with the
        // product's sign.
        if ((b_exp | b_sig) == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        return f32_pack(sign, 0xFF, 0);
    }
    if (b_exp == 0xFF) {
        if (b_sig) {
            return float32_propagate_nan(a, b, status);
        }
        if ((a_exp | a_sig) == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        return f32_pack(sign, 0xFF, 0);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f32_pack(sign, 0, 0);
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            return f32_pack(sign, 0, 0);
        }
        normalize_f32_subnormal(b_sig, &b_exp, &b_sig);
    }
    // Both exponents carry the bias 0x7F, so one is taken off again.
    int z_exp = a_exp + b_exp - 0x7F;
    // The hidden bits go to bits 30 and 31, which puts the product's leading one at bit 61 or 62,
    // so at bit 29 or 30 of its upper half.
    a_sig = (a_sig | 0x00800000) << 7;
    b_sig = (b_sig | 0x00800000) << 8;
    uint32_t z_sig = (uint32_t)shift64_right_jam((uint64_t)a_sig * b_sig, 32);
    // Brings the leading one to bit 30. For 1.0 * 1.0 the upper half is 0x20000000, which doubles
    // to 0x40000000 while the exponent drops from 0x7F to 0x7E, the biased exponent minus 1.
    if ((int32_t)(z_sig << 1) >= 0) {
        z_sig <<= 1;
        --z_exp;
    }
    return float32_round_pack(sign, (int16_t)z_exp, z_sig, status);
}

float32 float32_div(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    uint32_t a_sig = f32_frac(a), b_sig = f32_frac(b);
    int a_exp = f32_exp(a), b_exp = f32_exp(b);
    int sign = f32_sign(a) ^ f32_sign(b);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return float32_propagate_nan(a, b, status);
        }
        if (b_exp == 0xFF) {
            if (b_sig) {
                return float32_propagate_nan(a, b, status);
            }
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        // An infinite dividend returns here, so infinity divided by zero doesn't raise divbyzero.
        return f32_pack(sign, 0xFF, 0);
    }
    if (b_exp == 0xFF) {
        return b_sig ? float32_propagate_nan(a, b, status) : f32_pack(sign, 0, 0);
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            // Zero divided by zero is invalid; a finite nonzero value divided by zero is an exact
            // infinity with divbyzero.
            if ((a_exp | a_sig) == 0) {
                float_raise_flags(float_flag_invalid, status);
                return f32_default_nan;
            }
            float_raise_flags(float_flag_divbyzero, status);
            return f32_pack(sign, 0xFF, 0);
        }
        normalize_f32_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f32_pack(sign, 0, 0);
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    int z_exp = a_exp - b_exp + 0x7D;
    a_sig = (a_sig | 0x00800000) << 7;
    b_sig = (b_sig | 0x00800000) << 8;
    // Halves the dividend when its significand is not below the divisor's, so that the quotient
    // falls in 2^30 to 2^31 and fits 32 bits. For 1.0 / 1.0 it becomes 0x20000000, the quotient is
    // 0x40000000 and z_exp is 0x7E. The halving loses nothing, since the low 7 bits are zero.
    if (b_sig <= a_sig + a_sig) {
        a_sig >>= 1;
        ++z_exp;
    }
    uint64_t dividend = (uint64_t)a_sig << 32;
    uint32_t z_sig = (uint32_t)(dividend / b_sig);
    // A nonzero bit among the low six already shows that the quotient is neither exact nor
    // halfway. Otherwise the quotient is multiplied back, and a remainder sets the sticky bit.
    if ((z_sig & 0x3F) == 0) {
        z_sig |= ((uint64_t)b_sig * z_sig != dividend);
    }
    return float32_round_pack(sign, (int16_t)z_exp, z_sig, status);
}

// Computes a - n*b with n the integer nearest a/b, ties going to the even n. The quotient is
// developed in integers, and only its low bits matter, because q serves just to settle the tie.
float32 float32_rem(float32 a, float32 b, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    uint32_t a_sig = f32_frac(a), b_sig = f32_frac(b), q;
    int a_exp = f32_exp(a), b_exp = f32_exp(b);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig || (b_exp == 0xFF && b_sig)) {
            return float32_propagate_nan(a, b, status);
        }
        float_raise_flags(float_flag_invalid, status);
        return f32_default_nan;
    }
    if (b_exp == 0xFF) {
        return b_sig ? float32_propagate_nan(a, b, status) : a;
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        normalize_f32_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return a;
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    int diff = a_exp - b_exp;
    a_sig |= 0x00800000;
    b_sig |= 0x00800000;
    if (diff < 32) {
        a_sig <<= 8;
        b_sig <<= 8;
        if (diff < 0) {
            // Here |a| is less than half of |b|, so n is 0 and a is its own remainder.
            if (diff < -1) {
                return a;
            }
            a_sig >>= 1;
        }
        q = b_sig <= a_sig;
        if (q) {
            a_sig -= b_sig;
        }
        if (diff > 0) {
            // After the first subtraction a_sig is below b_sig, so the fraction a_sig/b_sig fits
            // 32 bits and its top diff bits are the next quotient bits. The earlier quotient bit
            // is dropped from q: its weight is 2^diff, which is even and doesn't affect the
            // parity.
            q = (uint32_t)(((uint64_t)a_sig << 32) / b_sig);
            q >>= 32 - diff;
            b_sig >>= 2;
            // Both values are taken at a quarter of their scale to leave room for the sign. High
            // bits may wrap modulo 2^32, but the true remainder is small enough to survive.
            a_sig = ((a_sig >> 1) << (diff - 1)) - b_sig * q;
        } else {
            a_sig >>= 2;
            b_sig >>= 2;
        }
    } else {
        if (b_sig <= a_sig) {
            a_sig -= b_sig;
        }
        uint64_t a64 = (uint64_t)a_sig << 40, b64 = (uint64_t)b_sig << 40, q64;
        // For large exponent gaps the quotient is developed 62 bits per round, until at most 64
        // bits are left for the final step.
        diff -= 64;
        while (diff > 0) {
            q64 = estimate_div128_to64(a64, 0, b64);
            // The quotient estimate can be slightly too large. Taking off 2, but not going below
            // zero, keeps the partial remainder from turning negative; the loop at the end makes
            // up for the shortfall.
            q64 = q64 > 2 ? q64 - 2 : 0;
            // The shifted dividend contributes nothing to the low 64 bits, so the new partial
            // remainder is just the negated product modulo 2^64.
            a64 = 0 - (((uint64_t)b_sig * q64) << 38);
            diff -= 62;
        }
        diff += 64;
        q64 = estimate_div128_to64(a64, 0, b64);
        q64 = q64 > 2 ? q64 - 2 : 0;
        q = (uint32_t)(q64 >> (64 - diff));
        b_sig <<= 6;
        a_sig = (uint32_t)(((a64 >> 33) << (diff - 1))) - b_sig * q;
    }
    uint32_t alternate;
    // Subtracts b until the remainder goes negative. alternate then holds the last nonnegative
    // remainder, a_sig the one below it, and q the quotient that belongs to a_sig.
    do {
        alternate = a_sig;
        ++q;
        a_sig -= b_sig;
    } while ((int32_t)a_sig >= 0);
    // The sign of the sum tells which candidate is nearer zero; a sum of zero is a tie, which an
    // odd q settles in favour of alternate. For 5 rem 2 the candidates are +1 and -1 with q = 1,
    // so +1 is kept, matching n = 2.
    int32_t mean = (int32_t)(a_sig + alternate);
    if (mean < 0 || (mean == 0 && (q & 1))) {
        a_sig = alternate;
    }
    int z_sign = (int32_t)a_sig < 0;
    if (z_sign) {
        a_sig = 0u - a_sig;
    }
    // b_sig has its leading one at bit 29 here, one below the packer's position, so b_exp goes in
    // without the usual minus 1. A negative remainder flips the sign of a.
    return float32_normalize_round_pack(a_sign ^ z_sign, (int16_t)b_exp, a_sig, status);
}

// a*b + c with the optional negations of c and of the product; the negation of
// the result is applied by float32_muladd after rounding.
static float32 float32_muladd_core(float32 a, float32 b, float32 c, int flags, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    b = float32_flush_input(b, status);
    c = float32_flush_input(c, status);
    uint32_t a_sig = f32_frac(a), b_sig = f32_frac(b), c_sig = f32_frac(c);
    int a_exp = f32_exp(a), b_exp = f32_exp(b), c_exp = f32_exp(c);
    int c_sign = f32_sign(c);
    bool inf_zero = (a_exp == 0 && a_sig == 0 && b_exp == 0xFF && b_sig == 0)
                    || (a_exp == 0xFF && a_sig == 0 && b_exp == 0 && b_sig == 0);
    // NaNs are handled before the infinity-times-zero test and before the negations, so a NaN c
    // wins over an invalid product and keeps its sign. The choice between several NaNs goes a, b,
    // c.
    if ((a_exp == 0xFF && a_sig) || (b_exp == 0xFF && b_sig) || (c_exp == 0xFF && c_sig)) {
        if (float32_is_signaling_nan(a) || float32_is_signaling_nan(b) || float32_is_signaling_nan(c)) {
            float_raise_flags(float_flag_invalid, status);
        }
        if (status->default_nan_mode) {
            return f32_default_nan;
        }
        float32 pick = (a_exp == 0xFF && a_sig) ? a : (b_exp == 0xFF && b_sig) ? b : c;
        return float32_quieten_snan(pick);
    }
    if (inf_zero) {
        float_raise_flags(float_flag_invalid, status);
        return f32_default_nan;
    }
    if (flags & float_muladd_negate_c) {
        c_sign ^= 1;
    }
    int p_sign = f32_sign(a) ^ f32_sign(b);
    if (flags & float_muladd_negate_product) {
        p_sign ^= 1;
    }
    bool p_inf = a_exp == 0xFF || b_exp == 0xFF;
    bool p_zero = (a_exp | a_sig) == 0 || (b_exp | b_sig) == 0;
    if (c_exp == 0xFF) {
        // An infinite product and an infinite c of opposite signs cancel, which is invalid. The
        // signs compared already include the negations.
        if (p_inf && (p_sign ^ c_sign)) {
            float_raise_flags(float_flag_invalid, status);
            return f32_default_nan;
        }
        return f32_pack(c_sign, 0xFF, 0);
    }
    if (p_inf) {
        return f32_pack(p_sign, 0xFF, 0);
    }
    // With a zero product the result is c, unrounded. Two zeros of different sign give +0, or -0
    // when rounding down.
    if (p_zero) {
        if (c_exp == 0) {
            if (c_sig == 0) {
                int z_sign = p_sign == c_sign ? p_sign : status->rounding_mode == float_round_down;
                return f32_pack(z_sign, 0, 0);
            }
            if (status->flush_to_zero) {
                float_raise_flags(float_flag_output_denormal, status);
                return f32_pack(c_sign, 0, 0);
            }
        }
        // Repacked instead of returning c, because c_sign may have been flipped.
        return f32_pack(c_sign, c_exp, c_sig);
    }
    if (a_exp == 0) {
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    if (b_exp == 0) {
        normalize_f32_subnormal(b_sig, &b_exp, &b_sig);
    }
    // p_exp is the true biased exponent, not reduced by 1, for a leading one at bit 62. 1.0 * 1.0
    // starts at 0x80 and the normalization below brings it to 0x7F. The 64-bit product is exact,
    // so nothing has been rounded yet.
    int p_exp = a_exp + b_exp - 0x7E;
    a_sig = (a_sig | 0x00800000) << 7;
    b_sig = (b_sig | 0x00800000) << 8;
    uint64_t p = (uint64_t)a_sig * b_sig;
    if ((int64_t)(p << 1) >= 0) {
        p <<= 1;
        --p_exp;
    }
    int z_sign = p_sign;
    if (c_exp == 0) {
        if (c_sig == 0) {
            return float32_round_pack(z_sign, (int16_t)(p_exp - 1), (uint32_t)shift64_right_jam(p, 32),
                                      status);
        }
        normalize_f32_subnormal(c_sig, &c_exp, &c_sig);
    }
    // Places c's hidden bit at bit 62 to match the product. The OR is harmless for a normalized
    // subnormal, which already has that bit.
    uint64_t c64 = ((uint64_t)c_sig << 39) | 0x4000000000000000ULL, z;
    int z_exp;
    int diff = p_exp - c_exp;
    if (p_sign == c_sign) {
        // The operand with the smaller exponent is shifted right, with its lost bits jammed, and
        // the result takes the larger exponent.
        if (diff > 0) {
            c64 = shift64_right_jam(c64, diff);
            z_exp = p_exp;
        } else if (diff < 0) {
            p = shift64_right_jam(p, -diff);
            z_exp = c_exp;
        } else {
            z_exp = c_exp;
        }
        z = p + c64;
        // A carry into bit 63 is shifted back, and the larger exponent then already equals the
        // biased exponent minus 1. Without a carry the 1 is taken off here.
        if ((int64_t)z < 0) {
            z = shift64_right_jam(z, 1);
        } else {
            --z_exp;
        }
    } else {
        if (diff > 0) {
            c64 = shift64_right_jam(c64, diff);
            z = p - c64;
            z_exp = p_exp;
        } else if (diff < 0) {
            p = shift64_right_jam(p, -diff);
            z = c64 - p;
            z_exp = c_exp;
            // c outweighs the product, so the result takes the opposite sign.
            z_sign ^= 1;
        } else {
            z_exp = p_exp;
            if (c64 < p) {
                z = p - c64;
            } else if (p < c64) {
                z = c64 - p;
                z_sign ^= 1;
            } else {
                return f32_pack(status->rounding_mode == float_round_down, 0, 0);
            }
        }
        // Cancellation may have cleared leading bits, so the one is brought back to bit 62. For
        // 1.0 * 1.0 - 0.75 the difference is 0x1000000000000000; the shift is 2 and z_exp ends at
        // 0x7C, which packs to 0.25. z can't be zero here, as equal operands returned above.
        --z_exp;
        int shift = clz64(z) - 1;
        z <<= shift;
        z_exp -= shift;
    }
    // The single rounding of the whole operation: the lower half only leaves its sticky bit.
    return float32_round_pack(z_sign, (int16_t)z_exp, (uint32_t)shift64_right_jam(z, 32), status);
}

float32 float32_muladd(float32 a, float32 b, float32 c, int flags, FloatStatus *status)
{
    float32 z = float32_muladd_core(a, b, c, flags, status);
    // Shifting out the sign leaves infinity as 0xFF000000 and NaNs above it, so infinities and
    // zeros are negated but NaNs are not.
    if ((flags & float_muladd_negate_result) && (uint32_t)(z << 1) <= 0xFF000000u) {
        z ^= 0x80000000u;
    }
    return z;
}

float32 float32_sqrt(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return float32_propagate_nan(a, a, status);
        }
        if (!a_sign) {
            return a;
        }
        float_raise_flags(float_flag_invalid, status);
        return f32_default_nan;
    }
    // The root of -0 is -0; any other negative number is invalid.
    if (a_sign) {
        if ((a_exp | a_sig) == 0) {
            return a;
        }
        float_raise_flags(float_flag_invalid, status);
        return f32_default_nan;
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return 0;
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    // Halves the unbiased exponent and adds the bias minus 1. For 4.0, a_exp is 0x81, so z_exp is
    // 0x7F, which packs to 2.0.
    int z_exp = halve_floor(a_exp - 0x7F) + 0x7E;
    a_sig = (a_sig | 0x00800000) << 8;
    uint32_t z_sig = estimate_sqrt32((int16_t)a_exp, a_sig) + 2;
    // The estimate has 8 bits below the result's last place. Only when the low 7 are near zero can
    // its small error move the root across an exact or halfway value, so only then is the
    // remainder worked out.
    if ((z_sig & 0x7F) <= 5) {
        // Adding 2 wrapped past 32 bits, so the root lies just below 2^32 and the largest
        // significand stands in for it.
        if (z_sig < 2) {
            return float32_round_pack(0, (int16_t)z_exp, 0x7FFFFFFF, status);
        }
        // An odd biased exponent is an even power of two, which needs the significand one place
        // lower for the square to line up with z_sig.
        a_sig >>= a_exp & 1;
        uint64_t rem = ((uint64_t)a_sig << 32) - (uint64_t)z_sig * z_sig;
        // While the square is too large, z_sig steps down. Going from z + 1 to z shrinks the
        // square by 2z + 1, which is what is added back. A remainder left over sets the sticky
        // bit.
        while ((int64_t)rem < 0) {
            --z_sig;
            rem += ((uint64_t)z_sig << 1) | 1;
        }
        z_sig |= (rem != 0);
    }
    z_sig = shift32_right_jam(z_sig, 1);
    return float32_round_pack(0, (int16_t)z_exp, z_sig, status);
}

// Bit by bit, as float64_log2; the logarithm of anything but a power of two is
// irrational, hence inexact.
float32 float32_log2(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF && a_sig) {
        return float32_propagate_nan(a, 0, status);
    }
    // Tested before the sign, so that -0 also gives minus infinity with divbyzero instead of
    // invalid.
    if (a_exp == 0 && a_sig == 0) {
        float_raise_flags(float_flag_divbyzero, status);
        return f32_pack(1, 0xFF, 0);
    }
    if (a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return f32_default_nan;
    }
    if (a_exp == 0xFF) {
        return a;
    }
    if (a_exp == 0) {
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    int e = a_exp - 0x7F;
    // The mask removes the hidden bit that normalizing a subnormal leaves set. A zero fraction
    // means a power of two, whose logarithm is an exact integer.
    bool fraction = (a_sig & 0x007FFFFF) != 0;
    a_sig |= 0x00800000;
    int z_sign = e < 0;
    // z is fixed point with 23 fraction bits, in two's complement when e is negative. The fraction
    // bits are ORed in below e, so the sign is removed only after the loop.
    uint32_t z = (uint32_t)e << 23;
    // Squaring the significand doubles its logarithm. If the square reaches 2, the next bit of the
    // logarithm is 1 and the square is halved. For 1.5 the square is 2.25, so the first bit is set
    // and 1.125 goes on.
    for (uint32_t bit = 1u << 22; bit; bit >>= 1) {
        a_sig = (uint32_t)(((uint64_t)a_sig * a_sig) >> 23);
        if (a_sig & 0x01000000) {
            a_sig >>= 1;
            z |= bit;
        }
    }
    if (z_sign) {
        z = 0u - z;
    }
    if (fraction) {
        float_raise_flags(float_flag_inexact, status);
    }
    // With exponent 0x85 a one at bit 23 stands for 1. For a = 8, z is 3 << 23, and normalizing
    // gives 3.0.
    return float32_normalize_round_pack(z_sign, 0x85, z, status);
}

// 1/n! for n = 1 to 15, the coefficients of the exponential series.
static const uint64_t exp2_coefficients[15] = {
    0x3FF0000000000000ULL, 0x3FE0000000000000ULL, 0x3FC5555555555555ULL, 0x3FA5555555555555ULL,
    0x3F81111111111111ULL, 0x3F56C16C16C16C17ULL, 0x3F2A01A01A01A01AULL, 0x3EFA01A01A01A01AULL,
    0x3EC71DE3A556C734ULL, 0x3E927E4FB7789F5CULL, 0x3E5AE64567F544E4ULL, 0x3E21EED8EFF8D898ULL,
    0x3DE6124613A86D09ULL, 0x3DA93974A8C07C9DULL, 0x3D6AE7F3E733B81FULL,
};

// 2^a = 2^n * 2^f with n the integer nearest a and |f| <= 1/2: the series for
// e^(f ln 2) converges to double precision in 15 terms on that interval, the
// scaling is exact in double, and the one rounding to single precision happens
// under the caller's status. Only that rounding raises flags, plus inexact for
// a non-integral a (whose power of two is irrational).
float32 float32_exp2(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return float32_propagate_nan(a, 0, status);
        }
        // Two to minus infinity is exactly +0, and to plus infinity it is infinity, both without
        // flags.
        return a_sign ? 0 : a;
    }
    if (a_exp == 0 && a_sig == 0) {
        return 0x3F800000;
    }
    // The steps in double precision use a local status, so their own inexact flags don't reach the
    // caller.
    FloatStatus exact{};
    float64 x = float32_to_float64(a, &exact);
    float64 n = float64_round_to_int(x, &exact);
    float64 f = float64_sub(x, n, &exact);
    int scale = float64_to_int32(n, &exact);
    // The limits lie far outside single precision but inside double, so 2^300 or 2^-300 stays
    // finite and nonzero and the last conversion reports overflow or underflow in the caller's
    // status.
    scale = scale > 300 ? 300 : scale < -300 ? -300 : scale;
    float64 r = 0x3FF0000000000000ULL;
    // The shift drops the sign, so a fraction of -0 also counts as zero and leaves r at exactly 1.
    if ((f << 1) != 0) {
        float_raise_flags(float_flag_inexact, status);
        float64 t = float64_mul(f, 0x3FE62E42FEFA39EFULL, &exact);
        float64 tn = t;
        // On entry to each step tn is t to the power i + 1, which pairs with coefficient i, 1/(i +
        // 1)!. The leading 1 of the series is r's starting value.
        for (int i = 0; i < 15; ++i) {
            r = float64_add(r, float64_mul(tn, exp2_coefficients[i], &exact), &exact);
            tn = float64_mul(tn, t, &exact);
        }
    }
    r = float64_scalbn(r, scale, &exact);
    return float64_to_float32(r, status);
}

float32 float32_round_to_int(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    int a_exp = f32_exp(a);
    // From 2^23 upward the last fraction bit is worth at least 1, so the number is already an
    // integer.
    if (a_exp >= 0x96) {
        if (a_exp == 0xFF && f32_frac(a)) {
            return float32_propagate_nan(a, a, status);
        }
        return a;
    }
    // Below 1 in magnitude the result is 0 or 1 with a's sign, according to the mode. To nearest,
    // only values above one half go to 1: exactly 0.5 has a zero fraction and goes to the even 0.
    if (a_exp <= 0x7E) {
        if ((uint32_t)(a << 1) == 0) {
            return a;
        }
        float_raise_flags(float_flag_inexact, status);
        int a_sign = f32_sign(a);
        switch (status->rounding_mode) {
        case float_round_nearest_even:
            if (a_exp == 0x7E && f32_frac(a)) {
                return f32_pack(a_sign, 0x7F, 0);
            }
            break;
        case float_round_down:
            return a_sign ? 0xBF800000 : 0;
        case float_round_up:
            return a_sign ? 0x80000000 : 0x3F800000;
        }
        return f32_pack(a_sign, 0, 0);
    }
    // last is the bit worth 1 and mask covers the bits below it. The rounding works on the packed
    // number, so a carry out of the fraction moves into the exponent by itself.
    uint32_t last = 1u << (0x96 - a_exp);
    uint32_t mask = last - 1;
    uint32_t z = a;
    int mode = status->rounding_mode;
    if (mode == float_round_nearest_even) {
        // Adds one half; if the bits below last are then all zero it was a tie, and clearing last
        // makes the result even. For 2.5, 0x40200000 + 0x200000 = 0x40400000, and clearing
        // 0x400000 leaves 0x40000000, which is 2.0.
        z += last >> 1;
        if ((z & mask) == 0) {
            z &= ~last;
        }
    } else if (mode != float_round_to_zero && rounds_away(mode, f32_sign(z))) {
        z += mask;
    }
    z &= ~mask;
    if (z != a) {
        float_raise_flags(float_flag_inexact, status);
    }
    return z;
}

float32 int32_to_float32(int32_t a, FloatStatus *status)
{
    if (a == 0) {
        return 0;
    }
    // The magnitude 2^31 would occupy bit 31, above the position the packer expects, so the exact
    // result is returned directly.
    if (a == INT32_MIN) {
        return 0xCF000000;
    }
    int sign = a < 0;
    uint32_t mag = sign ? 0u - (uint32_t)a : (uint32_t)a;
    // With exponent 0x9C a one at bit 30 stands for 2^30, so the integer goes in unshifted.
    return float32_normalize_round_pack(sign, 0x9C, mag, status);
}

float32 int64_to_float32(int64_t a, FloatStatus *status)
{
    if (a == 0) {
        return 0;
    }
    int sign = a < 0;
    uint64_t mag = sign ? 0 - (uint64_t)a : (uint64_t)a;
    int shift = clz64(mag) - 40;
    // A magnitude of up to 24 bits converts exactly. Its leading one at bit 23 adds 1 to the
    // exponent field when packed: for 1 the shift is 23, the exponent 0x95 - 23 = 0x7E, and the
    // result has 0x7F.
    if (shift >= 0) {
        return f32_pack(sign, 0x95 - shift, (uint32_t)(mag << shift));
    }
    // Now aims for bit 30, the rounding position. Large magnitudes are shifted right with a sticky
    // bit, small ones left.
    shift += 7;
    if (shift < 0) {
        mag = shift64_right_jam(mag, -shift);
    } else {
        mag <<= shift;
    }
    return float32_round_pack(sign, (int16_t)(0x9C - shift), (uint32_t)mag, status);
}

int32_t float32_to_int32(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    // A NaN is treated as positive, so it saturates on the positive side.
    if (a_exp == 0xFF && a_sig) {
        a_sign = 0;
    }
    if (a_exp) {
        a_sig |= 0x00800000;
    }
    // int32_round_pack takes 7 fraction bits. For 1.0 the shift is 0xAF - 0x7F = 48, which turns
    // 2^55 into 2^7.
    int shift = 0xAF - a_exp;
    uint64_t sig64 = (uint64_t)a_sig << 32;
    if (shift > 0) {
        sig64 = shift64_right_jam(sig64, shift);
    }
    return int32_round_pack(a_sign, sig64, status);
}

int32_t float32_to_int32_round_to_zero(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    int shift = a_exp - 0x9E;
    // From 2^31 upward nothing fits except -2^31 itself, 0xCF000000, which is returned without a
    // flag. NaNs go to the positive limit.
    if (shift >= 0) {
        if (a != 0xCF000000) {
            float_raise_flags(float_flag_invalid, status);
            if (!a_sign || (a_exp == 0xFF && a_sig)) {
                return INT32_MAX;
            }
        }
        return INT32_MIN;
    }
    if (a_exp <= 0x7E) {
        if (a_exp | a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    a_sig = (a_sig | 0x00800000) << 8;
    uint32_t z = a_sig >> (-shift);
    // shift & 31 equals 32 minus the right shift, so the left shift isolates the discarded bits.
    // For 2.5 the shift is -30: z is 2 and 0xA0000000 << 2 leaves 0x80000000, so the result is
    // inexact.
    if ((uint32_t)(a_sig << (shift & 31))) {
        float_raise_flags(float_flag_inexact, status);
    }
    if (a_sign) {
        z = 0u - z;
    }
    return (int32_t)z;
}

// Truncate, then check the sign of the 16-bit result, as the double-precision
// conversion does: -32768.5 truncates to -32768 with inexact.
int16_t float32_to_int16_round_to_zero(float32 a, FloatStatus *status)
{
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    // Magnitudes of 2^16 and more are rejected here, so the truncated value below fits in 16 bits
    // unsigned and the sign test is enough.
    if (a_exp > 0x8E) {
        if (a_exp == 0xFF && a_sig) {
            a_sign = 0;
        }
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT16_MIN : INT16_MAX;
    }
    if (a_exp < 0x7F) {
        if (a_exp || a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    a_sig |= 0x00800000;
    int shift = 0x96 - a_exp;
    uint32_t saved = a_sig, mag = a_sig >> shift;
    uint16_t z = (uint16_t)mag;
    if (a_sign) {
        z = (uint16_t)(0u - z);
    }
    // 40000 is 0x9C40, which reads as negative, and -40000 becomes 0x63C0, which reads as
    // positive; both are out of range. The test comes before the inexact one, so a saturated
    // result raises invalid alone.
    if ((z >> 15) != a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT16_MIN : INT16_MAX;
    }
    if ((mag << shift) != saved) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int16_t)z;
}

int64_t float32_to_int64(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    int shift = 0xBE - a_exp;
    // Only magnitudes of 2^64 and more, infinities and NaNs stop here; those from 2^63 up are left
    // to int64_round_pack, since -2^63 still fits.
    if (shift < 0) {
        float_raise_flags(float_flag_invalid, status);
        if (!a_sign || (a_exp == 0xFF && a_sig)) {
            return INT64_MAX;
        }
        return INT64_MIN;
    }
    if (a_exp) {
        a_sig |= 0x00800000;
    }
    uint64_t sig64 = (uint64_t)a_sig << 40, extra;
    // sig64 keeps the integer part and extra the fraction, its top bit worth one half. For 1.5 the
    // shift is 63, giving 1 and 0x8000000000000000.
    shift64_extra_right_jam(sig64, 0, shift, &sig64, &extra);
    return int64_round_pack(a_sign, sig64, extra, status);
}

int64_t float32_to_int64_round_to_zero(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    int shift = a_exp - 0xBE;
    if (shift >= 0) {
        // -2^63 is the one value at or beyond this limit that fits, so it returns without a flag.
        if (a != 0xDF000000) {
            float_raise_flags(float_flag_invalid, status);
            if (!a_sign || (a_exp == 0xFF && a_sig)) {
                return INT64_MAX;
            }
        }
        return INT64_MIN;
    }
    if (a_exp <= 0x7E) {
        if (a_exp | a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    uint64_t sig64 = (uint64_t)(a_sig | 0x00800000) << 40;
    uint64_t z = sig64 >> (-shift);
    // Same test as in the 32-bit conversion: the left shift by 64 minus the right shift keeps just
    // the discarded bits.
    if ((uint64_t)(sig64 << (shift & 63))) {
        float_raise_flags(float_flag_inexact, status);
    }
    if (a_sign) {
        z = 0 - z;
    }
    return (int64_t)z;
}

floatx80 float32_to_floatx80(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return record_to_x80(f32_nan_to_record(a, status), status);
        }
        return x80_pack(a_sign, 0x7FFF, 0x8000000000000000ULL);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return x80_pack(a_sign, 0, 0);
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    a_sig |= 0x00800000;
    // The exponent is rebiased by 16383 - 127 = 0x3F80. This format stores its integer bit, hence
    // the hidden bit is set above and lands at bit 63. Single-precision subnormals become normal,
    // and the conversion is exact.
    return x80_pack(a_sign, a_exp + 0x3F80, (uint64_t)a_sig << 40);
}

float128 float32_to_float128(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return record_to_f128(f32_nan_to_record(a, status), status);
        }
        return f128_pack(a_sign, 0x7FFF, 0, 0);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f128_pack(a_sign, 0, 0, 0);
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
        // The normalized fraction keeps its leading one, which the shift by 25 puts at bit 48, the
        // lowest exponent bit. Packing adds it to the exponent, so 1 is taken off beforehand.
        --a_exp;
    }
    return f128_pack(a_sign, a_exp + 0x3F80, (uint64_t)a_sig << 25, 0);
}

float32 float16_to_float32(float16 a, int ieee, FloatStatus *status)
{
    uint32_t sign = (uint32_t)(a >> 15) << 31;
    int exp = (a >> 10) & 0x1F;
    uint32_t frac = a & 0x3FF;
    // Without ieee, exponent 31 is an ordinary exponent and falls through to the last line.
    if (exp == 31 && ieee) {
        if (frac == 0) {
            return sign | 0x7F800000;
        }
        if (float16_is_signaling_nan(a)) {
            float_raise_flags(float_flag_invalid, status);
        }
        if (status->default_nan_mode) {
            return f32_default_nan;
        }
        // The payload keeps its place at the top of the fraction, and the quiet bit is set.
        return sign | 0x7F800000 | (frac << 13) | 0x00400000;
    }
    if (exp == 0) {
        if (frac == 0) {
            return sign;
        }
        // Brings the leading one to bit 10, which after the shift by 13 adds 1 to the exponent.
        // For a fraction of 1 the shift is 10, so the exponent is 102 + 1 = 103, which is 2^-24.
        int shift = clz32(frac) - 21;
        return sign + ((uint32_t)(112 - shift) << 23) + ((frac << shift) << 13);
    }
    return sign + ((uint32_t)(exp + 112) << 23) + (frac << 13);
}

// Rounds a significand with its leading one at bit 30 to half precision; exp is
// the biased exponent minus 1. Overflow gives the infinity or, when rounding
// toward zero for the sign, the largest finite value (the alternative format
// has neither infinities nor NaNs and saturates with invalid); tininess follows
// the status record, and underflow needs an inexact result.
static float16 float16_round_pack(int sign, int exp, uint32_t sig, int ieee, FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    // Twenty bits lie below the half-precision result, so 0x80000 is half of its last place.
    // Rounding away from zero adds 0xFFFFF, which carries on any nonzero remainder.
    uint32_t increment = 0x80000;
    if (!nearest) {
        increment = (mode == float_round_to_zero || !rounds_away(mode, sign)) ? 0 : 0xFFFFF;
    }
    uint32_t round_bits = sig & 0xFFFFF;
    uint16_t sign_bit = (uint16_t)(sign << 15);
    int top = ieee ? 0x1D : 0x1E;
    if (exp >= top || exp < 0) {
        // At the top exponent only a carry out of bit 30 overflows. For 65520 to nearest, sig is
        // 0x7FF80000 and adding 0x80000 reaches bit 31, so the result is infinity.
        if (exp > top || (exp == top && (int32_t)(sig + increment) < 0)) {
            if (!ieee) {
                float_raise_flags(float_flag_invalid | float_flag_inexact, status);
                return sign_bit | 0x7FFF;
            }
            float_raise_flags(float_flag_overflow | float_flag_inexact, status);
            return increment ? sign_bit | 0x7C00 : sign_bit | 0x7BFF;
        }
        if (exp < 0) {
            // With exp at -1 the value lies just below the normal range. Tininess after rounding
            // doesn't hold if the increment carries it up to the smallest normal number.
            bool tiny = status->tininess_before_rounding == 1 || exp < -1 || sig + increment < 0x80000000u;
            sig = shift32_right_jam(sig, -exp);
            exp = 0;
            round_bits = sig & 0xFFFFF;
            if (tiny && round_bits) {
                float_raise_flags(float_flag_underflow, status);
            }
        }
    }
    if (round_bits) {
        float_raise_flags(float_flag_inexact, status);
    }
    sig = (sig + increment) >> 20;
    // On a tie the increment has rounded up, so clearing the last bit returns to the even
    // neighbour.
    if (nearest && round_bits == 0x80000) {
        sig &= ~1u;
    }
    if (sig == 0) {
        exp = 0;
    }
    // The leading one, now at bit 10, adds 1 to the exponent field, which is why exp is kept one
    // low. For 1.0, 14 << 10 plus 0x400 is 0x3C00. A subnormal lacks that bit and keeps field 0.
    return (uint16_t)(sign_bit + ((uint32_t)exp << 10) + sig);
}

float16 float32_to_float16(float32 a, int ieee, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    uint16_t sign_bit = (uint16_t)(a_sign << 15);
    if (a_exp == 0xFF) {
        if (a_sig == 0) {
            if (ieee) {
                return sign_bit | 0x7C00;
            }
            // The alternative format has no infinity, so the largest magnitude with invalid
            // replaces it; a NaN becomes a signed zero below.
            float_raise_flags(float_flag_invalid, status);
            return sign_bit | 0x7FFF;
        }
        if (float32_is_signaling_nan(a)) {
            float_raise_flags(float_flag_invalid, status);
        }
        if (!ieee) {
            return sign_bit;
        }
        // Only the top 10 payload bits fit. If none of them is set, the default NaN is returned
        // instead, and the sign is lost.
        uint32_t payload = a_sig >> 13;
        if (status->default_nan_mode || payload == 0) {
            return 0xFE00;
        }
        return sign_bit | 0x7E00 | payload;
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return sign_bit;
        }
        normalize_f32_subnormal(a_sig, &a_exp, &a_sig);
    }
    // Changes the bias from 127 to 15, takes off the 1 that float16_round_pack expects, and moves
    // the leading one from bit 23 to bit 30.
    return float16_round_pack(a_sign, a_exp - 127 + 15 - 1, (a_sig | 0x00800000) << 7, ieee, status);
}
