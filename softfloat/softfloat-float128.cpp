// 128-bit quad precision: arithmetic, remainder, square root, rounding to
// integral, conversions to and from integers and to the other formats, and
// scaling. Significands are held in two words with a third for round bits.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Common exit for operations without a meaningful result, such as infinity minus infinity or zero
// times infinity.
static inline float128 f128_invalid(FloatStatus *status)
{
    float_raise_flags(float_flag_invalid, status);
    return f128_default_nan();
}

// Adds the absolute values and gives the result the sign passed in. The operand with the smaller
// exponent is shifted right to align, and what falls out is kept in z2 so that rounding still sees
// it.
static float128 float128_add_magnitudes(float128 a, float128 b, int sign, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), b0 = f128_frac0(b), b1 = f128_frac1(b), z0, z1, z2;
    int32_t a_exp = f128_exp(a), b_exp = f128_exp(b), z_exp;
    int32_t diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0x7FFF) {
            return (a0 | a1) ? float128_propagate_nan(a, b, status) : a;
        }
        // A subnormal has exponent field 0 but the scale of exponent 1, so it needs one shift less
        // and gets no implicit bit.
        if (b_exp == 0) {
            --diff;
        } else {
            b0 |= 0x0001000000000000ULL;
        }
        shift128_extra_right_jam(b0, b1, 0, diff, &b0, &b1, &z2);
        a0 |= 0x0001000000000000ULL;
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FFF) {
            // Uses the passed sign instead of returning b, because in a subtraction b carries the
            // opposite sign: 1 - (-infinity) must give +infinity.
            return (b0 | b1) ? float128_propagate_nan(a, b, status) : f128_pack(sign, 0x7FFF, 0, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a0 |= 0x0001000000000000ULL;
        }
        shift128_extra_right_jam(a0, a1, 0, -diff, &a0, &a1, &z2);
        b0 |= 0x0001000000000000ULL;
        z_exp = b_exp;
    } else {
        if (a_exp == 0x7FFF) {
            return (a0 | a1 | b0 | b1) ? float128_propagate_nan(a, b, status) : a;
        }
        add128(a0, a1, b0, b1, &z0, &z1);
        if (a_exp == 0) {
            // Flushes only a sum that is still subnormal. A sum that reached bit 48 is already a
            // normal number and is kept.
            if (status->flush_to_zero && z0 < 0x0001000000000000ULL) {
                if (z0 | z1) {
                    float_raise_flags(float_flag_output_denormal, status);
                }
                return f128_pack(sign, 0, 0, 0);
            }
            // The addition of two subnormals is exact. A carry into bit 48 lands in the exponent
            // field and turns it into 1, which is the correct encoding.
            return f128_pack(sign, 0, z0, z1);
        }
        z2 = 0;
        // The two implicit bits add up to bit 49, so the sum always needs one shift right. For 1 +
        // 1 this leaves bit 48 set with z_exp 0x3FFF, which packs as exponent 0x4000, the value 2.
        z0 |= 0x0002000000000000ULL;
        z_exp = a_exp;
        shift128_extra_right_jam(z0, z1, z2, 1, &z0, &z1, &z2);
        return float128_round_pack(sign, z_exp, z0, z1, z2, status);
    }
    add128(a0, a1, b0, b1, &z0, &z1);
    // The rounding step expects an exponent one below the real one, since the implicit bit 48 is
    // added into the exponent field when packing. A carry into bit 49 cancels the decrement.
    --z_exp;
    if (z0 >= 0x0002000000000000ULL) {
        ++z_exp;
        shift128_extra_right_jam(z0, z1, z2, 1, &z0, &z1, &z2);
    }
    return float128_round_pack(sign, z_exp, z0, z1, z2, status);
}

