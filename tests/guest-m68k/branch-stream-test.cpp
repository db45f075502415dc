// Random streams of register arithmetic (ADDX chains, three-operand adds
// into an address register as MOVEA and ADDQ write them, a word at an
// absolute address read, added to and written back), compares (of registers
// and of immediates, often right before a branch, whose flags the translator
// then sets on each way after the branch), loads and forward conditional branches
// (which leave a block through its side exit while the block goes on), run
// three times by a loop so that the blocks are chained to
// each other, and compared with a plain model of the instructions: registers
// and CCR at the end, or at a faulting load that ends some streams the PC, the
// fault address and the registers and flags as they were before it. Streams
// with jumps and calls to fixed addresses (which a block's translation goes
// on through when they lead forward on its page) check the stack as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/execution-loop.h"
#include "engine/translation-cache.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint32_t X = 0x10, N = 0x8, Z = 0x4, V = 0x2, C = 0x1;
constexpr uint32_t kLoadAddress = SNIPPET_DATA;
constexpr uint32_t kFaultAddress = SNIPPET_MAPPED_END + 0x100;
constexpr uint32_t kAbsAddress = SNIPPET_DATA + 0x100; // ABSRMW's word

struct Insn {
    enum Kind {
        MOVEQ, ADD, SUB, CMP, ADDQ, SUBQ, LOAD, CMPI, CMPA, FAULT, BCC, JUMP, CALL, WALK, LEAVE, ADDX, ADDR3, ABSRMW,
        REPEAT, ADDI, SUBI, MOVE, FAULTADD, NEG
    } kind;
    int x, y; // registers (for ADDR3 y 7 is A0, for ADD and SUB A2); for ADDQ/SUBQ y is the quick value; for CMPI the size
              // (0 byte, 1 word, 2 long); for BCC and LEAVE x is the condition, for
              // LEAVE y the exit it leaves for; for JUMP and CALL x is the form
              // (kJumpForms), for CALL y the subroutine, for JUMP y - 1 the stub it
              // goes through (none when 0)
    int skip; // BCC, JUMP: instructions skipped when it is taken
    uint32_t imm; // CMPI, ADDI, SUBI; CALL: the return address; ADDR3, ABSRMW: the quick value
};

// The forms of JUMP and CALL and their lengths in words: BRA.S (BSR.S and a
// NOP, or BSR.W where the byte does not reach), BRA.W, JMP/JSR abs.l,
// JMP/JSR (d16,PC).
constexpr int kJumpForms = 4;
constexpr uint32_t kJumpWords[2][kJumpForms] = {{1, 2, 3, 2}, {2, 2, 3, 2}};

struct Model {
    uint32_t d[8];
    uint32_t ccr;
    uint32_t a7 = SNIPPET_STACK_TOP;
    uint32_t ret = 0; // the last return address pushed
    uint32_t a2 = 0;  // WALK's address
    uint32_t a3 = 0;  // ADDR3's sum
    uint32_t abs = 0; // the word at kAbsAddress
    int left = -1;    // the exit a taken LEAVE left for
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
    case Insn::ADD: return {static_cast<uint16_t>(0xD080 | i.x << 9 | (i.y == 7 ? 0xA : i.y))};
    case Insn::SUB: return {static_cast<uint16_t>(0x9080 | i.x << 9 | (i.y == 7 ? 0xA : i.y))};
    case Insn::ADDI: // addi.l, subi.l #imm,%dx
    case Insn::SUBI:
        return {static_cast<uint16_t>((i.kind == Insn::ADDI ? 0x0680 : 0x0480) | i.x), static_cast<uint16_t>(i.imm >> 16),
                static_cast<uint16_t>(i.imm)};
    case Insn::MOVE: return {static_cast<uint16_t>(0x2000 | i.x << 9 | i.y)};      // move.l %dy,%dx
    case Insn::FAULTADD: return {static_cast<uint16_t>(0xD091 | i.x << 9)}; // add.l (%a1),%dx
    case Insn::NEG: return {static_cast<uint16_t>(0x4480 | i.x)};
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
    case Insn::WALK: return {static_cast<uint16_t>(0x201A | i.x << 9)};  // move.l (%a2)+,%dx
    case Insn::ADDX: return {static_cast<uint16_t>(0xD180 | i.x << 9 | i.y)}; // addx.l %dy,%dx
    case Insn::ADDR3: // movea.l %dy (or %a0),%a3; addq.l #imm,%a3; move.l %a3,%dx
        return {static_cast<uint16_t>(i.y == 7 ? 0x2648 : 0x2640 | i.y), static_cast<uint16_t>(0x508B | (i.imm & 7) << 9),
                static_cast<uint16_t>(0x200B | i.x << 9)};
    case Insn::ABSRMW: // move.l (kAbsAddress).l,%dx; addq.l #imm,%dx; move.l %dx,(kAbsAddress).l
        return {static_cast<uint16_t>(0x2039 | i.x << 9), kAbsAddress >> 16, kAbsAddress & 0xFFFF,
                static_cast<uint16_t>(0x5080 | (i.imm & 7) << 9 | i.x), static_cast<uint16_t>(0x23C0 | i.x),
                kAbsAddress >> 16, kAbsAddress & 0xFFFF};
    case Insn::LEAVE:
    case Insn::BCC: return {static_cast<uint16_t>(0x6000 | i.x << 8 | i.imm)};
    case Insn::REPEAT: return {0x5387, 0x6E00, 0}; // subq.l #1,%d7; bgt.w top (set once laid out)
    case Insn::JUMP:
    case Insn::CALL: // the words are set once the code is laid out
        return std::vector<uint16_t>(kJumpWords[i.kind == Insn::CALL][i.x], 0x4E71);
    }
    return {};
}

