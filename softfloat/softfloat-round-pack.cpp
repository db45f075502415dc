// Rounding, packing and normalisation of intermediates, and the division and
// square-root estimates.
//
// With flush_to_zero set, a result is flushed only when it is subnormal after
// rounding: a tiny intermediate that rounds up to the smallest normal number is
// delivered as that number.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Expects the leading bit of sig at bit 30 with seven round bits at the bottom, and exp one below
// the biased exponent because packing adds the leading bit. With exp 0x7E and sig 0x40000000 the
// packed result is 0x3F800000, or 1.0.
float32 float32_round_pack(int sign, int16_t exp, uint32_t sig, FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    uint32_t increment = 0x40;
    if (!nearest) {
        // Adding 0x7F pushes any nonzero remainder up to the next unit; adding 0 truncates.
        increment = (mode == float_round_to_zero || !rounds_away(mode, sign)) ? 0 : 0x7F;
    }
    uint32_t round_bits = sig & 0x7F;
    // Cast to unsigned, a negative exponent becomes large, so one test sends both possible
    // overflow and possible underflow to the slow path.
    if ((uint16_t)exp >= 0xFD) {
        // At the top exponent, overflow still happens if rounding carries into bit 31.
        if (exp > 0xFD || (exp == 0xFD && (int32_t)(sig + increment) < 0)) {
            float_raise_flags(float_flag_overflow | float_flag_inexact, status);
            // Taking one from the infinity pattern gives the largest finite number, 0x7F7FFFFF for
            // a positive sign. That is the result when the mode does not round away from zero.
            return f32_pack(sign, 0xFF, 0) - (increment == 0);
        }
        if (exp < 0) {
            // When tininess is detected after rounding, a value at exp -1 that rounds up to bit 31
            // has reached the smallest normal number and is not tiny.
            bool tiny = status->tininess_before_rounding == 1 || exp < -1
                        || sig + increment < 0x80000000u;
            // Jamming keeps the lost bits visible, so inexact and the directed modes still work
            // after a large shift. The round bits must be read again afterwards.
            sig = shift32_right_jam(sig, -exp);
            exp = 0;
            round_bits = sig & 0x7F;
            // The test uses the rounded significand. An exact zero is excluded, so it raises no
            // flag.
            if (status->flush_to_zero && sig != 0 && ((sig + increment) >> 7) < 0x00800000u) {
                float_raise_flags(float_flag_output_denormal, status);
                return f32_pack(sign, 0, 0);
            }
            if (tiny && round_bits) {
                float_raise_flags(float_flag_underflow, status);
            }
        }
    }
    if (round_bits) {
        float_raise_flags(float_flag_inexact, status);
    }
    sig = (sig + increment) >> 7;
    // In a tie the increment has added one to the kept part. Clearing bit 0 takes an even value
    // back down and leaves an odd one at the even value above.
    if (nearest && round_bits == 0x40) {
        sig &= ~1u;
    }
    // A significand that rounds to zero must not keep its exponent, or packing would produce a
    // nonzero number.
    if (sig == 0) {
        exp = 0;
    }
    return f32_pack(sign, exp, sig);
}