// Subtracts the absolute values, smaller from larger, and flips the passed sign whenever b turns
// out to be the larger operand.
static float128 float128_sub_magnitudes(float128 a, float128 b, int sign, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), b0 = f128_frac0(b), b1 = f128_frac1(b), z0, z1;
    int32_t a_exp = f128_exp(a), b_exp = f128_exp(b), z_exp;
    int32_t diff = a_exp - b_exp;
    // Moves the implicit bit position from 48 to 62. The 14 free bits below serve as guard bits,
    // so two words are enough here, and bit 63 stays clear.
    short_shift128_left(a0, a1, 14, &a0, &a1);
    short_shift128_left(b0, b1, 14, &b0, &b1);
    if (diff > 0) {
        if (a_exp == 0x7FFF) {
            return (a0 | a1) ? float128_propagate_nan(a, b, status) : a;
        }
        if (b_exp == 0) {
            --diff;
        } else {
            b0 |= 0x4000000000000000ULL;
        }
        shift128_right_jam(b0, b1, diff, &b0, &b1);
        a0 |= 0x4000000000000000ULL;
        sub128(a0, a1, b0, b1, &z0, &z1);
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FFF) {
            // The sign is inverted because b, the infinite operand, is the one being subtracted.
            return (b0 | b1) ? float128_propagate_nan(a, b, status) : f128_pack(sign ^ 1, 0x7FFF, 0, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a0 |= 0x4000000000000000ULL;
        }
        shift128_right_jam(a0, a1, -diff, &a0, &a1);
        b0 |= 0x4000000000000000ULL;
        sub128(b0, b1, a0, a1, &z0, &z1);
        z_exp = b_exp;
        sign ^= 1;
    } else {
        if (a_exp == 0x7FFF) {
            if (a0 | a1 | b0 | b1) {
                return float128_propagate_nan(a, b, status);
            }
            return f128_invalid(status);
        }
        // Two subnormals are calculated at the scale of exponent 1. With equal exponents the
        // implicit bits would cancel, so they are not set in this branch at all.
        if (a_exp == 0) {
            a_exp = 1;
            b_exp = 1;
        }
        if (lt128(b0, b1, a0, a1)) {
            sub128(a0, a1, b0, b1, &z0, &z1);
            z_exp = a_exp;
        } else if (lt128(a0, a1, b0, b1)) {
            sub128(b0, b1, a0, a1, &z0, &z1);
            z_exp = b_exp;
            sign ^= 1;
        } else {
            // An exact zero difference is +0, except when rounding down, where IEEE 754 requires
            // -0.
            return f128_pack(status->rounding_mode == float_round_down, 0, 0, 0);
        }
    }
    // 14 undoes the earlier left shift and 1 accounts for the implicit bit that packing adds. For
    // 1.5 - 1 the difference is bit 61, which normalizes to exponent 0x3FFE, the value 0.5.
    return float128_normalize_round_pack(sign, z_exp - 1 - 14, z0, z1, status);
}

float128 float128_add(float128 a, float128 b, FloatStatus *status)
{
    int a_sign = f128_sign(a);
    if (a_sign == f128_sign(b)) {
        return float128_add_magnitudes(a, b, a_sign, status);
    }
    return float128_sub_magnitudes(a, b, a_sign, status);
}

// Subtraction is done by choosing the opposite helper instead of negating b, so a NaN in b reaches
// the propagation with its own sign.
float128 float128_sub(float128 a, float128 b, FloatStatus *status)
{
    int a_sign = f128_sign(a);
    if (a_sign == f128_sign(b)) {
        return float128_sub_magnitudes(a, b, a_sign, status);
    }
    return float128_add_magnitudes(a, b, a_sign, status);
}

float128 float128_mul(float128 a, float128 b, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), b0 = f128_frac0(b), b1 = f128_frac1(b);
    int32_t a_exp = f128_exp(a), b_exp = f128_exp(b);
    int sign = f128_sign(a) ^ f128_sign(b);
    if (a_exp == 0x7FFF) {
        if ((a0 | a1) || (b_exp == 0x7FFF && (b0 | b1))) {
            return float128_propagate_nan(a, b, status);
        }
        // Infinity times zero is invalid; infinity times any other number is an infinity with the
        // combined sign.
        if (b_exp == 0 && (b0 | b1) == 0) {
            return f128_invalid(status);
        }
        return f128_pack(sign, 0x7FFF, 0, 0);
    }
    if (b_exp == 0x7FFF) {
        if (b0 | b1) {
            return float128_propagate_nan(a, b, status);
        }
        if (a_exp == 0 && (a0 | a1) == 0) {
            return f128_invalid(status);
        }
        return f128_pack(sign, 0x7FFF, 0, 0);
    }
    if (a_exp == 0) {
        if ((a0 | a1) == 0) {
            return f128_pack(sign, 0, 0, 0);
        }
        float128_normalize_subnormal(a0, a1, &a_exp, &a0, &a1);
    }
    if (b_exp == 0) {
        if ((b0 | b1) == 0) {
            return f128_pack(sign, 0, 0, 0);
        }
        float128_normalize_subnormal(b0, b1, &b_exp, &b0, &b1);
    }
    // Removes one bias of 0x3FFF plus 1 for the implicit bit added by packing. For 1 * 1 this
    // gives 0x3FFE, which packs as 0x3FFF.
    int32_t z_exp = a_exp + b_exp - 0x4000;
    a0 |= 0x0001000000000000ULL;
    // Shifting by 16 pushes b's implicit bit out of the word, leaving a pure 128-bit fraction. The
    // product then lacks one full a, which the add128 after the multiplication puts back.
    short_shift128_left(b0, b1, 16, &b0, &b1);
    uint64_t z0, z1, z2, z3;
    mul128_to256(a0, a1, b0, b1, &z0, &z1, &z2, &z3);
    add128(z0, z1, a0, a1, &z0, &z1);
    // The lowest word matters only as zero or non-zero, so it is folded into the last bit of z2.
    z2 |= (z3 != 0);
    // The product of two significands lies in [1, 4), so one shift is enough. For 1.5 * 1.5 the
    // sum is 2.25, shifted to 1.125 with the exponent raised by one.
    if (z0 >= 0x0002000000000000ULL) {
        shift128_extra_right_jam(z0, z1, z2, 1, &z0, &z1, &z2);
        ++z_exp;
    }
    return float128_round_pack(sign, z_exp, z0, z1, z2, status);
}

