// The code of each op: shifts, multiplies, deposits, compares and setcond
// with the flags the path knowledge says are there, the ops on a memory
// field, signed division with its stub, the block's deferred code, and
// x86_emit_op, which the allocator calls for every op.
#include "tcg/i386/x86-internal.h"

// The divisor -1 of a signed division, out of its fast path: the quotient
// is the negated dividend (INT_MIN stays INT_MIN, which NEG reports in OF),
// the remainder 0.
namespace {
struct DivStub {
    uint8_t *from;    // the jump's field
    const uint8_t *done;
    int ovf;          // the overflow output's register, zeroed before; or -1
};
constexpr int kMaxDivStubs = 64;
constexpr long kDivStubBound = 16;
DivStub div_stubs[kMaxDivStubs];
int n_div_stubs;

void out_div_stub(TcgContext *s, const DivStub &st)
{
    patch_jump32(st.from, s->emit_ptr);
    out_modrm(s, OPC_GRP3_Ev, EXT3_NEG, TCG_REG_RAX);
    if (st.ovf >= 0)
        out_modrm(s, OPC_SETCC | P_REXB_RM, 0, st.ovf); // SETO
    out_modrm(s, OPC_ARITH_GvEv | (ARITH_XOR << 3), TCG_REG_RDX, TCG_REG_RDX);
    patch_jump32(out_jump32(s, -1), st.done);
}

// EAX, EDX := EAX / den, EAX % den, signed, for a den that is not 0 (nor EAX
// or EDX); ovf (another register, or -1) := 1 exactly for INT_MIN / -1. The
// 32-bit IDIV traps on that one quotient: a divisor of -1 takes the stub.
void out_divs(TcgContext *s, int den, int ovf)
{
    if (ovf >= 0)
        out_modrm(s, OPC_ARITH_GvEv | (ARITH_XOR << 3), ovf, ovf);
    x86_emit_arith_imm(s, ARITH_CMP, den, -1);
    DivStub st = {out_jump32(s, JCC_JE), nullptr, ovf};
    out8(s, 0x99); // CDQ
    out_modrm(s, OPC_GRP3_Ev, EXT3_IDIV, den);
    defer_or_inline(s, st, div_stubs, n_div_stubs, kDivStubBound, out_div_stub);
}
} // namespace

extern "C" void x86_begin_deferred_code(TcgContext *)
{
    f64_stubs_begin();
    n_div_stubs = 0;
    deferred_bytes = 0;
}

extern "C" void x86_emit_deferred_code(TcgContext *s)
{
    x86_join_point();
    out_f64_stubs(s);
    for (int i = 0; i < n_div_stubs; i++)
        out_div_stub(s, div_stubs[i]);
    n_div_stubs = 0;
    deferred_bytes = 0;
}

static void out_shift(TcgContext *s, int ext, int rexw, int reg, int64_t count, int const_count)
{
    if (!const_count) {
        out_modrm(s, OPC_SHIFT_cl | rexw, ext, reg);
    } else if ((count & (rexw ? 63 : 31)) == 1) {
        out_modrm(s, OPC_SHIFT_1 | rexw, ext, reg);
    } else {
        out_modrm(s, OPC_SHIFT_Ib | rexw, ext, reg);
        out8(s, uint8_t(count & (rexw ? 63 : 31)));
    }
    // Rotations set no ZF; a count of 0 (CL may hold one) changes no flag.
    if (const_count && (count & (rexw ? 63 : 31)) && ext != SHIFT_ROL && ext != SHIFT_ROR)
        flags_set(s, reg, rexw, false);
    if (const_count && rexw && ext == SHIFT_SHR && (count & 63) >= 32)
        x86_path.zero_upper = {s->emit_ptr, reg};
}

// dst = src * b for a constant b (src may be dst).
static void out_mul_imm(TcgContext *s, int rexw, int dst, int src, int64_t b)
{
    if (!rexw)
        b = int32_t(b);
    if (fits_s8(b)) {
        out_modrm(s, OPC_IMUL_GvEvIb | rexw, dst, src);
        out8(s, uint8_t(b));
    } else {
        if (!fits_s32(b))
            codegen_fatal();
        out_modrm(s, OPC_IMUL_GvEvIz | rexw, dst, src);
        out32(s, uint32_t(b));
    }
}

static void out_mul(TcgContext *s, int rexw, int dst, int64_t b, int const_b)
{
    if (const_b) {
        out_mul_imm(s, rexw, dst, dst, b);
    } else {
        out_modrm(s, OPC_IMUL_GvEv | rexw, dst, int(b));
    }
}

