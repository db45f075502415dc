// The execution loop on toy guest programs: lookup and chaining, requests,
// invalidation by guest stores, host faults with state restore, flushes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/guest-atomic.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tcg/tcg.h"
#include "tests/engine/toy-frontend.h"
#include "util/debug-log.h"

namespace {

constexpr int RWX = PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC;

class ExecutionLoop : public ::testing::Test {
protected:
    M68kCpuState *env = nullptr;
    void SetUp() override
    {
        env = toy_engine_init();
        toy_reset(env, 0x1000);
        toy_map(0x0, 0x4000, RWX);
    }
    void TearDown() override
    {
        zorv_loglevel = 0;
        cpu_set_debug_exception_hook(nullptr);
        while (env->breakpoints.first)
            cpu_breakpoint_delete(env, env->breakpoints.first);
    }
    int run(uint32_t pc)
    {
        env->PC = pc;
        return cpu_execute(env);
    }
    static TranslatedBlock *block_at(uint32_t pc)
    {
        for (TranslatedBlock *b = tb_phys_hash[tb_phys_hash_index(pc)]; b; b = b->hash_next)
            if (b->pc == pc)
                return b;
        return nullptr;
    }
};

TEST_F(ExecutionLoop, LoopRunsChainedAfterItsFirstPass)
{
    ToyAssembler a(0x1000);
    a.li(TOY_LID, 0, 1000);
    uint32_t body = a.here();
    a.op(TOY_DEC, 0).bnz_to(0, body).op(TOY_INC, 5).op(TOY_RAISE, 0, 0, 40);
    a.store();
    zorv_loglevel = LOG_ITEM_CPU; // one flags flush per turn of the loop
    EXPECT_EQ(run(0x1000), 40);
    EXPECT_EQ(env->dregs[0], 0u);
    EXPECT_EQ(env->dregs[5], 1u);
    EXPECT_EQ(toy_sr_flags(env), 0u); // INC gave 1: neither N nor Z
    EXPECT_LE(toy_counters.flags_flushes, 6u); // not one per iteration
    TranslatedBlock *loop = block_at(body);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(toy_jump_destination(loop, 1), loop->tc_ptr);
    EXPECT_EQ(loop->jmp_first, reinterpret_cast<uintptr_t>(loop) | 1);
    EXPECT_EQ(toy_counters.translations, 3u);
}

TEST_F(ExecutionLoop, BlockAcrossTwoPagesIsNeverChained)
{
    ToyAssembler a(0x1ffc);
    a.op(TOY_DEC, 0).bnz_to(0, 0x1ffc).op(TOY_RAISE, 0, 0, 40);
    a.store();
    env->dregs[0] = 5;
    zorv_loglevel = LOG_ITEM_CPU;
    EXPECT_EQ(run(0x1ffc), 40);
    TranslatedBlock *tb = block_at(0x1ffc);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->page_addr[1], 0x2000u);
    EXPECT_EQ(tb->jmp_next[1], 0u);
    EXPECT_GE(toy_counters.flags_flushes, 5u); // every turn went through the loop
}

TEST_F(ExecutionLoop, HaltedWithoutInterruptReturnsAtOnce)
{
    env->halted = 1;
    env->CC_OP = 7;
    env->SR = 0x2715;
    env->exception_index = 33;
    EXPECT_EQ(run(0x1000), EXIT_HALTED);
    EXPECT_EQ(env->CC_OP, 7u);
    EXPECT_EQ(env->SR, 0x2715u);
    EXPECT_EQ(env->exception_index, 33);
    EXPECT_EQ(env->halted, 1u);
}

TEST_F(ExecutionLoop, ExitRequestBeforeEntryRunsNothing)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_RAISE, 0, 0, 40).store();
    env->SR = 0x001B;
    env->exit_requested = 1;
    EXPECT_EQ(run(0x1000), EXIT_INTERRUPTED);
    EXPECT_EQ(env->exit_requested, 0u);
    EXPECT_EQ(toy_counters.translations, 0u);
    EXPECT_EQ(env->dregs[0], 0u);
    EXPECT_EQ(env->SR, 0x001Bu);
    EXPECT_EQ(env->CC_OP, static_cast<uint32_t>(CC_OP_CCR));
}

TEST_F(ExecutionLoop, NoIrqStepIgnoresHardInterruptButNotDebug)
{
    env->single_step_flags = STEP_FLAG_NOIRQ;
    env->irq_level = 7;
    env->interrupt_request = INTERRUPT_HARD | INTERRUPT_DEBUG;
    int hook_calls = 0;
    static int *calls;
    calls = &hook_calls;
    cpu_set_debug_exception_hook([](M68kCpuState *) { ++*calls; });
    EXPECT_EQ(run(0x1000), EXIT_DEBUG);
    EXPECT_EQ(env->interrupt_request, static_cast<uint32_t>(INTERRUPT_HARD));
    EXPECT_EQ(toy_counters.hardirq_calls, 0u);
    EXPECT_EQ(hook_calls, 1);
    env->single_step_flags = 0;
    env->interrupt_request = 0;
}

