// Double precision: arithmetic, square root, rounding to integral, conversions
// to and from int32 and float32, predicates and three-way comparisons.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Implements the core double-precision operations in integer arithmetic on the raw bits.
// float64_add and float64_sub choose between adding and subtracting magnitudes by the operand
// signs, while multiplication, division and square root normalise subnormals, form a wide result
// and fold what lies below it into a sticky low bit. Rounding of these results happens once, in
// shared packing helpers that expect the leading one at bit 62 and an exponent one below the
// biased value. Comparisons settle NaNs first and then order the bit patterns as integers.
// Rounding mode and flags travel in the FloatStatus argument.
static inline void normalize_f64_subnormal(uint64_t sig, int *exp, uint64_t *z)
{
    int shift = clz64(sig) - 11;
    *z = sig << shift;
    *exp = 1 - shift;
}

// Adds values whose effective signs agree; sign is the sign of the result. The shift by 9 puts the
// implicit one at bit 61, leaving room above for the carry and guard bits below.
static float64 float64_add_magnitudes(float64 a, float64 b, int sign, FloatStatus *status)
{
    uint64_t a_sig = f64_frac(a) << 9, b_sig = f64_frac(b) << 9, z_sig;
    int a_exp = f64_exp(a), b_exp = f64_exp(b), z_exp;
    int diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0x7FF) {
            return a_sig ? float64_propagate_nan(a, b, status) : a;
        }
        // A subnormal has exponent field 0 but the scale of exponent 1, so the distance is one
        // less and no implicit one is added.
        if (b_exp == 0) {
            --diff;
        } else {
            b_sig |= 0x2000000000000000ULL;
        }
        b_sig = shift64_right_jam(b_sig, diff);
        a_sig |= 0x2000000000000000ULL;
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FF) {
            return b_sig ? float64_propagate_nan(a, b, status) : f64_pack(sign, 0x7FF, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a_sig |= 0x2000000000000000ULL;
        }
        a_sig = shift64_right_jam(a_sig, -diff);
        b_sig |= 0x2000000000000000ULL;
        z_exp = b_exp;
    } else {
        if (a_exp == 0x7FF) {
            return (a_sig | b_sig) ? float64_propagate_nan(a, b, status) : a;
        }
        if (a_exp == 0) {
            // Two subnormals add exactly. A carry into bit 52 lands in the exponent field and
            // gives a normal number, which is why the flush applies below that bit alone.
            uint64_t sum = (a_sig + b_sig) >> 9;
            if (status->flush_to_zero && sum < 0x0010000000000000ULL) {
                if (sum) {
                    float_raise_flags(float_flag_output_denormal, status);
                }
                return f64_pack(sign, 0, 0);
            }
            return f64_pack(sign, 0, sum);
        }
        // The two implicit ones at bit 61 add up to bit 62, so no normalising is needed. 1.0 + 1.0
        // passes 0x3FF and comes out with exponent 0x400.
        z_sig = 0x4000000000000000ULL + a_sig + b_sig;
        return float64_round_pack(sign, (int16_t)a_exp, z_sig, status);
    }
    // Assumes no carry and moves the leading one from bit 61 to 62. If it reaches bit 63 instead,
    // the sum had carried, so the unshifted value and exponent are restored.
    z_sig = (a_sig + b_sig) << 1;
    --z_exp;
    if ((int64_t)z_sig < 0) {
        z_sig = a_sig + b_sig;
        ++z_exp;
    }
    return float64_round_pack(sign, (int16_t)z_exp, z_sig, status);
}