// The low len bits of src (a register, or a constant when const_src) into
// bits pos..pos+len-1 of dst, the rest of dst kept: at pos 0 one move into the
// low byte or word of dst, which keeps the flags (the result says whether the
// code did). Bits 8-15 go through AH-BH when both registers have one; else
// dst turns its byte 1 into the low byte and back, or with src itself a
// multiply copies the low byte over byte 1.
static bool out_deposit(TcgContext *s, int dst, int64_t src, int const_src, int64_t pos, int64_t len, int rexw)
{
    if (pos == 0 && (len == 8 || len == 16)) {
        const int width = len == 8 ? P_REXB_RM : P_DATA16;
        if (const_src) {
            out_modrm(s, (len == 8 ? OPC_MOVB_EvIb : OPC_MOVL_EvIz) | width, 0, dst);
            if (len == 8)
                out8(s, uint8_t(src));
            else
                out16(s, uint16_t(src));
        } else if (src != dst) {
            out_modrm(s, (len == 8 ? OPC_MOVB_EvGv | P_REXB_R : OPC_MOVL_EvGv) | width, int(src), dst);
        }
        return true;
    }
    if (pos != 8 || len != 8)
        codegen_fatal();
    const bool high_byte = dst < 4 && (const_src || src < 4);
    if (const_src && high_byte) {
        out_modrm(s, OPC_MOVB_EvIb, 0, dst + 4);
        out8(s, uint8_t(src));
    } else if (const_src) {
        x86_emit_arith_imm(s, ARITH_AND | rexw, dst, ~int64_t(0xff00));
        if (src & 0xff)
            x86_emit_arith_imm(s, ARITH_OR | rexw, dst, (src & 0xff) << 8);
    } else if (high_byte) {
        out_modrm(s, OPC_MOVB_EvGv, int(src), dst + 4); // AH, CH, DH or BH of the destination
    } else if (src != dst) {
        out_modrm(s, OPC_SHIFT_Ib | rexw, SHIFT_ROR, dst);
        out8(s, 8);
        out_modrm(s, OPC_MOVB_EvGv | P_REXB_R | P_REXB_RM, int(src), dst);
        out_modrm(s, OPC_SHIFT_Ib | rexw, SHIFT_ROL, dst);
        out8(s, 8);
    } else {
        x86_emit_arith_imm(s, ARITH_AND | rexw, dst, ~int64_t(0xff00));
        out_modrm(s, OPC_IMUL_GvEvIz | P_DATA16, dst, dst);
        out16(s, 0x0101);
    }
    return false;
}

// Compare of a (of the width) with b for cond, unless the flags already
// answer it; returns the x86 condition to use. *compared: whether the flags
// are now those of the whole compare (not only ZF and SF, or CF).
static int out_compare_for(TcgContext *s, int64_t a, int64_t b, int const_b, int rexw, int64_t cond,
                           bool *compared = nullptr)
{
    if (compared)
        *compared = true;
    if (!rexw && flags_hold_compare(s, a, b, const_b))
        return x86_cond_codes[cond];
    if (compared)
        *compared = false;
    if (!const_b && !rexw) {
        const int carry = flags_carry_cond_reg(s, int(a), int(b), int(cond));
        if (carry >= 0)
            return carry;
    }
    if (const_b && (b == 0 || (!rexw && int32_t(b) == 0))) {
        const int known = flags_cond(s, int(a), rexw, int(cond));
        if (known >= 0)
            return known;
    }
    x86_emit_compare(s, a, b, const_b, rexw);
    if (compared)
        *compared = true;
    return x86_cond_codes[cond];
}

// The x86 condition of setcond (a, b, cond), after the compare it needs
// unless the flags answer it; whether CF of an add or sub of b answers it.
static int out_setcond_compare(TcgContext *s, const int64_t *args, const int *const_args, int rexw, bool *carry)
{
    const int cc = rexw              ? -1
                   : const_args[2] ? flags_carry_cond(s, int(args[1]), uint32_t(args[2]), int(args[3]))
                                   : flags_carry_cond_reg(s, int(args[1]), int(args[2]), int(args[3]));
    *carry = cc >= 0;
    return cc >= 0 ? cc : out_compare_for(s, args[1], args[2], const_args[2], rexw, args[3]);
}

extern "C" void x86_emit_setcond_store(TcgContext *s, const int64_t *args, const int *const_args, int base, int64_t offset)
{
    bool carry;
    const int cc = out_setcond_compare(s, args, const_args, 0, &carry);
    const uint8_t *start = s->emit_ptr;
    x86_emit_modrm_offset(s, OPC_SETCC + cc, 0, base, -1, 0, offset);
    if (carry)
        flags_keep(s, start, 0);
    else
        x86_flags_forget();
}

