// Execution-loop round trip and translation throughput with the toy front end.
#include <benchmark/benchmark.h>

#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"

// L: DEC D0; BNZ D0, M; RAISE 40      M: JMPR A0 (= L)
// L chains to M; M's indirect jump returns to the loop, which finds L in the
// jump cache: one unchained block exit to next block entry per iteration.
static void BM_LoopRoundTrip(benchmark::State &state)
{
    M68kCpuState *env = toy_engine_init();
    toy_reset(env, 0x1000);
    toy_map(0, 0x4000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    ToyAssembler(0x1000).op(TOY_DEC, 0).bnz_to(0, 0x1100).op(TOY_RAISE, 0, 0, 40).store();
    ToyAssembler(0x1100).op(TOY_JMPR, 0, 0).store();
    const uint32_t iterations = 100000;
    for (auto _ : state) {
        env->dregs[0] = iterations;
        env->aregs[0] = 0x1000;
        env->PC = 0x1000;
        if (cpu_execute(env) != 40)
            state.SkipWithError("unexpected exit");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * iterations);
}
BENCHMARK(BM_LoopRoundTrip)->Unit(benchmark::kMillisecond);

// Blocks of eight instructions ending in a direct jump, translated and linked.
static void BM_Translations(benchmark::State &state)
{
    M68kCpuState *env = toy_engine_init();
    toy_reset(env, 0x1000);
    toy_map(0, 0x10000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    ToyAssembler a(0);
    while (a.here() < 0x10000) {
        a.op(TOY_INC, 0).op(TOY_ADDI, 1, 0, 3).li(TOY_LIA, 2, 0x2000).op(TOY_LD, 3, 2);
        a.op(TOY_ST, 3, 2).op(TOY_DEC, 4).jmp_to(a.here() + 4);
    }
    a.store();
    const uint32_t block_bytes = 36;
    uint32_t pc = 0;
    int64_t count = 0;
    for (auto _ : state) {
        tb_lock_acquire();
        benchmark::DoNotOptimize(tb_translate(env, pc, 0, 0, 0));
        tb_lock_release();
        pc += block_bytes;
        if (pc + block_bytes > 0x10000) {
            pc = 0;
            state.PauseTiming();
            tb_flush_all(env);
            state.ResumeTiming();
        }
        count++;
    }
    state.SetItemsProcessed(count);
}
BENCHMARK(BM_Translations);

BENCHMARK_MAIN();
