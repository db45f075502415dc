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
#include "engine/translation-cache.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint32_t kLoop = SNIPPET_CODE;
constexpr uint32_t kTarget = SNIPPET_CODE + 8;

// The words of the parts, one after the other.
std::vector<uint16_t> words(std::initializer_list<std::vector<uint16_t>> parts)
{
    std::vector<uint16_t> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Writes code at address (big-endian words).
void put(uint32_t address, const std::vector<uint16_t> &code)
{
    for (size_t i = 0; i < code.size(); i++) {
        uint8_t *p = snippet_host(address + 2 * static_cast<uint32_t>(i));
        p[0] = static_cast<uint8_t>(code[i] >> 8);
        p[1] = static_cast<uint8_t>(code[i]);
    }
}

// Writes code over code that ran before and drops the blocks made of it.
void rewrite(uint32_t address, const std::vector<uint16_t> &code)
{
    put(address, code);
    tb_invalidate_range(address, address + 2 * static_cast<uint32_t>(code.size()), 0);
}

// Runs to the next stop, which raises exception at pc with D0, D1 and D4.
void expect_stop(const M68kCpuState *env, int exception, uint32_t pc, uint32_t d0, uint32_t d1, uint32_t d4)
{
    ASSERT_EQ(snippet_run(), exception);
    EXPECT_EQ(env->PC, pc);
    EXPECT_EQ(env->dregs[0], d0);
    EXPECT_EQ(env->dregs[1], d1);
    EXPECT_EQ(env->dregs[4], d4);
}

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

// A direct jump also leaves the stores of registers that the block there
// writes before anything can see them. Once chained, it reaches only a block
// whose entry-dead set holds them: the block made again at that pc with code
// that reads the register or the flags, stops in another way or faults at
// its first access before it writes the register sees the values of the
// jumping block;
// and a first access that comes before the write keeps the register live.
// The loop is made after the block it jumps to (on another page, so that a
// rewrite there keeps the loop), which the second visit reaches chained.
TEST(ChainedRegisters, JumpsSkippingARegisterStoreReachOnlyBlocksThatWriteItFirst)
{
    constexpr uint32_t kFar = SNIPPET_CODE + 0x4000;
    constexpr uint32_t kUnmapped = SNIPPET_MAPPED_END;
    const auto bra_w = [](uint16_t opcode, uint32_t from, uint32_t to) {
        return std::vector<uint16_t>{opcode, static_cast<uint16_t>(to - (from + 2))};
    };
    // moveq #0,%d0; bra.w loop: writes D0 first.
    const std::vector<uint16_t> writes_d0 = words({{0x7000}, bra_w(0x6000, kFar + 2, kLoop)});
    // move.l (%a3)+,%d2; moveq #0,%d0; bra.w loop: an access first.
    const std::vector<uint16_t> loads_first = words({{0x241B, 0x7000}, bra_w(0x6000, kFar + 4, kLoop)});
    // 1: moveq #0,%d0; subq.l #1,%d3; bne.s 1b; moveq #1,%d3; bra.w loop: a
    // loop inside its block.
    const std::vector<uint16_t> loop_writes_d0 =
        words({{0x7000, 0x5383, 0x66FA, 0x7601}, bra_w(0x6000, kFar + 8, kLoop)});
    struct Case {
        const char *name;
        std::vector<uint16_t> first;  // at kFar for the run that starts there
        std::vector<uint16_t> second; // at kFar for a run from the loop, if any
        uint32_t d1_start, a3;        // at the start of the last run
        int exception;
        uint32_t pc, d0, d1, d4; // at the stop of the last run
    };
    const Case cases[] = {
        // add.l %d0,%d4; bra.w loop
        {"rewritten to read it", writes_d0, words({{0xD880}, bra_w(0x6000, kFar + 2, kLoop)}), 3, 0,
         EXC_SEMIHOSTING, kLoop + 10, 1, 0, 5},
        {"a loop rewritten to read it", loop_writes_d0, words({{0xD880}, bra_w(0x6000, kFar + 2, kLoop)}), 3, 0,
         EXC_SEMIHOSTING, kLoop + 10, 1, 0, 5},
        // move.w %ccr,%d4; subq.l #1,%d3; bne.w loop; halt: the second visit
        // sees V of 0x80000000 - 1, the first N.
        {"rewritten to read the flags", writes_d0,
         words({{0x42C4, 0x5383}, bra_w(0x6600, kFar + 4, kLoop), {0x4AC8}}), 0x80000001, 0, EXC_SEMIHOSTING,
         kFar + 10, 0x80000000, 0x7FFFFFFF, 0x02},
        // subq.l #1,%d3; bne.w loop; mov3q #1,%d0 (an A-line trap on m5206)
        {"rewritten to stop", writes_d0, words({{0x5383}, bra_w(0x6600, kFar + 2, kLoop), {0xA340}}), 3, 0,
         EXC_LINE_1010, kFar + 6, 2, 1, 0},
        {"rewritten to fault first", writes_d0, loads_first, 3, kUnmapped - 4, EXC_ACCESS_FAULT, kFar, 2, 1, 0},
        {"faults first", loads_first, {}, 3, kUnmapped - 8, EXC_ACCESS_FAULT, kFar, 2, 1, 0},
    };
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // loop: move.l %d1,%d0; subq.l #1,%d1; bne.w far; halt
        snippet_load(words({{0x2001, 0x5381}, bra_w(0x6600, kLoop + 4, kFar), {0x4AC8}}));
        put(kFar, c.first);
        env->PC = kFar;
        env->dregs[1] = 3;
        env->dregs[3] = 1;
        env->aregs[3] = c.a3;
        if (!c.second.empty()) {
            ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
            ASSERT_EQ(env->dregs[0], 1u);
            rewrite(kFar, c.second);
            env->PC = kLoop;
            env->dregs[1] = c.d1_start;
            env->dregs[3] = 2;
            env->aregs[3] = c.a3;
        }
        expect_stop(env, c.exception, c.pc, c.d0, c.d1, c.d4);
    }
}