extern "C" bool x86_op_has_copy_form(int opc, int64_t c)
{
    return opc == INDEX_op_sub_i32 || opc == INDEX_op_mul_i32 ||
           (opc == INDEX_op_shl_i32 && (c & 31) >= 1 && (c & 31) <= 3);
}

extern "C" void x86_emit_op_of_copy(TcgContext *s, int opc, int dst, int src, int64_t c)
{
    x86_flags_forget();
    switch (opc) {
    case INDEX_op_sub_i32:
        x86_emit_modrm_offset(s, OPC_LEA, dst, src, -1, 0, int32_t(0u - uint32_t(c)));
        break;
    case INDEX_op_mul_i32:
        out_mul_imm(s, 0, dst, src, c);
        break;
    case INDEX_op_shl_i32:
        // x << 1 is x + x; a larger count scales the index of a base-less address.
        if ((c & 31) == 1)
            x86_emit_modrm_offset(s, OPC_LEA, dst, src, src, 0, 0);
        else
            x86_emit_modrm_offset(s, OPC_LEA, dst, -1, src, int(c & 31), 0);
        break;
    default:
        codegen_fatal();
    }
}

extern "C" void x86_emit_update_memory(TcgContext *s, int opc, int base, int64_t offset, int64_t b, int const_b)
{
    const int c = opc == INDEX_op_add_i32   ? ARITH_ADD
                  : opc == INDEX_op_sub_i32 ? ARITH_SUB
                  : opc == INDEX_op_and_i32 ? ARITH_AND
                  : opc == INDEX_op_or_i32  ? ARITH_OR
                                            : ARITH_XOR;
    x86_flags_forget();
    if (!const_b) {
        x86_emit_modrm_offset(s, OPC_ARITH_EvGv | (c << 3), int(b), base, -1, 0, offset);
    } else if (fits_s8(int32_t(b))) {
        x86_emit_modrm_offset(s, OPC_ARITH_EvIb, c, base, -1, 0, offset);
        out8(s, uint8_t(b));
    } else {
        x86_emit_modrm_offset(s, OPC_ARITH_EvIz, c, base, -1, 0, offset);
        out32(s, uint32_t(b));
    }
    if (c == ARITH_ADD || (c == ARITH_SUB && const_b))
        x86_path.memory_update = {s->emit_ptr, base, offset, c, uint32_t(c == ARITH_ADD ? b : ~b), const_b ? -1 : int(b)};
}

extern "C" int x86_emit_carry_store(TcgContext *s, int base, int64_t offset, int64_t b, int const_b, int cond,
                                    int dest_base, int64_t dest_offset)
{
    const MemoryUpdate &u = x86_path.memory_update;
    if (u.end != s->emit_ptr || u.base != base || u.offset != offset ||
        (const_b ? u.reg >= 0 || u.bound != uint32_t(b) : u.reg != int(b)))
        return 0;
    // The carry of an add answers result < bound; the borrow, result > ~k.
    const int below = u.arith == ARITH_ADD ? TCG_COND_LTU : TCG_COND_GTU;
    const int above = u.arith == ARITH_ADD ? TCG_COND_GEU : TCG_COND_LEU;
    if (cond != below && cond != above)
        return 0;
    x86_emit_modrm_offset(s, OPC_SETCC + (cond == below ? JCC_JB : JCC_JAE), 0, dest_base, -1, 0, dest_offset);
    x86_flags_forget();
    return 1;
}

// A flag-preserving copy of a register or a constant into reg.
static void out_mov_keeping_flags(TcgContext *s, int reg, int64_t src, int const_src)
{
    if (const_src) {
        out_opc(s, OPC_MOVL_Iv + (reg & 7), -1, reg, -1);
        out32(s, uint32_t(src));
    } else if (reg != src) {
        out_modrm(s, OPC_MOVL_EvGv, int(src), reg);
    }
}

// reg := reg op b (op one of the ARITH_ groups), b a register or a constant.
static void out_arith_of(TcgContext *s, int c, int reg, int64_t b, int const_b)
{
    if (!const_b) {
        out_modrm(s, OPC_ARITH_GvEv | (c << 3), reg, int(b));
    } else if (fits_s8(int32_t(b))) {
        out_modrm(s, OPC_ARITH_EvIb, c, reg);
        out8(s, uint8_t(b));
    } else {
        out_modrm(s, OPC_ARITH_EvIz, c, reg);
        out32(s, uint32_t(b));
    }
}

