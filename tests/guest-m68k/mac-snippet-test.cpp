// ColdFire MAC/EMAC snippets on the execution loop of the models with the
// unit (m5208, cfv4e, any). MAC and MSAC are checked against a reference model
// below that works on exact 128-bit integers and, for fractional mode, on the
// host's 64-bit-mantissa long double; the other rows against hand-worked
// values. The words were assembled with m68k-linux-gnu-as -mcpu=5475 (source
// in the comments).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

// Ends every snippet; reaching it makes snippet_run() return EXC_SEMIHOSTING, so that result means
// the code before it ran through without raising an exception.
constexpr uint16_t HALT = 0x4AC8;
// These are indices into kSnippetModels, so they must follow the order of that table.
constexpr int EMAC_MODELS[] = {1, 2, 3}; // m5208, cfv4e, any
constexpr int MODEL_WITHOUT_EMAC = 0;    // m5206
constexpr int MODEL_WITH_DUAL = 3;       // any

// Bits of MACSR. EV, V, Z and N are flags that reference_mac computes afresh for each operation,
// while RT, FI, SU and OMC select the arithmetic and are left as they are.
constexpr uint32_t EV = 0x1, V = 0x2, Z = 0x4, N = 0x8, RT = 0x10, FI = 0x20, SU = 0x40,
                   OMC = 0x80;
// One overflow bit per accumulator, from 0x100 for ACC0 to 0x800 for ACC3. Unlike V, a MAC never
// clears it, so an earlier overflow stays recorded.
constexpr uint32_t pav(int n) { return 0x100u << n; }

struct MacRegs {
    // 48-bit values held in 64 bits: sign-extended in the signed and fractional modes,
    // zero-extended in unsigned mode. Comparisons cover all 64 bits, so the extension has to be
    // right too.
    int64_t acc[4];
    uint32_t macsr;
    uint32_t mask;
};

struct MacRun {
    // A pointer into the machine, not a snapshot: the tests read the registers through it after
    // the run.
    M68kCpuState *env;
    int result;
};

struct Poke {
    uint32_t address;
    uint32_t value;
};

// Runs code (HALT appended) with the MAC registers, D/A registers and memory
// longs given.
MacRun run(int model, std::vector<uint16_t> code, const MacRegs &mac,
        const std::vector<uint32_t> &dregs = {}, const std::vector<uint32_t> &aregs = {},
        const std::vector<Poke> &memory = {})
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[model]);
    code.push_back(HALT);
    snippet_load(code);
    // The state is written after the model is selected and the code loaded, so the code starts
    // from the given values whatever those two steps do to registers. The copy length is that of
    // env->macc, which acc has to match.
    memcpy(env->macc, mac.acc, sizeof env->macc);
    env->MACSR = mac.macsr;
    env->MAC_MASK = mac.mask;
    // The index is the register number, so {0, 6, 7} sets D0 to D2. Registers beyond the end of
    // the list are not written here, and a test should not rely on their contents.
    for (size_t i = 0; i < dregs.size(); i++) {
        env->dregs[i] = dregs[i];
    }
    for (size_t i = 0; i < aregs.size(); i++) {
        env->aregs[i] = aregs[i];
    }
    for (const Poke &p : memory) {
        snippet_write32(p.address, p.value);
    }
    return {env, snippet_run()};
}

MacRegs regs(uint32_t macsr, int64_t acc0 = 0, int64_t acc1 = 0)
{
    // ACC2 and ACC3 start at zero; tests that need other values there set them in the returned
    // struct.
    return MacRegs{{acc0, acc1, 0, 0}, macsr, 0xFFFF0000};
}

// ---------------------------------------------------------------------------
// Encoding of MAC/MSAC. Registers 0-7 are D0-D7, 8-15 A0-A7.

struct MacForm {
    bool word;   // .W operands
    // The upper flags choose bits 16-31 of a register instead of bits 0-15 and count for word
    // operands alone; operand() and fraction() ignore them for longs.
    bool upper_x;
    bool upper_y;
    int scale;   // 0 none, 1 <<, 3 >>
    bool msac;
};

uint16_t reg_bits(int r, int low_shift, int a_bit)
{
    // Splits a register number into its low three bits and a separate address-register bit. For A2
    // (10) with shifts 9 and 6 this gives 0x0400 | 0x0040, which turns 0xA001 into 0xA441.
    return static_cast<uint16_t>(((r & 7) << low_shift) | ((r >= 8) << a_bit));
}

uint16_t form_bits(const MacForm &f)
{
    // Bit 11 means long, hence the negated word flag. A long with the right-shift scale gives
    // 0x0800 | 0x0600 = 0x0E00.
    return static_cast<uint16_t>((!f.word << 11) | (f.scale << 9) | (f.msac << 8) |
                                 (f.upper_x << 7) | (f.upper_y << 6));
}

// mac Ry,Rx,ACCn
std::vector<uint16_t> encode_mac(int ry, int rx, int n, const MacForm &f)
{
    // The accumulator number is split: its low bit goes to bit 7 of the first word, its high bit
    // to bit 4 of the extension word. ACC3 therefore adds 0x0080 to the first and 0x0010 to the
    // second.
    uint16_t i = static_cast<uint16_t>(0xA000 | reg_bits(rx, 9, 6) | ((n & 1) << 7) |
                                       reg_bits(ry, 0, 3));
    return {i, static_cast<uint16_t>(form_bits(f) | ((n & 2) << 3))};
}

