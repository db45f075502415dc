// The x86-64 encoder's writers that take more than a few bytes: opcode
// words into prefixes, REX and opcode bytes; memory operands into ModRM, SIB
// and displacement (RIP-relative or absolute without a base); SSE, VEX and
// general-to-vector moves.
#include "tcg/i386/x86-encode.h"

const int x86_cond_codes[10] = {
    JCC_JE, JCC_JNE, JCC_JL, JCC_JGE, JCC_JLE, JCC_JG, JCC_JB, JCC_JAE, JCC_JBE, JCC_JA,
};

// (The writers keep the emit pointer in a local: a byte stored through the
// context's pointer could change the pointer itself, which would then be
// loaded and stored again for each byte.)
static inline uint8_t *put_opc(uint8_t *p, int opc, int r, int rm, int x)
{
    if (opc & P_DATA16)
        *p++ = 0x66;
    if (opc & P_ADDR32)
        *p++ = 0x67;
    int rex = 0;
    if (opc & P_REXW)
        rex |= 8;
    if (r >= 0) {
        rex |= (r & 8) >> 1;
        if ((opc & P_REXB_R) && r >= 4)
            rex |= 0x100;
    }
    if (x >= 0)
        rex |= (x & 8) >> 2;
    if (rm >= 0) {
        rex |= (rm & 8) >> 3;
        if ((opc & P_REXB_RM) && rm >= 4)
            rex |= 0x100;
    }
    if (rex)
        *p++ = uint8_t(0x40 | (rex & 0xf));
    if (opc & (P_EXT | P_EXT38))
        *p++ = 0x0f;
    if (opc & P_EXT38)
        *p++ = 0x38;
    *p++ = uint8_t(opc);
    return p;
}

void out_opc(TcgContext *s, int opc, int r, int rm, int x) { s->emit_ptr = put_opc(s->emit_ptr, opc, r, rm, x); }

void out_modrm(TcgContext *s, int opc, int r, int rm)
{
    uint8_t *p = put_opc(s->emit_ptr, opc, r, rm, -1);
    *p++ = uint8_t(0xc0 | ((r & 7) << 3) | (rm & 7));
    s->emit_ptr = p;
}

static uint8_t *put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
    return p + 4;
}

extern "C" void x86_emit_modrm_offset(TcgContext *s, int opc, int r, int base, int index, int shift, int64_t offset)
{
    if (base >= 0 && index < 0 && r >= 0 && !(opc & (P_DATA16 | P_ADDR32 | P_REXB_R | P_REXB_RM)) &&
        fits_s32(offset)) {
        // Nearly every operand: [base + offset] of an opcode without a
        // prefix but REX, encoded as below with the cases that cannot be
        // left out.
        uint8_t *p = s->emit_ptr;
        const int rex = ((opc & P_REXW) >> 8) | ((r & 8) >> 1) | ((base & 8) >> 3);
        if (rex)
            *p++ = uint8_t(0x40 | rex);
        if (opc & (P_EXT | P_EXT38)) {
            *p++ = 0x0f;
            if (opc & P_EXT38)
                *p++ = 0x38;
        }
        *p++ = uint8_t(opc);
        const int mod = offset == 0 && (base & 7) != TCG_REG_RBP ? 0x00 : fits_s8(offset) ? 0x40 : 0x80;
        if ((base & 7) != TCG_REG_RSP) {
            *p++ = uint8_t(mod | ((r & 7) << 3) | (base & 7));
        } else {
            *p++ = uint8_t(mod | ((r & 7) << 3) | 4);
            *p++ = uint8_t((shift << 6) | (4 << 3) | 4);
        }
        if (mod == 0x40)
            *p++ = uint8_t(offset);
        else if (mod == 0x80)
            p = put32(p, uint32_t(offset));
        s->emit_ptr = p;
        return;
    }
    if (base < 0 && index < 0) {
        uint8_t *p = put_opc(s->emit_ptr, opc, r, -1, -1);
        // RIP-relative: displacement from the end of the instruction (modrm + disp32).
        int64_t disp = offset - (intptr_t(p) + s->code_origin_delta + 5);
        if (fits_s32(disp)) {
            *p++ = uint8_t(0x05 | ((r & 7) << 3));
            s->emit_ptr = put32(p, uint32_t(disp));
            return;
        }
        if (fits_s32(offset)) {
            *p++ = uint8_t(0x04 | ((r & 7) << 3));
            *p++ = 0x25;
            s->emit_ptr = put32(p, uint32_t(offset));
            return;
        }
        codegen_fatal();
    }
    if (base < 0) {
        // [index << shift + disp32]: no base (SIB base 101 with mod 00).
        zorv_assert(fits_s32(offset));
        uint8_t *p = put_opc(s->emit_ptr, opc, r, -1, index);
        *p++ = uint8_t(0x04 | ((r & 7) << 3));
        *p++ = uint8_t((shift << 6) | ((index & 7) << 3) | 5);
        s->emit_ptr = put32(p, uint32_t(offset));
        return;
    }
    zorv_assert(fits_s32(offset));
    int mod;
    if (offset == 0 && (base & 7) != TCG_REG_RBP)
        mod = 0x00;
    else if (fits_s8(offset))
        mod = 0x40;
    else
        mod = 0x80;
    uint8_t *p = put_opc(s->emit_ptr, opc, r, base, index);
    if (index < 0 && (base & 7) != TCG_REG_RSP) {
        *p++ = uint8_t(mod | ((r & 7) << 3) | (base & 7));
    } else {
        int idx = index < 0 ? 4 : index;
        *p++ = uint8_t(mod | ((r & 7) << 3) | 4);
        *p++ = uint8_t((shift << 6) | ((idx & 7) << 3) | (base & 7));
    }
    if (mod == 0x40)
        *p++ = uint8_t(offset);
    else if (mod == 0x80)
        p = put32(p, uint32_t(offset));
    s->emit_ptr = p;
}

void out_sse(TcgContext *s, int opc, int dst, int src)
{
    out8(s, uint8_t(opc >> 8));
    if ((dst | src) & 8)
        out8(s, uint8_t(0x40 | ((dst & 8) >> 1) | ((src & 8) >> 3)));
    out8(s, 0x0f);
    out8(s, uint8_t(opc));
    out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (src & 7)));
}

void out_movd_gx(TcgContext *s, int opc, int xmm, int reg, bool wide)
{
    out8(s, 0x66);
    int rex = (wide ? 8 : 0) | ((xmm & 8) >> 1) | ((reg & 8) >> 3);
    if (rex)
        out8(s, uint8_t(0x40 | rex));
    out8(s, 0x0f);
    out8(s, uint8_t(opc));
    out8(s, uint8_t(0xc0 | ((xmm & 7) << 3) | (reg & 7)));
}

void out_movq_load(TcgContext *s, int xmm, int base, int64_t offset)
{
    out8(s, 0xf3);
    x86_emit_modrm_offset(s, 0x7e | P_EXT, xmm, base, -1, 0, offset);
}

void out_movq_store(TcgContext *s, int xmm, int base, int64_t offset)
{
    x86_emit_modrm_offset(s, 0xd6 | P_EXT | P_DATA16, xmm, base, -1, 0, offset);
}

void out_vex3(TcgContext *s, int map, int pp, int w, int reg, int vvvv, int rm)
{
    out8(s, 0xc4);
    out8(s, uint8_t(((reg & 8) ? 0 : 0x80) | 0x40 | ((rm & 8) ? 0 : 0x20) | map));
    out8(s, uint8_t((w << 7) | ((~vvvv & 15) << 3) | pp));
}
