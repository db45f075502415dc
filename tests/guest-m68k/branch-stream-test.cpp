// Random streams of register arithmetic, compares, loads and forward
// conditional branches (which leave a block through its side exit while the
// block goes on), run three times by a loop so that the blocks are chained to
// each other, and compared with a plain model of the instructions: registers
// and CCR at the end, or at a faulting load that ends some streams the PC, the
// fault address and the registers and flags as they were before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint32_t X = 0x10, N = 0x8, Z = 0x4, V = 0x2, C = 0x1;
constexpr uint32_t kLoadAddress = SNIPPET_DATA;
constexpr uint32_t kFaultAddress = SNIPPET_MAPPED_END + 0x100;

struct Insn {
    enum Kind { MOVEQ, ADD, SUB, CMP, ADDQ, SUBQ, LOAD, FAULT, BCC } kind;
    int x, y; // registers; for ADDQ/SUBQ y is the quick value; for BCC x is the condition
    int skip; // BCC: instructions skipped when it is taken
};

struct Model {
    uint32_t d[8];
    uint32_t ccr;
};

uint32_t nz(uint32_t r) { return ((r >> 31) ? N : 0) | (r == 0 ? Z : 0); }

uint32_t add_sub(Model &m, uint32_t a, uint32_t b, bool subtract, bool set_x)
{
    uint64_t wide = subtract ? uint64_t{a} - b : uint64_t{a} + b;
    uint32_t r = static_cast<uint32_t>(wide);
    bool carry = (wide >> 32) != 0;
    bool overflow = subtract ? (((a ^ b) & (a ^ r)) >> 31) != 0 : (((a ^ r) & (b ^ r)) >> 31) != 0;
    uint32_t x = set_x ? (carry ? X : 0) : (m.ccr & X);
    m.ccr = x | nz(r) | (overflow ? V : 0) | (carry ? C : 0);
    return r;
}

uint16_t encode(const Insn &i)
{
    switch (i.kind) {
    case Insn::MOVEQ: return static_cast<uint16_t>(0x7000 | i.x << 9 | (i.y & 0xFF));
    case Insn::ADD: return static_cast<uint16_t>(0xD080 | i.x << 9 | i.y);
    case Insn::SUB: return static_cast<uint16_t>(0x9080 | i.x << 9 | i.y);
    case Insn::CMP: return static_cast<uint16_t>(0xB080 | i.x << 9 | i.y);
    case Insn::ADDQ: return static_cast<uint16_t>(0x5080 | (i.y & 7) << 9 | i.x);
    case Insn::SUBQ: return static_cast<uint16_t>(0x5180 | (i.y & 7) << 9 | i.x);
    case Insn::LOAD: return static_cast<uint16_t>(0x2010 | i.x << 9); // move.l (%a0),%dx
    case Insn::FAULT: return static_cast<uint16_t>(0x2011 | i.x << 9); // move.l (%a1),%dx
    case Insn::BCC: return static_cast<uint16_t>(0x6000 | i.x << 8 | 2 * i.skip);
    }
    return 0;
}

// Runs the stream on the model until its end (returns -1) or a fault (its index).
int model_stream(Model &m, const std::vector<Insn> &stream, uint32_t loaded)
{
    for (size_t k = 0; k < stream.size(); k++) {
        const Insn &i = stream[k];
        uint32_t &dx = m.d[i.x];
        uint32_t quick = i.y == 0 ? 8 : static_cast<uint32_t>(i.y); // ADDQ, SUBQ
        switch (i.kind) {
        case Insn::MOVEQ:
            dx = static_cast<uint32_t>(static_cast<int8_t>(i.y));
            m.ccr = (m.ccr & X) | nz(dx);
            break;
        case Insn::ADD: dx = add_sub(m, dx, m.d[i.y], false, true); break;
        case Insn::SUB: dx = add_sub(m, dx, m.d[i.y], true, true); break;
        case Insn::CMP: add_sub(m, dx, m.d[i.y], true, false); break;
        case Insn::ADDQ: dx = add_sub(m, dx, quick, false, true); break;
        case Insn::SUBQ: dx = add_sub(m, dx, quick, true, true); break;
        case Insn::LOAD:
            dx = loaded;
            m.ccr = (m.ccr & X) | nz(dx);
            break;
        case Insn::FAULT: return static_cast<int>(k);
        case Insn::BCC:
            if (snippet_condition_holds(i.x, m.ccr & 0xF)) {
                k += static_cast<size_t>(i.skip);
            }
            break;
        }
    }
    return -1;
}