TEST_F(ExecutionLoop, HardInterruptAboveTheMaskIsTaken)
{
    ToyAssembler(0x1000).op(TOY_RAISE, 0, 0, 40).store();
    env->irq_level = 3;
    env->SR = 0x0200; // mask 2
    env->interrupt_request = INTERRUPT_HARD;
    EXPECT_EQ(run(0x1000), 40);
    EXPECT_GE(toy_counters.hardirq_calls, 1u);
    env->interrupt_request = 0;
    env->SR = 0x0300; // mask 3: not taken
    toy_counters.hardirq_calls = 0;
    env->interrupt_request = INTERRUPT_HARD;
    EXPECT_EQ(run(0x1000), 40);
    EXPECT_EQ(toy_counters.hardirq_calls, 0u);
    env->interrupt_request = 0;
}

// A load from unmapped memory in the third instruction: the access fault names
// the guest address, PC is that instruction's, and the flags of the second
// instruction (kept lazily by the translator) are restored as well.
TEST_F(ExecutionLoop, FaultInTheThirdInstructionRestoresPcAndFlags)
{
    ToyAssembler a(0x1000);
    a.li(TOY_LIA, 0, 0x900000).op(TOY_ADDI, 1, 0, 0).op(TOY_LD, 2, 0).op(TOY_RAISE, 0, 0, 40);
    a.store();
    env->dregs[2] = 0x55;
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->fault_address, 0x900000u);
    EXPECT_EQ(env->PC, 0x100cu);
    EXPECT_EQ(toy_sr_flags(env), static_cast<uint32_t>(CCF_Z));
    EXPECT_EQ(env->aregs[0], 0x900000u);
    EXPECT_EQ(env->dregs[2], 0x55u);
    EXPECT_EQ(toy_counters.pcmap_translations, 1u);

    // The restore never rewrote the live block: it runs and faults the same way.
    TranslatedBlock *tb = block_at(0x1000);
    ASSERT_NE(tb, nullptr);
    std::vector<uint8_t> code(tb->tc_ptr, tb->tc_ptr + 64);
    env->SR = 0;
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->PC, 0x100cu);
    EXPECT_EQ(std::vector<uint8_t>(tb->tc_ptr, tb->tc_ptr + 64), code);
    EXPECT_EQ(toy_counters.translations, 1u);
}

// The block at 0x1100 is translated (its page becomes write-protected); a later
// guest store into it lands, the page is unprotected and the block translated
// afresh on its next run, which protects the page again.
TEST_F(ExecutionLoop, StoreIntoACodePageInvalidatesAndRetranslates)
{
    ToyAssembler(0x1100).op(TOY_RAISE, 0, 0, 40).store();
    EXPECT_EQ(run(0x1100), 40);
    EXPECT_EQ(page_get_flags(0x1100) & PAGE_FLAG_WRITE, 0u);
    ToyAssembler patch(0x1100);
    patch.op(TOY_RAISE, 0, 0, 41);
    uint32_t word = (uint32_t(patch.bytes[0]) << 24) | (patch.bytes[1] << 16) |
                    (patch.bytes[2] << 8) | patch.bytes[3];
    ToyAssembler a(0x1000);
    a.li(TOY_LIA, 0, 0x1100).li(TOY_LID, 3, word).op(TOY_ST, 3, 0);
    a.jmp_to(0x1100);
    a.store();
    uint64_t translations = toy_counters.translations;
    EXPECT_EQ(run(0x1000), 41);
    EXPECT_EQ(toy_counters.translations, translations + 2); // 0x1000, then 0x1100 again
    EXPECT_EQ(memcmp(toy_host(0x1100), patch.bytes.data(), 4), 0);
    EXPECT_EQ(page_get_flags(0x1100) & (PAGE_FLAG_WRITE | PAGE_FLAG_WRITE_ORIG),
              static_cast<uint64_t>(PAGE_FLAG_WRITE_ORIG));
}

// The jump-cache probe of generated code (TOY_JMPL) makes the decisions of
// cpu_lookup_next_code: a block X jumps to T through the probe, and for each
// case the C function and the probe agree on entering T and on the block they
// publish. T counts its runs and exits with 0.
struct ProbeCase {
    const char *name;
    void (*arrange)(M68kCpuState *env, TranslatedBlock *target, TranslatedBlock *source);
    bool taken;
};