// Follows the same plan as float32_round_pack, with the leading bit at bit 62 and ten round bits,
// so half a unit is 0x200.
float64 float64_round_pack(int sign, int16_t exp, uint64_t sig, FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    uint64_t increment = 0x200;
    if (!nearest) {
        increment = (mode == float_round_to_zero || !rounds_away(mode, sign)) ? 0 : 0x3FF;
    }
    uint64_t round_bits = sig & 0x3FF;
    if ((uint16_t)exp >= 0x7FD) {
        if (exp > 0x7FD || (exp == 0x7FD && (int64_t)(sig + increment) < 0)) {
            float_raise_flags(float_flag_overflow | float_flag_inexact, status);
            return f64_pack(sign, 0x7FF, 0) - (increment == 0);
        }
        if (exp < 0) {
            bool tiny = status->tininess_before_rounding == 1 || exp < -1
                        || sig + increment < 0x8000000000000000ULL;
            sig = shift64_right_jam(sig, -exp);
            exp = 0;
            round_bits = sig & 0x3FF;
            // Flushing returns before the underflow and inexact checks, so this path raises only
            // the output-denormal flag.
            if (status->flush_to_zero && sig != 0
                && ((sig + increment) >> 10) < 0x0010000000000000ULL) {
                float_raise_flags(float_flag_output_denormal, status);
                return f64_pack(sign, 0, 0);
            }
            if (tiny && round_bits) {
                float_raise_flags(float_flag_underflow, status);
            }
        }
    }
    if (round_bits) {
        float_raise_flags(float_flag_inexact, status);
    }
    sig = (sig + increment) >> 10;
    if (nearest && round_bits == 0x200) {
        sig &= ~(uint64_t)1;
    }
    if (sig == 0) {
        exp = 0;
    }
    return f64_pack(sign, exp, sig);
}

static floatx80 floatx80_overflow_result(int sign, uint64_t mask, FloatStatus *status)
{
    int mode = status->rounding_mode;
    float_raise_flags(float_flag_overflow | float_flag_inexact, status);
    if (mode == float_round_to_zero || (mode == float_round_up && sign)
        || (mode == float_round_down && !sign)) {
        // Clearing the mask bits gives the largest significand the precision can hold, for example
        // 0xFFFFFFFFFFFFF800 for precision 64. A zero mask gives all ones.
        return x80_pack(sign, 0x7FFE, ~mask);
    }
    // Infinity needs the explicit integer bit in its significand.
    return x80_pack(sign, 0x7FFF, 0x8000000000000000ULL);
}

