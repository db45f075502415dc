// Indexed jumps (a switch's dispatch) end their block with a probe of the
// block's own site cache before the jump cache. Random bytecode loops
// dispatch through every indexed form (PC- and An-relative, data or address
// register index, negative indices, scales 1, 2 and 4, gcc's table of word
// offsets) and are checked against a model; on one pass the program
// rewrites a case's code, on another a table entry, while the site cache
// holds the blocks they lead to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"

#include "tests/guest-m68k/snippet-machine.h"

namespace {

struct Code {
    std::vector<uint16_t> words;
    uint32_t here() const { return SNIPPET_CODE + 2 * static_cast<uint32_t>(words.size()); }
    size_t at() const { return words.size(); }
    void put(std::initializer_list<uint16_t> w) { words.insert(words.end(), w); }
    void put_long(uint16_t opcode, uint32_t value) { put({opcode, uint16_t(value >> 16), uint16_t(value)}); }
    uint32_t address(size_t index) const { return SNIPPET_CODE + 2 * static_cast<uint32_t>(index); }
};

enum Form {
    FORM_PC_BRA,   // jmp (d8,pc,d0) into a table of bra.w
    FORM_AN_BRA,   // jmp (d8,a1,d0) into a table of bra.w
    FORM_PC_NEG,   // jmp (d8,pc,d0) with d0 negative, the table before the jump
    FORM_GCC,      // move.w (d8,pc,d0.l*2),d1; ext.l d1; jmp (2,pc,d1.l)
    FORMS
};

struct Program {
    Form form;
    int scale;      // log2 of the index scale (bra.w tables)
    bool areg_index; // the bra.w forms: the index in A2
    int8_t an_disp; // d8 of the An form
    int cases;
    std::vector<uint8_t> ops;
    std::vector<uint32_t> mix;
    uint32_t passes;
    uint32_t rewrite_pass; // on this pass, before the ops:
    int rewritten_case;    // its addi immediate becomes new_mix
    uint32_t new_mix;
    uint32_t retarget_pass; // on this pass, after any rewrite:
    int retargeted_op;      // its table entry leads to case new_target
    int new_target;
    bool same_index = false; // the cases 256 bytes apart: one site cache index
};

Program random_program(std::mt19937 &rng, int round)
{
    Program p;
    p.form = Form(round % FORMS);
    p.scale = int(rng() % 3);
    p.areg_index = rng() % 2;
    p.an_disp = int8_t(int(rng() % 33) - 16);
    p.cases = 2 + int(rng() % 29);
    for (int i = 0; i < p.cases; i++)
        p.mix.push_back(rng());
    int n = 1 + int(rng() % 60);
    for (int i = 0; i < n; i++)
        p.ops.push_back(uint8_t(rng() % uint32_t(p.cases)));
    p.passes = 2 + rng() % 30;
    p.rewrite_pass = 1 + rng() % p.passes;
    p.retarget_pass = 1 + rng() % p.passes;
    p.rewritten_case = p.ops[rng() % p.ops.size()];
    p.new_mix = rng();
    p.retargeted_op = p.ops[rng() % p.ops.size()];
    p.new_target = int(rng() % uint32_t(p.cases));
    return p;
}

uint32_t model(const Program &p)
{
    std::vector<uint32_t> mix = p.mix;
    std::vector<int> target(size_t(p.cases));
    for (int i = 0; i < p.cases; i++)
        target[size_t(i)] = i;
    uint32_t d5 = 0;
    for (uint32_t pass = p.passes; pass > 0; pass--) {
        if (pass == p.rewrite_pass)
            mix[size_t(p.rewritten_case)] = p.new_mix;
        if (pass == p.retarget_pass)
            target[size_t(p.retargeted_op)] = p.new_target;
        for (uint8_t op : p.ops)
            d5 = 2 * d5 + mix[size_t(target[op])];
    }
    return d5;
}

// d5 := 2 * d5 + mix[case] for each op of the data; the ops at SNIPPET_DATA.
Code assemble(const Program &p)
{
    const bool gcc = p.form == FORM_GCC;
    const int scale = gcc ? 1 : p.scale;
    Code code;
    code.put_long(0x2E3C, p.passes); // move.l #passes,%d7
    const uint32_t outer = code.here();
    // cmpi.l #rewrite_pass,%d7; bne.s 1f; move.l #new_mix,<immediate>.l; 1:
    // cmpi.l #retarget_pass,%d7; bne.s 1f; move.w #entry,<table entry>.l; 1:
    code.put_long(0x0C87, p.rewrite_pass);
    code.put({0x660A});
    const size_t mix_store = code.at();
    code.put({0x23FC, uint16_t(p.new_mix >> 16), uint16_t(p.new_mix), 0, 0});
    code.put_long(0x0C87, p.retarget_pass);
    code.put({0x6608});
    const size_t entry_store = code.at();
    code.put({0x33FC, 0, 0, 0});
    code.put_long(0x41F9, SNIPPET_DATA);               // lea DATA,%a0
    code.put_long(0x2C3C, uint32_t(p.ops.size()));    // move.l #n,%d6
    const uint32_t inner = code.here();
    code.put({0x7000, 0x1018}); // moveq #0,%d0; move.b (%a0)+,%d0
    const int shift = gcc ? 0 : 2 - scale;
    if (shift > 0)
        code.put({uint16_t(0xE188 | (shift << 9))}); // lsl.l #shift,%d0
    const uint32_t entry_size = gcc ? 2 : 4;
    const uint32_t table_bytes = entry_size * uint32_t(p.cases);
    size_t table = 0;   // index of the table's first word
    size_t an_load = 0; // lea of the An form
    uint32_t offset_base = 0;
    if (p.form == FORM_PC_NEG) {
        // subi.l #table_bytes >> scale,%d0; bra.s over the table; table; jmp
        code.put_long(0x0480, table_bytes >> scale);
        code.put({uint16_t(0x6000 | table_bytes)});
        table = code.at();
        code.words.resize(code.words.size() + table_bytes / 2);
        const uint32_t ext = code.here() + 2;
        const int32_t d8 = int32_t(code.address(table) + table_bytes) - int32_t(ext);
        code.put({0x4EFB, uint16_t(0x0800 | (scale << 9) | (uint32_t(d8) & 0xFF))});
    } else if (p.form == FORM_PC_BRA || p.form == FORM_AN_BRA) {
        uint16_t index = 0x0800; // d0.l
        if (p.areg_index) {
            code.put({0x2440}); // movea.l %d0,%a2
            index = 0xA800;     // a2.l
        }
        if (p.form == FORM_PC_BRA) {
            code.put({0x4EFB, uint16_t(index | (scale << 9) | 2)});
        } else {
            an_load = code.at();
            code.put({0x43F9, 0, 0}); // lea table - d8,%a1 (patched)
            code.put({0x4EF1, uint16_t(index | (scale << 9) | (uint8_t(p.an_disp)))});
        }
        table = code.at();
        code.words.resize(code.words.size() + table_bytes / 2);
    } else {
        // move.w (d8,pc,d0.l*2),%d1; ext.l %d1; jmp (2,pc,%d1.l); table
        const size_t move = code.at();
        code.put({0x323B, 0, 0x48C1, 0x4EFB, 0x1802});
        table = code.at();
        offset_base = code.address(table);
        code.words[move + 1] = uint16_t(0x0A00 | ((code.address(table) - (code.address(move) + 2)) & 0xFF));
        code.words.resize(code.words.size() + table_bytes / 2);
    }
    // The cases on pages of their own: a store into one leaves the
    // dispatch's block and its site cache in place.
    while (code.here() % 0x4000 != 0)
        code.put({0x4E71});
    std::vector<uint32_t> body(size_t(p.cases));
    std::vector<size_t> to_next;
    for (int i = 0; i < p.cases; i++) {
        body[size_t(i)] = code.here();
        // add.l %d5,%d5; addi.l #mix,%d5; bra.w next
        code.put({0xDA85});
        code.put_long(0x0685, p.mix[size_t(i)]);
        if (i == p.rewritten_case) {
            const uint32_t immediate = code.here() - 4;
            code.words[mix_store + 3] = uint16_t(immediate >> 16);
            code.words[mix_store + 4] = uint16_t(immediate);
        }
        to_next.push_back(code.at());
        code.put({0x6000, 0});
        while (p.same_index && (code.here() - body[0]) % 256 != 0)
            code.put({0x4E71});
    }
    const uint32_t next = code.here();
    for (size_t at : to_next)
        code.words[at + 1] = uint16_t(next - (code.address(at) + 2));
    code.put({0x5386, 0x6600, uint16_t(inner - (code.here() + 4))}); // subq.l #1,%d6; bne.w inner
    code.put({0x5387, 0x6600, uint16_t(outer - (code.here() + 4))}); // subq.l #1,%d7; bne.w outer
    code.put({0x4AC8});                                               // halt
    // The table: bra.w to each case, or each case's offset from the table.
    auto entry = [&](int op, int target) -> uint16_t {
        const uint32_t place = code.address(table) + entry_size * uint32_t(op);
        return gcc ? uint16_t(body[size_t(target)] - offset_base) : uint16_t(body[size_t(target)] - (place + 2));
    };
    for (int i = 0; i < p.cases; i++) {
        const size_t w = table + size_t(i) * entry_size / 2;
        if (gcc) {
            code.words[w] = entry(i, i);
        } else {
            code.words[w] = 0x6000;
            code.words[w + 1] = entry(i, i);
        }
    }
    const uint32_t entry_word = code.address(table) + entry_size * uint32_t(p.retargeted_op) + (gcc ? 0 : 2);
    code.words[entry_store + 1] = entry(p.retargeted_op, p.new_target);
    code.words[entry_store + 2] = uint16_t(entry_word >> 16);
    code.words[entry_store + 3] = uint16_t(entry_word);
    if (p.form == FORM_AN_BRA) {
        const uint32_t base = code.address(table) - uint32_t(int32_t(p.an_disp));
        code.words[an_load + 1] = uint16_t(base >> 16);
        code.words[an_load + 2] = uint16_t(base);
    }
    return code;
}

void run_and_check(M68kCpuState *env, const Program &p)
{
    Code code = assemble(p);
    snippet_load(code.words);
    for (size_t i = 0; i < p.ops.size(); i++)
        snippet_host(SNIPPET_DATA)[i] = p.ops[i];
    env->aregs[7] = SNIPPET_STACK_TOP;
    ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING) << "pc " << std::hex << env->PC;
    EXPECT_EQ(env->dregs[5], model(p));
    EXPECT_EQ(env->dregs[7], 0u);
}

