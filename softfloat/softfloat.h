// IEEE 754 binary floating point in integer arithmetic: half (conversions only),
// single, double, 80-bit extended and 128-bit quad precision.
//
// Every operation takes its operands by value and the status record last; it
// reads the rounding and flush options there and ORs its exception flags into
// it. The operations are internal to the program: they are kept out of the
// dynamic symbol table.
#pragma once

#include <cstdint>

#include "softfloat/softfloat-types.h"

#pragma GCC visibility push(hidden)

// Format-neutral NaN: sign, and the payload left-aligned from bit 63 of high
// (starting with the quiet bit) into low.
struct NanRecord {
    uint8_t sign;
    // A quad NaN's 112 fraction bits fill high and the top 48 bits of low. An extended NaN has 63
    // fraction bits below its explicit integer bit, which fit in high alone.
    uint64_t high;
    uint64_t low;
};

// Flags word of the fused multiply-adds.
enum {
    // Single bits that may be ORed together: negate_c with negate_product is 3 and asks for -(a *
    // b) - c.
    float_muladd_negate_c = 1,
    float_muladd_negate_product = 2,
    float_muladd_negate_result = 4,
};

// Status record.
void float_raise_flags(uint8_t flags, FloatStatus *status);
void float_set_rounding_mode(uint8_t mode, FloatStatus *status);
// Operations only OR bits into the record, so flags pile up from one operation to the next. To
// learn what a single operation raised, the flags must be cleared before it.
void float_set_exception_flags(uint8_t flags, FloatStatus *status);
void float_set_extended_precision(uint8_t precision, FloatStatus *status);

// NaN tests and quieting.
int float16_is_quiet_nan(float16 a);
int float32_is_quiet_nan(float32 a);
int float64_is_quiet_nan(float64 a);
// The quiet bit is the top fraction bit, which here is bit 62 of low, since bit 63 is the explicit
// integer bit.
int floatx80_is_quiet_nan(floatx80 a);
int float128_is_quiet_nan(float128 a);
// With the quiet bit clear, some other fraction bit must be set, or the value is an infinity:
// 0x7C00 is infinity and 0x7C01 a signaling NaN.
int float16_is_signaling_nan(float16 a);
int float32_is_signaling_nan(float32 a);
int float64_is_signaling_nan(float64 a);
int floatx80_is_signaling_nan(floatx80 a);
int float128_is_signaling_nan(float128 a);
// The quieting functions get no status record, so a caller that must report a signaling NaN has to
// raise invalid itself.
float16 float16_quieten_snan(float16 a);
float32 float32_quieten_snan(float32 a);
float64 float64_quieten_snan(float64 a);
floatx80 floatx80_quieten_snan(floatx80 a);
float128 float128_quieten_snan(float128 a);

// Sees only how the operands are classified, not their bits, so one selection rule can serve
// formats of any width. The caller works out a_is_larger beforehand, and with no status record
// here, raising invalid is also left to the caller.
int nan_pick_operand(int a_is_qnan, int a_is_snan, int b_is_qnan, int b_is_snan, int a_is_larger);
float32 float32_propagate_nan(float32 a, float32 b, FloatStatus *status);
float64 float64_propagate_nan(float64 a, float64 b, FloatStatus *status);
floatx80 floatx80_propagate_nan(floatx80 a, floatx80 b, FloatStatus *status);
float128 float128_propagate_nan(float128 a, float128 b, FloatStatus *status);

void floatx80_nan_to_record(NanRecord *record, floatx80 a, FloatStatus *status);
void float128_nan_to_record(NanRecord *record, float128 a, FloatStatus *status);

// The operand comes by value, so the caller must go on with the returned one. A denormal has a
// zero exponent field and a nonzero fraction, such as 0x00000001; a zero is not one.
float32 float32_flush_input(float32 a, FloatStatus *status);
float64 float64_flush_input(float64 a, FloatStatus *status);

// Rounding and packing of intermediates.
float32 float32_round_pack(int sign, int16_t exp, uint32_t sig, FloatStatus *status);
// sig is wider than the 53 bits a double keeps, and the spare low bits decide the rounding.
// Nonzero bits shifted out earlier must survive as a set lowest bit, or an inexact value looks
// exact or like a tie. exp is signed and wider than the 11-bit field, so that results beyond
// either end of the range can still be passed in.
float64 float64_round_pack(int sign, int16_t exp, uint64_t sig, FloatStatus *status);
// The significand takes all 64 bits of sig0, so the bits that decide the rounding come in sig1.
// precision is an argument of its own, which lets a caller choose it apart from the status
// record's setting.
floatx80 floatx80_round_pack(int precision, int sign, int32_t exp, uint64_t sig0, uint64_t sig1,
                             FloatStatus *status);