// Runs the stream on the model until its end (returns -1) or a fault (its
// index); a CALL pushes its return address and runs its subroutine through
// call, a JUMP through a stub its stub, and -2 is a fault there (which call
// notes); -3 is a taken LEAVE, -4 a taken REPEAT (back to the stream's
// start). WALK loads the word at a2 (as LOAD does), and faults at the end of
// the mapped area.
int model_stream(Model &m, const std::vector<Insn> &stream, uint32_t loaded,
                 const std::function<bool(const Insn &)> &call = nullptr, std::vector<int> *taken = nullptr)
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
        case Insn::ADD: dx = add_sub(m, dx, i.y == 7 ? m.a2 : m.d[i.y], false, true); break;
        case Insn::SUB: dx = add_sub(m, dx, i.y == 7 ? m.a2 : m.d[i.y], true, true); break;
        case Insn::ADDI: dx = add_sub(m, dx, i.imm, false, true); break;
        case Insn::SUBI: dx = add_sub(m, dx, i.imm, true, true); break;
        case Insn::NEG: dx = add_sub(m, 0, dx, true, true); break;
        case Insn::MOVE:
            dx = m.d[i.y];
            m.ccr = (m.ccr & X) | nz(dx);
            break;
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
        case Insn::ADDX: {
            const uint64_t wide = uint64_t{dx} + m.d[i.y] + ((m.ccr & X) ? 1 : 0);
            const uint32_t r = static_cast<uint32_t>(wide);
            const bool carry = (wide >> 32) != 0, overflow = (((dx ^ r) & (m.d[i.y] ^ r)) >> 31) != 0;
            // Z only cleared, by a sum that is not zero.
            m.ccr = (carry ? X | C : 0) | (r >> 31 ? N : 0) | (r == 0 ? m.ccr & Z : 0) | (overflow ? V : 0);
            dx = r;
            break;
        }
        case Insn::ADDR3:
            m.a3 = (i.y == 7 ? kLoadAddress : m.d[i.y]) + i.imm;
            dx = m.a3;
            m.ccr = (m.ccr & X) | nz(dx);
            break;
        case Insn::ABSRMW:
            dx = add_sub(m, m.abs, i.imm, false, true);
            m.abs = dx;
            m.ccr = (m.ccr & X) | nz(dx);
            break;
        case Insn::FAULT:
        case Insn::FAULTADD: return static_cast<int>(k);
        case Insn::WALK:
            if (m.a2 >= SNIPPET_MAPPED_END) {
                return static_cast<int>(k);
            }
            m.a2 += 4;
            dx = loaded;
            m.ccr = (m.ccr & X) | nz(dx);
            break;
        case Insn::LEAVE:
            if (snippet_condition_holds(i.x, m.ccr & 0xF)) {
                m.left = i.y;
                return -3;
            }
            break;
        case Insn::BCC:
            if (snippet_condition_holds(i.x, m.ccr & 0xF)) {
                if (taken != nullptr) {
                    (*taken)[k]++;
                }
                k += static_cast<size_t>(i.skip);
            }
            break;
        case Insn::REPEAT:
            m.d[7] = add_sub(m, m.d[7], 1, true, true);
            if (snippet_condition_holds(0xE, m.ccr & 0xF)) {
                return -4;
            }
            break;
        case Insn::JUMP:
            if (i.y > 0 && !call(i)) {
                return -2;
            }
            k += static_cast<size_t>(i.skip);
            break;
        case Insn::CALL:
            m.a7 -= 4;
            m.ret = i.imm;
            if (!call(i)) {
                return -2;
            }
            m.a7 += 4;
            break;
        }
    }
    return -1;
}

// An instruction of the kinds that neither branch nor fault.
Insn random_insn(std::mt19937 &rng)
{
    static const Insn::Kind kinds[] = {Insn::MOVEQ, Insn::ADD,  Insn::SUB,  Insn::CMP,   Insn::ADDQ,  Insn::SUBQ,
                                       Insn::LOAD,  Insn::CMPI, Insn::CMPA, Insn::ADDX, Insn::ADDR3, Insn::ABSRMW};
    Insn i{kinds[rng() % std::size(kinds)], static_cast<int>(rng() % 7), static_cast<int>(rng() % 7), 0, 0};
    if (i.kind == Insn::ADDR3 || i.kind == Insn::ABSRMW) {
        i.imm = 1 + rng() % 8;
        if (i.kind == Insn::ADDR3 && rng() % 3 == 0)
            i.y = 7;
    } else if (i.kind == Insn::MOVEQ) {
        i.y = static_cast<int>(rng() % 256) - 128;
    } else if (i.kind == Insn::ADDQ || i.kind == Insn::SUBQ) {
        i.y = static_cast<int>(rng() % 8);
    } else if (i.kind == Insn::CMPI) {
        // Small values as often as MOVEQ's, so that EQ holds at times.
        i.y = static_cast<int>(rng() % 3);
        i.imm = rng() % 2 ? static_cast<uint32_t>(static_cast<int>(rng() % 256) - 128) : static_cast<uint32_t>(rng());
    } else if (i.kind == Insn::CMPA) {
        i.x = static_cast<int>(rng() % 2);
    }
    return i;
}

// A branch never skips past the stream's end into the loop's tail.
void clamp_skips(std::vector<Insn> &stream)
{
    for (size_t k = 0; k < stream.size(); k++) {
        Insn &i = stream[k];
        if ((i.kind == Insn::BCC || i.kind == Insn::JUMP) && k + 1 + static_cast<size_t>(i.skip) > stream.size()) {
            i.skip = static_cast<int>(stream.size() - k - 1);
        }
        if (i.skip == 0 && i.kind == Insn::BCC) {
            i = Insn{Insn::MOVEQ, 0, 1, 0, 0};
        } else if (i.skip == 0 && i.kind == Insn::JUMP && i.x == 0) {
            i.x = 1; // a BRA.S of no bytes is a BRA.W
        }
    }
}

// The bytes that the 8-bit displacement of the branch stream[k] skips,
// skipping fewer instructions when they are long; start: the word index of
// each instruction, and of the end.
uint32_t short_displacement(std::vector<Insn> &stream, const std::vector<uint32_t> &start, size_t k)
{
    auto bytes = [&] { return 2 * (start[k + 1 + static_cast<size_t>(stream[k].skip)] - start[k + 1]); };
    while (bytes() > 126) {
        stream[k].skip--;
    }
    return bytes();
}

// The words of the stream's instructions; start: the word index of each
// instruction, and of the end.
std::vector<uint16_t> lay_out(const std::vector<Insn> &stream, std::vector<uint32_t> *start)
{
    std::vector<uint16_t> code;
    for (const Insn &i : stream) {
        start->push_back(static_cast<uint32_t>(code.size()));
        std::vector<uint16_t> w = encode(i);
        code.insert(code.end(), w.begin(), w.end());
    }
    start->push_back(static_cast<uint32_t>(code.size()));
    return code;
}

