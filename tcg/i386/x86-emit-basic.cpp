// The allocator's emitters and the control transfers every family uses:
// register moves, constants, loads and stores of temps, arithmetic with an
// immediate, compares, calls and jumps to absolute addresses and to labels
// with their relocations, and jumps patched once their target is known.
// Each keeps the path knowledge up to date with what it emitted.
#include "tcg/i386/x86-internal.h"

long deferred_bytes;

extern "C" void x86_emit_mov(TcgContext *s, uint32_t type, int dst, int src)
{
    if (dst == src)
        return;
    const bool wide = type == TCG_TYPE_I64;
    const uint8_t *start = s->emit_ptr;
    // A copy of the whole value has the same flags as its source.
    const bool same_flags =
        ((x86_path.flags.regs >> src) & 1) != 0 && !tcg_is_vector_reg(dst) && (wide || !x86_path.flags.rexw);
    if (tcg_is_vector_reg(dst) && tcg_is_vector_reg(src))
        out_sse(s, SSE_MOVAPD, vector_number(dst), vector_number(src));
    else if (tcg_is_vector_reg(dst))
        out_movd_gx(s, 0x6e, vector_number(dst), src, wide);
    else if (tcg_is_vector_reg(src))
        out_movd_gx(s, 0x7e, vector_number(src), dst, wide);
    else
        out_modrm(s, OPC_MOVL_EvGv | (wide ? P_REXW : 0), src, dst);
    flags_keep(s, start, 1u << dst);
    if (same_flags && x86_path.flags.end == s->emit_ptr)
        x86_path.flags.regs |= 1u << dst;
    x86_path.last_move = {s->emit_ptr, dst, src};
}

extern "C" void x86_emit_movi(TcgContext *s, uint32_t type, int reg, int64_t value)
{
    const uint8_t *start = s->emit_ptr;
    if (tcg_is_vector_reg(reg)) {
        // The allocator brings any other constant through a general register.
        zorv_assert(value == 0);
        out_sse(s, SSE_XORPD, vector_number(reg), vector_number(reg));
    } else if (value == 0 && !flags_live(s)) {
        // (A zero while the flags are known comes by mov, which keeps them.)
        out_modrm(s, OPC_ARITH_GvEv | (ARITH_XOR << 3), reg, reg);
        x86_flags_forget();
        return;
    } else if (type == TCG_TYPE_I32 || fits_u32(value)) {
        out_opc(s, OPC_MOVL_Iv + (reg & 7), -1, reg, -1);
        out32(s, uint32_t(value));
    } else if (fits_s32(value)) {
        out_modrm(s, OPC_MOVL_EvIz | P_REXW, 0, reg);
        out32(s, uint32_t(value));
    } else {
        out_opc(s, (OPC_MOVL_Iv + (reg & 7)) | P_REXW, -1, reg, -1);
        out64(s, uint64_t(value));
    }
    flags_keep(s, start, 1u << reg);
}

extern "C" void x86_emit_load(TcgContext *s, uint32_t type, int reg, int base, int64_t offset)
{
    const uint8_t *start = s->emit_ptr;
    if (!tcg_is_vector_reg(reg))
        x86_emit_modrm_offset(s, OPC_MOVL_GvEv | (type == TCG_TYPE_I64 ? P_REXW : 0), reg, base, -1, 0, offset);
    else if (type == TCG_TYPE_I64)
        out_movq_load(s, vector_number(reg), base, offset);
    else
        x86_emit_modrm_offset(s, 0x6e | P_EXT | P_DATA16, vector_number(reg), base, -1, 0, offset);
    flags_keep(s, start, 1u << reg);
}

extern "C" void x86_emit_store(TcgContext *s, uint32_t type, int reg, int base, int64_t offset)
{
    const uint8_t *start = s->emit_ptr;
    if (!tcg_is_vector_reg(reg))
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv | (type == TCG_TYPE_I64 ? P_REXW : 0), reg, base, -1, 0, offset);
    else if (type == TCG_TYPE_I64)
        out_movq_store(s, vector_number(reg), base, offset);
    else
        x86_emit_modrm_offset(s, 0x7e | P_EXT | P_DATA16, vector_number(reg), base, -1, 0, offset);
    flags_keep(s, start, 0);
}

extern "C" int x86_emit_store_imm(TcgContext *s, uint32_t type, int64_t value, int base, int64_t offset)
{
    if (type == TCG_TYPE_I64 && !fits_s32(value))
        return 0;
    const uint8_t *start = s->emit_ptr;
    x86_emit_modrm_offset(s, OPC_MOVL_EvIz | (type == TCG_TYPE_I64 ? P_REXW : 0), 0, base, -1, 0, offset);
    out32(s, uint32_t(value));
    flags_keep(s, start, 0);
    return 1;
}

