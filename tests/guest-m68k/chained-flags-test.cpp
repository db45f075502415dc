// A direct jump to a block that sets the flags before it reads them skips the
// flag stores of the block it leaves once chained. A block that turns out not
// to (it raises at its start on this model, stops at a breakpoint, or opens a
// loop) is never reached that way: the state it stops with holds the flags of
// the block before it, on the first run and on a second one, when the jumps
// from the first are in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cpu-registry.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint32_t kLoop = SNIPPET_CODE;
constexpr uint32_t kTarget = SNIPPET_CODE + 8;

TEST(ChainedFlags, StopsAfterAChainedJumpSeeTheFlagsOfTheBlockBefore)
{
    M68kCpuState *env = snippet_machine();
    struct Case {
        const char *name;
        int model;
        std::vector<uint16_t> target; // at kTarget, reached by bne from the loop
        bool breakpoint;              // at kTarget
        int exception;
        uint32_t pc;  // at the stop
        uint32_t ccr; // at the stop: X N Z V C
        uint32_t d1;
    };
    const Case cases[] = {
        // cmp.l %d2,%d3; bra.s loop: flags of the last subq (Z) at the halt.
        {"cmp", 3, {0xB682, 0x60F4}, false, EXC_SEMIHOSTING, kTarget, 0x04, 0},
        // mov3q #1,%d0 is an A-line trap without ISA_B: subq's flags.
        {"a-line", 0, {0xA340}, false, EXC_LINE_1010, kTarget, 0x00, 2},
        {"breakpoint", 3, {0xB682, 0x60F4}, true, EXIT_DEBUG, kTarget, 0x00, 2},
        // lea (%a0),%a1; cmp.l %d2,%d3; bra.s loop: the flags are set after a
        // first instruction that touches none.
        {"lea-cmp", 3, {0x43D0, 0xB682, 0x60F2}, false, EXC_SEMIHOSTING, kTarget, 0x04, 0},
        // movea.l %d2,%a1; mov3q #1,%d0, an A-line trap without ISA_B.
        {"movea-a-line", 0, {0x2242, 0xA340}, false, EXC_LINE_1010, kTarget + 2, 0x00, 2},
        // subq.l #1,%d2; bne.s (itself); bra.s loop: a loop inside its block.
        {"loop", 3, {0x5382, 0x66FC, 0x60F2}, false, EXC_SEMIHOSTING, kTarget, 0x04, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snippet_select_model(kSnippetModels[c.model]);
        // loop: moveq #2,%d2; subq.l #1,%d1; bne.s target; halt
        std::vector<uint16_t> code = {0x7402, 0x5381, 0x6602, 0x4AC8};
        code.insert(code.end(), c.target.begin(), c.target.end());
        snippet_load(code);
        if (c.breakpoint) {
            cpu_breakpoint_add(env, kTarget, 0, nullptr);
        }
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE(run);
            env->PC = kLoop;
            env->SR = (env->SR & ~0x1Fu) | 0x1F; // every flag set before the run
            env->dregs[1] = 3;
            env->dregs[3] = 1;
            ASSERT_EQ(snippet_run(), c.exception);
            EXPECT_EQ(env->PC, c.pc);
            EXPECT_EQ(env->SR & 0x1F, c.ccr);
            EXPECT_EQ(env->dregs[1], c.d1);
        }
        if (c.breakpoint) {
            cpu_breakpoint_remove_at(env, kTarget, 0);
        }
    }
}

// A branch right after a compare sets the compare's flags on its ways, after
// the direct jump when the block there looks like it writes them first: a
// block that raises at its start instead (MOV3Q is an A-line trap on m5206)
// stops with the compare's flags, through a side exit and through a
// conditional branch that ends its block.
TEST(ChainedFlags, BranchAfterACompareLeavesItsFlagsToABlockThatRaises)
{
    M68kCpuState *env = snippet_machine();
    struct Case {
        const char *name;
        std::vector<uint16_t> code; // at kLoop
        uint32_t start;
        uint32_t raise_pc;
    };
    const Case cases[] = {
        // moveq #2,%d2; cmp.l %d2,%d1; bne.s 1f; halt; 1: mov3q #1,%d0
        {"side exit", {0x7402, 0xB282, 0x6602, 0x4AC8, 0xA340}, kLoop, kTarget},
        // 1: mov3q #1,%d0; moveq #2,%d2; cmp.l %d2,%d1; bne.s 1b; moveq #0,%d3; halt
        {"block end", {0xA340, 0x7402, 0xB282, 0x66F8, 0x7600, 0x4AC8}, kLoop + 2, kLoop},
    };
    snippet_select_model(kSnippetModels[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snippet_load(c.code);
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE(run);
            env->PC = c.start;
            env->SR = (env->SR & ~0x1Fu) | 0x1F;
            env->dregs[1] = 1;
            ASSERT_EQ(snippet_run(), EXC_LINE_1010);
            EXPECT_EQ(env->PC, c.raise_pc);
            EXPECT_EQ(env->SR & 0x1F, 0x19u); // X kept; 1 - 2 gives N and C
        }
    }
}

} // namespace
