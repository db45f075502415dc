// Entry-dead globals: written before anything reads them or could see them
// (a guest access, a call, a branch, a load of the state, the block's end);
// and a jump to the block's own start leaves them to its exit path.
#include <gtest/gtest.h>

#include <cstring>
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

// The guarded jump of the jump-cache probe leaves the stores of the globals
// asked of it that are newer than memory (in a register, a constant; not one
// memory holds) to its ways past the guard: nothing before its jump stores
// them, and the exit to the loop and the probe each do.
TEST(EntryDead, AProbesGuardedJumpLeavesItsGlobalsToBothWaysPastTheGuard)
{
    Harness &h = harness();
    h.init();
    const TcgI32 *g = h.g32;
    const auto bit = [&](int i) { return uint64_t(1) << g[i].index; };
    const uintptr_t exit_value = 0x123456780ull;
    for (bool to_probe : {false, true}) {
        SCOPED_TRACE(to_probe ? "probe" : "exit");
        h.block_start();
        uint64_t left[8] = {};
        uint16_t next[8] = {}, jump[8] = {};
        tcg_ctx.jump_left_out = left;
        tcg_ctx.next_offsets_out = next;
        tcg_ctx.jump_offsets_out = jump;
        tcg_gen_ld_i32(g[4], h.env, offsetof(HarnessEnv, mem));
        tcg_gen_add_i32(g[0], g[1], g[2]);
        tcg_gen_movi_i32(g[5], 7);
        tcg_ctx.lookup_left = bit(0) | bit(5) | bit(3);
        tcg_gen_zorv_lookup_tb(g[4], 0, exit_value);
        int size = h.compile();
        tcg_ctx.jump_left_out = nullptr;
        tcg_ctx.next_offsets_out = tcg_ctx.jump_offsets_out = nullptr;
        ASSERT_GT(size, 0);
        EXPECT_EQ(left[0], bit(0) | bit(5));
        std::vector<size_t> offsets;
        std::vector<std::string> code = disassemble(h.code, size_t(size), &offsets);
        for (size_t i = 0; i < code.size() && offsets[i] < jump[0]; i++) {
            EXPECT_EQ(code[i].find(",(%r14)"), std::string::npos) << code[i];
            EXPECT_EQ(code[i].find(",0x14(%r14)"), std::string::npos) << code[i];
        }
        if (to_probe)
            h.code[jump[0] + TCG_GUARD_MISS_OFFSET] = tcg_ctx.lookup_guard_probe;
        HarnessEnv env{};
        env.g32[1] = 5;
        env.g32[2] = 6;
        const uint32_t pc = 0x1234;
        memcpy(env.mem, &pc, 4);
        env.no_block = uint64_t(uintptr_t(harness_empty_block));
        EXPECT_EQ(h.run(&env), to_probe ? 0 : exit_value) << disassembly_text(h.code, size_t(size));
        EXPECT_EQ(env.g32[0], 11u);
        EXPECT_EQ(env.g32[5], 7u);
        EXPECT_EQ(env.g32[4], pc);
    }
}

} // namespace
