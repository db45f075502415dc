// Lazy condition codes: each kind checked against a direct evaluation of the
// operation it stands for, plus the stack-pointer switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "guest-m68k/cc-flags.h"

namespace {

struct FlushCase {
    uint32_t kind;
    uint32_t dest;
    uint32_t src;
    uint32_t ccr;
};

// Hand-checked corner cases.
const FlushCase kFlushCases[] = {
    {CC_OP_SUB, 0, 0, CCF_Z},
    {CC_OP_SUB, 0x7FFFFFFF, 1, CCF_V},               // 0x80000000 - 1
    {CC_OP_ADD, 0, 1, CCF_Z | CCF_C},                // 0xFFFFFFFF + 1
    {CC_OP_ADD, 0, 0x80000000, CCF_Z | CCF_V | CCF_C}, // 0x80000000 + 0x80000000
    {CC_OP_CMP8, 0x1F0, 0x20, CCF_N | CCF_C},
    {CC_OP_CMP16, 0x10000, 0, CCF_Z},
    {CC_OP_ADDX, 0, 0x1234, CCF_Z | CCF_C},
    {CC_OP_SHIFT, 0x80000000, 1, CCF_N | CCF_C},
    {CC_OP_SHIFT, 0, 0, CCF_Z},
    {CC_OP_LOGIC, 0x80000000, 0x1234, CCF_N},
    {CC_OP_CCR, 0x1F, 0, 0xF},
};

TEST(CcFlags, FlushCornerCases)
{
    for (const FlushCase &c : kFlushCases) {
        M68kCpuState env{};
        env.CC_DEST = c.dest;
        env.CC_SRC = c.src;
        env.CC_X = 1;
        m68k_flags_flush(&env, c.kind);
        EXPECT_EQ(env.CC_DEST & 0xF, c.ccr) << "kind " << c.kind << " dest " << c.dest;
        EXPECT_EQ(env.CC_OP, static_cast<uint32_t>(CC_OP_CCR));
        EXPECT_EQ(env.CC_SRC, c.src);
        EXPECT_EQ(env.CC_X, 1u);
    }
}

// Reference flags of a + b (+ carry) and a - b (- borrow) at a width.
uint32_t add_flags(uint64_t a, uint64_t b, uint64_t carry, int bits)
{
    uint64_t mask = (1ull << bits) - 1;
    uint64_t sign = 1ull << (bits - 1);
    a &= mask;
    b &= mask;
    uint64_t r = a + b + carry;
    uint32_t f = 0;
    if (r & sign) f |= CCF_N;
    if ((r & mask) == 0) f |= CCF_Z;
    if (((a ^ r) & (b ^ r)) & sign) f |= CCF_V;
    if (r > mask) f |= CCF_C;
    return f;
}

uint32_t sub_flags(uint64_t a, uint64_t b, uint64_t borrow, int bits)
{
    uint64_t mask = (1ull << bits) - 1;
    uint64_t sign = 1ull << (bits - 1);
    a &= mask;
    b &= mask;
    uint64_t r = (a - b - borrow) & mask;
    uint32_t f = 0;
    if (r & sign) f |= CCF_N;
    if (r == 0) f |= CCF_Z;
    if (((a ^ b) & (a ^ r)) & sign) f |= CCF_V;
    if (b + borrow > a) f |= CCF_C;
    return f;
}

const uint32_t kOperands[] = {0,          1,          2,          0x7F,       0x80,
                              0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,
                              0x10000,    0x7FFFFFFF, 0x80000000, 0x80000001, 0xC0000000,
                              0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0x89ABCDEF};

// The formulas recover the first operand from (result, source): the generators
// store exactly that pair, so every pair of operands must come out right.
TEST(CcFlags, ArithmeticKindsMatchReference)
{
    for (uint32_t a : kOperands) {
        for (uint32_t b : kOperands) {
            SCOPED_TRACE(testing::Message() << std::hex << "a=" << a << " b=" << b);
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_ADD, a + b, b)),
                      add_flags(a, b, 0, 32));
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_ADDX, a + b + 1, b)),
                      add_flags(a, b, 1, 32));
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_SUB, a - b, b)),
                      sub_flags(a, b, 0, 32));
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_SUBX, a - b - 1, b)),
                      sub_flags(a, b, 1, 32));
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_CMP8, a - b, b)),
                      sub_flags(a, b, 0, 8));
            EXPECT_EQ(static_cast<uint32_t>(m68k_flags_compute(CC_OP_CMP16, a - b, b)),
                      sub_flags(a, b, 0, 16));
        }
    }
}