// Cases of the probe made inline (one CPU, no cpu log item).
const ProbeCase kProbeCases[] = {
    {"hit", [](M68kCpuState *, TranslatedBlock *, TranslatedBlock *) {}, true},
    {"empty cache entry",
     [](M68kCpuState *env, TranslatedBlock *t, TranslatedBlock *) {
         env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = &tb_jump_cache_empty;
     },
     false},
    {"entry of another pc",
     [](M68kCpuState *env, TranslatedBlock *t, TranslatedBlock *x) {
         env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = x;
     },
     false},
    // A block of other flags has the entry of those flags; the probe reads
    // the one of the flags of the block that ends.
    {"other flags",
     [](M68kCpuState *env, TranslatedBlock *t, TranslatedBlock *) {
         env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = &tb_jump_cache_empty;
         t->flags ^= 0x40;
         env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = t;
     },
     false},
    {"exit request", [](M68kCpuState *env, TranslatedBlock *, TranslatedBlock *) { env->exit_requested = 1; }, false},
    {"interrupt request",
     [](M68kCpuState *env, TranslatedBlock *, TranslatedBlock *) { env->interrupt_request = INTERRUPT_EXIT_BLOCK; },
     false},
    // The log item alone (without the refresh at the loop's entry) is left
    // to the loop: it is on only from start-up on.
};

// Cases of the probe generated while more than one CPU exists or the cpu log
// item is on, which leaves the decisions to the C function.
const ProbeCase kProbeCasesInC[] = {
    {"hit", [](M68kCpuState *, TranslatedBlock *, TranslatedBlock *) {}, true},
    {"exit request", [](M68kCpuState *env, TranslatedBlock *, TranslatedBlock *) { env->exit_requested = 1; }, false},
    // (A flush waits for the other CPUs only.)
    {"flush pending", [](M68kCpuState *, TranslatedBlock *, TranslatedBlock *) { tb_flush_pending = 1; }, false},
    {"cpu log item", [](M68kCpuState *, TranslatedBlock *, TranslatedBlock *) { zorv_loglevel = LOG_ITEM_CPU; },
     false},
};

class LookupProbe : public ExecutionLoop {
protected:
    void check(const ProbeCase *cases, size_t count)
    {
        ToyAssembler(0x1000).li(TOY_LIA, 1, 0x1100).op(TOY_JMPL, 0, 1).store();
        ToyAssembler(0x1100).op(TOY_CALL).op(TOY_JMPR, 0, 2).store();
        ToyAssembler(0x1200).op(TOY_RAISE, 0, 0, 40).store();
        env->aregs[2] = 0x1200;
        const int log = zorv_loglevel;
        ASSERT_EQ(run(0x1000), 40); // translates all three; T is reached through the loop
        zorv_loglevel = 0;
        TranslatedBlock *x = block_at(0x1000), *t = block_at(0x1100);
        ASSERT_TRUE(x && t);
        auto prologue = reinterpret_cast<uintptr_t (*)(M68kCpuState *, const uint8_t *)>(
            reinterpret_cast<uintptr_t>(code_gen_prologue));
        for (size_t k = 0; k < count; k++) {
            const ProbeCase &c = cases[k];
            SCOPED_TRACE(c.name);
            uint64_t flags = t->flags;
            c.arrange(env, t, x);
            env->PC = 0x1100;
            env->current_tb = nullptr;
            uintptr_t code = cpu_lookup_next_code(env);
            TranslatedBlock *published = env->current_tb;
            EXPECT_EQ(code != 0, c.taken);
            env->current_tb = nullptr;
            uint64_t runs = toy_counters.probe_calls;
            EXPECT_EQ(prologue(env, x->tc_ptr), 0u);
            EXPECT_EQ(toy_counters.probe_calls - runs, code != 0 ? 1u : 0u);
            EXPECT_EQ(env->current_tb, published);
            EXPECT_EQ(env->PC, code != 0 ? 0x1200u : 0x1100u);
            if (t->flags != flags)
                env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = &tb_jump_cache_empty;
            t->flags = flags;
            env->jump_cache[tb_jump_cache_index(t->pc, t->flags)] = t;
            env->exit_requested = 0;
            env->interrupt_request = 0;
            tb_flush_pending = 0;
            zorv_loglevel = 0;
        }
        env->current_tb = nullptr;
        zorv_loglevel = log;
    }
};

TEST_F(LookupProbe, InlineDecidesAsTheLoopsLookup)
{
    check(kProbeCases, std::size(kProbeCases));
}

TEST_F(LookupProbe, FallbackDecidesAsTheLoopsLookup)
{
    // Code made while the cpu log item is on calls the C function, as with a
    // second CPU (the item is then switched off without the loop noticing).
    zorv_loglevel = LOG_ITEM_CPU;
    check(kProbeCasesInC, std::size(kProbeCasesInC));
}

// The probe's way is chosen when it is generated: a change of what the loop
// leaves to C flushes the code made for the other way.
TEST_F(LookupProbe, ChangeOfTheFallbackFlushesTheCode)
{
    ToyAssembler(0x1000).op(TOY_RAISE, 0, 0, 40).store();
    ASSERT_EQ(run(0x1000), 40);
    const uint32_t generation = tb_flush_generation;
    ASSERT_EQ(run(0x1000), 40);
    EXPECT_EQ(tb_flush_generation, generation);
    zorv_loglevel = LOG_ITEM_CPU;
    ASSERT_EQ(run(0x1000), 40);
    EXPECT_EQ(tb_flush_generation, generation + 1);
    zorv_loglevel = 0;
    ASSERT_EQ(run(0x1000), 40);
    EXPECT_EQ(tb_flush_generation, generation + 2);
}

