// The inline divides (DIVU/DIVS word and long, REMU/REMS) against the divide
// helpers that define them: random and edge operands of every form, compared
// in the registers, the CCR and conditions tested right after the divide; a
// zero divisor raises the zero-divide exception at the divide with the flags
// of the instruction before it, a register written before it in the block
// and the others untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "guest-m68k/helpers.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

struct Form {
    const char *name;
    std::vector<uint16_t> code; // dividend in D0, divisor in D1; REM's remainder to D4
    bool sign;
    bool word;
    bool remainder;
};

const Form kForms[] = {
    {"divu.w", {0x80C1}, false, true, false},
    {"divs.w", {0x81C1}, true, true, false},
    {"divu.l", {0x4C41, 0x0000}, false, false, false},
    {"divs.l", {0x4C41, 0x0800}, true, false, false},
    {"remu.l", {0x4C41, 0x0004}, false, false, true},
    {"rems.l", {0x4C41, 0x0804}, true, false, true},
};

uint32_t operand(std::mt19937 &rng)
{
    static const uint32_t edges[] = {0,          1,          2,          3,          7,
                                     0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF, 0x80000001,
                                     0x8000,     0x7FFF,     0xFFFF,     0x10000,    0xFFFF8000,
                                     0xFFFF7FFF, 0x00017FFF, 0xFFFE0000, 0x0001FFFF};
    switch (rng() % 4) {
    case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1: return rng() % 100;
    case 2: return static_cast<uint32_t>(-static_cast<int32_t>(rng() % 100));
    default: return static_cast<uint32_t>(rng());
    }
}

// What the divide helpers make of num / den (a divisor not 0) in the form:
// D0 (the dividend's register), D4 (REM's remainder register, 0x5A5A5A5A
// before) and the CCR.
struct Expected {
    uint32_t d0, d4, ccr;
};

Expected expected(const Form &form, uint32_t num, uint32_t den)
{
    M68kCpuState ref{};
    ref.DIV1 = num;
    ref.DIV2 = den;
    (form.sign ? helper_divs : helper_divu)(&ref, form.word ? 1 : 0);
    Expected want{num, 0x5A5A5A5A, ref.CC_DEST};
    if (form.word) {
        want.d0 = (ref.DIV2 << 16) | (ref.DIV1 & 0xFFFF);
    } else if (form.remainder) {
        want.d4 = ref.DIV2;
    } else {
        want.d0 = ref.DIV1;
    }
    return want;
}

// Dividend and divisor pairs every form runs first: the overflowing and
// trapping corners of the host division.
const uint32_t kCornerPairs[][2] = {
    {0x80000000, 0xFFFFFFFF}, {0x80000000, 1}, {0x7FFFFFFF, 0xFFFFFFFF}, {0x80000000, 0},
    {0xFFFF8000, 0xFFFFFFFF}, {0x00008000, 0xFFFFFFFF}, {0xFFFFFFFF, 1},  {0x0001FFFF, 1},
    {0x80000000, 0x10000},    {0x12345678, 0xFFFF},     {0, 0xFFFFFFFF},
};