// mac Ry,Rx,<ea>[&],Rw,ACCn; ea is the 6-bit mode/register field.
std::vector<uint16_t> encode_mac_load(int ry, int rx, int ea, bool masked, int rw, int n,
                                      const MacForm &f)
{
    // Rw takes the place Rx has in the form without load, so Rx moves to bits 12-15 of the
    // extension word. The low accumulator bit is stored inverted here: ACC0 sets bit 7 and ACC1
    // clears it, as 0xA690 and 0xA658 in the encoding test show.
    uint16_t i = static_cast<uint16_t>(0xA000 | reg_bits(rw, 9, 6) | (((n & 1) ^ 1) << 7) | ea);
    uint16_t x = static_cast<uint16_t>(reg_bits(rx, 12, 15) | form_bits(f) | (masked << 5) |
                                       ((n & 2) << 3) | reg_bits(ry, 0, 3));
    return {i, x};
}

TEST(MacEncoding, MatchesAssembler)
{
    // The later tests build their MAC words with these encoders, so the encoders are first held
    // against words from the assembler. A failure here makes failures in those tests hard to
    // interpret.
    struct Case {
        std::vector<uint16_t> words;
        std::vector<uint16_t> gas;
    };
    const MacForm word_uy{true, false, true, 0, false};
    const MacForm lng{false, false, false, 0, false};
    const Case cases[] = {
        {encode_mac(1, 2, 0, word_uy), {0xA401, 0x0040}},  // mac.w %d1u,%d2l,%acc0
        {encode_mac(1, 2, 0, {true, true, false, 1, false}), {0xA401, 0x0280}}, // %d1l,%d2u,<<
        {encode_mac(1, 10, 0, {false, false, false, 3, false}), {0xA441, 0x0E00}}, // %d1,%a2,>>
        {encode_mac(1, 2, 0, {false, false, false, 0, true}), {0xA401, 0x0900}}, // msac.l
        {encode_mac(1, 2, 3, lng), {0xA481, 0x0810}},           // mac.l %d1,%d2,%acc3
        {encode_mac_load(1, 2, 0x10, false, 3, 0, lng), {0xA690, 0x2801}}, // (%a0),%d3,%acc0
        {encode_mac_load(1, 2, 0x10, true, 3, 0, lng), {0xA690, 0x2821}},  // (%a0)&,%d3,%acc0
        {encode_mac_load(1, 2, 0x18, false, 11, 1, lng), {0xA658, 0x2801}}, // (%a0)+,%a3,%acc1
        {encode_mac_load(9, 2, 0x20, false, 3, 2, lng), {0xA6A0, 0x2819}}, // %a1,..-(%a0),..acc2
        {encode_mac_load(1, 2, 0x10, false, 3, 3, word_uy), {0xA610, 0x2051}}, // mac.w ..acc3
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.words, c.gas) << std::hex << c.gas[0] << " " << c.gas[1];
    }
}

// ---------------------------------------------------------------------------
// Reference model of MAC/MSAC.

using i128 = __int128;

// An unsigned product of two longs can reach almost 2^64, beyond int64_t, so the model computes in
// 128 bits and applies the width limits explicitly.
constexpr i128 P2(int k) { return i128{1} << k; }

i128 wrap_signed(i128 v, int bits)
{
    i128 m = P2(bits);
    // The % operator keeps the sign of the dividend, so m is added and the remainder taken again
    // to land in 0..m-1. The upper half then maps to negative values: 2^47 + 15 at 48 bits becomes
    // -2^47 + 15.
    v = ((v % m) + m) % m;
    return v >= P2(bits - 1) ? v - m : v;
}

i128 operand(uint32_t v, bool word, bool upper, bool sign)
{
    if (word) {
        uint32_t h = upper ? v >> 16 : v & 0xFFFF;
        return sign ? i128{static_cast<int16_t>(h)} : i128{h};
    }
    return sign ? i128{static_cast<int32_t>(v)} : i128{v};
}

// A 1.31 fraction (word operands are 1.15 fractions).
long double fraction(uint32_t v, bool word, bool upper)
{
    // A word is placed in the upper half so that both sizes share the scale 2^-31: 0x4000 becomes
    // 0x40000000, which is 0.5, and 0x8000 becomes -1.
    uint32_t bits = word ? (upper ? v & 0xFFFF0000u : v << 16) : v;
    return std::ldexp(static_cast<long double>(static_cast<int32_t>(bits)), -31);
}