float128 float128_div(float128 a, float128 b, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), b0 = f128_frac0(b), b1 = f128_frac1(b);
    int32_t a_exp = f128_exp(a), b_exp = f128_exp(b);
    int sign = f128_sign(a) ^ f128_sign(b);
    if (a_exp == 0x7FFF) {
        if (a0 | a1) {
            return float128_propagate_nan(a, b, status);
        }
        if (b_exp == 0x7FFF) {
            if (b0 | b1) {
                return float128_propagate_nan(a, b, status);
            }
            return f128_invalid(status);
        }
        return f128_pack(sign, 0x7FFF, 0, 0);
    }
    if (b_exp == 0x7FFF) {
        return (b0 | b1) ? float128_propagate_nan(a, b, status) : f128_pack(sign, 0, 0, 0);
    }
    if (b_exp == 0) {
        if ((b0 | b1) == 0) {
            // Zero divided by zero is invalid, while any other finite number divided by zero gives
            // a signed infinity and the divide-by-zero flag.
            if (a_exp == 0 && (a0 | a1) == 0) {
                return f128_invalid(status);
            }
            float_raise_flags(float_flag_divbyzero, status);
            return f128_pack(sign, 0x7FFF, 0, 0);
        }
        float128_normalize_subnormal(b0, b1, &b_exp, &b0, &b1);
    }
    if (a_exp == 0) {
        if ((a0 | a1) == 0) {
            return f128_pack(sign, 0, 0, 0);
        }
        float128_normalize_subnormal(a0, a1, &a_exp, &a0, &a1);
    }
    int32_t z_exp = a_exp - b_exp + 0x3FFD;
    // Both significands are moved up so that their leading bit is bit 63, which gives the quotient
    // estimate a normalized divisor.
    short_shift128_left(a0 | 0x0001000000000000ULL, a1, 15, &a0, &a1);
    short_shift128_left(b0 | 0x0001000000000000ULL, b1, 15, &b0, &b1);
    // The dividend must be below the divisor so that the first quotient word fits in 64 bits. For
    // 1 / 1 the halving raises z_exp from 0x3FFD to 0x3FFE, which packs as 0x3FFF.
    if (le128(b0, b1, a0, a1)) {
        shift128_right(a0, a1, 1, &a0, &a1);
        ++z_exp;
    }
    uint64_t q0 = estimate_div128_to64(a0, a1, b0), t0, t1, t2, t3, r0, r1, r2, r3;
    mul128_by64_to192(b0, b1, q0, &t0, &t1, &t2);
    sub192(a0, a1, 0, t0, t1, t2, &r0, &r1, &r2);
    // The estimate can be too large, which shows as a negative remainder. Each step takes one off
    // the quotient and adds the divisor back.
    while ((int64_t)r0 < 0) {
        --q0;
        add192(r0, r1, r2, 0, b0, b1, &r0, &r1, &r2);
    }
    uint64_t q1 = estimate_div128_to64(r1, r2, b0);
    // The low 14 bits of q1 only tell rounding whether something non-zero remains. A small
    // overestimate matters only when they are nearly zero, so the exact remainder is worked out
    // just for that case.
    if ((q1 & 0x3FFF) <= 4) {
        mul128_by64_to192(b0, b1, q1, &t1, &t2, &t3);
        sub192(r1, r2, 0, t1, t2, t3, &r1, &r2, &r3);
        while ((int64_t)r1 < 0) {
            --q1;
            add192(r1, r2, r3, 0, b0, b1, &r1, &r2, &r3);
        }
        q1 |= ((r1 | r2 | r3) != 0);
    }
    uint64_t z0, z1, z2;
    shift128_extra_right_jam(q0, q1, 0, 15, &z0, &z1, &z2);
    return float128_round_pack(sign, z_exp, z0, z1, z2, status);
}

