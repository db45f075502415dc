// Effective addresses and operand access: extension words, address
// computation, guest loads and stores, and MOVEM.
#include <cstdio>
#include <cstdlib>

#include "engine/page-table.h"
#include "guest-m68k/translate.h"
#include "util/zorv-assert.h"

namespace {

// For sizes the translator itself passes wrongly; operand forms the guest cannot encode come back
// as no_value_marker instead, for the caller to handle.
[[noreturn]] void badness(const char *what)
{
    fprintf(stderr, "badness: %s\n", what);
    abort();
}

constexpr int MEM_INDEX = 1;

// Bytes that -(An) and (An)+ step by for a size.
int size_step(int size, const char *error)
{
    switch (size) {
    case SIZE_BYTE:
        return 1;
    case SIZE_WORD:
        return 2;
    case SIZE_LONG:
    case SIZE_SINGLE:
        return 4;
    case SIZE_DOUBLE:
        return 8;
    default:
        badness(error);
    }
}

TcgI32 dreg(int n) { return cpu_dregs[n & 7]; }

// An as the instruction's operands see it: after the steps of its earlier
// (An)+ and -(An) operands, which are not written back yet.
TcgI32 areg(TranslateContext *s, int n)
{
    // Register numbers may arrive with higher bits set, as from a shifted instruction word; three
    // bits select A0-A7.
    n &= 7;
    if (!((s->areg_pending >> n) & 1)) {
        return cpu_aregs[n];
    }
    // A pending step is held as a byte count until somebody reads An; the sum is then made once
    // and kept. In a long move from (A0)+ to (A0)+, the second operand gets A0 + 4 here although
    // cpu_aregs[0] is unchanged.
    if (is_no_value(s->areg_next[n])) {
        TcgI32 t = new_tmp(s);
        tcg_gen_addi_i32(t, cpu_aregs[n], s->areg_step[n]);
        s->areg_next[n] = t;
    }
    return s->areg_next[n];
}

// An steps by bytes once the instruction's accesses are done; value is the
// new An when a temp holds it already (-(An)'s address), else
// no_value_marker.
void delay_areg_step(TranslateContext *s, int n, int bytes, TcgI32 value)
{
    // The first step of An in this instruction clears the count and temp, since the writeback
    // resets only areg_pending and leaves old entries behind.
    if (!((s->areg_pending >> n) & 1)) {
        s->areg_pending = static_cast<uint8_t>(s->areg_pending | (1u << n));
        s->areg_step[n] = 0;
        s->areg_next[n] = no_value_marker;
    }
    // Steps of the same register add up: two long (A0)+ operands leave 8.
    s->areg_step[n] = static_cast<int8_t>(s->areg_step[n] + bytes);
    // A temp that already holds the stepped An would be stale after another step, so a new one is
    // made from it. Without such a temp, the count alone carries the sum. An address from -(An)
    // needs neither, as it was computed through areg and includes the earlier steps.
    if (is_no_value(value) && !is_no_value(s->areg_next[n])) {
        value = new_tmp(s);
        tcg_gen_addi_i32(value, s->areg_next[n], bytes);
    }
    s->areg_next[n] = value;
}

} // namespace

void gen_pending_areg_writebacks(TranslateContext *s)
{
    // Each round clears the lowest set bit, so just the registers with a pending step are visited,
    // in ascending order.
    for (uint32_t m = s->areg_pending; m != 0; m &= m - 1) {
        int n = __builtin_ctz(m);
        // When the accesses take their offsets from An, the temp that holds
        // the new An is read by nothing else: An steps in place.
        if (is_no_value(s->areg_next[n]) || tcg_ctx.fold_access_offsets) {
            tcg_gen_addi_i32(cpu_aregs[n], cpu_aregs[n], s->areg_step[n]);
        } else {
            tcg_gen_mov_i32(cpu_aregs[n], s->areg_next[n]);
        }
    }
    // With the mask clear, areg goes back to cpu_aregs and ignores what is left in areg_next and
    // areg_step.
    s->areg_pending = 0;
}

// Drops the temps but not the steps: a register that is still pending keeps its areg_step, and
// areg makes a new temp from it on the next read.
void forget_areg_values(TranslateContext *s)
{
    for (TcgI32 &next : s->areg_next) {
        next = no_value_marker;
    }
}

