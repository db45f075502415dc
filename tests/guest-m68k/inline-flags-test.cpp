// Random streams of the instructions whose flags the translator computes
// inline (shifts, ADDX/SUBX/NEGX, compares, conditions after each lazy kind,
// MOVE from CCR) or whose flag moves it drops when a later instruction
// overwrites them (moves and loads into registers, byte and word stores of
// registers, X of shifts), with shift counts known to the translator from a
// MOVEQ, run on the execution loop and are compared with a plain model of the
// instruction set written here: registers, CCR and the long at A2 after every
// stream, and at a faulting load, MOVEM or
// post-incrementing move that ends some streams, the PC, the fault address
// and the data registers and flags as they were before the faulting access.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "guest-m68k/cc-flags.h"
#include "guest-m68k/helpers.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

struct Model {
    uint32_t d[8];
    uint32_t a1;
    uint32_t ccr; // X N Z V C
    uint32_t mem; // the long at A2
};

constexpr uint32_t X = 0x10, N = 0x8, Z = 0x4, V = 0x2, C = 0x1;

uint32_t nz(uint32_t r) { return ((r >> 31) ? N : 0) | (r == 0 ? Z : 0); }

// Shift one bit at a time, count taken modulo 64.
void model_shift(Model &m, int kind, uint32_t &v, uint32_t count)
{
    count &= 63;
    uint32_t carry = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (kind == 0) {
            carry = v >> 31;
            v <<= 1;
        } else {
            carry = v & 1;
            v = kind == 1 ? v >> 1 : static_cast<uint32_t>(static_cast<int32_t>(v) >> 1);
        }
    }
    uint32_t x = count == 0 ? (m.ccr & X) : (carry ? X : 0);
    m.ccr = x | nz(v) | (carry ? C : 0);
}

// Compare of the low `bits` bits: flags of a - b at that width.
uint32_t compare_flags(uint32_t a, uint32_t b, int bits)
{
    uint64_t mask = (uint64_t{1} << bits) - 1;
    uint32_t sign = 1u << (bits - 1);
    uint32_t x = static_cast<uint32_t>(a & mask), y = static_cast<uint32_t>(b & mask);
    uint32_t r = static_cast<uint32_t>((x - y) & mask);
    return ((r & sign) ? N : 0) | (r == 0 ? Z : 0) | ((((x ^ y) & (x ^ r)) & sign) ? V : 0) |
           (x < y ? C : 0);
}

// a + b + carry_in (add) or a - b - carry_in (subtract), all flags; `sticky`
// keeps Z only if it was set (ADDX, SUBX, NEGX).
uint32_t add_sub(Model &m, uint32_t a, uint32_t b, uint32_t carry_in, bool subtract, bool sticky,
                 bool set_x)
{
    uint64_t wide = subtract ? uint64_t{a} - b - carry_in : uint64_t{a} + b + carry_in;
    uint32_t r = static_cast<uint32_t>(wide);
    bool carry = (wide >> 32) != 0;
    bool overflow = subtract ? (((a ^ b) & (a ^ r)) >> 31) != 0 : (((a ^ r) & (b ^ r)) >> 31) != 0;
    uint32_t f = nz(r) | (overflow ? V : 0) | (carry ? C : 0);
    if (sticky && !(m.ccr & Z)) {
        f &= ~Z;
    }
    uint32_t x = set_x ? (carry ? X : 0) : (m.ccr & X);
    m.ccr = x | f;
    return r;
}

// Bit op (0 BTST, 1 BCHG, 2 BCLR, 3 BSET) on a data register: Z := NOT the
// bit (number AND 31); returns the new value.
uint32_t model_bit_op(Model &m, int op, uint32_t value, uint32_t number)
{
    uint32_t mask = 1u << (number & 31);
    m.ccr = (m.ccr & ~Z) | ((value & mask) ? 0 : Z);
    switch (op) {
    case 1: return value ^ mask;
    case 2: return value & ~mask;
    case 3: return value | mask;
    default: return value;
    }
}

struct Stream {
    std::vector<uint16_t> code;
    Model expected;
};

