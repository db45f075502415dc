// The jump-cache probe that ends a block whose next pc is known only when it
// runs: the guarded direct jump the engine patches by fixed offsets, the
// switch-site cache or the target cache, the hash probe of the CPU's jump
// cache or the call of the fallback, and the way back to the loop on a miss.
#include "tcg/i386/x86-internal.h"

TcgLookupProbe tcg_lookup_probe;

// The probe's memory operands, written directly (the probe is in every
// block that ends in a computed jump, and the general writer costs a few
// times as much), in the bytes x86_emit_modrm_offset makes: opcode reg,
// [CPU state (+ index * 8) + disp], 64-bit (REX.W) when wide; and the
// block's key compare and code jump through a scratch register, which is
// never RSP, RBP, R12 or R13 (no SIB, no displacement needed).
static void out_env_operand(TcgContext *s, uint8_t opcode, int reg, int index, int32_t disp, bool wide = true)
{
    static_assert(TCG_AREG0 == TCG_REG_R14, "the CPU state's register is REX.B 6");
    const uint8_t mod = disp == 0 ? 0x00 : fits_s8(disp) ? 0x40 : 0x80;
    out8(s, uint8_t(0x41 | (wide ? 8 : 0) | ((reg & 8) >> 1) | (index >= 0 ? (index & 8) >> 2 : 0)));
    out8(s, opcode);
    if (index < 0) {
        out8(s, uint8_t(mod | ((reg & 7) << 3) | (TCG_AREG0 & 7)));
    } else {
        out8(s, uint8_t(mod | ((reg & 7) << 3) | 4));
        out8(s, uint8_t(0xC0 | ((index & 7) << 3) | (TCG_AREG0 & 7)));
    }
    if (mod == 0x40)
        out8(s, uint8_t(disp));
    else if (mod == 0x80)
        out32(s, uint32_t(disp));
}

static void out_block_key_compare(TcgContext *s, int pc, int block)
{
    zorv_assert((block & 7) != 4 && (block & 7) != 5);
    out8(s, uint8_t(0x48 | ((pc & 8) >> 1) | ((block & 8) >> 3)));
    out8(s, uint8_t(OPC_ARITH_GvEv + (ARITH_CMP << 3)));
    out8(s, uint8_t(((pc & 7) << 3) | (block & 7)));
}

static void out_block_code_jump(TcgContext *s, int block, int32_t code_offset)
{
    zorv_assert((block & 7) != 4 && fits_s8(code_offset));
    if (block & 8)
        out8(s, 0x41);
    out8(s, uint8_t(OPC_GRP5));
    out8(s, uint8_t(0x40 | (EXT5_JMPN_Ev << 3) | (block & 7)));
    out8(s, uint8_t(code_offset));
}

// The stores that the guarded jump left to the ways past it.
static void out_lookup_left_stores(TcgContext *s)
{
    for (int i = 0; i < s->lookup_left_count; i++) {
        const TcgContext::LeftStore &st = s->lookup_left_stores[i];
        if (st.reg >= 0)
            x86_emit_store(s, TCG_TYPE_I32, st.reg, st.base, st.offset);
        else if (!x86_emit_store_imm(s, TCG_TYPE_I32, st.value, st.base, st.offset))
            codegen_fatal();
    }
}