// A load returns a fresh temp, so a fault in it leaves the guest registers alone; a store returns
// discard_target. EA_LOAD_SIGNED matters for bytes and words only, as a long fills the temp.
// SIZE_DOUBLE is not accepted here, though size_step knows its step.
TcgI32 gen_load_store(TranslateContext *s, int size, TcgI32 address, TcgI32 value, int kind)
{
    if (kind == EA_STORE) {
        switch (size) {
        case SIZE_BYTE:
            tcg_gen_zorv_st8(value, address, MEM_INDEX);
            break;
        case SIZE_WORD:
            tcg_gen_zorv_st16(value, address, MEM_INDEX);
            break;
        case SIZE_LONG:
        case SIZE_SINGLE:
            tcg_gen_zorv_st32(value, address, MEM_INDEX);
            break;
        default:
            badness("bad store size");
        }
        return discard_target;
    }
    TcgI32 t = new_tmp(s);
    bool sign = kind == EA_LOAD_SIGNED;
    switch (size) {
    case SIZE_BYTE:
        if (sign) {
            tcg_gen_zorv_ld8s(t, address, MEM_INDEX);
        } else {
            tcg_gen_zorv_ld8u(t, address, MEM_INDEX);
        }
        break;
    case SIZE_WORD:
        if (sign) {
            tcg_gen_zorv_ld16s(t, address, MEM_INDEX);
        } else {
            tcg_gen_zorv_ld16u(t, address, MEM_INDEX);
        }
        break;
    case SIZE_LONG:
    case SIZE_SINGLE:
        tcg_gen_zorv_ld32(t, address, MEM_INDEX);
        break;
    default:
        badness("bad load size");
    }
    return t;
}

// Bytes and words replace only the low bits of the register: writing byte 0xAA over 0x11223344
// leaves 0x112233AA.
void gen_partial_reg_write(TranslateContext *s, int size, TcgI32 reg, TcgI32 value)
{
    switch (size) {
    case SIZE_BYTE:
        tcg_gen_deposit_i32(reg, reg, value, 0, 8);
        break;
    case SIZE_WORD:
        tcg_gen_deposit_i32(reg, reg, value, 0, 16);
        break;
    case SIZE_LONG:
    case SIZE_SINGLE:
        tcg_gen_mov_i32(reg, value);
        break;
    default:
        badness("Bad operand size");
    }
}

// Decodes the index register of an extension word: bit 15 picks An over Dn, bits 12-14 the number,
// bit 11 the full 32 bits over a sign-extended word, bits 9-10 the shift. 0x1C00 gives D1 shifted
// left by 2. An unscaled long index is returned as the guest register itself and not in temp, so
// callers must not write to the result.
static TcgI32 gen_index_value(TranslateContext *s, uint16_t ext, TcgI32 temp)
{
    TcgI32 reg = (ext & 0x8000) ? areg(s, (ext >> 12) & 7) : dreg((ext >> 12) & 7);
    TcgI32 value = reg;
    if ((ext & 0x800) == 0) {
        tcg_gen_ext16s_i32(temp, reg);
        value = temp;
    }
    int scale = (ext >> 9) & 3;
    if (scale != 0) {
        tcg_gen_shli_i32(temp, value, scale);
        value = temp;
    }
    return value;
}