// Random programs of every form from the seed, checked against the model.
void run_random_programs(uint32_t seed, int rounds, bool same_index)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]);
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        Program p = random_program(rng, round);
        p.same_index = same_index;
        SCOPED_TRACE(testing::Message() << "form " << p.form << " scale " << p.scale << " areg " << p.areg_index
                                        << " cases " << p.cases << " ops " << p.ops.size());
        run_and_check(env, p);
    }
}

TEST(SwitchJump, RandomDispatchLoopsMatchModel)
{
    run_random_programs(34, 120, false);
}

// Every case at the same low byte of its address, so that all of them share
// one entry of the site cache: each dispatch must reach its own case, also
// after a case's code was rewritten or a table entry changed.
TEST(SwitchJump, CasesSharingOneEntryMatchModel)
{
    run_random_programs(36, 40, true);
}

// The same loop run again after its code was loaded anew (a new translation
// of every block): the site caches of the blocks the load replaced must not
// send the new code to the old blocks.
TEST(SwitchJump, ReloadedCodeFindsNewBlocks)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]);
    std::mt19937 rng(35);
    Program p = random_program(rng, FORM_PC_BRA);
    p.passes = 20;
    p.rewrite_pass = 0;
    p.retarget_pass = 0;
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE(run);
        for (uint32_t &m : p.mix)
            m = rng();
        Code code = assemble(p);
        snippet_load(code.words);
        for (size_t i = 0; i < p.ops.size(); i++)
            snippet_host(SNIPPET_DATA)[i] = p.ops[i];
        env->aregs[7] = SNIPPET_STACK_TOP;
        ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
        EXPECT_EQ(env->dregs[5], model(p));
    }
}

