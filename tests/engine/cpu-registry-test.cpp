// CPU list, breakpoints, single step, exit requests, clone and the fatal stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cpu-registry.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"
#include "util/debug-log.h"

namespace {

// Gives each test a reset toy CPU with memory from 0 to 0x4000 mapped, which covers the addresses
// used for blocks and breakpoints, and removes leftover breakpoints afterwards so that none reach
// the next test.
class CpuRegistry : public ::testing::Test {
protected:
    M68kCpuState *env = nullptr;
    void SetUp() override
    {
        env = toy_engine_init();
        toy_reset(env, 0);
        toy_map(0, 0x4000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    }
    void TearDown() override
    {
        // Each delete must move the list head on, or this loop would not end. It also runs after a
        // failed ASSERT, so cleanup doesn't depend on the test finishing.
        while (env->breakpoints.first)
            cpu_breakpoint_delete(env, env->breakpoints.first);
    }
};

TEST_F(CpuRegistry, DebuggerBreakpointsComeFirstAndRemoveMatchesFlags)
{
    BreakpointRecord *plain = nullptr, *debugger = nullptr;
    ASSERT_EQ(cpu_breakpoint_add(env, 0x100, 0, &plain), 0);
    ASSERT_EQ(cpu_breakpoint_add(env, 0x100, BREAKPOINT_DEBUGGER, &debugger), 0);
    BreakpointRecord *tail = nullptr;
    cpu_breakpoint_add(env, 0x200, 0x1, &tail);
    // Added second but placed first: a debugger breakpoint goes to the head, the others to the
    // tail.
    EXPECT_EQ(env->breakpoints.first, debugger);
    EXPECT_EQ(debugger->next, plain);
    EXPECT_EQ(plain->next, tail);
    // The list's last field holds the address of the final next pointer, not of a record, so
    // appending works the same way on an empty list.
    EXPECT_EQ(env->breakpoints.last, &tail->next);

    // Two records share 0x100. Removal needs both address and flags to match, so the plain one
    // stays and a second attempt returns -2.
    EXPECT_EQ(cpu_breakpoint_remove_at(env, 0x100, BREAKPOINT_DEBUGGER), 0);
    EXPECT_EQ(env->breakpoints.first, plain);
    EXPECT_EQ(cpu_breakpoint_remove_at(env, 0x100, BREAKPOINT_DEBUGGER), -2);
    EXPECT_EQ(cpu_breakpoint_remove_at(env, 0x300, 0), -2);
    cpu_breakpoint_delete(env, tail); // the last one: the tail link moves back
    EXPECT_EQ(env->breakpoints.last, &plain->next);
    cpu_breakpoint_add(env, 0x400, 0x3, nullptr);
    // Clearing removes records that share a bit with the mask: 0x3 & 0x2 is non-zero, so that one
    // goes, while the plain record's 0 never matches.
    cpu_breakpoints_clear(env, 0x2);
    EXPECT_EQ(env->breakpoints.first, plain); // no flag bit in common with the mask
    EXPECT_EQ(plain->next, nullptr);
    cpu_breakpoint_delete(env, plain);
    EXPECT_EQ(env->breakpoints.first, nullptr);
    EXPECT_EQ(env->breakpoints.last, &env->breakpoints.first);
}

TEST_F(CpuRegistry, BreakpointInvalidatesTheBlocksHoldingItsPc)
{
    TranslatedBlock *holder = toy_fake_block(0x100, 8, 0);
    TranslatedBlock *other = toy_fake_block(0x200, 8, 0);
    // The first block covers 0x100 to 0x107, so 0x104 lies inside it although it is not its start.
    // The second, from 0x200, must survive.
    cpu_breakpoint_add(env, 0x104, 0, nullptr);
    EXPECT_EQ(tb_phys_hash[tb_phys_hash_index(0x100)], nullptr);
    EXPECT_EQ(tb_phys_hash[tb_phys_hash_index(0x200)], other);
    (void)holder;
}

TEST_F(CpuRegistry, SingleStepFlushesOnlyOnChange)
{
    toy_fake_block(0x100, 8, 0);
    // Already 0, so nothing changes and the block stays. The same holds for setting the enable
    // flag a second time below.
    cpu_set_single_step(env, 0);
    EXPECT_EQ(tb_record_count, 1u);
    cpu_set_single_step(env, STEP_FLAG_ENABLE);
    EXPECT_EQ(tb_record_count, 0u);
    toy_fake_block(0x100, 8, 0);
    cpu_set_single_step(env, STEP_FLAG_ENABLE);
    EXPECT_EQ(tb_record_count, 1u);
    cpu_set_single_step(env, 0);
}

TEST_F(CpuRegistry, RequestExitWithoutARunningBlockOnlySetsTheFlag)
{
    TranslatedBlock *a = toy_fake_block(0x100, 8, 1);
    tb_lock_acquire();
    // Chained to itself, the block would loop without returning to the engine, which is the case
    // an interrupt has to break. The chaining call is made with the block lock held.
    tb_chain_jump(a, 0, a);
    tb_lock_release();
    cpu_request_exit(env);
    EXPECT_EQ(env->exit_requested, 1u);
    EXPECT_EQ(toy_jump_destination(a, 0), a->tc_ptr); // untouched
    env->current_tb = a;
    cpu_raise_interrupt(env, INTERRUPT_EXIT_BLOCK);
    EXPECT_EQ(env->current_tb, nullptr);
    // With a current block set, the jump is redirected to the block's own code at next_offset[0],
    // so the loop falls out to the exit path.
    EXPECT_EQ(toy_jump_destination(a, 0), a->tc_ptr + a->next_offset[0]);
    EXPECT_EQ(env->interrupt_request, static_cast<uint32_t>(INTERRUPT_EXIT_BLOCK));
    cpu_clear_interrupt(env, INTERRUPT_EXIT_BLOCK);
    EXPECT_EQ(env->interrupt_request, 0u);
    env->exit_requested = 0;
}

TEST_F(CpuRegistry, CloneCopiesRegistersWithItsOwnIndexAndLists)
{
    env->dregs[3] = 0x1234;
    env->PC = 0x2000;
    BreakpointRecord *bp = nullptr;
    cpu_breakpoint_add(env, 0x2000, 0, &bp);
    // The list may already hold clones from earlier tests, so the expected index is counted.
    // Indices start at 0, making the old length the next index.
    int before = 0;
    for (M68kCpuState *c = first_cpu; c; c = c->next_cpu)
        before++;
    M68kCpuState *clone = cpu_clone_state(env);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->cpu_index, before);
    EXPECT_EQ(cpu_find_by_index(before), clone);
    EXPECT_EQ(clone->dregs[3], 0x1234u);
    EXPECT_EQ(clone->PC, 0x2000u);
    EXPECT_EQ(clone->next_cpu, nullptr);
    EXPECT_EQ(clone->breakpoints.first, nullptr);
    // A plain copy would leave both list fields pointing into the source CPU, and edits to one
    // list would then corrupt the other.
    EXPECT_EQ(clone->breakpoints.last, &clone->breakpoints.first);
    cpu_breakpoint_delete(env, bp);
    EXPECT_EQ(clone->breakpoints.first, nullptr);
    EXPECT_EQ(env->breakpoints.first, nullptr);
    EXPECT_EQ(cpu_find_by_index(before + 1), nullptr);
}

TEST_F(CpuRegistry, WatchpointsAreNotSupported)
{
    EXPECT_EQ(cpu_watchpoint_add(env, 0x100, 4, 0, nullptr), -38);
}

TEST_F(CpuRegistry, FatalWritesStderrAndTheLogThenAborts)
{
    std::string log = ::testing::TempDir() + "engine-fatal.log";
    // The block runs in a child process, so its log settings and PC don't affect this one. The log
    // file remains on disk to be read below, though abort need not flush stdio buffers, so the
    // text must be written out before it.
    EXPECT_EXIT(
        {
            log_set_file_name(log.c_str());
            log_set_flags(LOG_ITEM_CPU, false);
            env->PC = 0x1234;
            cpu_fatal(env, "x %d", 1);
        },
        ::testing::KilledBySignal(SIGABRT), "zorv: fatal: x 1\nPC = 00001234");
    FILE *f = fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // Unlike the stderr pattern, which may match anywhere, this compares the whole file, so any
    // extra log line fails the test.
    EXPECT_EQ(std::string(text, n), "zorv: fatal: x 1\nPC = 00001234   D0 = 00000000\n");
}

} // namespace
