// Generators of the integer instructions: moves, arithmetic, logic, bit
// operations, shifts, multiply and divide.
//
// Memory accesses of an instruction come before its writes of CC_DEST,
// CC_SRC and CC_X and of registers (the steps of (An)+ and -(An) operands
// wait for gen_areg_writebacks), so that after a fault in guest memory the
// registers and lazy flags still are those of the previous instruction (see
// m68k_restore_pc_at_op) and the instruction can run again.
#include "guest-m68k/helpers.h"
#include "guest-m68k/translate.h"

namespace {

TcgI32 dreg(int n) { return cpu_dregs[n & 7]; }
TcgI32 areg(int n) { return cpu_aregs[n & 7]; }
int reg_field(uint16_t insn) { return (insn >> 9) & 7; }

// A value that stays as it is while the instruction writes registers: a
// register global is copied into a temp.
TcgI32 stable(TranslateContext *s, TcgI32 v)
{
    if (v.index >= tcg_ctx.global_count) {
        return v;
    }
    TcgI32 t = new_tmp(s);
    tcg_gen_mov_i32(t, v);
    return t;
}

void gen_arith_flags(TranslateContext *s, TcgI32 result, TcgI32 source, uint32_t kind)
{
    gen_set_cc_dest_src(result, source);
    s->cc_op = kind;
}

// X := a < b (unsigned).
void gen_xflag_lt(TcgI32 a, TcgI32 b)
{
    tcg_gen_setcond_i32(TCG_COND_LTU, QREG_CC_X, a, b);
}

// X := the borrow of the subtraction of k that gave r: r > ~k (unsigned).
// Taken from the result, the old value need not be kept, and the host's
// subtraction leaves the answer in its carry flag.
void gen_xflag_borrow_of_const(TcgI32 r, uint32_t k)
{
    tcg_gen_setcondi_i32(TCG_COND_GTU, QREG_CC_X, r, ~k);
}

void call1(const void *helper, unsigned flags, TcgI32 result, TcgI32 a)
{
    int args[1] = {a.index};
    gen_helper_call(helper, flags, result.index, 1, args);
}

// Helpers that touch no CPU state.
constexpr unsigned PURE = CALL_FLAG_PURE | CALL_FLAG_NO_GLOBALS;

} // namespace

// ---------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------