// D0-D6, A3, CCR, the loaded word and ABSRMW's at random, D7 the rounds, A0
// and A1 the load and fault addresses, on the machine and in the model;
// returns the loaded word.
uint32_t random_machine(M68kCpuState *env, Model &m, std::mt19937 &rng, uint32_t rounds)
{
    for (int r = 0; r < 7; r++) {
        m.d[r] = static_cast<uint32_t>(rng());
        env->dregs[r] = m.d[r];
    }
    uint32_t loaded = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(rng());
    snippet_write32(kLoadAddress, loaded);
    m.d[7] = rounds;
    env->dregs[7] = rounds;
    env->aregs[0] = kLoadAddress;
    env->aregs[1] = kFaultAddress;
    m.a3 = static_cast<uint32_t>(rng());
    env->aregs[3] = m.a3;
    m.abs = rng() % 4 == 0 ? 0xFFFFFFFFu - rng() % 8 : static_cast<uint32_t>(rng());
    snippet_write32(kAbsAddress, m.abs);
    m.ccr = rng() % 32;
    env->SR = (env->SR & ~0x1Fu) | m.ccr;
    return loaded;
}

void expect_model(const M68kCpuState *env, const Model &m)
{
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(env->dregs[r], m.d[r]) << "D" << r;
    }
    EXPECT_EQ(env->SR & 0x1F, m.ccr);
    EXPECT_EQ(env->aregs[3], m.a3);
    EXPECT_EQ(snippet_read32(kAbsAddress), m.abs);
}

// The stream's words with its branches' displacements, then
// subq.l #1,%d7; bne.w top; halt; start as lay_out's.
std::vector<uint16_t> lay_out_loop(std::vector<Insn> &stream, std::vector<uint32_t> *start)
{
    std::vector<uint16_t> code = lay_out(stream, start);
    for (size_t k = 0; k < stream.size(); k++) {
        if (stream[k].kind == Insn::BCC) {
            code[(*start)[k]] = static_cast<uint16_t>(code[(*start)[k]] | short_displacement(stream, *start, k));
        }
    }
    code.push_back(0x5387);
    code.push_back(0x6600);
    code.push_back(static_cast<uint16_t>(-2 * static_cast<int>(code.size())));
    code.push_back(0x4AC8);
    return code;
}

// Runs the code of lay_out_loop (code_words long), which stops at the halt
// or at the faulting load stream[fault], and checks the stop and the model.
void expect_loop_run(const M68kCpuState *env, const Model &m, const std::vector<uint32_t> &start,
                     size_t code_words, int fault)
{
    int result = snippet_run();
    if (fault >= 0) {
        ASSERT_EQ(result, EXC_ACCESS_FAULT);
        EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * start[static_cast<size_t>(fault)]);
        EXPECT_EQ(env->fault_address, kFaultAddress);
    } else {
        ASSERT_EQ(result, EXC_SEMIHOSTING);
        EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * static_cast<uint32_t>(code_words));
    }
    expect_model(env, m);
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
            Insn i = random_insn(rng);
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
        clamp_skips(stream);
        std::vector<uint32_t> start; // word index of each instruction, and of the end
        std::vector<uint16_t> code = lay_out_loop(stream, &start);
        snippet_load(code);

        Model m{};
        uint32_t loaded = random_machine(env, m, rng, kRounds);

        int fault = -1;
        for (uint32_t round = 0; round < kRounds && fault < 0; round++) {
            fault = model_stream(m, stream, loaded);
            if (fault < 0) {
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
            }
        }
        expect_loop_run(env, m, start, code.size(), fault);
    }
}

// Streams dense with branches over one to three instructions, whose taken
// way joins the fall-through inside the block: the skipped instructions
// change registers and flags (another kind of flags than the taken way's,
// or X), and right at the join a branch or ADDX often reads the flags. A
// faulting load comes in a skipped stretch, at a join or just after it, so
// that the state at the fault is rebuilt for either way into the join. The
// streams run 1 to 4 times by a loop closed by subq.l #1,%d7; bne.w top.
// The taken ways of most short branches leave no block at their targets.
TEST(BranchStreams, ShortSkipsJoiningTheFallThroughMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261219);
    int joins = 0, blocks_at_joins = 0;
    int faults[3] = {}; // skipped, at the join, after it
    for (int seed = 0; seed < 500; seed++) {
        SCOPED_TRACE(seed);
        std::vector<Insn> stream;
        const size_t length = 6 + rng() % 18;
        size_t join_at = length; // the target of the last branch placed
        for (size_t k = 0; k < length; k++) {
            Insn i = random_insn(rng);
            bool after_compare = !stream.empty() && (stream.back().kind == Insn::CMP ||
                                                     stream.back().kind == Insn::CMPI ||
                                                     stream.back().kind == Insn::CMPA);
            bool at_join = k == join_at;
            if (at_join && rng() % 3 == 0) {
                i = Insn{Insn::ADDX, static_cast<int>(rng() % 7), static_cast<int>(rng() % 7), 0, 0};
            } else if ((at_join || after_compare || rng() % 3 == 0) && k + 1 < length) {
                i = Insn{Insn::BCC, 2 + static_cast<int>(rng() % 14), 0, 1 + static_cast<int>(rng() % 3), 0};
                join_at = k + 1 + static_cast<size_t>(i.skip);
            }
            stream.push_back(i);
        }
        clamp_skips(stream);
        // A fault in the stretch a branch skips, at its target or after it:
        // the branches around the place skip the same instructions.
        const int place = static_cast<int>(rng() % 4);
        if (place < 3) {
            std::vector<size_t> branches;
            for (size_t k = 0; k < stream.size(); k++) {
                if (stream[k].kind == Insn::BCC) {
                    branches.push_back(k);
                }
            }
            if (!branches.empty()) {
                const size_t b = branches[rng() % branches.size()];
                const size_t target = b + 1 + static_cast<size_t>(stream[b].skip);
                const size_t at = place == 0 ? b + 1 + rng() % static_cast<size_t>(stream[b].skip)
                                             : std::min(target + static_cast<size_t>(place - 1) * (1 + rng() % 2),
                                                        stream.size());
                for (size_t k = 0; k < at; k++) {
                    if (stream[k].kind == Insn::BCC && k + 1 + static_cast<size_t>(stream[k].skip) > at) {
                        stream[k].skip++;
                    }
                }
                stream.insert(stream.begin() + static_cast<long>(at),
                              Insn{Insn::FAULT, static_cast<int>(rng() % 7), 0, 0, 0});
            }
        }
        std::vector<uint32_t> start; // word index of each instruction, and of the end
        std::vector<uint16_t> code = lay_out_loop(stream, &start);
        snippet_load(code);

        Model m{};
        const uint32_t rounds = 1 + rng() % 4;
        uint32_t loaded = random_machine(env, m, rng, rounds);
        std::vector<int> taken(stream.size());
        int fault = -1;
        for (uint32_t round = 0; round < rounds && fault < 0; round++) {
            fault = model_stream(m, stream, loaded, nullptr, &taken);
            if (fault < 0) {
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
            }
        }
        expect_loop_run(env, m, start, code.size(), fault);
        if (fault >= 0 && place < 3) {
            faults[place]++;
        }
        // A taken branch over a few short instructions, none of them the
        // fault, that the run went past; not right after a compare (whose
        // flags the branch's exit sets).
        const size_t ran = fault >= 0 ? static_cast<size_t>(fault) : stream.size();
        for (size_t k = 1; k < ran; k++) {
            const size_t target = k + 1 + static_cast<size_t>(stream[k].skip);
            const Insn::Kind before = stream[k - 1].kind;
            if (stream[k].kind == Insn::BCC && taken[k] > 0 && target <= ran && start[target] - start[k + 1] <= 4 &&
                before != Insn::CMP && before != Insn::CMPI && before != Insn::CMPA) {
                joins++;
                blocks_at_joins += tb_hash_find(SNIPPET_CODE + 2 * start[target], cpu_block_flags(env)) != nullptr;
            }
        }
    }
    for (int count : faults) {
        EXPECT_GT(count, 40);
    }
    EXPECT_GT(joins, 200);
    EXPECT_LT(blocks_at_joins, joins / 5);
}