// add2 and sub2 (rl, rh, al, ah, bl, bh), rl in a register of its own, rh
// in ah's (add2) or in one of its own (sub2, whose borrow out_setcond2 reads
// from the inputs): add or sub of the low halves, adc or sbb of the high
// ones. When CF already holds the low half's carry, an add of 0xFFFFFFFF
// to, or a sub from 0 of, the register that CF was set into (ADDX and SUBX
// bring X in this way), the low half is left out if nobody reads it
// (const_args[0]: the allocator marks outputs that are dead), or computed
// without touching the flags (the add). Afterwards CF answers the carry or
// borrow (see out_setcond2).
static void out_wide_arith(TcgContext *s, int opc, const int64_t *args, const int *const_args)
{
    const bool add = opc == INDEX_op_add2_i32;
    const int rl = int(args[0]), rh = int(args[1]);
    const KnownFlags &known = x86_path.flags;
    const bool carry_known =
        flags_live(s) && known.cf_reg >= 0 &&
        (add ? !const_args[2] && args[2] == known.cf_reg && const_args[4] && uint32_t(args[4]) == 0xFFFFFFFFu
             : const_args[2] && uint32_t(args[2]) == 0 && !const_args[4] && args[4] == known.cf_reg);
    if (carry_known && (const_args[0] || add)) {
        // X + 0xFFFFFFFF is X - 1, by LEA, which keeps the flags.
        if (!const_args[0])
            x86_emit_modrm_offset(s, OPC_LEA, rl, int(args[2]), -1, 0, -1);
        out_mov_keeping_flags(s, rh, args[3], const_args[3]);
    } else {
        out_mov_keeping_flags(s, rl, args[2], const_args[2]);
        out_mov_keeping_flags(s, rh, args[3], const_args[3]);
        out_arith_of(s, add ? ARITH_ADD : ARITH_SUB, rl, args[4], const_args[4]);
    }
    out_arith_of(s, add ? ARITH_ADC : ARITH_SBB, rh, args[5], const_args[5]);
    // An input that shared ah's register (the same temp) no longer holds its
    // value: then nothing is recorded.
    const bool input_overwritten = (!const_args[2] && args[2] == rh) || (!const_args[4] && args[4] == rh) ||
                                   (!const_args[5] && args[5] == rh);
    x86_path.flags = {s->emit_ptr, 0, 0, false, -1, 0, -1, -1, -1, 0, -1,
                      input_overwritten ? -1 : add ? ARITH_ADD : ARITH_SUB,
                      {args[2], args[3], args[4], args[5]},
                      {const_args[2] != 0, const_args[3] != 0, const_args[4] != 0, const_args[5] != 0},
                      {rl, rh}};
}

// Whether operand a of one op (a register, or a constant if const_a) is
// operand b of another.
static bool same_operand(int64_t a, int const_a, int64_t b, bool const_b)
{
    return (const_a != 0) == const_b && (const_b ? uint32_t(a) == uint32_t(b) : a == b);
}

// setcond2 (ret, al, ah, bl, bh, cond) for LTU and GEU: SETcc alone when CF
// holds the carry of the add2 just before ((rh:rl) < (bh:bl)) or the
// borrow of the sub2 ((ah:al) < (bh:bl)); else the low compare into ret,
// then sbb of the high halves.
static void out_setcond2(TcgContext *s, const int64_t *args, const int *const_args)
{
    const int ret = int(args[0]);
    const int cond = int(args[5]);
    if (cond != TCG_COND_LTU && cond != TCG_COND_GEU)
        codegen_fatal();
    const KnownFlags &k = x86_path.flags;
    auto is = [&](int i, int w) { return same_operand(args[i], const_args[i], k.wide[w], k.wide_const[w]); };
    bool answered = false;
    if (flags_live(s) && k.wide_of == ARITH_ADD) {
        const bool result = !const_args[1] && !const_args[2] && args[1] == k.wide_out[0] && args[2] == k.wide_out[1];
        // With bl 0xFFFFFFFF the low carry is al != 0, and the carry out
        // (rh:0) < (bh:al), which leaves rl unread.
        const bool carry_in = k.wide_const[2] && uint32_t(k.wide[2]) == 0xFFFFFFFFu && const_args[1] &&
                              uint32_t(args[1]) == 0 && !const_args[2] && args[2] == k.wide_out[1] && is(3, 0) &&
                              is(4, 3);
        answered = carry_in || (result && is(3, 2) && is(4, 3));
    } else if (flags_live(s) && k.wide_of == ARITH_SUB) {
        answered = is(1, 0) && is(2, 1) && is(3, 2) && is(4, 3);
    }
    const uint8_t *start = s->emit_ptr;
    if (!answered) {
        out_mov_keeping_flags(s, ret, args[1], const_args[1]);
        out_arith_of(s, ARITH_SUB, ret, args[3], const_args[3]);
        out_mov_keeping_flags(s, ret, args[2], const_args[2]);
        out_arith_of(s, ARITH_SBB, ret, args[4], const_args[4]);
    }
    out_modrm(s, (OPC_SETCC + (cond == TCG_COND_LTU ? JCC_JB : JCC_JAE)) | P_REXB_RM, 0, ret);
    out_ext8u(s, ret, ret);
    if (answered)
        flags_keep(s, start, 1u << ret);
    else
        flags_set_cf_only(s);
    if (cond == TCG_COND_LTU && flags_live(s))
        x86_path.flags.cf_reg = ret;
}