// (d8,An,Xi) and (d8,PC,Xi); base is the address register or no_value_marker
// for the PC-relative form.
static TcgI32 gen_indexed_address(TranslateContext *s, TcgI32 base)
{
    // PC-relative displacements count from the extension word's own address, so the PC is taken
    // before the read moves it on.
    uint32_t offset = s->pc;
    uint16_t ext = read_insn_word(s);
    uint32_t features = s->env->features;
    if ((ext & 0x800) == 0 && (features & FEAT_WORD_INDEX_REG) == 0) {
        return no_value_marker;
    }
    TcgI32 tmp = new_tmp(s);
    if (ext & 0x100) {
        // Full format.
        if ((features & FEAT_FULL_EXT_WORD) == 0) {
            return no_value_marker;
        }
        uint32_t bd = 0;
        // The base displacement precedes the outer one in the instruction stream, so it has to be
        // read first, even when the base register is suppressed.
        if (ext & 0x20) {
            if (((ext >> 4) & 3) == 2) {
                bd = static_cast<uint32_t>(static_cast<int16_t>(read_insn_word(s)));
            } else if (((ext >> 4) & 3) == 3) {
                bd = read_insn_long(s);
            }
        }
        TcgI32 index{-1};
        // Bit 6 suppresses the index and bit 2 moves it behind the memory load, so it joins the
        // first address only when both are clear.
        bool has_index = (ext & 0x44) == 0;
        if (has_index) {
            index = gen_index_value(s, ext, new_tmp(s));
        }
        TcgI32 addr{-1};
        bool has_addr = false;
        if ((ext & 0x80) == 0) {
            TcgI32 b = base;
            // The PC base is a constant, so the displacement is folded into it and cleared, or it
            // would be added a second time below.
            if (is_no_value(base)) {
                b = new_const(s, offset + bd);
                bd = 0;
            }
            if (has_index) {
                tcg_gen_add_i32(tmp, index, b);
                addr = tmp;
            } else {
                addr = b;
            }
            has_addr = true;
        } else if (has_index) {
            addr = index;
            has_addr = true;
        }
        // With base and index both suppressed, the displacement alone is the address.
        if (!has_addr) {
            addr = new_const(s, bd);
        } else if (bd != 0) {
            // The sum goes into tmp because addr may be a guest register, which must not change.
            tcg_gen_addi_i32(tmp, addr, static_cast<int32_t>(bd));
            addr = tmp;
        }
        // Memory indirect: the address so far points to a long, and the late index and the outer
        // displacement are added to what is loaded from there.
        if (ext & 3) {
            TcgI32 loaded = new_tmp(s);
            tcg_gen_zorv_ld32(loaded, addr, MEM_INDEX);
            if ((ext & 0x44) == 4) {
                TcgI32 post = gen_index_value(s, ext, new_tmp(s));
                tcg_gen_add_i32(loaded, loaded, post);
            }
            uint32_t od = 0;
            if ((ext & 3) == 2) {
                od = static_cast<uint32_t>(static_cast<int16_t>(read_insn_word(s)));
            } else if ((ext & 3) == 3) {
                od = read_insn_long(s);
            }
            if (od != 0) {
                tcg_gen_addi_i32(loaded, loaded, static_cast<int32_t>(od));
            }
            return loaded;
        }
        return addr;
    }
    // Brief format.
    uint32_t d8 = static_cast<uint32_t>(static_cast<int8_t>(ext & 0xFF));
    TcgI32 index = gen_index_value(s, ext, new_tmp(s));
    // PC and displacement fold into one constant: an extension word at 0x1002 with d8 = -2 adds
    // 0x1000 to the index.
    if (is_no_value(base)) {
        uint32_t disp = offset + d8;
        if (disp == 0) {
            return index;
        }
        tcg_gen_addi_i32(tmp, index, static_cast<int32_t>(disp));
    } else {
        tcg_gen_add_i32(tmp, index, base);
        if (d8 != 0) {
            tcg_gen_addi_i32(tmp, tmp, static_cast<int32_t>(d8));
        }
    }
    return tmp;
}

// Handles absolute short, absolute long and (d16,PC), whose address is known at translation time,
// without emitting an op. When it returns false it has read no extension word, so the caller can
// still decode the operand another way.
bool gen_ea_constant_address(TranslateContext *s, uint16_t insn, uint32_t *address)
{
    if (((insn >> 3) & 7) != 7) {
        return false;
    }
    switch (insn & 7) {
    // The short form is sign-extended: 0x8000 means 0xFFFF8000.
    case 0:
        *address = static_cast<uint32_t>(static_cast<int16_t>(read_insn_word(s)));
        return true;
    case 1:
        *address = read_insn_long(s);
        return true;
    case 2: {
        // Taken before the displacement is read: a displacement word at 0x1002 holding 0x10 gives
        // 0x1012.
        uint32_t offset = s->pc;
        int16_t d16 = static_cast<int16_t>(read_insn_word(s));
        *address = offset + static_cast<uint32_t>(d16);
        return true;
    }
    default:
        return false;
    }
}

// Computes the address without recording any step of An; for (An)+ and -(An) the caller does that
// through delay_areg_step. The result may be the guest register itself, so it must be copied
// before it is modified. Register operands, immediates and undefined modes give no_value_marker.
TcgI32 gen_ea_address(TranslateContext *s, uint16_t insn, int size)
{
    int reg = insn & 7;
    switch ((insn >> 3) & 7) {
    case 0:
    case 1:
        return no_value_marker;
    case 2:
    case 3:
        return areg(s, reg);
    case 4: {
        TcgI32 t = new_tmp(s);
        tcg_gen_subi_i32(t, areg(s, reg), size_step(size, "bad operand size"));
        return t;
    }
    case 5: {
        int16_t d16 = static_cast<int16_t>(read_insn_word(s));
        if (d16 == 0) {
            return areg(s, reg);
        }
        TcgI32 t = new_tmp(s);
        tcg_gen_addi_i32(t, areg(s, reg), d16);
        return t;
    }
    case 6:
        return gen_indexed_address(s, areg(s, reg));
    default:
        switch (reg) {
        case 0:
        case 1:
        case 2: {
            uint32_t address;
            // The result needs no check, as these three forms always yield an address.
            gen_ea_constant_address(s, insn, &address);
            return new_const(s, address);
        }
        case 3:
            return gen_indexed_address(s, no_value_marker);
        default:
            return no_value_marker;
        }
    }
}