// Streams with jumps over some of their instructions, some through a stub
// (a few instructions and a jump back to the stream), and calls of small
// subroutines (a few instructions and RTS), all to fixed addresses: stubs
// and subroutines after the stream's loop, before the stream (jumps and
// calls backward), or with the code across a page end. A faulting load comes
// mostly at a jump's target or at a stub's or subroutine's start, where the
// block went on through the jump. The return address pushed last is
// checked too.
TEST(BranchStreams, StreamsWithJumpsAndCallsMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261217);
    constexpr uint32_t kRounds = 3;
    for (int seed = 0; seed < 400; seed++) {
        SCOPED_TRACE(seed);
        std::vector<std::vector<Insn>> subs(1 + rng() % 3);
        for (std::vector<Insn> &sub : subs) {
            for (size_t k = 1 + rng() % 6; k > 0; k--) {
                sub.push_back(random_insn(rng));
            }
        }
        // Stubs: their instructions and the form of their jump back.
        std::vector<std::vector<Insn>> stubs;
        std::vector<int> stub_form;
        std::vector<Insn> stream;
        size_t length = 6 + rng() % 30;
        for (size_t k = 0; k < length; k++) {
            uint32_t pick = rng() % 12;
            Insn i = random_insn(rng);
            if (pick < 2) {
                i = Insn{Insn::JUMP, static_cast<int>(rng() % kJumpForms), 0, static_cast<int>(rng() % 4), 0};
                if (rng() % 2 == 0) {
                    // Through a stub: no BRA.S, whose skip may shrink with the layout.
                    i.x = 1 + static_cast<int>(rng() % (kJumpForms - 1));
                    stubs.emplace_back();
                    for (size_t n = rng() % 4; n > 0; n--) {
                        stubs.back().push_back(random_insn(rng));
                    }
                    stub_form.push_back(1 + static_cast<int>(rng() % (kJumpForms - 1)));
                    i.y = static_cast<int>(stubs.size());
                }
            } else if (pick < 5) {
                i = Insn{Insn::CALL, static_cast<int>(rng() % kJumpForms), static_cast<int>(rng() % subs.size()), 0,
                         0};
            } else if (pick < 7 && k + 1 < length) {
                i = Insn{Insn::BCC, 2 + static_cast<int>(rng() % 14), 0, 1 + static_cast<int>(rng() % (length - k)),
                         0};
            }
            stream.push_back(i);
        }
        if (rng() % 3 == 0) {
            Insn fault{Insn::FAULT, static_cast<int>(rng() % 7), 0, 0, 0};
            uint32_t where = rng() % 3;
            if (where == 2 && !stubs.empty()) {
                std::vector<Insn> &stub = stubs[rng() % stubs.size()];
                stub.insert(stub.begin() + (rng() % 2 ? 0 : static_cast<long>(rng() % (stub.size() + 1))), fault);
            } else if (where != 0) {
                std::vector<Insn> &sub = subs[rng() % subs.size()];
                sub.insert(sub.begin() + (rng() % 2 ? 0 : static_cast<long>(rng() % (sub.size() + 1))), fault);
            } else {
                size_t at = rng() % (stream.size() + 1);
                for (size_t k = 0; k < stream.size(); k++) {
                    if (stream[k].kind == Insn::JUMP) {
                        at = std::min(stream.size(), k + 1 + static_cast<size_t>(stream[k].skip));
                        break;
                    }
                }
                stream.insert(stream.begin() + static_cast<long>(at), fault);
            }
        }
        clamp_skips(stream);
        std::vector<size_t> stub_from(stubs.size()); // the jump to each stub
        for (size_t k = 0; k < stream.size(); k++) {
            if (stream[k].kind == Insn::JUMP && stream[k].y > 0) {
                stub_from[static_cast<size_t>(stream[k].y - 1)] = k;
            }
        }

        // Layout in words: 0 the stream, its loop's tail, the subroutines
        // and stubs; 1 those first; 2 as 0, from a random point before a page end.
        int layout = static_cast<int>(rng() % 3);
        auto words_of = [](const std::vector<Insn> &insns, std::vector<uint32_t> *start, uint32_t at) {
            for (const Insn &i : insns) {
                start->push_back(at);
                at += static_cast<uint32_t>(encode(i).size());
            }
            start->push_back(at);
            return at;
        };
        std::vector<uint32_t> start;
        std::vector<std::vector<uint32_t>> sub_start(subs.size());
        std::vector<std::vector<uint32_t>> stub_start(stubs.size());
        uint32_t at = 0;
        auto place_others = [&] {
            for (size_t n = 0; n < subs.size(); n++) {
                at = words_of(subs[n], &sub_start[n], at) + 1; // RTS
            }
            for (size_t n = 0; n < stubs.size(); n++) {
                at = words_of(stubs[n], &stub_start[n], at) + kJumpWords[0][stub_form[n]];
            }
        };
        if (layout == 1) {
            place_others();
        }
        at = words_of(stream, &start, at);
        const uint32_t tail = at;
        at += 4; // subq.l #1,%d7; bne.w stream; halt
        if (layout != 1) {
            place_others();
        }
        const uint32_t origin = layout == 2 ? SNIPPET_CODE + 0x2000 - 2 * (rng() % at) : SNIPPET_CODE;
        auto address = [origin](uint32_t word) { return origin + 2 * word; };

        std::vector<uint16_t> code(at, 0x4E75); // RTS after each subroutine
        auto put = [&](const std::vector<Insn> &insns, const std::vector<uint32_t> &starts) {
            for (size_t k = 0; k < insns.size(); k++) {
                std::vector<uint16_t> w = encode(insns[k]);
                std::copy(w.begin(), w.end(), code.begin() + starts[k]);
            }
        };
        put(stream, start);
        for (size_t n = 0; n < subs.size(); n++) {
            put(subs[n], sub_start[n]);
        }
        for (size_t n = 0; n < stubs.size(); n++) {
            put(stubs[n], stub_start[n]);
        }
        // The word or words of a jump of form (1-3) to target, at word w.
        auto put_jump = [&](uint32_t w, int form, uint32_t target, bool call) {
            uint32_t pc = address(w);
            int32_t disp = static_cast<int32_t>(target - (pc + 2));
            if (form == 1) {
                code[w] = call ? 0x6100 : 0x6000;
                code[w + 1] = static_cast<uint16_t>(disp);
            } else if (form == 2) {
                code[w] = call ? 0x4EB9 : 0x4EF9;
                code[w + 1] = static_cast<uint16_t>(target >> 16);
                code[w + 2] = static_cast<uint16_t>(target);
            } else {
                code[w] = call ? 0x4EBA : 0x4EFA;
                code[w + 1] = static_cast<uint16_t>(disp);
            }
        };
        for (size_t n = 0; n < stubs.size(); n++) {
            const Insn &from = stream[stub_from[n]];
            put_jump(stub_start[n].back(), stub_form[n],
                     address(start[stub_from[n] + 1 + static_cast<size_t>(from.skip)]), false);
        }
        for (size_t k = 0; k < stream.size(); k++) {
            Insn &i = stream[k];
            uint16_t *w = &code[start[k]];
            uint32_t pc = address(start[k]);
            if (i.kind == Insn::BCC) {
                w[0] = static_cast<uint16_t>(w[0] | short_displacement(stream, start, k));
                continue;
            }
            if (i.kind != Insn::JUMP && i.kind != Insn::CALL) {
                continue;
            }
            bool call = i.kind == Insn::CALL;
            uint32_t target = call       ? address(sub_start[static_cast<size_t>(i.y)][0])
                              : i.y > 0 ? address(stub_start[static_cast<size_t>(i.y - 1)][0])
                                         : address(start[k + 1 + static_cast<size_t>(i.skip)]);
            if (!call && i.x == 0) {
                w[0] = static_cast<uint16_t>(0x6000 | short_displacement(stream, start, k));
                continue;
            }
            int32_t disp = static_cast<int32_t>(target - (pc + 2));
            bool byte = call && i.x == 0 && disp >= -128 && disp <= 127 && disp != 0 && disp != -1;
            if (byte) {
                w[0] = static_cast<uint16_t>(0x6100 | (disp & 0xFF)); // then the NOP
            } else {
                put_jump(start[k], i.x == 0 ? 1 : i.x, target, call);
            }
            i.imm = pc + 2 * (byte ? 1 : kJumpWords[call][i.x]);
        }
        code[tail] = 0x5387;
        code[tail + 1] = 0x6600;
        code[tail + 2] = static_cast<uint16_t>(address(start[0]) - address(tail + 2));
        code[tail + 3] = 0x4AC8;
        snippet_load(code, origin);
        env->PC = address(start[0]);

        Model m{};
        uint32_t loaded = random_machine(env, m, rng, kRounds);
        uint32_t fault_pc = 0;
        auto call = [&](const Insn &c) {
            bool stub = c.kind == Insn::JUMP;
            const size_t n = static_cast<size_t>(stub ? c.y - 1 : c.y);
            int f = model_stream(m, stub ? stubs[n] : subs[n], loaded);
            if (f >= 0) {
                fault_pc = address((stub ? stub_start : sub_start)[n][static_cast<size_t>(f)]);
            }
            return f < 0;
        };
        for (uint32_t round = 0; round < kRounds && fault_pc == 0; round++) {
            int f = model_stream(m, stream, loaded, call);
            if (f >= 0) {
                fault_pc = address(start[static_cast<size_t>(f)]);
            } else if (f == -1) {
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
            }
        }
        int result = snippet_run();
        if (fault_pc != 0) {
            ASSERT_EQ(result, EXC_ACCESS_FAULT);
            EXPECT_EQ(env->PC, fault_pc);
            EXPECT_EQ(env->fault_address, kFaultAddress);
        } else {
            ASSERT_EQ(result, EXC_SEMIHOSTING);
            EXPECT_EQ(env->PC, address(tail + 4));
        }
        expect_model(env, m);
        EXPECT_EQ(env->aregs[7], m.a7);
        EXPECT_EQ(snippet_read32(SNIPPET_STACK_TOP - 4), m.ret);
    }
}

