// The decode table: one generator per first instruction word, filled from the
// fixed list of registrations below under the model's feature bits. Later rows
// overwrite earlier ones.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "guest-m68k/translate.h"

namespace {

struct InsnRegistration {
    InsnGenerator generator;
    uint16_t opcode;
    uint16_t mask;
    uint32_t feature;
};

constexpr uint32_t A = FEAT_ISA_A;
constexpr uint32_t B = FEAT_ISA_B;
constexpr uint32_t AP = FEAT_ISA_APLUS;

const InsnRegistration kRegistrations[] = {
    {gen_undefined, 0x0000, 0x0000, A},
    {gen_arith_imm, 0x0080, 0xFFF8, A}, // ORI.L
    {gen_bitrev, 0x00C0, 0xFFF8, AP},
    {gen_bitop_reg, 0x0100, 0xF1C0, A}, // BTST
    {gen_bitop_reg, 0x0140, 0xF1C0, A}, // BCHG
    {gen_bitop_reg, 0x0180, 0xF1C0, A}, // BCLR
    {gen_bitop_reg, 0x01C0, 0xF1C0, A}, // BSET
    {gen_arith_imm, 0x0280, 0xFFF8, A}, // ANDI.L
    {gen_byterev, 0x02C0, 0xFFF8, AP},
    {gen_arith_imm, 0x0480, 0xFFF8, A}, // SUBI.L
    {gen_ff1, 0x04C0, 0xFFF8, AP},
    {gen_arith_imm, 0x0680, 0xFFF8, A}, // ADDI.L
    {gen_bitop_imm, 0x0800, 0xFFC0, A}, // BTST #n
    {gen_bitop_imm, 0x0840, 0xFFC0, A}, // BCHG #n
    {gen_bitop_imm, 0x0880, 0xFFC0, A}, // BCLR #n
    {gen_bitop_imm, 0x08C0, 0xFFC0, A}, // BSET #n
    {gen_arith_imm, 0x0A80, 0xFFF8, A}, // EORI.L
    {gen_arith_imm, 0x0C00, 0xFF38, A}, // CMPI
    {gen_move, 0x1000, 0xF000, A},
    {gen_move, 0x2000, 0xF000, A},
    {gen_move, 0x3000, 0xF000, A},
    {gen_strldsr, 0x40E7, 0xFFFF, AP},
    {gen_negx, 0x4080, 0xFFF8, A},
    {gen_privileged, 0x40C0, 0xFFF8, A}, // MOVE SR,Dn
    {gen_lea, 0x41C0, 0xF1C0, A},
    // LEA, PEA, JMP and JSR take control addressing modes only: (An)+ and
    // -(An) are illegal.
    {gen_undefined, 0x41D8, 0xF1F8, A},
    {gen_undefined, 0x41E0, 0xF1F8, A},
    {gen_clr, 0x4200, 0xFF00, A},
    {gen_undefined, 0x42C0, 0xFFC0, A},
    {gen_move_from_ccr, 0x42C0, 0xFFF8, A},
    {gen_neg, 0x4480, 0xFFF8, A},
    {gen_move_to_ccr, 0x44C0, 0xFFC0, A},
    {gen_not_byte, 0x4600, 0xFFFF, A}, // NOT.B D0: the rt signal frame's return code
    {gen_not, 0x4680, 0xFFF8, A},
    {gen_privileged, 0x46C0, 0xFFC0, A}, // MOVE <ea>,SR
    {gen_pea, 0x4840, 0xFFC0, A},
    {gen_undefined, 0x4858, 0xFFF8, A},
    {gen_undefined, 0x4860, 0xFFF8, A},
    {gen_swap, 0x4840, 0xFFF8, A},
    {gen_movem, 0x48C0, 0xFBC0, A},
    {gen_ext, 0x4880, 0xFFF8, A},
    {gen_ext, 0x48C0, 0xFFF8, A},
    {gen_ext, 0x49C0, 0xFFF8, A},
    {gen_tst, 0x4A00, 0xFF00, A},
    {gen_tas, 0x4AC0, 0xFFC0, B},
    {gen_halt, 0x4AC8, 0xFFFF, A},
    {gen_nop, 0x4ACC, 0xFFFF, A}, // PULSE
    {gen_illegal, 0x4AFC, 0xFFFF, A},
    {gen_mull, 0x4C00, 0xFFC0, A},
    {gen_divl, 0x4C40, 0xFFC0, A},
    {gen_sats, 0x4C80, 0xFFF8, B},
    {gen_trap, 0x4E40, 0xFFF0, A},
    {gen_link, 0x4E50, 0xFFF8, A},
    {gen_unlk, 0x4E58, 0xFFF8, A},
    {gen_privileged, 0x4E60, 0xFFF8, FEAT_USP}, // MOVE An,USP
    {gen_privileged, 0x4E68, 0xFFF8, FEAT_USP}, // MOVE USP,An
    {gen_nop, 0x4E71, 0xFFFF, A},
    {gen_privileged, 0x4E72, 0xFFFF, A}, // STOP
    {gen_privileged, 0x4E73, 0xFFFF, A}, // RTE
    {gen_rts, 0x4E75, 0xFFFF, A},
    {gen_privileged, 0x4E7B, 0xFFFF, A}, // MOVEC
    {gen_jump, 0x4E80, 0xFFC0, A}, // JSR
    {gen_jump, 0x4EC0, 0xFFC0, A}, // JMP
    {gen_undefined, 0x4E98, 0xFFF8, A},
    {gen_undefined, 0x4EA0, 0xFFF8, A},
    {gen_undefined, 0x4ED8, 0xFFF8, A},
    {gen_undefined, 0x4EE0, 0xFFF8, A},
    {gen_addsubq, 0x5180, 0xF1C0, A}, // SUBQ.L
    {gen_scc, 0x50C0, 0xF0F8, A},
    {gen_addsubq, 0x5080, 0xF1C0, A}, // ADDQ.L
    {gen_tpf, 0x51F8, 0xFFF8, A},
    {gen_branch, 0x6000, 0xF000, A},
    {gen_undefined, 0x60FF, 0xF0FF, A},
    {gen_branch, 0x60FF, 0xF0FF, B},
    {gen_undefined, 0x60FF, 0xFFFF, B},
    {gen_branch, 0x60FF, 0xFFFF, FEAT_BRA_L},
    {gen_moveq, 0x7000, 0xF100, A},
    {gen_mvzs, 0x7100, 0xF100, B},
    {gen_or, 0x8000, 0xF000, A},
    {gen_divw, 0x80C0, 0xF0C0, A},
    {gen_addsub, 0x9000, 0xF000, A}, // SUB
    {gen_addsubx, 0x9180, 0xF1F8, A}, // SUBX
    {gen_suba, 0x91C0, 0xF1C0, A},
    {gen_line_a, 0xA000, 0xF000, A},
    {gen_mac, 0xA000, 0xF100, FEAT_EMAC},
    {gen_from_mac, 0xA180, 0xF9B0, FEAT_EMAC},
    {gen_from_macsr, 0xA980, 0xF9F0, FEAT_EMAC},
    {gen_from_mask, 0xAD80, 0xFFF0, FEAT_EMAC},
    {gen_from_mext, 0xAB80, 0xFBF0, FEAT_EMAC},
    {gen_macsr_to_ccr, 0xA9C0, 0xFFFF, FEAT_EMAC},
    {gen_to_mac, 0xA100, 0xF9C0, FEAT_EMAC},
    {gen_mac_move, 0xA110, 0xF9FC, FEAT_EMAC},
    {gen_to_macsr, 0xA900, 0xFFC0, FEAT_EMAC},
    {gen_to_mext, 0xAB00, 0xFBC0, FEAT_EMAC},
    {gen_to_mask, 0xAD00, 0xFFC0, FEAT_EMAC},
    {gen_mov3q, 0xA140, 0xF1C0, B},
    {gen_cmp, 0xB000, 0xF1C0, B}, // CMP.B
    {gen_cmp, 0xB040, 0xF1C0, B}, // CMP.W
    {gen_cmpa, 0xB0C0, 0xF1C0, B}, // CMPA.W
    {gen_cmp, 0xB080, 0xF1C0, A}, // CMP.L
    {gen_cmpa, 0xB1C0, 0xF1C0, A}, // CMPA.L
    {gen_eor, 0xB180, 0xF1C0, A},
    {gen_and, 0xC000, 0xF000, A},
    {gen_mulw, 0xC0C0, 0xF0C0, A},
    {gen_addsub, 0xD000, 0xF000, A}, // ADD
    {gen_addsubx, 0xD180, 0xF1F8, A}, // ADDX
    {gen_adda, 0xD1C0, 0xF1C0, A},
    {gen_shift_imm, 0xE080, 0xF0F0, A},
    {gen_shift_reg, 0xE0A0, 0xF0F0, A},
    {gen_line_f, 0xF000, 0xF000, A},
    {gen_fpu, 0xF200, 0xFFC0, FEAT_FPU},
    {gen_fbcc, 0xF280, 0xFF80, FEAT_FPU},
    {gen_frestore, 0xF340, 0xFFC0, FEAT_FPU},
    {gen_fsave, 0xF340, 0xFFC0, FEAT_FPU},
    {gen_privileged, 0xF340, 0xFFC0, A}, // INTOUCH
    {gen_privileged, 0xF428, 0xFF38, A}, // CPUSHL
    {gen_privileged, 0xFB00, 0xFF00, A}, // WDDATA
    {gen_privileged, 0xFBC0, 0xFFC0, A}, // WDEBUG
};
static_assert(sizeof(kRegistrations) / sizeof(kRegistrations[0]) == 118);

// The table is shared by every CPU of the process and a new thread's CPU
// refills it while others may be translating. The content depends only on the
// features, which are the same for every CPU of a process, so a refill is
// built in a scratch table and only copied in when it differs: a refill with
// the same content never writes the live table. The first fill, made before
// any CPU translates, goes straight into the live table. The table holds one
// byte a word, an index into insn_generators, so that start-up touches 16
// pages and not 128; generators enter that list once and never leave it, so
// an index read during a refill always names the generator it was filled for.
uint8_t scratch_table[65536];
std::atomic<uint32_t> filled_features{0};
std::atomic<bool> table_filled{false};
std::atomic<uint32_t> generator_count{0};

void fill_table(uint8_t *table, uint16_t opcode, uint16_t mask, uint8_t index)
{
    // Every word that matches is the opcode with some subset of the bits the
    // mask leaves free. The free bits at the bottom make runs of consecutive
    // words, filled at once; the subsets of the other free bits are walked in
    // ascending order.
    uint32_t free_bits = static_cast<uint16_t>(~mask);
    uint32_t run = free_bits & ~(free_bits + 1);
    uint32_t high = free_bits & ~run;
    uint32_t subset = 0;
    do {
        memset(table + (opcode | subset), index, run + 1);
        subset = (subset - high) & high;
    } while (subset != 0);
}

} // namespace