// Branches, setcond and deposits, whose code depends on what the flags hold
// before them (a compare the flags answer is left out).
static void emit_flag_reading_op(TcgContext *s, int opc, const int64_t *args, const int *const_args, int rexw)
{
    const int a0 = int(args[0]);
    if (opc == INDEX_op_brcond_i32 || opc == INDEX_op_brcond_i64) {
        bool compared;
        const int cc = out_compare_for(s, args[0], args[1], const_args[1], rexw, args[2], &compared);
        x86_flags_forget();
        x86_emit_jump_label(s, cc, int(args[3]));
        // A branch right after on the same operands needs no compare.
        if (compared && !rexw)
            flags_set_compare(s, a0, args[1], const_args[1] != 0);
        return;
    }
    if (opc == INDEX_op_setcond_i32 || opc == INDEX_op_setcond_i64) {
        bool carry;
        const int cc = out_setcond_compare(s, args, const_args, rexw, &carry);
        const uint8_t *start = s->emit_ptr;
        out_modrm(s, (OPC_SETCC + cc) | P_REXB_RM, 0, a0);
        out_ext8u(s, a0, a0);
        // SETcc and MOVZX leave the flags of the add or sub to a compare with 0.
        if (carry)
            flags_keep(s, start, 1u << a0);
        else if (cc == JCC_JB)
            flags_set_cf_only(s);
        else
            x86_flags_forget();
        if (cc == JCC_JB && flags_live(s))
            x86_path.flags.cf_reg = a0;
        return;
    }
    if (opc == INDEX_op_add2_i32 || opc == INDEX_op_sub2_i32) {
        out_wide_arith(s, opc, args, const_args);
        return;
    }
    if (opc == INDEX_op_setcond2_i32) {
        out_setcond2(s, args, const_args);
        return;
    }
    if (opc == INDEX_op_deposit_i32 || opc == INDEX_op_deposit_i64) {
        const uint8_t *start = s->emit_ptr;
        if (out_deposit(s, a0, args[2], const_args[2], args[3], args[4], rexw))
            flags_keep(s, start, 1u << a0);
        else
            x86_flags_forget();
        return;
    }
    codegen_fatal();
}

// Block exits, direct jumps, branches and indirect jumps.
static void emit_control_op(TcgContext *s, int opc, const int64_t *args, const int *const_args)
{
    const int a0 = int(args[0]);
    switch (opc) {
    case INDEX_op_exit_tb:
        x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_RAX, args[0]);
        x86_emit_call_or_jump(s, 0, intptr_t(prologue_return_address));
        break;
    case INDEX_op_goto_tb: {
        // The engine patches the rel32 with one 4-byte store while other
        // threads may run the jump: DS prefixes (ignored by a direct jump,
        // and no instruction of their own) align it, so that no instruction
        // fetch sees half of a store.
        for (intptr_t pad = -(logical_ptr(s) + 1) & 3; pad > 0; pad--)
            out8(s, 0x3e);
        out8(s, OPC_JMP_long);
        zorv_assert((logical_ptr(s) & 3) == 0);
        int n = int(args[0]);
        zorv_assert(n >= 0 && n <= 7);
        if (s->jump_offsets_out)
            s->jump_offsets_out[n] = uint16_t(s->emit_ptr - s->code_start);
        out32(s, 0);
        if (s->next_offsets_out)
            s->next_offsets_out[n] = uint16_t(s->emit_ptr - s->code_start);
        break;
    }
    case INDEX_op_br:
        x86_emit_jump_label(s, -1, int(args[0]));
        break;
    case INDEX_op_jmp:
        if (const_args[0])
            x86_emit_call_or_jump(s, 0, intptr_t(args[0]));
        else
            out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, a0);
        break;
    default:
        codegen_fatal();
    }
}