// A loop whose only exit is the probe comes back to the loop for an exit
// request made inside it.
TEST_F(ExecutionLoop, LookupLoopLeavesOnExitRequest)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_CALL).op(TOY_JMPL, 0, 1).store();
    env->aregs[1] = 0x1000;
    toy_probe_action = [](M68kCpuState *env) {
        if (env->dregs[0] == 100)
            cpu_request_exit(env);
        if (env->dregs[0] > 200) { // the request was ignored
            env->exception_index = 99;
            cpu_leave_loop(env);
        }
    };
    EXPECT_EQ(run(0x1000), EXIT_INTERRUPTED);
    EXPECT_EQ(env->dregs[0], 100u);
    EXPECT_EQ(env->PC, 0x1000u);
    EXPECT_EQ(toy_counters.translations, 1u);
}

// A jump to unmapped memory: nothing can be translated there. The access fault
// is raised at that pc without a translation, and the lock and the records are
// as before.
TEST_F(ExecutionLoop, JumpToUnmappedMemoryFaultsWithoutTranslating)
{
    ToyAssembler(0x1000).li(TOY_LIA, 1, 0x8040).op(TOY_JMPR, 0, 1).store();
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->PC, 0x8040u);
    EXPECT_EQ(env->fault_address, 0x8040u);
    uint32_t records = tb_record_count;
    EXPECT_EQ(pthread_mutex_trylock(&tb_lock), 0);
    pthread_mutex_unlock(&tb_lock);
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(tb_record_count, records);
    EXPECT_EQ(toy_counters.translations, 1u);
}

// Guest code on a page whose flags say readable but whose host memory is not: the
// front end's fetch faults inside the translation. The half-built record is
// given back and the lock released; the guest gets the access fault.
TEST_F(ExecutionLoop, FaultWhileTranslatingReleasesTheLockAndTheRecord)
{
    page_set_flags(0x6000, 0x8000, PAGE_FLAG_READ | PAGE_FLAG_EXEC | PAGE_FLAG_VALID);
    ToyAssembler(0x1000).li(TOY_LIA, 1, 0x6000).op(TOY_JMPR, 0, 1).store();
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->fault_address, 0x6000u);
    EXPECT_EQ(env->PC, 0x6000u);
    ASSERT_EQ(tb_record_count, 1u); // only the block at 0x1000
    EXPECT_EQ(pthread_mutex_trylock(&tb_lock), 0);
    pthread_mutex_unlock(&tb_lock);
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT); // and again: no deadlock
    EXPECT_EQ(tb_record_count, 1u);
}

// The cursor after a translation is the end of its code rounded up to 16; the
// out_asm log shows the size and the code.
TEST_F(ExecutionLoop, OutAsmLogAndCursorAlignment)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_ADDI, 1, 0, 5).jmp_to(0x1000).store();
    char *text = nullptr;
    size_t size = 0;
    zorv_logfile = open_memstream(&text, &size);
    zorv_loglevel = LOG_ITEM_OUT_ASM;
    uint8_t *start = code_buffer_cursor;
    tb_lock_acquire();
    TranslatedBlock *tb = tb_translate(env, 0x1000, 0, 0, 0);
    tb_lock_release();
    zorv_loglevel = 0;
    fclose(zorv_logfile);
    zorv_logfile = nullptr;
    std::string log(text, size);
    free(text);
    int code_size = -1;
    ASSERT_EQ(sscanf(log.c_str(), "OUT: [size=%d]\n", &code_size), 1) << log;
    EXPECT_EQ(tb->tc_ptr, start);
    EXPECT_EQ(code_buffer_cursor - start, (code_size + 15) & ~15);
    EXPECT_NE(log.find("jmp"), std::string::npos) << log;
    char first_line[64];
    snprintf(first_line, sizeof first_line, "\n0x%08lx:  ", reinterpret_cast<unsigned long>(start));
    EXPECT_NE(log.find(first_line), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}

TEST_F(ExecutionLoop, BreakpointStopsBeforeItsInstruction)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_INC, 0).op(TOY_RAISE, 0, 0, 40).store();
    cpu_breakpoint_add(env, 0x1004, BREAKPOINT_DEBUGGER, nullptr);
    EXPECT_EQ(run(0x1000), EXIT_DEBUG);
    EXPECT_EQ(env->PC, 0x1004u);
    EXPECT_EQ(env->dregs[0], 1u);
    cpu_breakpoint_remove_at(env, 0x1004, BREAKPOINT_DEBUGGER);
    EXPECT_EQ(run(0x1004), 40);
    EXPECT_EQ(env->dregs[0], 2u);
}

// Exhausted records or buffer space: the next translation flushes everything,
// and the block that exited before it is not chained to the new one.
struct FlushCase {
    const char *name;
    void (*exhaust)(M68kCpuState *env);
};