// Expects sig0 normalised with its integer bit at bit 63, sig1 holding the bits below it, and exp
// as the actual biased exponent, not one less.
floatx80 floatx80_round_pack(int precision, int sign, int32_t exp, uint64_t sig0, uint64_t sig1,
                             FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    uint64_t increment, mask;
    // Precision 64 keeps 53 significand bits and precision 32 keeps 24; both round inside sig0.
    // Any other value uses all 64 bits and rounds on sig1.
    if (precision == 64) {
        increment = 0x0000000000000400ULL;
        mask = 0x00000000000007FFULL;
    } else if (precision == 32) {
        increment = 0x0000008000000000ULL;
        mask = 0x000000FFFFFFFFFFULL;
    } else {
        goto full_precision;
    }
    {
        // The low word matters here only as a sticky bit, since the rounding position lies within
        // sig0.
        sig0 |= (sig1 != 0);
        if (!nearest) {
            increment = (mode == float_round_to_zero || !rounds_away(mode, sign)) ? 0 : mask;
        }
        uint64_t round_bits = sig0 & mask;
        // Subtracting one first makes exponent 0 wrap to a large number, so this catches exponents
        // of 0 and below as well as 0x7FFE and above.
        if ((uint32_t)(exp - 1) >= 0x7FFD) {
            // A sum smaller than sig0 means the increment carried out of bit 63, which at the top
            // exponent is an overflow.
            if (exp > 0x7FFE || (exp == 0x7FFE && sig0 + increment < sig0)) {
                return floatx80_overflow_result(sign, mask, status);
            }
            if (exp <= 0) {
                bool tiny = status->tininess_before_rounding == 1 || exp < 0
                            || sig0 + increment >= sig0;
                // Subnormals share the scale of exponent 1, so the distance is 1 - exp, and
                // exponent 0 already needs a shift of one.
                sig0 = shift64_right_jam(sig0, 1 - exp);
                exp = 0;
                round_bits = sig0 & mask;
                if (status->flush_to_zero && sig0 != 0 && !((sig0 + increment) >> 63)) {
                    float_raise_flags(float_flag_output_denormal, status);
                    return x80_pack(sign, 0, 0);
                }
                if (tiny && round_bits) {
                    float_raise_flags(float_flag_underflow, status);
                }
                if (round_bits) {
                    float_raise_flags(float_flag_inexact, status);
                }
                sig0 += increment;
                // Rounding has carried into the integer bit, so the subnormal became the smallest
                // normal number, which needs exponent 1.
                if ((int64_t)sig0 < 0) {
                    exp = 1;
                }
                uint64_t clear = mask;
                // In a tie the lowest kept bit is cleared too, which gives the even neighbour.
                if (nearest && round_bits == ((mask + 1) >> 1)) {
                    clear |= mask + 1;
                }
                sig0 &= ~clear;
                return x80_pack(sign, exp, sig0);
            }
        }
        if (round_bits) {
            float_raise_flags(float_flag_inexact, status);
        }
        sig0 += increment;
        // The sum wrapped past 2^64, so the significand is replaced by 1.0 and the exponent is
        // raised by one.
        if (sig0 < increment) {
            ++exp;
            sig0 = 0x8000000000000000ULL;
        }
        uint64_t clear = mask;
        if (nearest && round_bits == ((mask + 1) >> 1)) {
            clear |= mask + 1;
        }
        sig0 &= ~clear;
        if (sig0 == 0) {
            exp = 0;
        }
        return x80_pack(sign, exp, sig0);
    }
full_precision:
    {
        // Bit 63 of sig1 is worth half a unit of sig0, so nearest rounds up when it is set; exact
        // ties are adjusted later.
        bool increment_flag = (int64_t)sig1 < 0;
        if (!nearest) {
            increment_flag = mode != float_round_to_zero && rounds_away(mode, sign) && sig1;
        }
        if ((uint32_t)(exp - 1) >= 0x7FFD) {
            if (exp > 0x7FFE || (exp == 0x7FFE && sig0 == ~(uint64_t)0 && increment_flag)) {
                return floatx80_overflow_result(sign, 0, status);
            }
            if (exp <= 0) {
                // Under after-rounding detection, only exponent 0 with an all-ones sig0 that is
                // about to be incremented escapes being tiny.
                bool tiny = status->tininess_before_rounding == 1 || exp < 0 || !increment_flag
                            || sig0 < ~(uint64_t)0;
                shift64_extra_right_jam(sig0, sig1, 1 - exp, &sig0, &sig1);
                exp = 0;
                if (tiny && sig1) {
                    float_raise_flags(float_flag_underflow, status);
                }
                if (sig1) {
                    float_raise_flags(float_flag_inexact, status);
                }
                // The shift has moved new bits into sig1, so the earlier rounding decision is
                // stale and has to be made again.
                increment_flag = (int64_t)sig1 < 0;
                if (!nearest) {
                    increment_flag = mode != float_round_to_zero && rounds_away(mode, sign) && sig1;
                }
                if (increment_flag) {
                    ++sig0;
                    // Shifting out the half bit leaves zero only for an exact tie.
                    if (nearest && (uint64_t)(sig1 << 1) == 0) {
                        sig0 &= ~(uint64_t)1;
                    }
                    if ((int64_t)sig0 < 0) {
                        exp = 1;
                    }
                }
                return x80_pack(sign, exp, sig0);
            }
        }
        if (sig1) {
            float_raise_flags(float_flag_inexact, status);
        }
        if (increment_flag) {
            ++sig0;
            // Incrementing an all-ones significand wraps to zero. The replacement is already even,
            // so no tie adjustment is needed.
            if (sig0 == 0) {
                ++exp;
                sig0 = 0x8000000000000000ULL;
            } else if (nearest && (uint64_t)(sig1 << 1) == 0) {
                sig0 &= ~(uint64_t)1;
            }
        } else if (sig0 == 0) {
            exp = 0;
        }
        return x80_pack(sign, exp, sig0);
    }
}

