// Integer runtime helpers.
#include <gtest/gtest.h>

#include "engine/integer-helpers.h"

namespace {

TEST(IntegerHelpers, DivisionRemainderAndShifts)
{
    // Signed division truncates toward zero and the remainder takes the dividend's sign: -7 = -3 *
    // 2 - 1.
    EXPECT_EQ(helper_div_i32(-7, 2), -3);
    EXPECT_EQ(helper_rem_i32(-7, 2), -1);
    EXPECT_EQ(helper_rem_i32(7, -2), 1);
    EXPECT_EQ(helper_divu_i32(0xFFFFFFFFu, 2), 0x7FFFFFFFu);
    EXPECT_EQ(helper_remu_i32(0xFFFFFFFFu, 2), 1u);
    // Shift counts wrap modulo 64: 65 shifts by 1, and 127 below by 63, leaving copies of the sign
    // bit.
    EXPECT_EQ(helper_shl_i64(1, 65), 2u);
    EXPECT_EQ(helper_shr_i64(1ull << 63, 63), 1u);
    EXPECT_EQ(helper_sar_i64(-8, 1), -4);
    EXPECT_EQ(helper_sar_i64(INT64_MIN, 127), -1);
    EXPECT_EQ(helper_div_i64(-7, 2), -3);
    EXPECT_EQ(helper_rem_i64(-7, 2), -1);
    EXPECT_EQ(helper_divu_i64(~0ull, 2), ~0ull >> 1);
    EXPECT_EQ(helper_remu_i64(~0ull, 10), 5u);
}

} // namespace