// Computes a - n * b with n the integer nearest to a / b, ties going to the even n. The result can
// therefore have the opposite sign to a and is at most half of b in size.
float128 float128_rem(float128 a, float128 b, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), b0 = f128_frac0(b), b1 = f128_frac1(b);
    uint64_t t0, t1, t2, discard;
    int32_t a_exp = f128_exp(a), b_exp = f128_exp(b);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        if ((a0 | a1) || (b_exp == 0x7FFF && (b0 | b1))) {
            return float128_propagate_nan(a, b, status);
        }
        return f128_invalid(status);
    }
    if (b_exp == 0x7FFF) {
        return (b0 | b1) ? float128_propagate_nan(a, b, status) : a;
    }
    if (b_exp == 0) {
        if ((b0 | b1) == 0) {
            return f128_invalid(status);
        }
        float128_normalize_subnormal(b0, b1, &b_exp, &b0, &b1);
    }
    if (a_exp == 0) {
        if ((a0 | a1) == 0) {
            return a;
        }
        float128_normalize_subnormal(a0, a1, &a_exp, &a0, &a1);
    }
    int32_t diff = a_exp - b_exp;
    // With an exponent at least two lower, a is smaller than half of b, so the nearest multiple is
    // zero and a is already the remainder.
    if (diff < -1) {
        return a;
    }
    // When a's exponent is one lower than b's, shifting by 14 instead of 15 lines it up with b's
    // scale.
    short_shift128_left(a0 | 0x0001000000000000ULL, a1, 15 - (diff < 0), &a0, &a1);
    short_shift128_left(b0 | 0x0001000000000000ULL, b1, 15, &b0, &b1);
    uint64_t q = le128(b0, b1, a0, a1);
    if (q) {
        sub128(a0, a1, b0, b1, &a0, &a1);
    }
    diff -= 64;
    // Each pass removes 61 quotient bits. The estimate is lowered by 4 to keep it from exceeding
    // the true digit, so the remainder does not go negative. Earlier digits can be discarded
    // because only the parity of the last one is needed.
    while (diff > 0) {
        q = estimate_div128_to64(a0, a1, b0);
        q = q > 4 ? q - 4 : 0;
        mul128_by64_to192(b0, b1, q, &t0, &t1, &t2);
        short_shift192_left(t0, t1, t2, 61, &t1, &t2, &discard);
        short_shift128_left(a0, a1, 61, &a0, &discard);
        sub128(a0, 0, t1, t2, &a0, &a1);
        diff -= 61;
    }
    // Handles the final partial digit. Both values are also brought down by 12 bits, which leaves
    // room for the sign bit that the next loop tests.
    if (diff > -64) {
        q = estimate_div128_to64(a0, a1, b0);
        q = q > 4 ? q - 4 : 0;
        q >>= -diff;
        shift128_right(b0, b1, 12, &b0, &b1);
        diff += 52;
        if (diff < 0) {
            shift128_right(a0, a1, -diff, &a0, &a1);
        } else {
            short_shift128_left(a0, a1, diff, &a0, &a1);
        }
        mul128_by64_to192(b0, b1, q, &t0, &t1, &t2);
        sub128(a0, a1, t1, t2, &a0, &a1);
    } else {
        // Reached when the exponents were equal or a's was one lower: the first comparison has
        // already supplied the quotient bit in q.
        shift128_right(a0, a1, 12, &a0, &a1);
        shift128_right(b0, b1, 12, &b0, &b1);
    }
    uint64_t alt0, alt1, mean0, mean1;
    // Subtracts b until the remainder turns negative, which leaves two candidates: alt, the last
    // non-negative one, and a, the first negative one.
    do {
        alt0 = a0;
        alt1 = a1;
        ++q;
        sub128(a0, a1, b0, b1, &a0, &a1);
    } while ((int64_t)a0 >= 0);
    add128(a0, a1, alt0, alt1, &mean0, &mean1);
    // The sign of the sum shows which candidate is nearer to zero; an exact tie goes to the even
    // quotient. For 5 and 2 the candidates are 1 with quotient 2 and -1 with quotient 3, so 1 is
    // taken.
    if ((int64_t)mean0 < 0 || ((mean0 | mean1) == 0 && (q & 1))) {
        a0 = alt0;
        a1 = alt1;
    }
    int z_sign = (int64_t)a0 < 0;
    if (z_sign) {
        sub128(0, 0, a0, a1, &a0, &a1);
    }
    // The significand sits 3 bits above its normal place (15 up, 12 down), and one more is taken
    // off for the implicit bit, hence 4.
    return float128_normalize_round_pack(a_sign ^ z_sign, b_exp - 4, a0, a1, status);
}

