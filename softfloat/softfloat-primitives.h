// Wide-integer primitives and field access shared by the soft-float sources.
// All arithmetic is unsigned; shift counts are guarded so that no shift reaches
// the width of its operand.
#pragma once

#include <cstdint>

#include "softfloat/softfloat.h"

#pragma GCC visibility push(hidden)

namespace sf {

// __builtin_clz is undefined for zero, so zero is answered separately with the full width.
// Normalising code relies on that answer.
inline int clz32(uint32_t a) { return a ? __builtin_clz(a) : 32; }
inline int clz64(uint64_t a) { return a ? __builtin_clzll(a) : 64; }

// Right shift whose lost bits are ORed into bit 0 of the result.
inline uint32_t shift32_right_jam(uint32_t a, int count)
{
    if (count == 0) {
        return a;
    }
    if (count < 32) {
        // For counts 1 to 31, (-count) & 31 equals 32 - count, which isolates the lost bits.
        // Shifting 0x25 right by 4 gives 2 with a lost 5, so the result is 3.
        return (a >> count) | ((a << ((-count) & 31)) != 0);
    }
    // Everything is shifted out, yet a nonzero input still leaves 1, so later rounding knows the
    // value was inexact.
    return a != 0;
}

inline uint64_t shift64_right_jam(uint64_t a, int count)
{
    if (count == 0) {
        return a;
    }
    if (count < 64) {
        return (a >> count) | ((a << ((-count) & 63)) != 0);
    }
    return a != 0;
}

// (a0, a1) shifted right by count: a0 becomes the integer word, a1 collects the
// bits shifted out with everything below jammed into bit 0.
inline void shift64_extra_right_jam(uint64_t a0, uint64_t a1, int count, uint64_t *z0, uint64_t *z1)
{
    // This equals 64 - count for counts 1 to 63. At 0 and 64 it becomes 0, which is why those
    // counts have their own cases.
    int neg = (-count) & 63;
    if (count == 0) {
        *z1 = a1;
        *z0 = a0;
    } else if (count < 64) {
        *z1 = (a0 << neg) | (a1 != 0);
        *z0 = a0 >> count;
    } else {
        *z1 = count == 64 ? a0 | (a1 != 0) : ((a0 | a1) != 0);
        *z0 = 0;
    }
}

// Plain truncating shift: lost bits leave no trace, unlike in the jamming variants. Counts of 128
// and above give zero.
inline void shift128_right(uint64_t a0, uint64_t a1, int count, uint64_t *z0, uint64_t *z1)
{
    int neg = (-count) & 63;
    if (count == 0) {
        *z1 = a1;
        *z0 = a0;
    } else if (count < 64) {
        *z1 = (a0 << neg) | (a1 >> count);
        *z0 = a0 >> count;
    } else {
        *z1 = count < 128 ? a0 >> (count & 63) : 0;
        *z0 = 0;
    }
}

inline void shift128_right_jam(uint64_t a0, uint64_t a1, int count, uint64_t *z0, uint64_t *z1)
{
    int neg = (-count) & 63;
    if (count == 0) {
        *z1 = a1;
        *z0 = a0;
    } else if (count < 64) {
        *z1 = (a0 << neg) | (a1 >> count) | ((a1 << neg) != 0);
        *z0 = a0 >> count;
    } else {
        // A count of 64 cannot share the next branch: neg would be 0 there, and all of a0 would
        // count as lost bits although it is kept in full.
        if (count == 64) {
            *z1 = a0 | (a1 != 0);
        } else if (count < 128) {
            *z1 = (a0 >> (count & 63)) | (((a0 << neg) | a1) != 0);
        } else {
            *z1 = (a0 | a1) != 0;
        }
        *z0 = 0;
    }
}

// Shifts the 128-bit value (a0, a1) and keeps the part just below it in z2, with bit 63 of z2
// worth half a unit of z1. Everything lower, including a2, is jammed into bit 0 of z2.
inline void shift128_extra_right_jam(uint64_t a0, uint64_t a1, uint64_t a2, int count, uint64_t *z0,
                                     uint64_t *z1, uint64_t *z2)
{
    int neg = (-count) & 63;
    if (count == 0) {
        *z2 = a2;
        *z1 = a1;
        *z0 = a0;
        // Returns early so that a2 passes through exactly, without the jam at the end.
        return;
    }
    if (count < 64) {
        *z2 = a1 << neg;
        *z1 = (a0 << neg) | (a1 >> count);
        *z0 = a0 >> count;
    } else {
        if (count == 64) {
            *z2 = a1;
            *z1 = a0;
        } else {
            // From here a1 lies wholly below the extra word, so it joins a2 and survives only as a
            // sticky bit.
            a2 |= a1;
            if (count < 128) {
                *z2 = a0 << neg;
                *z1 = a0 >> (count & 63);
            } else {
                *z2 = count == 128 ? a0 : (a0 != 0);
                *z1 = 0;
            }
        }
        *z0 = 0;
    }
    *z2 |= (a2 != 0);
}

// Expects a count from 0 to 63. Inputs are passed by value, so the outputs may be the same
// variables, as callers do.
inline void short_shift128_left(uint64_t a0, uint64_t a1, int count, uint64_t *z0, uint64_t *z1)
{
    *z1 = a1 << count;
    *z0 = count == 0 ? a0 : (a0 << count) | (a1 >> ((-count) & 63));
}

inline void short_shift192_left(uint64_t a0, uint64_t a1, uint64_t a2, int count, uint64_t *z0,
                                uint64_t *z1, uint64_t *z2)
{
    int neg = (-count) & 63;
    *z2 = a2 << count;
    *z1 = a1 << count;
    *z0 = a0 << count;
    // For a zero count neg is also 0, and ORing in the unshifted lower words would corrupt the
    // result.
    if (count > 0) {
        *z1 |= a2 >> neg;
        *z0 |= a1 >> neg;
    }
}

inline void add128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1, uint64_t *z0, uint64_t *z1)
{
    // An unsigned sum smaller than one of its operands has wrapped, and that comparison supplies
    // the carry. A carry out of the top word is dropped.
    uint64_t lo = a1 + b1;
    *z1 = lo;
    *z0 = a0 + b0 + (lo < a1);
}