// Loads and stores at a host address (the CPU state, the frame).
static void emit_state_access_op(TcgContext *s, int opc, const int64_t *args)
{
    const int a0 = int(args[0]);
    switch (opc) {
    case INDEX_op_ld8u_i32:
    case INDEX_op_ld8u_i64:
        x86_emit_modrm_offset(s, OPC_MOVZBL, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld8s_i32:
        x86_emit_modrm_offset(s, OPC_MOVSBL, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld8s_i64:
        x86_emit_modrm_offset(s, OPC_MOVSBL | P_REXW, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld16u_i32:
    case INDEX_op_ld16u_i64:
        x86_emit_modrm_offset(s, OPC_MOVZWL, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld16s_i32:
        x86_emit_modrm_offset(s, OPC_MOVSWL, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld16s_i64:
        x86_emit_modrm_offset(s, OPC_MOVSWL | P_REXW, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld_i32:
    case INDEX_op_ld32u_i64:
        x86_emit_modrm_offset(s, OPC_MOVL_GvEv, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld32s_i64:
        x86_emit_modrm_offset(s, OPC_MOVSLQ, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_ld_i64:
        x86_emit_modrm_offset(s, OPC_MOVL_GvEv | P_REXW, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_st8_i32:
    case INDEX_op_st8_i64:
        x86_emit_modrm_offset(s, OPC_MOVB_EvGv | P_REXB_R, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_st16_i32:
    case INDEX_op_st16_i64:
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_DATA16, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_st_i32:
    case INDEX_op_st32_i64:
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv, a0, int(args[1]), -1, 0, args[2]);
        break;
    case INDEX_op_st_i64:
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, a0, int(args[1]), -1, 0, args[2]);
        break;
    default:
        codegen_fatal();
    }
}

// Arithmetic, logic, multiply, divide, shifts and rotations.
static void emit_alu_op(TcgContext *s, int opc, const int64_t *args, const int *const_args, int rexw)
{
    const int a0 = int(args[0]);
    switch (opc) {
    case INDEX_op_add_i32:
        if (a0 == args[1]) {
            if (const_args[2]) {
                x86_emit_arith_imm(s, ARITH_ADD, a0, args[2]);
            } else {
                out_modrm(s, OPC_ARITH_GvEv | (ARITH_ADD << 3), a0, int(args[2]));
                flags_set_add_carry(s, a0, int(args[2]));
            }
        } else if (const_args[2]) {
            x86_emit_modrm_offset(s, OPC_LEA, a0, int(args[1]), -1, 0, int32_t(args[2]));
        } else if (a0 == args[2]) {
            out_modrm(s, OPC_ARITH_GvEv | (ARITH_ADD << 3), a0, int(args[1]));
            flags_set_add_carry(s, a0, int(args[1]));
        } else {
            x86_emit_modrm_offset(s, OPC_LEA, a0, int(args[1]), int(args[2]), 0, 0);
        }
        break;
    case INDEX_op_zorv_lea:
        // A 32-bit destination: the sum wraps at 2^32 whatever the inputs'
        // upper halves hold, and the upper half of the result is zero.
        x86_emit_modrm_offset(s, OPC_LEA, a0, int(args[1]), int(args[2]), int(args[3]), int32_t(args[4]));
        break;
    case INDEX_op_add_i64:
    case INDEX_op_sub_i32:
    case INDEX_op_sub_i64:
    case INDEX_op_and_i32:
    case INDEX_op_and_i64:
    case INDEX_op_or_i32:
    case INDEX_op_or_i64:
    case INDEX_op_xor_i32:
    case INDEX_op_xor_i64: {
        int c;
        switch (opc) {
        case INDEX_op_add_i64: c = ARITH_ADD; break;
        case INDEX_op_sub_i32: case INDEX_op_sub_i64: c = ARITH_SUB; break;
        case INDEX_op_and_i32: case INDEX_op_and_i64: c = ARITH_AND; break;
        case INDEX_op_or_i32: case INDEX_op_or_i64: c = ARITH_OR; break;
        default: c = ARITH_XOR; break;
        }
        if (const_args[2]) {
            x86_emit_arith_imm(s, c | rexw, a0, args[2]);
        } else {
            const uint8_t *start = s->emit_ptr;
            out_modrm(s, OPC_ARITH_GvEv | (c << 3) | rexw, a0, int(args[2]));
            flags_set(s, a0, rexw, c == ARITH_AND || c == ARITH_OR || c == ARITH_XOR);
            // Right after a copy of the minuend: the flags of a compare of it.
            if (c == ARITH_SUB && !rexw && x86_path.last_move.end == start && x86_path.last_move.dst == a0 &&
                x86_path.last_move.src != int(args[2]) && !tcg_is_vector_reg(x86_path.last_move.src)) {
                x86_path.flags.cmp_lhs = x86_path.last_move.src;
                x86_path.flags.cmp_rhs = int(args[2]);
            }
        }
        break;
    }
    case INDEX_op_mul_i32:
    case INDEX_op_mul_i64:
        out_mul(s, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_div2_i32:
    case INDEX_op_div2_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_IDIV, int(args[4]));
        break;
    case INDEX_op_divu2_i32:
    case INDEX_op_divu2_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_DIV, int(args[4]));
        break;
    case INDEX_op_zorv_divs_i32:
        out_divs(s, int(args[3]), -1);
        break;
    case INDEX_op_zorv_divsv_i32:
        out_divs(s, int(args[4]), int(args[2]));
        break;
    case INDEX_op_shl_i32:
    case INDEX_op_shl_i64:
        out_shift(s, SHIFT_SHL, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_shr_i32:
    case INDEX_op_shr_i64:
        out_shift(s, SHIFT_SHR, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_sar_i32:
    case INDEX_op_sar_i64:
        out_shift(s, SHIFT_SAR, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_rotl_i32:
    case INDEX_op_rotl_i64:
        out_shift(s, SHIFT_ROL, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_rotr_i32:
    case INDEX_op_rotr_i64:
        out_shift(s, SHIFT_ROR, rexw, a0, args[2], const_args[2]);
        break;
    case INDEX_op_not_i32:
    case INDEX_op_not_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_NOT, a0);
        break;
    case INDEX_op_neg_i32:
    case INDEX_op_neg_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_NEG, a0);
        flags_set(s, a0, rexw, false);
        if (!rexw)
            x86_path.flags.carry_of = kCarryOfNeg;
        break;
    default:
        codegen_fatal();
    }
}

// Extensions and byte swaps; zero_before is what the op before left of a
// register's upper half.
static void emit_extend_op(TcgContext *s, int opc, const int64_t *args, const ZeroUpper &zero_before)
{
    const int a0 = int(args[0]);
    switch (opc) {
    case INDEX_op_ext8s_i32:
        out_ext8s(s, a0, int(args[1]), 0);
        break;
    case INDEX_op_ext8s_i64:
        out_ext8s(s, a0, int(args[1]), P_REXW);
        break;
    case INDEX_op_ext16s_i32:
        out_ext16s(s, a0, int(args[1]), 0);
        break;
    case INDEX_op_ext16s_i64:
        out_ext16s(s, a0, int(args[1]), P_REXW);
        break;
    case INDEX_op_ext32s_i64:
        out_ext32s(s, a0, int(args[1]));
        break;
    case INDEX_op_ext8u_i32:
    case INDEX_op_ext8u_i64:
        out_ext8u(s, a0, int(args[1]));
        break;
    case INDEX_op_ext16u_i32:
    case INDEX_op_ext16u_i64:
        out_ext16u(s, a0, int(args[1]));
        break;
    case INDEX_op_ext32u_i64:
        if (a0 != args[1] || zero_before.end != s->emit_ptr || zero_before.reg != a0)
            out_ext32u(s, a0, int(args[1]));
        break;
    case INDEX_op_bswap16_i32:
    case INDEX_op_bswap16_i64:
        out_rolw_8(s, a0);
        break;
    case INDEX_op_bswap32_i32:
    case INDEX_op_bswap32_i64:
        out_bswap32(s, a0);
        break;
    case INDEX_op_bswap64_i64:
        out_bswap64(s, a0);
        break;
    default:
        codegen_fatal();
    }
}

extern "C" void x86_emit_op(TcgContext *s, int opc, const int64_t *args, const int *const_args)
{
    const int rexw = (tcg_op_defs[opc].flags & OPF_64BIT) ? P_REXW : 0;
    const int a0 = int(args[0]);
    switch (opc) {
    case INDEX_op_brcond_i32:
    case INDEX_op_brcond_i64:
    case INDEX_op_setcond_i32:
    case INDEX_op_setcond_i64:
    case INDEX_op_deposit_i32:
    case INDEX_op_deposit_i64:
    case INDEX_op_add2_i32:
    case INDEX_op_sub2_i32:
    case INDEX_op_setcond2_i32:
        emit_flag_reading_op(s, opc, args, const_args, rexw);
        return;
    default:
        break;
    }
    // Only the ops below that set the flags from their output say so; a sub
    // may still find the move just before it.
    const LastMove move_before = x86_path.last_move;
    const ZeroUpper zero_before = x86_path.zero_upper;
    x86_flags_forget();
    x86_path.last_move = move_before;
    switch (opc) {
    case INDEX_op_exit_tb:
    case INDEX_op_goto_tb:
    case INDEX_op_br:
    case INDEX_op_jmp:
        emit_control_op(s, opc, args, const_args);
        break;
    case INDEX_op_ld8u_i32:
    case INDEX_op_ld8u_i64:
    case INDEX_op_ld8s_i32:
    case INDEX_op_ld8s_i64:
    case INDEX_op_ld16u_i32:
    case INDEX_op_ld16u_i64:
    case INDEX_op_ld16s_i32:
    case INDEX_op_ld16s_i64:
    case INDEX_op_ld_i32:
    case INDEX_op_ld32u_i64:
    case INDEX_op_ld32s_i64:
    case INDEX_op_ld_i64:
    case INDEX_op_st8_i32:
    case INDEX_op_st8_i64:
    case INDEX_op_st16_i32:
    case INDEX_op_st16_i64:
    case INDEX_op_st_i32:
    case INDEX_op_st32_i64:
    case INDEX_op_st_i64:
        emit_state_access_op(s, opc, args);
        break;
    case INDEX_op_add_i32:
    case INDEX_op_zorv_lea:
    case INDEX_op_add_i64:
    case INDEX_op_sub_i32:
    case INDEX_op_sub_i64:
    case INDEX_op_and_i32:
    case INDEX_op_and_i64:
    case INDEX_op_or_i32:
    case INDEX_op_or_i64:
    case INDEX_op_xor_i32:
    case INDEX_op_xor_i64:
    case INDEX_op_mul_i32:
    case INDEX_op_mul_i64:
    case INDEX_op_div2_i32:
    case INDEX_op_div2_i64:
    case INDEX_op_divu2_i32:
    case INDEX_op_divu2_i64:
    case INDEX_op_zorv_divs_i32:
    case INDEX_op_zorv_divsv_i32:
    case INDEX_op_shl_i32:
    case INDEX_op_shl_i64:
    case INDEX_op_shr_i32:
    case INDEX_op_shr_i64:
    case INDEX_op_sar_i32:
    case INDEX_op_sar_i64:
    case INDEX_op_rotl_i32:
    case INDEX_op_rotl_i64:
    case INDEX_op_rotr_i32:
    case INDEX_op_rotr_i64:
    case INDEX_op_not_i32:
    case INDEX_op_not_i64:
    case INDEX_op_neg_i32:
    case INDEX_op_neg_i64:
        emit_alu_op(s, opc, args, const_args, rexw);
        break;
    case INDEX_op_ext8s_i32:
    case INDEX_op_ext8s_i64:
    case INDEX_op_ext16s_i32:
    case INDEX_op_ext16s_i64:
    case INDEX_op_ext32s_i64:
    case INDEX_op_ext8u_i32:
    case INDEX_op_ext8u_i64:
    case INDEX_op_ext16u_i32:
    case INDEX_op_ext16u_i64:
    case INDEX_op_ext32u_i64:
    case INDEX_op_bswap16_i32:
    case INDEX_op_bswap16_i64:
    case INDEX_op_bswap32_i32:
    case INDEX_op_bswap32_i64:
    case INDEX_op_bswap64_i64:
        emit_extend_op(s, opc, args, zero_before);
        break;
    case INDEX_op_zorv_ld8u:
    case INDEX_op_zorv_ld8s:
    case INDEX_op_zorv_ld16u:
    case INDEX_op_zorv_ld16s:
    case INDEX_op_zorv_ld32:
    case INDEX_op_zorv_ld32u:
    case INDEX_op_zorv_ld32s:
    case INDEX_op_zorv_ld64:
        x86_emit_guest_load(s, opc, a0, int(args[1]), tcg_access_displacement(uint64_t(args[2])),
                            (uint64_t(args[2]) & TCG_ACCESS_LOW_HALF) != 0);
        break;
    case INDEX_op_zorv_st8:
    case INDEX_op_zorv_st16:
    case INDEX_op_zorv_st32:
    case INDEX_op_zorv_st64:
        x86_emit_guest_store(s, opc, args[0], const_args[0], int(args[1]), tcg_access_displacement(uint64_t(args[2])));
        break;
    case INDEX_op_zorv_f64_arith:
        x86_emit_f64_arith(s, a0, int(args[1]), int(args[2]), int(args[3]), args[4], args[5], args[6]);
        break;
    case INDEX_op_zorv_f64_convert:
        x86_emit_f64_convert(s, a0, int(args[1]), args[2], args[3], args[4]);
        break;
    case INDEX_op_zorv_lookup_tb:
        x86_emit_lookup_tb(s, a0, args[1], uint64_t(args[2]));
        break;
    default:
        codegen_fatal();
    }
}
