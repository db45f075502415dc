// Guesses about the block a jump leads to, made while the jump is
// translated: which globals the block there writes before it reads them (so
// that the jump may leave their stores to its exit path), read from the
// block when it is made already or from its first instructions, and where a
// return goes, read from the stack. The chaining checks every guess against
// the block it reaches.
#include "guest-m68k/translate-internal.h"

#include "engine/page-table.h"
#include "engine/translation-cache.h"

// The length in bytes of an instruction that touches neither the flags nor
// memory (register forms of MOVEA, ADDA, SUBA, ADDQ/SUBQ to An, and LEA),
// or 0 for any other.
static uint32_t flagless_insn_length(uint16_t w)
{
    if ((w & 0xE1F0) == 0x2040 || (w & 0xB1F0) == 0x91C0 || (w & 0xF0F8) == 0x5088) {
        return 2; // MOVEA.L/W Ry,Ax; ADDA.L/SUBA.L Ry,Ax; ADDQ/SUBQ.L #k,Ax
    }
    if ((w & 0xF1C0) != 0x41C0) {
        return 0;
    }
    uint32_t mode = (w >> 3) & 7, reg = w & 7; // LEA <ea>,Ax
    if (mode == 2) {
        return 2;
    }
    if (mode == 5 || mode == 6 || (mode == 7 && (reg == 0 || reg == 2 || reg == 3))) {
        return 4; // a displacement or a brief extension word
    }
    return mode == 7 && reg == 1 ? 6 : 0;
}

// Whether the instruction w sets the flags from registers alone.
static bool insn_sets_flags_from_registers(uint16_t w)
{
    uint32_t size = (w >> 6) & 3, mode = (w >> 3) & 7;
    if ((w & 0xF100) == 0x7000 || (w & 0xF1F0) == 0xA140) {
        return true; // MOVEQ; MOV3Q to a register
    }
    if (((w & 0xFF38) == 0x4200 || (w & 0xFF38) == 0x4A00) && size != 3) {
        return true; // CLR, TST of a data register
    }
    if ((w & 0xC000) == 0 && ((w >> 12) & 3) != 0 && ((w >> 6) & 7) == 0 && mode <= 1) {
        return true; // MOVE of a register into a data register
    }
    if ((w & 0xF1F0) == 0xB080 || (w & 0xF1F0) == 0xB1C0 || (w & 0xF1F0) == 0xD080 ||
        (w & 0xF1F0) == 0x9080) {
        return true; // CMP.L, CMPA.L, ADD.L, SUB.L of a register into a register
    }
    return (w & 0xF0F8) == 0x5080 || (w & 0xF1F8) == 0xC080 || (w & 0xF1F8) == 0x8080 ||
           (w & 0xF1F8) == 0xB180; // ADDQ/SUBQ.L, AND.L, OR.L, EOR.L on data registers
}

// The data register (0-7) that instruction w writes whole from an immediate
// or another register, reading nothing else: MOVEQ, MOV3Q, CLR.L and MOVE.L
// of a register; or -1.
static int insn_replaces_dreg(uint16_t w)
{
    if ((w & 0xF100) == 0x7000) {
        return (w >> 9) & 7; // MOVEQ
    }
    if ((w & 0xF1F8) == 0xA140 || (w & 0xFFF8) == 0x4280) {
        return w & 7; // MOV3Q, CLR.L to a data register
    }
    if ((w & 0xF1F0) == 0x2000 && (w & 0xF) != ((w >> 9) & 7)) {
        return (w >> 9) & 7; // MOVE.L of another register into a data register
    }
    return -1;
}

// The globals that the block at pc looks like it writes first, from its first
// instructions: the flag fields when they set the flags from registers alone
// (no memory operand, no read of the flags), after at most a few that touch
// neither flags nor memory; and the data register that a first instruction
// replaces. A guess for a block not translated yet, which the chaining checks
// against the block.
static uint64_t insns_write_first(uint32_t pc)
{
    for (int k = 0; k < 4; k++) {
        if (!page_code_fetchable(pc, 2)) {
            return 0;
        }
        const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + pc);
        uint16_t w = static_cast<uint16_t>((p[0] << 8) | p[1]);
        uint32_t length = flagless_insn_length(w);
        if (length == 0) {
            if (!insn_sets_flags_from_registers(w)) {
                return 0;
            }
            int reg = k == 0 ? insn_replaces_dreg(w) : -1;
            return cc_fields_mask() | (reg >= 0 ? uint64_t{1} << cpu_dregs[reg].index : 0);
        }
        pc += length;
    }
    return 0;
}