// The guarded direct jump before the probe (see TCG_GUARD_VALUE_OFFSET): the
// layout is fixed, as the engine patches it by those offsets, but for the
// stores the jump leaves, which both ways past it make first.
static void x86_emit_lookup_guard(TcgContext *s, int pc, uint64_t exit_value)
{
    // The engine patches the guard's imm32 and the jump's rel32 while other
    // threads run the code: both are 4-byte aligned, so that no instruction
    // fetch sees half of a store. DS prefixes (ignored by a compare of
    // registers) align the imm32; a not-taken hint on the jne keeps the
    // rel32 8 bytes after it.
    const int imm_at = (pc >= 8 ? 3 : 2);
    for (intptr_t pad = -(logical_ptr(s) + imm_at) & 3; pad > 0; pad--)
        out8(s, 0x3e);
    out_modrm(s, OPC_ARITH_EvIz, ARITH_CMP, pc);
    zorv_assert((logical_ptr(s) & 3) == 0);
    out32(s, 0);
    out8(s, 0x2e);
    out8(s, uint8_t(OPC_JCC_short + JCC_JNE));
    out8(s, TCG_GUARD_MISS_TO_EXIT);
    out8(s, OPC_JMP_long);
    zorv_assert((logical_ptr(s) & 3) == 0);
    if (s->jump_offsets_out)
        s->jump_offsets_out[0] = uint16_t(s->emit_ptr - s->code_start);
    out32(s, 0);
    if (s->next_offsets_out)
        s->next_offsets_out[0] = uint16_t(s->emit_ptr - s->code_start);
    uint8_t *exit = s->emit_ptr;
    out_lookup_left_stores(s);
    const intptr_t stores = s->emit_ptr - exit;
    // 4 bytes either way: the CPU state's R14 takes a REX prefix.
    if (s->lookup_pc_left)
        out_env_operand(s, OPC_MOVL_EvGv, pc, -1, s->lookup_pc_offset, false);
    else
        out32(s, 0x00401F0F); // nop dword [rax]
    out_opc(s, (OPC_MOVL_Iv + (TCG_REG_RAX & 7)) | P_REXW, -1, TCG_REG_RAX, -1);
    out64(s, exit_value);
    int64_t disp = int64_t(intptr_t(prologue_return_address)) - (logical_ptr(s) + 5);
    if (!fits_s32(disp))
        codegen_fatal();
    out8(s, OPC_JMP_long);
    out32(s, uint32_t(disp));
    zorv_assert(s->emit_ptr - exit == TCG_GUARD_MISS_TO_PROBE - TCG_GUARD_MISS_TO_EXIT + stores);
    s->lookup_guard_probe = uint8_t(TCG_GUARD_MISS_TO_PROBE + stores);
    out_lookup_left_stores(s);
    x86_flags_forget();
}