float128 float128_sqrt(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), r0, r1, r2, r3, t0, t1, t2, t3;
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        if (a0 | a1) {
            return float128_propagate_nan(a, a, status);
        }
        return a_sign ? f128_invalid(status) : a;
    }
    if (a_sign) {
        // The root of -0 is -0; every other negative number, including -infinity, is invalid.
        if (a_exp == 0 && (a0 | a1) == 0) {
            return a;
        }
        return f128_invalid(status);
    }
    if (a_exp == 0) {
        if ((a0 | a1) == 0) {
            return f128_pack(0, 0, 0, 0);
        }
        float128_normalize_subnormal(a0, a1, &a_exp, &a0, &a1);
    }
    // Halves the unbiased exponent, rounding down, and leaves it one low for packing. For 4
    // (0x4001) this gives 1 + 0x3FFE = 0x3FFF, packed as 0x4000, the value 2.
    int32_t z_exp = halve_floor(a_exp - 0x3FFF) + 0x3FFE;
    a0 |= 0x0001000000000000ULL;
    uint64_t z0 = estimate_sqrt32((int16_t)a_exp, (uint32_t)(a0 >> 17));
    // An even biased exponent means an odd power of two. The extra shift then doubles the
    // significand to make up for the half lost when the exponent was halved.
    short_shift128_left(a0, a1, 13 - (a_exp & 1), &a0, &a1);
    // Refines the 32-bit estimate to 64 bits by averaging it with the quotient of a and the
    // estimate.
    z0 = estimate_div128_to64(a0, a1, z0 << 32) + (z0 << 30);
    uint64_t double_z0 = z0 << 1;
    mul64_to128(z0, z0, &t0, &t1);
    sub128(a0, a1, t0, t1, &r0, &r1);
    // A negative remainder means the root is too large. Going from z + 1 down to z gives back 2z +
    // 1, which is the value added here.
    while ((int64_t)r0 < 0) {
        --z0;
        double_z0 -= 2;
        add128(r0, r1, z0 >> 63, double_z0 | 1, &r0, &r1);
    }
    uint64_t z1 = estimate_div128_to64(r1, 0, double_z0);
    // As in division, the exact remainder is needed only when the low 13 bits, which serve as the
    // sticky part of rounding, are nearly zero.
    if ((z1 & 0x1FFF) <= 5) {
        // For an exact root the 1 set here makes the remainder negative, and the loop takes it
        // back to 0 with nothing left over, so the result stays exact.
        if (z1 == 0) {
            z1 = 1;
        }
        mul64_to128(double_z0, z1, &t1, &t2);
        sub128(r1, 0, t1, t2, &r1, &r2);
        mul64_to128(z1, z1, &t2, &t3);
        sub192(r1, r2, 0, 0, t2, t3, &r1, &r2, &r3);
        while ((int64_t)r1 < 0) {
            --z1;
            short_shift128_left(0, z1, 1, &t2, &t3);
            t3 |= 1;
            t2 |= double_z0;
            add192(r1, r2, r3, 0, t2, t3, &r1, &r2, &r3);
        }
        z1 |= ((r1 | r2 | r3) != 0);
    }
    uint64_t z2;
    shift128_extra_right_jam(z0, z1, 0, 14, &z0, &z1, &z2);
    return float128_round_pack(0, z_exp, z0, z1, z2, status);
}