// Loops of one block each: short random bodies whose forward branches skip
// within the body (the rest runs as another block, which jumps back to the
// loop's head) or leave the loop for a halt of their own, with loads through
// (a2)+ that walk into unmapped memory in a pass chosen at random, closed by
// subq.l #1,%d7; bne.w top and run for 1, 2 or many passes. Whichever way
// the loop is left (its end, a side exit in any pass, the fault), registers
// and flags are the model's: what the loop holds in host registers reaches
// the CPU state on each way out.
TEST(BranchStreams, LoopsLeftThroughSideExitsAndFaultsMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261218);
    int side_exit_loops = 0;
    for (int seed = 0; seed < 600; seed++) {
        SCOPED_TRACE(seed);
        std::vector<Insn> stream;
        size_t length = 2 + rng() % 12;
        int exits = 0, walks = 0;
        for (size_t k = 0; k < length; k++) {
            Insn i = random_insn(rng);
            bool after_compare = !stream.empty() && (stream.back().kind == Insn::CMP ||
                                                     stream.back().kind == Insn::CMPI ||
                                                     stream.back().kind == Insn::CMPA);
            uint32_t pick = rng() % 8;
            if (pick == 0) {
                i = Insn{Insn::WALK, static_cast<int>(rng() % 7), 0, 0, 0};
                walks++;
            } else if ((after_compare || pick < 3) && k + 1 < length) {
                int cond = 2 + static_cast<int>(rng() % 14);
                i = rng() % 2 ? Insn{Insn::LEAVE, cond, exits++, 0, 0}
                              : Insn{Insn::BCC, cond, 0, 1 + static_cast<int>(rng() % (length - k)), 0};
            }
            stream.push_back(i);
        }
        clamp_skips(stream);
        std::vector<uint32_t> start; // word index of each instruction, and of the end
        std::vector<uint16_t> code = lay_out(stream, &start);
        // subq.l #1,%d7; bne.w top; halt; then a halt for each exit.
        const auto tail = static_cast<uint32_t>(code.size());
        code.push_back(0x5387);
        code.push_back(0x6600);
        code.push_back(static_cast<uint16_t>(-2 * static_cast<int>(code.size())));
        code.push_back(0x4AC8);
        code.insert(code.end(), static_cast<size_t>(exits), 0x4AC8);
        for (size_t k = 0; k < stream.size(); k++) {
            Insn &i = stream[k];
            if (i.kind == Insn::BCC) {
                code[start[k]] = static_cast<uint16_t>(code[start[k]] | short_displacement(stream, start, k));
            } else if (i.kind == Insn::LEAVE) {
                uint32_t bytes = 2 * (tail + 4 + static_cast<uint32_t>(i.y) - start[k] - 1);
                code[start[k]] = static_cast<uint16_t>(code[start[k]] | bytes);
            }
        }
        snippet_load(code);

        Model m{};
        const uint32_t rounds = rng() % 3 == 0 ? 1 + rng() % 2 : 3 + rng() % 60;
        uint32_t loaded = random_machine(env, m, rng, rounds);
        // The walk ends in the mapped area after some passes, or never.
        m.a2 = SNIPPET_MAPPED_END - 4 * (rng() % (rounds * static_cast<uint32_t>(walks) + 3));
        for (uint32_t a = m.a2; a < SNIPPET_MAPPED_END; a += 4) {
            snippet_write32(a, loaded);
        }
        env->aregs[2] = m.a2;

        int end = -1;
        for (;;) {
            end = model_stream(m, stream, loaded);
            if (end != -1) {
                break;
            }
            m.d[7] = add_sub(m, m.d[7], 1, true, true);
            if (m.d[7] == 0) {
                break;
            }
        }
        int result = snippet_run();
        if (end >= 0) {
            ASSERT_EQ(result, EXC_ACCESS_FAULT);
            EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * start[static_cast<size_t>(end)]);
            EXPECT_EQ(env->fault_address, SNIPPET_MAPPED_END);
        } else {
            ASSERT_EQ(result, EXC_SEMIHOSTING);
            uint32_t halt = end == -3 ? tail + 4 + static_cast<uint32_t>(m.left) : tail + 3;
            EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * (halt + 1));
        }
        expect_model(env, m);
        EXPECT_EQ(env->aregs[2], m.a2);
        TranslatedBlock **tb = tb_hash_find(SNIPPET_CODE, cpu_block_flags(env));
        ASSERT_NE(tb, nullptr);
        side_exit_loops += ((*tb)->loop_flags & TB_LOOP_USED) && exits > 0;
    }
    // Most loops with side exits run as loops inside their block.
    EXPECT_GT(side_exit_loops, 150);
}