// Subtracts the smaller magnitude from the larger. sign is the result's sign when a is larger, and
// it flips when b is. The implicit one can sit at bit 62, as a difference needs no room for a
// carry.
static float64 float64_sub_magnitudes(float64 a, float64 b, int sign, FloatStatus *status)
{
    uint64_t a_sig = f64_frac(a) << 10, b_sig = f64_frac(b) << 10, z_sig;
    int a_exp = f64_exp(a), b_exp = f64_exp(b), z_exp;
    int diff = a_exp - b_exp;
    if (diff > 0) {
        if (a_exp == 0x7FF) {
            return a_sig ? float64_propagate_nan(a, b, status) : a;
        }
        if (b_exp == 0) {
            --diff;
        } else {
            b_sig |= 0x4000000000000000ULL;
        }
        b_sig = shift64_right_jam(b_sig, diff);
        a_sig |= 0x4000000000000000ULL;
        z_sig = a_sig - b_sig;
        z_exp = a_exp;
    } else if (diff < 0) {
        if (b_exp == 0x7FF) {
            return b_sig ? float64_propagate_nan(a, b, status) : f64_pack(sign ^ 1, 0x7FF, 0);
        }
        if (a_exp == 0) {
            ++diff;
        } else {
            a_sig |= 0x4000000000000000ULL;
        }
        a_sig = shift64_right_jam(a_sig, -diff);
        b_sig |= 0x4000000000000000ULL;
        z_sig = b_sig - a_sig;
        z_exp = b_exp;
        sign ^= 1;
    } else {
        if (a_exp == 0x7FF) {
            if (a_sig | b_sig) {
                return float64_propagate_nan(a, b, status);
            }
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        // Two subnormals share the scale of exponent 1. With equal exponents the implicit ones
        // cancel, so they are left out.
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
            return f64_pack(status->rounding_mode == float_round_down, 0, 0);
        }
    }
    // Cancellation can leave the leading one far below bit 62, so the normalising packer is used,
    // with the exponent lowered by one as it expects.
    return float64_normalize_round_pack(sign, (int16_t)(z_exp - 1), z_sig, status);
}

float64 float64_add(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    int a_sign = f64_sign(a);
    if (a_sign == f64_sign(b)) {
        return float64_add_magnitudes(a, b, a_sign, status);
    }
    return float64_sub_magnitudes(a, b, a_sign, status);
}

float64 float64_sub(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    int a_sign = f64_sign(a);
    if (a_sign == f64_sign(b)) {
        return float64_sub_magnitudes(a, b, a_sign, status);
    }
    // With unlike signs a - b grows in magnitude and keeps the sign of a, as in 3 - (-2).
    return float64_add_magnitudes(a, b, a_sign, status);
}