class ExecutionLoopFlush : public ExecutionLoop, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(ExecutionLoopFlush, TranslationAfterExhaustionFlushes)
{
    ToyAssembler(0x1000).op(TOY_CALL).jmp_to(0x1100).store();
    ToyAssembler(0x1100).op(TOY_RAISE, 0, 0, 40).store();
    toy_probe_action = GetParam().exhaust;
    uint32_t generation = tb_flush_generation;
    EXPECT_EQ(run(0x1000), 40);
    EXPECT_EQ(tb_flush_generation, generation + 1);
    ASSERT_EQ(tb_record_count, 1u);
    EXPECT_EQ(tb_records[0].pc, 0x1100u);
    EXPECT_EQ(tb_records[0].jmp_first, reinterpret_cast<uintptr_t>(&tb_records[0]) | 2);
    EXPECT_EQ(tb_records[0].tc_ptr, code_gen_buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Exhaustion, ExecutionLoopFlush,
    ::testing::Values(
        FlushCase{"Records", [](M68kCpuState *) { tb_record_count = TB_MAX_RECORDS; }},
        FlushCase{"Buffer",
                  [](M68kCpuState *) { code_buffer_cursor = code_gen_buffer + CODE_BUFFER_LIMIT; }}),
    [](const ::testing::TestParamInfo<FlushCase> &info) { return info.param.name; });

// An endless chained loop comes back when another thread requests an exit.
TEST_F(ExecutionLoop, ExitRequestFromAnotherThreadUnchainsARunningLoop)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).jmp_to(0x1000).store();
    M68kCpuState *cpu = env;
    std::thread requester([cpu] {
        while (cpu->dregs[0] < 100000)
            sched_yield();
        cpu_request_exit(cpu);
    });
    EXPECT_EQ(run(0x1000), EXIT_INTERRUPTED);
    requester.join();
    EXPECT_GE(env->dregs[0], 100000u);
}

M68kCpuState *signalled_cpu;

TEST_F(ExecutionLoop, ExitRequestFromASignalHandlerUnchainsARunningLoop)
{
    ToyAssembler(0x1000).op(TOY_INC, 0).jmp_to(0x1000).store();
    signalled_cpu = env;
    struct sigaction action, old;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) { cpu_request_exit(signalled_cpu); };
    sigaction(SIGUSR1, &action, &old);
    pthread_t self = pthread_self();
    M68kCpuState *cpu = env;
    std::thread sender([cpu, self] {
        while (cpu->dregs[0] < 100000)
            sched_yield();
        pthread_kill(self, SIGUSR1);
    });
    EXPECT_EQ(run(0x1000), EXIT_INTERRUPTED);
    sender.join();
    sigaction(SIGUSR1, &old, nullptr);
}

// The jumps that an exit request of the CPU's own thread (its signal
// handler) cuts are chained again when the CPU comes back into the loop,
// without an exit of their own; one whose target was invalidated meanwhile
// stays cut, and a request from another thread keeps nothing to relink.
TEST_F(ExecutionLoop, OwnExitRequestRelinksWhatItCut)
{
    ToyAssembler(0x1000).li(TOY_LID, 0, 100).jmp_to(0x1010).store();
    ToyAssembler(0x1010).op(TOY_DEC, 0).bnz_to(0, 0x1100).op(TOY_RAISE, 0, 0, 40).store();
    ToyAssembler(0x1100).op(TOY_INC, 1).jmp_to(0x1010).store();
    ASSERT_EQ(run(0x1000), 40);
    TranslatedBlock *a = block_at(0x1010), *b = block_at(0x1100);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(toy_jump_destination(a, 1), b->tc_ptr);
    ASSERT_EQ(toy_jump_destination(b, 0), a->tc_ptr);
    auto request_from_own_handler = [this, a] {
        current_cpu = env;
        env->current_tb = a;
        cpu_request_exit(env);
        current_cpu = nullptr;
        env->exit_requested = 0;
    };
    request_from_own_handler();
    EXPECT_NE(toy_jump_destination(a, 1), b->tc_ptr);
    EXPECT_NE(toy_jump_destination(b, 0), a->tc_ptr);
    tb_relink_after_exit();
    EXPECT_EQ(toy_jump_destination(a, 1), b->tc_ptr);
    EXPECT_EQ(toy_jump_destination(b, 0), a->tc_ptr);

    env->current_tb = a;
    cpu_request_exit(env); // not on the CPU's own thread's behalf
    env->exit_requested = 0;
    tb_relink_after_exit();
    EXPECT_NE(toy_jump_destination(a, 1), b->tc_ptr);
    EXPECT_NE(toy_jump_destination(b, 0), a->tc_ptr);

    env->dregs[0] = 100;
    ASSERT_EQ(run(0x1010), 40);
    ASSERT_EQ(toy_jump_destination(a, 1), b->tc_ptr);
    request_from_own_handler();
    tb_invalidate(b, TB_NO_PAGE);
    tb_relink_after_exit();
    EXPECT_NE(toy_jump_destination(a, 1), b->tc_ptr);
    EXPECT_EQ(a->jmp_next[1], 0u);
}