// Expects the leading bit at bit 48 of sig0 and exp one below the biased exponent. The extra word
// sig2 holds the fraction below the last kept bit, so 0x8000000000000000 is an exact tie.
float128 float128_round_pack(int sign, int32_t exp, uint64_t sig0, uint64_t sig1, uint64_t sig2,
                             FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    bool increment = (int64_t)sig2 < 0;
    if (!nearest) {
        increment = mode != float_round_to_zero && rounds_away(mode, sign) && sig2;
    }
    if ((uint32_t)exp >= 0x7FFD) {
        // At the top exponent only an all-ones significand that also rounds up overflows.
        if (exp > 0x7FFD
            || (exp == 0x7FFD && eq128(0x0001FFFFFFFFFFFFULL, ~(uint64_t)0, sig0, sig1) && increment)) {
            float_raise_flags(float_flag_overflow | float_flag_inexact, status);
            // Modes that do not round away from zero stop at the largest finite number; the others
            // deliver infinity.
            if (!nearest && !rounds_away(mode, sign)) {
                return f128_pack(sign, 0x7FFE, 0x0000FFFFFFFFFFFFULL, ~(uint64_t)0);
            }
            return f128_pack(sign, 0x7FFF, 0, 0);
        }
        if (exp < 0) {
            bool tiny = status->tininess_before_rounding == 1 || exp < -1 || !increment
                        || lt128(sig0, sig1, 0x0001FFFFFFFFFFFFULL, ~(uint64_t)0);
            shift128_extra_right_jam(sig0, sig1, sig2, -exp, &sig0, &sig1, &sig2);
            exp = 0;
            // Recomputed because the shift changed sig2; both the flush test and the final
            // rounding depend on the new value.
            increment = (int64_t)sig2 < 0;
            if (!nearest) {
                increment = mode != float_round_to_zero && rounds_away(mode, sign) && sig2;
            }
            if (status->flush_to_zero && (sig0 | sig1 | sig2) != 0) {
                // Rounds a copy to see whether the result reaches the smallest normal number. The
                // originals stay untouched because the common code below does the real increment.
                uint64_t r0 = sig0, r1 = sig1;
                if (increment) {
                    add128(r0, r1, 0, 1, &r0, &r1);
                }
                if (r0 < 0x0001000000000000ULL) {
                    float_raise_flags(float_flag_output_denormal, status);
                    return f128_pack(sign, 0, 0, 0);
                }
            }
            if (tiny && sig2) {
                float_raise_flags(float_flag_underflow, status);
            }
        }
    }
    if (sig2) {
        float_raise_flags(float_flag_inexact, status);
    }
    // A carry out of the fraction needs no special step, because packing adds it into the
    // exponent.
    if (increment) {
        add128(sig0, sig1, 0, 1, &sig0, &sig1);
        if (nearest && (uint64_t)(sig2 << 1) == 0) {
            sig1 &= ~(uint64_t)1;
        }
    } else if ((sig0 | sig1) == 0) {
        exp = 0;
    }
    return f128_pack(sign, exp, sig0, sig1);
}

// absz is a magnitude with seven fraction bits. In nearest mode 0xC0 (1.5) becomes 2, and 0x140
// (2.5) first becomes 3, then 2 once the tie clears bit 0.
int32_t int32_round_pack(int sign, uint64_t absz, FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    uint64_t increment = 0x40;
    if (!nearest) {
        increment = (mode == float_round_to_zero || !rounds_away(mode, sign)) ? 0 : 0x7F;
    }
    uint64_t round_bits = absz & 0x7F;
    absz = (absz + increment) >> 7;
    if (nearest && round_bits == 0x40) {
        absz &= ~(uint64_t)1;
    }
    uint32_t z = (uint32_t)absz;
    if (sign) {
        z = 0u - z;
    }
    // The first test catches magnitudes of 2^32 and more, the second a negated value whose sign
    // bit is wrong. Zero is exempt, and -2^31 passes because its sign bit matches.
    if ((absz >> 32) || (z && (int)(z >> 31) != sign)) {
        // Out-of-range results saturate and raise invalid without inexact.
        float_raise_flags(float_flag_invalid, status);
        return sign ? INT32_MIN : INT32_MAX;
    }
    if (round_bits) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int32_t)z;
}

