// 80-bit extended precision: arithmetic, remainder, square root, rounding to
// integral, conversions to and from integers and to the other formats, and
// scaling. Results are rounded to the status record's extended precision,
// except those of the remainder, which are rounded at full precision.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Moves the leading one up to bit 63 and lowers the exponent to match, counting from 1 because
// exponent 0 has the same weight as exponent 1. A significand of 1 has 63 leading zeros and so
// gets exponent -62. The significand must not be zero, so callers deal with zero first.
static inline void normalize_x80_subnormal(uint64_t sig, int32_t *exp, uint64_t *z)
{
    int shift = clz64(sig);
    *z = sig << shift;
    *exp = 1 - shift;
}

// The format stores its integer bit, so infinity is the top exponent with bit 63 set alone. The
// NaN tests below shift the significand left by one for this reason: what is left of the fraction
// tells a NaN from an infinity.
static inline floatx80 x80_infinity(int sign) { return x80_pack(sign, 0x7FFF, 0x8000000000000000ULL); }

static inline floatx80 x80_invalid(FloatStatus *status)
{
    float_raise_flags(float_flag_invalid, status);
    return x80_default_nan();
}

// Adds the magnitudes and gives the result the sign passed in, so one routine serves both addition
// and subtraction. The operand with the smaller exponent is shifted right to line up with the
// other, and the bits that fall off are kept in z1 for rounding.
static floatx80 floatx80_add_magnitudes(floatx80 a, floatx80 b, int sign, FloatStatus *status)
{
    uint64_t a_sig = a.low, b_sig = b.low, z0, z1;
    int32_t a_exp = x80_exp(a), b_exp = x80_exp(b), z_exp;
    int32_t diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0x7FFF) {
            return (uint64_t)(a_sig << 1) ? floatx80_propagate_nan(a, b, status) : a;
        }
        // A subnormal already has the weight of exponent 1, so the real distance is one less than
        // the raw difference. For exponents 1 and 0 no shift remains.
        if (b_exp == 0) {
            --diff;
        }
        shift64_extra_right_jam(b_sig, 0, diff, &b_sig, &z1);
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FFF) {
            return (uint64_t)(b_sig << 1) ? floatx80_propagate_nan(a, b, status) : x80_infinity(sign);
        }
        if (a_exp == 0) {
            ++diff;
        }
        shift64_extra_right_jam(a_sig, 0, -diff, &a_sig, &z1);
        z_exp = b_exp;
    } else {
        if (a_exp == 0x7FFF) {
            return (uint64_t)((a_sig | b_sig) << 1) ? floatx80_propagate_nan(a, b, status) : a;
        }
        z1 = 0;
        z0 = a_sig + b_sig;
        // Two subnormals need no alignment. A zero sum leaves early because the normalising helper
        // cannot take it. A sum that reaches bit 63 gets shift 0 and exponent 1, which makes it
        // the smallest normal exponent.
        if (a_exp == 0) {
            if (z0 == 0) {
                return x80_pack(sign, 0, 0);
            }
            normalize_x80_subnormal(z0, &z_exp, &z0);
            return floatx80_round_pack(status->extended_precision, sign, z_exp, z0, z1, status);
        }
        z_exp = a_exp;
        // Two normal significands both have bit 63 set, so their sum must carry out of 64 bits.
        // The shift makes room and the OR restores the lost carry: 1.0 + 1.0 wraps to 0, then
        // becomes 0x8000000000000000 with the exponent one higher, which is 2.0.
        shift64_extra_right_jam(z0, z1, 1, &z0, &z1);
        z0 |= 0x8000000000000000ULL;
        ++z_exp;
        return floatx80_round_pack(status->extended_precision, sign, z_exp, z0, z1, status);
    }
    z0 = a_sig + b_sig;
    // The operand with the larger exponent has bit 63 set, so a clear top bit after the addition
    // means that the sum carried out.
    if ((int64_t)z0 >= 0) {
        shift64_extra_right_jam(z0, z1, 1, &z0, &z1);
        z0 |= 0x8000000000000000ULL;
        ++z_exp;
    }
    return floatx80_round_pack(status->extended_precision, sign, z_exp, z0, z1, status);
}

