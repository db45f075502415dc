// Two CPUs on two host threads: a full flush on one thread while the other runs
// a chained loop must not let that CPU execute overwritten code or chain a stale
// exit into a reused record. A separate program, so that the second CPU stays
// out of the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"

namespace {

TEST(MultiThread, FlushWhileAnotherCpuRunsChainedCode)
{
    M68kCpuState *spinner = toy_engine_init();
    toy_reset(spinner, 0x1000);
    toy_map(0, 0x8000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_INC, 0).jmp_to(0x1000).store();
    ToyAssembler b(0x4000);
    b.li(TOY_LID, 1, 50);
    uint32_t body = b.here();
    b.op(TOY_DEC, 1).op(TOY_ADDI, 2, 0, 3).bnz_to(1, body).op(TOY_RAISE, 0, 0, 40);
    b.store();
    M68kCpuState *worker = toy_cpu_create("toy");

    std::atomic<int> spinner_result{-1};
    std::thread thread([&] { spinner_result = cpu_execute(spinner); });
    while (spinner->dregs[0] < 1000)
        std::this_thread::yield();
    for (int round = 0; round < 50; round++) {
        uint32_t before = spinner->dregs[0];
        tb_flush_all(worker);
        worker->dregs[2] = 0;
        worker->PC = 0x4000;
        ASSERT_EQ(cpu_execute(worker), 40);
        EXPECT_EQ(worker->dregs[1], 0u);
        EXPECT_EQ(worker->dregs[2], 150u);
        while (spinner->dregs[0] == before && spinner_result == -1)
            std::this_thread::yield();
    }
    cpu_request_exit(spinner);
    thread.join();
    EXPECT_EQ(spinner_result.load(), EXIT_INTERRUPTED);
    EXPECT_EQ(spinner->dregs[0] % 2, 0u); // only whole turns of its own loop ran
    EXPECT_EQ(spinner->PC, 0x1000u);
}

// With a second CPU the probe of generated code leaves its decisions to
// cpu_lookup_next_code, which orders the published block before its reads of
// the requests: a loop whose only exit is the probe still sees an exit request
// from another thread.
TEST(MultiThread, LookupLoopSeesAnotherThreadsExitRequest)
{
    M68kCpuState *spinner = toy_engine_init();
    toy_reset(spinner, 0x1000);
    toy_map(0, 0x8000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_JMPL, 0, 1).store();
    spinner->aregs[1] = 0x1000;
    if (!spinner->next_cpu)
        toy_cpu_create("toy");

    std::atomic<int> spinner_result{-1};
    std::thread thread([&] { spinner_result = cpu_execute(spinner); });
    while (spinner->dregs[0] < 100000)
        std::this_thread::yield();
    cpu_request_exit(spinner);
    thread.join();
    EXPECT_EQ(spinner_result.load(), EXIT_INTERRUPTED);
    EXPECT_EQ(spinner->PC, 0x1000u);
    EXPECT_EQ(toy_counters.translations, 1u);
}

// A jump chained while another CPU that runs generated code has an exit
// request pending may have been patched after that CPU's unchaining looked
// at it, and that CPU may take it: the chaining cuts it again then (with
// what it leads to), so that no such jump outlives the request.
TEST(MultiThread, ChainingWhileAnotherCpuIsAskedToLeaveIsCutAgain)
{
    M68kCpuState *cpu = toy_engine_init();
    M68kCpuState *other = cpu->next_cpu ? cpu->next_cpu : toy_cpu_create("toy");
    auto block_at = [](uint32_t pc) {
        TranslatedBlock *b = tb_phys_hash[tb_phys_hash_index(pc)];
        while (b && b->pc != pc)
            b = b->hash_next;
        return b;
    };
    for (bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "request pending" : "no request");
        toy_reset(cpu, 0x1000);
        toy_map(0, 0x8000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
        ToyAssembler(0x1000).op(TOY_INC, 0).jmp_to(0x1100).store();
        ToyAssembler(0x1100).op(TOY_DEC, 1).bnz_to(1, 0x1000).op(TOY_RAISE, 0, 0, 40).store();
        ToyAssembler(0x3000).op(TOY_RAISE, 0, 0, 41).store();
        cpu->PC = 0x3000;
        ASSERT_EQ(cpu_execute(cpu), 41); // the entry's flush for two CPUs is done
        // The other CPU runs code and has been asked to leave it.
        __atomic_store_n(&other->in_generated_code, 1u, __ATOMIC_SEQ_CST);
        __atomic_store_n(&other->exit_requested, pending ? 1u : 0u, __ATOMIC_SEQ_CST);
        cpu->dregs[1] = 5;
        cpu->PC = 0x1000;
        const int result = cpu_execute(cpu);
        other->exit_requested = 0;
        other->in_generated_code = 0;
        ASSERT_EQ(result, 40);
        TranslatedBlock *x = block_at(0x1000), *y = block_at(0x1100);
        ASSERT_TRUE(x && y);
        EXPECT_EQ(toy_jump_destination(x, 0) == y->tc_ptr, !pending);
        EXPECT_EQ(toy_jump_destination(y, 1) == x->tc_ptr, !pending);
    }
}

} // namespace