inline void add192(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t b0, uint64_t b1, uint64_t b2,
                   uint64_t *z0, uint64_t *z1, uint64_t *z2)
{
    uint64_t r2 = a2 + b2;
    unsigned c1 = r2 < a2;
    uint64_t r1 = a1 + b1;
    unsigned c0 = r1 < a1;
    uint64_t r0 = a0 + b0;
    // The middle word can wrap twice, once from its own sum and once from the incoming carry. Both
    // carries are collected separately: c0 was taken before this addition, and the next line
    // catches the second.
    r1 += c1;
    r0 += (r1 < c1);
    r0 += c0;
    *z2 = r2;
    *z1 = r1;
    *z0 = r0;
}

inline void sub128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1, uint64_t *z0, uint64_t *z1)
{
    *z1 = a1 - b1;
    *z0 = a0 - b0 - (a1 < b1);
}

inline void sub192(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t b0, uint64_t b1, uint64_t b2,
                   uint64_t *z0, uint64_t *z1, uint64_t *z2)
{
    uint64_t r2 = a2 - b2;
    unsigned borrow1 = a2 < b2;
    uint64_t r1 = a1 - b1;
    unsigned borrow0 = a1 < b1;
    uint64_t r0 = a0 - b0;
    // Must precede the decrement of r1: the middle word borrows again only if it is 0 while a
    // borrow is pending, for example r1 = 0 and borrow1 = 1.
    r0 -= (r1 < borrow1);
    r1 -= borrow1;
    r0 -= borrow0;
    *z2 = r2;
    *z1 = r1;
    *z0 = r0;
}

inline void mul64_to128(uint64_t a, uint64_t b, uint64_t *z0, uint64_t *z1)
{
    // The cast widens one operand before multiplying; otherwise the product would be cut to 64
    // bits.
    unsigned __int128 p = (unsigned __int128)a * b;
    *z0 = (uint64_t)(p >> 64);
    *z1 = (uint64_t)p;
}