uint8_t insn_generator_index[65536];
InsnGenerator insn_generators[256];

// The index of generator in insn_generators, added at the end when new.
static uint8_t generator_index(InsnGenerator generator)
{
    uint32_t count = generator_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; i++) {
        if (insn_generators[i] == generator)
            return static_cast<uint8_t>(i);
    }
    if (count == std::size(insn_generators)) {
        fprintf(stderr, "zorv internal error: more than %zu instruction generators\n",
                std::size(insn_generators));
        abort();
    }
    insn_generators[count] = generator;
    generator_count.store(count + 1, std::memory_order_release);
    return static_cast<uint8_t>(count);
}

static void register_into(uint8_t *table, InsnGenerator generator, uint16_t opcode,
                          uint16_t mask)
{
    if ((opcode & ~mask) != 0) {
        fprintf(stderr, "zorv internal error: bogus opcode definition %04x/%04x\n", opcode, mask);
        abort();
    }
    fill_table(table, opcode, mask, generator_index(generator));
}

void register_insn_pattern(InsnGenerator generator, uint16_t opcode, uint16_t mask)
{
    register_into(insn_generator_index, generator, opcode, mask);
}

extern "C" void m68k_fill_insn_table(M68kCpuState *env)
{
    uint32_t features = env->features;
    if (table_filled.load(std::memory_order_acquire) &&
        filled_features.load(std::memory_order_relaxed) == features) {
        return;
    }
    bool first = !table_filled.load(std::memory_order_acquire);
    uint8_t *table = first ? insn_generator_index : scratch_table;
    for (const InsnRegistration &r : kRegistrations) {
        if (features & r.feature) {
            register_into(table, r.generator, r.opcode, r.mask);
        }
    }
    if (!first)
        memcpy(insn_generator_index, scratch_table, sizeof(insn_generator_index));
    filled_features.store(features, std::memory_order_relaxed);
    table_filled.store(true, std::memory_order_release);
}