// Appends one random instruction to the stream and applies it to the model.
void random_insn(std::mt19937 &rng, Stream &s)
{
    Model &m = s.expected;
    int x = static_cast<int>(rng() & 7), y = static_cast<int>(rng() & 7);
    uint32_t choice = rng() % 25;
    switch (choice) {
    case 0:
    case 1: { // LSL/ASL, LSR, ASR #k,Dy
        int kind = static_cast<int>(rng() % 3);
        int k = static_cast<int>(rng() & 7);
        static const uint16_t base[3] = {0xE188, 0xE088, 0xE080};
        uint16_t op = base[kind];
        if (kind == 0 && (rng() & 1)) {
            op = 0xE180; // ASL
        }
        s.code.push_back(static_cast<uint16_t>(op | (k << 9) | y));
        model_shift(m, kind, m.d[y], k == 0 ? 8 : static_cast<uint32_t>(k));
        break;
    }
    case 2:
    case 3: { // LSL/ASL, LSR, ASR Dx,Dy
        int kind = static_cast<int>(rng() % 3);
        static const uint16_t base[3] = {0xE1A8, 0xE0A8, 0xE0A0};
        uint16_t op = base[kind];
        if (kind == 0 && (rng() & 1)) {
            op = 0xE1A0; // ASL
        }
        s.code.push_back(static_cast<uint16_t>(op | (x << 9) | y));
        model_shift(m, kind, m.d[y], m.d[x]);
        break;
    }
    case 4: // ADDX.L Dy,Dx
        s.code.push_back(static_cast<uint16_t>(0xD180 | (x << 9) | y));
        m.d[x] = add_sub(m, m.d[x], m.d[y], (m.ccr & X) ? 1 : 0, false, true, true);
        break;
    case 5: // SUBX.L Dy,Dx
        s.code.push_back(static_cast<uint16_t>(0x9180 | (x << 9) | y));
        m.d[x] = add_sub(m, m.d[x], m.d[y], (m.ccr & X) ? 1 : 0, true, true, true);
        break;
    case 6: // NEGX.L Dy
        s.code.push_back(static_cast<uint16_t>(0x4080 | y));
        m.d[y] = add_sub(m, 0, m.d[y], (m.ccr & X) ? 1 : 0, true, true, true);
        break;
    case 7: // ADD.L Dy,Dx
        s.code.push_back(static_cast<uint16_t>(0xD080 | (x << 9) | y));
        m.d[x] = add_sub(m, m.d[x], m.d[y], 0, false, false, true);
        break;
    case 8: // SUB.L Dy,Dx
        s.code.push_back(static_cast<uint16_t>(0x9080 | (x << 9) | y));
        m.d[x] = add_sub(m, m.d[x], m.d[y], 0, true, false, true);
        break;
    case 9: { // CMP.B, CMP.W, CMP.L Dy,Dx
        int size = static_cast<int>(rng() % 3);
        s.code.push_back(static_cast<uint16_t>(0xB000 | (x << 9) | (size << 6) | y));
        m.ccr = (m.ccr & X) | compare_flags(m.d[x], m.d[y], 8 << size);
        break;
    }
    case 10: // TST.L Dy
        s.code.push_back(static_cast<uint16_t>(0x4A80 | y));
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    case 11: { // Scc Dy
        int c = static_cast<int>(rng() & 15);
        s.code.push_back(static_cast<uint16_t>(0x50C0 | (c << 8) | y));
        m.d[y] = (m.d[y] & 0xFFFFFF00u) | (snippet_condition_holds(c, m.ccr) ? 0xFFu : 0u);
        break;
    }
    case 12: { // Bcc.S over ADDQ.L #1,A1
        int c = 2 + static_cast<int>(rng() % 14);
        s.code.push_back(static_cast<uint16_t>(0x6002 | (c << 8)));
        s.code.push_back(0x5289);
        if (!snippet_condition_holds(c, m.ccr)) {
            m.a1 += 1;
        }
        break;
    }
    case 13: // MOVE.W CCR,Dy
        s.code.push_back(static_cast<uint16_t>(0x42C0 | y));
        m.d[y] = (m.d[y] & 0xFFFF0000u) | m.ccr;
        break;
    case 14: // BRA.W to the next instruction: the next block starts with a run-time kind
        s.code.push_back(0x6000);
        s.code.push_back(0x0002);
        break;
    case 15: // MOVE.L (A2),Dy
        s.code.push_back(static_cast<uint16_t>(0x2012 | (y << 9)));
        m.d[y] = m.mem;
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    case 16: // MVZ.B (A2),Dy
        s.code.push_back(static_cast<uint16_t>(0x7192 | (y << 9)));
        m.d[y] = m.mem >> 24;
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    case 17: // MOVE.L Dx,Dy
        s.code.push_back(static_cast<uint16_t>(0x2000 | (y << 9) | x));
        m.d[y] = m.d[x];
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    case 19: // MOVE.L A2,Dy: flags from an address register
        s.code.push_back(static_cast<uint16_t>(0x200A | (y << 9)));
        m.d[y] = SNIPPET_DATA;
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    case 18: { // MOVEQ #k,Dy: a count register known to the translator
        uint32_t k = rng() & 0xFF;
        s.code.push_back(static_cast<uint16_t>(0x7000 | (y << 9) | k));
        m.d[y] = static_cast<uint32_t>(static_cast<int8_t>(k));
        m.ccr = (m.ccr & X) | nz(m.d[y]);
        break;
    }
    case 21: { // BTST, BCHG, BCLR, BSET Dx,Dy: Z alone changes
        int op = static_cast<int>(rng() & 3);
        s.code.push_back(static_cast<uint16_t>(0x0100 | (x << 9) | (op << 6) | y));
        m.d[y] = model_bit_op(m, op, m.d[y], m.d[x]);
        break;
    }
    case 22: { // BTST #k,Dy, then SNE/SEQ Dx or BNE/BEQ.S over ADDQ.L #1,A1, which test the bit
        uint32_t k = rng() & 31;
        s.code.insert(s.code.end(), {static_cast<uint16_t>(0x0800 | y), static_cast<uint16_t>(k)});
        model_bit_op(m, 0, m.d[y], k);
        int c = 6 + static_cast<int>(rng() & 1);
        bool holds = snippet_condition_holds(c, m.ccr);
        if (rng() & 1) {
            s.code.push_back(static_cast<uint16_t>(0x50C0 | (c << 8) | x));
            m.d[x] = (m.d[x] & 0xFFFFFF00u) | (holds ? 0xFFu : 0u);
        } else {
            s.code.insert(s.code.end(), {static_cast<uint16_t>(0x6002 | (c << 8)), 0x5289});
            m.a1 += holds ? 0 : 1;
        }
        break;
    }
    case 23:
    case 24: { // MOVE.B, MOVE.W Dx,(A2): the store of a register's low bits
        const bool word = choice == 24;
        s.code.push_back(static_cast<uint16_t>((word ? 0x3480 : 0x1480) | x));
        const uint32_t v = word ? m.d[x] & 0xFFFF : m.d[x] & 0xFF;
        m.mem = word ? (m.mem & 0xFFFF) | (v << 16) : (m.mem & 0xFFFFFF) | (v << 24);
        m.ccr = (m.ccr & X) | nz(v << (word ? 16 : 24));
        break;
    }
    default: { // MOVE.W #f,CCR
        uint32_t f = rng() & 0x1F;
        s.code.push_back(0x44FC);
        s.code.push_back(static_cast<uint16_t>(f));
        m.ccr = f;
        break;
    }
    }
}