void gen_move(TranslateContext *s, uint16_t insn)
{
    int size;
    switch ((insn >> 12) & 3) {
    case 1:
        size = SIZE_BYTE;
        break;
    case 3:
        size = SIZE_WORD;
        break;
    default:
        size = SIZE_LONG;
        break;
    }
    // MOVE.L #imm,-(A7): the constant is noted for a load of what it pushed.
    bool push = insn == 0x2F3C;
    uint32_t imm = push ? read_insn_long(s) : 0;
    TcgI32 src = push ? new_const(s, imm) : gen_ea_operand(s, insn, size, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    int dest_mode = (insn >> 6) & 7;
    if (dest_mode == 1) {
        gen_areg_writebacks(s);
        tcg_gen_mov_i32(areg(reg_field(insn)), src);
        return;
    }
    // The destination writes no register before its store: a register
    // source still holds the value stored when the flags are set.
    uint16_t dest = static_cast<uint16_t>((dest_mode << 3) | reg_field(insn));
    if (is_no_value(gen_ea_operand(s, dest, size, src, nullptr, EA_STORE))) {
        gen_address_error(s);
        return;
    }
    gen_logic_flags(s, src);
    if (push) {
        note_pushed_constant(s, imm);
    }
}

void gen_moveq(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(reg_field(insn));
    tcg_gen_movi_i32(reg, static_cast<int8_t>(insn & 0xFF));
    gen_logic_flags(s, reg);
}

void gen_mvzs(TranslateContext *s, uint16_t insn)
{
    int size = (insn & 0x40) ? SIZE_WORD : SIZE_BYTE;
    int kind = (insn & 0x80) ? EA_LOAD_ZERO : EA_LOAD_SIGNED;
    TcgI32 v = gen_ea_operand(s, insn, size, no_value_marker, nullptr, kind);
    if (is_no_value(v)) {
        gen_address_error(s);
        return;
    }
    TcgI32 reg = dreg(reg_field(insn));
    tcg_gen_mov_i32(reg, v);
    gen_logic_flags(s, reg);
}

void gen_mov3q(TranslateContext *s, uint16_t insn)
{
    int k = reg_field(insn);
    TcgI32 value = new_const(s, k == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(k));
    if (is_no_value(gen_ea_operand(s, insn, SIZE_LONG, value, nullptr, EA_STORE))) {
        gen_address_error(s);
        return;
    }
    gen_logic_flags(s, value);
}

void gen_clr(TranslateContext *s, uint16_t insn)
{
    int size = (insn >> 6) & 3;
    TcgI32 zero = new_const(s, 0);
    if (is_no_value(gen_ea_operand(s, insn, size, zero, nullptr, EA_STORE))) {
        gen_address_error(s);
        return;
    }
    gen_logic_flags(s, zero);
}

void gen_lea(TranslateContext *s, uint16_t insn)
{
    TcgI32 address = gen_ea_address(s, insn, SIZE_LONG);
    if (is_no_value(address)) {
        gen_address_error(s);
        return;
    }
    tcg_gen_mov_i32(areg(reg_field(insn)), address);
}

void gen_pea(TranslateContext *s, uint16_t insn)
{
    TcgI32 address = gen_ea_address(s, insn, SIZE_LONG);
    if (is_no_value(address)) {
        gen_address_error(s);
        return;
    }
    gen_push_long(s, address);
}

void gen_move_from_ccr(TranslateContext *s, uint16_t insn)
{
    gen_flush_flags(s);
    TcgI32 t = new_tmp(s);
    tcg_gen_shli_i32(t, QREG_CC_X, 4);
    tcg_gen_or_i32(t, t, QREG_CC_DEST);
    gen_partial_reg_write(s, SIZE_WORD, dreg(insn), t);
}

void gen_move_to_ccr(TranslateContext *s, uint16_t insn)
{
    if ((insn & 0x38) == 0) {
        TcgI32 reg = dreg(insn);
        TcgI32 t = new_tmp(s);
        tcg_gen_shri_i32(t, reg, 4);
        tcg_gen_andi_i32(QREG_CC_X, t, 1);
        tcg_gen_andi_i32(QREG_CC_DEST, reg, 0xF);
    } else if ((insn & 0x3F) == 0x3C) {
        uint32_t byte = read_insn_word(s) & 0xFF;
        tcg_gen_movi_i32(QREG_CC_DEST, static_cast<int32_t>(byte & 0xF));
        tcg_gen_movi_i32(QREG_CC_X, static_cast<int32_t>((byte >> 4) & 1));
    } else {
        gen_undefined_insn(s, insn);
        return;
    }
    s->cc_op = CC_OP_CCR;
}

void gen_swap(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    tcg_gen_rotli_i32(reg, reg, 16);
    gen_logic_flags(s, reg);
}

void gen_ext(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    switch ((insn >> 6) & 7) {
    case 2: {
        TcgI32 t = new_tmp(s);
        tcg_gen_ext8s_i32(t, reg);
        gen_partial_reg_write(s, SIZE_WORD, reg, t);
        gen_logic_flags(s, t);
        return;
    }
    case 3:
        tcg_gen_ext16s_i32(reg, reg);
        break;
    default:
        tcg_gen_ext8s_i32(reg, reg);
        break;
    }
    gen_logic_flags(s, reg);
}

void gen_tst(TranslateContext *s, uint16_t insn)
{
    int size = (insn >> 6) & 3;
    if (size == 3) {
        gen_undefined_insn(s, insn);
        return;
    }
    TcgI32 v = gen_ea_operand(s, insn, size, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(v)) {
        gen_address_error(s);
        return;
    }
    gen_logic_flags(s, v);
}

// TAS is ColdFire's atomic test-and-set: on memory the read and the write of
// bit 7 are one host atomic operation (helper_tas), so that guest threads can
// build locks on it. The address register of (An)+ and -(An) changes only
// once the access has succeeded.
void gen_tas(TranslateContext *s, uint16_t insn)
{
    int mode = (insn >> 3) & 7;
    if (mode == 0) {
        TcgI32 cache = no_value_marker;
        TcgI32 v = gen_ea_operand(s, insn, SIZE_BYTE, no_value_marker, &cache, EA_LOAD_SIGNED);
        TcgI32 t = new_tmp(s);
        tcg_gen_ori_i32(t, v, 0x80);
        gen_ea_operand(s, insn, SIZE_BYTE, t, &cache, EA_STORE);
        gen_logic_flags(s, v);
        return;
    }
    // An address register and the PC-relative and immediate forms are not
    // alterable memory.
    bool alterable = mode != 1 && !(mode == 7 && (insn & 7) >= 2);
    TcgI32 address = !alterable  ? no_value_marker
                     : mode == 3 ? areg(insn & 7)
                                 : gen_ea_address(s, insn, SIZE_BYTE);
    if (is_no_value(address)) {
        gen_address_error(s);
        return;
    }
    gen_sync_cc_op(s);
    tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(s->insn_pc));
    TcgI32 v = new_tmp(s);
    int args[2] = {cpu_env.index, address.index};
    gen_helper_call(reinterpret_cast<const void *>(helper_tas), 0, v.index, 2, args);
    if (mode == 3)
        tcg_gen_addi_i32(areg(insn & 7), areg(insn & 7), 1);
    else if (mode == 4)
        tcg_gen_mov_i32(areg(insn & 7), address);
    gen_logic_flags(s, v);
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

void gen_addsub(TranslateContext *s, uint16_t insn)
{
    bool add = (insn & 0x4000) != 0;
    TcgI32 reg = dreg(reg_field(insn));
    TcgI32 cache = no_value_marker;
    TcgI32 src;
    TcgI32 dst;
    bool to_ea = (insn & 0x100) != 0;
    if (to_ea) {
        src = stable(s, reg);
        dst = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, &cache, EA_LOAD_SIGNED);
    } else {
        src = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_SIGNED);
        dst = reg;
    }
    if (is_no_value(src) || is_no_value(dst)) {
        gen_address_error(s);
        return;
    }
    src = stable(s, src);
    dst = stable(s, dst);
    TcgI32 r = new_tmp(s);
    if (add) {
        tcg_gen_add_i32(r, dst, src);
    } else {
        tcg_gen_sub_i32(r, dst, src);
    }
    if (to_ea) {
        gen_ea_operand(s, insn, SIZE_LONG, r, &cache, EA_STORE);
    } else {
        tcg_gen_mov_i32(reg, r);
    }
    if (add) {
        gen_xflag_lt(r, src);
    } else {
        gen_xflag_lt(dst, src);
    }
    gen_arith_flags(s, r, src, add ? CC_OP_ADD : CC_OP_SUB);
}