// group | P_REXW for 64 bits; value taken as a 32-bit signed number otherwise.
extern "C" void x86_emit_arith_imm(TcgContext *s, int c, int reg, int64_t value)
{
    int rexw = c & P_REXW;
    c &= 7;
    if (!rexw)
        value = int32_t(value);
    x86_flags_forget();
    // 32 bits take add and sub, not inc and dec, which leave CF alone.
    if (rexw && ((c == ARITH_ADD && value == 1) || (c == ARITH_SUB && value == -1))) {
        out_modrm(s, OPC_GRP5 | rexw, EXT5_INC_Ev, reg);
        flags_set(s, reg, rexw, false);
        return;
    }
    if (rexw && ((c == ARITH_ADD && value == -1) || (c == ARITH_SUB && value == 1))) {
        out_modrm(s, OPC_GRP5 | rexw, EXT5_DEC_Ev, reg);
        flags_set(s, reg, rexw, false);
        return;
    }
    if (c == ARITH_AND) {
        if (value == 0xff) {
            out_ext8u(s, reg, reg);
            return;
        }
        if (value == 0xffff) {
            out_ext16u(s, reg, reg);
            return;
        }
        if (rexw && value == 0xffffffff) {
            out_ext32u(s, reg, reg);
            return;
        }
        if (rexw && fits_u32(value)) {
            rexw = 0;
            value = int32_t(value);
        }
    }
    if (fits_s8(value)) {
        out_modrm(s, OPC_ARITH_EvIb | rexw, c, reg);
        out8(s, uint8_t(value));
    } else if (!rexw || fits_s32(value)) {
        out_modrm(s, OPC_ARITH_EvIz | rexw, c, reg);
        out32(s, uint32_t(value));
    } else {
        codegen_fatal();
    }
    if (c != ARITH_CMP)
        flags_set(s, reg, rexw, c == ARITH_AND || c == ARITH_OR || c == ARITH_XOR);
    if (!rexw && (c == ARITH_ADD || c == ARITH_SUB)) {
        x86_path.flags.carry_of = c;
        x86_path.flags.carry_bound = c == ARITH_ADD ? uint32_t(value) : ~uint32_t(value);
    }
}

// Calls (is_call) or jumps to an absolute host address. A far one goes
// through a scratch register: R10 for a call, which spills it; RDI for a
// jump out of a block, where R10 may be a homed global's home.
extern "C" void x86_emit_call_or_jump(TcgContext *s, int is_call, intptr_t target)
{
    if (is_call)
        x86_path.swap_mask_loaded = false;
    int64_t disp = int64_t(target) - (logical_ptr(s) + 5);
    if (fits_s32(disp)) {
        out8(s, is_call ? OPC_CALL_Jz : OPC_JMP_long);
        out32(s, uint32_t(disp));
    } else {
        const int scratch = is_call ? TCG_REG_R10 : TCG_REG_RDI;
        x86_emit_movi(s, TCG_TYPE_I64, scratch, target);
        out_modrm(s, OPC_GRP5, is_call ? EXT5_CALLN_Ev : EXT5_JMPN_Ev, scratch);
    }
}

extern "C" void x86_emit_call(TcgContext *s, int is_const, int64_t target)
{
    x86_path.swap_mask_loaded = false;
    if (is_const)
        x86_emit_call_or_jump(s, 1, intptr_t(target));
    else
        out_modrm(s, OPC_GRP5, EXT5_CALLN_Ev, int(target));
}

extern "C" void x86_patch_reloc(uint8_t *field, int type, int64_t target, int64_t addend)
{
    int64_t value = target + addend - int64_t(intptr_t(field));
    if (type == R_386_PC32) {
        if (!fits_s32(value))
            codegen_fatal();
        uint32_t v = uint32_t(value);
        memcpy(field, &v, 4);
    } else if (type == R_386_PC8) {
        if (!fits_s8(value))
            codegen_fatal();
        *field = uint8_t(value);
    } else {
        codegen_fatal();
    }
}

static void add_relocation(TcgContext *s, int label, uint8_t *field, int type, int64_t addend)
{
    auto *r = static_cast<TcgRelocation *>(pool_alloc(sizeof(TcgRelocation)));
    TcgLabel *l = &s->labels[label];
    r->next = l->target.pending;
    r->type = type;
    r->field = field;
    r->addend = addend;
    l->target.pending = r;
}