// Forms |a| - |b|, where sign is the sign of a positive difference; when b is larger the operands
// swap and the sign flips. The shifted-out bits take part in a 128-bit subtraction so that their
// borrow reaches the high word. Cancellation can leave leading zeros, hence the normalising pack
// at the end.
static floatx80 floatx80_sub_magnitudes(floatx80 a, floatx80 b, int sign, FloatStatus *status)
{
    uint64_t a_sig = a.low, b_sig = b.low, z0, z1 = 0;
    int32_t a_exp = x80_exp(a), b_exp = x80_exp(b), z_exp;
    int32_t diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0x7FFF) {
            return (uint64_t)(a_sig << 1) ? floatx80_propagate_nan(a, b, status) : a;
        }
        if (b_exp == 0) {
            --diff;
        }
        shift128_right_jam(b_sig, 0, diff, &b_sig, &z1);
        sub128(a_sig, 0, b_sig, z1, &z0, &z1);
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FFF) {
            return (uint64_t)(b_sig << 1) ? floatx80_propagate_nan(a, b, status) : x80_infinity(sign ^ 1);
        }
        if (a_exp == 0) {
            ++diff;
        }
        shift128_right_jam(a_sig, 0, -diff, &a_sig, &z1);
        sub128(b_sig, 0, a_sig, z1, &z0, &z1);
        z_exp = b_exp;
        sign ^= 1;
    } else {
        if (a_exp == 0x7FFF) {
            if ((uint64_t)((a_sig | b_sig) << 1)) {
                return floatx80_propagate_nan(a, b, status);
            }
            return x80_invalid(status);
        }
        // Subnormals take their true weight, exponent 1. With equal exponents the difference is
        // exact, so z1 stays zero.
        if (a_exp == 0) {
            a_exp = 1;
            b_exp = 1;
        }
        if (b_sig < a_sig) {
            z0 = a_sig - b_sig;
            z_exp = a_exp;
        } else if (a_sig < b_sig) {
            z0 = b_sig - a_sig;
            z_exp = b_exp;
            sign ^= 1;
        } else {
            // Equal magnitudes cancel to +0, or to -0 when rounding down, whatever the operand
            // signs were.
            return x80_pack(status->rounding_mode == float_round_down, 0, 0);
        }
    }
    return floatx80_normalize_round_pack(status->extended_precision, sign, z_exp, z0, z1, status);
}

// Like signs add magnitudes and unlike signs subtract them; floatx80_sub makes the opposite
// choice. Both pass the sign of a, and the helper flips it if b turns out to dominate.
floatx80 floatx80_add(floatx80 a, floatx80 b, FloatStatus *status)
{
    int a_sign = x80_sign(a);
    if (a_sign == x80_sign(b)) {
        return floatx80_add_magnitudes(a, b, a_sign, status);
    }
    return floatx80_sub_magnitudes(a, b, a_sign, status);
}

floatx80 floatx80_sub(floatx80 a, floatx80 b, FloatStatus *status)
{
    int a_sign = x80_sign(a);
    if (a_sign == x80_sign(b)) {
        return floatx80_sub_magnitudes(a, b, a_sign, status);
    }
    return floatx80_add_magnitudes(a, b, a_sign, status);
}

floatx80 floatx80_mul(floatx80 a, floatx80 b, FloatStatus *status)
{
    uint64_t a_sig = a.low, b_sig = b.low, z0, z1;
    int32_t a_exp = x80_exp(a), b_exp = x80_exp(b);
    int sign = x80_sign(a) ^ x80_sign(b);
    if (a_exp == 0x7FFF) {
        // NaNs are tested before the zero case, so infinity times a NaN propagates the NaN, while
        // infinity times zero is invalid.
        if ((uint64_t)(a_sig << 1) || (b_exp == 0x7FFF && (uint64_t)(b_sig << 1))) {
            return floatx80_propagate_nan(a, b, status);
        }
        if (b_exp == 0 && b_sig == 0) {
            return x80_invalid(status);
        }
        return x80_infinity(sign);
    }
    if (b_exp == 0x7FFF) {
        if ((uint64_t)(b_sig << 1)) {
            return floatx80_propagate_nan(a, b, status);
        }
        if (a_exp == 0 && a_sig == 0) {
            return x80_invalid(status);
        }
        return x80_infinity(sign);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return x80_pack(sign, 0, 0);
        }
        normalize_x80_subnormal(a_sig, &a_exp, &a_sig);
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            return x80_pack(sign, 0, 0);
        }
        normalize_x80_subnormal(b_sig, &b_exp, &b_sig);
    }
    // The product of two significands with bit 63 set has its leading one at bit 127 or 126, and
    // the exponent assumes 127. For 1.0 * 1.0 it starts at 0x4000; the product is 2^126, so the
    // shift below moves it up one place and the exponent drops to 0x3FFF.
    int32_t z_exp = a_exp + b_exp - 0x3FFE;
    mul64_to128(a_sig, b_sig, &z0, &z1);
    if ((int64_t)z0 > 0) {
        short_shift128_left(z0, z1, 1, &z0, &z1);
        --z_exp;
    }
    return floatx80_round_pack(status->extended_precision, sign, z_exp, z0, z1, status);
}