uint32_t random_value(std::mt19937 &rng)
{
    static const uint32_t edges[] = {0, 1, 2, 31, 32, 33, 63, 64, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                     0x80000001, 0xFF, 0x80, 0x7F, 0xFFFF, 0x8000, 0x7FFF, 0x100};
    switch (rng() % 3) {
    case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1: return rng() % 70;
    default: return static_cast<uint32_t>(rng());
    }
}

constexpr uint32_t kFaultAddress = 0x90000; // unmapped

// Loads the stream's code (to which the caller appended its end: a halt or a
// faulting access, then the code after it), sets the machine to start, runs
// it and compares with the stream's model: a fault at end_pc (its address
// fault_address) leaves the registers and flags as they were before it.
// Returns false after a mismatch (reported).
bool run_and_compare(M68kCpuState *env, const Stream &s, const Model &start, bool fault, uint32_t end_pc,
                     uint32_t fault_address)
{
    const Model &m = s.expected;
    snippet_load(s.code);
    for (uint32_t i = 0; i < 4; i++) {
        snippet_write32(SNIPPET_MAPPED_END - 16 + 4 * i, 0x1000 + i);
    }
    snippet_write32(SNIPPET_DATA, start.mem);
    for (int i = 0; i < 8; i++) {
        env->dregs[i] = start.d[i];
    }
    env->aregs[0] = kFaultAddress;
    env->aregs[1] = 0;
    env->aregs[2] = SNIPPET_DATA;
    env->aregs[3] = SNIPPET_MAPPED_END - 16;
    env->SR = start.ccr;
    int result = snippet_run();
    EXPECT_EQ(result, fault ? EXC_ACCESS_FAULT : EXC_SEMIHOSTING);
    if (result != (fault ? EXC_ACCESS_FAULT : EXC_SEMIHOSTING)) {
        return false;
    }
    if (fault) {
        EXPECT_EQ(env->PC, end_pc);
        EXPECT_EQ(env->fault_address, fault_address);
        EXPECT_EQ(env->aregs[2], SNIPPET_DATA) << "A2";
    } else {
        EXPECT_EQ(env->PC, end_pc + 2);
    }
    EXPECT_EQ(snippet_read32(SNIPPET_DATA), m.mem) << "the long at A2";
    bool same = env->aregs[1] == m.a1 && (env->SR & 0x1F) == m.ccr;
    for (int i = 0; i < 8; i++) {
        same = same && env->dregs[i] == m.d[i];
    }
    if (!same) {
        testing::Message msg;
        msg << std::hex << "code:";
        for (uint16_t w : s.code) {
            msg << " " << w;
        }
        msg << "\nin: ccr " << start.ccr;
        for (int i = 0; i < 8; i++) {
            msg << " d" << i << "=" << start.d[i];
        }
        msg << "\nwant: ccr " << m.ccr << " a1 " << m.a1;
        for (int i = 0; i < 8; i++) {
            msg << " d" << i << "=" << m.d[i];
        }
        msg << "\ngot: ccr " << (env->SR & 0x1F) << " a1 " << env->aregs[1];
        for (int i = 0; i < 8; i++) {
            msg << " d" << i << "=" << env->dregs[i];
        }
        ADD_FAILURE() << msg;
        return false;
    }
    return true;
}