TEST(InlineDivide, EveryFormMatchesTheHelpers)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(17);
    for (const Form &form : kForms) {
        // lea 4(%a3),%a3 and cmp.l %d3,%d2 first, so that a register is
        // written and the flags are lazy before the divide; after it movea.l
        // %d0,%a2, svs %d5, smi %d6, seq %d7.
        std::vector<uint16_t> code = {0x47EB, 0x0004, 0xB483};
        code.insert(code.end(), form.code.begin(), form.code.end());
        code.insert(code.end(), {0x2440, 0x59C5, 0x5BC6, 0x57C7, 0x4AC8}); // ..., halt
        for (int n = 0; n < 600; n++) {
            bool corner = n < static_cast<int>(sizeof kCornerPairs / sizeof kCornerPairs[0]);
            uint32_t num = corner ? kCornerPairs[n][0] : operand(rng);
            uint32_t den = corner ? kCornerPairs[n][1] : operand(rng);
            uint32_t d2 = operand(rng), d3 = operand(rng), x = rng() & 1;
            uint32_t den_used = form.word ? (form.sign ? static_cast<uint32_t>(static_cast<int16_t>(den))
                                                       : (den & 0xFFFF))
                                          : den;
            snippet_load(code);
            env->dregs[0] = num;
            env->dregs[1] = den;
            env->dregs[2] = d2;
            env->dregs[3] = d3;
            env->dregs[4] = 0x5A5A5A5A;
            env->dregs[5] = env->dregs[6] = env->dregs[7] = 0x12345600;
            env->aregs[2] = 0xA2;
            env->aregs[3] = 0x1000;
            env->SR = x << 4;
            int result = snippet_run();
            SCOPED_TRACE(testing::Message() << form.name << std::hex << " " << num << " / " << den);
            uint32_t diff = d2 - d3;
            uint32_t cmp_ccr = ((diff >> 31) ? 0x8 : 0) | (diff == 0 ? 0x4 : 0) |
                               ((((d2 ^ d3) & (d2 ^ diff)) >> 31) ? 0x2 : 0) | (d2 < d3 ? 0x1 : 0);
            if (den_used == 0) {
                ASSERT_EQ(result, EXC_ZERO_DIVIDE);
                EXPECT_EQ(env->PC, SNIPPET_CODE + 6);
                EXPECT_EQ(env->SR & 0x1F, (x << 4) | cmp_ccr);
                EXPECT_EQ(env->dregs[0], num);
                EXPECT_EQ(env->dregs[4], 0x5A5A5A5Au);
                EXPECT_EQ(env->aregs[3], 0x1004u);
                EXPECT_EQ(env->aregs[2], 0xA2u);
                EXPECT_EQ(env->dregs[5], 0x12345600u);
                continue;
            }
            ASSERT_EQ(result, EXC_SEMIHOSTING);
            const Expected want = expected(form, num, den_used);
            EXPECT_EQ(env->dregs[0], want.d0);
            EXPECT_EQ(env->dregs[4], want.d4);
            EXPECT_EQ(env->dregs[1], den);
            EXPECT_EQ(env->SR & 0x1F, (x << 4) | want.ccr);
            EXPECT_EQ(env->aregs[2], want.d0);
            auto set_if = [](bool c) { return c ? 0x123456FFu : 0x12345600u; };
            EXPECT_EQ(env->dregs[5], set_if(want.ccr & 0x2)) << "vs";
            EXPECT_EQ(env->dregs[6], set_if(want.ccr & 0x8)) << "mi";
            EXPECT_EQ(env->dregs[7], set_if(want.ccr & 0x4)) << "eq";
        }
    }
}