// The 113 significant bits need 49 bits of one word and all 64 of the next, which leaves the third
// word for what lies below the last kept bit.
float128 float128_round_pack(int sign, int32_t exp, uint64_t sig0, uint64_t sig1, uint64_t sig2,
                             FloatStatus *status);
// Takes sign and magnitude because the range is lopsided: a rounded magnitude of 2147483648 fits
// when sign is set and overflows when it is not.
int32_t int32_round_pack(int sign, uint64_t absz, FloatStatus *status);
// A 64-bit magnitude leaves no room for a fraction in its word, hence the second one.
int64_t int64_round_pack(int sign, uint64_t absz0, uint64_t absz1, FloatStatus *status);
// For significands that may have leading zeros, as after a subtraction of nearly equal values.
// Each place the significand moves left must lower the exponent by one to keep the value.
float32 float32_normalize_round_pack(int sign, int16_t exp, uint32_t sig, FloatStatus *status);
float64 float64_normalize_round_pack(int sign, int16_t exp, uint64_t sig, FloatStatus *status);
floatx80 floatx80_normalize_round_pack(int precision, int sign, int32_t exp, uint64_t sig0,
                                       uint64_t sig1, FloatStatus *status);
float128 float128_normalize_round_pack(int sign, int32_t exp, uint64_t sig0, uint64_t sig1,
                                       FloatStatus *status);
// A subnormal has no implicit leading 1, so its highest set bit must be moved up and the exponent
// lowered to match. The fraction must be nonzero, since zero has no leading bit to find. The
// results come back through the three pointers.
void float128_normalize_subnormal(uint64_t sig0, uint64_t sig1, int32_t *exp, uint64_t *z0,
                                  uint64_t *z1);
// Divides the 128-bit number a0:a1 by b. The quotient fits in 64 bits only while a0 is below b; at
// a0 equal to b it is already 2^64 or more. Being an estimate, it must be corrected against the
// remainder before its low bits count.
uint64_t estimate_div128_to64(uint64_t a0, uint64_t a1, uint64_t b);
// The exponent matters because a root halves it: an odd one leaves a factor of two to be taken
// into the significand first.
uint32_t estimate_sqrt32(int16_t exp, uint32_t a);

// Double precision.
float64 float64_add(float64 a, float64 b, FloatStatus *status);
float64 float64_sub(float64 a, float64 b, FloatStatus *status);
float64 float64_mul(float64 a, float64 b, FloatStatus *status);
float64 float64_div(float64 a, float64 b, FloatStatus *status);
// The IEEE remainder, not C's fmod: the quotient is rounded to the nearest integer, ties to even,
// so the result can be negative. For 5 and 3 the quotient 1.67 becomes 2 and the result is -1.
float64 float64_rem(float64 a, float64 b, FloatStatus *status);
// Rounds once, after the addition, so it cannot be replaced by a multiply and an add. With a and b
// both 1 + 2^-30 and c = -(1 + 2^-29), the fused result is 2^-60, while a product rounded to
// nearest first loses that term and gives 0.
float64 float64_muladd(float64 a, float64 b, float64 c, int flags, FloatStatus *status);
// By IEEE 754 the root of -0 is -0, while any other negative operand is invalid.
float64 float64_sqrt(float64 a, FloatStatus *status);
float64 float64_log2(float64 a, FloatStatus *status);
float64 float64_round_to_int(float64 a, FloatStatus *status);
float64 float64_trunc_to_int(float64 a, FloatStatus *status);
// No status record is needed: 53 significant bits hold every int32_t exactly.
float64 int32_to_float64(int32_t a);
// Beyond 2^53 an integer may need rounding: 2^53 + 1 has no double of its own.
float64 int64_to_float64(int64_t a, FloatStatus *status);
// Widening is exact for numbers, but a signaling NaN still has an exception to report.
float64 float32_to_float64(float32 a, FloatStatus *status);
float32 float64_to_float32(float64 a, FloatStatus *status);
floatx80 float64_to_floatx80(float64 a, FloatStatus *status);
float128 float64_to_float128(float64 a, FloatStatus *status);
int32_t float64_to_int32(float64 a, FloatStatus *status);
int32_t float64_to_int32_round_to_zero(float64 a, FloatStatus *status);
// The limit is that of 16 bits: 40000.0 would pass a 32-bit conversion, and a cast of that result
// would wrap to -25536.
int16_t float64_to_int16_round_to_zero(float64 a, FloatStatus *status);
int64_t float64_to_int64(float64 a, FloatStatus *status);
int64_t float64_to_int64_round_to_zero(float64 a, FloatStatus *status);
int float64_eq(float64 a, float64 b, FloatStatus *status);
// A NaN is unordered with everything, itself included, so a false result here does not mean that a
// is greater than b.
int float64_le(float64 a, float64 b, FloatStatus *status);
int float64_lt(float64 a, float64 b, FloatStatus *status);
int float64_unordered(float64 a, float64 b, FloatStatus *status);
// In IEEE 754 a quiet comparison raises invalid for signaling NaNs only, while a signaling one
// does so for quiet NaNs too.
int float64_eq_quiet(float64 a, float64 b, FloatStatus *status);
int float64_le_quiet(float64 a, float64 b, FloatStatus *status);
int float64_lt_quiet(float64 a, float64 b, FloatStatus *status);
int float64_unordered_quiet(float64 a, float64 b, FloatStatus *status);
// One call tells apart four outcomes: less, equal, greater and unordered.
int float64_compare(float64 a, float64 b, FloatStatus *status);
int float64_compare_quiet(float64 a, float64 b, FloatStatus *status);
float64 float64_min(float64 a, float64 b, FloatStatus *status);
float64 float64_max(float64 a, float64 b, FloatStatus *status);
// Scaling by a power of two is exact until the result leaves the normal range. Bits lost to a
// subnormal result do not return when it is scaled back.
float64 float64_scalbn(float64 a, int n, FloatStatus *status);
float64 uint32_to_float64(uint32_t a, FloatStatus *status);
// Rounding can carry past the integer type: to nearest, 2^64 - 1 becomes 2^64.
float64 uint64_to_float64(uint64_t a, FloatStatus *status);
uint32_t float64_to_uint32(float64 a, FloatStatus *status);
uint32_t float64_to_uint32_round_to_zero(float64 a, FloatStatus *status);
uint16_t float64_to_uint16_round_to_zero(float64 a, FloatStatus *status);
uint64_t float64_to_uint64(float64 a, FloatStatus *status);
uint64_t float64_to_uint64_round_to_zero(float64 a, FloatStatus *status);

