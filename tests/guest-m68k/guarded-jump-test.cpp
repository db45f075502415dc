// Returns and calls through an address register end their block with a
// guarded direct jump to the last target before the jump-cache probe. The
// guest must see every target as it is: returns to many call sites, a return
// address rewritten on the stack, a call pointer that changes, a continuation
// whose code is rewritten after the jump to it was chained, deep recursion.
// Random call graphs are checked against a model that walks the same graph.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

// Guest code assembled word by word at known addresses.
struct Code {
    std::vector<uint16_t> words;
    uint32_t here() const { return SNIPPET_CODE + 2 * static_cast<uint32_t>(words.size()); }
    void put(std::initializer_list<uint16_t> w) { words.insert(words.end(), w); }
    void put_long(uint16_t opcode, uint32_t value) { put({opcode, uint16_t(value >> 16), uint16_t(value)}); }
    // bsr.w to target, patched later when target is 0.
    size_t bsr(uint32_t target)
    {
        put({0x6100, uint16_t(target - (here() + 2))});
        return words.size() - 1;
    }
    // subq.l #1,%d7; bne.w target
    void count_down(uint32_t target)
    {
        put({0x5387});
        put({0x6600, uint16_t(target - (here() + 2))});
    }
    void patch_bsr(size_t at, uint32_t target)
    {
        words[at] = uint16_t(target - (SNIPPET_CODE + 2 * static_cast<uint32_t>(at)));
    }
};

constexpr uint16_t kRts = 0x4E75, kHalt = 0x4AC8, kJsrA0 = 0x4E90, kMoveaLA0 = 0x207C;
constexpr uint16_t kAddD5D5 = 0xDA85, kAddiD5 = 0x0685, kAddqD4 = 0x5284;

int run(const Code &code)
{
    M68kCpuState *env = snippet_machine();
    snippet_load(code.words);
    env->aregs[7] = SNIPPET_STACK_TOP;
    return snippet_run();
}

// A random acyclic call graph: function i mixes its constant into D5
// (D5 := 2 * D5 + k) and calls functions of higher index by bsr, by jsr (a0)
// with a fixed address, or by jsr (a0) with one of two addresses chosen by
// the loop counter's low bit (a call site with two targets); a call may be
// followed by "addq.l #1,d4", which the function "skip" jumps over on odd
// passes by adding 2 to its return address. The main loop calls function 0
// passes times.
struct Graph {
    struct Call {
        int kind; // 0 bsr, 1 jsr fixed, 2 jsr by parity, 3 bsr skip
        int target, other;
    };
    std::vector<uint32_t> mix;
    std::vector<std::vector<Call>> calls;
};

Graph random_graph(std::mt19937 &rng, int functions)
{
    Graph g;
    for (int i = 0; i < functions; i++) {
        g.mix.push_back(rng());
        std::vector<Graph::Call> calls;
        int n = i + 1 < functions ? int(rng() % 4) : 0;
        for (int c = 0; c < n; c++) {
            int span = functions - 1 - i;
            calls.push_back({int(rng() % 4), i + 1 + int(rng() % span), i + 1 + int(rng() % span)});
        }
        g.calls.push_back(calls);
    }
    return g;
}

void model_call(const Graph &g, int f, uint32_t pass, uint32_t &d5, uint32_t &d4)
{
    d5 = 2 * d5 + g.mix[f];
    for (const Graph::Call &c : g.calls[f]) {
        if (c.kind == 3) {
            if (!(pass & 1))
                d4++;
            continue;
        }
        model_call(g, c.kind == 2 && (pass & 1) ? c.other : c.target, pass, d5, d4);
    }
}

Code assemble(const Graph &g, uint32_t passes)
{
    Code code;
    code.put_long(0x2E3C, passes); // move.l #passes,%d7
    uint32_t loop = code.here();
    size_t to_main = code.bsr(0);
    code.count_down(loop);
    code.put({kHalt});
    // skip: btst #0,%d7; beq.s 1f; addq.l #2,(%a7); 1: rts
    uint32_t skip = code.here();
    code.put({0x0807, 0x0000, 0x6702, 0x5497, kRts});
    std::vector<uint32_t> entry(g.mix.size());
    std::vector<std::pair<size_t, int>> bsr_fixups;
    std::vector<std::pair<size_t, int>> long_fixups;
    for (size_t f = 0; f < g.mix.size(); f++) {
        entry[f] = code.here();
        code.put({kAddD5D5});
        code.put_long(kAddiD5, g.mix[f]);
        for (const Graph::Call &c : g.calls[f]) {
            switch (c.kind) {
            case 0:
                bsr_fixups.push_back({code.bsr(0), c.target});
                break;
            case 1:
                code.put_long(kMoveaLA0, 0);
                long_fixups.push_back({code.words.size() - 2, c.target});
                code.put({kJsrA0});
                break;
            case 2:
                // movea.l #target,%a0; btst #0,%d7; beq.s 1f; movea.l #other,%a0; 1: jsr (%a0)
                code.put_long(kMoveaLA0, 0);
                long_fixups.push_back({code.words.size() - 2, c.target});
                code.put({0x0807, 0x0000, 0x6706});
                code.put_long(kMoveaLA0, 0);
                long_fixups.push_back({code.words.size() - 2, c.other});
                code.put({kJsrA0});
                break;
            default:
                code.bsr(skip);
                code.put({kAddqD4});
                break;
            }
        }
        code.put({kRts});
    }
    code.patch_bsr(to_main, entry[0]);
    for (auto [at, f] : bsr_fixups)
        code.patch_bsr(at, entry[size_t(f)]);
    for (auto [at, f] : long_fixups) {
        code.words[at] = uint16_t(entry[size_t(f)] >> 16);
        code.words[at + 1] = uint16_t(entry[size_t(f)]);
    }
    return code;
}

