// Guest memory access: the operand through guest_base (a displacement, or
// the guest-base register as base), loads and stores in the guest's byte
// order (MOVBE, or a swap in the destination or in RSI), and doubles moved
// between guest memory and a vector register with a PSHUFB swap there.
#include "tcg/i386/x86-internal.h"

// The operand of a guest access at the address in addr_reg plus disp (a
// folded displacement, added without wrapping at 2^32): guest_base and disp
// as the displacement, or disp indexed from the guest-base register.
struct GuestOperand {
    int base, index;
    int64_t offset;
};

bool x86_guest_base_is_displacement(const TcgContext *s)
{
    auto gb = int64_t(s->guest_base);
    return fits_s32(gb - TCG_ACCESS_FOLD_LIMIT) && fits_s32(gb + TCG_ACCESS_FOLD_LIMIT);
}

static GuestOperand guest_operand(const TcgContext *s, int addr_reg, int32_t disp)
{
    if (x86_guest_base_is_displacement(s))
        return {addr_reg, -1, int64_t(s->guest_base) + disp};
    return {TCG_REG_GUEST_BASE, addr_reg, disp};
}

static void out_guest_access(TcgContext *s, int opc, int reg, int addr_reg, int32_t disp)
{
    GuestOperand m = guest_operand(s, addr_reg, disp);
    x86_emit_modrm_offset(s, opc, reg, m.base, m.index, 0, m.offset);
}

// PSHUFB control that reverses the bytes of the low quadword.
alignas(16) const uint8_t kSwapLowQuad[16] = {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15};

void out_load_swap_mask(TcgContext *s)
{
    x86_emit_modrm_offset(s, 0x6f | P_EXT | P_DATA16, kSwapMaskXmm, -1, -1, 0, int64_t(intptr_t(kSwapLowQuad)));
    x86_path.swap_mask_loaded = true;
}

// VPSHUFB dst, src, XMM15: the double in src byte-swapped into dst. The
// control stays in XMM15 (kept from the allocator) until a join or a call.
static void out_swap_low_quad(TcgContext *s, int dst, int src)
{
    if (!x86_path.swap_mask_loaded)
        out_load_swap_mask(s);
    out_vex3(s, 2, 1, 0, dst, src, kSwapMaskXmm); // map 0F38, pp 66, W0
    out8(s, 0x00);
    out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (kSwapMaskXmm & 7)));
}

// MOVQ of a guest double into the vector register xmm, then the byte swap
// there: no trip through a general register.
static void out_guest_load_vector(TcgContext *s, int xmm, int addr_reg, int32_t disp)
{
    GuestOperand m = guest_operand(s, addr_reg, disp);
    out8(s, 0xf3);
    x86_emit_modrm_offset(s, 0x7e | P_EXT, xmm, m.base, m.index, 0, m.offset);
    out_swap_low_quad(s, xmm, xmm);
}

// The scratch vector register of a store from one (the value's own register
// must not change: a fault in the store finds the globals in theirs): XMM0,
// one of the FP operations' scratch registers, which hold no value between
// ops, so that a store evicts no value of the allocator's.
constexpr int kStoreSwapXmm = 0;

static void out_guest_store_vector(TcgContext *s, int xmm, int addr_reg, int32_t disp)
{
    const int scratch = kStoreSwapXmm;
    out_swap_low_quad(s, scratch, xmm);
    GuestOperand m = guest_operand(s, addr_reg, disp);
    x86_emit_modrm_offset(s, 0xd6 | P_EXT | P_DATA16, scratch, m.base, m.index, 0, m.offset);
}

extern "C" uint32_t x86_guest_access_scratch(int opc)
{
    if (opc == INDEX_op_zorv_st64 && (tcg_op_defs[opc].args_ct[0].regs & TCG_TARGET_VECTOR_REGS))
        return x86_use_movbe ? 0 : 1u << TCG_REG_RSI;
    if (x86_use_movbe)
        return 0;
    if (opc == INDEX_op_zorv_st16 || opc == INDEX_op_zorv_st32 || opc == INDEX_op_zorv_st64)
        return 1u << TCG_REG_RSI;
    return 0;
}