// A switch site's indexed jump (TOY_JMPS) fills its site-cache entry from the
// jump cache and later jumps through it; an exit request, as a host signal
// makes it, may come at any instruction of that code. X at 0x1000 jumps to
// T, which counts down D0 and jumps back to X while it is not zero. In the
// pass of X that fills the entry and in one that jumps through it, the code
// of X is run one host instruction at a time (the trap flag): at every
// instruction each entry must be empty or hold its block and that block's
// code, and, for each instruction in turn, an exit request made there must
// bring the CPU back to the loop within that pass, with nothing lost.
struct SiteStep {
    M68kCpuState *env;
    uint32_t traced_pass; // the pass of X that is stepped
    uint32_t passes;      // passes of X begun
    TranslatedBlock *x;
    TbSiteCache *site;
    int request_at; // the instruction of X (from 1) that requests an exit; 0: none
    int steps;      // instructions of X run in the traced pass
    int torn;       // instructions at which an entry was torn
};
SiteStep site_step;

constexpr uint64_t kTrapFlag = 0x100;

void site_step_trap(int, siginfo_t *, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    SiteStep &t = site_step;
    if (tb_find_by_host_pc(uintptr_t(uc->uc_mcontext.gregs[REG_RIP])) != t.x) {
        if (t.steps > 0) // X is left
            uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
        return;
    }
    t.steps++;
    for (uint32_t i = 0; i < TB_SITE_CACHE_ENTRIES; i++) {
        const uint32_t key = t.site->key[i];
        const TranslatedBlock *b = t.site->block[i];
        if (key != tb_site_cache_empty_key(i) && (!b || b->pc != key || t.site->code[i] != b->tc_ptr))
            t.torn++;
    }
    if (t.steps == t.request_at)
        cpu_request_exit(t.env);
}

TEST_F(ExecutionLoop, SiteCacheSurvivesAnExitRequestAtEveryInstruction)
{
    struct sigaction action, old;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = site_step_trap;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGTRAP, &action, &old), 0);
    constexpr uint32_t kPasses = 5;
    // Pass 1 reaches T through the loop, pass 2 fills the entry, pass 3
    // jumps through it.
    for (uint32_t traced : {2u, 3u}) {
        for (int at = 0;; at++) {
            SCOPED_TRACE("pass " + std::to_string(traced) + ", request at instruction " + std::to_string(at));
            toy_reset(env, 0x1000);
            toy_map(0x0, 0x4000, RWX);
            ToyAssembler(0x1000).op(TOY_CALL).op(TOY_JMPS, 0, 1).store();
            ToyAssembler(0x1100).op(TOY_DEC, 0).bnz_to(0, 0x1000).op(TOY_RAISE, 0, 0, 40).store();
            env->aregs[1] = 0x1100;
            env->dregs[0] = kPasses;
            site_step = SiteStep{env, traced, 0, nullptr, nullptr, at, 0, 0};
            // X's helper call sets the trap flag in the traced pass: X's code
            // after it is stepped until it leaves X.
            toy_probe_action = [](M68kCpuState *) {
                SiteStep &t = site_step;
                if (++t.passes != t.traced_pass)
                    return;
                t.x = block_at(0x1000);
                t.site = t.x ? tb_site_cache(t.x, false) : nullptr;
                if (!t.site)
                    return;
                // Empty entries without a block, as in a table's first use.
                for (uint32_t i = 0; i < TB_SITE_CACHE_ENTRIES; i++)
                    if (t.site->key[i] == tb_site_cache_empty_key(i))
                        t.site->block[i] = nullptr;
                __asm__ volatile("pushfq\n\torq %0, (%%rsp)\n\tpopfq" : : "i"(kTrapFlag) : "cc", "memory");
            };
            int result = run(0x1000);
            const uint32_t left = env->dregs[0];
            toy_probe_action = nullptr;
            ASSERT_NE(site_step.site, nullptr);
            ASSERT_GT(site_step.steps, 3);
            ASSERT_EQ(site_step.torn, 0);
            const bool requested = at > 0 && at <= site_step.steps;
            if (requested) {
                // Back in the loop before X runs again: at X's jump (T not
                // run) or after T.
                ASSERT_EQ(result, EXIT_INTERRUPTED);
                EXPECT_GE(left, kPasses - traced);
                EXPECT_LE(left, kPasses - traced + 1);
                result = run(env->PC);
            }
            EXPECT_EQ(result, 40);
            EXPECT_EQ(env->dregs[0], 0u);
            if (at > 0 && !requested)
                break;
        }
    }
    sigaction(SIGTRAP, &old, nullptr);
}