// ACCn after ACCn +/- (Rx * Ry), with MACSR's flags; n is the accumulator.
void reference_mac(MacRegs &m, int n, uint32_t rx, uint32_t ry, const MacForm &f)
{
    uint32_t mode = m.macsr;
    bool sat = (mode & OMC) != 0;
    // The PAV bits are deliberately left out of this mask; they carry over from earlier operations
    // and feed into V further down.
    m.macsr &= ~(EV | V | Z | N);
    i128 p;
    if (mode & FI) {
        // The product at the accumulator's scale (39 fraction bits): truncated,
        // or rounded to nearest-even with RT.
        long double exact = std::ldexp(fraction(rx, f.word, f.upper_x) *
                                           fraction(ry, f.word, f.upper_y),
                                       39);
        // Two 31-bit magnitudes multiply to at most 62 bits, which the 64-bit mantissa holds
        // exactly, so the one rounding is the one made here. 1 * 0x00400000 gives 0.5, which
        // rounds to 0, and 3 * 0x00400000 gives 1.5, which rounds to 2 but truncates to 1.
        // Truncation is floor, so negative products go towards minus infinity. nearbyint relies on
        // the host's default rounding mode.
        p = static_cast<i128>((mode & RT) ? std::nearbyint(exact) : std::floor(exact));
    } else {
        bool sign = (mode & SU) != 0;
        p = operand(rx, f.word, f.upper_x, sign) * operand(ry, f.word, f.upper_y, sign);
        // An integer product has to fit 40 bits before it is scaled. 0x40000000 squared is 2^60
        // and overflows in signed and unsigned mode alike.
        bool overflow = sign ? p < -P2(39) || p >= P2(39) : p >= P2(40);
        if (overflow) {
            m.macsr |= V;
            if (sat) {
                p = p < 0 ? -P2(50) - 1 : P2(50);
            } else {
                p = sign ? wrap_signed(p, 40) : p % P2(40);
            }
        }
    }
    if (f.scale == 1) {
        // Scaling comes after the 40-bit check, so doubling a product does not by itself set V;
        // the sum still can.
        p *= 2;
    } else if (f.scale == 3) {
        // Integer division rounds towards zero, so the negative case is built by hand: -3 becomes
        // -(4 / 2) = -2, and -6 becomes -(7 / 2) = -3.
        p = p >= 0 ? p / 2 : -((-p + 1) / 2); // floor
    }
    // MSAC negates after scaling, so the rounding applies to the product itself: -3 with the right
    // shift becomes -2 and then adds 2.
    i128 a = i128{m.acc[n]} + (f.msac ? -p : p);
    if (mode & (FI | SU)) {
        if (a < -P2(47) || a >= P2(47)) {
            m.macsr |= V;
        }
        // V may come from the product or from the sum at this point; either one marks the
        // accumulator's PAV bit.
        if (m.macsr & V) {
            m.macsr |= pav(n);
        }
        if ((m.macsr & V) && sat) {
            // Saturation clips fractions to the full 48 bits but signed integers to 32 bits. That
            // is why a signed overflow ends at 0x7FFFFFFF or -0x80000000, well inside the
            // accumulator.
            i128 bound = (mode & FI) ? P2(47) : P2(31);
            a = a < 0 ? -bound : bound - 1;
        } else {
            a = wrap_signed(a, 48);
        }
    } else {
        // Unsigned sums leave the range at both ends, since MSAC can take them below zero.
        // Saturation then gives 0 or 2^48 - 1, and otherwise the sum wraps modulo 2^48.
        if (a < 0 || a >= P2(48)) {
            m.macsr |= V;
        }
        if (m.macsr & V) {
            m.macsr |= pav(n);
            if (sat) {
                a = a < 0 ? 0 : P2(48) - 1;
            } else {
                a = ((a % P2(48)) + P2(48)) % P2(48);
            }
        }
    }
    m.acc[n] = static_cast<int64_t>(a);
    // Flags of the result: EV when it reaches beyond the mode's result field.
    if (a == 0) {
        // N is bit 47 in every mode, so a large unsigned accumulator such as 0xFFFFFFFFFFF0 sets
        // it as well.
        m.macsr |= Z;
    } else if ((static_cast<uint64_t>(m.acc[n]) >> 47) & 1) {
        m.macsr |= N;
    }
    // Placed after the clipping on purpose: an overflow left over from an earlier operation shows
    // up in V again but does not saturate a sum that fits.
    if (m.macsr & pav(n)) {
        m.macsr |= V;
    }
    bool ev;
    if (mode & FI) {
        // The result field is 40 bits wide for fractions and 32 bits for integers. -1 * -1 on an
        // empty accumulator gives exactly 2^39, one step beyond the fractional field, so EV is set
        // without V.
        ev = a < -P2(39) || a >= P2(39);
    } else if (mode & SU) {
        ev = a < -P2(31) || a >= P2(31);
    } else {
        ev = a >= P2(32) || a < 0;
    }
    if (ev) {
        m.macsr |= EV;
    }
}

struct Mode {
    const char *name;
    uint32_t macsr;
};
const Mode kModes[] = {
    {"unsigned", 0},           {"unsigned sat", OMC},          {"signed", SU},
    {"signed sat", SU | OMC},  {"fractional", FI},             {"fractional round", FI | RT},
    {"fractional sat", FI | OMC | RT},
};

// Each pair is Rx, then Ry. Long forms use the whole value and word forms one half, so 0xFFFFFFFF
// is -1 or the largest unsigned value, while pairs such as 0x8001FFFF with 0xFFFF8003 have
// different halves and reveal a wrong half being chosen.
const uint32_t kOperands[][2] = {
    {2, 3},
    {0xFFFFFFFF, 2},
    {0x40000000, 0x40000000}, // 0.5 * 0.5
    {0xC0000000, 0x40000000}, // -0.5 * 0.5
    {0x80000000, 0x80000000}, // -1 * -1
    {0x7FFFFFFF, 0x7FFFFFFF},
    {0x12345678, 0x9ABCDEF7},
    {0x8001FFFF, 0xFFFF8003},
    {0x00000001, 0x00400000}, // fractional products on rounding ties
    {0x00000003, 0x00400000},
    {0x00000003, 0x00400001},
};

// Start values near the limits of 32 and 48 bits, so that small products cross them too. in_mode()
// fits each to the mode under test: 0xFFFFFFFFFFF0 stays as it is when unsigned and becomes -16
// when signed.
const int64_t kAccumulators[] = {
    0, 5, -7, 0x7FFFFFF0, 0x7FFFFFFFFF00, -0x800000000000 + 3, 0xFFFFFFFFFFF0,
};

const MacForm kForms[] = {
    {false, false, false, 0, false}, {false, false, false, 0, true},
    {false, false, false, 1, false}, {false, false, false, 3, true},
    {true, false, false, 0, false},  {true, true, true, 0, true},
    {true, true, false, 1, false},   {true, false, true, 3, false},
};

