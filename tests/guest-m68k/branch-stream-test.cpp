// Random streams of register arithmetic, compares (of registers and of
// immediates, often right before a branch, whose flags the translator then
// sets on each way after the branch), loads and forward conditional branches
// (which leave a block through its side exit while the block goes on), run
// three times by a loop so that the blocks are chained to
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
    enum Kind { MOVEQ, ADD, SUB, CMP, ADDQ, SUBQ, LOAD, CMPI, CMPA, FAULT, BCC } kind;
    int x, y; // registers; for ADDQ/SUBQ y is the quick value; for CMPI the size
              // (0 byte, 1 word, 2 long); for BCC x is the condition
    int skip; // BCC: instructions skipped when it is taken
    uint32_t imm; // CMPI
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

// Flags of the compare a - b of the low `bits` bits, X kept.
uint32_t compare(const Model &m, uint32_t a, uint32_t b, int bits)
{
    uint32_t shift = 32 - static_cast<uint32_t>(bits);
    Model wide = m;
    add_sub(wide, a << shift, b << shift, true, false);
    return wide.ccr;
}

// A BCC's displacement is imm, in bytes.
std::vector<uint16_t> encode(const Insn &i)
{
    switch (i.kind) {
    case Insn::MOVEQ: return {static_cast<uint16_t>(0x7000 | i.x << 9 | (i.y & 0xFF))};
    case Insn::ADD: return {static_cast<uint16_t>(0xD080 | i.x << 9 | i.y)};
    case Insn::SUB: return {static_cast<uint16_t>(0x9080 | i.x << 9 | i.y)};
    case Insn::CMP: return {static_cast<uint16_t>(0xB080 | i.x << 9 | i.y)};
    case Insn::ADDQ: return {static_cast<uint16_t>(0x5080 | (i.y & 7) << 9 | i.x)};
    case Insn::SUBQ: return {static_cast<uint16_t>(0x5180 | (i.y & 7) << 9 | i.x)};
    case Insn::LOAD: return {static_cast<uint16_t>(0x2010 | i.x << 9)}; // move.l (%a0),%dx
    case Insn::CMPI: { // cmpi.b/w/l #imm,%dx
        auto op = static_cast<uint16_t>(0x0C00 | i.y << 6 | i.x);
        if (i.y == 2) {
            return {op, static_cast<uint16_t>(i.imm >> 16), static_cast<uint16_t>(i.imm)};
        }
        return {op, static_cast<uint16_t>(i.y == 0 ? i.imm & 0xFF : i.imm & 0xFFFF)};
    }
    case Insn::CMPA: return {static_cast<uint16_t>(0xB1C0 | i.x << 9 | i.y)}; // cmpa.l %dy,%ax (A0 or A1)
    case Insn::FAULT: return {static_cast<uint16_t>(0x2011 | i.x << 9)}; // move.l (%a1),%dx
    case Insn::BCC: return {static_cast<uint16_t>(0x6000 | i.x << 8 | i.imm)};
    }
    return {};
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
        case Insn::CMPI: {
            int bits = 8 << i.y;
            m.ccr = compare(m, dx, bits == 32 ? i.imm : i.imm & ((1u << bits) - 1), bits);
            break;
        }
        case Insn::CMPA: m.ccr = compare(m, i.x == 0 ? kLoadAddress : kFaultAddress, m.d[i.y], 32); break;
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
            Insn i{static_cast<Insn::Kind>(rng() % 9), static_cast<int>(rng() % 7),
                   static_cast<int>(rng() % 7), 0, 0};
            if (i.kind == Insn::MOVEQ) {
                i.y = static_cast<int>(rng() % 256) - 128;
            } else if (i.kind == Insn::ADDQ || i.kind == Insn::SUBQ) {
                i.y = static_cast<int>(rng() % 8);
            } else if (i.kind == Insn::CMPI) {
                // Small values as often as MOVEQ's, so that EQ holds at times.
                i.y = static_cast<int>(rng() % 3);
                i.imm = rng() % 2 ? static_cast<uint32_t>(static_cast<int>(rng() % 256) - 128)
                                  : static_cast<uint32_t>(rng());
            } else if (i.kind == Insn::CMPA) {
                i.x = static_cast<int>(rng() % 2);
            }
            bool after_compare = !stream.empty() && (stream.back().kind == Insn::CMP ||
                                                     stream.back().kind == Insn::CMPI ||
                                                     stream.back().kind == Insn::CMPA);
            bool branch = after_compare ? rng() % 4 != 0 : rng() % 3 == 0;
            if (branch && k + 1 < length) {
                // To a later instruction of the stream or just past its end.
                i = Insn{Insn::BCC, 2 + static_cast<int>(rng() % 14), 0,
                         1 + static_cast<int>(rng() % (length - k)), 0};
            }
            stream.push_back(i);
        }
        if (faults) {
            // Mostly right after a branch, where the flags of a compare before
            // the branch must be found at the fault.
            size_t at = rng() % stream.size();
            for (size_t k = 0; k < stream.size() && rng() % 4 != 0; k++) {
                if (stream[(at + k) % stream.size()].kind == Insn::BCC) {
                    at = (at + k) % stream.size() + 1;
                    break;
                }
            }
            stream.insert(stream.begin() + static_cast<long>(at),
                          Insn{Insn::FAULT, static_cast<int>(rng() % 7), 0, 0, 0});
        }
        // A branch never skips past the stream's end into the loop's tail.
        for (size_t k = 0; k < stream.size(); k++) {
            if (stream[k].kind == Insn::BCC && k + 1 + static_cast<size_t>(stream[k].skip) > stream.size()) {
                stream[k].skip = static_cast<int>(stream.size() - k - 1);
                if (stream[k].skip == 0) {
                    stream[k] = Insn{Insn::MOVEQ, 0, 1, 0, 0};
                }
            }
        }
        std::vector<uint16_t> code;
        std::vector<uint32_t> start; // word index of each instruction, and of the end
        for (const Insn &i : stream) {
            start.push_back(static_cast<uint32_t>(code.size()));
            std::vector<uint16_t> w = encode(i);
            code.insert(code.end(), w.begin(), w.end());
        }
        start.push_back(static_cast<uint32_t>(code.size()));
        for (size_t k = 0; k < stream.size(); k++) {
            if (stream[k].kind == Insn::BCC) {
                // An 8-bit displacement: skip fewer instructions when they are long.
                auto bytes = [&] {
                    return 2 * (start[k + 1 + static_cast<size_t>(stream[k].skip)] - start[k + 1]);
                };
                while (bytes() > 126) {
                    stream[k].skip--;
                }
                code[start[k]] = static_cast<uint16_t>(code[start[k]] | bytes());
            }
        }
        // subq.l #1,%d7; bne.w top; halt
        code.push_back(0x5387);
        code.push_back(0x6600);
        code.push_back(static_cast<uint16_t>(-2 * static_cast<int>(code.size())));
        code.push_back(0x4AC8);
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
            EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * start[static_cast<size_t>(fault)]);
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