// A guarded computed jump (TOY_JMPG, as a return) with three targets: X at
// 0x1000 jumps through A1 to T1, T2 or T3 (at pcs of distinct low bytes),
// each of which sets A1 to the next one and jumps back to X, counting D0
// down to a raise or up for ever. The guard keeps T1, the first target; X's
// target cache, which X gets at the guard's first miss, takes T2 and T3.
class TargetCache : public ExecutionLoop {
protected:
    static constexpr uint32_t kTargets[3] = {0x1110, 0x1220, 0x1330};
    uint32_t x_pc = 0x1000;
    void assemble(bool endless)
    {
        ToyAssembler(x_pc).op(TOY_JMPG, 0, 1).store();
        for (int k = 0; k < 3; k++) {
            ToyAssembler a(kTargets[k]);
            a.li(TOY_LIA, 1, kTargets[(k + 1) % 3]);
            if (endless)
                a.op(TOY_INC, 0).jmp_to(x_pc);
            else
                a.op(TOY_DEC, 0).bnz_to(0, x_pc).op(TOY_RAISE, 0, 0, 40);
            a.store();
        }
        env->aregs[1] = kTargets[0];
    }
    TbTargetCache *table()
    {
        TranslatedBlock *x = block_at(x_pc);
        return x ? tb_target_cache(x) : nullptr;
    }
    static int filled(const TbTargetCache *t)
    {
        int n = 0;
        for (const TranslatedBlock *b : t->block)
            n += b != &tb_jump_cache_empty;
        return n;
    }
};

TEST_F(TargetCache, TakesTheGuardsMisses)
{
    assemble(false);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after a flush" : "first");
        const uint64_t translations = toy_counters.translations;
        env->dregs[0] = 30;
        ASSERT_EQ(run(x_pc), 40);
        EXPECT_EQ(env->dregs[0], 0u);
        EXPECT_EQ(toy_counters.translations, translations + 5); // and the raise after T3
        TbTargetCache *t = table();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->block[0x20], block_at(0x1220));
        EXPECT_EQ(t->block[0x30], block_at(0x1330));
        EXPECT_EQ(filled(t), 2);
        tb_flush_all(env);
        env->aregs[1] = kTargets[0];
    }
}

// T2 is rewritten (by a store from X's page, far from T2's, which keeps its
// blocks) after X's table took it: the entry still holds the old block,
// which the probe must not enter.
TEST_F(TargetCache, NeverEntersAnInvalidatedBlock)
{
    toy_map(0x4000, 0x6000, RWX);
    x_pc = 0x6000;
    assemble(false);
    // W, beside X: T2 := RAISE 41, then to X with A1 = T2.
    ToyAssembler patch(0x1220);
    patch.op(TOY_RAISE, 0, 0, 41);
    const uint32_t word = (uint32_t(patch.bytes[0]) << 24) | (patch.bytes[1] << 16) | (patch.bytes[2] << 8) |
                          patch.bytes[3];
    ToyAssembler w(x_pc + 0x100);
    w.li(TOY_LIA, 0, 0x1220).li(TOY_LID, 3, word).op(TOY_ST, 3, 0).li(TOY_LIA, 1, 0x1220).jmp_to(x_pc);
    w.store();
    env->dregs[0] = 30;
    ASSERT_EQ(run(x_pc), 40);
    TranslatedBlock *old_t2 = block_at(0x1220);
    ASSERT_NE(old_t2, nullptr);
    ASSERT_EQ(table()->block[0x20], old_t2);
    env->dregs[0] = 5;
    EXPECT_EQ(run(x_pc + 0x100), 41);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->block[0x20], old_t2);
    EXPECT_NE(old_t2->cs_base, 0u);
    EXPECT_NE(block_at(0x1220), old_t2);
}

// More guarded jumps that miss than tables: once none is left, a jump
// shares the last one handed out (to a jump of the same flags), which
// holds blocks of those flags alone, and each jump still reaches its
// targets.
TEST_F(TargetCache, JumpsShareTablesOnceNoneIsLeft)
{
    constexpr uint32_t kSites = 0x10000, kCount = TB_TARGET_CACHES + 2;
    toy_map(kSites, kCount * 4 + 0x1000, RWX);
    for (uint32_t i = 0; i < kCount; i++)
        ToyAssembler(kSites + 4 * i).op(TOY_JMPG, 0, 1).store();
    for (int k = 0; k < 3; k++)
        ToyAssembler(kTargets[k]).op(TOY_RAISE, 0, 0, 40 + k).store();
    for (uint32_t i = 0; i < kCount; i++) {
        for (int k = 0; k < 3; k++) {
            env->aregs[1] = kTargets[k];
            ASSERT_EQ(run(kSites + 4 * i), 40 + k) << i;
        }
    }
    TbTargetCache *last = tb_target_cache(block_at(kSites + 4 * (TB_TARGET_CACHES - 1)));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(tb_target_cache(block_at(kSites + 4 * TB_TARGET_CACHES)), last);
    EXPECT_EQ(tb_target_cache(block_at(kSites + 4 * (TB_TARGET_CACHES + 1))), last);
    for (uint32_t i : {0u, TB_TARGET_CACHES - 1, TB_TARGET_CACHES + 1}) {
        for (int k = 2; k >= 0; k--) {
            env->aregs[1] = kTargets[k];
            EXPECT_EQ(run(kSites + 4 * i), 40 + k) << i;
        }
    }
}