// Every form with its divisor loaded from memory, then a store that may
// fault: movem.l, which keeps the flags for svs, smi and seq after it, or
// move.l, which sets them after its access. The lazy flags of the divide
// must hold at the fault as after movem.l, and the registers it wrote must
// be in the fault's state.
TEST(InlineDivide, FlagsHoldAtAFaultingStoreAfterAMemoryDivisor)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(29);
    constexpr uint32_t kDivisorAt = 0x2000, kStoreAt = 0x3000, kUnmapped = 0x90000;
    for (const Form &form : kForms) {
        // The divide's EA becomes (%a1); then movem.l %d4,(%a0) or move.l
        // %d4,(%a0).
        std::vector<uint16_t> code = form.code;
        code[0] = static_cast<uint16_t>((code[0] & ~0x3F) | 0x11);
        std::vector<uint16_t> with_move = code;
        code.insert(code.end(), {0x48D0, 0x0010, 0x59C5, 0x5BC6, 0x57C7, 0x4AC8});
        with_move.insert(with_move.end(), {0x2084, 0x59C5, 0x5BC6, 0x57C7, 0x4AC8});
        const uint32_t store_pc = SNIPPET_CODE + 2 * static_cast<uint32_t>(form.code.size());
        for (int n = 0; n < 400; n++) {
            bool corner = n / 2 < static_cast<int>(sizeof kCornerPairs / sizeof kCornerPairs[0]);
            uint32_t num = corner ? kCornerPairs[n / 2][0] : operand(rng);
            uint32_t den = corner ? kCornerPairs[n / 2][1] : operand(rng);
            const bool faults = n % 2 == 1;
            uint32_t den_used = form.word ? (form.sign ? static_cast<uint32_t>(static_cast<int16_t>(den))
                                                       : (den & 0xFFFF))
                                          : den;
            if (den_used == 0) {
                continue;
            }
            snippet_load(faults && n % 4 == 3 ? with_move : code);
            uint8_t *p = snippet_host(kDivisorAt);
            uint32_t stored = form.word ? den << 16 : den;
            for (int i = 0; i < 4; i++) {
                p[i] = static_cast<uint8_t>(stored >> (24 - 8 * i));
            }
            env->dregs[0] = num;
            env->dregs[4] = 0x5A5A5A5A;
            env->dregs[5] = env->dregs[6] = env->dregs[7] = 0x12345600;
            env->aregs[0] = faults ? kUnmapped : kStoreAt;
            env->aregs[1] = kDivisorAt;
            int result = snippet_run();
            SCOPED_TRACE(testing::Message() << form.name << std::hex << " " << num << " / " << den
                                            << (faults ? " (store faults)" : ""));
            const Expected want = expected(form, num, den_used);
            EXPECT_EQ(env->dregs[0], want.d0);
            EXPECT_EQ(env->dregs[4], want.d4);
            EXPECT_EQ(env->SR & 0xF, want.ccr);
            if (faults) {
                ASSERT_EQ(result, EXC_ACCESS_FAULT);
                EXPECT_EQ(env->PC, store_pc);
                EXPECT_EQ(env->dregs[5], 0x12345600u);
                continue;
            }
            ASSERT_EQ(result, EXC_SEMIHOSTING);
            auto set_if = [](bool c) { return c ? 0x123456FFu : 0x12345600u; };
            EXPECT_EQ(env->dregs[5], set_if(want.ccr & 0x2)) << "vs";
            EXPECT_EQ(env->dregs[6], set_if(want.ccr & 0x8)) << "mi";
            EXPECT_EQ(env->dregs[7], set_if(want.ccr & 0x4)) << "eq";
        }
    }
}

// More zero-divisor tests than a block keeps after its exit: the later ones
// raise in line. Twenty DIVU.L %d1,%d0, then DIVS.L %d2,%d0.
TEST(InlineDivide, ZeroDivisorInAManyDivideBlock)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::vector<uint16_t> code;
    for (int i = 0; i < 20; i++) {
        code.insert(code.end(), {0x4C41, 0x0000});
    }
    code.insert(code.end(), {0x4C42, 0x0800, 0x4AC8});
    const struct {
        uint32_t d1, d2;
        int result;
        uint32_t pc;
    } cases[] = {
        {1, 1, EXC_SEMIHOSTING, SNIPPET_CODE + 86},
        {0, 1, EXC_ZERO_DIVIDE, SNIPPET_CODE},      // the first divide: raised after the exit
        {1, 0, EXC_ZERO_DIVIDE, SNIPPET_CODE + 80}, // the last: raised in line
    };
    for (const auto &c : cases) {
        snippet_load(code);
        env->dregs[0] = 0x12345678;
        env->dregs[1] = c.d1;
        env->dregs[2] = c.d2;
        EXPECT_EQ(snippet_run(), c.result);
        EXPECT_EQ(env->PC, c.pc);
        EXPECT_EQ(env->dregs[0], 0x12345678u);
    }
}

} // namespace