static void gen_addsuba(TranslateContext *s, uint16_t insn, bool add)
{
    TcgI32 src = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    gen_areg_writebacks(s);
    TcgI32 reg = areg(reg_field(insn));
    if (add) {
        tcg_gen_add_i32(reg, reg, src);
    } else {
        tcg_gen_sub_i32(reg, reg, src);
    }
}

void gen_adda(TranslateContext *s, uint16_t insn) { gen_addsuba(s, insn, true); }
void gen_suba(TranslateContext *s, uint16_t insn) { gen_addsuba(s, insn, false); }

void gen_cmp(TranslateContext *s, uint16_t insn)
{
    int size = (insn >> 6) & 3;
    TcgI32 src = gen_ea_operand(s, insn, size, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    TcgI32 r = new_tmp(s);
    tcg_gen_sub_i32(r, dreg(reg_field(insn)), src);
    uint32_t kind = size == SIZE_BYTE ? CC_OP_CMP8 : size == SIZE_WORD ? CC_OP_CMP16 : CC_OP_SUB;
    gen_arith_flags(s, r, src, kind);
    gen_note_minuend(s, dreg(reg_field(insn)));
    if (src.index < tcg_ctx.global_count) {
        gen_note_compare_source(s, src, 0);
    }
}

void gen_cmpa(TranslateContext *s, uint16_t insn)
{
    int size = (insn & 0x100) ? SIZE_LONG : SIZE_WORD;
    TcgI32 src = gen_ea_operand(s, insn, size, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    gen_areg_writebacks(s);
    TcgI32 r = new_tmp(s);
    tcg_gen_sub_i32(r, areg(reg_field(insn)), src);
    gen_arith_flags(s, r, src, CC_OP_SUB);
    gen_note_minuend(s, areg(reg_field(insn)));
    if (src.index < tcg_ctx.global_count) {
        gen_note_compare_source(s, src, 0);
    }
}

// ORI, ANDI, SUBI, ADDI, EORI, CMPI #imm,Dn.
void gen_arith_imm(TranslateContext *s, uint16_t insn)
{
    int op = reg_field(insn);
    TcgI32 reg = dreg(insn);
    // CMPI.B and CMPI.W take one extension word and compare 8 or 16 bits.
    int size = (insn >> 6) & 3;
    uint32_t imm;
    if (op == 6 && size == SIZE_BYTE) {
        imm = read_insn_word(s) & 0xFF;
    } else if (op == 6 && size == SIZE_WORD) {
        imm = read_insn_word(s);
    } else {
        imm = read_insn_long(s);
        size = SIZE_LONG;
    }
    TcgI32 i = new_const(s, imm);
    TcgI32 r = new_tmp(s);
    switch (op) {
    case 0:
        tcg_gen_or_i32(reg, reg, i);
        gen_logic_flags(s, reg);
        break;
    case 1:
        tcg_gen_and_i32(reg, reg, i);
        gen_logic_flags(s, reg);
        break;
    case 2:
        tcg_gen_sub_i32(reg, reg, i);
        gen_xflag_borrow_of_const(reg, imm);
        gen_arith_flags(s, reg, i, CC_OP_SUB);
        break;
    case 3:
        tcg_gen_add_i32(reg, reg, i);
        gen_arith_flags(s, reg, i, CC_OP_ADD);
        gen_xflag_lt(reg, i);
        break;
    case 5:
        tcg_gen_xor_i32(reg, reg, i);
        gen_logic_flags(s, reg);
        break;
    case 6:
        tcg_gen_sub_i32(r, reg, i);
        gen_arith_flags(s, r, i,
                        size == SIZE_BYTE   ? CC_OP_CMP8
                        : size == SIZE_WORD ? CC_OP_CMP16
                                            : CC_OP_SUB);
        gen_note_minuend(s, reg);
        gen_note_compare_source(s, no_value_marker, imm);
        break;
    default:
        gen_undefined_insn(s, insn);
        break;
    }
}

void gen_addsubq(TranslateContext *s, uint16_t insn)
{
    bool sub = (insn & 0x100) != 0;
    int k = reg_field(insn);
    if (k == 0) {
        k = 8;
    }
    TcgI32 cache = no_value_marker;
    TcgI32 dst = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, &cache, EA_LOAD_SIGNED);
    if (is_no_value(dst)) {
        gen_address_error(s);
        return;
    }
    if (((insn >> 3) & 7) == 1) {
        TcgI32 reg = areg(insn);
        if (sub) {
            tcg_gen_subi_i32(reg, reg, k);
        } else {
            tcg_gen_addi_i32(reg, reg, k);
        }
        return;
    }
    // The flags come from the result alone: the store may overwrite dst.
    TcgI32 kv = new_const(s, static_cast<uint32_t>(k));
    TcgI32 r = new_tmp(s);
    if (sub) {
        tcg_gen_sub_i32(r, dst, kv);
    } else {
        tcg_gen_add_i32(r, dst, kv);
    }
    gen_ea_operand(s, insn, SIZE_LONG, r, &cache, EA_STORE);
    if (sub) {
        gen_xflag_borrow_of_const(r, static_cast<uint32_t>(k));
        gen_arith_flags(s, r, kv, CC_OP_SUB);
    } else {
        gen_xflag_lt(r, kv);
        gen_arith_flags(s, r, kv, CC_OP_ADD);
    }
}

// ADDX, SUBX, NEGX inline, with the rules of helper_addx_cc/helper_subx_cc:
// dst := a + b + X or a - b - X; X := C, the carry or borrow; Z may only be
// cleared, so that multi-word results test as a whole. X enters as the low
// half of a 64-bit add2 or sub2 (X + 0xFFFFFFFF carries, 0 - X borrows,
// exactly when X is 1), so that after an ADD or SUB, whose carry X was just
// set from, the host's add-with-carry takes it from the flags; the carry out
// is a 64-bit compare that the flags answer too. The flags stay lazy
// (CC_OP_ADDXZ, CC_OP_SUBXZ): CC_DEST := the result, CC_SRC := b, CC_XIN :=
// the X read, CC_ZIN := a value that is 0 exactly when Z was set before, all
// values the instruction has at hand, so that a chain of them computes no
// flags that the next one overwrites.
static void gen_extend_arith(TranslateContext *s, TcgI32 dst, TcgI32 a, TcgI32 b, bool subtract)
{
    TcgI32 old_z = gen_zero_test(s);
    TcgI32 low = new_tmp(s);
    TcgI32 r = new_tmp(s);
    TcgI32 carry = new_tmp(s);
    if (subtract) {
        // (a:0) - (b:X); the borrow is (a:0) < (b:X).
        TcgI32 zero = new_const(s, 0);
        tcg_gen_sub2_i32(low, r, zero, a, QREG_CC_X, b);
        tcg_gen_setcond2_i32(TCG_COND_LTU, carry, zero, a, QREG_CC_X, b);
    } else {
        // (a:X) + (b:0xFFFFFFFF); the carry is r < b, or r = b with X
        // set: (r:0) < (b:X), which leaves the low half unread.
        tcg_gen_add2_i32(low, r, QREG_CC_X, a, new_const(s, 0xFFFFFFFFu), b);
        tcg_gen_setcond2_i32(TCG_COND_LTU, carry, new_const(s, 0), r, QREG_CC_X, b);
    }
    // The old Z's value and X before CC_DEST and X change.
    tcg_gen_mov_i32(QREG_CC_ZIN, old_z);
    tcg_gen_mov_i32(QREG_CC_XIN, QREG_CC_X);
    tcg_gen_mov_i32(QREG_CC_SRC, b);
    tcg_gen_mov_i32(QREG_CC_DEST, r);
    tcg_gen_mov_i32(QREG_CC_X, carry);
    tcg_gen_mov_i32(dst, r);
    s->cc_op = subtract ? CC_OP_SUBXZ : CC_OP_ADDXZ;
}

void gen_addsubx(TranslateContext *s, uint16_t insn)
{
    TcgI32 dx = dreg(reg_field(insn));
    gen_extend_arith(s, dx, dx, dreg(insn), (insn & 0x4000) == 0);
}

void gen_neg(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    TcgI32 src = stable(s, reg);
    tcg_gen_neg_i32(reg, src);
    gen_arith_flags(s, reg, src, CC_OP_SUB);
    // From the result, which the register keeps: 0 exactly when src is.
    tcg_gen_setcondi_i32(TCG_COND_NE, QREG_CC_X, reg, 0);
}

void gen_negx(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    gen_extend_arith(s, reg, new_const(s, 0), reg, true);
}

void gen_sats(TranslateContext *s, uint16_t insn)
{
    gen_flush_flags(s);
    TcgI32 reg = dreg(insn);
    int args[2] = {reg.index, QREG_CC_DEST.index};
    gen_helper_call(reinterpret_cast<const void *>(helper_sats), PURE, reg.index, 2, args);
    gen_logic_flags(s, reg);
}

// ---------------------------------------------------------------------------
// Logic
// ---------------------------------------------------------------------------

static void gen_logic(TranslateContext *s, uint16_t insn, bool is_and)
{
    TcgI32 reg = dreg(reg_field(insn));
    TcgI32 r = new_tmp(s);
    if (insn & 0x100) {
        TcgI32 cache = no_value_marker;
        TcgI32 d = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, &cache, EA_LOAD_SIGNED);
        if (is_no_value(d)) {
            gen_address_error(s);
            return;
        }
        if (is_and) {
            tcg_gen_and_i32(r, d, reg);
        } else {
            tcg_gen_or_i32(r, d, reg);
        }
        gen_ea_operand(s, insn, SIZE_LONG, r, &cache, EA_STORE);
    } else {
        TcgI32 src = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_SIGNED);
        if (is_no_value(src)) {
            gen_address_error(s);
            return;
        }
        if (is_and) {
            tcg_gen_and_i32(r, reg, src);
        } else {
            tcg_gen_or_i32(r, reg, src);
        }
        tcg_gen_mov_i32(reg, r);
    }
    gen_logic_flags(s, r);
}