inline void mul128_by64_to192(uint64_t a0, uint64_t a1, uint64_t b, uint64_t *z0, uint64_t *z1,
                              uint64_t *z2)
{
    uint64_t p0, p1, q0, q1;
    mul64_to128(a1, b, &p0, &p1);
    mul64_to128(a0, b, &q0, &q1);
    *z2 = p1;
    // The top word cannot overflow, since the high half of a 64 by 64 product is at most 2^64 - 2
    // and leaves room for one carry.
    add128(q0, q1, 0, p0, z0, z1);
}

// Schoolbook multiplication: four 64 by 64 products are added at their word offsets, with z0 as
// the most significant word of the result.
inline void mul128_to256(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1, uint64_t *z0,
                         uint64_t *z1, uint64_t *z2, uint64_t *z3)
{
    uint64_t r0, r1, r2, r3, m1, m2, t0, t1;
    mul64_to128(a1, b1, &r2, &r3);
    mul64_to128(a1, b0, &r1, &m2);
    add128(r1, m2, 0, r2, &r1, &r2);
    mul64_to128(a0, b0, &r0, &m1);
    add128(r0, m1, 0, r1, &r0, &r1);
    mul64_to128(a0, b1, &t0, &t1);
    // The second cross product shares its offset with the first, so its low half goes into r2 and
    // its high half, with the carry, is passed up to r1.
    add128(t0, t1, 0, r2, &t0, &r2);
    add128(r0, r1, 0, t0, &r0, &r1);
    *z3 = r3;
    *z2 = r2;
    *z1 = r1;
    *z0 = r0;
}

inline bool eq128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 == b0 && a1 == b1; }
inline bool le128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1)
{
    return a0 < b0 || (a0 == b0 && a1 <= b1);
}
inline bool lt128(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1)
{
    return a0 < b0 || (a0 == b0 && a1 < b1);
}

// Field access.
inline uint32_t f32_frac(float32 a) { return a & 0x007FFFFF; }
inline int f32_exp(float32 a) { return (a >> 23) & 0xFF; }
inline int f32_sign(float32 a) { return a >> 31; }
// The fields are added, not ORed, so a significand that still has its leading bit carries into the
// exponent. With exp 0x7E and sig 0x00800000 the result is 0x3F800000, which is 1.0.
inline float32 f32_pack(int sign, int exp, uint32_t sig)
{
    return ((uint32_t)sign << 31) + ((uint32_t)exp << 23) + sig;
}

inline uint64_t f64_frac(float64 a) { return a & 0x000FFFFFFFFFFFFFULL; }
inline int f64_exp(float64 a) { return (a >> 52) & 0x7FF; }
inline int f64_sign(float64 a) { return (int)(a >> 63); }
inline float64 f64_pack(int sign, int exp, uint64_t sig)
{
    return ((uint64_t)sign << 63) + ((uint64_t)(uint32_t)exp << 52) + sig;
}

inline uint64_t x80_frac(floatx80 a) { return a.low; }
inline int x80_exp(floatx80 a) { return a.high & 0x7FFF; }
inline int x80_sign(floatx80 a) { return a.high >> 15; }
// The integer bit is stored explicitly in this format, so sig fills the low word and exp is the
// final exponent, with no carry between them.
inline floatx80 x80_pack(int sign, int exp, uint64_t sig)
{
    floatx80 z;
    z.low = sig;
    z.high = (uint16_t)(((unsigned)sign << 15) + (unsigned)exp);
    return z;
}

inline uint64_t f128_frac1(float128 a) { return a.low; }
inline uint64_t f128_frac0(float128 a) { return a.high & 0x0000FFFFFFFFFFFFULL; }
inline int f128_exp(float128 a) { return (a.high >> 48) & 0x7FFF; }
inline int f128_sign(float128 a) { return (int)(a.high >> 63); }
// As in the narrower formats, a leading bit at bit 48 of sig0 adds one to the exponent.
inline float128 f128_pack(int sign, int exp, uint64_t sig0, uint64_t sig1)
{
    float128 z;
    z.low = sig1;
    z.high = ((uint64_t)sign << 63) + ((uint64_t)(uint32_t)exp << 48) + sig0;
    return z;
}

