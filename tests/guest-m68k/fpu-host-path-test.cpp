// The float helpers' host-arithmetic path against the soft-float operations
// it stands in for: the same result bits and the same exception flags, over
// random doubles of every class (normal, subnormal, zero, infinity, NaN, near
// the overflow and underflow limits) and under every rounding mode and flush
// setting (where the helpers must fall back to soft-float).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "guest-m68k/fpu-helpers.h"
#include "softfloat/softfloat.h"

namespace {

uint64_t random_double(std::mt19937_64 &rng)
{
    uint64_t sign = (rng() & 1) << 63;
    uint64_t fraction = rng() & 0xFFFFFFFFFFFFFull;
    switch (rng() % 10) {
    case 0: return sign | fraction;                              // subnormal
    case 1: return sign;                                         // zero
    case 2: return sign | 0x7FF0000000000000ull | (rng() % 3 == 0 ? 0 : fraction); // inf, NaN
    case 3: return sign | ((uint64_t{rng() % 4} + 1) << 52) | fraction;            // just above the normal minimum
    case 4: return sign | ((uint64_t{0x7FE - rng() % 4}) << 52) | fraction;        // near the largest
    case 5: return sign | (uint64_t{0x3FF} << 52) | (fraction & ~0xFFFFFFFull);    // short fraction (exact results)
    case 6: return sign | (uint64_t{0x3FF + rng() % 64 - 32} << 52) | fraction;
    default: return sign | (uint64_t{1 + rng() % 0x7FE} << 52) | fraction;
    }
}

using Helper2 = uint64_t (*)(M68kCpuState *, uint64_t, uint64_t);
using Soft2 = float64 (*)(float64, float64, FloatStatus *);

uint64_t sqrt_helper(M68kCpuState *env, uint64_t a, uint64_t) { return helper_sqrt_f64(env, a); }
float64 sqrt_soft(float64 a, float64, FloatStatus *status) { return float64_sqrt(a, status); }

TEST(FpuHostPath, SameResultsAndFlagsAsSoftFloat)
{
    struct Op {
        const char *name;
        Helper2 helper;
        Soft2 soft;
    };
    const Op ops[] = {{"add", helper_add_f64, float64_add}, {"sub", helper_sub_f64, float64_sub},
                      {"mul", helper_mul_f64, float64_mul}, {"div", helper_div_f64, float64_div},
                      {"sqrt", sqrt_helper, sqrt_soft}};
    struct Setting {
        uint8_t rounding, flush, flush_inputs, tininess_before;
    };
    const Setting settings[] = {{float_round_nearest_even, 0, 0, 0}, {float_round_nearest_even, 0, 0, 1},
                                {float_round_down, 0, 0, 0},         {float_round_up, 0, 0, 0},
                                {float_round_to_zero, 0, 0, 0},      {float_round_nearest_even, 1, 0, 0},
                                {float_round_nearest_even, 0, 1, 0}};
    std::mt19937_64 rng(20261216);
    static M68kCpuState env;
    for (const Op &op : ops) {
        for (const Setting &st : settings) {
            for (int i = 0; i < 20000; i++) {
                uint64_t a = random_double(rng);
                uint64_t b = random_double(rng);
                FloatStatus soft{};
                soft.rounding_mode = st.rounding;
                soft.flush_to_zero = st.flush;
                soft.flush_inputs_to_zero = st.flush_inputs;
                soft.tininess_before_rounding = st.tininess_before;
                soft.exception_flags = static_cast<uint8_t>(i & 1 ? float_flag_overflow : 0);
                env.float_status = soft;
                uint64_t expected = op.soft(a, b, &soft);
                uint64_t got = op.helper(&env, a, b);
                ASSERT_EQ(got, expected) << op.name << std::hex << " " << a << " " << b << " rounding "
                                         << int{st.rounding};
                ASSERT_EQ(env.float_status.exception_flags, soft.exception_flags)
                    << op.name << std::hex << " " << a << " " << b << " rounding " << int{st.rounding};
            }
        }
    }
}

} // namespace
