// Generators of the MAC/EMAC rows: MAC and MSAC with and without load, the
// moves to and from the accumulators, their extension words, MACSR and MASK.
//
// The MACSR mode bits FI, SU and OMC are part of the block flags, so they are
// read here at translation time; an instruction that writes MACSR ends its
// block. The rounding bit is read by the helpers when they run.
#include "guest-m68k/mac-helpers.h"
#include "guest-m68k/translate.h"

namespace {

TcgI32 areg(int n) { return cpu_aregs[n & 7]; }
TcgI32 dreg(int n) { return cpu_dregs[n & 7]; }

// The register of bits 0-2, an address register when bit 3 is set.
TcgI32 low_reg(uint16_t word) { return (word & 8) ? areg(word) : dreg(word); }

const void *fn(const void *f) { return f; }

// The helpers that touch no state but their arguments.
constexpr unsigned PURE = CALL_FLAG_PURE | CALL_FLAG_NO_GLOBALS;

void call_env_n(TranslateContext *s, const void *helper, int n)
{
    TcgI32 number = new_const(s, static_cast<uint32_t>(n));
    int args[2] = {cpu_env.index, number.index};
    gen_helper_call(helper, 0, -1, 2, args);
}

void call_set_flags(TranslateContext *s, int n)
{
    call_env_n(s, fn(reinterpret_cast<const void *>(helper_mac_set_flags)), n);
}

void clear_macsr_bits(uint32_t bits)
{
    tcg_gen_andi_i32(QREG_MACSR, QREG_MACSR, static_cast<int32_t>(~bits));
}

// The source of the moves to the MAC registers: a data or address register or
// an immediate long; any other EA is invalid. Returns no_value_marker when an
// address error has been raised.
TcgI32 long_operand(TranslateContext *s, uint16_t insn)
{
    int mode = (insn >> 3) & 7;
    bool valid = mode <= 1 || (insn & 0x3F) == 0x3C;
    TcgI32 v = no_value_marker;
    if (valid) {
        v = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_ZERO);
    }
    if (is_no_value(v)) {
        gen_address_error(s);
    }
    return v;
}

// The half of a word operand chosen by upper, placed for the mode.
TcgI32 word_operand(TranslateContext *s, TcgI32 reg, bool upper, uint32_t macsr)
{
    TcgI32 t = new_tmp(s);
    if (macsr & MACSR_FI) {
        if (upper) {
            tcg_gen_andi_i32(t, reg, static_cast<int32_t>(0xFFFF0000u));
        } else {
            tcg_gen_shli_i32(t, reg, 16);
        }
    } else if (macsr & MACSR_SU) {
        if (upper) {
            tcg_gen_sari_i32(t, reg, 16);
        } else {
            tcg_gen_ext16s_i32(t, reg);
        }
    } else if (upper) {
        tcg_gen_shri_i32(t, reg, 16);
    } else {
        tcg_gen_ext16u_i32(t, reg);
    }
    return t;
}

// ACCn := ACCn -/+ mac_temp, then saturated for the mode.
void accumulate(TranslateContext *s, int n, bool subtract, const void *saturate)
{
    TcgI64 acc = cpu_macc[n & 3];
    if (subtract) {
        tcg_gen_sub_i64(acc, acc, s->mac_temp);
    } else {
        tcg_gen_add_i64(acc, acc, s->mac_temp);
    }
    call_env_n(s, saturate, n & 3);
}

// The helper of the mode: fractional, signed integer or unsigned integer.
const void *by_mode(uint32_t macsr, const void *fractional, const void *signed_integer,
                    const void *unsigned_integer)
{
    if (macsr & MACSR_FI) {
        return fractional;
    }
    return (macsr & MACSR_SU) ? signed_integer : unsigned_integer;
}

// The pair of accumulators of the ACCEXT01/ACCEXT23 forms (bit 10).
int extension_pair(uint16_t insn) { return (insn & 0x400) ? 2 : 0; }

} // namespace

