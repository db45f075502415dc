// A block's translation goes on through a BRA or a JMP to a fixed address
// when the target is code on the block's pages that it has not translated
// yet: the block then holds the instructions of both sides and covers the
// code in between, and the in_asm log shows the instructions translated and
// not the code stepped over. A breakpoint set afterwards at an instruction
// of the block past such a jump, or in the code between, drops the block:
// the one past the jump stops there. Calls end their block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/translation-cache.h"
#include "tests/guest-m68k/snippet-machine.h"
#include "util/debug-log.h"

namespace {

constexpr uint32_t kCode = SNIPPET_CODE;
constexpr uint32_t kNextPage = SNIPPET_CODE + 0x2000;

struct ContinueCase {
    const char *name;
    std::vector<uint16_t> code; // at kCode
    uint32_t start;             // the first instruction run
    bool far;                   // the target is kNextPage: addq.l #2,%d0, then rts or halt
    uint32_t insns;             // instructions of the block at start
    uint32_t size, below;       // its bytes from start on and before
    uint32_t d0;                // D0 at the halt
};

// Each begins with moveq #1,%d0 and jumps over "moveq #9,%d0" (never run) to
// addq.l #2,%d0 then the halt. A call's target adds 2 and returns.
const ContinueCase kCases[] = {
    {"bra.s", {0x7001, 0x6002, 0x7009, 0x5480, 0x4AC8}, kCode, false, 4, 10, 0, 3},
    {"bra.w", {0x7001, 0x6000, 0x0004, 0x7009, 0x5480, 0x4AC8}, kCode, false, 4, 12, 0, 3},
    {"jmp abs.l", {0x7001, 0x4EF9, kCode >> 16, 0x000A, 0x7009, 0x5480, 0x4AC8}, kCode, false, 4, 14, 0, 3},
    {"jmp (d16,pc)", {0x7001, 0x4EFA, 0x0004, 0x7009, 0x5480, 0x4AC8}, kCode, false, 4, 12, 0, 3},
    // Backward, to code before the jump: moveq #1,%d0; bra.s 1f;
    // 2: addq.l #2,%d0; halt; 1: bra.s 2b
    {"bra.s back", {0x7001, 0x6004, 0x5480, 0x4AC8, 0x60FA}, kCode, false, 5, 10, 0, 3},
    // And before the block's start: 2: addq.l #2,%d0; halt; start:
    // moveq #1,%d0; bra.s 2b
    {"bra.s before the start", {0x5480, 0x4AC8, 0x7001, 0x60F8}, kCode + 4, false, 4, 4, 4, 3},
    // Through two: moveq #1,%d0; bra.s 1f; 2: addq.l #2,%d0; halt;
    // moveq #9,%d0; 1: jmp 2b(%pc)
    {"bra.s, jmp (d16,pc) back", {0x7001, 0x6006, 0x5480, 0x4AC8, 0x7009, 0x4EFA, 0xFFF8}, kCode, false, 5, 14, 0,
     3},
    // To the next page: the block would span two, and is not chained to then.
    {"bra.w to the next page", {0x7001, 0x6000, kNextPage - (kCode + 4)}, kCode, true, 2, 6, 0, 3},
    // Calls end their block: moveq #1,%d0; bsr.s f; halt; moveq #9,%d0;
    // f: addq.l #2,%d0; rts
    {"bsr.s", {0x7001, 0x6104, 0x4AC8, 0x7009, 0x5480, 0x4E75}, kCode, false, 2, 4, 0, 3},
    {"jsr abs.l", {0x7001, 0x4EB9, kCode >> 16, 0x000C, 0x4AC8, 0x7009, 0x5480, 0x4E75}, kCode, false, 2, 8, 0, 3},
};

std::vector<uint16_t> case_code(const ContinueCase &c)
{
    std::vector<uint16_t> code = c.code;
    if (c.far) {
        code.resize((kNextPage - kCode) / 2, 0x4E71);
        code.push_back(0x5480);
        code.push_back(0x4AC8);
    }
    return code;
}

// Runs the case to its halt and checks the registers there; the block at
// its start (null when there is none).
TranslatedBlock *run_case(const ContinueCase &c)
{
    M68kCpuState *env = snippet_machine();
    snippet_load(case_code(c));
    env->PC = c.start;
    env->dregs[1] = 2;
    EXPECT_EQ(snippet_run(), EXC_SEMIHOSTING);
    EXPECT_EQ(env->dregs[0], c.d0);
    EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
    TranslatedBlock **tb = tb_hash_find(c.start, cpu_block_flags(env));
    return tb ? *tb : nullptr;
}

TEST(ContinuedBlock, GoesOnThroughJumpsAheadOnItsPage)
{
    snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    for (const ContinueCase &c : kCases) {
        SCOPED_TRACE(c.name);
        TranslatedBlock *tb = run_case(c);
        ASSERT_NE(tb, nullptr);
        EXPECT_EQ(tb->icount, c.insns);
        EXPECT_EQ(tb->size, c.size);
        EXPECT_EQ(tb->below, c.below);
        EXPECT_EQ(tb->page_addr[1], TB_NO_PAGE);
    }
}

// Under -singlestep the engine marks every block it translates, and the
// front end gives each one instruction: no jump gone through, no loop head.
// The programs end as before.
TEST(ContinuedBlock, NoneUnderSinglestep)
{
    snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    singlestep = 1;
    for (const ContinueCase &c : kCases) {
        SCOPED_TRACE(c.name);
        TranslatedBlock *tb = run_case(c);
        ASSERT_NE(tb, nullptr);
        EXPECT_TRUE(tb->single_insn);
        EXPECT_EQ(tb->icount, 1u);
        EXPECT_EQ(tb->size, 2u); // moveq #1,%d0
        EXPECT_EQ(tb->below, 0u);
        EXPECT_EQ(tb->loop_flags, 0u);
    }
    singlestep = 0;
    TranslatedBlock *tb = run_case(kCases[0]);
    ASSERT_NE(tb, nullptr);
    EXPECT_FALSE(tb->single_insn);
    EXPECT_EQ(tb->icount, kCases[0].insns);
}

// The in_asm item of one run of code from start.
std::string in_asm_log(const std::vector<uint16_t> &code, uint32_t start)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *log = open_memstream(&text, &size);
    snippet_load(code);
    snippet_machine()->PC = start;
    zorv_logfile = log;
    zorv_loglevel = LOG_ITEM_IN_ASM;
    int result = snippet_run();
    zorv_loglevel = 0;
    zorv_logfile = nullptr;
    fclose(log);
    std::string s(text, size);
    free(text);
    EXPECT_EQ(result, EXC_SEMIHOSTING);
    return s;
}

