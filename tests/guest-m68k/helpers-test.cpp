// Integer runtime helpers: extend arithmetic, shifts, bit operations and the
// non-raising paths of the divides (zero divide raises and is covered by the
// snippet runner, which runs on the execution loop).
#include <gtest/gtest.h>

#include <cstdint>

#include "guest-m68k/helpers.h"

namespace {

// Calls the integer helpers directly on a zero-initialised M68kCpuState and compares the return
// values and the state fields they write with worked results. The extend, shift and divide tests
// loop over tables and build a new state for each row, so nothing carries over between rows. The
// later tests check bit helpers by value, and control register writes and fault recording by the
// state left behind. In the stack test the order of calls matters, because each one starts from
// what the previous one left.
struct XCase {
    bool sub;
    uint32_t x_in, z_in, a, b;
    uint32_t result, x_out, ccr;
};

// The X going in is part of the sum: 0x80000000 - 0 - 1 gives 0x7FFFFFFF, which sets V by the sign
// change but borrows nothing, so X leaves as 0. 0 - 0 - 1 borrows and clears a Z that was set,
// since the result is not zero.
const XCase kXCases[] = {
    // ADDX with X = 1 wraps to 0: X = C = 1, Z kept (set before).
    {false, 1, 1, 0xFFFFFFFF, 0, 0, 1, CCF_Z | CCF_C},
    // ... Z clear before stays clear even though the result is 0.
    {false, 1, 0, 0xFFFFFFFF, 0, 0, 1, CCF_C},
    {false, 0, 1, 0x7FFFFFFF, 1, 0x80000000, 0, CCF_N | CCF_V},
    {false, 1, 1, 0x7FFFFFFF, 0, 0x80000000, 0, CCF_N | CCF_V},
    // SUBX with X = 0, 1 - 1: Z kept as it was.
    {true, 0, 0, 1, 1, 0, 0, 0},
    {true, 0, 1, 1, 1, 0, 0, CCF_Z},
    {true, 1, 1, 0, 0, 0xFFFFFFFF, 1, CCF_N | CCF_C},
    {true, 1, 1, 1, 0, 0, 0, CCF_Z},
    {true, 1, 0, 0x80000000, 0, 0x7FFFFFFF, 0, CCF_V},
};

TEST(Helpers, AddxSubx)
{
    for (const XCase &c : kXCases) {
        M68kCpuState env{};
        env.CC_X = c.x_in;
        // Under CC_OP_CCR, CC_DEST holds the flag bits themselves, and the helper takes the old Z
        // from there. X travels separately in CC_X, which is why the expected ccr masks leave it
        // out.
        env.CC_DEST = c.z_in ? CCF_Z : 0;
        env.CC_OP = CC_OP_CCR;
        uint32_t r = c.sub ? helper_subx_cc(&env, c.a, c.b) : helper_addx_cc(&env, c.a, c.b);
        SCOPED_TRACE(testing::Message() << std::hex << c.sub << " " << c.a << " " << c.b);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(env.CC_X, c.x_out);
        EXPECT_EQ(env.CC_DEST, c.ccr);
        EXPECT_EQ(env.CC_OP, static_cast<uint32_t>(CC_OP_CCR));
    }
}

enum ShiftKind { SHL, SHR, SAR };

struct ShiftCase {
    ShiftKind kind;
    uint32_t value, count, result, carry;
};

// The carry is the last bit shifted out. For 3 << 31 that is bit 1 of the value, so 1; for a left
// shift by 32 it is bit 0, and beyond that only zeros leave. SAR keeps shifting out copies of the
// sign, so 0x80000000 by 40 still carries 1.
const ShiftCase kShiftCases[] = {
    {SHL, 0x80000001, 1, 0x00000002, 1}, {SHL, 0x40000000, 1, 0x80000000, 0},
    {SHL, 0x00000003, 31, 0x80000000, 1}, {SHL, 0x00000001, 32, 0, 1},
    {SHL, 0x00000002, 32, 0, 0},          {SHL, 0xFFFFFFFF, 33, 0, 0},
    {SHL, 0xFFFFFFFF, 63, 0, 0},          {SHL, 0x00000001, 65, 2, 0}, // count mod 64
    {SHR, 0x00000003, 1, 0x00000001, 1},  {SHR, 0x80000000, 31, 1, 0},
    {SHR, 0xC0000000, 31, 1, 1},          {SHR, 0x80000000, 32, 0, 1},
    {SHR, 0x7FFFFFFF, 32, 0, 0},          {SHR, 0xFFFFFFFF, 63, 0, 0},
    {SAR, 0x80000000, 1, 0xC0000000, 0},  {SAR, 0x80000001, 1, 0xC0000000, 1},
    {SAR, 0x80000000, 31, 0xFFFFFFFF, 0}, {SAR, 0x80000000, 32, 0xFFFFFFFF, 1},
    {SAR, 0x80000000, 40, 0xFFFFFFFF, 1}, {SAR, 0x7FFFFFFF, 63, 0, 0},
};

uint32_t run_shift(ShiftKind kind, M68kCpuState *env, uint32_t value, uint32_t count)
{
    switch (kind) {
    case SHL:
        return helper_shl_cc(env, value, count);
    case SHR:
        return helper_shr_cc(env, value, count);
    default:
        return helper_sar_cc(env, value, count);
    }
}

TEST(Helpers, Shifts)
{
    for (const ShiftCase &c : kShiftCases) {
        M68kCpuState env{};
        // X starts as the opposite of the expected carry, so the check on CC_X passes only if the
        // helper writes it.
        env.CC_X = 1 - c.carry;
        uint32_t r = run_shift(c.kind, &env, c.value, c.count);
        SCOPED_TRACE(testing::Message() << std::hex << c.kind << " " << c.value << " "
                                        << std::dec << c.count);
        EXPECT_EQ(r, c.result);
        // Shifts leave their flags in lazy form: the result in CC_DEST, the carry in CC_SRC.
        EXPECT_EQ(env.CC_DEST, c.result);
        EXPECT_EQ(env.CC_SRC, c.carry);
        EXPECT_EQ(env.CC_X, c.carry);
    }
}

// A shift by zero (count 0 or 64) clears the carry and leaves X alone, whatever
// CC_SRC held before.
TEST(Helpers, ShiftByZeroClearsCarryKeepsX)
{
    for (ShiftKind kind : {SHL, SHR, SAR}) {
        for (uint32_t count : {0u, 64u}) {
            M68kCpuState env{};
            env.CC_SRC = 0xFFFFFFFF;
            env.CC_X = 1;
            EXPECT_EQ(run_shift(kind, &env, 0x80000001, count), 0x80000001u);
            EXPECT_EQ(env.CC_SRC, 0u);
            EXPECT_EQ(env.CC_X, 1u);
        }
    }
}

TEST(Helpers, BitOperations)
{
    EXPECT_EQ(helper_ff1(0x00008000), 16u);
    // The count runs from bit 31 downwards, so 0x8000 (bit 15) gives 31 - 15 = 16, and zero gives
    // 32.
    EXPECT_EQ(helper_ff1(0), 32u);
    EXPECT_EQ(helper_ff1(0x80000000), 0u);
    EXPECT_EQ(helper_ff1(1), 31u);
    EXPECT_EQ(helper_bitrev(1), 0x80000000u);
    EXPECT_EQ(helper_bitrev(0x12345678), 0x1E6A2C48u);
    // With V set the result saturates to the sign opposite to the wrapped value's; with V clear
    // the value passes through whatever the other flags are.
    EXPECT_EQ(helper_sats(0x12345678, CCF_V), 0x80000000u);
    EXPECT_EQ(helper_sats(0x80000000, CCF_V), 0x7FFFFFFFu);
    EXPECT_EQ(helper_sats(0x80000000, CCF_N | CCF_Z | CCF_C), 0x80000000u);
    EXPECT_EQ(helper_xflag_lt(1, 2), 1u);
    // The comparison is unsigned: as a signed value 0xFFFFFFFF would be -1 and less than 1.
    EXPECT_EQ(helper_xflag_lt(0xFFFFFFFF, 1), 0u);
    EXPECT_EQ(helper_xflag_lt(3, 3), 0u);
}

struct DivCase {
    bool is_signed;
    uint32_t word_form, num, den;
    uint32_t div1, div2, ccr;
};

// DIV1 takes the quotient and DIV2 the remainder. Signed division truncates towards zero and the
// remainder has the dividend's sign, so -7 / 2 is -3 remainder -1. Z follows the quotient alone: 6
// / 7 sets it despite remainder 6.
const DivCase kDivCases[] = {
    // Word form: the generator writes (DIV2 << 16) | (DIV1 & 0xFFFF) back.
    {false, 1, 0x10000, 2, 0x8000, 0, CCF_N},       // N from bit 15 of the quotient
    {false, 1, 0x10000, 1, 0x10000, 0x1, CCF_V},    // overflow: register unchanged
    {false, 1, 0x200000, 2, 0x200000, 0x20, CCF_V}, // overflow
    {false, 1, 7, 7, 1, 0, 0},
    {false, 1, 6, 7, 0, 6, CCF_Z},
    {true, 1, 0xFFFF8000, 0xFFFFFFFF, 0xFFFF8000, 0xFFFF, CCF_V}, // -32768 / -1
    {true, 1, 0x80000000, 0xFFFFFFFF, 0x80000000, 0x8000, CCF_V | CCF_N}, // INT_MIN / -1
    {true, 1, 0xFFFFFFF9, 2, 0xFFFFFFFD, 0xFFFFFFFF, CCF_N},      // -7 / 2
    // Long form.
    {false, 0, 0xFFFFFFFF, 0x10, 0x0FFFFFFF, 0xF, 0},
    {false, 0, 0x80000000, 1, 0x80000000, 0, CCF_N},
    {true, 0, 0xFFFFFFF9, 2, 0xFFFFFFFD, 0xFFFFFFFF, CCF_N},     // -7 / 2 = -3 rem -1
    {true, 0, 7, 0xFFFFFFFE, 0xFFFFFFFD, 1, CCF_N},               // 7 / -2 = -3 rem 1
    {true, 0, 0x80000000, 0xFFFFFFFF, 0x80000000, 0, CCF_V | CCF_N}, // no host trap
    {true, 0, 1, 2, 0, 1, CCF_Z},
};

TEST(Helpers, Divides)
{
    for (const DivCase &c : kDivCases) {
        M68kCpuState env{};
        env.DIV1 = c.num;
        env.DIV2 = c.den;
        // The low four bits start set, so a flag the helper fails to clear shows up in the
        // comparison.
        env.CC_DEST = 0xF;
        if (c.is_signed) {
            helper_divs(&env, c.word_form);
        } else {
            helper_divu(&env, c.word_form);
        }
        SCOPED_TRACE(testing::Message() << std::hex << c.is_signed << " " << c.word_form << " "
                                        << c.num << "/" << c.den);
        EXPECT_EQ(env.DIV1, c.div1);
        EXPECT_EQ(env.DIV2, c.div2);
        EXPECT_EQ(env.CC_DEST, c.ccr);
        // On word overflow the two halves must rebuild the dividend: for 0x200000 / 2, DIV2 = 0x20
        // and the low half of DIV1 = 0 give 0x200000 again.
        if (c.word_form && (c.ccr & CCF_V)) {
            EXPECT_EQ((env.DIV2 << 16) | (env.DIV1 & 0xFFFF), c.num) << "register kept";
        }
    }
}

TEST(Helpers, MovecAndSetSrSwitchStacks)
{
    M68kCpuState env{};
    env.current_stack_slot = 1;
    env.aregs[7] = 0x8000;
    env.stack_slots[0] = 0x4000;
    // Bits above the low 16 are dropped from SR. The stack slot stays at 1 here, while CACR is
    // still zero.
    helper_set_sr(&env, 0x12000);
    EXPECT_EQ(env.SR, 0x2000u);
    EXPECT_EQ(env.current_stack_slot, 1);
    // Writing 0x10 to CACR now switches slots: the live A7, 0x8000, is saved in slot 1 and A7 is
    // loaded from slot 0.
    helper_movec(&env, 0x002, 0x10);
    EXPECT_EQ(env.CACR, 0x10u);
    EXPECT_EQ(env.current_stack_slot, 0);
    EXPECT_EQ(env.aregs[7], 0x4000u);
    EXPECT_EQ(env.stack_slots[1], 0x8000u);
    helper_movec(&env, 0x801, 0x1000);
    EXPECT_EQ(env.VBR, 0x1000u);
    helper_movec(&env, 0x005, 0x1234);
}

TEST(Helpers, FaultRecord)
{
    M68kCpuState env{};
    // Recording returns 1 to the caller and leaves the exception number and address in the state.
    EXPECT_EQ(m68k_mmu_fault_record(&env, 0xDEAD0000, 1, 1), 1);
    EXPECT_EQ(env.exception_index, EXC_ACCESS_FAULT);
    EXPECT_EQ(env.fault_address, 0xDEAD0000u);
}

} // namespace