// Single precision and the half-precision conversions.
float32 float32_add(float32 a, float32 b, FloatStatus *status);
float32 float32_sub(float32 a, float32 b, FloatStatus *status);
float32 float32_mul(float32 a, float32 b, FloatStatus *status);
float32 float32_div(float32 a, float32 b, FloatStatus *status);
float32 float32_rem(float32 a, float32 b, FloatStatus *status);
float32 float32_muladd(float32 a, float32 b, float32 c, int flags, FloatStatus *status);
float32 float32_sqrt(float32 a, FloatStatus *status);
float32 float32_log2(float32 a, FloatStatus *status);
float32 float32_exp2(float32 a, FloatStatus *status);
float32 float32_round_to_int(float32 a, FloatStatus *status);
// Unlike the conversion to double, this one can round: single keeps 24 bits, so 16777217 becomes
// 16777216 to nearest.
float32 int32_to_float32(int32_t a, FloatStatus *status);
float32 int64_to_float32(int64_t a, FloatStatus *status);
int32_t float32_to_int32(float32 a, FloatStatus *status);
int32_t float32_to_int32_round_to_zero(float32 a, FloatStatus *status);
int16_t float32_to_int16_round_to_zero(float32 a, FloatStatus *status);
int64_t float32_to_int64(float32 a, FloatStatus *status);
int64_t float32_to_int64_round_to_zero(float32 a, FloatStatus *status);
floatx80 float32_to_floatx80(float32 a, FloatStatus *status);
float128 float32_to_float128(float32 a, FloatStatus *status);
// ieee selects the half encoding. In the IEEE one 0x7C00 is infinity; in the alternative one the
// top exponent holds ordinary numbers, and 0x7C00 is 65536.
float32 float16_to_float32(float16 a, int ieee, FloatStatus *status);
float16 float32_to_float16(float32 a, int ieee, FloatStatus *status);
int float32_eq(float32 a, float32 b, FloatStatus *status);
int float32_le(float32 a, float32 b, FloatStatus *status);
int float32_lt(float32 a, float32 b, FloatStatus *status);
int float32_unordered(float32 a, float32 b, FloatStatus *status);
int float32_eq_quiet(float32 a, float32 b, FloatStatus *status);
int float32_le_quiet(float32 a, float32 b, FloatStatus *status);
int float32_lt_quiet(float32 a, float32 b, FloatStatus *status);
int float32_unordered_quiet(float32 a, float32 b, FloatStatus *status);
int float32_compare(float32 a, float32 b, FloatStatus *status);
int float32_compare_quiet(float32 a, float32 b, FloatStatus *status);
float32 float32_min(float32 a, float32 b, FloatStatus *status);
float32 float32_max(float32 a, float32 b, FloatStatus *status);
float32 float32_scalbn(float32 a, int n, FloatStatus *status);
float32 uint32_to_float32(uint32_t a, FloatStatus *status);
float32 uint64_to_float32(uint64_t a, FloatStatus *status);
uint32_t float32_to_uint32(float32 a, FloatStatus *status);
uint32_t float32_to_uint32_round_to_zero(float32 a, FloatStatus *status);
uint16_t float32_to_uint16_round_to_zero(float32 a, FloatStatus *status);