// Works directly on the packed value: it adds a rounding amount below the units bit and clears the
// fraction. A carry out of the significand moves into the exponent field, which is the correct
// next power of two.
float128 float128_round_to_int(float128 a, FloatStatus *status)
{
    int32_t a_exp = f128_exp(a);
    int mode = status->rounding_mode;
    float128 z;
    if (a_exp >= 0x402F) {
        // From 2^112 upwards there are no fraction bits, so the number is its own result; only a
        // NaN needs handling.
        if (a_exp >= 0x406F) {
            if (a_exp == 0x7FFF && (f128_frac0(a) | f128_frac1(a))) {
                return float128_propagate_nan(a, a, status);
            }
            return a;
        }
        // Done as two shifts because at exponent 0x402F the total is 64, which a single shift must
        // not use. There last becomes 0 and mask covers the whole low word, with the units bit in
        // high.
        uint64_t last = ((uint64_t)1 << (0x406E - a_exp)) << 1;
        uint64_t mask = last - 1;
        z = a;
        if (mode == float_round_nearest_even) {
            if (last) {
                add128(z.high, z.low, 0, last >> 1, &z.high, &z.low);
                // After adding one half, an empty fraction means the input was exactly halfway, so
                // the units bit is cleared to reach the even neighbour.
                if ((z.low & mask) == 0) {
                    z.low &= ~last;
                }
            } else if ((int64_t)z.low < 0) {
                // The unit is bit 0 of high: round up, and to even on an exact half.
                ++z.high;
                if ((uint64_t)(z.low << 1) == 0) {
                    z.high &= ~(uint64_t)1;
                }
            }
        } else if (mode != float_round_to_zero && rounds_away(mode, f128_sign(z))) {
            // Adding the full mask carries into the units bit for any non-zero fraction and leaves
            // an exact integer unchanged.
            add128(z.high, z.low, 0, mask, &z.high, &z.low);
        }
        z.low &= ~mask;
    } else {
        if (a_exp < 0x3FFF) {
            // A zero of either sign is returned as it is, before the inexact flag is raised for
            // the other values below 1.
            if (((uint64_t)(a.high << 1) | a.low) == 0) {
                return a;
            }
            float_raise_flags(float_flag_inexact, status);
            int a_sign = f128_sign(a);
            switch (mode) {
            case float_round_nearest_even:
                // Exponent 0x3FFE covers 0.5 up to 1. Only values strictly above 0.5 round to 1;
                // exactly 0.5 is a tie and goes to the even value, zero.
                if (a_exp == 0x3FFE && (f128_frac0(a) | f128_frac1(a))) {
                    return f128_pack(a_sign, 0x3FFF, 0, 0);
                }
                break;
            case float_round_down:
                return a_sign ? f128_pack(1, 0x3FFF, 0, 0) : f128_pack(0, 0, 0, 0);
            case float_round_up:
                return a_sign ? f128_pack(1, 0, 0, 0) : f128_pack(0, 0x3FFF, 0, 0);
            }
            return f128_pack(a_sign, 0, 0, 0);
        }
        uint64_t last = (uint64_t)1 << (0x402F - a_exp);
        uint64_t mask = last - 1;
        z.low = 0;
        z.high = a.high;
        if (mode == float_round_nearest_even) {
            z.high += last >> 1;
            // The low word takes part in the tie test. For 2.5 last is bit 47 and the fraction is
            // bit 46; adding bit 46 empties the fraction, so bit 47 is cleared and the result is
            // 2.
            if (((z.high & mask) | a.low) == 0) {
                z.high &= ~last;
            }
        } else if (mode != float_round_to_zero && rounds_away(mode, f128_sign(z))) {
            // Folds the low word into high, so that a fraction lying entirely in low still causes
            // the carry.
            z.high |= (a.low != 0);
            z.high += mask;
        }
        z.high &= ~mask;
    }
    if (z.low != a.low || z.high != a.high) {
        float_raise_flags(float_flag_inexact, status);
    }
    return z;
}

// The conversion is exact, since a quad significand has 113 bits, so no status is needed.
float128 int32_to_float128(int32_t a)
{
    if (a == 0) {
        return f128_pack(0, 0, 0, 0);
    }
    int sign = a < 0;
    // Negating in unsigned arithmetic also handles INT32_MIN, whose magnitude 2^31 does not fit in
    // int32_t.
    uint32_t mag = sign ? 0u - (uint32_t)a : (uint32_t)a;
    // Brings the leading bit to bit 48, where packing adds it to the exponent. For 1 the shift is
    // 48 and 0x402E - 48 = 0x3FFE, giving 0x3FFF.
    int shift = clz32(mag) + 17;
    return f128_pack(sign, 0x402E - shift, (uint64_t)mag << shift, 0);
}

