// A block that branches back to its own start loops inside its code: a store
// that rewrites the loop's own instructions still makes the next pass run the
// new code (dropping the block ends the loop at its next pass).
#include <gtest/gtest.h>

#include <cstdint>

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

} // namespace