floatx80 floatx80_div(floatx80 a, floatx80 b, FloatStatus *status)
{
    uint64_t a_sig = a.low, b_sig = b.low;
    int32_t a_exp = x80_exp(a), b_exp = x80_exp(b);
    int sign = x80_sign(a) ^ x80_sign(b);
    if (a_exp == 0x7FFF) {
        if ((uint64_t)(a_sig << 1)) {
            return floatx80_propagate_nan(a, b, status);
        }
        if (b_exp == 0x7FFF) {
            if ((uint64_t)(b_sig << 1)) {
                return floatx80_propagate_nan(a, b, status);
            }
            return x80_invalid(status);
        }
        return x80_infinity(sign);
    }
    if (b_exp == 0x7FFF) {
        return (uint64_t)(b_sig << 1) ? floatx80_propagate_nan(a, b, status) : x80_pack(sign, 0, 0);
    }
    // Zero over zero is invalid, while a finite nonzero value over zero raises divide-by-zero and
    // gives a signed infinity. An infinite dividend has already returned without a flag.
    if (b_exp == 0) {
        if (b_sig == 0) {
            if (a_exp == 0 && a_sig == 0) {
                return x80_invalid(status);
            }
            float_raise_flags(float_flag_divbyzero, status);
            return x80_infinity(sign);
        }
        normalize_x80_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return x80_pack(sign, 0, 0);
        }
        normalize_x80_subnormal(a_sig, &a_exp, &a_sig);
    }
    int32_t z_exp = a_exp - b_exp + 0x3FFE;
    uint64_t rem0, rem1 = 0, rem2, t0, t1, t2;
    // The dividend must be below the divisor for the quotient to fit in 64 bits, so it is halved
    // when it is not. For 1.0 / 1.0 this raises the exponent from 0x3FFE to 0x3FFF and the
    // quotient becomes 0x8000000000000000.
    if (b_sig <= a_sig) {
        shift128_right(a_sig, 0, 1, &a_sig, &rem1);
        ++z_exp;
    }
    uint64_t q0 = estimate_div128_to64(a_sig, rem1, b_sig);
    mul64_to128(b_sig, q0, &t0, &t1);
    sub128(a_sig, rem1, t0, t1, &rem0, &rem1);
    // The estimate may be too large but must not be too small, because this loop can only lower
    // it. Each step adds the divisor back until the remainder is no longer negative.
    while ((int64_t)rem0 < 0) {
        --q0;
        add128(rem0, rem1, 0, b_sig, &rem0, &rem1);
    }
    uint64_t q1 = estimate_div128_to64(rem1, 0, b_sig);
    // q1 serves only for rounding, so a small error in it matters only when its low 63 bits are
    // close to zero, that is, near an exact or halfway case. Only then is it corrected exactly,
    // with any remainder left recorded in its lowest bit.
    if ((uint64_t)(q1 << 1) <= 8) {
        mul64_to128(b_sig, q1, &t1, &t2);
        sub128(rem1, 0, t1, t2, &rem1, &rem2);
        while ((int64_t)rem1 < 0) {
            --q1;
            add128(rem1, rem2, 0, b_sig, &rem1, &rem2);
        }
        q1 |= ((rem1 | rem2) != 0);
    }
    return floatx80_round_pack(status->extended_precision, sign, z_exp, q0, q1, status);
}