TEST(InlineFlags, RandomStreamsMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261215);
    for (int n = 0; n < 3000; n++) {
        Stream s;
        Model &m = s.expected;
        for (uint32_t &r : m.d) {
            r = random_value(rng);
        }
        m.a1 = 0;
        m.ccr = rng() & 0x1F;
        m.mem = random_value(rng);
        Model start = m;
        int length = 1 + static_cast<int>(rng() % 16);
        for (int i = 0; i < length; i++) {
            random_insn(rng, s);
        }
        bool fault = (rng() & 3) == 0;
        // movem.l (%a3),%d0-%d7 reaches past the last mapped bytes and
        // faults before it writes a register; move.l (%a2)+,(%a0) and
        // move.w -(%a2),(%a0) fault at their store, before A2's step.
        uint32_t fault_kind = fault ? rng() % 4 : 0;
        bool movem = fault_kind == 1;
        uint32_t end_pc = SNIPPET_CODE + 2 * static_cast<uint32_t>(s.code.size());
        if (fault_kind == 2) {
            s.code.push_back(0x209A);
        } else if (fault_kind == 3) {
            s.code.push_back(0x30A2);
        } else if (movem) {
            s.code.insert(s.code.end(), {0x4CD3, 0x00FF});
        } else {
            s.code.push_back(fault ? 0x2E10 : 0x4AC8); // move.l (%a0),%d7 or halt
        }
        if (fault) {
            // Flags and X set after the fault, in the same block: moveq #1,%d6;
            // lsl.l #1,%d6; halt.
            s.code.insert(s.code.end(), {0x7C01, 0xE38E, 0x4AC8});
        }
        SCOPED_TRACE(testing::Message() << "stream " << n << " length " << length);
        if (!run_and_compare(env, s, start, fault, end_pc, movem ? SNIPPET_MAPPED_END : kFaultAddress)) {
            return;
        }
    }
}