// absz0 is the integer magnitude and absz1 its fraction, with bit 63 of absz1 worth one half.
int64_t int64_round_pack(int sign, uint64_t absz0, uint64_t absz1, FloatStatus *status)
{
    int mode = status->rounding_mode;
    bool nearest = mode == float_round_nearest_even;
    bool increment = (int64_t)absz1 < 0;
    if (!nearest) {
        increment = mode != float_round_to_zero && rounds_away(mode, sign) && absz1;
    }
    if (increment) {
        ++absz0;
        // A wrap to zero means the magnitude reached 2^64. It must be caught here, since the range
        // test below accepts zero.
        if (absz0 == 0) {
            goto overflow;
        }
        if (nearest && (uint64_t)(absz1 << 1) == 0) {
            absz0 &= ~(uint64_t)1;
        }
    }
    {
        uint64_t z = sign ? 0 - absz0 : absz0;
        // A magnitude of 2^63 is accepted only when sign is set, where it is exactly INT64_MIN.
        if (z && (int)(z >> 63) != sign) {
            goto overflow;
        }
        if (absz1) {
            float_raise_flags(float_flag_inexact, status);
        }
        return (int64_t)z;
    }
overflow:
    float_raise_flags(float_flag_invalid, status);
    return sign ? INT64_MIN : INT64_MAX;
}

float32 float32_normalize_round_pack(int sign, int16_t exp, uint32_t sig, FloatStatus *status)
{
    // Brings the leading bit to bit 30, where float32_round_pack expects it, so bit 31 must be
    // clear on entry. A zero sig gives a shift of 31 and stays zero.
    int shift = clz32(sig) - 1;
    return float32_round_pack(sign, (int16_t)(exp - shift), sig << (shift & 31), status);
}

float64 float64_normalize_round_pack(int sign, int16_t exp, uint64_t sig, FloatStatus *status)
{
    // The target is bit 62 here, so bit 63 must be clear on entry.
    int shift = clz64(sig) - 1;
    return float64_round_pack(sign, (int16_t)(exp - shift), sig << (shift & 63), status);
}

floatx80 floatx80_normalize_round_pack(int precision, int sign, int32_t exp, uint64_t sig0,
                                       uint64_t sig1, FloatStatus *status)
{
    // Moving up a whole word leaves at most 63 places for the shift below, which is the limit of
    // short_shift128_left.
    if (sig0 == 0) {
        sig0 = sig1;
        sig1 = 0;
        exp -= 64;
    }
    int shift = clz64(sig0);
    // Both words were zero; a shift of 64 would be out of range.
    if (shift == 64) {
        shift = 0;
    }
    short_shift128_left(sig0, sig1, shift, &sig0, &sig1);
    exp -= shift;
    return floatx80_round_pack(precision, sign, exp, sig0, sig1, status);
}

float128 float128_normalize_round_pack(int sign, int32_t exp, uint64_t sig0, uint64_t sig1,
                                       FloatStatus *status)
{
    if (sig0 == 0) {
        sig0 = sig1;
        sig1 = 0;
        exp -= 64;
    }
    // Fifteen leading zeros put the top bit at bit 48. A negative shift means the value is too
    // wide and has to move right.
    int shift = clz64(sig0) - 15;
    uint64_t sig2;
    if (shift >= 0) {
        sig2 = 0;
        short_shift128_left(sig0, sig1, shift, &sig0, &sig1);
    } else {
        // The bits pushed out go into sig2 so that rounding can still use them.
        shift128_extra_right_jam(sig0, sig1, 0, -shift, &sig0, &sig1, &sig2);
    }
    exp -= shift;
    return float128_round_pack(sign, exp, sig0, sig1, sig2, status);
}