// Computes a - b * n with n the integer nearest to a / b, ties going to even n. It reduces a by
// long division, keeps just enough of the quotient to know its parity, then picks the nearer of
// two remainders. For 5 and 3 the quotient 1 leaves 2, but going one further leaves -1, which is
// returned.
floatx80 floatx80_rem(floatx80 a, floatx80 b, FloatStatus *status)
{
    uint64_t a0 = a.low, a1 = 0, b_sig = b.low, t0, t1;
    int32_t a_exp = x80_exp(a), b_exp = x80_exp(b);
    int sign = x80_sign(a);
    if (a_exp == 0x7FFF) {
        if ((uint64_t)(a0 << 1) || (b_exp == 0x7FFF && (uint64_t)(b_sig << 1))) {
            return floatx80_propagate_nan(a, b, status);
        }
        return x80_invalid(status);
    }
    if (b_exp == 0x7FFF) {
        return (uint64_t)(b_sig << 1) ? floatx80_propagate_nan(a, b, status) : a;
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            return x80_invalid(status);
        }
        normalize_x80_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if ((uint64_t)(a0 << 1) == 0) {
            return a;
        }
        normalize_x80_subnormal(a0, &a_exp, &a0);
    }
    b_sig |= 0x8000000000000000ULL;
    int32_t diff = a_exp - b_exp;
    if (diff < 0) {
        // With an exponent at least two below that of b, |a| is less than half of |b|, so the
        // nearest quotient is 0 and a is already the remainder.
        if (diff < -1) {
            return a;
        }
        shift128_right(a0, 0, 1, &a0, &a1);
        diff = 0;
    }
    // Takes the first quotient bit, which leaves a0 below the divisor as the estimates need. If
    // the exponents are equal this is the whole quotient, and its parity decides ties later.
    uint64_t q = b_sig <= a0;
    if (q) {
        a0 -= b_sig;
    }
    diff -= 64;
    // Long division, 62 quotient bits per pass. Taking 2 off the estimate keeps it from exceeding
    // the true quotient, so the remainder cannot go negative; the possible shortfall is why a pass
    // advances by 62 bits and not 64.
    while (diff > 0) {
        q = estimate_div128_to64(a0, a1, b_sig);
        q = q > 2 ? q - 2 : 0;
        mul64_to128(b_sig, q, &t0, &t1);
        sub128(a0, a1, t0, t1, &a0, &a1);
        short_shift128_left(a0, a1, 62, &a0, &a1);
        diff -= 62;
    }
    diff += 64;
    if (diff > 0) {
        q = estimate_div128_to64(a0, a1, b_sig);
        q = q > 2 ? q - 2 : 0;
        // Only the last diff bits of the quotient, 1 to 64 of them, are still wanted. The divisor
        // is then shifted to the same scale as the remainder, and the loop makes up for the low
        // estimate by subtracting it and counting each time in q.
        q >>= 64 - diff;
        mul64_to128(b_sig, q << (64 - diff), &t0, &t1);
        sub128(a0, a1, t0, t1, &a0, &a1);
        short_shift128_left(0, b_sig, 64 - diff, &t0, &t1);
        while (le128(t0, t1, a0, a1)) {
            ++q;
            sub128(a0, a1, t0, t1, &a0, &a1);
        }
    } else {
        t1 = 0;
        t0 = b_sig;
    }
    uint64_t alt0, alt1;
    sub128(t0, t1, a0, a1, &alt0, &alt1);
    // The alternative is the divisor minus the remainder, reached by a quotient one larger and so
    // of opposite sign. It wins when smaller, or on a tie when q is odd: 3 and 2 leave 1 either
    // way with q = 1, so the result is -1.
    if (lt128(alt0, alt1, a0, a1) || (eq128(alt0, alt1, a0, a1) && (q & 1))) {
        a0 = alt0;
        a1 = alt1;
        sign ^= 1;
    }
    return floatx80_normalize_round_pack(80, sign, b_exp + diff, a0, a1, status);
}