// Accumulators of a mode are 48-bit values extended the mode's way.
int64_t in_mode(int64_t acc, uint32_t macsr)
{
    if (macsr & (FI | SU)) {
        // The left shift is done unsigned to avoid signed overflow; the arithmetic right shift
        // then copies bit 47 into the top 16 bits.
        return static_cast<int64_t>(static_cast<uint64_t>(acc) << 16) >> 16;
    }
    return static_cast<int64_t>(static_cast<uint64_t>(acc) & 0xFFFFFFFFFFFFull);
}

// mac Ry=D1, Rx=D2 on ACCn against the reference model.
void check_mac(int model, const Mode &mode, const uint32_t ops[2], int64_t acc_in,
               const MacForm &f, int n)
{
    SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << mode.name << std::hex
                                    << " rx " << ops[0] << " ry " << ops[1] << " acc " << acc_in
                                    << " word " << f.word << " ux " << f.upper_x << " uy "
                                    << f.upper_y << " scale " << f.scale << " msac " << f.msac
                                    << " ACC" << n);
    // PAV3 is set beforehand. An operation on ACC3 must therefore report V even when it fits, and
    // one on another accumulator must keep PAV3 without reporting it.
    MacRegs in = regs(mode.macsr | pav(3));
    in.acc[n] = in_mode(acc_in, mode.macsr);
    MacRegs want = in;
    reference_mac(want, n, ops[0], ops[1], f);
    // Ry is D1 and Rx is D2, so the operands go into the register list in the reverse order of the
    // pair.
    MacRun r = run(model, encode_mac(1, 2, n, f), in, {0, ops[1], ops[0]});
    ASSERT_EQ(r.result, EXC_SEMIHOSTING);
    EXPECT_EQ(r.env->macc[n], want.acc[n]);
    EXPECT_EQ(r.env->MACSR, want.macsr);
}

TEST(MacSnippet, MacAndMsacMatchReferenceModel)
{
    for (int model : EMAC_MODELS) {
        for (const Mode &mode : kModes) {
            for (const auto &ops : kOperands) {
                for (int64_t acc_in : kAccumulators) {
                    // With eight forms and k & 3, each accumulator gets two of them. The loops
                    // make 3 * 7 * 11 * 7 * 8 = 12936 runs in all.
                    for (size_t k = 0; k < std::size(kForms); k++) {
                        // Each form on another accumulator.
                        check_mac(model, mode, ops, acc_in, kForms[k], static_cast<int>(k & 3));
                    }
                }
            }
        }
    }
}

// The load form computes the same, on the accumulator it names, while loading
// a long into Rw and stepping the address register.
TEST(MacSnippet, MacWithLoad)
{
    struct Case {
        const char *name;
        int ea;       // mode/register field, address register A0
        bool masked;
        uint32_t a0;
        uint32_t mask;
        // Where the loaded long is placed. In the "(a0)+&" row, A0 = d + 0x108 ANDed with
        // 0xFFFF00FF is d + 8, and A0 ends 4 beyond that. This counts on bits 8-15 of SNIPPET_DATA
        // being zero.
        uint32_t load_address;
        uint32_t a0_after;
        // Words that follow the two instruction words, such as the displacement of 12(a0).
        std::vector<uint16_t> extension;
    };
    const uint32_t d = SNIPPET_DATA;
    const Case cases[] = {
        {"(a0)", 0x10, false, d + 8, 0xFFFF0000, d + 8, d + 8, {}},
        {"(a0)+", 0x18, false, d + 8, 0xFFFF0000, d + 8, d + 12, {}},
        {"-(a0)", 0x20, false, d + 8, 0xFFFF0000, d + 4, d + 4, {}},
        {"12(a0)", 0x28, false, d, 0xFFFF0000, d + 12, d, {0x000C}},
        // Without "&" the mask is not applied, whatever it holds.
        {"(a0)+ unmasked", 0x18, false, d + 0x108, 0xFFFF00FF, d + 0x108, d + 0x10C, {}},
        // With "&" the address is ANDed with MASK; the update uses it.
        {"(a0)+&", 0x18, true, d + 0x108, 0xFFFF00FF, d + 8, d + 12, {}},
        {"-(a0)&", 0x20, true, d + 0x108, 0xFFFF00FF, d + 4, d + 4, {}},
    };
    const MacForm lng{false, false, false, 0, false};
    for (int model : EMAC_MODELS) {
        for (const Case &c : cases) {
            for (int n = 0; n < 4; n++) {
                SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << c.name
                                                << " ACC" << n);
                // mac.l %d1,%d2,<ea>,%d3,%accn
                std::vector<uint16_t> code = encode_mac_load(1, 2, c.ea, c.masked, 3, n, lng);
                code.insert(code.end(), c.extension.begin(), c.extension.end());
                // All four accumulators start at 100 and the product is 7 * 6, so the named one
                // ends at 142 and the others have to stay at 100. This exposes a wrong reading of
                // the inverted accumulator bit.
                MacRegs in = regs(SU, 100, 100);
                in.acc[2] = in.acc[3] = 100;
                in.mask = c.mask;
                MacRegs want = in;
                reference_mac(want, n, 7, 6, lng);
                MacRun r = run(model, code, in, {0, 6, 7, 0}, {c.a0},
                            {{c.load_address, 0xCAFEF00D}});
                ASSERT_EQ(r.result, EXC_SEMIHOSTING);
                EXPECT_EQ(r.env->dregs[3], 0xCAFEF00Du);
                EXPECT_EQ(r.env->aregs[0], c.a0_after);
                for (int k = 0; k < 4; k++) {
                    EXPECT_EQ(r.env->macc[k], want.acc[k]) << "ACC" << k;
                }
                EXPECT_EQ(r.env->MACSR, want.macsr);
            }
        }
    }
}