void request_exit(int) { cpu_request_exit(snippet_machine()); }

// A dispatch loop that never ends, whose cases jump straight back to the
// dispatch: once its site cache holds every case, no block of the loop
// passes the probe's requests test. An exit request (from a host signal, as
// for a guest signal) must still end it, by cutting the site cache.
TEST(SwitchJump, ExitRequestEndsLoopThroughSiteCache)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[2]);
    constexpr int kCases = 12;
    Code code;
    code.put_long(0x41F9, SNIPPET_DATA); // lea DATA,%a0
    code.put({0x7C00});                  // moveq #0,%d6
    const uint32_t dispatch = code.here();
    // addq.l #1,%d6; moveq #63,%d1; and.l %d1,%d6; moveq #0,%d0;
    // move.b (0,%a0,%d6.l),%d0; lsl.l #2,%d0; jmp (2,%pc,%d0.l)
    code.put({0x5286, 0x723F, 0xCC81, 0x7000, 0x1030, 0x6800, 0xE588, 0x4EFB, 0x0802});
    const size_t table = code.at();
    code.words.resize(code.words.size() + 2 * kCases);
    for (int i = 0; i < kCases; i++) {
        const uint32_t place = code.address(table + 2 * size_t(i));
        code.words[table + 2 * size_t(i)] = 0x6000;
        code.words[table + 2 * size_t(i) + 1] = uint16_t(code.here() - (place + 2));
        code.put({0xDA85});
        code.put_long(0x0685, uint32_t(i + 1));
        code.put({0x6000, uint16_t(dispatch - (code.here() + 2))});
    }
    snippet_load(code.words);
    for (uint32_t i = 0; i < 64; i++)
        snippet_host(SNIPPET_DATA)[i] = uint8_t((i * 7) % kCases);
    struct sigaction action = {};
    action.sa_handler = request_exit;
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        // Every 50 ms: a request that comes while the loop is still being
        // translated is followed by one that finds it running.
        itimerval timer = {{0, 50000}, {0, 50000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        int result = cpu_execute(env);
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_EQ(result, EXIT_INTERRUPTED);
        env->exit_requested = 0;
    }
    sigaction(SIGALRM, &old, nullptr);
}

} // namespace