float64 float64_mul(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    uint64_t a_sig = f64_frac(a), b_sig = f64_frac(b);
    int a_exp = f64_exp(a), b_exp = f64_exp(b);
    int sign = f64_sign(a) ^ f64_sign(b);
    if (a_exp == 0x7FF) {
        if (a_sig || (b_exp == 0x7FF && b_sig)) {
            return float64_propagate_nan(a, b, status);
        }
        if ((b_exp | b_sig) == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        return f64_pack(sign, 0x7FF, 0);
    }
    if (b_exp == 0x7FF) {
        if (b_sig) {
            return float64_propagate_nan(a, b, status);
        }
        if ((a_exp | a_sig) == 0) {
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        return f64_pack(sign, 0x7FF, 0);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f64_pack(sign, 0, 0);
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            return f64_pack(sign, 0, 0);
        }
        normalize_f64_subnormal(b_sig, &b_exp, &b_sig);
    }
    int z_exp = a_exp + b_exp - 0x3FF;
    a_sig = (a_sig | 0x0010000000000000ULL) << 10;
    b_sig = (b_sig | 0x0010000000000000ULL) << 11;
    uint64_t z0, z1;
    // Factors led by bits 62 and 63 give a product led by bit 61 or 62 of z0. The low word becomes
    // a sticky bit, and a lead at bit 61 is shifted up, so 1.0 * 1.0 goes from exponent 0x3FF to
    // 0x3FE before packing.
    mul64_to128(a_sig, b_sig, &z0, &z1);
    z0 |= (z1 != 0);
    if ((int64_t)(z0 << 1) >= 0) {
        z0 <<= 1;
        --z_exp;
    }
    return float64_round_pack(sign, (int16_t)z_exp, z0, status);
}

float64 float64_div(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    uint64_t a_sig = f64_frac(a), b_sig = f64_frac(b);
    int a_exp = f64_exp(a), b_exp = f64_exp(b);
    int sign = f64_sign(a) ^ f64_sign(b);
    if (a_exp == 0x7FF) {
        if (a_sig) {
            return float64_propagate_nan(a, b, status);
        }
        if (b_exp == 0x7FF) {
            if (b_sig) {
                return float64_propagate_nan(a, b, status);
            }
            float_raise_flags(float_flag_invalid, status);
            return f64_default_nan;
        }
        return f64_pack(sign, 0x7FF, 0);
    }
    if (b_exp == 0x7FF) {
        return b_sig ? float64_propagate_nan(a, b, status) : f64_pack(sign, 0, 0);
    }
    if (b_exp == 0) {
        if (b_sig == 0) {
            // Zero over zero is invalid, while a nonzero finite value over zero raises
            // divide-by-zero. Infinity over zero has already returned without a flag.
            if ((a_exp | a_sig) == 0) {
                float_raise_flags(float_flag_invalid, status);
                return f64_default_nan;
            }
            float_raise_flags(float_flag_divbyzero, status);
            return f64_pack(sign, 0x7FF, 0);
        }
        normalize_f64_subnormal(b_sig, &b_exp, &b_sig);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f64_pack(sign, 0, 0);
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    int z_exp = a_exp - b_exp + 0x3FD;
    a_sig = (a_sig | 0x0010000000000000ULL) << 10;
    b_sig = (b_sig | 0x0010000000000000ULL) << 11;
    // Halving a_sig when its significand is at least that of b keeps the quotient between 2^62 and
    // 2^63 and the dividend's high word below the divisor. 1.0 / 1.0 takes this branch and ends
    // with z_exp 0x3FE.
    if (b_sig <= a_sig + a_sig) {
        a_sig >>= 1;
        ++z_exp;
    }
    uint64_t z_sig = estimate_div128_to64(a_sig, 0, b_sig);
    // The estimate may be slightly high. That matters when the low nine bits are close to zero,
    // near an exact result or a halfway case, so the remainder is worked out just then.
    if ((z_sig & 0x1FF) <= 2) {
        uint64_t t0, t1, r0, r1;
        mul64_to128(b_sig, z_sig, &t0, &t1);
        sub128(a_sig, 0, t0, t1, &r0, &r1);
        // A negative remainder means the quotient is too large, and a step back returns one
        // divisor. What is left over sets the sticky bit.
        while ((int64_t)r0 < 0) {
            --z_sig;
            add128(r0, r1, 0, b_sig, &r0, &r1);
        }
        z_sig |= (r1 != 0);
    }
    return float64_round_pack(sign, (int16_t)z_exp, z_sig, status);
}

float64 float64_sqrt(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        if (a_sig) {
            return float64_propagate_nan(a, a, status);
        }
        if (!a_sign) {
            return a;
        }
        float_raise_flags(float_flag_invalid, status);
        return f64_default_nan;
    }
    if (a_sign) {
        if ((a_exp | a_sig) == 0) {
            return a;
        }
        float_raise_flags(float_flag_invalid, status);
        return f64_default_nan;
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return 0;
        }
        normalize_f64_subnormal(a_sig, &a_exp, &a_sig);
    }
    // Halves the unbiased exponent, rounding down; the odd power left over goes into the
    // significand below. 0x3FE is the bias less one for the packer.
    int z_exp = halve_floor(a_exp - 0x3FF) + 0x3FE;
    a_sig |= 0x0010000000000000ULL;
    uint64_t z_sig = estimate_sqrt32((int16_t)a_exp, (uint32_t)(a_sig >> 21));
    // The bias is odd, so an even a_exp means an odd power of two and gets an extra factor of two.
    // For 4.0, a_exp is 0x401, the shift is 8 and the root comes out as 2.0.
    a_sig <<= 9 - (a_exp & 1);
    // One Newton step averages z and a / z, widening the 32-bit estimate to a root led by bit 62.
    z_sig = estimate_div128_to64(a_sig, 0, z_sig << 32) + (z_sig << 30);
    if ((z_sig & 0x1FF) <= 5) {
        uint64_t double_z = z_sig << 1, t0, t1, r0, r1;
        mul64_to128(z_sig, z_sig, &t0, &t1);
        sub128(a_sig, 0, t0, t1, &r0, &r1);
        // Steps down while z squared exceeds a. Going from z to z - 1 returns 2z - 1, which is
        // twice the new z plus one, hence double_z | 1; z_sig >> 63 supplies the bit that doubling
        // pushed out.
        while ((int64_t)r0 < 0) {
            --z_sig;
            double_z -= 2;
            add128(r0, r1, z_sig >> 63, double_z | 1, &r0, &r1);
        }
        z_sig |= ((r0 | r1) != 0);
    }
    return float64_round_pack(0, (int16_t)z_exp, z_sig, status);
}