TEST(MacSnippet, LoadFormOperandsAndRegisterOrder)
{
    for (int model : EMAC_MODELS) {
        SCOPED_TRACE(kSnippetModels[model].name);
        // mac.w %a1u,%d2l,(%a0)+,%a1,%acc0: the product uses A1 before the
        // load replaces it. Ry in the extension word's bits 0-3 is not a dual
        // form on any model.
        MacForm f{true, false, true, 0, true};
        // Ry is the upper half of A1, 0xFFFE = -2, and Rx the lower half of D2, 0xFFFF = -1. Had
        // the loaded 0x11223344 been used for Ry, the result would be 0x1122 instead of -2.
        MacRun r = run(model, encode_mac_load(9, 2, 0x18, false, 9, 0, f), regs(SU),
                    {0, 0, 0x0003FFFF}, {SNIPPET_DATA, 0xFFFE1234},
                    {{SNIPPET_DATA, 0x11223344}});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->macc[0], -2) << "0 - (-1 * -2)";
        EXPECT_EQ(r.env->aregs[1], 0x11223344u);
        // The step is 4 although the operands are words, because the load is a long in either
        // size.
        EXPECT_EQ(r.env->aregs[0], SNIPPET_DATA + 4);
        EXPECT_EQ(r.env->MACSR, SU | N);
    }
}

TEST(MacSnippet, LoadWithoutAddressIsAddressError)
{
    for (int model : EMAC_MODELS) {
        // mac.l %d1,%d2,#imm,%d3 (mode 7 register 4) has no address.
        MacRun r = run(model, encode_mac_load(1, 2, 0x3C, false, 3, 0, {}), regs(SU, 9));
        EXPECT_EQ(r.result, EXC_ADDRESS_ERROR);
        // The instruction must have no effect: PC still points at it and ACC0 keeps its 9.
        EXPECT_EQ(r.env->PC, SNIPPET_CODE);
        EXPECT_EQ(r.env->macc[0], 9);
    }
}

// The dual-accumulate forms (extension bits 0-1 of the form without load):
// ACCn and ACC(bits 2-3) both take the product.
TEST(MacSnippet, DualAccumulate)
{
    struct Case {
        // Bits 2-3 name the second accumulator, here ACC3, and bit 1 makes it subtract. The first
        // accumulator still follows the MSAC bit of the ordinary form.
        uint16_t x_low; // bits 0-3
        int64_t acc1_want;
        int64_t acc3_want;
    };
    // mac.l %d1,%d2,%acc1 with the second accumulator ACC3: 10 + 6, 20 +/- 6
    const Case cases[] = {
        {0xC | 1, 16, 26},
        {0xC | 3, 16, 14},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> code = encode_mac(1, 2, 1, {});
        code[1] = static_cast<uint16_t>(code[1] | c.x_low);
        MacRegs in = regs(SU, 0, 10);
        in.acc[3] = 20;
        for (int model : EMAC_MODELS) {
            SCOPED_TRACE(kSnippetModels[model].name);
            MacRun r = run(model, code, in, {0, 2, 3});
            // Models that have the unit but not the dual forms must reject the encoding before
            // ACC1 changes, not run it as a plain MAC.
            if (model != MODEL_WITH_DUAL) {
                EXPECT_EQ(r.result, EXC_UNDEFINED_OPCODE);
                EXPECT_EQ(r.env->macc[1], 10);
                continue;
            }
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->macc[1], c.acc1_want);
            EXPECT_EQ(r.env->macc[3], c.acc3_want);
        }
    }
    // The flags are those of the second accumulator; the product overflow
    // marked on the first one stays.
    std::vector<uint16_t> code = encode_mac(1, 2, 1, {});
    code[1] = static_cast<uint16_t>(code[1] | 0xC | 1);
    // Adding 1 to 2^47 - 1 overflows ACC1, which saturates to 0x7FFFFFFF and sets PAV1. ACC3 then
    // goes from 0 to 1 without overflow, so V is clear at the end while PAV1 remains.
    MacRegs in = regs(SU | OMC, 0, 0x7FFFFFFFFFFF);
    MacRun r = run(MODEL_WITH_DUAL, code, in, {0, 1, 1});
    ASSERT_EQ(r.result, EXC_SEMIHOSTING);
    EXPECT_EQ(r.env->macc[1], 0x7FFFFFFF);
    EXPECT_EQ(r.env->macc[3], 1);
    EXPECT_EQ(r.env->MACSR, SU | OMC | pav(1));
}

// ---------------------------------------------------------------------------
// Worked values of the fractional and signed arithmetic.