TEST(ContinuedBlock, InAsmShowsTheInstructionsTranslated)
{
    snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    // 2: addq.l #8,%d0; halt; start: moveq #1,%d0; bra.s 1f; moveq #9,%d0;
    // 1: addq.l #2,%d0; bra.s 2b
    std::string log = in_asm_log({0x5080, 0x4AC8, 0x7001, 0x6002, 0x7009, 0x5480, 0x60F2}, kCode + 4);
    EXPECT_EQ(log, "----------------\n"
                   "IN: \n"
                   "0x00010004:  moveq #1,%d0\n"
                   "0x00010006:  bras 0x1000a\n"
                   "0x0001000a:  addql #2,%d0\n"
                   "0x0001000c:  bras 0x10000\n"
                   "0x00010000:  addql #8,%d0\n"
                   "0x00010002:  halt\n"
                   "\n");
}

TEST(ContinuedBlock, BreakpointPastAJumpStopsThere)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    // 2: addq.l #8,%d0; halt; start: moveq #1,%d0; bra.s 1f;
    // moveq #9,%d0; 1: addq.l #2,%d0; bsr.s f; bra.s 2b; f: addq.l #4,%d0; rts
    const std::vector<uint16_t> code = {0x5080, 0x4AC8, 0x7001, 0x6002, 0x7009, 0x5480,
                                        0x6102, 0x60F0, 0x5880, 0x4E75};
    constexpr uint32_t kStart = kCode + 4;
    struct Stop {
        const char *name;
        uint32_t pc;
        bool stops;  // the instruction runs
        uint32_t d0; // at the stop
    };
    const Stop stops[] = {
        {"the target ahead", kCode + 10, true, 1},
        {"the target before the block's start", kCode, true, 7},
        {"the code jumped over", kCode + 8, false, 0},
    };
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.name);
        snippet_load(code);
        env->PC = kStart;
        ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[0], 15u);
        // Again from the start, with the blocks of the first run.
        env->PC = kStart;
        env->dregs[0] = 0;
        ASSERT_EQ(cpu_breakpoint_add(env, stop.pc, BREAKPOINT_DEBUGGER, nullptr), 0);
        int result = snippet_run();
        if (stop.stops) {
            ASSERT_EQ(result, EXIT_DEBUG);
            EXPECT_EQ(env->PC, stop.pc);
            EXPECT_EQ(env->dregs[0], stop.d0);
            EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
            result = snippet_run();
            EXPECT_EQ(result, EXIT_DEBUG) << "the breakpoint stays";
            cpu_breakpoint_remove_at(env, stop.pc, BREAKPOINT_DEBUGGER);
            result = snippet_run();
        } else {
            cpu_breakpoint_remove_at(env, stop.pc, BREAKPOINT_DEBUGGER);
        }
        ASSERT_EQ(result, EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[0], 15u);
        EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
    }
}

} // namespace