floatx80 floatx80_sqrt(floatx80 a, FloatStatus *status)
{
    uint64_t a0 = a.low, a1, rem0, rem1, rem2, rem3, t0, t1, t2, t3;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF) {
        if ((uint64_t)(a0 << 1)) {
            return floatx80_propagate_nan(a, a, status);
        }
        return a_sign ? x80_invalid(status) : a;
    }
    // Negative zero is its own square root; other negative values are invalid.
    if (a_sign) {
        if (a_exp == 0 && a0 == 0) {
            return a;
        }
        return x80_invalid(status);
    }
    if (a_exp == 0) {
        if (a0 == 0) {
            return x80_pack(0, 0, 0);
        }
        normalize_x80_subnormal(a0, &a_exp, &a0);
    }
    // The exponent is halved about the bias, and the significand shift below takes up the odd or
    // even remainder. For 1.0 the exponent 0x3FFF is odd, so the shift is 3 and a0 becomes
    // 0x1000000000000000, whose scaled root is 0x4000000000000000.
    int32_t z_exp = halve_floor(a_exp - 0x3FFF) + 0x3FFF;
    uint64_t z0 = estimate_sqrt32((int16_t)a_exp, (uint32_t)(a0 >> 32));
    shift128_right(a0, 0, 2 + (a_exp & 1), &a0, &a1);
    // One Newton step, averaging the estimate with the radicand divided by it, widens the 32-bit
    // root to about 64 bits.
    z0 = estimate_div128_to64(a0, a1, z0 << 32) + (z0 << 30);
    uint64_t double_z0 = z0 << 1;
    mul64_to128(z0, z0, &t0, &t1);
    sub128(a0, a1, t0, t1, &rem0, &rem1);
    while ((int64_t)rem0 < 0) {
        --z0;
        double_z0 -= 2;
        // Lowering the root from z + 1 to z gives back 2z + 1, the difference between the two
        // squares.
        add128(rem0, rem1, z0 >> 63, double_z0 | 1, &rem0, &rem1);
    }
    uint64_t z1 = estimate_div128_to64(rem1, 0, double_z0);
    // As in division, the second root word is made exact only when its low 62 bits are near zero,
    // where an estimation error could change the rounding. A nonzero remainder then sets the
    // lowest bit.
    if ((z1 & 0x3FFFFFFFFFFFFFFFULL) <= 5) {
        if (z1 == 0) {
            z1 = 1;
        }
        mul64_to128(double_z0, z1, &t1, &t2);
        sub128(rem1, 0, t1, t2, &rem1, &rem2);
        mul64_to128(z1, z1, &t2, &t3);
        sub192(rem1, rem2, 0, 0, t2, t3, &rem1, &rem2, &rem3);
        while ((int64_t)rem1 < 0) {
            --z1;
            short_shift128_left(0, z1, 1, &t2, &t3);
            t3 |= 1;
            t2 |= double_z0;
            add192(rem1, rem2, rem3, 0, t2, t3, &rem1, &rem2, &rem3);
        }
        z1 |= ((rem1 | rem2 | rem3) != 0);
    }
    // The root was held at half scale, so both words are doubled here. The top bit of z1 moves
    // into the low bit of z0, which doubling had left clear.
    short_shift128_left(0, z1, 1, &z0, &z1);
    z0 |= double_z0;
    return floatx80_round_pack(status->extended_precision, 0, z_exp, z0, z1, status);
}