void gen_and(TranslateContext *s, uint16_t insn) { gen_logic(s, insn, true); }
void gen_or(TranslateContext *s, uint16_t insn) { gen_logic(s, insn, false); }

void gen_eor(TranslateContext *s, uint16_t insn)
{
    TcgI32 cache = no_value_marker;
    TcgI32 d = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, &cache, EA_LOAD_SIGNED);
    if (is_no_value(d)) {
        gen_address_error(s);
        return;
    }
    TcgI32 r = new_tmp(s);
    tcg_gen_xor_i32(r, d, dreg(reg_field(insn)));
    gen_ea_operand(s, insn, SIZE_LONG, r, &cache, EA_STORE);
    gen_logic_flags(s, r);
}

void gen_not(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    tcg_gen_not_i32(reg, reg);
    gen_logic_flags(s, reg);
}

// NOT.B Dn: the low byte inverted, flags from the byte.
void gen_not_byte(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    tcg_gen_xori_i32(reg, reg, 0xFF);
    TcgI32 byte = new_tmp(s);
    tcg_gen_ext8s_i32(byte, reg);
    gen_logic_flags(s, byte);
}

// ---------------------------------------------------------------------------
// Multiply and divide
// ---------------------------------------------------------------------------

void gen_mulw(TranslateContext *s, uint16_t insn)
{
    bool sign = (insn & 0x100) != 0;
    TcgI32 reg = dreg(reg_field(insn));
    TcgI32 src = gen_ea_operand(s, insn, SIZE_WORD, no_value_marker, nullptr,
                                sign ? EA_LOAD_SIGNED : EA_LOAD_ZERO);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    TcgI32 t = new_tmp(s);
    if (sign) {
        tcg_gen_ext16s_i32(t, reg);
    } else {
        tcg_gen_ext16u_i32(t, reg);
    }
    tcg_gen_mul_i32(reg, t, src);
    gen_logic_flags(s, reg);
}