// MAC and MSAC, with or without a parallel load. Instruction word i,
// extension word x:
//   i: bits 9-11 and 6 Rx (load form: the loaded register), bit 7 the
//      accumulator's low bit (inverted in the load form), bits 0-5 Ry or the
//      load's EA;
//   x: bits 12-15 Rx and 0-3 Ry of the load form, bit 11 long operands,
//      bits 9-10 the scale factor, bit 8 MSAC, bits 7 and 6 the upper halves
//      of Rx and Ry, bit 5 the load address masked, bit 4 the accumulator's
//      high bit; without load bits 2-3 the second accumulator of the dual
//      forms and bits 0-1 its operation (0: none, 1: add, 3: subtract).
void gen_mac(TranslateContext *s, uint16_t insn)
{
    if (!s->mac_temp_ready) {
        s->mac_temp = temp_new_i64(0);
        s->mac_temp_ready = 1;
    }
    uint16_t x = read_insn_word(s);
    int n = ((x >> 3) & 2) | ((insn >> 7) & 1);
    bool load = (insn & 0x30) != 0;
    bool dual = false;
    TcgI32 rx;
    TcgI32 ry;
    TcgI32 address = no_value_marker;
    TcgI32 loaded = no_value_marker;
    if (load) {
        address = gen_ea_address(s, insn, SIZE_LONG);
        if (is_no_value(address)) {
            gen_address_error(s);
            return;
        }
        if (x & 0x20) {
            TcgI32 masked = new_tmp(s);
            tcg_gen_and_i32(masked, address, QREG_MAC_MASK);
            address = masked;
        }
        loaded = gen_load_store(s, SIZE_LONG, address, no_value_marker, EA_LOAD_ZERO);
        n ^= 1;
        rx = (x & 0x8000) ? areg(x >> 12) : dreg(x >> 12);
        ry = low_reg(x);
    } else {
        dual = (x & 3) != 0;
        if (dual && (s->env->features & FEAT_EMAC_DUAL) == 0) {
            gen_undefined_insn(s, insn);
            return;
        }
        rx = (insn & 0x40) ? areg(insn >> 9) : dreg(insn >> 9);
        ry = low_reg(insn);
    }
    clear_macsr_bits(MACSR_FLAGS);

    uint32_t macsr = s->env->MACSR;
    if ((x & 0x800) == 0) {
        rx = word_operand(s, rx, (x & 0x80) != 0, macsr);
        ry = word_operand(s, ry, (x & 0x40) != 0, macsr);
    }
    int args[3] = {cpu_env.index, rx.index, ry.index};
    const void *product = by_mode(macsr, fn(reinterpret_cast<const void *>(helper_macmulf)),
                                  fn(reinterpret_cast<const void *>(helper_macmuls)),
                                  fn(reinterpret_cast<const void *>(helper_macmulu)));
    gen_helper_call(product, 0, s->mac_temp.index, 3, args);
    switch ((x >> 9) & 3) {
    case 1:
        tcg_gen_shli_i64(s->mac_temp, s->mac_temp, 1);
        break;
    case 3:
        tcg_gen_sari_i64(s->mac_temp, s->mac_temp, 1);
        break;
    default:
        break;
    }

    const void *saturate = by_mode(macsr, fn(reinterpret_cast<const void *>(helper_macsatf)),
                                   fn(reinterpret_cast<const void *>(helper_macsats)),
                                   fn(reinterpret_cast<const void *>(helper_macsatu)));
    TcgI32 saved = no_value_marker;
    if (dual) {
        saved = new_tmp(s);
        tcg_gen_mov_i32(saved, QREG_MACSR);
    }
    accumulate(s, n, (x & 0x100) != 0, saturate);
    if (dual) {
        // The second accumulation sees the flags from before the first one;
        // the product overflow the first one marked stays.
        TcgI32 pav = new_tmp(s);
        tcg_gen_andi_i32(pav, QREG_MACSR, MACSR_PAV_ALL);
        tcg_gen_or_i32(QREG_MACSR, saved, pav);
        n = (x >> 2) & 3;
        accumulate(s, n, (x & 2) != 0, saturate);
    }
    call_set_flags(s, n);

    if (load) {
        tcg_gen_mov_i32((insn & 0x40) ? areg(insn >> 9) : dreg(insn >> 9), loaded);
        switch ((insn >> 3) & 7) {
        case 3:
            tcg_gen_addi_i32(areg(insn), address, 4);
            break;
        case 4:
            tcg_gen_mov_i32(areg(insn), address);
            break;
        default:
            break;
        }
    }
}

// MOVE ACCn,Rx and MOVCLR ACCn,Rx (bit 6).
void gen_from_mac(TranslateContext *s, uint16_t insn)
{
    int n = (insn >> 9) & 3;
    TcgI64 acc = cpu_macc[n];
    TcgI32 rx = low_reg(insn);
    uint32_t macsr = s->env->MACSR;
    if (macsr & MACSR_FI) {
        TcgI32 t = new_tmp(s);
        int args[2] = {cpu_env.index, acc.index};
        gen_helper_call(fn(reinterpret_cast<const void *>(helper_get_macf)), 0, t.index, 2,
                        args);
        tcg_gen_mov_i32(rx, t);
    } else if (macsr & MACSR_OMC) {
        TcgI32 t = new_tmp(s);
        const void *helper = (macsr & MACSR_SU)
                                 ? fn(reinterpret_cast<const void *>(helper_get_macs))
                                 : fn(reinterpret_cast<const void *>(helper_get_macu));
        int args[1] = {acc.index};
        gen_helper_call(helper, PURE, t.index, 1, args);
        tcg_gen_mov_i32(rx, t);
    } else {
        tcg_gen_trunc_i64_i32(rx, acc);
    }
    if (insn & 0x40) {
        tcg_gen_movi_i64(acc, 0);
        clear_macsr_bits(macsr_pav(n));
    }
}