float128 int64_to_float128(int64_t a)
{
    if (a == 0) {
        return f128_pack(0, 0, 0, 0);
    }
    int sign = a < 0;
    uint64_t mag = sign ? 0 - (uint64_t)a : (uint64_t)a;
    int shift = clz64(mag) + 49;
    int32_t exp = 0x406E - shift;
    uint64_t z0, z1;
    // A shift of 64 or more is done by placing the magnitude in the high word first, which leaves
    // a remaining count below 64.
    if (shift >= 64) {
        z1 = 0;
        z0 = mag;
        shift -= 64;
    } else {
        z1 = mag;
        z0 = 0;
    }
    short_shift128_left(z0, z1, shift, &z0, &z1);
    return f128_pack(sign, exp, z0, z1);
}

int32_t float128_to_int32(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    // The sign of a NaN is dropped, so both signs convert in the same way.
    if (a_exp == 0x7FFF && (a0 | a1)) {
        a_sign = 0;
    }
    if (a_exp) {
        a0 |= 0x0001000000000000ULL;
    }
    a0 |= (a1 != 0);
    // Leaves 7 fraction bits below the units bit for rounding. For 1.0 the shift is 41, which
    // turns bit 48 into 128.
    int shift = 0x4028 - a_exp;
    if (shift > 0) {
        a0 = shift64_right_jam(a0, shift);
    }
    return int32_round_pack(a_sign, a0, status);
}

int32_t float128_to_int32_round_to_zero(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    a0 |= (a1 != 0);
    // Values of 2^32 and above are rejected here; those between 2^31 and 2^32 are caught after the
    // shift by the sign test.
    if (a_exp > 0x401E) {
        if (a_exp == 0x7FFF && a0) {
            a_sign = 0;
        }
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
    }
    if (a_exp < 0x3FFF) {
        if (a_exp || a0) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    a0 |= 0x0001000000000000ULL;
    int shift = 0x402F - a_exp;
    uint64_t saved = a0;
    a0 >>= shift;
    uint32_t z = (uint32_t)a0;
    if (a_sign) {
        z = 0u - z;
    }
    // The top bit must agree with the sign. 2^31 gives 0x80000000 and fails for a positive input,
    // while -2^31 gives the same pattern and is accepted.
    if ((int)(z >> 31) != a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
    }
    // Shifting back and comparing shows whether fraction bits were lost, including those of the
    // low word folded into bit 0.
    if ((a0 << shift) != saved) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int32_t)z;
}

int64_t float128_to_int64(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp) {
        a0 |= 0x0001000000000000ULL;
    }
    int shift = 0x402F - a_exp;
    if (shift <= 0) {
        if (a_exp > 0x403E) {
            float_raise_flags(float_flag_invalid, status);
            // The implicit bit has been set in a0, so an infinity is exactly that bit with a1
            // zero, and anything else at this exponent is a NaN. NaNs of either sign give
            // INT64_MAX.
            if (!a_sign || (a_exp == 0x7FFF && (a1 || a0 != 0x0001000000000000ULL))) {
                return INT64_MAX;
            }
            return INT64_MIN;
        }
        // From here on a0 holds the integer part and a1 the fraction, which is the form
        // int64_round_pack is given.
        short_shift128_left(a0, a1, -shift, &a0, &a1);
    } else {
        shift64_extra_right_jam(a0, a1, shift, &a0, &a1);
    }
    return int64_round_pack(a_sign, a0, a1, status);
}

int64_t float128_to_int64_round_to_zero(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a), z;
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp) {
        a0 |= 0x0001000000000000ULL;
    }
    int shift = a_exp - 0x402F;
    if (shift > 0) {
        if (a_exp >= 0x403E) {
            a0 &= 0x0000FFFFFFFFFFFFULL;
            // At this size only -2^63 is representable. Exponent 0x403E has 49 fraction bits, all
            // in a1, so a1 below 2^49 means the integer part is exactly 2^63 and just the fraction
            // is lost.
            if (a.high == 0xC03E000000000000ULL && a1 < 0x0002000000000000ULL) {
                if (a1) {
                    float_raise_flags(float_flag_inexact, status);
                }
            } else {
                float_raise_flags(float_flag_invalid, status);
                if (!a_sign || (a_exp == 0x7FFF && (a0 | a1))) {
                    return INT64_MAX;
                }
            }
            return INT64_MIN;
        }
        // The shift is between 1 and 14 here, so the masked count equals 64 - shift and brings in
        // the top bits of a1.
        z = (a0 << shift) | (a1 >> ((-shift) & 63));
        if ((uint64_t)(a1 << shift)) {
            float_raise_flags(float_flag_inexact, status);
        }
    } else {
        if (a_exp < 0x3FFF) {
            if (a_exp | a0 | a1) {
                float_raise_flags(float_flag_inexact, status);
            }
            return 0;
        }
        z = a0 >> (-shift);
        // With shift 0 all of a0 is integer and must not be tested; otherwise the masked left
        // shift isolates the bits that were dropped from a0.
        if (a1 || (shift && (uint64_t)(a0 << (shift & 63)))) {
            float_raise_flags(float_flag_inexact, status);
        }
    }
    if (a_sign) {
        z = 0 - z;
    }
    return (int64_t)z;
}