void gen_mull(TranslateContext *s, uint16_t insn)
{
    uint16_t ext = read_insn_word(s);
    if (ext & 0x87FF) {
        gen_raise_exception(s, s->insn_pc, EXC_UNDEFINED_OPCODE);
        return;
    }
    TcgI32 src = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    TcgI32 reg = dreg((ext >> 12) & 7);
    tcg_gen_mul_i32(reg, src, reg);
    gen_logic_flags(s, reg);
}

// The register writes of a divide from its quotient and remainder: the word
// form packs (remainder << 16) | quotient into the register, the long form
// writes the quotient (DIVS.L, DIVU.L) or the remainder (REMS.L, REMU.L).
struct DivideTarget {
    bool word;
    TcgI32 quotient_reg;
    TcgI32 remainder_reg; // the long form's; no_value_marker when the quotient is kept
};

// dest := flag ? if_set : if_clear, for a flag of 0 or 1, without a branch.
static void gen_select01(TranslateContext *s, TcgI32 dest, TcgI32 flag, TcgI32 if_set,
                         TcgI32 if_clear)
{
    TcgI32 mask = new_tmp(s);
    TcgI32 t = new_tmp(s);
    tcg_gen_neg_i32(mask, flag);
    tcg_gen_xor_i32(t, if_set, if_clear);
    tcg_gen_and_i32(t, t, mask);
    tcg_gen_xor_i32(dest, if_clear, t);
}