// Loops whose passes give globals the same value each time (the kind of
// the closing compare, its constant or a register the body never writes,
// a MOVEQ into a register written nowhere else), entered with other flags:
// a load at the body's start walks into unmapped memory in the first pass,
// the second, a later one or never, and the fault shows the flags from
// before the loop or from the closing compare of the pass before. Bodies
// have side exits, skips within the body, and some a second way back to the
// start in their middle (subq.l #1,%d7; bgt.w top) before the MOVEQ.
TEST(BranchStreams, LoopsWithWritesOfTheSameValueEachPassMatchTheModel)
{
    enum Closing { SUBQ_BNE, CMP_BNE, CMPI_BNE, SUBQ_BGT };
    struct Form {
        const char *name;
        Closing closing;
        bool repeat; // the second way back in the middle
    };
    static const Form kForms[] = {
        {"subq; bne", SUBQ_BNE, false},
        {"subq; cmp.l %d6,%d7; bne", CMP_BNE, false},
        {"subq; cmpi.l #k,%d7; bne", CMPI_BNE, false},
        {"subq; bgt, and subq; bgt in the middle", SUBQ_BGT, true},
    };
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261217);
    int faults[3] = {}; // in the first pass, the second, a later one
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        for (int seed = 0; seed < 150; seed++) {
            SCOPED_TRACE(seed);
            // The walk first; D5 only the MOVEQ's, D6 and D7 none.
            std::vector<Insn> stream{Insn{Insn::WALK, static_cast<int>(rng() % 5), 0, 0, 0}};
            const size_t length = 3 + rng() % 8;
            const size_t moveq_at = 2 + rng() % (length - 2);
            const size_t repeat_at = form.repeat ? 1 + rng() % (moveq_at - 1) : length;
            int exits = 0;
            for (size_t k = 1; k < length; k++) {
                Insn i = random_insn(rng);
                i.x %= 5;
                uint32_t pick = rng() % 6;
                if (k == moveq_at) {
                    i = Insn{Insn::MOVEQ, 5, static_cast<int>(rng() % 256) - 128, 0, 0};
                } else if (k == repeat_at) {
                    i = Insn{Insn::REPEAT, 0, 0, 0, 0};
                } else if (pick < 2 && k + 1 < length) {
                    int cond = 2 + static_cast<int>(rng() % 14);
                    i = pick == 0 ? Insn{Insn::LEAVE, cond, exits++, 0, 0}
                                  : Insn{Insn::BCC, cond, 0, 1 + static_cast<int>(rng() % (length - k)), 0};
                }
                stream.push_back(i);
            }
            clamp_skips(stream);
            std::vector<uint32_t> start;
            std::vector<uint16_t> code = lay_out(stream, &start);
            // With the second way back, the walk comes after the rest and
            // goes on to it with a BRA (the block continues there), so that
            // both ways back are forward branches to the block's start; a
            // BRA to the walk comes first. pos: where each instruction is.
            std::vector<uint32_t> pos = start;
            const uint32_t walk_words = start[1];
            if (form.repeat) {
                code.erase(code.begin(), code.begin() + walk_words);
                code.insert(code.begin(), {0x6000, 0});
                for (uint32_t &p : pos) {
                    p = p - walk_words + 2;
                }
            }
            const uint32_t cmpi = static_cast<uint32_t>(rng());
            code.push_back(0x5387); // subq.l #1,%d7
            if (form.closing == CMP_BNE) {
                code.push_back(0xBE86); // cmp.l %d6,%d7
            } else if (form.closing == CMPI_BNE) {
                code.insert(code.end(), {0x0C87, static_cast<uint16_t>(cmpi >> 16), static_cast<uint16_t>(cmpi)});
            }
            code.push_back(form.closing == SUBQ_BGT ? 0x6E00 : 0x6600);
            const auto closing_branch = static_cast<uint32_t>(code.size());
            code.push_back(static_cast<uint16_t>(-2 * static_cast<int>(code.size())));
            const auto halt = static_cast<uint32_t>(code.size());
            code.push_back(0x4AC8);
            code.insert(code.end(), static_cast<size_t>(exits), 0x4AC8);
            // The block's start: the walk.
            const uint32_t top = form.repeat ? static_cast<uint32_t>(code.size()) : 0;
            auto to_top = [&](uint32_t extension) { return static_cast<uint16_t>(2 * (static_cast<int>(top) - static_cast<int>(extension))); };
            if (form.repeat) {
                pos[0] = top;
                code.insert(code.end(), {static_cast<uint16_t>(0x201A | stream[0].x << 9), 0x6000,
                                         static_cast<uint16_t>(2 * (2 - static_cast<int>(top) - 2))});
                code[1] = to_top(1);
                code[closing_branch] = to_top(closing_branch);
            }
            for (size_t k = 0; k < stream.size(); k++) {
                Insn &i = stream[k];
                if (i.kind == Insn::BCC) {
                    code[pos[k]] = static_cast<uint16_t>(code[pos[k]] | short_displacement(stream, start, k));
                } else if (i.kind == Insn::LEAVE) {
                    uint32_t bytes = 2 * (halt + 1 + static_cast<uint32_t>(i.y) - pos[k] - 1);
                    code[pos[k]] = static_cast<uint16_t>(code[pos[k]] | bytes);
                } else if (i.kind == Insn::REPEAT) {
                    code[pos[k] + 2] = to_top(pos[k] + 2);
                }
            }
            snippet_load(code);

            Model m{};
            const uint32_t rounds = 2 + rng() % 40;
            uint32_t loaded = random_machine(env, m, rng, rounds);
            // The closing compare ends the loop after rounds passes.
            if (form.closing == CMP_BNE || form.closing == CMPI_BNE) {
                const uint32_t stop = form.closing == CMP_BNE ? m.d[6] : cmpi;
                m.d[7] = stop + rounds;
                env->dregs[7] = m.d[7];
            }
            // The pass whose walk faults (0: none).
            const uint32_t fault_pass = std::array<uint32_t, 4>{1, 2, 3 + static_cast<uint32_t>(rng() % rounds), 0}[rng() % 4];
            m.a2 = SNIPPET_MAPPED_END - 4 * (fault_pass > 0 ? fault_pass - 1 : 4 * rounds + 8);
            for (uint32_t a = m.a2; a < SNIPPET_MAPPED_END; a += 4) {
                snippet_write32(a, loaded);
            }
            env->aregs[2] = m.a2;

            int end = -1;
            uint32_t passes = 0;
            for (;;) {
                passes++;
                end = model_stream(m, stream, loaded);
                if (end == -4) {
                    continue;
                }
                if (end != -1) {
                    break;
                }
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
                if (form.closing == CMP_BNE) {
                    add_sub(m, m.d[7], m.d[6], true, false);
                } else if (form.closing == CMPI_BNE) {
                    add_sub(m, m.d[7], cmpi, true, false);
                }
                if (form.closing == SUBQ_BGT ? !snippet_condition_holds(0xE, m.ccr & 0xF) : (m.ccr & Z) != 0) {
                    break;
                }
            }
            int result = snippet_run();
            if (end >= 0) {
                ASSERT_EQ(result, EXC_ACCESS_FAULT);
                EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * pos[static_cast<size_t>(end)]);
                faults[passes < 3 ? passes - 1 : 2]++;
            } else {
                ASSERT_EQ(result, EXC_SEMIHOSTING);
                uint32_t stop = end == -3 ? halt + 1 + static_cast<uint32_t>(m.left) : halt;
                EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * (stop + 1));
            }
            expect_model(env, m);
            EXPECT_EQ(env->aregs[2], m.a2);
        }
    }
    // Faults come in every kind of pass.
    for (int count : faults) {
        EXPECT_GT(count, 40);
    }
}