// Loads or stores one operand. An instruction that reads and then writes the same operand passes
// address_cache to both calls: the load leaves the address there and does not step An, and the
// store reuses it and records the step. Thus a long at -(A0) is read and written at A0 - 4 and A0
// drops by 4 once. no_value_marker means the mode has no such operand.
TcgI32 gen_ea_operand(TranslateContext *s, uint16_t insn, int size, TcgI32 value,
                      TcgI32 *address_cache, int kind)
{
    int reg = insn & 7;
    int mode = (insn >> 3) & 7;
    bool load = kind != EA_STORE;
    switch (mode) {
    case 0:
    case 1: {
        if (!load) {
            if (mode == 0) {
                gen_partial_reg_write(s, size, dreg(reg), value);
            } else {
                // Pending steps go out first; written back later, they would be added to the new
                // value or replace it. A load from (A0)+ into A0 must end with the loaded value.
                gen_areg_writebacks(s);
                tcg_gen_mov_i32(cpu_aregs[reg], value);
            }
            return discard_target;
        }
        TcgI32 r = mode == 0 ? dreg(reg) : areg(s, reg);
        switch (size) {
        case SIZE_BYTE: {
            TcgI32 t = new_tmp(s);
            if (kind == EA_LOAD_SIGNED) {
                tcg_gen_ext8s_i32(t, r);
            } else {
                tcg_gen_ext8u_i32(t, r);
            }
            return t;
        }
        case SIZE_WORD: {
            TcgI32 t = new_tmp(s);
            if (kind == EA_LOAD_SIGNED) {
                tcg_gen_ext16s_i32(t, r);
            } else {
                tcg_gen_ext16u_i32(t, r);
            }
            return t;
        }
        case SIZE_LONG:
        case SIZE_SINGLE:
            // This is the live register and not a copy, so a write to it before the operand is
            // used changes the operand.
            return r;
        default:
            badness("Bad operand size");
        }
    }
    case 2:
        return gen_load_store(s, size, areg(s, reg), value, kind);
    case 3: {
        TcgI32 result = gen_load_store(s, size, areg(s, reg), value, kind);
        // The load half of a read-modify-write leaves the step to its store. Stepping here would
        // make the store's areg return the address after the operand, and An would step twice.
        if (!(load && address_cache != nullptr)) {
            delay_areg_step(s, reg, size_step(size, "bad operand size"), no_value_marker);
        }
        return result;
    }
    case 4: {
        TcgI32 address;
        if (load || address_cache == nullptr) {
            address = gen_ea_address(s, insn, size);
            if (is_no_value(address)) {
                return no_value_marker;
            }
            if (address_cache != nullptr) {
                *address_cache = address;
            }
        } else {
            address = *address_cache;
        }
        TcgI32 result = gen_load_store(s, size, address, value, kind);
        if (!(load && address_cache != nullptr)) {
            // The address just used is also the new An, so it is handed over and no second
            // subtraction is needed.
            delay_areg_step(s, reg, -size_step(size, "bad operand size"), address);
        }
        return result;
    }
    case 7:
        if (reg == 4) {
            uint32_t imm;
            switch (size) {
            // A byte immediate takes up a whole extension word, of which the low half counts.
            case SIZE_BYTE: {
                uint16_t w = read_insn_word(s);
                imm = kind == EA_LOAD_SIGNED
                          ? static_cast<uint32_t>(static_cast<int8_t>(w & 0xFF))
                          : (w & 0xFFu);
                break;
            }
            case SIZE_WORD: {
                uint16_t w = read_insn_word(s);
                imm = kind == EA_LOAD_SIGNED ? static_cast<uint32_t>(static_cast<int16_t>(w))
                                             : w;
                break;
            }
            case SIZE_LONG:
                imm = read_insn_long(s);
                break;
            default:
                badness("Bad immediate operand");
            }
            if (!load) {
                return discard_target;
            }
            return new_const(s, imm);
        }
        if (reg > 4) {
            return no_value_marker;
        }
        // Absolute and PC-relative operands share the memory path with the displacement and
        // indexed modes.
        [[fallthrough]];
    default: {
        TcgI32 address;
        // The load has already consumed the extension words; computing the address again would
        // read on into the following code.
        if (!load && address_cache != nullptr) {
            address = *address_cache;
        } else {
            address = gen_ea_address(s, insn, size);
            if (is_no_value(address)) {
                return no_value_marker;
            }
            if (address_cache != nullptr) {
                *address_cache = address;
            }
        }
        return gen_load_store(s, size, address, value, kind);
    }
    }
}

