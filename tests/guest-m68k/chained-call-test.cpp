// Calls to a fixed address are chained to their target: they push the right
// return address, and a call made again after the guest rewrote the target's
// code runs the new code (the rewrite drops the target's blocks, which resets
// the chained jumps into them).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint32_t kCaller = SNIPPET_CODE + 0x100;
constexpr uint32_t kTarget = SNIPPET_CODE + 0x4000; // a page of its own

TEST(ChainedCall, RewrittenTargetRunsItsNewCode)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    struct Case {
        const char *name;
        std::vector<uint16_t> jsr; // at kCaller, to kTarget
    };
    const Case cases[] = {
        {"jsr abs.l", {0x4EB9, kTarget >> 16, kTarget & 0xFFFF}},
        {"jsr (d16,pc)", {0x4EBA, static_cast<uint16_t>(kTarget - (kCaller + 2))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> code((kTarget + 6 - SNIPPET_CODE) / 2, 0x4E71);
        auto put = [&](uint32_t address, std::vector<uint16_t> words) {
            for (size_t i = 0; i < words.size(); i++) {
                code[(address - SNIPPET_CODE) / 2 + i] = words[i];
            }
        };
        auto bsr = [](uint32_t from) {
            return std::vector<uint16_t>{0x6100, static_cast<uint16_t>(kCaller - (from + 2))};
        };
        // Two calls; move.l #(moveq #2,%d0; rts),kTarget+2; two calls; halt.
        put(SNIPPET_CODE, bsr(SNIPPET_CODE));
        put(SNIPPET_CODE + 4, bsr(SNIPPET_CODE + 4));
        put(SNIPPET_CODE + 8, {0x23FC, 0x7002, 0x4E75, (kTarget + 2) >> 16, (kTarget + 2) & 0xFFFF});
        put(SNIPPET_CODE + 0x12, bsr(SNIPPET_CODE + 0x12));
        put(SNIPPET_CODE + 0x16, bsr(SNIPPET_CODE + 0x16));
        put(SNIPPET_CODE + 0x1A, {0x4AC8});
        // Caller: the call; add.l %d0,%d5; rts.
        std::vector<uint16_t> caller = c.jsr;
        caller.insert(caller.end(), {0xDA80, 0x4E75});
        put(kCaller, caller);
        // Target: move.l (%a7),%d4; moveq #1,%d0; rts.
        put(kTarget, {0x2817, 0x7001, 0x4E75});
        snippet_load(code);
        env->aregs[7] = SNIPPET_STACK_TOP;
        ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[5], 1u + 1u + 2u + 2u);
        EXPECT_EQ(env->dregs[4], kCaller + 2 * static_cast<uint32_t>(c.jsr.size()));
        EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
        EXPECT_EQ(env->PC, SNIPPET_CODE + 0x1C);
    }
}

} // namespace