// The globals that direct jump slot to target leaves to its exit path: the
// entry-dead set of the block there when one is made already, else the flag
// fields when its first instructions look like they write them first (the
// chaining checks the guess against the block). A jump to the block's own
// start leaves its entry-dead set, which the code generator finds.
uint64_t jump_left_globals(TranslateContext *s, int slot, uint32_t target)
{
    if (target == s->tb->pc) {
        tcg_ctx.self_jump_slots = static_cast<uint8_t>(tcg_ctx.self_jump_slots | (1u << slot));
        return 0;
    }
    if (s->record_pcs) {
        return s->tb->jump_left[slot];
    }
    TranslatedBlock **next = tb_hash_find(target, s->tb->flags);
    if (next) {
        return (*next)->entry_dead;
    }
    return insns_write_first(target);
}

// The value of A7 after the ops made so far, as an address register's value
// at the block's start plus a constant, when moves, constants, additions and
// subtractions alone make it (a side exit's branch does not matter; a label,
// or a call ends the search; a loop at the block's start is taken as run
// once).
struct EntryRelative {
    int8_t base; // 0-7: that address register's value at the start; -1: a constant; -2: unknown
    uint32_t offset;
};

// Only the ops of a short block are walked (mostly the end of a leaf
// function, whose return is hot): the walk costs every translation of a
// return.
constexpr long kReturnGuessOps = 32;

static bool a7_from_entry(EntryRelative *a7)
{
    if (gen_opc_ptr - gen_opc_buf > kReturnGuessOps) {
        return false;
    }
    // A temp's value is known while its stamp is this walk's.
    static EntryRelative value[TCG_MAX_TEMPS];
    static uint32_t stamp[TCG_MAX_TEMPS], walk;
    walk++;
    const auto set = [](uint64_t temp, EntryRelative v) {
        value[temp] = v;
        stamp[temp] = walk;
    };
    const auto known = [](uint64_t temp) { return stamp[temp] == walk; };
    for (int r = 0; r < 8; r++) {
        set(static_cast<uint64_t>(cpu_aregs[r].index), {static_cast<int8_t>(r), 0});
    }
    const uint64_t *args = gen_opparam_buf;
    for (const uint16_t *op = gen_opc_buf; op < gen_opc_ptr; op++) {
        const int opc = *op;
        switch (opc) {
        case INDEX_op_set_label:
        case INDEX_op_call:
            return false;
        case INDEX_op_zorv_loop_start:
            if (op != gen_opc_buf) {
                return false;
            }
            break;
        case INDEX_op_nopn:
            args += args[0];
            continue;
        case INDEX_op_movi_i32:
            set(args[0], {-1, static_cast<uint32_t>(args[1])});
            break;
        case INDEX_op_mov_i32:
            if (known(args[1])) {
                set(args[0], value[args[1]]);
            } else {
                stamp[args[0]] = 0;
            }
            break;
        case INDEX_op_add_i32:
        case INDEX_op_sub_i32:
            if (known(args[1]) && known(args[2]) && value[args[2]].base == -1) {
                const EntryRelative a = value[args[1]];
                const uint32_t c = value[args[2]].offset;
                set(args[0], {a.base, opc == INDEX_op_add_i32 ? a.offset + c : a.offset - c});
            } else {
                stamp[args[0]] = 0;
            }
            break;
        default:
            for (int i = 0; i < tcg_op_defs[opc].n_out; i++) {
                stamp[args[i]] = 0;
            }
            break;
        }
        args += tcg_op_defs[opc].n_args;
    }
    const uint64_t sp = static_cast<uint64_t>(cpu_aregs[7].index);
    *a7 = value[sp];
    return known(sp) && a7->base >= 0;
}

// Where the return that pops the long at A7 goes, read from the stack at
// the block's translation (which comes just before it runs), or 0 when that
// address is not known. A guess, which the chaining checks.
static uint32_t return_target_guess(const TranslateContext *s)
{
    EntryRelative a7;
    if (s->record_pcs || !a7_from_entry(&a7)) {
        return 0;
    }
    const uint32_t address = s->env->aregs[a7.base] + a7.offset;
    if ((address & 1) != 0 || !page_code_fetchable(address, 4)) {
        return 0;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + address);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void gen_guard_leaves(TranslateContext *s)
{
    if (s->record_pcs) {
        s->guard_left = s->tb->jump_left[0];
        return;
    }
    const uint32_t target = return_target_guess(s);
    s->guard_left = 0;
    if (target != 0 && (target & 1) == 0) {
        TranslatedBlock **next = tb_hash_find(target, s->tb->flags);
        s->guard_left = next ? (*next)->entry_dead : insns_write_first(target);
    }
}

bool jump_leaves_flags(TranslateContext *s, int slot, uint32_t target)
{
    return target != s->tb->pc && (jump_left_globals(s, slot, target) & cc_fields_mask()) == cc_fields_mask();
}