TEST(MacSnippet, WorkedValues)
{
    struct Case {
        const char *name;
        uint32_t macsr;
        uint32_t rx;
        uint32_t ry;
        MacForm form;
        int64_t acc_in;
        int64_t acc_want;
        // Just the bits expected in addition to macsr. EV depends on the value after saturation:
        // 0x7FFFFFFF fits the signed field and leaves it clear, while the fractional limit 2^47 -
        // 1 sets it.
        uint32_t flags;
    };
    const MacForm lng{false, false, false, 0, false};
    const Case cases[] = {
        // Fractions are signed: -0.5 * 0.5 = -0.25, and 0.5 * 0.5 = 0.25
        // (bits 8-39 hold the 1.31 result).
        {"frac -0.5*0.5", FI, 0xC0000000, 0x40000000, lng, 0, -(int64_t{0x20000000} << 8), N},
        {"frac 0.5*0.5", FI, 0x40000000, 0x40000000, lng, 0, int64_t{0x20000000} << 8, 0},
        {"frac.w 0.5*-1", FI, 0x4000, 0x8000, {true, false, false, 0, false}, 0,
         -(int64_t{0x40000000} << 8), N},
        // The right-shift scale of a negative product keeps its sign.
        {"signed -6>>1", SU, 0xFFFFFFFA, 1, {false, false, false, 3, false}, 0, -3, N},
        {"signed.w -1*2", SU, 0xFFFF, 2, {true, false, false, 0, false}, 0, -2, N},
        {"unsigned.w 0xFFFF*2", 0, 0xFFFF, 2, {true, false, false, 0, false}, 0, 0x1FFFE, 0},
        // An accumulation beyond 48 bits saturates towards its own sign.
        {"signed sat up", SU | OMC, 0x7FFFFFFF, 0x7FFFFFFF, lng, 0x7FFFFFFFFFFF, 0x7FFFFFFF,
         V | pav(0)},
        {"signed sat down", SU | OMC, 0x7FFFFFFF, 0x7FFFFFFF, {false, false, false, 0, true},
         -0x800000000000, -0x80000000ll, V | pav(0) | N},
        {"frac sat up", FI | OMC, 0x7FFFFFFF, 0x7FFFFFFF, lng, 0x7FFFFFFFFFFF, 0x7FFFFFFFFFFF,
         V | pav(0) | EV},
        {"signed sat by accumulation", SU | OMC, 4, 4, lng, 0x7FFFFFFFFFFF, 0x7FFFFFFF,
         V | pav(0)},
        {"signed wraps without OMC", SU, 4, 4, lng, 0x7FFFFFFFFFFF, -0x800000000000 + 15,
         V | pav(0) | N | EV},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected values are written out by hand and do not pass through reference_mac. Model
        // 2 is cfv4e.
        MacRun r = run(2, encode_mac(1, 2, 0, c.form), regs(c.macsr, c.acc_in), {0, c.ry, c.rx});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->macc[0], c.acc_want);
        EXPECT_EQ(r.env->MACSR, c.macsr | c.flags);
    }
}

// ---------------------------------------------------------------------------
// Moves.

// move.l %accn,%d0 in each mode.
TEST(MacSnippet, MoveFromAccumulator)
{
    struct Case {
        const char *name;
        uint32_t macsr;
        int64_t acc;
        uint32_t want;
    };
    // Integer modes deliver bits 0-31 and fractional mode bits 8-39. With RT the low byte decides:
    // 0x1281 rounds up to 0x13, the ties 0x1280 and 0x1380 go to the even 0x12 and 0x14. FI with
    // SU rounds to bits 24-39 and leaves the upper half of D0 zero, so -0.25 reads as 0xE000. OMC
    // clips values beyond the result field.
    const Case cases[] = {
        {"low 32 bits", SU, int64_t{1} << 40 | 0x1234, 0x1234},
        {"signed sat positive", SU | OMC, int64_t{1} << 40, 0x7FFFFFFF},
        {"signed sat negative", SU | OMC, -(int64_t{1} << 40), 0x80000000},
        {"signed fits", SU | OMC, -5, 0xFFFFFFFB},
        {"unsigned sat", OMC, int64_t{1} << 32, 0xFFFFFFFF},
        {"unsigned fits", OMC, 0xFFFFFFFE, 0xFFFFFFFE},
        {"frac", FI, int64_t{0x12345678} << 8 | 0xFF, 0x12345678},
        {"frac negative", FI | OMC, -(int64_t{0x20000000} << 8), 0xE0000000},
        {"frac sat positive", FI | OMC, int64_t{1} << 40, 0x7FFFFFFF},
        {"frac sat negative", FI | OMC, -(int64_t{1} << 41), 0x80000000},
        {"frac round up", FI | RT, 0x1281, 0x13},
        {"frac round tie even", FI | RT, 0x1280, 0x12},
        {"frac round tie odd", FI | RT, 0x1380, 0x14},
        {"frac truncate", FI, 0x12FF, 0x12},
        {"frac 16-bit", FI | SU, int64_t{0x12348000} << 8 | 1, 0x1235},
        {"frac 16-bit tie even", FI | SU, int64_t{0x12348000} << 8, 0x1234},
        {"frac 16-bit negative", FI | SU | OMC, -(int64_t{0x20000000} << 8), 0xE000},
        {"frac 16-bit sat", FI | SU | OMC, int64_t{1} << 40, 0x7FFF},
        {"frac 16-bit sat negative", FI | SU | OMC, -(int64_t{1} << 41), 0x8000},
    };
    for (int model : EMAC_MODELS) {
        for (const Case &c : cases) {
            for (int n = 0; n < 4; n++) {
                SCOPED_TRACE(testing::Message()
                             << kSnippetModels[model].name << " " << c.name << " ACC" << n);
                // The PAV bit is set to show that a plain move leaves it and the accumulator
                // alone, unlike movclr below.
                MacRegs in = regs(c.macsr | pav(n));
                in.acc[n] = c.acc;
                uint16_t insn = static_cast<uint16_t>(0xA180 | (n << 9)); // move.l %accn,%d0
                MacRun r = run(model, {insn}, in);
                ASSERT_EQ(r.result, EXC_SEMIHOSTING);
                EXPECT_EQ(r.env->dregs[0], c.want);
                EXPECT_EQ(r.env->macc[n], c.acc);
                EXPECT_EQ(r.env->MACSR, c.macsr | pav(n));
            }
        }
    }
}

TEST(MacSnippet, MovclrClearsAccumulatorAndOverflow)
{
    for (int model : EMAC_MODELS) {
        // ACC1 loses both its value and PAV1, while ACC0 and PAV2 belong to other accumulators and
        // have to survive.
        MacRegs in = regs(SU | pav(1) | pav(2), 7, 0x55);
        // movclr.l %acc1,%d0; move.l %acc3,%a1
        MacRun r = run(model, {0xA3C0, 0xA789}, in);
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[0], 0x55u);
        EXPECT_EQ(r.env->macc[1], 0);
        EXPECT_EQ(r.env->macc[0], 7);
        EXPECT_EQ(r.env->MACSR, SU | pav(2));
    }
}