// Chains of ADDX, SUBX and NEGX as multi-word arithmetic has them (after an
// ADD.L, SUB.L or NEG.L of the low words, or after MOVE to CCR), from every
// CCR (each X and Z in), on operands that make words of zero, carries and
// overflows, with a load between the links (which reads no flags) or a
// faulting one that ends the chain there, and then a reader of the flags in
// the same block (MOVE from CCR, Scc, Bcc) or in the next one (after a
// BRA.W to the next instruction), or none.
TEST(InlineFlags, ExtendChainsMatchTheModel)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(20261217);
    const uint32_t operands[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE};
    for (int n = 0; n < 4000; n++) {
        Stream s;
        Model &m = s.expected;
        for (uint32_t &r : m.d) {
            r = rng() % 3 ? operands[rng() % std::size(operands)] : static_cast<uint32_t>(rng());
        }
        m.a1 = 0;
        m.ccr = static_cast<uint32_t>(n) & 0x1F;
        m.mem = rng() % 2 ? 0 : static_cast<uint32_t>(rng());
        Model start = m;
        // The low words: ADD.L, SUB.L, NEG.L Dy,Dx, or none (the CCR in).
        int x = static_cast<int>(rng() % 6), y = static_cast<int>(rng() % 6);
        switch (rng() % 4) {
        case 0:
            s.code.push_back(static_cast<uint16_t>(0xD080 | (x << 9) | y));
            m.d[x] = add_sub(m, m.d[x], m.d[y], 0, false, false, true);
            break;
        case 1:
            s.code.push_back(static_cast<uint16_t>(0x9080 | (x << 9) | y));
            m.d[x] = add_sub(m, m.d[x], m.d[y], 0, true, false, true);
            break;
        case 2:
            s.code.push_back(static_cast<uint16_t>(0x4480 | y));
            m.d[y] = add_sub(m, 0, m.d[y], 0, true, false, true);
            break;
        default:
            break;
        }
        int links = 1 + static_cast<int>(rng() % 3);
        bool fault = false;
        uint32_t end_pc = 0;
        for (int k = 0; k < links && !fault; k++) {
            x = static_cast<int>(rng() % 6);
            y = static_cast<int>(rng() % 6);
            switch (rng() % 3) {
            case 0: // ADDX.L Dy,Dx
                s.code.push_back(static_cast<uint16_t>(0xD180 | (x << 9) | y));
                m.d[x] = add_sub(m, m.d[x], m.d[y], (m.ccr & X) ? 1 : 0, false, true, true);
                break;
            case 1: // SUBX.L Dy,Dx
                s.code.push_back(static_cast<uint16_t>(0x9180 | (x << 9) | y));
                m.d[x] = add_sub(m, m.d[x], m.d[y], (m.ccr & X) ? 1 : 0, true, true, true);
                break;
            default: // NEGX.L Dy
                s.code.push_back(static_cast<uint16_t>(0x4080 | y));
                m.d[y] = add_sub(m, 0, m.d[y], (m.ccr & X) ? 1 : 0, true, true, true);
                break;
            }
            if (k + 1 < links && rng() % 3 == 0) {
                // Between two links: a load that sets no flags, movea.l
                // (%a2),%a4, or a faulting one, movea.l (%a0),%a4.
                fault = rng() % 2 == 0;
                end_pc = SNIPPET_CODE + 2 * static_cast<uint32_t>(s.code.size());
                s.code.push_back(fault ? 0x2850 : 0x2852);
            }
        }
        if (!fault) {
            int c = 2 + static_cast<int>(rng() % 14);
            int reader_y = static_cast<int>(rng() % 6);
            switch (rng() % 5) {
            case 0: // MOVE.W CCR,Dy
                s.code.push_back(static_cast<uint16_t>(0x42C0 | reader_y));
                m.d[reader_y] = (m.d[reader_y] & 0xFFFF0000u) | m.ccr;
                break;
            case 1: // Scc Dy
                s.code.push_back(static_cast<uint16_t>(0x50C0 | (c << 8) | reader_y));
                m.d[reader_y] =
                    (m.d[reader_y] & 0xFFFFFF00u) | (snippet_condition_holds(c, m.ccr) ? 0xFFu : 0u);
                break;
            case 2: // Bcc.S over ADDQ.L #1,A1
                s.code.insert(s.code.end(), {static_cast<uint16_t>(0x6002 | (c << 8)), 0x5289});
                m.a1 += snippet_condition_holds(c, m.ccr) ? 0 : 1;
                break;
            case 3: // BRA.W to the next instruction, then Scc Dy there
                s.code.insert(s.code.end(),
                              {0x6000, 0x0002, static_cast<uint16_t>(0x50C0 | (c << 8) | reader_y)});
                m.d[reader_y] =
                    (m.d[reader_y] & 0xFFFFFF00u) | (snippet_condition_holds(c, m.ccr) ? 0xFFu : 0u);
                break;
            default:
                break;
            }
            end_pc = SNIPPET_CODE + 2 * static_cast<uint32_t>(s.code.size());
            s.code.push_back(0x4AC8); // halt
        } else {
            // Flags set after the fault, in the same block: moveq #1,%d6; lsl.l #1,%d6; halt.
            s.code.insert(s.code.end(), {0x7C01, 0xE38E, 0x4AC8});
        }
        SCOPED_TRACE(testing::Message() << "chain " << n);
        if (!run_and_compare(env, s, start, fault, end_pc, kFaultAddress)) {
            return;
        }
    }
}

