// Status record access, NaN tests, NaN selection and the input flush.
#include "softfloat/softfloat-primitives.h"

using namespace sf;

// Raising only ORs bits in, so flags accumulate across operations. float_set_exception_flags
// overwrites the whole field and is how they are cleared.
void float_raise_flags(uint8_t flags, FloatStatus *status) { status->exception_flags |= flags; }
void float_set_rounding_mode(uint8_t mode, FloatStatus *status) { status->rounding_mode = mode; }
void float_set_exception_flags(uint8_t flags, FloatStatus *status) { status->exception_flags = flags; }
void float_set_extended_precision(uint8_t precision, FloatStatus *status)
{
    status->extended_precision = precision;
}

// With the sign masked off, one compare covers exponent and quiet bit: 0x7E00 is the smallest
// pattern that has both, and larger ones are quiet NaNs too.
int float16_is_quiet_nan(float16 a) { return (a & 0x7FFF) >= 0x7E00; }
// The fraction must be nonzero because 0x7C00 alone is infinity.
int float16_is_signaling_nan(float16 a) { return (a & 0x7E00) == 0x7C00 && (a & 0x01FF); }
// The left shift discards the sign: 0x7FC00000 becomes 0xFF800000, the lowest quiet NaN.
int float32_is_quiet_nan(float32 a) { return (uint32_t)(a << 1) >= 0xFF800000u; }
// The nine-bit field is the exponent followed by the quiet bit, so 0x1FE means exponent all ones
// and quiet bit clear.
int float32_is_signaling_nan(float32 a) { return ((a >> 22) & 0x1FF) == 0x1FE && (a & 0x003FFFFF); }
int float64_is_quiet_nan(float64 a) { return (uint64_t)(a << 1) >= 0xFFF0000000000000ULL; }
int float64_is_signaling_nan(float64 a)
{
    return ((a >> 51) & 0xFFF) == 0xFFE && (a & 0x0007FFFFFFFFFFFFULL);
}
// Bit 62 is the quiet bit here. The explicit integer bit 63 is not examined, so patterns with it
// clear also match.
int floatx80_is_quiet_nan(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF && (a.low >> 62 & 1); }
int floatx80_is_signaling_nan(floatx80 a)
{
    // The mask leaves out the integer bit, otherwise infinity (low word 0x8000000000000000) would
    // pass as a signaling NaN.
    return (a.high & 0x7FFF) == 0x7FFF && !(a.low >> 62 & 1) && (a.low & 0x3FFFFFFFFFFFFFFFULL);
}
int float128_is_quiet_nan(float128 a)
{
    return ((a.high >> 48) & 0x7FFF) == 0x7FFF && (a.high >> 47 & 1);
}
int float128_is_signaling_nan(float128 a)
{
    return ((a.high >> 48) & 0x7FFF) == 0x7FFF && !(a.high >> 47 & 1)
           && ((a.high & 0x00007FFFFFFFFFFFULL) || a.low);
}

// Setting the quiet bit keeps sign and payload. Other values, infinity included, come back
// unchanged.
float16 float16_quieten_snan(float16 a) { return float16_is_signaling_nan(a) ? (float16)(a | 0x0200) : a; }
float32 float32_quieten_snan(float32 a) { return float32_is_signaling_nan(a) ? a | 0x00400000 : a; }
float64 float64_quieten_snan(float64 a)
{
    return float64_is_signaling_nan(a) ? a | 0x0008000000000000ULL : a;
}
floatx80 floatx80_quieten_snan(floatx80 a)
{
    if (floatx80_is_signaling_nan(a)) {
        // Sets the integer bit together with the quiet bit, so the result has both whatever the
        // input held.
        a.low |= 0xC000000000000000ULL;
    }
    return a;
}
float128 float128_quieten_snan(float128 a)
{
    if (float128_is_signaling_nan(a)) {
        a.high |= 0x0000800000000000ULL;
    }
    return a;
}

// Returns 0 to pick a and 1 to pick b. A quiet NaN beats a signaling one, a NaN beats a number,
// and a_is_larger counts only when both are NaNs of the same kind.
int nan_pick_operand(int a_is_qnan, int a_is_snan, int b_is_qnan, int b_is_snan, int a_is_larger)
{
    if (a_is_snan) {
        if (b_is_snan) {
            return a_is_larger ? 0 : 1;
        }
        return b_is_qnan ? 1 : 0;
    }
    if (a_is_qnan) {
        if (b_is_snan || !b_is_qnan) {
            return 0;
        }
        return a_is_larger ? 0 : 1;
    }
    // Here a is a number, so b has to be the NaN; the caller must pass at least one.
    return 1;
}