float64 float64_round_to_int(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    int a_exp = f64_exp(a);
    if (a_exp >= 0x433) {
        if (a_exp == 0x7FF && f64_frac(a)) {
            return float64_propagate_nan(a, a, status);
        }
        return a;
    }
    if (a_exp < 0x3FF) {
        if ((uint64_t)(a << 1) == 0) {
            return a;
        }
        float_raise_flags(float_flag_inexact, status);
        int a_sign = f64_sign(a);
        switch (status->rounding_mode) {
        case float_round_nearest_even:
            // Above one half rounds to 1, while exactly one half, with a zero fraction field, ties
            // to zero.
            if (a_exp == 0x3FE && f64_frac(a)) {
                return f64_pack(a_sign, 0x3FF, 0);
            }
            break;
        case float_round_down:
            return a_sign ? 0xBFF0000000000000ULL : 0;
        case float_round_up:
            return a_sign ? 0x8000000000000000ULL : 0x3FF0000000000000ULL;
        }
        return f64_pack(a_sign, 0, 0);
    }
    uint64_t last = (uint64_t)1 << (0x433 - a_exp);
    uint64_t mask = last - 1;
    uint64_t z = a;
    int mode = status->rounding_mode;
    if (mode == float_round_nearest_even) {
        // Adding half a unit rounds to nearest, and clear fraction bits afterwards reveal a tie,
        // whose last bit is cleared to make it even. 2.5 becomes 3.0, then 2.0; 3.5 becomes 4.0
        // through a carry into the exponent field.
        z += last >> 1;
        if ((z & mask) == 0) {
            z &= ~last;
        }
    } else if (mode != float_round_to_zero && rounds_away(mode, f64_sign(z))) {
        // Adding the full mask carries a value with a fraction to the next integer away from zero,
        // while a whole number returns to itself once masked.
        z += mask;
    }
    z &= ~mask;
    if (z != a) {
        float_raise_flags(float_flag_inexact, status);
    }
    return z;
}

float64 float64_trunc_to_int(float64 a, FloatStatus *status)
{
    uint8_t saved = status->rounding_mode;
    // The caller's status is changed during the call and must be put back before returning. Flags
    // raised by the rounding stay.
    status->rounding_mode = float_round_to_zero;
    float64 z = float64_round_to_int(a, status);
    status->rounding_mode = saved;
    return z;
}

float64 int32_to_float64(int32_t a)
{
    if (a == 0) {
        return 0;
    }
    int sign = a < 0;
    uint32_t mag = sign ? 0u - (uint32_t)a : (uint32_t)a;
    // Moves the leading one to bit 52, where packing adds it to the exponent field, so the
    // exponent starts one low. For 1, shift is 52 and 0x432 - 52 is 0x3FE, which becomes 0x3FF.
    int shift = clz32(mag) + 21;
    return f64_pack(sign, 0x432 - shift, (uint64_t)mag << shift);
}

float64 float32_to_float64(float32 a, FloatStatus *status)
{
    a = float32_flush_input(a, status);
    uint32_t a_sig = f32_frac(a);
    int a_exp = f32_exp(a);
    int a_sign = f32_sign(a);
    if (a_exp == 0xFF) {
        if (a_sig) {
            return record_to_f64(f32_nan_to_record(a, status), status);
        }
        return f64_pack(a_sign, 0x7FF, 0);
    }
    if (a_exp == 0) {
        if (a_sig == 0) {
            return f64_pack(a_sign, 0, 0);
        }
        int shift = clz32(a_sig) - 8;
        a_sig <<= shift;
        // The extra -1 offsets the leading one at bit 23, which moves to bit 52 and adds one to
        // the exponent field when packed.
        a_exp = 1 - shift - 1;
    }
    return f64_pack(a_sign, a_exp + 0x380, (uint64_t)a_sig << 29);
}

float32 float64_to_float32(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF) {
        if (a_sig) {
            return record_to_f32(f64_nan_to_record(a, status), status);
        }
        return f32_pack(a_sign, 0xFF, 0);
    }
    uint32_t z_sig = (uint32_t)shift64_right_jam(a_sig, 22);
    if (a_exp || z_sig) {
        z_sig |= 0x40000000;
        // 0x381 is the bias difference 0x380 plus the one the packer expects, so 1.0 passes 0x7E.
        // A zero skips this and keeps exponent 0.
        a_exp -= 0x381;
    }
    return float32_round_pack(a_sign, (int16_t)a_exp, z_sig, status);
}

int32_t float64_to_int32(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp == 0x7FF && a_sig) {
        a_sign = 0;
    }
    if (a_exp) {
        a_sig |= 0x0010000000000000ULL;
    }
    // Leaves seven fraction bits for int32_round_pack: 1.0 shifts by 45 and becomes 128. Values of
    // 2^45 or more are not shifted and remain far out of range.
    int shift = 0x42C - a_exp;
    if (shift > 0) {
        a_sig = shift64_right_jam(a_sig, shift);
    }
    return int32_round_pack(a_sign, a_sig, status);
}