// Streams of X writes (ADDQ, SUBQ, ADDI, SUBI and NEG of a data register, ADD
// and SUB of a data register or A2, ADDX), each followed by a few instructions
// that leave X alone and may write the register that keeps a result or an
// operand (MOVEQ, MOVE, a load, a walk through (a2)+, which changes A2) or
// not (CMP), and an access that faults somewhere: a load, or an add from
// memory, which writes X after its access. X must be the model's at the
// fault. The registers start near 0 and 2^32 at times, so that adds and
// subtracts of small constants carry. The streams run as a loop: the
// faulting access faults in the first pass, or a walk reaches unmapped
// memory in a later one.
TEST(BranchStreams, FaultsBetweenWritesOfXShowTheModelsX)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261219);
    // ADD and SUB twice: X is rebuilt from their register operand.
    static const Insn::Kind writers[] = {Insn::ADDQ, Insn::SUBQ, Insn::ADDI, Insn::SUBI, Insn::ADD,
                                         Insn::ADD,  Insn::SUB,  Insn::SUB,  Insn::NEG,  Insn::ADDX};
    static const Insn::Kind others[] = {Insn::MOVEQ, Insn::MOVE, Insn::LOAD, Insn::WALK, Insn::CMP};
    int faults[2] = {}; // in the first pass, in a later one
    for (int seed = 0; seed < 1500; seed++) {
        SCOPED_TRACE(seed);
        // An X write, then up to three instructions that leave X alone, a
        // few times; of D0-D3 only, so that those often write the register
        // that keeps a result or an operand.
        auto reg = [&rng] { return static_cast<int>(rng() % 4); };
        std::vector<Insn> stream;
        int walks = 0;
        for (size_t n = 1 + rng() % 8; n > 0; n--) {
            Insn i{writers[rng() % std::size(writers)], reg(), rng() % 5 == 0 ? 7 : reg(), 0, 0};
            if (i.kind == Insn::ADDQ || i.kind == Insn::SUBQ) {
                i.y = static_cast<int>(rng() % 8);
            } else if (i.kind == Insn::ADDI || i.kind == Insn::SUBI) {
                i.imm = rng() % 2 ? rng() % 16 : static_cast<uint32_t>(rng());
            } else if (i.kind == Insn::ADDX) {
                i.y = reg();
            }
            stream.push_back(i);
            for (size_t k = rng() % 4; k > 0; k--) {
                Insn o{others[rng() % std::size(others)], reg(), reg(), 0, 0};
                if (o.kind == Insn::MOVEQ) {
                    o.y = rng() % 2 ? static_cast<int>(rng() % 17) - 8 : static_cast<int>(rng() % 256) - 128;
                }
                walks += o.kind == Insn::WALK;
                stream.push_back(o);
            }
        }
        const bool walk_faults = walks > 0 && rng() % 3 == 0;
        if (!walk_faults) {
            const size_t at = rng() % (stream.size() + 1);
            stream.insert(stream.begin() + static_cast<long>(at),
                          Insn{rng() % 2 ? Insn::FAULT : Insn::FAULTADD, reg(), 0, 0, 0});
        }
        std::vector<uint32_t> start;
        std::vector<uint16_t> code = lay_out_loop(stream, &start);
        snippet_load(code);

        Model m{};
        const uint32_t rounds = 1 + rng() % 6;
        uint32_t loaded = random_machine(env, m, rng, rounds);
        for (int r = 0; r < 7; r++) {
            const uint32_t pick = rng() % 4;
            if (pick < 2) {
                m.d[r] = pick == 0 ? rng() % 9 : 0xFFFFFFF7u + rng() % 9;
                env->dregs[r] = m.d[r];
            }
        }
        // The walk reaches unmapped memory in some pass, or never.
        const uint32_t walked = static_cast<uint32_t>(walks) * rounds;
        m.a2 = SNIPPET_MAPPED_END - 4 * (walk_faults ? rng() % walked : walked + 1);
        for (uint32_t a = m.a2; a < SNIPPET_MAPPED_END; a += 4) {
            snippet_write32(a, loaded);
        }
        env->aregs[2] = m.a2;

        int end = -1;
        uint32_t passes = 0;
        while (end < 0 && passes < rounds) {
            passes++;
            end = model_stream(m, stream, loaded);
            if (end < 0) {
                m.d[7] = add_sub(m, m.d[7], 1, true, true);
            }
        }
        ASSERT_GE(end, 0);
        ASSERT_EQ(snippet_run(), EXC_ACCESS_FAULT);
        EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * start[static_cast<size_t>(end)]);
        expect_model(env, m);
        EXPECT_EQ(env->aregs[2], m.a2);
        faults[passes > 1]++;
    }
    EXPECT_GT(faults[1], 50);
}