float32 float32_propagate_nan(float32 a, float32 b, FloatStatus *status)
{
    int a_snan = float32_is_signaling_nan(a), b_snan = float32_is_signaling_nan(b);
    // Raised before the default-NaN exit, so a signaling operand is reported in that mode as well.
    if (a_snan | b_snan) {
        float_raise_flags(float_flag_invalid, status);
    }
    if (status->default_nan_mode) {
        return f32_default_nan;
    }
    uint32_t am = a << 1, bm = b << 1;
    // Magnitudes are compared without the sign, and on a tie the positive operand wins: 0x7FC00001
    // beats 0xFFC00001 because it is the smaller unsigned word.
    int a_larger = am > bm || (am == bm && a < b);
    int pick = nan_pick_operand(float32_is_quiet_nan(a), a_snan, float32_is_quiet_nan(b), b_snan,
                                a_larger);
    // Quieting comes last because the choice depends on which operand was signaling.
    return float32_quieten_snan(pick ? b : a);
}

float64 float64_propagate_nan(float64 a, float64 b, FloatStatus *status)
{
    int a_snan = float64_is_signaling_nan(a), b_snan = float64_is_signaling_nan(b);
    if (a_snan | b_snan) {
        float_raise_flags(float_flag_invalid, status);
    }
    if (status->default_nan_mode) {
        return f64_default_nan;
    }
    uint64_t am = a << 1, bm = b << 1;
    int a_larger = am > bm || (am == bm && a < b);
    int pick = nan_pick_operand(float64_is_quiet_nan(a), a_snan, float64_is_quiet_nan(b), b_snan,
                                a_larger);
    return float64_quieten_snan(pick ? b : a);
}

floatx80 floatx80_propagate_nan(floatx80 a, floatx80 b, FloatStatus *status)
{
    int a_snan = floatx80_is_signaling_nan(a), b_snan = floatx80_is_signaling_nan(b);
    if (a_snan | b_snan) {
        float_raise_flags(float_flag_invalid, status);
    }
    if (status->default_nan_mode) {
        return x80_default_nan();
    }
    // The low word holds the whole significand. If both are NaNs the exponents match, so comparing
    // the high words on a tie compares only the signs.
    int a_larger = a.low > b.low || (a.low == b.low && a.high < b.high);
    int pick = nan_pick_operand(floatx80_is_quiet_nan(a), a_snan, floatx80_is_quiet_nan(b), b_snan,
                                a_larger);
    return floatx80_quieten_snan(pick ? b : a);
}

float128 float128_propagate_nan(float128 a, float128 b, FloatStatus *status)
{
    int a_snan = float128_is_signaling_nan(a), b_snan = float128_is_signaling_nan(b);
    if (a_snan | b_snan) {
        float_raise_flags(float_flag_invalid, status);
    }
    if (status->default_nan_mode) {
        return f128_default_nan();
    }
    uint64_t ah = a.high << 1, bh = b.high << 1;
    // The shift drops the sign from the high word only; its vacated bit 0 is zero on both sides,
    // so the order is preserved.
    int a_larger = lt128(bh, b.low, ah, a.low) || (eq128(ah, a.low, bh, b.low) && a.high < b.high);
    int pick = nan_pick_operand(float128_is_quiet_nan(a), a_snan, float128_is_quiet_nan(b), b_snan,
                                a_larger);
    return float128_quieten_snan(pick ? b : a);
}

void floatx80_nan_to_record(NanRecord *record, floatx80 a, FloatStatus *status)
{
    if (floatx80_is_signaling_nan(a)) {
        float_raise_flags(float_flag_invalid, status);
    }
    // The integer bit is shifted out, leaving the quiet bit at bit 63 of the record. Without an
    // integer bit, the record gets a negative quiet NaN with no further payload.
    if (a.low >> 63) {
        record->sign = (uint8_t)(a.high >> 15);
        record->high = a.low << 1;
    } else {
        record->sign = 1;
        record->high = 0x8000000000000000ULL;
    }
    record->low = 0;
}

void float128_nan_to_record(NanRecord *record, float128 a, FloatStatus *status)
{
    if (float128_is_signaling_nan(a)) {
        float_raise_flags(float_flag_invalid, status);
    }
    record->sign = (uint8_t)(a.high >> 63);
    // Moves sign and exponent out so that the fraction is left-aligned, as in the other formats'
    // records.
    short_shift128_left(a.high, a.low, 16, &record->high, &record->low);
}

float32 float32_flush_input(float32 a, FloatStatus *status)
{
    // A true zero has a zero fraction and passes without raising the flag; a flushed subnormal
    // keeps its sign.
    if (status->flush_inputs_to_zero && f32_exp(a) == 0 && f32_frac(a) != 0) {
        float_raise_flags(float_flag_input_denormal, status);
        return a & 0x80000000u;
    }
    return a;
}

float64 float64_flush_input(float64 a, FloatStatus *status)
{
    if (status->flush_inputs_to_zero && f64_exp(a) == 0 && f64_frac(a) != 0) {
        float_raise_flags(float_flag_input_denormal, status);
        return a & 0x8000000000000000ULL;
    }
    return a;
}