TEST(GuardedJump, RandomCallGraphsMatchModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(27);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Graph g = random_graph(rng, 2 + round % 9);
        uint32_t passes = 1 + rng() % 40;
        uint32_t d5 = 0, d4 = 0;
        for (uint32_t pass = passes; pass > 0; pass--)
            model_call(g, 0, pass, d5, d4);
        ASSERT_EQ(run(assemble(g, passes)), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[5], d5);
        EXPECT_EQ(env->dregs[4], d4);
        EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
    }
}

// Cases where the target of a chained return or call changes behind the
// jump: each runs a loop of passes whose last pass goes elsewhere.
TEST(GuardedJump, ChangedTargetsAreFollowed)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    constexpr uint32_t kPasses = 20;

    {
        SCOPED_TRACE("continuation rewritten after the return to it was chained");
        // loop: bsr f; cont: addq.l #1,%d4; nop; subq.l #1,%d7; bne loop; halt
        // f: cmpi.l #1,%d7; bne.s 1f; move.l #(addq.l #2,%d4; nop),cont; 1: rts
        Code code;
        code.put_long(0x2E3C, kPasses);
        uint32_t loop = code.here();
        size_t call = code.bsr(0);
        uint32_t cont = code.here();
        code.put({kAddqD4, 0x4E71});
        code.count_down(loop);
        code.put({kHalt});
        code.patch_bsr(call, code.here());
        code.put({0x0C87, 0x0000, 0x0001, 0x660A});
        code.put({0x23FC, 0x5484, 0x4E71, uint16_t(cont >> 16), uint16_t(cont)});
        code.put({kRts});
        ASSERT_EQ(run(code), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[4], (kPasses - 1) + 2);
    }
    {
        SCOPED_TRACE("return address rewritten on the last pass");
        // loop: bsr f; addq.l #1,%d4; subq.l #1,%d7; bne loop; halt; addq.l #8,%d4; halt
        // f: cmpi.l #1,%d7; bne.s 1f; move.l #other,(%a7); 1: rts
        Code code;
        code.put_long(0x2E3C, kPasses);
        uint32_t loop = code.here();
        size_t call = code.bsr(0);
        code.put({kAddqD4});
        code.count_down(loop);
        code.put({kHalt});
        uint32_t other = code.here();
        code.put({0x5084, kHalt});
        code.patch_bsr(call, code.here());
        code.put({0x0C87, 0x0000, 0x0001, 0x6606});
        code.put({0x2EBC, uint16_t(other >> 16), uint16_t(other)});
        code.put({kRts});
        ASSERT_EQ(run(code), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[4], (kPasses - 1) + 8);
        EXPECT_EQ(env->PC, other + 4);
    }
    {
        SCOPED_TRACE("call pointer changed on the last pass");
        // movea.l #f,%a0; loop: cmpi.l #1,%d7; bne.s 1f; movea.l #g,%a0;
        // 1: jsr (%a0); subq.l #1,%d7; bne loop; halt
        // f: addq.l #1,%d4; rts    g: addq.l #8,%d4; rts
        Code code;
        code.put_long(0x2E3C, kPasses);
        code.put_long(kMoveaLA0, 0);
        size_t f_at = code.words.size() - 2;
        uint32_t loop = code.here();
        code.put({0x0C87, 0x0000, 0x0001, 0x6606});
        code.put_long(kMoveaLA0, 0);
        size_t g_at = code.words.size() - 2;
        code.put({kJsrA0});
        code.count_down(loop);
        code.put({kHalt});
        uint32_t f = code.here();
        code.put({kAddqD4, kRts});
        uint32_t g = code.here();
        code.put({0x5084, kRts});
        code.words[f_at] = uint16_t(f >> 16), code.words[f_at + 1] = uint16_t(f);
        code.words[g_at] = uint16_t(g >> 16), code.words[g_at + 1] = uint16_t(g);
        ASSERT_EQ(run(code), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[4], (kPasses - 1) + 8);
    }
    {
        SCOPED_TRACE("deep recursion");
        // move.l #depth,%d6; bsr r; halt
        // r: addq.l #1,%d4; subq.l #1,%d6; beq.s 1f; bsr r; 1: add.l %d4,%d5; rts
        constexpr uint32_t kDepth = 5000;
        Code code;
        code.put_long(0x2C3C, kDepth);
        size_t call = code.bsr(0);
        code.put({kHalt});
        uint32_t r = code.here();
        code.patch_bsr(call, r);
        code.put({kAddqD4, 0x5386, 0x6704});
        code.bsr(r);
        code.put({0xDA84, kRts});
        ASSERT_EQ(run(code), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[4], kDepth);
        EXPECT_EQ(env->dregs[5], kDepth * kDepth);
        EXPECT_EQ(env->aregs[7], SNIPPET_STACK_TOP);
    }
}

} // namespace