floatx80 floatx80_round_to_int(floatx80 a, FloatStatus *status)
{
    int32_t a_exp = x80_exp(a);
    // From exponent 0x403E, which is 2^63, the lowest significand bit is worth at least 1, so the
    // value is already integral.
    if (a_exp >= 0x403E) {
        if (a_exp == 0x7FFF && (uint64_t)(a.low << 1)) {
            return floatx80_propagate_nan(a, a, status);
        }
        return a;
    }
    if (a_exp < 0x3FFF) {
        if (a_exp == 0 && (uint64_t)(a.low << 1) == 0) {
            return a;
        }
        float_raise_flags(float_flag_inexact, status);
        int a_sign = x80_sign(a);
        switch (status->rounding_mode) {
        case float_round_nearest_even:
            // Exponent 0x3FFE covers 0.5 up to 1. A nonzero fraction means more than one half and
            // rounds to 1, while exactly 0.5 ties to zero.
            if (a_exp == 0x3FFE && (uint64_t)(a.low << 1)) {
                return x80_pack(a_sign, 0x3FFF, 0x8000000000000000ULL);
            }
            break;
        case float_round_down:
            return a_sign ? x80_pack(1, 0x3FFF, 0x8000000000000000ULL) : x80_pack(0, 0, 0);
        case float_round_up:
            return a_sign ? x80_pack(1, 0, 0) : x80_pack(0, 0x3FFF, 0x8000000000000000ULL);
        }
        return x80_pack(a_sign, 0, 0);
    }
    // last is the significand bit worth 1 and mask covers the fraction below it. For 2.5 the
    // significand 0xA000000000000000 plus half of last gives 0xC000000000000000; no fraction bits
    // remain, which marks a tie, so clearing last yields the even 2.0.
    uint64_t last = (uint64_t)1 << (0x403E - a_exp);
    uint64_t mask = last - 1;
    floatx80 z = a;
    int mode = status->rounding_mode;
    if (mode == float_round_nearest_even) {
        z.low += last >> 1;
        if ((z.low & mask) == 0) {
            z.low &= ~last;
        }
    } else if (mode != float_round_to_zero && rounds_away(mode, x80_sign(z))) {
        z.low += mask;
    }
    z.low &= ~mask;
    // Rounding up carried out of the significand, as when 1.5 becomes 2.0. The exponent goes up by
    // one and the integer bit is set again.
    if (z.low == 0) {
        ++z.high;
        z.low = 0x8000000000000000ULL;
    }
    if (z.low != a.low) {
        float_raise_flags(float_flag_inexact, status);
    }
    return z;
}

floatx80 int32_to_floatx80(int32_t a)
{
    if (a == 0) {
        return x80_pack(0, 0, 0);
    }
    int sign = a < 0;
    // Negating as unsigned keeps INT32_MIN defined, giving 0x80000000. Every 32-bit magnitude fits
    // the 64-bit significand, so the conversion is exact and needs no status.
    uint32_t mag = sign ? 0u - (uint32_t)a : (uint32_t)a;
    int shift = clz32(mag) + 32;
    return x80_pack(sign, 0x403E - shift, (uint64_t)mag << shift);
}

floatx80 int64_to_floatx80(int64_t a)
{
    if (a == 0) {
        return x80_pack(0, 0, 0);
    }
    int sign = a < 0;
    uint64_t mag = sign ? 0 - (uint64_t)a : (uint64_t)a;
    int shift = clz64(mag);
    return x80_pack(sign, 0x403E - shift, mag << shift);
}

int32_t floatx80_to_int32(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF && (uint64_t)(a_sig << 1)) {
        a_sign = 0;
    }
    // Leaves seven fraction bits below the integer for the rounding step. The shift is at least 1,
    // so a huge value still has a significand of 2^62 or more, far outside 32 bits even without
    // those fraction bits.
    int shift = 0x4037 - a_exp;
    if (shift <= 0) {
        shift = 1;
    }
    return int32_round_pack(a_sign, shift64_right_jam(a_sig, shift), status);
}

