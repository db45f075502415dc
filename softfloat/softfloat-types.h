// Value formats and the status record shared by every soft-float operation.
#pragma once

#include <cstdint>

typedef uint16_t float16;
typedef uint32_t float32;
typedef uint64_t float64;
// Sign in bit 15 of high above a 15-bit exponent; low is the significand, whose leading 1 is
// stored in bit 63, so 1.0 is high 0x3FFF with only bit 63 of low set.
struct floatx80 {
    uint64_t low;
    uint16_t high;
};
struct float128 {
    uint64_t low;
    uint64_t high;
};

enum {
    float_round_nearest_even = 0,
    float_round_down = 1,
    float_round_up = 2,
    float_round_to_zero = 3,
};

enum {
    // One bit each, so exceptions combine: overflow with inexact is 0x28.
    float_flag_invalid = 0x01,
    float_flag_divbyzero = 0x04,
    float_flag_overflow = 0x08,
    float_flag_underflow = 0x10,
    float_flag_inexact = 0x20,
    float_flag_input_denormal = 0x40,
    float_flag_output_denormal = 0x80,
};

struct FloatStatus {
    uint8_t tininess_before_rounding;
    uint8_t rounding_mode;
    uint8_t exception_flags;
    uint8_t extended_precision;
    uint8_t flush_to_zero;
    uint8_t flush_inputs_to_zero;
    uint8_t default_nan_mode;
};