float32 float128_to_float32(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        if (a0 | a1) {
            // The NaN goes through a format-independent record instead of the rounding path, which
            // would treat its payload as a number.
            NanRecord r;
            float128_nan_to_record(&r, a, status);
            return record_to_f32(r, status);
        }
        return f32_pack(a_sign, 0xFF, 0);
    }
    a0 |= (a1 != 0);
    // Moves the implicit bit position from 48 to 30, and the jam keeps lost bits visible for
    // rounding.
    uint32_t z_sig = (uint32_t)shift64_right_jam(a0, 18);
    if (a_exp || z_sig) {
        z_sig |= 0x40000000;
        // The difference of the biases, 0x3FFF - 0x7F, plus 1 for the implicit bit added by
        // packing. For 1.0 this gives 0x7E, packed as 0x7F.
        a_exp -= 0x3F81;
    }
    return float32_round_pack(a_sign, (int16_t)a_exp, z_sig, status);
}

float64 float128_to_float64(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        if (a0 | a1) {
            NanRecord r;
            float128_nan_to_record(&r, a, status);
            return record_to_f64(r, status);
        }
        return f64_pack(a_sign, 0x7FF, 0);
    }
    short_shift128_left(a0, a1, 14, &a0, &a1);
    a0 |= (a1 != 0);
    if (a_exp || a0) {
        a0 |= 0x4000000000000000ULL;
        // The same adjustment for a bias of 0x3FF: 0x3FFF - 0x3FF + 1. It is skipped for zero,
        // which must keep exponent 0.
        a_exp -= 0x3C01;
    }
    return float64_round_pack(a_sign, (int16_t)a_exp, a0, status);
}

floatx80 float128_to_floatx80(float128 a, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        if (a0 | a1) {
            NanRecord r;
            float128_nan_to_record(&r, a, status);
            return record_to_x80(r, status);
        }
        // The extended format stores its integer bit, so infinity needs the top bit of the
        // significand set.
        return x80_pack(a_sign, 0x7FFF, 0x8000000000000000ULL);
    }
    if (a_exp == 0) {
        if ((a0 | a1) == 0) {
            return x80_pack(a_sign, 0, 0);
        }
        float128_normalize_subnormal(a0, a1, &a_exp, &a0, &a1);
    } else {
        a0 |= 0x0001000000000000ULL;
    }
    // Moves the implicit bit to bit 63, where the extended format stores it explicitly. Both
    // formats use the same bias and nothing is added into the exponent, so a_exp is passed on
    // unchanged.
    short_shift128_left(a0, a1, 15, &a0, &a1);
    return floatx80_round_pack(80, a_sign, a_exp, a0, a1, status);
}

float128 float128_scalbn(float128 a, int n, FloatStatus *status)
{
    uint64_t a0 = f128_frac0(a), a1 = f128_frac1(a);
    int32_t a_exp = f128_exp(a);
    int a_sign = f128_sign(a);
    if (a_exp == 0x7FFF) {
        return (a0 | a1) ? float128_propagate_nan(a, a, status) : a;
    }
    if (a_exp) {
        a0 |= 0x0001000000000000ULL;
    } else if ((a0 | a1) == 0) {
        return a;
    } else {
        // A subnormal is scaled from exponent 1 without an implicit bit; the normalizing step at
        // the end finds its leading bit.
        a_exp = 1;
    }
    // The limit keeps a_exp + n from overflowing. It is wider than the whole exponent range
    // including subnormals, so a limited n still ends in overflow or underflow.
    n = n > 65536 ? 65536 : n < -65536 ? -65536 : n;
    return float128_normalize_round_pack(a_sign, a_exp + n - 1, a0, a1, status);
}