int32_t float64_to_int32_round_to_zero(float64 a, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    uint64_t a_sig = f64_frac(a);
    int a_exp = f64_exp(a);
    int a_sign = f64_sign(a);
    if (a_exp > 0x41E) {
        if (a_exp == 0x7FF && a_sig) {
            a_sign = 0;
        }
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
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
    uint32_t z = (uint32_t)a_sig;
    if (a_sign) {
        z = 0u - z;
    }
    // A top bit that disagrees with the sign shows overflow: 3000000000 has bit 31 set though
    // positive, while -2147483648 passes. Testing this before the fraction means overflow reports
    // invalid without inexact.
    if ((int)(z >> 31) != a_sign) {
        float_raise_flags(float_flag_invalid, status);
        return a_sign ? INT32_MIN : INT32_MAX;
    }
    if ((a_sig << shift) != saved) {
        float_raise_flags(float_flag_inexact, status);
    }
    return (int32_t)z;
}

static inline bool f64_is_nan(float64 a) { return (uint64_t)(a << 1) > 0xFFE0000000000000ULL; }

static inline bool f64_both_zero(float64 a, float64 b) { return (uint64_t)((a | b) << 1) == 0; }

// Returns 1 for unordered operands. A quiet NaN raises invalid when signalling is set, a
// signalling NaN in either case.
static inline int f64_nan_compare_flags(float64 a, float64 b, bool signalling, FloatStatus *status)
{
    if (f64_is_nan(a) || f64_is_nan(b)) {
        if (signalling || float64_is_signaling_nan(a) || float64_is_signaling_nan(b)) {
            float_raise_flags(float_flag_invalid, status);
        }
        return 1;
    }
    return 0;
}

// Bit equality would call identical NaNs equal, so the callers rule NaNs out before this and the
// two ordering cores run.
static int f64_eq_core(float64 a, float64 b) { return a == b || f64_both_zero(a, b); }

static int f64_le_core(float64 a, float64 b)
{
    int a_sign = f64_sign(a), b_sign = f64_sign(b);
    if (a_sign != b_sign) {
        return a_sign || f64_both_zero(a, b);
    }
    // Patterns of like sign order as unsigned integers, reversed for negatives. -2.0 is
    // 0xC000000000000000 and -1.0 is 0xBFF0000000000000, so a < b is false and the sign flips it
    // to true.
    return a == b || (a_sign ^ (a < b));
}

static int f64_lt_core(float64 a, float64 b)
{
    int a_sign = f64_sign(a), b_sign = f64_sign(b);
    if (a_sign != b_sign) {
        return a_sign && !f64_both_zero(a, b);
    }
    // Equality has to be excluded first, because the flipped comparison would report equal
    // negatives as less.
    return a != b && (a_sign ^ (a < b));
}

int float64_eq(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, true, status) ? 0 : f64_eq_core(a, b);
}

int float64_le(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, true, status) ? 0 : f64_le_core(a, b);
}

int float64_lt(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, true, status) ? 0 : f64_lt_core(a, b);
}

int float64_unordered(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, true, status);
}

int float64_eq_quiet(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, false, status) ? 0 : f64_eq_core(a, b);
}

int float64_le_quiet(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, false, status) ? 0 : f64_le_core(a, b);
}

int float64_lt_quiet(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, false, status) ? 0 : f64_lt_core(a, b);
}

int float64_unordered_quiet(float64 a, float64 b, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    return f64_nan_compare_flags(a, b, false, status);
}

// Returns -1, 0 or 1 for the order of a and b, and 2 when a NaN makes them unordered, so the
// result cannot be read as a plain sign.
static int f64_compare_core(float64 a, float64 b, bool signalling, FloatStatus *status)
{
    a = float64_flush_input(a, status);
    b = float64_flush_input(b, status);
    if (f64_nan_compare_flags(a, b, signalling, status)) {
        return 2;
    }
    int a_sign = f64_sign(a), b_sign = f64_sign(b);
    if (a_sign != b_sign) {
        if (f64_both_zero(a, b)) {
            return 0;
        }
        return a_sign ? -1 : 1;
    }
    if (a == b) {
        return 0;
    }
    return (a_sign ^ (a < b)) ? -1 : 1;
}

int float64_compare(float64 a, float64 b, FloatStatus *status)
{
    return f64_compare_core(a, b, true, status);
}

int float64_compare_quiet(float64 a, float64 b, FloatStatus *status)
{
    return f64_compare_core(a, b, false, status);
}
