// Two CPUs on two host threads: a full flush on one thread while the other runs
// a chained loop must not let that CPU execute overwritten code or chain a stale
// exit into a reused record. A separate program, so that the second CPU stays
// out of the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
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
    M68kCpuState *worker = m68k_cpu_create("toy");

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
        m68k_cpu_create("toy");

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

} // namespace