TEST(MacSnippet, MoveToAccumulator)
{
    struct Case {
        uint32_t macsr;
        uint32_t value;
        // A long is zero-extended in unsigned mode, sign-extended in signed mode, and in
        // fractional mode also shifted left by 8 to line up with the 39 fraction bits. 0x80000000
        // is thus negative in two of the three.
        int64_t acc;
        uint32_t flags;
    };
    const Case cases[] = {
        {0, 0x80000000, 0x80000000, 0},
        {SU, 0x80000000, -0x80000000ll, N},
        {SU, 0, 0, Z},
        {FI, 0x80000000, -(int64_t{0x80000000} << 8), N},
        {FI, 0x12345678, int64_t{0x12345678} << 8, 0},
    };
    for (int model : EMAC_MODELS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << std::hex << " "
                                            << c.macsr << " " << c.value);
            // move.l %d0,%acc0; move.l #value,%acc1 (PAV1 and old flags go)
            MacRun r = run(model,
                        {0xA100, 0xA33C, static_cast<uint16_t>(c.value >> 16),
                         static_cast<uint16_t>(c.value)},
                        regs(c.macsr | pav(1) | V | EV, 3, 3), {c.value});
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->macc[0], c.acc);
            EXPECT_EQ(r.env->macc[1], c.acc);
            EXPECT_EQ(r.env->MACSR, c.macsr | c.flags);
        }
    }
}

// move.l %acc1,%acc2 (0xA511 lies inside the MOVE <ea>,ACC pattern).
TEST(MacSnippet, MoveAccumulatorToAccumulator)
{
    for (int model : EMAC_MODELS) {
        // PAV1 travels with the value and gives V. The value -2^40 gives N and, being beyond 32
        // bits, EV; the old Z has to go.
        MacRegs in = regs(SU | pav(1) | pav(2) | Z, 0, -(int64_t{1} << 40));
        MacRun r = run(model, {0xA511}, in);
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->macc[2], -(int64_t{1} << 40));
        EXPECT_EQ(r.env->MACSR, SU | pav(1) | pav(2) | N | V | EV);
        // PAV2 is set and PAV1 clear this time, so the copy has to remove a bit rather than add
        // one.
        in.macsr = SU | pav(2);
        in.acc[1] = 4;
        r = run(model, {0xA511}, in);
        EXPECT_EQ(r.env->macc[2], 4);
        EXPECT_EQ(r.env->MACSR, SU) << "PAV2 takes PAV1";
    }
}

TEST(MacSnippet, StatusAndMaskRegisters)
{
    for (int model : EMAC_MODELS) {
        SCOPED_TRACE(kSnippetModels[model].name);
        // move.l %d0,%mask; move.l %mask,%d1; move.l %macsr,%d2
        MacRun r = run(model, {0xAD00, 0xAD81, 0xA982}, regs(SU | N | pav(3)), {0x1234});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        // The upper half of MASK reads as ones after a write. A masked address therefore keeps its
        // upper 16 bits, and MASK affects the lower 16 alone.
        EXPECT_EQ(r.env->MAC_MASK, 0xFFFF1234u);
        EXPECT_EQ(r.env->dregs[1], 0xFFFF1234u);
        EXPECT_EQ(r.env->dregs[2], SU | N | pav(3));

        // move.l %macsr,%ccr; move.w %ccr,%d0: C from EV, X cleared.
        for (uint32_t flags : {EV, V | Z, N, EV | V | Z | N, 0u}) {
            // The first instruction sets X, so that its clearing can be seen. EV, V, Z and N have
            // the same bit positions as C, V, Z and N in CCR, which allows a direct comparison
            // with flags.
            r = run(model, {0x44FC, 0x0010, 0xA9C0, 0x42C0}, regs(SU | flags));
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->dregs[0] & 0x1F, flags) << flags;
        }
    }
}

// move.l #0x20,%macsr ends the block: the moves after it run in fractional
// mode within the same run.
TEST(MacSnippet, MacsrWriteSwitchesModeForFollowingCode)
{
    for (int model : EMAC_MODELS) {
        // move.l #0x20,%macsr; move.l %d0,%acc0; move.l %acc0,%d1;
        // move.l #0,%macsr; move.l %d0,%acc1
        MacRun r = run(model,
                    {0xA93C, 0x0000, 0x0020, 0xA100, 0xA181, 0xA93C, 0x0000, 0x0000, 0xA300},
                    regs(0), {0x80000001});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[1], 0x80000001u);
        // In fractional mode ACC0 became 0x80000001 sign-extended and shifted left by 8. Writing
        // zero to MACSR then cleared the bits above 47, leaving 0xFF8000000100.
        EXPECT_EQ(r.env->macc[0], 0xFF8000000100) << "extended for unsigned mode";
        EXPECT_EQ(r.env->macc[1], 0x80000001);
        EXPECT_EQ(r.env->MACSR, 0u);
    }
}