// DIVS/DIVU (word and long) and REMS/REMU, in line and without a join. A zero
// divisor branches to a cold raise of the zero-divide exception at the divide
// (PC and the previous instruction's flags stored); the divide helpers define
// every other result:
// - long forms: N and Z of the quotient, C clear, V only for the signed
//   INT_MIN / -1, which gives quotient INT_MIN and remainder 0; the flags
//   stay lazy;
// - word forms: a quotient outside 16 bits sets V and leaves the register as
//   it was; N and Z are those of the whole signed quotient, and for DIVU.W
//   an overflow gives V and N from bit 31 of the quotient. The flags end in
//   CCR form.
static void gen_divide(TranslateContext *s, bool sign, const DivideTarget &d, TcgI32 dividend,
                       TcgI32 divisor)
{
    // A temp dies at the branch; the divisor lives across it in DIV2.
    TcgI32 den = divisor;
    if (den.index >= tcg_ctx.global_count) {
        tcg_gen_mov_i32(QREG_DIV2, divisor);
        den = QREG_DIV2;
    }
    gen_cold_raise(s, TCG_COND_EQ, den, 0, EXC_ZERO_DIVIDE);

    TcgI32 quot = new_tmp(s);
    TcgI32 rem = new_tmp(s);
    // INT_MIN / -1 gives quotient INT_MIN (2^31 truncated) and remainder 0.
    // The long forms' flags are those of the addition (quot - ovf) + ovf,
    // ovf being 1 exactly then: N and Z of the quotient, C clear, V on
    // overflow; they stay lazy.
    TcgI32 ovf = new_tmp(s);
    if (sign && !d.word) {
        tcg_gen_zorv_divsv_i32(quot, rem, ovf, dividend, den);
    } else if (sign) {
        tcg_gen_zorv_divs_i32(quot, rem, dividend, den);
    } else {
        TcgI32 high = new_const(s, 0);
        tcg_gen_divu2_i32(quot, rem, dividend, high, den);
    }
    // The divisor is not read again.
    if (den.index == QREG_DIV2.index) {
        tcg_gen_discard_i32(QREG_DIV2);
    }

    if (!d.word) {
        if (is_no_value(d.remainder_reg)) {
            tcg_gen_mov_i32(d.quotient_reg, quot);
        } else {
            tcg_gen_mov_i32(d.remainder_reg, rem);
        }
        if (!sign) {
            gen_logic_flags(s, quot);
            return;
        }
        gen_set_cc_dest_src(quot, ovf);
        s->cc_op = CC_OP_ADD;
        return;
    }

    TcgI32 f = new_tmp(s);
    if (sign) {
        TcgI32 q16 = new_tmp(s);
        tcg_gen_ext16s_i32(q16, quot);
        tcg_gen_setcond_i32(TCG_COND_NE, ovf, q16, quot);
        gen_nz_flags(s, f, quot, 32);
        TcgI32 v = new_tmp(s);
        tcg_gen_shli_i32(v, ovf, 1);
        tcg_gen_or_i32(f, f, v);
    } else {
        tcg_gen_setcondi_i32(TCG_COND_GTU, ovf, quot, 0xFFFF);
        TcgI32 fine = new_tmp(s);
        gen_nz_flags(s, fine, quot, 16);
        TcgI32 over = new_tmp(s);
        tcg_gen_shri_i32(over, quot, 28);
        tcg_gen_andi_i32(over, over, CCF_N);
        tcg_gen_ori_i32(over, over, CCF_V);
        gen_select01(s, f, ovf, over, fine);
    }
    // register := ovf ? register : (remainder << 16) | the quotient's low word.
    TcgI32 packed = new_tmp(s);
    TcgI32 t = new_tmp(s);
    tcg_gen_shli_i32(t, rem, 16);
    tcg_gen_ext16u_i32(packed, quot);
    tcg_gen_or_i32(packed, packed, t);
    gen_select01(s, d.quotient_reg, ovf, d.quotient_reg, packed);
    tcg_gen_mov_i32(QREG_CC_DEST, f);
    s->cc_op = CC_OP_CCR;
}

void gen_divw(TranslateContext *s, uint16_t insn)
{
    bool sign = (insn & 0x100) != 0;
    TcgI32 src = gen_ea_operand(s, insn, SIZE_WORD, no_value_marker, nullptr,
                                sign ? EA_LOAD_SIGNED : EA_LOAD_ZERO);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    TcgI32 reg = dreg(reg_field(insn));
    gen_divide(s, sign, DivideTarget{true, reg, no_value_marker}, reg, src);
}

void gen_divl(TranslateContext *s, uint16_t insn)
{
    uint16_t ext = read_insn_word(s);
    if ((ext & 0x8700) != 0 || (ext & 0xFF) > 7) {
        gen_raise_exception(s, s->insn_pc, EXC_UNDEFINED_OPCODE);
        return;
    }
    TcgI32 src = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_SIGNED);
    if (is_no_value(src)) {
        gen_address_error(s);
        return;
    }
    int q = (ext >> 12) & 7;
    int r = ext & 7;
    DivideTarget d{false, dreg(q), r != q ? dreg(r) : no_value_marker};
    gen_divide(s, (ext & 0x800) != 0, d, dreg(q), src);
}