// Jump (cond < 0: unconditional) to a label.
extern "C" void x86_emit_jump_label(TcgContext *s, int cond_nibble, int label)
{
    TcgLabel *l = &s->labels[label];
    if (l->resolved) {
        int64_t dist = int64_t(l->target.address - s->emit_ptr);
        if (fits_s8(dist - 2)) {
            out8(s, cond_nibble < 0 ? OPC_JMP_short : uint8_t(OPC_JCC_short + cond_nibble));
            out8(s, uint8_t(dist - 2));
        } else if (cond_nibble < 0) {
            out8(s, OPC_JMP_long);
            out32(s, uint32_t(dist - 5));
        } else {
            out8(s, 0x0f);
            out8(s, uint8_t(0x80 + cond_nibble));
            out32(s, uint32_t(dist - 6));
        }
        return;
    }
    if (cond_nibble < 0) {
        out8(s, OPC_JMP_long);
    } else {
        out8(s, 0x0f);
        out8(s, uint8_t(0x80 + cond_nibble));
    }
    add_relocation(s, label, s->emit_ptr, R_386_PC32, -4);
    s->emit_ptr += 4;
}

extern "C" void x86_emit_compare(TcgContext *s, int64_t a, int64_t b, int const_b, int rexw)
{
    if (const_b) {
        if (b == 0 || (!rexw && int32_t(b) == 0))
            out_modrm(s, OPC_TESTL | rexw, int(a), int(a));
        else
            x86_emit_arith_imm(s, ARITH_CMP | rexw, int(a), b);
    } else {
        out_modrm(s, OPC_ARITH_GvEv | (ARITH_CMP << 3) | rexw, int(a), int(b));
    }
}

// Jcc (cond >= 0) or JMP with a 32-bit displacement to be patched; returns the field.
uint8_t *out_jump32(TcgContext *s, int cond)
{
    if (cond < 0) {
        out8(s, OPC_JMP_long);
    } else {
        out8(s, 0x0f);
        out8(s, uint8_t(0x80 + cond));
    }
    out32(s, 0);
    return s->emit_ptr - 4;
}

// A jump target: another path joins there.
void patch_jump32(uint8_t *field, const uint8_t *target)
{
    x86_join_point();
    auto disp = int32_t(target - (field + 4));
    memcpy(field, &disp, 4);
}

// Jcc (cond >= 0) or JMP with an 8-bit displacement to be patched; returns the field.
uint8_t *out_jump8(TcgContext *s, int cond)
{
    out8(s, uint8_t(cond < 0 ? OPC_JMP_short : OPC_JCC_short + cond));
    out8(s, 0);
    return s->emit_ptr - 1;
}

void patch_jump8(uint8_t *field, const uint8_t *target)
{
    x86_join_point();
    ptrdiff_t disp = target - (field + 1);
    zorv_assert(fits_s8(disp));
    *field = uint8_t(disp);
}

extern "C" uint8_t *x86_emit_skip_if_zero(TcgContext *s, int base, int64_t offset)
{
    x86_emit_modrm_offset(s, OPC_ARITH_EvIb | P_REXW, ARITH_CMP, base, -1, 0, offset);
    out8(s, 0);
    return out_jump32(s, JCC_JE);
}

extern "C" void x86_patch_jump_here(TcgContext *s, uint8_t *field)
{
    patch_jump32(field, s->emit_ptr);
    x86_flags_forget();
}

extern "C" void x86_emit_jump_if_zero(TcgContext *s, int base, int64_t offset, const uint8_t *if_zero)
{
    patch_jump32(x86_emit_skip_if_zero(s, base, offset), if_zero);
}

extern "C" uint8_t *x86_emit_patchable_jump(TcgContext *s, const uint8_t *target)
{
    // Aligned as a goto_tb's, for the engine's one 4-byte store.
    for (intptr_t pad = -(logical_ptr(s) + 1) & 3; pad > 0; pad--)
        out8(s, 0x3e);
    out8(s, OPC_JMP_long);
    zorv_assert((logical_ptr(s) & 3) == 0);
    out32(s, 0);
    uint8_t *field = s->emit_ptr - 4;
    patch_jump32(field, target);
    return field;
}

static int homed_first(const TcgContext *s)
{
    return s->pinned_count - __builtin_popcount(s->homed_regs);
}

extern "C" void x86_emit_homed_load(TcgContext *s)
{
    for (int i = homed_first(s); i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_load(s, ts->value_type, s->pinned_regs[i], int(ts->mem_base), ts->mem_offset);
    }
}

extern "C" void x86_emit_homed_store(TcgContext *s)
{
    for (int i = homed_first(s); i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_store(s, ts->value_type, s->pinned_regs[i], int(ts->mem_base), ts->mem_offset);
    }
}