// The jump of a block made before the block it reaches leaves what that
// block's first instruction looks like it writes (MOV3Q replaces D0 and sets
// the flags), which a block that raises there instead (MOV3Q is an A-line
// trap on m5206) does not: every stop there sees the values of the jumping
// block, the second one too, when the jump could have been chained.
TEST(ChainedRegisters, AGuessedTargetThatRaisesSeesTheJumpingBlocksValues)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    // loop: move.l %d1,%d0; subq.l #1,%d1; bne.s target; halt; target: mov3q #1,%d0
    snippet_load({0x2001, 0x5381, 0x6602, 0x4AC8, 0xA340});
    env->dregs[1] = 3;
    for (uint32_t d1 = 3; d1 > 1; d1--) {
        SCOPED_TRACE(d1);
        env->PC = kLoop;
        ASSERT_EQ(snippet_run(), EXC_LINE_1010);
        EXPECT_EQ(env->PC, kTarget);
        EXPECT_EQ(env->dregs[0], d1);
        EXPECT_EQ(env->dregs[1], d1 - 1);
        EXPECT_EQ(env->SR & 0x1F, 0x00u);
    }
}

// A return's guarded jump leaves the stores of what the block it guesses it
// returns to (the long at A7 when the return's block is made) writes first:
// a register and the flag fields. The chaining reaches only a block that
// writes them first: a block made again there that reads the register or
// the flags, stops in another way or faults at its first access before it
// writes the register sees the values of the returning block, through the
// guard's way to the loop and its probe; and a first access that comes
// before the write keeps the register live. The function (on another page)
// is made first, guessing at the block after its call, or after that block.
TEST(ChainedReturns, ReturnsSkippingStoresReachOnlyBlocksThatWriteThemFirst)
{
    constexpr uint32_t kFar = SNIPPET_CODE + 0x4000;
    constexpr uint32_t kReturn = kLoop + 4;
    constexpr uint32_t kUnmapped = SNIPPET_MAPPED_END;
    const auto bne_w_loop = [](uint32_t at) {
        return std::vector<uint16_t>{0x6600, static_cast<uint16_t>(kLoop - (at + 2))};
    };
    // moveq #0,%d0; subq.l #1,%d3; bne.w loop; halt: writes D0 first.
    const std::vector<uint16_t> writes_d0 = words({{0x7000, 0x5383}, bne_w_loop(kReturn + 4), {0x4AC8}});
    // move.l (%a3)+,%d2; moveq #0,%d0; subq.l #1,%d3; bne.w loop; halt: an access first.
    const std::vector<uint16_t> loads_first =
        words({{0x241B, 0x7000, 0x5383}, bne_w_loop(kReturn + 6), {0x4AC8}});
    struct Case {
        const char *name;
        std::vector<uint16_t> first;  // at kReturn for the first run
        bool first_made_first;        // the block there is made before the function
        std::vector<uint16_t> second; // at kReturn for a second run, if any
        uint32_t d1_start, d3, a3;    // at the start of the last run
        int exception;
        uint32_t pc, d0, d1, d4; // at the stop of the last run
    };
    const Case cases[] = {
        // add.l %d0,%d4; subq.l #1,%d3; bne.w loop; halt
        {"rewritten to read it", writes_d0, false, words({{0xD880, 0x5383}, bne_w_loop(kReturn + 4), {0x4AC8}}), 0,
         3, 0, EXC_SEMIHOSTING, kReturn + 10, 4, 3, 9},
        {"made first, rewritten to read it", writes_d0, true,
         words({{0xD880, 0x5383}, bne_w_loop(kReturn + 4), {0x4AC8}}), 0, 3, 0, EXC_SEMIHOSTING, kReturn + 10, 4,
         3, 9},
        // move.w %ccr,%d4; subq.l #1,%d3; bne.w loop; halt: Z of the
        // function's MOVEQ.
        {"rewritten to read the flags", writes_d0, false,
         words({{0x42C4, 0x5383}, bne_w_loop(kReturn + 4), {0x4AC8}}), 0x7FFFFFFC, 3, 0, EXC_SEMIHOSTING,
         kReturn + 10, 0x80000000, 0x7FFFFFFF, 0x04},
        // subq.l #1,%d3; bne.w loop; mov3q #1,%d0 (an A-line trap on m5206)
        {"rewritten to stop", writes_d0, false, words({{0x5383}, bne_w_loop(kReturn + 2), {0xA340}}), 0, 2, 0,
         EXC_LINE_1010, kReturn + 6, 3, 2, 0},
        {"rewritten to fault first", writes_d0, false, loads_first, 0, 3, kUnmapped - 4, EXC_ACCESS_FAULT, kReturn,
         3, 2, 0},
        {"faults first", loads_first, false, {}, 0, 5, kUnmapped - 8, EXC_ACCESS_FAULT, kReturn, 4, 3, 0},
        {"made first, faults first", loads_first, true, {}, 0, 5, kUnmapped - 8, EXC_ACCESS_FAULT, kReturn, 4, 3,
         0},
    };
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // loop: bsr.w far; then the code of the case
        snippet_load(words({{0x6100, static_cast<uint16_t>(kFar - (kLoop + 2))}, c.first}));
        // far: addq.l #1,%d1; move.l %d1,%d0; addq.l #1,%d0; moveq #0,%d2; rts
        put(kFar, {0x5281, 0x2001, 0x5280, 0x7400, 0x4E75});
        if (c.first_made_first) {
            // One pass of the block after the call, which ends at its halt
            // or its fault.
            env->PC = kReturn;
            env->dregs[3] = 1;
            env->aregs[3] = kUnmapped - 4;
            snippet_run();
        }
        env->PC = kLoop;
        env->dregs[1] = 0;
        env->dregs[3] = 3;
        env->dregs[4] = 0;
        env->aregs[3] = c.a3;
        if (!c.second.empty()) {
            ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
            ASSERT_EQ(env->dregs[0], 0u);
            ASSERT_EQ(env->dregs[1], 3u);
            rewrite(kReturn, c.second);
            env->PC = kLoop;
        }
        env->dregs[1] = c.d1_start;
        env->dregs[3] = c.d3;
        env->dregs[4] = 0;
        env->aregs[3] = c.a3;
        expect_stop(env, c.exception, c.pc, c.d0, c.d1, c.d4);
    }
}

} // namespace