// ---------------------------------------------------------------------------
// Bit operations
// ---------------------------------------------------------------------------

// BTST, BCHG, BCLR, BSET on the EA with bit number b (a temp). Z := NOT the
// tested bit; N, V, C and X unchanged.
static void gen_bitop(TranslateContext *s, uint16_t insn, TcgI32 bitnum_src, uint32_t imm_bit,
                      bool imm)
{
    int op = (insn >> 6) & 3;
    bool reg_operand = ((insn >> 3) & 7) == 0;
    int size = reg_operand ? SIZE_LONG : SIZE_BYTE;
    TcgI32 cache = no_value_marker;
    TcgI32 v = gen_ea_operand(s, insn, size, no_value_marker, op == 0 ? nullptr : &cache,
                              EA_LOAD_ZERO);
    if (is_no_value(v)) {
        gen_address_error(s);
        return;
    }
    TcgI32 b;
    if (imm) {
        b = new_const(s, imm_bit & (reg_operand ? 31u : 7u));
    } else {
        b = new_tmp(s);
        tcg_gen_andi_i32(b, bitnum_src, reg_operand ? 31 : 7);
    }
    TcgI32 bit = new_tmp(s);
    tcg_gen_shr_i32(bit, v, b);
    tcg_gen_andi_i32(bit, bit, 1);
    if (op != 0) {
        TcgI32 m = new_tmp(s);
        TcgI32 one = new_const(s, 1);
        tcg_gen_shl_i32(m, one, b);
        TcgI32 r = new_tmp(s);
        switch (op) {
        case 1:
            tcg_gen_xor_i32(r, v, m);
            break;
        case 2:
            tcg_gen_andc_i32(r, v, m);
            break;
        default:
            tcg_gen_or_i32(r, v, m);
            break;
        }
        gen_ea_operand(s, insn, size, r, &cache, EA_STORE);
    }
    // The Z that the flush would compute is replaced: it is not computed.
    gen_flush_flags_but_z(s);
    TcgI32 z = new_tmp(s);
    tcg_gen_shli_i32(z, bit, 2);
    tcg_gen_ori_i32(QREG_CC_DEST, QREG_CC_DEST, CCF_Z);
    tcg_gen_xor_i32(QREG_CC_DEST, QREG_CC_DEST, z);
    // A following NE or EQ tests the bit, so that the flags above die when
    // nothing else reads them.
    if (is_no_value(s->z_bit)) {
        s->z_bit = temp_new_i32(0);
    }
    tcg_gen_mov_i32(s->z_bit, bit);
    s->z_bit_pc = s->pc;
}

void gen_bitop_reg(TranslateContext *s, uint16_t insn)
{
    gen_bitop(s, insn, dreg(reg_field(insn)), 0, false);
}

void gen_bitop_imm(TranslateContext *s, uint16_t insn)
{
    uint16_t ext = read_insn_word(s);
    if (ext & 0xFF00) {
        gen_undefined_insn(s, insn);
        return;
    }
    gen_bitop(s, insn, no_value_marker, ext, true);
}

void gen_bitrev(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    call1(reinterpret_cast<const void *>(helper_bitrev), PURE, reg, reg);
}

void gen_byterev(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    tcg_gen_bswap32_i32(reg, reg);
}

void gen_ff1(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    gen_logic_flags(s, reg);
    call1(reinterpret_cast<const void *>(helper_ff1), PURE, reg, reg);
}

// ---------------------------------------------------------------------------
// Shifts
// ---------------------------------------------------------------------------

// Shifts are generated inline with the rules of the shift helpers: the count
// is taken modulo 64, the carry goes to CC_SRC (read by CC_OP_SHIFT) and to X,
// and a count of 0 clears the carry and keeps X.
enum ShiftKind { SHIFT_LEFT, SHIFT_RIGHT_LOGICAL, SHIFT_RIGHT_ARITHMETIC };

static ShiftKind shift_kind(uint16_t insn)
{
    if (insn & 0x100) {
        return SHIFT_LEFT;
    }
    return (insn & 0x8) ? SHIFT_RIGHT_LOGICAL : SHIFT_RIGHT_ARITHMETIC;
}

static void gen_shift_result(TranslateContext *s, TcgI32 reg, TcgI32 result, TcgI32 carry)
{
    tcg_gen_mov_i32(reg, result);
    tcg_gen_mov_i32(QREG_CC_DEST, result);
    tcg_gen_mov_i32(QREG_CC_SRC, carry);
    s->cc_op = CC_OP_SHIFT;
}

