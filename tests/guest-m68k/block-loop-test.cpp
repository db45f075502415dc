// A block that branches back to its own start loops inside its code: a store
// that rewrites the loop's own instructions still makes the next pass run the
// new code (dropping the block ends the loop at its next pass). Loops whose
// loads run into unmapped memory stop at the faulting pass with every
// register and flag as a plain model of the instructions leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

TEST(BlockLoop, RewritingItsOwnCodeRunsTheNewCode)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    // loop: addq.l #1,%d0; move.w %d5,(%a0); subq.l #1,%d1; bne.s loop; halt
    snippet_load({0x5280, 0x3085, 0x5381, 0x66F8, 0x4AC8});
    env->dregs[0] = 0;
    env->dregs[1] = 10;
    env->dregs[5] = 0x5480; // addq.l #2,%d0 over the first instruction
    env->aregs[0] = SNIPPET_CODE;
    ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
    EXPECT_EQ(env->dregs[0], 1u + 2u * 9u);
    EXPECT_EQ(env->dregs[1], 0u);
    EXPECT_EQ(env->PC, SNIPPET_CODE + 10);
}

constexpr uint32_t X = 0x10, N = 0x8, Z = 0x4, V = 0x2, C = 0x1;

struct Regs {
    uint32_t d[8], a[8], ccr, pc;
};

uint32_t nz(uint32_t r) { return ((r >> 31) ? N : 0) | (r == 0 ? Z : 0); }

// Guest memory as the loops see it: a load past the mapped area faults.
bool load(uint32_t address, int size, uint32_t *value)
{
    if (address + uint32_t(size) > SNIPPET_MAPPED_END)
        return false;
    const uint8_t *p = snippet_host(address);
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v = v << 8 | p[i];
    *value = v;
    return true;
}

uint32_t add_flags(uint32_t a, uint32_t b, uint32_t r)
{
    const bool carry = r < a;
    const bool overflow = (((a ^ r) & (b ^ r)) >> 31) != 0;
    return nz(r) | (overflow ? V : 0) | (carry ? X | C : 0);
}

uint32_t sub_flags(uint32_t a, uint32_t b, uint32_t r, uint32_t x)
{
    const bool borrow = b > a;
    const bool overflow = (((a ^ b) & (a ^ r)) >> 31) != 0;
    return nz(r) | (overflow ? V : 0) | (borrow ? C : 0) | x;
}

// The model of one loop: runs the passes until the loop ends (returns true)
// or a load faults (returns false, m.pc at the faulting instruction).
using LoopModel = bool (*)(Regs &m);

// loop: move.w (a1),d1; lea 20(a1),a1; muls.w (a0)+,d1; add.l d1,d0;
//       cmp.l a0,d2; bne.s loop; halt
bool model_column_product(Regs &m)
{
    for (;;) {
        uint32_t w, v;
        m.pc = SNIPPET_CODE;
        if (!load(m.a[1], 2, &w))
            return false;
        m.d[1] = (m.d[1] & 0xFFFF0000u) | w;
        m.ccr = (m.ccr & X) | nz(uint32_t(int32_t(int16_t(w))));
        m.a[1] += 20;
        m.pc = SNIPPET_CODE + 6;
        if (!load(m.a[0], 2, &v))
            return false;
        m.a[0] += 2;
        m.d[1] = uint32_t(int32_t(int16_t(m.d[1])) * int32_t(int16_t(v)));
        m.ccr = (m.ccr & X) | nz(m.d[1]);
        const uint32_t sum = m.d[0] + m.d[1];
        m.ccr = add_flags(m.d[0], m.d[1], sum);
        m.d[0] = sum;
        const uint32_t diff = m.d[2] - m.a[0];
        m.ccr = sub_flags(m.d[2], m.a[0], diff, m.ccr & X);
        if (diff == 0)
            return true;
    }
}

// loop: tst.b (a0)+; bne.s loop; halt
bool model_string_length(Regs &m)
{
    for (;;) {
        uint32_t b;
        m.pc = SNIPPET_CODE;
        if (!load(m.a[0], 1, &b))
            return false;
        m.a[0] += 1;
        m.ccr = (m.ccr & X) | nz(uint32_t(int32_t(int8_t(b))));
        if (b == 0)
            return true;
    }
}