extern "C" void x86_emit_guest_load(TcgContext *s, int opc, int dst, int addr_reg, int32_t disp, bool low_half)
{
    if (low_half && x86_use_movbe) {
        out_guest_access(s, OPC_MOVBE_GyMy | P_DATA16, dst, addr_reg, disp);
        return;
    }
    switch (opc) {
    case INDEX_op_zorv_ld8u:
        out_guest_access(s, OPC_MOVZBL, dst, addr_reg, disp);
        break;
    case INDEX_op_zorv_ld8s:
        // The destination is a 32-bit temp: sign-extend to 32 bits only, so
        // that the upper half of the register stays zero.
        out_guest_access(s, OPC_MOVSBL, dst, addr_reg, disp);
        break;
    case INDEX_op_zorv_ld16u:
        out_guest_access(s, OPC_MOVZWL, dst, addr_reg, disp);
        out_rolw_8(s, dst);
        break;
    case INDEX_op_zorv_ld16s:
        // MOVBE swaps into the low half, which the sign extension reads alone.
        if (x86_use_movbe) {
            out_guest_access(s, OPC_MOVBE_GyMy | P_DATA16, dst, addr_reg, disp);
        } else {
            out_guest_access(s, OPC_MOVZWL, dst, addr_reg, disp);
            out_rolw_8(s, dst);
        }
        out_ext16s(s, dst, dst, 0);
        break;
    case INDEX_op_zorv_ld32:
    case INDEX_op_zorv_ld32u:
    case INDEX_op_zorv_ld32s:
        if (x86_use_movbe) {
            out_guest_access(s, OPC_MOVBE_GyMy, dst, addr_reg, disp);
        } else {
            out_guest_access(s, OPC_MOVL_GvEv, dst, addr_reg, disp);
            out_bswap32(s, dst);
        }
        if (opc == INDEX_op_zorv_ld32s)
            out_ext32s(s, dst, dst);
        break;
    case INDEX_op_zorv_ld64:
        if (tcg_is_vector_reg(dst)) {
            out_guest_load_vector(s, vector_number(dst), addr_reg, disp);
        } else if (x86_use_movbe) {
            out_guest_access(s, OPC_MOVBE_GyMy | P_REXW, dst, addr_reg, disp);
        } else {
            out_guest_access(s, OPC_MOVL_GvEv | P_REXW, dst, addr_reg, disp);
            out_bswap64(s, dst);
        }
        break;
    default:
        codegen_fatal();
    }
}

// A constant stored in guest byte order, as one move of an immediate.
static void out_guest_store_imm(TcgContext *s, int opc, uint32_t value, int addr_reg, int32_t disp)
{
    GuestOperand m = guest_operand(s, addr_reg, disp);
    if (opc == INDEX_op_zorv_st8) {
        x86_emit_modrm_offset(s, OPC_MOVB_EvIb, 0, m.base, m.index, 0, m.offset);
        out8(s, uint8_t(value));
    } else if (opc == INDEX_op_zorv_st16) {
        x86_emit_modrm_offset(s, OPC_MOVL_EvIz | P_DATA16, 0, m.base, m.index, 0, m.offset);
        out16(s, uint16_t(__builtin_bswap16(uint16_t(value))));
    } else {
        x86_emit_modrm_offset(s, OPC_MOVL_EvIz, 0, m.base, m.index, 0, m.offset);
        out32(s, __builtin_bswap32(value));
    }
}

extern "C" void x86_emit_guest_store(TcgContext *s, int opc, int64_t value, int const_value, int addr_reg,
                                     int32_t disp)
{
    if (const_value) {
        if (opc != INDEX_op_zorv_st8 && opc != INDEX_op_zorv_st16 && opc != INDEX_op_zorv_st32)
            codegen_fatal();
        out_guest_store_imm(s, opc, uint32_t(value), addr_reg, disp);
        return;
    }
    if (opc == INDEX_op_zorv_st8) {
        out_guest_access(s, OPC_MOVB_EvGv | P_REXB_R, value, addr_reg, disp);
        return;
    }
    if (opc == INDEX_op_zorv_st64 && tcg_is_vector_reg(int(value))) {
        out_guest_store_vector(s, vector_number(int(value)), addr_reg, disp);
        return;
    }
    int width = opc == INDEX_op_zorv_st16 ? P_DATA16 : opc == INDEX_op_zorv_st64 ? P_REXW : 0;
    if (opc != INDEX_op_zorv_st16 && opc != INDEX_op_zorv_st32 && opc != INDEX_op_zorv_st64)
        codegen_fatal();
    if (x86_use_movbe) {
        out_guest_access(s, OPC_MOVBE_MyGy | width, value, addr_reg, disp);
        return;
    }
    // The value's own register must not change: the swap happens in RSI.
    if (value != TCG_REG_RSI)
        x86_emit_mov(s, opc == INDEX_op_zorv_st64 ? TCG_TYPE_I64 : TCG_TYPE_I32, TCG_REG_RSI, value);
    if (opc == INDEX_op_zorv_st16)
        out_rolw_8(s, TCG_REG_RSI);
    else if (opc == INDEX_op_zorv_st32)
        out_bswap32(s, TCG_REG_RSI);
    else
        out_bswap64(s, TCG_REG_RSI);
    out_guest_access(s, OPC_MOVL_EvGv | width, TCG_REG_RSI, addr_reg, disp);
}