// The globals are in memory (the homed ones in their homes) and no temp is
// live, so every register but the CPU state's, the reserved ones and the
// homes may be used. Once per block: kept out of x86_emit_op, which runs for
// every op.
__attribute__((noinline)) void x86_emit_lookup_tb(TcgContext *s, int pc, int64_t flags, uint64_t guarded_exit)
{
    const TcgLookupProbe &p = tcg_lookup_probe;
    s->lookup_guard_probe = TCG_GUARD_MISS_TO_PROBE;
    zorv_assert(guarded_exit || s->lookup_left_count == 0);
    if (guarded_exit)
        x86_emit_lookup_guard(s, pc, guarded_exit);
    // Two scratch registers that hold neither the pc nor a value the guard
    // left to be stored, nor a homed global.
    uint32_t taken = 1u << pc | s->homed_regs;
    for (int i = 0; i < s->lookup_left_count; i++)
        if (s->lookup_left_stores[i].reg >= 0)
            taken |= 1u << s->lookup_left_stores[i].reg;
    static constexpr int candidates[9] = {TCG_REG_RCX, TCG_REG_RDX, TCG_REG_RAX, TCG_REG_RSI, TCG_REG_RDI,
                                          TCG_REG_R8,  TCG_REG_R9,  TCG_REG_R10, TCG_REG_R11};
    static_assert([] {
        uint32_t mask = 0;
        for (int reg : candidates)
            mask |= 1u << reg;
        return mask == TCG_LOOKUP_PROBE_REGS;
    }(), "the allocator keeps two of these free");
    int scratch[2], n = 0;
    for (int reg : candidates)
        if (!((taken >> reg) & 1) && n < 2)
            scratch[n++] = reg;
    zorv_assert(n == 2);
    int block = scratch[0], t = scratch[1];
    uint8_t *to_miss[2];
    int n_miss = 0;
    const bool fallback = __atomic_load_n(p.use_fallback, __ATOMIC_RELAXED) != 0;

    // The site cache or the target cache (static tables, at a 32-bit
    // distance from the code): its entry's index stays in site_reg for the
    // fill. Its entries are addressed from the CPU state's register, at
    // site_offset, when they lie at a 32-bit distance from the CPU state,
    // else from a scratch register loaded with the table's address
    // (site_base).
    // Target caches are reached from the CPU state alone, by displacements
    // of 32 bits that the engine patches (so not ones that fit in 8).
    zorv_assert(!s->lookup_targets || !s->lookup_site);
    const int64_t targets_from_env = int64_t(intptr_t(s->lookup_targets)) - int64_t(intptr_t(s->lookup_env));
    const bool targets = s->lookup_targets && s->lookup_env && !fits_s8(targets_from_env) &&
                         fits_s32(targets_from_env) && fits_s32(targets_from_env + s->lookup_targets_bytes);
    const int64_t site = int64_t(intptr_t(targets ? s->lookup_targets : s->lookup_site));
    const bool use_site = site && !fallback;
    const int site_reg = pc == TCG_REG_RSI ? TCG_REG_RDI : TCG_REG_RSI;
    const int64_t from_env = site - int64_t(intptr_t(s->lookup_env));
    const bool env_relative =
        targets || (s->lookup_env && fits_s32(from_env) && fits_s32(from_env + TCG_SITE_BLOCK_OFFSET + 8 * 256));
    const int64_t site_offset = env_relative ? from_env : 0;
    // The displacement that ends the instruction just emitted.
    auto targets_field = [&](int k) { s->lookup_targets_at[k] = uint16_t(s->emit_ptr - 4 - s->code_start); };
    auto site_base = [&](int reg) {
        if (env_relative)
            return int(TCG_AREG0);
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, reg, -1, -1, 0, site);
        return reg;
    };
    if (use_site) {
        out_ext8u(s, site_reg, pc);
        const int base = targets ? int(TCG_AREG0) : site_base(block);
        uint8_t *to_probe;
        if (targets) {
            out_env_operand(s, OPC_MOVL_GvEv, block, site_reg, int32_t(site_offset));
            targets_field(0);
            out_block_key_compare(s, pc, block);
            to_probe = out_jump8(s, JCC_JNE);
            out_block_code_jump(s, block, p.block_code_offset);
        } else {
            x86_emit_modrm_offset(s, OPC_ARITH_GvEv + (ARITH_CMP << 3), pc, base, site_reg, 2, site_offset);
            to_probe = out_jump8(s, JCC_JNE);
            x86_emit_modrm_offset(s, OPC_GRP5, EXT5_JMPN_Ev, base, site_reg, 3,
                                  site_offset + TCG_SITE_CODE_OFFSET);
        }
        patch_jump8(to_probe, s->emit_ptr);
    }

    if (fallback) {
        if (s->lookup_pc_left)
            out_env_operand(s, OPC_MOVL_EvGv, pc, -1, s->lookup_pc_offset, false);
        x86_emit_mov(s, TCG_TYPE_I64, tcg_target_call_iarg_regs[0], TCG_AREG0);
        x86_emit_homed_store(s);
        x86_emit_call_or_jump(s, 1, intptr_t(p.fallback));
        x86_emit_homed_load(s);
        out_modrm(s, OPC_TESTL | P_REXW, TCG_REG_RAX, TCG_REG_RAX);
        to_miss[n_miss++] = out_jump8(s, JCC_JE);
        out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, TCG_REG_RAX);
    } else {
        out_modrm(s, OPC_IMUL_GvEvIz, t, pc);
        out32(s, p.hash_multiplier);
        out_modrm(s, OPC_SHIFT_Ib, SHIFT_SHR, t);
        out8(s, uint8_t(p.hash_shift));
        out_env_operand(s, OPC_MOVL_GvEv, block, t, p.cache_offset + 8 * int32_t(p.flag_slot(uint64_t(flags))));
        out_block_key_compare(s, pc, block);
        to_miss[n_miss++] = out_jump8(s, JCC_JNE);
        out_env_operand(s, OPC_MOVL_EvGv, block, -1, p.current_tb_offset);
        out_env_operand(s, OPC_ARITH_EvIb, ARITH_CMP, -1, p.requests_offset);
        out8(s, 0);
        to_miss[n_miss++] = out_jump8(s, JCC_JNE);
        if (use_site && targets) {
            // One store: the entry is the block, whose key the probe checks.
            out_env_operand(s, OPC_MOVL_EvGv, block, site_reg, int32_t(site_offset));
            targets_field(1);
            out_block_code_jump(s, block, p.block_code_offset);
        } else if (use_site) {
            // The key last: whoever sees it (an unchaining in a signal
            // handler or on another thread) sees its block and code. An
            // unchaining that empties the old key before the new one lands
            // leaves this entry behind it, which leads only to the block
            // published above, where that unchaining started.
            const int base = site_base(t);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, block, base, site_reg, 3,
                                  site_offset + TCG_SITE_BLOCK_OFFSET);
            x86_emit_modrm_offset(s, OPC_MOVL_GvEv | P_REXW, block, block, -1, 0, p.block_code_offset);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, block, base, site_reg, 3,
                                  site_offset + TCG_SITE_CODE_OFFSET);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv, pc, base, site_reg, 2, site_offset);
            out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, block);
        } else {
            out_block_code_jump(s, block, p.block_code_offset);
        }
    }

    for (int i = 0; i < n_miss; i++)
        patch_jump8(to_miss[i], s->emit_ptr);
    if (!fallback && s->lookup_pc_left)
        out_env_operand(s, OPC_MOVL_EvGv, pc, -1, s->lookup_pc_offset, false);
    x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_RAX, 0);
    x86_emit_call_or_jump(s, 0, intptr_t(prologue_return_address));
}