// MOVE ACCs,ACCd.
void gen_mac_move(TranslateContext *s, uint16_t insn)
{
    int d = (insn >> 9) & 3;
    TcgI32 dest = new_const(s, static_cast<uint32_t>(d));
    TcgI32 source = new_const(s, insn & 3u);
    int args[3] = {cpu_env.index, dest.index, source.index};
    gen_helper_call(fn(reinterpret_cast<const void *>(helper_mac_move)), 0, -1, 3, args);
    clear_macsr_bits(MACSR_FLAGS);
    call_set_flags(s, d);
}

void gen_from_macsr(TranslateContext *, uint16_t insn)
{
    tcg_gen_mov_i32(low_reg(insn), QREG_MACSR);
}

void gen_from_mask(TranslateContext *, uint16_t insn)
{
    tcg_gen_mov_i32(low_reg(insn), QREG_MAC_MASK);
}

// MOVE ACCEXT01/ACCEXT23,Rx.
void gen_from_mext(TranslateContext *s, uint16_t insn)
{
    const void *helper = (s->env->MACSR & MACSR_FI)
                             ? fn(reinterpret_cast<const void *>(helper_get_mac_extf))
                             : fn(reinterpret_cast<const void *>(helper_get_mac_exti));
    TcgI32 pair = new_const(s, static_cast<uint32_t>(extension_pair(insn)));
    TcgI32 t = new_tmp(s);
    int args[2] = {cpu_env.index, pair.index};
    gen_helper_call(helper, 0, t.index, 2, args);
    tcg_gen_mov_i32(low_reg(insn), t);
}

// MOVE MACSR,CCR: N, Z, V from MACSR, C from EV, X cleared.
void gen_macsr_to_ccr(TranslateContext *s, uint16_t)
{
    tcg_gen_movi_i32(QREG_CC_X, 0);
    tcg_gen_andi_i32(QREG_CC_DEST, QREG_MACSR, MACSR_FLAGS);
    s->cc_op = CC_OP_CCR;
}

// MOVE <ea>,ACCn: placed for the mode, with fresh flags and no product
// overflow.
void gen_to_mac(TranslateContext *s, uint16_t insn)
{
    int n = (insn >> 9) & 3;
    TcgI32 v = long_operand(s, insn);
    if (is_no_value(v)) {
        return;
    }
    TcgI64 acc = cpu_macc[n];
    uint32_t macsr = s->env->MACSR;
    if (macsr & MACSR_FI) {
        tcg_gen_ext_i32_i64(acc, v);
        tcg_gen_shli_i64(acc, acc, 8);
    } else if (macsr & MACSR_SU) {
        tcg_gen_ext_i32_i64(acc, v);
    } else {
        tcg_gen_extu_i32_i64(acc, v);
    }
    clear_macsr_bits(macsr_pav(n) | MACSR_FLAGS);
    call_set_flags(s, n);
}

// MOVE <ea>,MACSR: the new mode applies from the next instruction on, which
// starts a new block.
void gen_to_macsr(TranslateContext *s, uint16_t insn)
{
    TcgI32 v = long_operand(s, insn);
    if (is_no_value(v)) {
        return;
    }
    int args[2] = {cpu_env.index, v.index};
    gen_helper_call(fn(reinterpret_cast<const void *>(helper_set_macsr)), 0, -1, 2, args);
    gen_sync_cc_op(s);
    tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(s->pc));
    s->block_end = BLOCK_END_UPDATE;
}

// MOVE <ea>,ACCEXT01/ACCEXT23.
void gen_to_mext(TranslateContext *s, uint16_t insn)
{
    TcgI32 v = long_operand(s, insn);
    if (is_no_value(v)) {
        return;
    }
    const void *helper = by_mode(s->env->MACSR,
                                 fn(reinterpret_cast<const void *>(helper_set_mac_extf)),
                                 fn(reinterpret_cast<const void *>(helper_set_mac_exts)),
                                 fn(reinterpret_cast<const void *>(helper_set_mac_extu)));
    TcgI32 pair = new_const(s, static_cast<uint32_t>(extension_pair(insn)));
    int args[3] = {cpu_env.index, v.index, pair.index};
    gen_helper_call(helper, 0, -1, 3, args);
}

// MOVE <ea>,MASK: the mask's high 16 bits are always ones.
void gen_to_mask(TranslateContext *s, uint16_t insn)
{
    TcgI32 v = long_operand(s, insn);
    if (is_no_value(v)) {
        return;
    }
    tcg_gen_ori_i32(QREG_MAC_MASK, v, static_cast<int32_t>(0xFFFF0000u));
}