constexpr float32 f32_default_nan = 0xFFC00000;
constexpr float64 f64_default_nan = 0xFFF8000000000000ULL;
constexpr uint16_t x80_default_nan_high = 0xFFFF;
constexpr uint64_t x80_default_nan_low = 0xC000000000000000ULL;
constexpr uint64_t f128_default_nan_high = 0xFFFF800000000000ULL;
constexpr uint64_t f128_default_nan_low = 0;

inline floatx80 x80_default_nan()
{
    floatx80 z;
    z.low = x80_default_nan_low;
    z.high = x80_default_nan_high;
    return z;
}
inline float128 f128_default_nan()
{
    float128 z;
    z.low = f128_default_nan_low;
    z.high = f128_default_nan_high;
    return z;
}

// Arithmetic halving of a signed exponent difference, without shifting a
// negative value.
inline int halve_floor(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Mode helpers.
inline bool rounds_away(int mode, int sign)
{
    // True only for the directed mode that points away from zero for this sign. Nearest-even and
    // round-to-zero both give false, so callers test for nearest separately.
    return (mode == float_round_up && !sign) || (mode == float_round_down && sign);
}

// NaN record helpers, shared by the conversions.
inline NanRecord f32_nan_to_record(float32 a, FloatStatus *status)
{
    if (float32_is_signaling_nan(a)) {
        float_raise_flags(float_flag_invalid, status);
    }
    NanRecord r;
    r.sign = (uint8_t)(a >> 31);
    // The shift by 41 pushes out sign and exponent and puts the quiet bit at bit 63. The record
    // keeps the fraction left-aligned, so narrowing drops the low payload bits first.
    r.high = (uint64_t)a << 41;
    r.low = 0;
    return r;
}
inline NanRecord f64_nan_to_record(float64 a, FloatStatus *status)
{
    if (float64_is_signaling_nan(a)) {
        float_raise_flags(float_flag_invalid, status);
    }
    NanRecord r;
    r.sign = (uint8_t)(a >> 63);
    r.high = a << 12;
    r.low = 0;
    return r;
}
inline float32 record_to_f32(NanRecord r, FloatStatus *status)
{
    uint32_t payload = (uint32_t)(r.high >> 41);
    // Narrowing can lose the whole payload: 0x7FF0000000000001 gives a record high word of 0x1000,
    // and shifting that right by 41 leaves 0. The default NaN is returned then.
    if (status->default_nan_mode || payload == 0) {
        return f32_default_nan;
    }
    // The quiet bit is forced, so a NaN that was signaling at the source comes out quiet.
    return ((uint32_t)r.sign << 31) | 0x7FC00000 | payload;
}
inline float64 record_to_f64(NanRecord r, FloatStatus *status)
{
    uint64_t payload = r.high >> 12;
    if (status->default_nan_mode || payload == 0) {
        return f64_default_nan;
    }
    return ((uint64_t)r.sign << 63) | 0x7FF8000000000000ULL | payload;
}
inline floatx80 record_to_x80(NanRecord r, FloatStatus *status)
{
    // Shifting by one makes room for the integer bit, which is set below along with the quiet bit.
    uint64_t payload = r.high >> 1;
    if (status->default_nan_mode || payload == 0) {
        return x80_default_nan();
    }
    floatx80 z;
    z.low = 0xC000000000000000ULL | payload;
    z.high = (uint16_t)(((unsigned)r.sign << 15) | 0x7FFF);
    return z;
}
inline float128 record_to_f128(NanRecord r, FloatStatus *status)
{
    if (status->default_nan_mode) {
        return f128_default_nan();
    }
    uint64_t z0, z1;
    // Only the low 16 bits of the record are lost, and records built from the narrower formats
    // have zeros there.
    shift128_right(r.high, r.low, 16, &z0, &z1);
    float128 z;
    z.low = z1;
    z.high = ((uint64_t)r.sign << 63) | 0x7FFF800000000000ULL | z0;
    return z;
}

} // namespace sf

#pragma GCC visibility pop