// Gives a subnormal fraction a leading bit at bit 48 of z0 and the exponent that matches. The
// smallest one, sig1 = 1, yields z0 = 2^48 and an exponent of 1 - 112 = -111. The input must be
// nonzero.
void float128_normalize_subnormal(uint64_t sig0, uint64_t sig1, int32_t *exp, uint64_t *z0,
                                  uint64_t *z1)
{
    if (sig0 == 0) {
        int shift = clz64(sig1) - 15;
        // With sig0 empty, the leading bit of sig1 may lie above bit 48; then its low bits spill
        // over into z1.
        if (shift < 0) {
            *z0 = sig1 >> (-shift);
            *z1 = sig1 << (shift & 63);
        } else {
            *z0 = sig1 << shift;
            *z1 = 0;
        }
        *exp = -shift - 63;
    } else {
        int shift = clz64(sig0) - 15;
        short_shift128_left(sig0, sig1, shift, z0, z1);
        *exp = 1 - shift;
    }
}

// Estimates (a0, a1) / b one 32-bit digit at a time, dividing by only the top half of b. The
// divisor must have bit 63 set. The estimate is never below the true quotient but can be slightly
// above it, so exact results need a correction by the caller.
uint64_t estimate_div128_to64(uint64_t a0, uint64_t a1, uint64_t b)
{
    // The quotient would not fit in 64 bits, so the largest value is returned. This also rules out
    // a zero divisor.
    if (b <= a0) {
        return ~(uint64_t)0;
    }
    uint64_t b0 = b >> 32;
    // The digit is capped at 0xFFFFFFFF, since the plain division could give one that needs 33
    // bits.
    uint64_t z = (b0 << 32 <= a0) ? 0xFFFFFFFF00000000ULL : (a0 / b0) << 32;
    uint64_t t0, t1, r0, r1;
    mul64_to128(b, z, &t0, &t1);
    sub128(a0, a1, t0, t1, &r0, &r1);
    // A negative remainder shows that the upper digit was too large. Each pass lowers it by one
    // and adds b times 2^32 back, as the pair (b0, b1).
    while ((int64_t)r0 < 0) {
        z -= 0x100000000ULL;
        uint64_t b1 = b << 32;
        add128(r0, r1, b0, b1, &r0, &r1);
    }
    // Lines up the remainder for the second digit, which is not corrected in the same way.
    r0 = (r0 << 32) | (r1 >> 32);
    z |= (b0 << 32 <= r0) ? 0xFFFFFFFF : r0 / b0;
    return z;
}

static const uint16_t sqrt_estimate_tables[2][16] = {
    {4, 34, 93, 177, 285, 415, 566, 736, 924, 1128, 1349, 1585, 1835, 2098, 2374, 2663},
    {2605, 2223, 1882, 1577, 1306, 1065, 854, 670, 512, 377, 265, 175, 104, 52, 18, 2},
};

// Approximates the square root of a, whose bit 31 must be set. The parity of exp selects the table
// row and the scaling, because an odd exponent leaves a factor of two under the root.
uint32_t estimate_sqrt32(int16_t exp, uint32_t a)
{
    // Takes the four bits below the leading one, which give an index from 0 to 15.
    int index = (a >> 27) & 15;
    uint32_t z;
    if (exp & 1) {
        z = 0x4000 + (a >> 17) - sqrt_estimate_tables[0][index];
        z = ((a / z) << 14) + (z << 15);
        // Halved only after the first refinement, so that the last step below works for both
        // parities.
        a >>= 1;
    } else {
        z = 0x8000 + (a >> 17) - sqrt_estimate_tables[1][index];
        z = a / z + z;
        // The cap keeps the shift by 15 within 32 bits, since 0x20000 << 15 would be 2^32.
        z = (z >= 0x20000) ? 0xFFFF8000u : z << 15;
        if (z <= a) {
            return (a >> 1) | (a & 0x80000000u);
        }
    }
    // A last Newton step averages z with the quotient of a and z. The dividend is widened first
    // because a << 31 does not fit in 32 bits.
    return (uint32_t)(((uint64_t)a << 31) / z) + (z >> 1);
}