// Every condition of Scc and Bcc straight after each flag-setting kind, so
// that each lazy condition test (and each inline flag evaluation) is taken;
// and the same with Scc and Bcc each at the start of a block of its own, where
// the kind is only known at run time.
TEST(InlineFlags, ConditionsAfterEachKind)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::mt19937 rng(7);
    struct Setter {
        uint16_t opcode; // Dy = D1, Dx = D0
        int kind;        // 0-2 CMP.B/W/L, 3 ADD, 4 SUB, 5 LSR, 6 LSL #1, 7 ADDX, 8 TST,
                         // 9-11 CMPI.B/W/L #D1,D0, 12 CMPA.L D1,A2 (A2 = D0),
                         // 13 BTST D1,D0 (after a kind known or not), 14 CMP.B D1,D0 then
                         // BTST D1,D0, 15 ADD.L then BCHG D1,D0
    };
    const Setter setters[] = {{0xB001, 0}, {0xB041, 1}, {0xB081, 2}, {0xD081, 3},  {0x9081, 4},
                              {0xE2A8, 5}, {0xE388, 6}, {0xD181, 7}, {0x4A80, 8},  {0x0C00, 9},
                              {0x0C40, 10}, {0x0C80, 11}, {0xB5C1, 12}, {0x0300, 13},
                              {0xB001, 14}, {0xD081, 15}};
    for (const Setter &st : setters) {
        for (int n = 0; n < 25; n++) {
            Model m{};
            m.d[0] = random_value(rng);
            m.d[1] = random_value(rng);
            m.ccr = rng() & 0x1F;
            Model start = m;
            switch (st.kind) {
            case 0:
            case 1:
            case 2: m.ccr = (m.ccr & X) | compare_flags(m.d[0], m.d[1], 8 << st.kind); break;
            case 3: m.d[0] = add_sub(m, m.d[0], m.d[1], 0, false, false, true); break;
            case 4: m.d[0] = add_sub(m, m.d[0], m.d[1], 0, true, false, true); break;
            case 5: model_shift(m, 1, m.d[0], m.d[1]); break;
            case 6: model_shift(m, 0, m.d[0], 1); break;
            case 7: m.d[0] = add_sub(m, m.d[0], m.d[1], (m.ccr & X) ? 1 : 0, false, true, true); break;
            case 8: m.ccr = (m.ccr & X) | nz(m.d[0]); break;
            case 13: model_bit_op(m, 0, m.d[0], m.d[1]); break;
            case 14:
                m.ccr = (m.ccr & X) | compare_flags(m.d[0], m.d[1], 8);
                model_bit_op(m, 0, m.d[0], m.d[1]);
                break;
            case 15:
                m.d[0] = add_sub(m, m.d[0], m.d[1], 0, false, false, true);
                m.d[0] = model_bit_op(m, 1, m.d[0], m.d[1]);
                break;
            default: m.ccr = (m.ccr & X) | compare_flags(m.d[0], m.d[1], st.kind == 12 ? 32 : 8 << (st.kind - 9)); break;
            }
            std::vector<uint16_t> setter = {st.opcode};
            if (st.kind == 9 || st.kind == 10) {
                setter.push_back(static_cast<uint16_t>(start.d[1] & (st.kind == 9 ? 0xFF : 0xFFFF)));
            } else if (st.kind == 11) {
                setter.insert(setter.end(), {static_cast<uint16_t>(start.d[1] >> 16), static_cast<uint16_t>(start.d[1])});
            } else if (st.kind == 14 || st.kind == 15) {
                setter.push_back(st.kind == 14 ? 0x0300 : 0x0340);
            }
            for (int k = 0; k < 32; k++) {
                // setter; scc %d2; bcc.s +2 (nop for conditions 0 and 1); addq.l #1,%a1; halt;
                // split: with bra.w +2 before the scc and before the bcc.
                bool split = k >= 16;
                int c = k & 15;
                uint16_t bcc = c < 2 ? 0x4E71 : static_cast<uint16_t>(0x6002 | (c << 8));
                uint16_t scc = static_cast<uint16_t>(0x50C2 | (c << 8));
                std::vector<uint16_t> code = setter;
                if (split) {
                    code.insert(code.end(), {0x6000, 0x0002, scc, 0x6000, 0x0002, bcc, 0x5289, 0x4AC8});
                } else {
                    code.insert(code.end(), {scc, bcc, 0x5289, 0x4AC8});
                }
                snippet_load(code);
                env->dregs[0] = start.d[0];
                env->dregs[1] = start.d[1];
                env->aregs[2] = start.d[0];
                env->SR = start.ccr;
                ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
                bool holds = snippet_condition_holds(c, m.ccr);
                SCOPED_TRACE(testing::Message() << std::hex << "setter " << st.opcode << " d0 " << start.d[0]
                                                << " d1 " << start.d[1] << " ccr " << start.ccr << std::dec
                                                << " cond " << c << " split " << split);
                EXPECT_EQ(env->dregs[0], m.d[0]);
                EXPECT_EQ(env->dregs[2] & 0xFF, holds ? 0xFFu : 0u);
                EXPECT_EQ(env->aregs[1], c >= 2 && holds ? 0u : 1u);
                EXPECT_EQ(env->SR & 0x1F, m.ccr);
            }
        }
    }
}