// Loads a byte from the start of the page that holds the last of the bytes and drops it, so that a
// fault there comes now. With 4096-byte pages, 16 bytes at 0x1FF8 end at 0x2007, and 0x2000 is
// read. The mask needs a page size that is a power of two.
void gen_touch_last_page(TranslateContext *s, TcgI32 address, int bytes)
{
    uint32_t page = zorv_real_host_page_size != 0 ? static_cast<uint32_t>(zorv_real_host_page_size) : 4096;
    TcgI32 t = new_tmp(s);
    tcg_gen_addi_i32(t, address, bytes - 1);
    tcg_gen_andi_i32(t, t, static_cast<int32_t>(~(page - 1)));
    tcg_gen_zorv_ld8u(new_tmp(s), t, MEM_INDEX);
}

// The store comes before A7 changes, so a fault leaves A7 as it was, and pushing A7 itself stores
// its old value. A7 is read directly and not through areg, so a step still pending for it is not
// counted.
void gen_push_long(TranslateContext *s, TcgI32 value)
{
    TcgI32 t = new_tmp(s);
    tcg_gen_subi_i32(t, cpu_aregs[7], 4);
    tcg_gen_zorv_st32(value, t, MEM_INDEX);
    // (A folded store takes its offset from A7, which then steps in place.)
    if (tcg_ctx.fold_access_offsets)
        tcg_gen_subi_i32(cpu_aregs[7], cpu_aregs[7], 4);
    else
        tcg_gen_mov_i32(cpu_aregs[7], t);
}

void gen_movem(TranslateContext *s, uint16_t insn)
{
    // The register mask comes before the extension words of the address and must be read first.
    uint16_t mask = read_insn_word(s);
    TcgI32 address = gen_ea_address(s, insn, SIZE_LONG);
    if (is_no_value(address)) {
        gen_address_error(s);
        return;
    }
    // An empty list makes no access, and the bit scans below are undefined for zero.
    if (mask == 0) {
        return;
    }
    // The address may be a guest register that is also in the list; the walk uses its own copy, so
    // loading A0 through (A0) does not redirect the loads after it.
    TcgI32 a = new_tmp(s);
    tcg_gen_mov_i32(a, address);
    bool to_regs = (insn & 0x400) != 0;
    // Bits 0-7 are D0-D7 and 8-15 A0-A7, lowest bit at the lowest address. Mask 0x0306 names D1,
    // D2, A0 and A1: first is 1, last is 9, and 16 bytes are accessed.
    int first = __builtin_ctz(mask);
    int last = 31 - __builtin_clz(mask);
    TcgI32 first_value = no_value_marker;
    // A load of several registers must not fault halfway with some already overwritten. The first
    // long goes to a temp and the last page is touched before any register changes; at most 64
    // bytes are read, so those two accesses reach both ends of the range. A single load needs no
    // such care.
    if (to_regs && first != last) {
        first_value = new_tmp(s);
        tcg_gen_zorv_ld32(first_value, a, MEM_INDEX);
        gen_touch_last_page(s, a, 4 * __builtin_popcount(mask));
    }
    for (int i = 0; i < 16; i++) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        TcgI32 reg = i < 8 ? cpu_dregs[i] : cpu_aregs[i - 8];
        if (!to_regs) {
            tcg_gen_zorv_st32(reg, a, MEM_INDEX);
        } else if (i != first || is_no_value(first_value)) {
            tcg_gen_zorv_ld32(reg, a, MEM_INDEX);
        }
        if (i != last) {
            tcg_gen_addi_i32(a, a, 4);
        }
    }
    // The first register gets its value only after the other loads are done.
    if (!is_no_value(first_value)) {
        tcg_gen_mov_i32(first < 8 ? cpu_dregs[first] : cpu_aregs[first - 8], first_value);
    }
}