// loop: move.l (a0)+,d1; add.l d1,d0; move.l d0,d3; subq.l #1,d2; bne.s loop; halt
bool model_running_sum(Regs &m)
{
    for (;;) {
        uint32_t v;
        m.pc = SNIPPET_CODE;
        if (!load(m.a[0], 4, &v))
            return false;
        m.a[0] += 4;
        m.d[1] = v;
        const uint32_t sum = m.d[0] + v;
        m.ccr = add_flags(m.d[0], v, sum);
        m.d[0] = sum;
        m.d[3] = sum;
        m.ccr = (m.ccr & X) | nz(sum);
        const uint32_t left = m.d[2] - 1;
        m.ccr = sub_flags(m.d[2], 1, left, m.d[2] < 1 ? X : 0);
        m.d[2] = left;
        if (left == 0)
            return true;
    }
}

struct LoopCase {
    const char *name;
    std::vector<uint16_t> code;
    LoopModel model;
    uint32_t a0, a1, d2;
};

// Data near the end of the mapped area, so that walking addresses fault in
// the middle of a later pass, or the loop ends first.
constexpr uint32_t kEnd = SNIPPET_MAPPED_END;
const LoopCase kLoopCases[] = {
    {"column product ends", {0x3211, 0x43E9, 0x0014, 0xC3D8, 0xD081, 0xB488, 0x66F2, 0x4AC8}, model_column_product,
     kEnd - 0x400, kEnd - 0x200, kEnd - 0x400 + 2 * 9},
    {"column product faults at its first load", {0x3211, 0x43E9, 0x0014, 0xC3D8, 0xD081, 0xB488, 0x66F2, 0x4AC8},
     model_column_product, kEnd - 0x400, kEnd - 20 * 5 + 2, kEnd - 2},
    {"column product faults at its second load", {0x3211, 0x43E9, 0x0014, 0xC3D8, 0xD081, 0xB488, 0x66F2, 0x4AC8},
     model_column_product, kEnd - 2 * 6, kEnd - 0x800, kEnd + 0x100},
    {"string length ends", {0x4A18, 0x66FC, 0x4AC8}, model_string_length, kEnd - 0x40, 0, 0},
    {"string length faults", {0x4A18, 0x66FC, 0x4AC8}, model_string_length, kEnd - 7, 0, 0},
    {"running sum ends", {0x2218, 0xD081, 0x2600, 0x5382, 0x66F6, 0x4AC8}, model_running_sum, kEnd - 0x100, 0, 11},
    {"running sum faults", {0x2218, 0xD081, 0x2600, 0x5382, 0x66F6, 0x4AC8}, model_running_sum, kEnd - 4 * 7 + 2, 0,
     100},
};

TEST(BlockLoop, FaultsInTheMiddleOfALoopSeeTheRegistersAndFlagsOfTheirPass)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    for (const LoopCase &c : kLoopCases)
        for (uint32_t ccr : {0x00u, 0x1Fu, 0x11u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", CCR " << ccr);
            snippet_load(c.code);
            // Words with both signs and large products; a string whose
            // terminator sits 0x1C bytes before the end of the mapped area.
            for (uint32_t addr = kEnd - 0x1000; addr < kEnd; addr += 2) {
                uint32_t w = (addr * 0x9E37u) >> 3 & 0xFFFF;
                snippet_host(addr)[0] = uint8_t(w >> 8 | 1);
                snippet_host(addr)[1] = uint8_t(w | 1);
            }
            snippet_host(kEnd - 0x1C)[0] = 0;
            Regs m = {};
            for (int r = 0; r < 8; r++) {
                m.d[r] = 0x01020304u * uint32_t(r + 1) ^ 0x80808080u;
                m.a[r] = 0x1000u * uint32_t(r);
            }
            m.a[0] = c.a0;
            m.a[1] = c.a1;
            m.d[2] = c.d2;
            m.ccr = ccr;
            for (int r = 0; r < 8; r++) {
                env->dregs[r] = m.d[r];
                env->aregs[r] = m.a[r];
            }
            env->SR = (env->SR & ~0x1Fu) | ccr;
            const bool ends = c.model(m);
            const int result = snippet_run();
            if (ends) {
                ASSERT_EQ(result, EXC_SEMIHOSTING);
                EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * uint32_t(c.code.size()));
            } else {
                ASSERT_EQ(result, EXC_ACCESS_FAULT);
                EXPECT_EQ(env->PC, m.pc);
                EXPECT_GE(env->fault_address, kEnd - 3);
                EXPECT_LT(env->fault_address, kEnd + 4);
            }
            for (int r = 0; r < 8; r++) {
                EXPECT_EQ(env->dregs[r], m.d[r]) << "D" << r;
                EXPECT_EQ(env->aregs[r], m.a[r]) << "A" << r;
            }
            EXPECT_EQ(env->SR & 0x1F, m.ccr);
        }
}

} // namespace