// An endless loop of X and its targets, through the table alone once it is
// filled, comes back when another thread or a signal handler requests an
// exit; the unchaining empties the table.
struct TargetCacheRequester {
    const char *name;
    bool from_signal;
};

class TargetCacheExit : public TargetCache, public ::testing::WithParamInterface<TargetCacheRequester> {};

TEST_P(TargetCacheExit, UnchainsALoopThroughTheTable)
{
    assemble(true);
    M68kCpuState *cpu = env;
    signalled_cpu = env;
    struct sigaction action, old;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) { cpu_request_exit(signalled_cpu); };
    sigaction(SIGUSR1, &action, &old);
    const bool from_signal = GetParam().from_signal;
    pthread_t self = pthread_self();
    std::thread requester([cpu, self, from_signal] {
        while (cpu->dregs[0] < 100000)
            sched_yield();
        if (from_signal)
            pthread_kill(self, SIGUSR1);
        else
            cpu_request_exit(cpu);
    });
    EXPECT_EQ(run(x_pc), EXIT_INTERRUPTED);
    requester.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(env->dregs[0], 100000u);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(filled(table()), 0);
}

INSTANTIATE_TEST_SUITE_P(Requesters, TargetCacheExit,
                         ::testing::Values(TargetCacheRequester{"Thread", false},
                                           TargetCacheRequester{"SignalHandler", true}),
                         [](const ::testing::TestParamInfo<TargetCacheRequester> &info) { return info.param.name; });

TEST_F(ExecutionLoop, HostFaultOutsideCpuExecuteIsNotAGuestFault)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_addr = reinterpret_cast<void *>(16);
    ucontext_t uc;
    memset(&uc, 0, sizeof uc);
    uc.uc_mcontext.gregs[REG_TRAPNO] = 14;
    uc.uc_mcontext.gregs[REG_ERR] = 2;
    EXPECT_EQ(host_fault_handler(SIGSEGV, &info, &uc), 0);
}

// A fault in emulator code (here a helper) while the CPU runs is an internal
// error, not a guest access fault.
TEST_F(ExecutionLoop, HostFaultInAHelperIsFatal)
{
    ToyAssembler(0x1000).op(TOY_CALL).op(TOY_RAISE, 0, 0, 40).store();
    toy_probe_action = [](M68kCpuState *) { *reinterpret_cast<volatile uint32_t *>(toy_host(0x900000)) = 1; };
    EXPECT_DEATH(run(0x1000), "zorv: fatal: host signal 11 at host pc 0x[0-9a-f]+ \\(address "
                              "0x[0-9a-f]+\\) outside translated code");
}

// A fault in generated code at a host address outside guest memory (here the
// code's guest base no longer the process's) is an internal error, not a
// guest access fault; one inside it, also past the reserved space, is the
// guest's.
TEST_F(ExecutionLoop, HostFaultOutsideGuestMemoryIsFatal)
{
    ToyAssembler a(0x1000);
    a.li(TOY_LIA, 0, 0x900000).op(TOY_LD, 2, 0).op(TOY_RAISE, 0, 0, 40);
    a.store();
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->fault_address, 0x900000u);
    EXPECT_DEATH(
        {
            guest_base += uintptr_t(1) << 33;
            run(0x1000);
        },
        "zorv: fatal: host signal 11 at host pc 0x[0-9a-f]+ \\(address 0x[0-9a-f]+\\) outside guest memory");
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->fault_address, 0x900000u);
}

// A helper's access to guest memory through the guest atomics: its host fault
// is the guest's access fault, or bus error for a SIGBUS (a shared file page
// past the file's end), with the guest address; the atomic itself returns the
// old byte.
TEST_F(ExecutionLoop, HostFaultInAGuestAtomicIsAGuestFault)
{
    toy_host(0x2000)[1] = 0x41;
    EXPECT_EQ(guest_atomic_fetch_or_byte(toy_host(0x2001), 0x80), 0x41u);
    EXPECT_EQ(toy_host(0x2000)[1], 0xc1);

    ToyAssembler(0x1000).op(TOY_CALL).op(TOY_RAISE, 0, 0, 40).store();
    static uint32_t target;
    toy_probe_action = [](M68kCpuState *) { guest_atomic_fetch_or_byte(toy_host(target), 0x80); };
    target = 0x900005; // unmapped
    EXPECT_EQ(run(0x1000), EXC_ACCESS_FAULT);
    EXPECT_EQ(env->fault_address, target);

    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), 0x1000), 0);
    ASSERT_NE(mmap(toy_host(0x900000), 0x2000, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                   fileno(file), 0),
              MAP_FAILED);
    fclose(file);
    target = 0x901003; // past the file's end
    EXPECT_EQ(run(0x1000), EXC_HOST_BUS_ERROR);
    EXPECT_EQ(env->fault_address, target);
    target = 0x900003; // inside it
    EXPECT_EQ(run(0x1000), 40);
    EXPECT_EQ(toy_host(0x900000)[3], 0x80);
    mmap(toy_host(0x900000), 0x2000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
         -1, 0);
}

} // namespace