// A fault that takes a flag from an address register kept in a host register
// across blocks, which the block changed: N and Z of a TST of it, X of an
// ADD of it, each set before a faulting load and written again after it.
TEST(BranchStreams, FaultsTakeFlagsFromPinnedRegistersAsTheBlockLeftThem)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> code; // after movea.l %d0,%a2; up to the fault
        uint32_t ccr;
    };
    // movea.l %d0,%a2 with D0 = -5; move.l (%a1),%d1 faults; addq.l #1,%d4
    // writes X again; halt.
    const Case kCases[] = {
        {"tst.l %a2", {0x4A8A}, N},
        {"add.l %a2,%d3", {0xD68A}, X | C},
    };
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> code{0x2440};
        code.insert(code.end(), c.code.begin(), c.code.end());
        const auto fault_at = static_cast<uint32_t>(code.size());
        code.insert(code.end(), {0x2211, 0x5284, 0x4AC8});
        snippet_load(code);
        env->dregs[0] = static_cast<uint32_t>(-5);
        env->dregs[3] = 6;
        env->aregs[1] = kFaultAddress;
        env->aregs[2] = 0;
        env->SR &= ~0x1Fu;
        ASSERT_EQ(snippet_run(), EXC_ACCESS_FAULT);
        EXPECT_EQ(env->PC, SNIPPET_CODE + 2 * fault_at);
        EXPECT_EQ(env->aregs[2], static_cast<uint32_t>(-5));
        EXPECT_EQ(env->SR & 0x1F, c.ccr);
    }
}

} // namespace