// 80-bit extended precision.
floatx80 floatx80_add(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_sub(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_mul(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_div(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_rem(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_sqrt(floatx80 a, FloatStatus *status);
floatx80 floatx80_round_to_int(floatx80 a, FloatStatus *status);
floatx80 int32_to_floatx80(int32_t a);
// Exact without a status record, as the 64-bit significand holds the magnitude of every int64_t,
// 2^63 included.
floatx80 int64_to_floatx80(int64_t a);
int32_t floatx80_to_int32(floatx80 a, FloatStatus *status);
int32_t floatx80_to_int32_round_to_zero(floatx80 a, FloatStatus *status);
int64_t floatx80_to_int64(floatx80 a, FloatStatus *status);
int64_t floatx80_to_int64_round_to_zero(floatx80 a, FloatStatus *status);
// Going to single by way of double would round twice, and the first rounding can create a tie that
// the second then settles wrongly.
float32 floatx80_to_float32(floatx80 a, FloatStatus *status);
float64 floatx80_to_float64(floatx80 a, FloatStatus *status);
// Both formats have a 15-bit exponent and quad has the longer significand, so numbers pass
// unchanged.
float128 floatx80_to_float128(floatx80 a, FloatStatus *status);
int floatx80_eq(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_le(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_lt(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_unordered(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_eq_quiet(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_le_quiet(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_lt_quiet(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_unordered_quiet(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_compare(floatx80 a, floatx80 b, FloatStatus *status);
int floatx80_compare_quiet(floatx80 a, floatx80 b, FloatStatus *status);
floatx80 floatx80_scalbn(floatx80 a, int n, FloatStatus *status);

// 128-bit quad precision.
float128 float128_add(float128 a, float128 b, FloatStatus *status);
float128 float128_sub(float128 a, float128 b, FloatStatus *status);
float128 float128_mul(float128 a, float128 b, FloatStatus *status);
float128 float128_div(float128 a, float128 b, FloatStatus *status);
float128 float128_rem(float128 a, float128 b, FloatStatus *status);
float128 float128_sqrt(float128 a, FloatStatus *status);
float128 float128_round_to_int(float128 a, FloatStatus *status);
float128 int32_to_float128(int32_t a);
// Exact, with 113 significant bits for at most 64.
float128 int64_to_float128(int64_t a);
int32_t float128_to_int32(float128 a, FloatStatus *status);
int32_t float128_to_int32_round_to_zero(float128 a, FloatStatus *status);
int64_t float128_to_int64(float128 a, FloatStatus *status);
int64_t float128_to_int64_round_to_zero(float128 a, FloatStatus *status);
float32 float128_to_float32(float128 a, FloatStatus *status);
float64 float128_to_float64(float128 a, FloatStatus *status);
// The exponent range stays the same, but 113 significant bits shrink to 64, so the low 49 go into
// the rounding.
floatx80 float128_to_floatx80(float128 a, FloatStatus *status);
int float128_eq(float128 a, float128 b, FloatStatus *status);
int float128_le(float128 a, float128 b, FloatStatus *status);
int float128_lt(float128 a, float128 b, FloatStatus *status);
int float128_unordered(float128 a, float128 b, FloatStatus *status);
int float128_eq_quiet(float128 a, float128 b, FloatStatus *status);
int float128_le_quiet(float128 a, float128 b, FloatStatus *status);
int float128_lt_quiet(float128 a, float128 b, FloatStatus *status);
int float128_unordered_quiet(float128 a, float128 b, FloatStatus *status);
int float128_compare(float128 a, float128 b, FloatStatus *status);
int float128_compare_quiet(float128 a, float128 b, FloatStatus *status);
float128 float128_scalbn(float128 a, int n, FloatStatus *status);

#pragma GCC visibility pop