// The inline shifts against the runtime helpers that define them, over every
// count of a register shift (with bits above 63 set too) and X before, with
// the count known only at run time and with it loaded by MOVE.L #imm in the
// same block, where the result folds to a shift by a constant.
TEST(InlineFlags, RegisterShiftsMatchTheHelpers)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    using Helper = uint32_t (*)(M68kCpuState *, uint32_t, uint32_t);
    struct Kind {
        uint16_t opcode; // Dx = D1, Dy = D0
        Helper helper;
    };
    const Kind kinds[] = {{0xE3A8, helper_shl_cc}, {0xE3A0, helper_shl_cc},
                          {0xE2A8, helper_shr_cc}, {0xE2A0, helper_sar_cc}};
    const uint32_t values[] = {0x80000001, 0x7FFFFFFE, 0xFFFFFFFF, 0x00000001, 0xA5A5A5A5};
    for (const Kind &k : kinds) {
        for (uint32_t value : values) {
            for (uint32_t count = 0; count < 70; count++) {
                for (uint32_t x = 0; x < 4; x++) {
                    bool known = x >= 2;
                    uint32_t count_reg = count | (count & 1 ? 0x100 : 0);
                    M68kCpuState ref{};
                    ref.CC_X = x & 1;
                    uint32_t r = k.helper(&ref, value, count_reg);
                    uint32_t ccr = (ref.CC_X << 4) |
                                   static_cast<uint32_t>(m68k_flags_compute(CC_OP_SHIFT, ref.CC_DEST, ref.CC_SRC));
                    if (known) {
                        snippet_load({0x223C, static_cast<uint16_t>(count_reg >> 16),
                                      static_cast<uint16_t>(count_reg), k.opcode, 0x4AC8});
                    } else {
                        snippet_load({k.opcode, 0x4AC8});
                    }
                    env->dregs[0] = value;
                    env->dregs[1] = count_reg;
                    env->SR = (x & 1) << 4;
                    ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
                    EXPECT_EQ(env->dregs[0], r) << std::hex << k.opcode << " " << value << " " << count_reg;
                    EXPECT_EQ(env->SR & 0x1F, ccr) << std::hex << k.opcode << " " << value << " " << count_reg
                                                   << " x " << (x & 1) << " known " << known;
                }
            }
        }
    }
}

} // namespace