// A count known at translation time, 0 to 63: the carry is the last bit
// shifted out (none for 0, and for 33 and up but the sign of an arithmetic
// shift); counts of 32 and up leave 0, or the sign for an arithmetic shift.
static void gen_shift_const(TranslateContext *s, TcgI32 reg, ShiftKind kind, int count)
{
    TcgI32 carry = new_tmp(s);
    TcgI32 r = new_tmp(s);
    if (count == 0) {
        tcg_gen_movi_i32(carry, 0);
        gen_shift_result(s, reg, reg, carry);
        return;
    }
    int shift = count < 32 ? count : 31;
    int carry_bit;
    if (kind == SHIFT_LEFT) {
        carry_bit = 32 - count;
        if (count < 32) {
            tcg_gen_shli_i32(r, reg, count);
        } else {
            tcg_gen_movi_i32(r, 0);
        }
    } else {
        carry_bit = count - 1;
        if (kind == SHIFT_RIGHT_ARITHMETIC) {
            carry_bit = carry_bit < 31 ? carry_bit : 31;
            tcg_gen_sari_i32(r, reg, shift);
        } else if (count < 32) {
            tcg_gen_shri_i32(r, reg, count);
        } else {
            tcg_gen_movi_i32(r, 0);
        }
    }
    if (carry_bit < 0 || carry_bit > 31) {
        tcg_gen_movi_i32(carry, 0);
    } else {
        tcg_gen_shri_i32(carry, reg, carry_bit);
        tcg_gen_andi_i32(carry, carry, 1);
    }
    tcg_gen_mov_i32(QREG_CC_X, carry);
    gen_shift_result(s, reg, r, carry);
}

// A count of 1 to 8.
void gen_shift_imm(TranslateContext *s, uint16_t insn)
{
    int count = reg_field(insn);
    gen_shift_const(s, dreg(insn), shift_kind(insn), count == 0 ? 8 : count);
}

// A register count: the carry comes from the value shifted in 64 bits, with
// the 32-bit window at the bottom for a left shift (the carry is bit 32
// afterwards) and at the top for a right shift (the carry is bit 31
// afterwards), so that counts of 32 to 63 give the carry of the helpers
// without a test, and a count of 0 a carry of 0. The result comes from 32-bit
// operations; a count register known to hold a constant gets the shift of
// that count.
void gen_shift_reg(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = dreg(insn);
    ShiftKind kind = shift_kind(insn);
    uint32_t known;
    if (known_dreg(s, reg_field(insn), &known)) {
        gen_shift_const(s, reg, kind, static_cast<int>(known & 63));
        return;
    }
    TcgI32 count = new_tmp(s);
    tcg_gen_andi_i32(count, dreg(reg_field(insn)), 63);
    TcgI64 count64 = new_tmp64(s);
    tcg_gen_extu_i32_i64(count64, count);
    TcgI64 wide = new_tmp64(s);
    TcgI64 bits = new_tmp64(s);
    TcgI32 r = new_tmp(s);
    TcgI32 carry = new_tmp(s);
    TcgI32 in_range = new_tmp(s);
    TcgI32 amount = new_tmp(s);
    tcg_gen_setcondi_i32(TCG_COND_LTU, in_range, count, 32);
    if (kind == SHIFT_RIGHT_ARITHMETIC) {
        // Counts of 32 to 63 shift by 31: every bit becomes the sign.
        tcg_gen_subi_i32(amount, in_range, 1);
        tcg_gen_andi_i32(amount, amount, 31);
        tcg_gen_or_i32(amount, amount, count);
        tcg_gen_andi_i32(amount, amount, 31);
        tcg_gen_sar_i32(r, reg, amount);
    } else {
        // Counts of 32 to 63 give 0: the shift by the low five bits is masked.
        tcg_gen_andi_i32(amount, count, 31);
        if (kind == SHIFT_LEFT) {
            tcg_gen_shl_i32(r, reg, amount);
        } else {
            tcg_gen_shr_i32(r, reg, amount);
        }
        tcg_gen_neg_i32(in_range, in_range);
        tcg_gen_and_i32(r, r, in_range);
    }
    if (kind == SHIFT_LEFT) {
        tcg_gen_extu_i32_i64(wide, reg);
        tcg_gen_shl_i64(wide, wide, count64);
        tcg_gen_shri_i64(bits, wide, 32);
    } else {
        if (kind == SHIFT_RIGHT_LOGICAL) {
            tcg_gen_extu_i32_i64(wide, reg);
        } else {
            tcg_gen_ext_i32_i64(wide, reg);
        }
        tcg_gen_shli_i64(wide, wide, 32);
        if (kind == SHIFT_RIGHT_LOGICAL) {
            tcg_gen_shr_i64(wide, wide, count64);
        } else {
            tcg_gen_sar_i64(wide, wide, count64);
        }
        tcg_gen_shri_i64(bits, wide, 31);
    }
    tcg_gen_trunc_i64_i32(carry, bits);
    tcg_gen_andi_i32(carry, carry, 1);
    // X := carry, or the old X for a count of 0 (whose carry is 0).
    TcgI32 keep = new_tmp(s);
    tcg_gen_setcondi_i32(TCG_COND_EQ, keep, count, 0);
    tcg_gen_and_i32(keep, keep, QREG_CC_X);
    tcg_gen_or_i32(QREG_CC_X, keep, carry);
    gen_shift_result(s, reg, r, carry);
}