int32_t floatx80_to_int32_round_to_zero(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    // Exponents above 0x401E mean 2^32 or more. Values from 2^31 up to 2^32 pass on to the sign
    // check below, because -2^31 is still valid.
    if (a_exp > 0x401E) {
        if (a_exp == 0x7FFF && (uint64_t)(a_sig << 1)) {
            a_sign = 0;
        }
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
    }
    if (a_exp < 0x3FFF) {
        if (a_exp || a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    int shift = 0x403E - a_exp;
    uint64_t saved = a_sig;
    a_sig >>= shift;
    uint32_t z = (uint32_t)a_sig;
    if (a_sign) {
        z = 0u - z;
    }
    // A result whose top bit disagrees with the sign did not fit: 2^31 looks negative and is
    // rejected, while -2^31 gives 0x80000000 and passes.
    if ((int)(z >> 31) != a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
    }
    if ((a_sig << shift) != saved) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int32_t)z;
}

int64_t floatx80_to_int64(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low, extra;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    int shift = 0x403E - a_exp;
    if (shift <= 0) {
        // A zero shift means a magnitude from 2^63 up to 2^64, already an integer, so the range
        // decision is left to the rounding step. Larger magnitudes saturate here, and NaNs of
        // either sign give INT64_MAX.
        if (shift) {
            float_raise_flags(float_flag_invalid, status);
            if (!a_sign || (a_exp == 0x7FFF && a_sig != 0x8000000000000000ULL)) {
                return INT64_MAX;
            }
            return INT64_MIN;
        }
        extra = 0;
    } else {
        shift64_extra_right_jam(a_sig, 0, shift, &a_sig, &extra);
    }
    return int64_round_pack(a_sign, a_sig, extra, status);
}

int64_t floatx80_to_int64_round_to_zero(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    int shift = a_exp - 0x403E;
    if (shift >= 0) {
        a_sig &= 0x7FFFFFFFFFFFFFFFULL;
        // High word 0xC03E with no fraction is exactly -2^63, the one value this large that fits,
        // so it returns INT64_MIN without a flag.
        if (a.high != 0xC03E || a_sig) {
            float_raise_flags(float_flag_invalid, status);
            if (!a_sign || (a_exp == 0x7FFF && a_sig)) {
                return INT64_MAX;
            }
        }
        return INT64_MIN;
    }
    if (a_exp < 0x3FFF) {
        if (a_exp || a_sig) {
            float_raise_flags(float_flag_inexact, status);
        }
        return 0;
    }
    uint64_t z = a_sig >> (-shift);
    // shift is between -63 and -1 here, so shift & 63 equals 64 + shift and the expression
    // isolates just the bits that truncation dropped.
    if ((uint64_t)(a_sig << (shift & 63))) {
        float_raise_flags(float_flag_inexact, status);
    }
    if (a_sign) {
        z = 0 - z;
    }
    return (int64_t)z;
}

float32 floatx80_to_float32(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF) {
        if ((uint64_t)(a_sig << 1)) {
            NanRecord r;
            floatx80_nan_to_record(&r, a, status);
            return record_to_f32(r, status);
        }
        return f32_pack(a_sign, 0xFF, 0);
    }
    // The jamming shift puts the leading one at bit 30, with seven bits below the result's
    // precision, and keeps lost bits as a sticky one. The exponent is then set one low because the
    // leading bit adds one when packed: 1.0 goes from 0x3FFF to 0x7E, not 0x7F.
    a_sig = shift64_right_jam(a_sig, 33);
    if (a_exp || a_sig) {
        a_exp -= 0x3F81;
    }
    return float32_round_pack(a_sign, (int16_t)a_exp, (uint32_t)a_sig, status);
}

float64 floatx80_to_float64(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF) {
        if ((uint64_t)(a_sig << 1)) {
            NanRecord r;
            floatx80_nan_to_record(&r, a, status);
            return record_to_f64(r, status);
        }
        return f64_pack(a_sign, 0x7FF, 0);
    }
    uint64_t z_sig = shift64_right_jam(a_sig, 1);
    if (a_exp || a_sig) {
        a_exp -= 0x3C01;
    }
    return float64_round_pack(a_sign, (int16_t)a_exp, z_sig, status);
}

float128 floatx80_to_float128(floatx80 a, FloatStatus *status)
{
    uint64_t a_sig = a.low, z0, z1;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF && (uint64_t)(a_sig << 1)) {
        NanRecord r;
        floatx80_nan_to_record(&r, a, status);
        return record_to_f128(r, status);
    }
    // Both formats share the exponent width and bias, so the exponent is copied. Shifting left
    // drops the stored integer bit, which is implicit in the target; the 63 fraction bits then fit
    // without rounding.
    shift128_right(a_sig << 1, 0, 16, &z0, &z1);
    return f128_pack(a_sign, a_exp, z0, z1);
}

floatx80 floatx80_scalbn(floatx80 a, int n, FloatStatus *status)
{
    uint64_t a_sig = a.low;
    int32_t a_exp = x80_exp(a);
    int a_sign = x80_sign(a);
    if (a_exp == 0x7FFF) {
        return (uint64_t)(a_sig << 1) ? floatx80_propagate_nan(a, a, status) : a;
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return a;
        }
        a_exp = 1;
    }
    // The limit is wider than the whole exponent range, so a clamped scale still overflows or
    // underflows fully, and a_exp + n cannot overflow an int.
    n = n > 65536 ? 65536 : n < -65536 ? -65536 : n;
    return floatx80_normalize_round_pack(status->extended_precision, a_sign, a_exp + n, a_sig, 0, status);
}
