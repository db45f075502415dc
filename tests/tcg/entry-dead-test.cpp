// Entry-dead globals: written before anything reads them or could see them
// (a guest access, a call, a branch, a load of the state, the block's end);
// and a jump to the block's own start leaves them to its exit path.
#include <gtest/gtest.h>

#include <functional>

#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"

using namespace tcgtest;

namespace {

extern "C" void entry_dead_test_call(void) {}

TEST(EntryDead, GlobalsWrittenBeforeAnythingSeesThem)
{
    Harness &h = harness();
    h.init();
    const TcgI32 *g = h.g32;
    const auto bit = [&](int i) { return uint64_t(1) << g[i].index; };
    struct Case {
        const char *name;
        std::function<void()> stream; // before the block's exit
        uint64_t dead;
    };
    const Case cases[] = {
        {"moves and constants", [&] { tcg_gen_mov_i32(g[0], g[1]); tcg_gen_movi_i32(g[2], 7); }, bit(0) | bit(2)},
        {"read before written", [&] { tcg_gen_add_i32(g[0], g[0], g[1]); }, 0},
        {"read by an earlier op",
         [&] {
             TcgI32 t = temp_new_i32(0);
             tcg_gen_add_i32(t, g[1], g[2]);
             tcg_gen_mov_i32(g[1], t);
             tcg_gen_mov_i32(g[3], t);
         },
         bit(3)},
        {"after a guest access",
         [&] {
             TcgI32 t = temp_new_i32(0);
             tcg_gen_movi_i32(g[0], 1);
             tcg_gen_zorv_ld32(t, g[4], 1);
             tcg_gen_mov_i32(g[1], t);
         },
         bit(0)},
        {"after a call",
         [&] {
             tcg_gen_call((const void *)entry_dead_test_call, CALL_FLAG_NO_GLOBALS, -1, 0, nullptr);
             tcg_gen_movi_i32(g[0], 1);
         },
         0},
        {"after a branch",
         [&] {
             int label = label_new();
             tcg_gen_brcondi_i32(TCG_COND_EQ, g[5], 0, label);
             tcg_gen_movi_i32(g[0], 1);
             tcg_gen_set_label(label);
         },
         0},
        {"after a load of the state",
         [&] {
             TcgI32 t = temp_new_i32(0);
             tcg_gen_ld_i32(t, h.env, 0);
             tcg_gen_mov_i32(g[0], t);
         },
         0},
        // Memory still holds the entry's value of a discarded global.
        {"discarded", [&] { tcg_gen_discard_i32(g[0]); }, 0},
        {"discarded, then written", [&] { tcg_gen_discard_i32(g[0]); tcg_gen_movi_i32(g[0], 1); }, bit(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.block_start();
        c.stream();
        tcg_gen_exit_tb(0);
        ASSERT_GT(h.compile(), 0);
        EXPECT_EQ(tcg_ctx.entry_dead, c.dead);
    }
}

// A block that jumps back to its start (slot 1) with g0 newer than memory:
// the chained jump leaves g0, and the code that stores it comes after it.
TEST(EntryDead, AJumpToTheBlocksOwnStartLeavesItsEntryDeadGlobals)
{
    Harness &h = harness();
    h.init();
    for (bool self : {false, true}) {
        SCOPED_TRACE(self);
        h.block_start();
        uint64_t left[8] = {};
        tcg_ctx.self_jump_slots = self ? 2 : 0;
        tcg_ctx.jump_left_out = left;
        tcg_gen_mov_i32(h.g32[0], h.g32[1]);
        tcg_gen_goto_tb(1);
        tcg_gen_exit_tb(0);
        int size = h.compile();
        tcg_ctx.jump_left_out = nullptr;
        ASSERT_GT(size, 0);
        const uint64_t g0 = uint64_t(1) << h.g32[0].index;
        EXPECT_EQ(tcg_ctx.entry_dead, g0);
        EXPECT_EQ(left[1], self ? g0 : 0);
        // The store of g0 before the jump, or after it.
        std::vector<std::string> code = disassemble(h.code, size_t(size));
        size_t jump = 0, store = 0;
        for (size_t i = 0; i < code.size(); i++) {
            if (code[i].find_first_not_of("ds ") == code[i].find("jmp") && !jump) // after alignment prefixes
                jump = i + 1;
            if (code[i].find(",(%r14)") != std::string::npos && code[i].rfind("mov", 0) == 0 && !store)
                store = i + 1;
        }
        ASSERT_NE(jump, 0u);
        ASSERT_NE(store, 0u);
        EXPECT_EQ(store > jump, self) << ::testing::PrintToString(code);
    }
}

} // namespace