// A change between unsigned integer mode and the signed or fractional modes
// extends the accumulators' 48 bits the new mode's way.
TEST(MacSnippet, MacsrModeChangeReextendsAccumulators)
{
    const int64_t negative = -(int64_t{1} << 40);
    const int64_t as_unsigned = static_cast<int64_t>(static_cast<uint64_t>(negative) &
                                                     0xFFFFFFFFFFFFull);
    struct Case {
        uint32_t from;
        uint32_t to;
        int64_t acc;
        int64_t want;
    };
    // The 48 bits themselves never change, only the 16 above them: -2^40 becomes 0xFF0000000000
    // and back. Between signed and fractional mode nothing changes, and the value is not rescaled
    // either.
    const Case cases[] = {
        {SU, 0, negative, as_unsigned},
        {FI, 0, negative, as_unsigned},
        {0, SU, as_unsigned, negative},
        {0, FI | OMC, 0x0000800000000005, static_cast<int64_t>(0xFFFF800000000005ull)},
        {0, OMC, as_unsigned, as_unsigned},
        {SU, FI, negative, negative},
        {SU, SU | OMC, negative, negative},
    };
    for (const Case &c : cases) {
        MacRegs in = regs(c.from, c.acc);
        MacRun r = run(3, {0xA900}, in, {c.to}); // move.l %d0,%macsr
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->MACSR, c.to);
        EXPECT_EQ(r.env->macc[0], c.want) << std::hex << c.from << " -> " << c.to;
    }
}

// move.l %d0,%accext01 / %accext23 and back, per mode.
TEST(MacSnippet, AccumulatorExtensions)
{
    struct Case {
        const char *name;
        uint32_t macsr;
        uint16_t write; // move.l %d0,%accextNN
        uint32_t value;
        // The first accumulator of the pair, 0 or 2. It takes the low half of the value and p + 1
        // the high half.
        int p;
        int64_t acc_p;
        int64_t acc_q;
    };
    const int64_t low = 0x11223344;
    // In integer modes each half becomes bits 32-47 of its accumulator, and the low 32 bits stay.
    // In fractional mode a half is split: of 0x7F12, 0x7F goes to bits 40-47 and 0x12 to bits 0-7,
    // so the 0x44 of the start value is replaced and bits 8-39 stay.
    const Case cases[] = {
        {"integer signed", SU, 0xAB00, 0x8001FFFE, 0, int64_t{-2} << 32 | low,
         static_cast<int64_t>(0xFFFF800100000000ull) | low},
        {"integer unsigned", 0, 0xAF00, 0x8001FFFE, 2, int64_t{0xFFFE} << 32 | low,
         int64_t{0x8001} << 32 | low},
        {"fractional", FI, 0xAB00, 0x80AB7F12, 0, int64_t{0x7F} << 40 | 0x11223300 | 0x12,
         static_cast<int64_t>(0xFFFF800000000000ull) | 0x11223300 | 0xAB},
    };
    for (int model : EMAC_MODELS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << c.name);
            MacRegs in = regs(c.macsr);
            for (int64_t &a : in.acc) {
                // The 0x5555 above bit 47 is no valid extension in any mode. The written pair has
                // to replace it, while the other pair has to keep it unchanged.
                a = static_cast<int64_t>(0x5555000000000000ull) | low;
            }
            // write; move.l %accextNN,%d1
            uint16_t read = static_cast<uint16_t>((c.write & 0xFF00) | 0x81);
            MacRun r = run(model, {c.write, read}, in, {c.value});
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->macc[c.p], c.acc_p);
            EXPECT_EQ(r.env->macc[c.p + 1], c.acc_q);
            EXPECT_EQ(r.env->macc[2 - c.p], in.acc[2 - c.p]) << "the other pair is kept";
            EXPECT_EQ(r.env->dregs[1], c.value);
        }
    }
}

// The moves to the MAC registers take a register or an immediate long.
TEST(MacSnippet, MoveSources)
{
    for (int model : EMAC_MODELS) {
        SCOPED_TRACE(kSnippetModels[model].name);
        // move.l #0x8001fffe,%accext01; move.l %accext01,%d1
        MacRun r = run(model, {0xAB3C, 0x8001, 0xFFFE, 0xAB81}, regs(SU));
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[1], 0x8001FFFEu);
        // move.l %a2,%acc0
        r = run(model, {0xA10A}, regs(0), {}, {0, 0, 0x1234});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->macc[0], 0x1234);
        // Memory sources: 8(%a0),%acc0; (%a0),%macsr; (%a0)+,%mask; -(%a0),%accext01
        for (uint16_t insn : {0xA128, 0xA910, 0xAD18, 0xAB20}) {
            // The second word is the displacement for 8(%a0). The other three sources need no such
            // word, and the exception comes before it could be run as code.
            r = run(model, {insn, 0x0008}, regs(0, 5), {}, {SNIPPET_DATA});
            EXPECT_EQ(r.result, EXC_ADDRESS_ERROR) << std::hex << insn;
            EXPECT_EQ(r.env->PC, SNIPPET_CODE);
            EXPECT_EQ(r.env->macc[0], 5);
            // Even the post-increment and pre-decrement forms must not step A0, because the
            // instruction is refused as a whole.
            EXPECT_EQ(r.env->aregs[0], SNIPPET_DATA);
        }
    }
}

// Every MAC row raises the line-A exception on a model without the unit.
TEST(MacSnippet, RowsAreLineAWithoutTheUnit)
{
    const std::vector<uint16_t> words[] = {
        {0xA401, 0x0040}, {0xA690, 0x2801}, {0xA180}, {0xA3C0}, {0xA511}, {0xA980},
        {0xAD80},         {0xAB80},         {0xA9C0}, {0xA100}, {0xA900}, {0xAF00},
        {0xAD00},
    };
    for (const auto &code : words) {
        MacRun r = run(MODEL_WITHOUT_EMAC, code, regs(0, 1));
        EXPECT_EQ(r.result, EXC_LINE_1010) << std::hex << code[0];
        // PC still points at the MAC word, so a line-A handler could find and decode it, and ACC0
        // is untouched.
        EXPECT_EQ(r.env->PC, SNIPPET_CODE);
        EXPECT_EQ(r.env->macc[0], 1);
    }
}

} // namespace