TEST(BranchStreams, RandomStreamsWithForwardBranchesMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261216);
    constexpr uint32_t kRounds = 3;
    for (int seed = 0; seed < 300; seed++) {
        SCOPED_TRACE(seed);
        // D7 counts the rounds: the stream never writes it.
        std::vector<Insn> stream;
        size_t length = 8 + rng() % 40;
        bool faults = rng() % 4 == 0;
        for (size_t k = 0; k < length; k++) {
            Insn i{static_cast<Insn::Kind>(rng() % 7), static_cast<int>(rng() % 7),
                   static_cast<int>(rng() % 7), 0};
            if (i.kind == Insn::MOVEQ) {
                i.y = static_cast<int>(rng() % 256) - 128;
            } else if (i.kind == Insn::ADDQ || i.kind == Insn::SUBQ) {
                i.y = static_cast<int>(rng() % 8);
            }
            if (rng() % 3 == 0 && k + 1 < length) {
                // To a later instruction of the stream or just past its end.
                i = Insn{Insn::BCC, 2 + static_cast<int>(rng() % 14), 0,
                         1 + static_cast<int>(rng() % (length - k))};
            }
            stream.push_back(i);
        }
        if (faults) {
            stream.insert(stream.begin() + static_cast<long>(rng() % stream.size()),
                          Insn{Insn::FAULT, static_cast<int>(rng() % 7), 0, 0});
        }
        // A branch never skips past the stream's end into the loop's tail.
        for (size_t k = 0; k < stream.size(); k++) {
            if (stream[k].kind == Insn::BCC && k + 1 + static_cast<size_t>(stream[k].skip) > stream.size()) {
                stream[k].skip = static_cast<int>(stream.size() - k - 1);
                if (stream[k].skip == 0) {
                    stream[k] = Insn{Insn::MOVEQ, 0, 1, 0};
                }
            }
        }
        std::vector<uint16_t> code;
        for (const Insn &i : stream) {
            code.push_back(encode(i));
        }
        // subq.l #1,%d7; bne.s top; halt
        code.push_back(0x5387);
        code.push_back(static_cast<uint16_t>(0x6600 | ((-2 * static_cast<int>(code.size()) - 2) & 0xFF)));
        code.push_back(0x4AC8);
        ASSERT_LT(code.size(), 120u);
        snippet_load(code);

        Model m{};
        for (int r = 0; r < 7; r++) {
            m.d[r] = static_cast<uint32_t>(rng());
            env->dregs[r] = m.d[r];
        }
        uint32_t loaded = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(rng());
        snippet_write32(kLoadAddress, loaded);
        m.d[7] = kRounds;
        env->dregs[7] = kRounds;
        env->aregs[0] = kLoadAddress;
        env->aregs[1] = kFaultAddress;
        m.ccr = rng() % 32;
        env->SR = (env->SR & ~0x1Fu) | m.ccr;

        int fault = -1;
        for (uint32_t round = 0; round < kRounds && fault < 0; round++) {
            fault = model_stream(m, stream, loaded);
            if (fault < 0) {
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
            }
        }
        int result = snippet_run();
        if (fault >= 0) {
            ASSERT_EQ(result, EXC_ACCESS_FAULT);
            EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * static_cast<uint32_t>(fault));
            EXPECT_EQ(env->fault_address, kFaultAddress);
        } else {
            ASSERT_EQ(result, EXC_SEMIHOSTING);
            EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * static_cast<uint32_t>(code.size()));
        }
        for (int r = 0; r < 8; r++) {
            EXPECT_EQ(env->dregs[r], m.d[r]) << "D" << r;
        }
        EXPECT_EQ(env->SR & 0x1F, m.ccr);
    }
}

} // namespace