// The kinds of ADDX and SUBX: the fields as the generators leave them (the
// result, the source, the X read, a value that is 0 exactly when Z was set,
// and X the carry) for every pair of operands, X in and old Z (with values
// that test the zero test as a whole word), against the reference with Z only
// cleared; the fields but CC_DEST stay as they were.
TEST(CcFlags, ExtendKindsMatchReference)
{
    const uint32_t old_z_values[] = {0, 1, 0x80000000, 0xFFFFFFFF, 0x10000};
    for (uint32_t a : kOperands) {
        for (uint32_t b : kOperands) {
            for (uint32_t x = 0; x < 2; x++) {
                for (uint32_t zin : old_z_values) {
                    SCOPED_TRACE(testing::Message() << std::hex << "a=" << a << " b=" << b << " x=" << x
                                                    << " zin=" << zin);
                    for (bool subtract : {false, true}) {
                        uint64_t wide = subtract ? uint64_t{a} - b - x : uint64_t{a} + b + x;
                        uint32_t want = subtract ? sub_flags(a, b, x, 32) : add_flags(a, b, x, 32);
                        if (zin != 0) {
                            want &= ~static_cast<uint32_t>(CCF_Z);
                        }
                        M68kCpuState env{};
                        env.CC_DEST = static_cast<uint32_t>(wide);
                        env.CC_SRC = b;
                        env.CC_XIN = x;
                        env.CC_ZIN = zin;
                        env.CC_X = (wide >> 32) & 1;
                        uint32_t kind = subtract ? CC_OP_SUBXZ : CC_OP_ADDXZ;
                        EXPECT_EQ(static_cast<uint32_t>(m68k_extend_flags_compute(kind, &env)), want);
                        EXPECT_EQ(m68k_flags_compute(kind, env.CC_DEST, b), -1) << "needs more fields";
                        m68k_flags_flush(&env, kind);
                        EXPECT_EQ(env.CC_DEST, want) << (subtract ? "SUBX" : "ADDX");
                        EXPECT_EQ(env.CC_OP, static_cast<uint32_t>(CC_OP_CCR));
                        EXPECT_EQ(env.CC_SRC, b);
                        EXPECT_EQ(env.CC_X, static_cast<uint32_t>((wide >> 32) & 1));
                    }
                }
            }
        }
    }
}

TEST(CcFlags, UnknownKindIsRejected)
{
    EXPECT_EQ(m68k_flags_compute(CC_OP_UNKNOWN, 0, 0), -1);
    EXPECT_EQ(m68k_flags_compute(10, 0, 0), -1);
}

// The run-time evaluators of generated code: every kind and condition on
// edge and random operands, against the flags of the kind and the condition
// table of Bcc.
TEST(CcFlags, ConditionEvaluatorsFollowTheFlagsOfEachKind)
{
    const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                              0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF80};
    uint32_t seed = 12345;
    for (uint32_t kind = CC_OP_CCR; kind <= CC_OP_SHIFT; kind++) {
        for (int n = 0; n < 600; n++) {
            seed = seed * 1103515245u + 12345u;
            uint32_t r = n < 169 ? edges[n % 13] : seed;
            seed = seed * 1103515245u + 12345u;
            uint32_t src = n < 169 ? edges[n / 13] : (n & 1 ? seed : seed >> 24);
            uint32_t f = static_cast<uint32_t>(m68k_flags_compute(kind, r, src));
            EXPECT_EQ(m68k_flags_ccr(kind, r, src), f);
            bool c = f & CCF_C, v = f & CCF_V, z = f & CCF_Z, neg = f & CCF_N;
            const bool want[16] = {true,    false,  !c && !z, c || z,   !c,       c,
                                   !z,      z,      !v,       v,        !neg,     neg,
                                   neg == v, neg != v, neg == v && !z, neg != v || z};
            for (int cond = 0; cond < 16; cond++) {
                EXPECT_EQ(m68k_condition_evaluators[cond](kind, r, src), want[cond] ? 1u : 0u)
                    << "kind " << kind << " cond " << cond << std::hex << " r " << r << " s " << src;
            }
        }
    }
}

TEST(CcFlagsDeathTest, FlushOfUnknownKindIsFatal)
{
    M68kCpuState *env = new M68kCpuState{};
    EXPECT_DEATH(m68k_flags_flush(env, CC_OP_UNKNOWN), "Bad CC_OP 0");
    delete env;
}

TEST(StackSwitch, SupervisorSlotNeedsBothBits)
{
    struct Case {
        uint32_t sr, cacr;
        int32_t slot;
    };
    const Case cases[] = {{0x2000, 0x10, 0}, {0x2000, 0, 1}, {0, 0x10, 1}, {0, 0, 1}};
    for (const Case &c : cases) {
        M68kCpuState env{};
        env.current_stack_slot = 1;
        env.stack_slots[0] = 0x5000;
        env.stack_slots[1] = 0x1111;
        env.aregs[7] = 0x9000;
        env.SR = c.sr;
        env.CACR = c.cacr;
        m68k_stack_switch(&env);
        EXPECT_EQ(env.current_stack_slot, c.slot);
        EXPECT_EQ(env.stack_slots[1], 0x9000u) << "user A7 saved";
        EXPECT_EQ(env.aregs[7], c.slot == 0 ? 0x5000u : 0x9000u);
    }
}

} // namespace
