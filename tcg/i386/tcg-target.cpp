// x86-64 back end: operand constraints, register data, prologue and epilogue,
// and the instructions emitted for each op.
#include "tcg/i386/tcg-target.h"
#include "tcg/i386/x86-known.h"

#include "linux-user/zorv-settings.h"
#include "softfloat/softfloat-types.h"

#include <cpuid.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
__attribute__((used, aligned(32))) uint8_t code_gen_prologue[TCG_PROLOGUE_SIZE];
__attribute__((used)) uint8_t *prologue_return_address;
}

// ---------------------------------------------------------------------------
// Register data
// ---------------------------------------------------------------------------
const uint32_t tcg_target_available_regs[2] = {0xffff, 0xffff};
const uint32_t tcg_target_call_clobber_regs = 0x0fc7 | TCG_TARGET_VECTOR_REGS;
const int tcg_target_reg_alloc_order[31] = {
    TCG_REG_RBP,       TCG_REG_RBX,       TCG_REG_R12,       TCG_REG_R13,       TCG_REG_R14,       TCG_REG_R15,
    TCG_REG_R10,       TCG_REG_R11,       TCG_REG_R9,        TCG_REG_R8,        TCG_REG_RCX,       TCG_REG_RDX,
    TCG_REG_RSI,       TCG_REG_RDI,       TCG_REG_RAX,       TCG_REG_XMM0 + 8,  TCG_REG_XMM0 + 9,  TCG_REG_XMM0 + 10,
    TCG_REG_XMM0 + 11, TCG_REG_XMM0 + 12, TCG_REG_XMM0 + 13, TCG_REG_XMM0 + 14, TCG_REG_XMM0 + 15, TCG_REG_XMM0 + 0,
    TCG_REG_XMM0 + 1,  TCG_REG_XMM0 + 2,  TCG_REG_XMM0 + 3,  TCG_REG_XMM0 + 4,  TCG_REG_XMM0 + 5,  TCG_REG_XMM0 + 6,
    TCG_REG_XMM0 + 7,
};
const int tcg_target_call_iarg_regs[6] = {TCG_REG_RDI, TCG_REG_RSI, TCG_REG_RDX, TCG_REG_RCX, TCG_REG_R8, TCG_REG_R9};

// Frame of generated code: return address and six pushed registers, then
// FRAME_SIZE bytes: outgoing stack arguments, the spill area, alignment.
constexpr int PUSHED_REGS_SIZE = 56;
constexpr int FRAME_SIZE = 1160;
constexpr int SPILL_AREA_START = TCG_TARGET_STACK_ARG_AREA;
constexpr int SPILL_AREA_SIZE = 1024;
static_assert((PUSHED_REGS_SIZE + FRAME_SIZE) % 16 == 0, "RSP is 16-byte aligned at calls");

static const int prologue_saved_regs[6] = {TCG_REG_RBP, TCG_REG_RBX, TCG_REG_R12,
                                           TCG_REG_R13, TCG_REG_R14, TCG_REG_R15};

// ---------------------------------------------------------------------------
// Constraints
// ---------------------------------------------------------------------------
const X86OpConstraintRow x86_op_constraints[] = {
    {INDEX_op_exit_tb, {}},
    {INDEX_op_goto_tb, {}},
    {INDEX_op_call, {"ri"}},
    {INDEX_op_jmp, {"ri"}},
    {INDEX_op_br, {}},
    {INDEX_op_mov_i32, {"r", "r"}},
    {INDEX_op_movi_i32, {"r"}},
    {INDEX_op_ld8u_i32, {"r", "r"}},
    {INDEX_op_ld8s_i32, {"r", "r"}},
    {INDEX_op_ld16u_i32, {"r", "r"}},
    {INDEX_op_ld16s_i32, {"r", "r"}},
    {INDEX_op_ld_i32, {"r", "r"}},
    {INDEX_op_st8_i32, {"q", "r"}},
    {INDEX_op_st16_i32, {"r", "r"}},
    {INDEX_op_st_i32, {"r", "r"}},
    {INDEX_op_add_i32, {"r", "r", "ri"}},
    {INDEX_op_sub_i32, {"r", "0", "ri"}},
    {INDEX_op_mul_i32, {"r", "0", "ri"}},
    {INDEX_op_div2_i32, {"a", "d", "0", "1", "r"}},
    {INDEX_op_divu2_i32, {"a", "d", "0", "1", "r"}},
    {INDEX_op_and_i32, {"r", "0", "ri"}},
    {INDEX_op_or_i32, {"r", "0", "ri"}},
    {INDEX_op_xor_i32, {"r", "0", "ri"}},
    {INDEX_op_shl_i32, {"r", "0", "ci"}},
    {INDEX_op_shr_i32, {"r", "0", "ci"}},
    {INDEX_op_sar_i32, {"r", "0", "ci"}},
    {INDEX_op_rotl_i32, {"r", "0", "ci"}},
    {INDEX_op_rotr_i32, {"r", "0", "ci"}},
    {INDEX_op_brcond_i32, {"r", "ri"}},
    {INDEX_op_bswap16_i32, {"r", "0"}},
    {INDEX_op_bswap32_i32, {"r", "0"}},
    {INDEX_op_neg_i32, {"r", "0"}},
    {INDEX_op_not_i32, {"r", "0"}},
    {INDEX_op_ext8s_i32, {"r", "q"}},
    {INDEX_op_ext16s_i32, {"r", "r"}},
    {INDEX_op_ext8u_i32, {"r", "q"}},
    {INDEX_op_ext16u_i32, {"r", "r"}},
    {INDEX_op_setcond_i32, {"q", "r", "ri"}},
    {INDEX_op_deposit_i32, {"r", "0", "ri"}},

    {INDEX_op_mov_i64, {"r", "r"}},
    {INDEX_op_movi_i64, {"r"}},
    {INDEX_op_ld8u_i64, {"r", "r"}},
    {INDEX_op_ld8s_i64, {"r", "r"}},
    {INDEX_op_ld16u_i64, {"r", "r"}},
    {INDEX_op_ld16s_i64, {"r", "r"}},
    {INDEX_op_ld32u_i64, {"r", "r"}},
    {INDEX_op_ld32s_i64, {"r", "r"}},
    {INDEX_op_ld_i64, {"r", "r"}},
    {INDEX_op_st8_i64, {"r", "r"}},
    {INDEX_op_st16_i64, {"r", "r"}},
    {INDEX_op_st32_i64, {"r", "r"}},
    {INDEX_op_st_i64, {"r", "r"}},
    {INDEX_op_add_i64, {"r", "0", "re"}},
    {INDEX_op_mul_i64, {"r", "0", "re"}},
    {INDEX_op_div2_i64, {"a", "d", "0", "1", "r"}},
    {INDEX_op_divu2_i64, {"a", "d", "0", "1", "r"}},
    {INDEX_op_sub_i64, {"r", "0", "re"}},
    {INDEX_op_and_i64, {"r", "0", "reZ"}},
    {INDEX_op_or_i64, {"r", "0", "re"}},
    {INDEX_op_xor_i64, {"r", "0", "re"}},
    {INDEX_op_shl_i64, {"r", "0", "ci"}},
    {INDEX_op_shr_i64, {"r", "0", "ci"}},
    {INDEX_op_sar_i64, {"r", "0", "ci"}},
    {INDEX_op_rotl_i64, {"r", "0", "ci"}},
    {INDEX_op_rotr_i64, {"r", "0", "ci"}},
    {INDEX_op_brcond_i64, {"r", "re"}},
    {INDEX_op_setcond_i64, {"r", "r", "re"}},
    {INDEX_op_bswap16_i64, {"r", "0"}},
    {INDEX_op_bswap32_i64, {"r", "0"}},
    {INDEX_op_bswap64_i64, {"r", "0"}},
    {INDEX_op_neg_i64, {"r", "0"}},
    {INDEX_op_not_i64, {"r", "0"}},
    {INDEX_op_ext8s_i64, {"r", "r"}},
    {INDEX_op_ext16s_i64, {"r", "r"}},
    {INDEX_op_ext32s_i64, {"r", "r"}},
    {INDEX_op_ext8u_i64, {"r", "r"}},
    {INDEX_op_ext16u_i64, {"r", "r"}},
    {INDEX_op_ext32u_i64, {"r", "r"}},
    {INDEX_op_deposit_i64, {"r", "0", "ri"}},

    {INDEX_op_zorv_ld8u, {"r", "r"}},
    {INDEX_op_zorv_ld8s, {"r", "r"}},
    {INDEX_op_zorv_ld16u, {"r", "r"}},
    {INDEX_op_zorv_ld16s, {"r", "r"}},
    {INDEX_op_zorv_ld32, {"r", "r"}},
    {INDEX_op_zorv_ld32u, {"r", "r"}},
    {INDEX_op_zorv_ld32s, {"r", "r"}},
    {INDEX_op_zorv_ld64, {"r", "r"}},
    {INDEX_op_zorv_st8, {"ri", "L"}},
    {INDEX_op_zorv_st16, {"ri", "L"}},
    {INDEX_op_zorv_st32, {"ri", "L"}},
    {INDEX_op_zorv_st64, {"r", "L"}},
    {INDEX_op_zorv_f64_arith, {"&x", "r", "x", "x"}},
    {INDEX_op_zorv_f64_convert, {"r", "r"}},
    {INDEX_op_zorv_lookup_tb, {"r"}},
    {INDEX_op_zorv_lea, {"r", "r", "r"}},
    {INDEX_op_zorv_divs_i32, {"a", "d", "0", "R"}},
    {INDEX_op_zorv_divsv_i32, {"a", "d", "&r", "0", "R"}},
    {-1, {}},
};

// Parses one constraint string's letters into ct; returns false at a bad letter.
static bool parse_constraint_letters(TcgArgConstraint *ct, const char **str)
{
    for (; **str; ++*str) {
        switch (**str) {
        case 'a': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RAX; break;
        case 'b': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RBX; break;
        case 'c': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RCX; break;
        case 'd': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RDX; break;
        case 'S': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RSI; break;
        case 'D': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RDI; break;
        case 'q':
        case 'r': ct->kind |= CT_REG; ct->regs |= 0xffff; break;
        case 'Q': ct->kind |= CT_REG; ct->regs |= 0xf; break;
        case 'R': ct->kind |= CT_REG; ct->regs |= 0xffff & ~((1u << TCG_REG_RAX) | (1u << TCG_REG_RDX)); break;
        case 'x': ct->kind |= CT_REG; ct->regs |= TCG_TARGET_VECTOR_REGS; break;
        case '&': ct->kind |= CT_NEW_REG; break;
        case 'L':
            ct->kind |= CT_REG;
            ct->regs |= 0xffff & ~((1u << TCG_REG_RSI) | (1u << TCG_REG_RDI));
            break;
        case 'e': ct->kind |= CT_CONST_S32; break;
        case 'Z': ct->kind |= CT_CONST_U32; break;
        case 'i': ct->kind |= CT_CONST; break;
        default: return false;
        }
    }
    return true;
}

extern "C" void target_op_defs_load(const X86OpConstraintRow *rows)
{
    for (; rows->op >= 0; rows++) {
        TcgOpDefinition *def = &tcg_op_defs[rows->op];
        int nb_args = def->n_out + def->n_in;
        for (int i = 0; i < nb_args; i++) {
            const char *str = rows->args[i] ? rows->args[i] : "";
            TcgArgConstraint *ct = &def->args_ct[i];
            def->sorted_args[i] = i;
            if (*str >= '0' && *str <= '9') {
                int out = *str - '0';
                zorv_assert(out < def->n_out && i >= def->n_out);
                *ct = def->args_ct[out];
                def->args_ct[out].kind = CT_OUTPUT_ALIAS;
                def->args_ct[out].alias_index = uint8_t(i);
                ct->kind |= CT_INPUT_ALIAS;
                ct->alias_index = uint8_t(out);
                str++;
            }
            if (!parse_constraint_letters(ct, &str)) {
                fprintf(stderr, "Invalid constraint '%s' for arg %d of operation '%s'\n", str, i, def->name);
                exit(1);
            }
        }
        constraint_sort_args(def, 0, def->n_out);
        constraint_sort_args(def, def->n_out, def->n_in);
    }
}

int x86_use_movbe;
int x86_use_fma;


// FMA3 with the OS saving the AVX state (VEX-encoded instructions need both).
static bool host_has_fma()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    if (!(ecx & bit_FMA) || !(ecx & bit_AVX) || !(ecx & bit_OSXSAVE))
        return false;
    unsigned xcr0_low, xcr0_high;
    asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 6) == 6;
}

extern "C" void target_init(TcgContext *s)
{
    unsigned eax, ebx, ecx, edx;
    x86_use_movbe = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_MOVBE);
    x86_use_fma = host_has_fma();
    s->reserved_regs |= 1u << TCG_REG_RSP;
    for (int &owner : s->reg_owner)
        owner = -1;
    target_op_defs_load(x86_op_constraints);
    // The FP operations' fixed scratch vector registers (XMM_A, XMM_R,
    // XMM_T0-XMM_T2) hold no value of the allocator's: their exactness checks
    // and conversions overwrite them inline.
    s->reserved_regs |= 0x3du << TCG_REG_XMM0;
    if (x86_use_fma) {
        // A double goes between guest memory and a vector register directly,
        // swapped there (see x86_emit_guest_load).
        TcgOpDefinition *ld = &tcg_op_defs[INDEX_op_zorv_ld64], *st = &tcg_op_defs[INDEX_op_zorv_st64];
        ld->args_ct[0].regs |= TCG_TARGET_VECTOR_REGS;
        st->args_ct[0].regs |= TCG_TARGET_VECTOR_REGS;
        constraint_sort_args(st, st->n_out, st->n_in);
        s->reserved_regs |= 1u << (TCG_REG_XMM0 + kSwapMaskXmm);
    }
}

extern "C" void codegen_set_frame(TcgContext *s, int reg, int64_t start, int64_t size)
{
    s->frame_start = start;
    s->frame_end = start + size;
    s->frame_reg = reg;
}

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
        FATAL();
    }
    if (c != ARITH_CMP)
        flags_set(s, reg, rexw, c == ARITH_AND || c == ARITH_OR || c == ARITH_XOR);
    if (!rexw && (c == ARITH_ADD || c == ARITH_SUB)) {
        x86_path.flags.carry_of = c;
        x86_path.flags.carry_bound = c == ARITH_ADD ? uint32_t(value) : ~uint32_t(value);
    }
}

// Calls (is_call) or jumps to an absolute host address.
extern "C" void x86_emit_call_or_jump(TcgContext *s, int is_call, intptr_t target)
{
    if (is_call)
        x86_path.swap_mask_loaded = false;
    int64_t disp = int64_t(target) - (logical_ptr(s) + 5);
    if (fits_s32(disp)) {
        out8(s, is_call ? OPC_CALL_Jz : OPC_JMP_long);
        out32(s, uint32_t(disp));
    } else {
        x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_R10, target);
        out_modrm(s, OPC_GRP5, is_call ? EXT5_CALLN_Ev : EXT5_JMPN_Ev, TCG_REG_R10);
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
            FATAL();
        uint32_t v = uint32_t(value);
        memcpy(field, &v, 4);
    } else if (type == R_386_PC8) {
        if (!fits_s8(value))
            FATAL();
        *field = uint8_t(value);
    } else {
        FATAL();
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

// ---------------------------------------------------------------------------
// Guest memory
// ---------------------------------------------------------------------------
// The operand of a guest access at the address in addr_reg plus disp (a
// folded displacement, added without wrapping at 2^32): guest_base and disp
// as the displacement, or disp indexed from the guest-base register.
struct GuestOperand {
    int base, index;
    int64_t offset;
};

// guest_base is a displacement when it fits one with any folded
// displacement added.
static bool guest_base_is_displacement()
{
    auto gb = int64_t(guest_base);
    return fits_s32(gb - TCG_ACCESS_FOLD_LIMIT) && fits_s32(gb + TCG_ACCESS_FOLD_LIMIT);
}

static GuestOperand guest_operand(int addr_reg, int32_t disp)
{
    if (guest_base_is_displacement())
        return {addr_reg, -1, int64_t(guest_base) + disp};
    return {TCG_REG_GUEST_BASE, addr_reg, disp};
}

static void out_guest_access(TcgContext *s, int opc, int reg, int addr_reg, int32_t disp)
{
    GuestOperand m = guest_operand(addr_reg, disp);
    x86_emit_modrm_offset(s, opc, reg, m.base, m.index, 0, m.offset);
}

// PSHUFB control that reverses the bytes of the low quadword.
alignas(16) const uint8_t kSwapLowQuad[16] = {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15};

static void out_load_swap_mask(TcgContext *s)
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
    GuestOperand m = guest_operand(addr_reg, disp);
    out8(s, 0xf3);
    x86_emit_modrm_offset(s, 0x7e | P_EXT, xmm, m.base, m.index, 0, m.offset);
    out_swap_low_quad(s, xmm, xmm);
}

// The scratch vector registers of a store from one: the value's own register
// must not change (a fault in the store finds the globals in theirs).
constexpr int kStoreSwapXmm = 7, kStoreSwapXmmAlt = 6;

static void out_guest_store_vector(TcgContext *s, int xmm, int addr_reg, int32_t disp)
{
    const int scratch = xmm == kStoreSwapXmm ? kStoreSwapXmmAlt : kStoreSwapXmm;
    out_swap_low_quad(s, scratch, xmm);
    GuestOperand m = guest_operand(addr_reg, disp);
    x86_emit_modrm_offset(s, 0xd6 | P_EXT | P_DATA16, scratch, m.base, m.index, 0, m.offset);
}

extern "C" uint32_t x86_guest_access_scratch(int opc)
{
    if (opc == INDEX_op_zorv_st64 && (tcg_op_defs[opc].args_ct[0].regs & TCG_TARGET_VECTOR_REGS))
        return (1u << (TCG_REG_XMM0 + kStoreSwapXmm)) | (1u << (TCG_REG_XMM0 + kStoreSwapXmmAlt)) |
               (x86_use_movbe ? 0 : 1u << TCG_REG_RSI);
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
        FATAL();
    }
}

// A constant stored in guest byte order, as one move of an immediate.
static void out_guest_store_imm(TcgContext *s, int opc, uint32_t value, int addr_reg, int32_t disp)
{
    GuestOperand m = guest_operand(addr_reg, disp);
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
            FATAL();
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
        FATAL();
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

// ---------------------------------------------------------------------------
// Double-precision arithmetic
// ---------------------------------------------------------------------------
// The operands and the result are in XMM8-XMM15, where the allocator keeps
// values between ops; XMM0-XMM7 are this code's scratch, which nothing holds
// across ops. The operands stay intact for the slow path.
//
// SSE2 gives the soft-float result when rounding is to nearest-even, nothing
// is flushed to zero and the result is normal and finite (no NaN rule,
// overflow or underflow): then only inexact can be raised. Generated code runs
// with the default MXCSR (all exceptions masked, nearest, no FTZ/DAZ), and
// inexact is found without it by an error-free transform: TwoSum for add and
// sub, the FMA residual for mul (a*b - p), div (q*b - a) and sqrt (r*r - a).
// A residual is exact, so zero exactly when the result is, only when it
// cannot underflow: hence the higher least exponents below, and the check of
// the dividend's exponent when a quotient comes out exact. Inexact is an
// accrued flag: once it is set, no check is needed at all.
namespace {
enum : int { XMM_A = 0, XMM_R = 2, XMM_T0 = 3, XMM_T1 = 4, XMM_T2 = 5 };
static_assert(((1u << XMM_A) | (1u << XMM_R) | (1u << XMM_T0) | (1u << XMM_T1) | (1u << XMM_T2)) == 0x3d,
              "the scratch registers target_init keeps from the allocator");

// Least biased exponent of a result whose exactness the fast path finds, per
// operation (any result from 2 up when inexact is accrued already).
constexpr int kF64ExactLeastExponent[] = {2, 2, 56, 2, 540};
static_assert(TCG_F64_SQRT == 4, "rows per operation");
// Least biased exponent of a dividend whose exact quotient the fast path takes.
constexpr int kDivExactLeastExponent = 56;

constexpr int kStatusRoundingWord = offsetof(FloatStatus, rounding_mode);
static_assert(offsetof(FloatStatus, flush_to_zero) == kStatusRoundingWord + 3, "one test covers both fields");
constexpr uint32_t kStatusRoundingMask = 0xff0000ffu;
static_assert(float_round_nearest_even == 0);
// The record and the byte after it, as one little-endian word, when only
// inexact is accrued and every mode is the default.
static_assert(sizeof(FloatStatus) == 7);
constexpr int64_t kStatusUsual = int64_t{float_flag_inexact} << (8 * offsetof(FloatStatus, exception_flags));
// VFMSUB213SD dst, src2, src3: dst = dst * src2 - src3, rounded once.
void out_vfmsub213sd(TcgContext *s, int dst, int src2, int src3)
{
    out_vex3(s, 2, 1, 1, dst, src2, src3);
    out8(s, 0xab);
    out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (src3 & 7)));
}

// dst = a op b for an F2-prefixed scalar SSE opcode, without touching a or b:
// the three-operand VEX form when the host has it (FMA implies AVX).
void out_sd_op3(TcgContext *s, int opc, int dst, int a, int b)
{
    if (x86_use_fma) {
        out_vex3(s, 1, 3, 0, dst, a, b);
        out8(s, uint8_t(opc));
        out8(s, uint8_t(0xc0 | ((dst & 7) << 3) | (b & 7)));
        return;
    }
    out_sse(s, SSE_MOVAPD, dst, a);
    out_sse(s, opc, dst, b);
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

// The exponent bits of a double but the lowest, for VPTEST.
alignas(16) const uint64_t kF64ExponentTest[2] = {0x7fe0000000000000ull, 0};

// VPEXTRD $1: the high 32 bits of the double in xmm into reg.
void out_vpextrd_high(TcgContext *s, int reg, int xmm)
{
    out_vex3(s, 3, 1, 0, xmm, 0, reg); // map 0F3A, pp 66, W0, vvvv unused (1111)
    out8(s, 0x16);
    out8(s, uint8_t(0xc0 | ((xmm & 7) << 3) | (reg & 7)));
    out8(s, 1);
}

// Biased exponent of the double in xmm into reg, as a 32-bit number.
void out_f64_exponent(TcgContext *s, int reg, int xmm)
{
    out_movq_from_xmm(s, reg, xmm);
    out_modrm(s, OPC_ARITH_GvEv | (ARITH_ADD << 3) | P_REXW, reg, reg); // drops the sign
    out_modrm(s, OPC_SHIFT_Ib | P_REXW, SHIFT_SHR, reg);
    out8(s, 53);
}

constexpr int kCallerSavedRegs[] = {TCG_REG_RAX, TCG_REG_RCX, TCG_REG_RDX, TCG_REG_RSI, TCG_REG_RDI,
                                    TCG_REG_R8,  TCG_REG_R9,  TCG_REG_R10, TCG_REG_R11};
constexpr int OPC_GRP1_EbIb = 0x80;
constexpr int OPC_TESTB_EbIb = 0xf6;
constexpr int OPC_CVTSI2SD = 0x2a | P_EXT; // after an F2 prefix; 32-bit source
constexpr int OPC_CVTSD2SI = 0x2d | P_EXT; // after an F2 prefix; 32-bit result

// The vector registers that hold values the allocator keeps, but out.
uint32_t live_vector_regs(const TcgContext *s, int out)
{
    uint32_t live = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if (((TCG_TARGET_VECTOR_REGS >> reg) & 1) && s->reg_owner[reg] >= 0 && reg != out)
            live |= 1u << reg;
    return live;
}

// The helper (env, xmm a[, xmm b]) into out (a general or vector register),
// with every caller-saved register but out kept and the stack 16-byte aligned
// at the call.
void out_f64_slow_path(TcgContext *s, int out, int a, int b, int64_t helper, int n_operands, uint32_t result_type,
                       uint32_t vectors, bool swap_mask = false)
{
    int saved = 0;
    for (int reg : kCallerSavedRegs)
        if (reg != out) {
            out_opc(s, OPC_PUSH_r32 + (reg & 7), -1, reg, -1);
            saved++;
        }
    const int n_vectors = __builtin_popcount(vectors);
    const int frame = 8 * (n_vectors + ((saved + n_vectors) & 1));
    if (frame)
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, TCG_REG_RSP, TCG_REG_RSP, -1, 0, -frame);
    int slot = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((vectors >> reg) & 1)
            out_movq_store(s, vector_number(reg), TCG_REG_RSP, 8 * slot++);
    x86_emit_mov(s, TCG_TYPE_I64, tcg_target_call_iarg_regs[0], TCG_AREG0);
    out_movq_from_xmm(s, tcg_target_call_iarg_regs[1], a);
    if (n_operands > 1)
        out_movq_from_xmm(s, tcg_target_call_iarg_regs[2], b);
    x86_emit_call_or_jump(s, 1, intptr_t(helper));
    // The code it returns to may swap with the control it had loaded.
    if (swap_mask)
        out_load_swap_mask(s);
    if (result_type == TCG_TYPE_I32)
        out_modrm(s, OPC_MOVL_EvGv, TCG_TARGET_CALL_RET_REG, out); // clears the upper half
    else
        x86_emit_mov(s, TCG_TYPE_I64, out, TCG_TARGET_CALL_RET_REG);
    slot = 0;
    for (int reg = TCG_REG_XMM0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((vectors >> reg) & 1)
            out_movq_load(s, vector_number(reg), TCG_REG_RSP, 8 * slot++);
    if (frame)
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, TCG_REG_RSP, TCG_REG_RSP, -1, 0, frame);
    for (int i = int(sizeof kCallerSavedRegs / sizeof kCallerSavedRegs[0]) - 1; i >= 0; i--)
        if (kCallerSavedRegs[i] != out)
            out_opc(s, OPC_POP_r32 + (kCallerSavedRegs[i] & 7), -1, kCallerSavedRegs[i], -1);
}

// out = a converted to a signed 32-bit integer under nearest-even rounding
// (cvtsd2si with the default MXCSR), exact when converting back gives a; the
// integer indefinite 0x80000000 (out of range, NaN, or INT_MIN itself), other
// modes and flushed inputs take the helper.
void out_f64_to_i32(TcgContext *s, int out, int a, int64_t helper, int32_t status)
{
    out_movq_to_xmm(s, XMM_A, a);
    x86_emit_modrm_offset(s, OPC_GRP3_Ev, 0, TCG_AREG0, -1, 0, status + kStatusRoundingWord);
    out32(s, kStatusRoundingMask);
    uint8_t *to_slow[3];
    to_slow[0] = out_jump32(s, JCC_JNE);
    x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_CMP, TCG_AREG0, -1, 0,
                          status + int64_t(offsetof(FloatStatus, flush_inputs_to_zero)));
    out8(s, 0);
    to_slow[1] = out_jump32(s, JCC_JNE);
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSD2SI, out, XMM_A, -1);
    out8(s, uint8_t(0xc0 | ((out & 7) << 3) | XMM_A));
    x86_emit_arith_imm(s, ARITH_CMP, out, int32_t(0x80000000u));
    to_slow[2] = out_jump32(s, JCC_JE);
    const int64_t flags_offset = status + int64_t(offsetof(FloatStatus, exception_flags));
    x86_emit_modrm_offset(s, OPC_TESTB_EbIb, 0, TCG_AREG0, -1, 0, flags_offset);
    out8(s, float_flag_inexact);
    uint8_t *to_done = out_jump32(s, JCC_JNE);
    out_sse(s, SSE_XORPD, XMM_R, XMM_R);
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSI2SD, XMM_R, out, -1);
    out8(s, uint8_t(0xc0 | (XMM_R << 3) | (out & 7)));
    out_sse(s, SSE_UCOMISD, XMM_R, XMM_A);
    uint8_t *to_exact = out_jump32(s, JCC_JE);
    x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_OR, TCG_AREG0, -1, 0, flags_offset);
    out8(s, float_flag_inexact);
    uint8_t *to_done2 = out_jump32(s, -1);
    for (uint8_t *field : to_slow)
        patch_jump32(field, s->emit_ptr);
    out_f64_slow_path(s, out, XMM_A, XMM_A, helper, 1, TCG_TYPE_I32, live_vector_regs(s, out));
    patch_jump32(to_done, s->emit_ptr);
    patch_jump32(to_exact, s->emit_ptr);
    patch_jump32(to_done2, s->emit_ptr);
}
} // namespace

// out = a converted (TCG_F64_FROM_I32, TCG_F64_TO_I32), general registers.
extern "C" void x86_emit_f64_convert(TcgContext *s, int out, int a, int64_t op, int64_t helper, int64_t status_offset)
{
    if (op == TCG_F64_TO_I32) {
        out_f64_to_i32(s, out, a, helper, int32_t(status_offset));
        return;
    }
    zorv_assert(op == TCG_F64_FROM_I32);
    out_sse(s, SSE_XORPD, XMM_R, XMM_R); // no dependence on the register's last value
    out8(s, 0xf2);
    out_opc(s, OPC_CVTSI2SD, XMM_R, a, -1);
    out8(s, uint8_t(0xc0 | (XMM_R << 3) | (a & 7)));
    out_movq_from_xmm(s, out, XMM_R);
}

// The rest of an operation, out of the fast path: entered at careful when the
// status is not the usual one and at slow when the result is not normal; both
// end at done.
namespace {
struct F64Stub {
    int64_t op, helper; // op: a TcgF64Op
    bool status_known;  // no way in at careful
    int32_t status;
    int out_reg, scratch, a, b;
    uint32_t live_vectors;
    uint8_t *to_careful, *to_slow, *done;
    bool swap_mask; // XMM15 holds the swap control at done
};
// Stubs of the block being generated, emitted after its last op. A block
// with more FP operations than this has the rest inline.
constexpr int kMaxF64Stubs = 128;
// Bytes that one stub may take.
constexpr long kF64StubBound = 400;
F64Stub f64_stubs[kMaxF64Stubs];
int n_f64_stubs;
// Bytes that the stubs recorded so far may take (asked before every op).
long deferred_bytes;

// A stub whose way back is st.done: with the block's deferred code while the
// table has room, else inline, jumped over.
template <typename Stub, int N>
void defer_or_inline(TcgContext *s, Stub st, Stub (&table)[N], int &count, long bound,
                     void (*out_stub)(TcgContext *, const Stub &))
{
    st.done = s->emit_ptr;
    if (count < N) {
        table[count++] = st;
        deferred_bytes += bound;
        return;
    }
    uint8_t *over = out_jump32(s, -1);
    out_stub(s, st);
    patch_jump32(over, s->emit_ptr);
}

void out_f64_stub(TcgContext *s, const F64Stub &st)
{
    const int env = TCG_AREG0;
    const int64_t op = st.op;
    const int a = st.a, b = st.b, out = vector_number(st.out_reg), scratch = st.scratch;
    const int64_t flags_offset = st.status + int64_t(offsetof(FloatStatus, exception_flags));
    const bool unary = op == TCG_F64_SQRT;
    const bool exactness_check = op == TCG_F64_ADD || op == TCG_F64_SUB || x86_use_fma;
    uint8_t *to_slow[6];
    int n_to_slow = 0;

    // Any other status: rounding to nearest-even and no flushing of results
    // or inputs, or the slow path; then the check for inexact unless accrued.
    if (!st.status_known) {
        patch_jump32(st.to_careful, s->emit_ptr);
        x86_emit_modrm_offset(s, OPC_GRP3_Ev, 0, env, -1, 0, st.status + kStatusRoundingWord);
        out32(s, kStatusRoundingMask);
        to_slow[n_to_slow++] = out_jump32(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_CMP, env, -1, 0,
                              st.status + int64_t(offsetof(FloatStatus, flush_inputs_to_zero)));
        out8(s, 0);
        to_slow[n_to_slow++] = out_jump32(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_TESTB_EbIb, 0, env, -1, 0, flags_offset);
        out8(s, float_flag_inexact);
        patch_jump32(out_jump32(s, JCC_JNE), st.done);
        if (!exactness_check) {
            // Without FMA, the helper tells whether the result is exact.
            to_slow[n_to_slow++] = out_jump32(s, -1);
        } else {
            if (kF64ExactLeastExponent[op] > 2) {
                out_f64_exponent(s, scratch, out);
                x86_emit_arith_imm(s, ARITH_CMP, scratch, kF64ExactLeastExponent[op]);
                to_slow[n_to_slow++] = out_jump32(s, JCC_JB);
            }
            uint8_t *to_inexact;
            if (op == TCG_F64_ADD || op == TCG_F64_SUB) {
                // TwoSum of a and c (b or -b): bv = s - a, av = s - bv,
                // err = (a - av) + (c - bv). Zero when s is exact; an overflow on
                // the way leaves it non-finite, which 0 * err turns into a NaN.
                out_sse(s, SSE_MOVAPD, XMM_T0, out);
                out_sse(s, SSE_SUBSD, XMM_T0, a);
                out_sse(s, SSE_MOVAPD, XMM_T1, out);
                out_sse(s, SSE_SUBSD, XMM_T1, XMM_T0);
                out_sse(s, SSE_MOVAPD, XMM_T2, a);
                out_sse(s, SSE_SUBSD, XMM_T2, XMM_T1);
                out_sse(s, SSE_MOVAPD, XMM_T1, b);
                if (op == TCG_F64_ADD) {
                    out_sse(s, SSE_SUBSD, XMM_T1, XMM_T0); // b - bv
                    out_sse(s, SSE_ADDSD, XMM_T2, XMM_T1);
                } else {
                    out_sse(s, SSE_ADDSD, XMM_T1, XMM_T0); // -(-b - bv)
                    out_sse(s, SSE_SUBSD, XMM_T2, XMM_T1);
                }
                out_sse(s, SSE_XORPD, XMM_T0, XMM_T0);
                out_sse(s, SSE_MULSD, XMM_T0, XMM_T2);
                out_sse(s, SSE_UCOMISD, XMM_T2, XMM_T0);
                to_slow[n_to_slow++] = out_jump32(s, 0xa); // JP: unordered
                to_inexact = out_jump32(s, JCC_JNE);
            } else {
                if (op == TCG_F64_MUL) {
                    out_sse(s, SSE_MOVAPD, XMM_T0, a);
                    out_vfmsub213sd(s, XMM_T0, b, out);
                } else {
                    out_sse(s, SSE_MOVAPD, XMM_T0, out);
                    out_vfmsub213sd(s, XMM_T0, unary ? out : b, a);
                }
                out_sse(s, SSE_XORPD, XMM_T1, XMM_T1);
                out_sse(s, SSE_UCOMISD, XMM_T0, XMM_T1);
                to_inexact = out_jump32(s, JCC_JNE);
                if (op == TCG_F64_DIV) {
                    out_f64_exponent(s, scratch, a);
                    x86_emit_arith_imm(s, ARITH_CMP, scratch, kDivExactLeastExponent);
                    to_slow[n_to_slow++] = out_jump32(s, JCC_JB);
                }
            }
            patch_jump32(out_jump32(s, -1), st.done);
            patch_jump32(to_inexact, s->emit_ptr);
            x86_emit_modrm_offset(s, OPC_GRP1_EbIb, ARITH_OR, env, -1, 0, flags_offset);
            out8(s, float_flag_inexact);
            patch_jump32(out_jump32(s, -1), st.done);
        }

    }

    patch_jump32(st.to_slow, s->emit_ptr);
    for (int i = 0; i < n_to_slow; i++)
        patch_jump32(to_slow[i], s->emit_ptr);
    out_f64_slow_path(s, st.out_reg, a, b, st.helper, unary ? 1 : 2, TCG_TYPE_I64, st.live_vectors, st.swap_mask);
    patch_jump32(out_jump32(s, -1), st.done);
}
} // namespace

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
    n_f64_stubs = 0;
    n_div_stubs = 0;
    deferred_bytes = 0;
}

extern "C" long x86_deferred_code_bound(const TcgContext *)
{
    return deferred_bytes;
}

extern "C" void x86_emit_deferred_code(TcgContext *s)
{
    x86_join_point();
    for (int i = 0; i < n_f64_stubs; i++)
        out_f64_stub(s, f64_stubs[i]);
    n_f64_stubs = 0;
    for (int i = 0; i < n_div_stubs; i++)
        out_div_stub(s, div_stubs[i]);
    n_div_stubs = 0;
    deferred_bytes = 0;
}

extern "C" void x86_emit_f64_arith(TcgContext *s, int out_reg, int scratch, int a_reg, int b_reg, int64_t flagged_op,
                                   int64_t helper, int64_t status_offset)
{
    const bool status_known = (flagged_op & TCG_F64_STATUS_KNOWN) != 0;
    const int64_t op = flagged_op & ~int64_t{TCG_F64_STATUS_KNOWN};
    const bool unary = op == TCG_F64_SQRT;
    const int a = vector_number(a_reg), b = unary ? a : vector_number(b_reg), out = vector_number(out_reg);
    // The checks and the slow path still read the operands.
    zorv_assert(op <= TCG_F64_SQRT && out != a && out != b);

    static const int kOps[] = {SSE_ADDSD, SSE_SUBSD, SSE_MULSD, SSE_DIVSD};
    if (unary)
        out_sse(s, SSE_SQRTSD, out, a);
    else
        out_sd_op3(s, kOps[op], out, a, b);
    // The exponent in [2, 0x7fe], or the slow path.
    int out_of_range;
    const int64_t mask_disp = int64_t(intptr_t(kF64ExponentTest)) - (logical_ptr(s) + 9);
    if (x86_use_fma && fits_s32(mask_disp)) {
        // VPTEST against exponent bits 1-10: ZF when they are all clear
        // (exponent 0 or 1), CF when all set (0x7fe or 0x7ff). The largest
        // binade takes the slow path too, which gives the same result.
        out_vex3(s, 2, 1, 0, out, 0, 0);
        out8(s, 0x17);
        out8(s, uint8_t(0x05 | ((out & 7) << 3)));
        out32(s, uint32_t(int32_t(mask_disp)));
        out_of_range = JCC_JBE;
    } else if (x86_use_fma) {
        // From the high word w (sign, exponent, 20 fraction bits): 2w - 2^22
        // (modulo 2^32, the sign dropped) is below 0x7fd << 21 exactly then.
        out_vpextrd_high(s, scratch, out);
        x86_emit_modrm_offset(s, OPC_LEA, scratch, scratch, scratch, 0, -(int64_t{2} << 21));
        x86_emit_arith_imm(s, ARITH_CMP, scratch, int32_t(uint32_t{0x7fd} << 21));
        out_of_range = JCC_JAE;
    } else {
        out_f64_exponent(s, scratch, out);
        x86_emit_arith_imm(s, ARITH_SUB, scratch, 2);
        x86_emit_arith_imm(s, ARITH_CMP, scratch, 0x7fe - 2);
        out_of_range = JCC_JA;
    }
    F64Stub st = {op,      helper, status_known, int32_t(status_offset), out_reg, scratch, a, b,
                  live_vector_regs(s, out_reg), nullptr, nullptr, nullptr, x86_path.swap_mask_loaded};
    st.to_slow = out_jump32(s, out_of_range);
    if (!status_known) {
        // The usual status: inexact accrued, nothing else set, the default
        // modes (a non-zero byte after the record only means the long way).
        x86_emit_modrm_offset(s, OPC_ARITH_EvIz | P_REXW, ARITH_CMP, TCG_AREG0, -1, 0, int32_t(status_offset));
        out32(s, uint32_t(kStatusUsual));
        st.to_careful = out_jump32(s, JCC_JNE);
    }
    defer_or_inline(s, st, f64_stubs, n_f64_stubs, kF64StubBound, out_f64_stub);
}

// ---------------------------------------------------------------------------
// Jump-cache probe (zorv_lookup_tb)
// ---------------------------------------------------------------------------
TcgLookupProbe tcg_lookup_probe;

// Jcc (cond >= 0) or JMP with an 8-bit displacement to be patched; returns the field.
static uint8_t *out_jump8(TcgContext *s, int cond)
{
    out8(s, uint8_t(cond < 0 ? OPC_JMP_short : OPC_JCC_short + cond));
    out8(s, 0);
    return s->emit_ptr - 1;
}

static void patch_jump8(uint8_t *field, const uint8_t *target)
{
    x86_join_point();
    ptrdiff_t disp = target - (field + 1);
    zorv_assert(fits_s8(disp));
    *field = uint8_t(disp);
}

// The stores that the guarded jump left to the ways past it.
static void out_lookup_left_stores(TcgContext *s)
{
    for (int i = 0; i < s->lookup_left_count; i++) {
        const TcgContext::LeftStore &st = s->lookup_left_stores[i];
        if (st.reg >= 0)
            x86_emit_store(s, TCG_TYPE_I32, st.reg, st.base, st.offset);
        else if (!x86_emit_store_imm(s, TCG_TYPE_I32, st.value, st.base, st.offset))
            FATAL();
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
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv, pc, TCG_AREG0, -1, 0, s->lookup_pc_offset);
    else
        out32(s, 0x00401F0F); // nop dword [rax]
    out_opc(s, (OPC_MOVL_Iv + (TCG_REG_RAX & 7)) | P_REXW, -1, TCG_REG_RAX, -1);
    out64(s, exit_value);
    int64_t disp = int64_t(intptr_t(prologue_return_address)) - (logical_ptr(s) + 5);
    if (!fits_s32(disp))
        FATAL();
    out8(s, OPC_JMP_long);
    out32(s, uint32_t(disp));
    zorv_assert(s->emit_ptr - exit == TCG_GUARD_MISS_TO_PROBE - TCG_GUARD_MISS_TO_EXIT + stores);
    s->lookup_guard_probe = uint8_t(TCG_GUARD_MISS_TO_PROBE + stores);
    out_lookup_left_stores(s);
    x86_flags_forget();
}

// The globals are in memory and no temp is live, so every register but the
// CPU state's and the reserved ones may be used. Once per block: kept out of
// x86_emit_op, which runs for every op.
__attribute__((noinline)) static void x86_emit_lookup_tb(TcgContext *s, int pc, int64_t flags, uint64_t guarded_exit)
{
    const TcgLookupProbe &p = tcg_lookup_probe;
    s->lookup_guard_probe = TCG_GUARD_MISS_TO_PROBE;
    zorv_assert(guarded_exit || s->lookup_left_count == 0);
    if (guarded_exit)
        x86_emit_lookup_guard(s, pc, guarded_exit);
    // Two scratch registers that hold neither the pc nor a value the guard
    // left to be stored.
    uint32_t taken = 1u << pc;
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

    // The site cache (a static table, at a 32-bit distance from the code):
    // its entry's index stays in site_reg for the fill. Its entries are
    // addressed from the CPU state's register, at site_offset, when they lie
    // at a 32-bit distance from the CPU state, else from a scratch register
    // loaded with the table's address (site_base).
    const int64_t site = int64_t(intptr_t(s->lookup_site));
    const bool use_site = site && !fallback;
    const int site_reg = pc == TCG_REG_RSI ? TCG_REG_RDI : TCG_REG_RSI;
    const int64_t from_env = site - int64_t(intptr_t(s->lookup_env));
    const bool env_relative =
        s->lookup_env && fits_s32(from_env) && fits_s32(from_env + TCG_SITE_BLOCK_OFFSET + 8 * 256);
    const int64_t site_offset = env_relative ? from_env : 0;
    auto site_base = [&](int reg) {
        if (env_relative)
            return int(TCG_AREG0);
        x86_emit_modrm_offset(s, OPC_LEA | P_REXW, reg, -1, -1, 0, site);
        return reg;
    };
    if (use_site) {
        out_ext8u(s, site_reg, pc);
        const int base = site_base(block);
        x86_emit_modrm_offset(s, OPC_ARITH_GvEv + (ARITH_CMP << 3), pc, base, site_reg, 2, site_offset);
        uint8_t *to_probe = out_jump8(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_GRP5, EXT5_JMPN_Ev, base, site_reg, 3, site_offset + TCG_SITE_CODE_OFFSET);
        patch_jump8(to_probe, s->emit_ptr);
    }

    if (fallback) {
        if (s->lookup_pc_left)
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv, pc, TCG_AREG0, -1, 0, s->lookup_pc_offset);
        x86_emit_mov(s, TCG_TYPE_I64, tcg_target_call_iarg_regs[0], TCG_AREG0);
        x86_emit_call_or_jump(s, 1, intptr_t(p.fallback));
        out_modrm(s, OPC_TESTL | P_REXW, TCG_REG_RAX, TCG_REG_RAX);
        to_miss[n_miss++] = out_jump8(s, JCC_JE);
        out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, TCG_REG_RAX);
    } else {
        out_modrm(s, OPC_IMUL_GvEvIz, t, pc);
        out32(s, p.hash_multiplier);
        out_modrm(s, OPC_SHIFT_Ib, SHIFT_SHR, t);
        out8(s, uint8_t(p.hash_shift));
        x86_emit_modrm_offset(s, OPC_MOVL_GvEv | P_REXW, block, TCG_AREG0, t, 3,
                              p.cache_offset + 8 * int64_t(p.flag_slot(uint64_t(flags))));
        x86_emit_modrm_offset(s, (OPC_ARITH_GvEv + (ARITH_CMP << 3)) | P_REXW, pc, block, -1, 0, 0);
        to_miss[n_miss++] = out_jump8(s, JCC_JNE);
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, block, TCG_AREG0, -1, 0, p.current_tb_offset);
        x86_emit_modrm_offset(s, OPC_ARITH_EvIb | P_REXW, ARITH_CMP, TCG_AREG0, -1, 0, p.requests_offset);
        out8(s, 0);
        to_miss[n_miss++] = out_jump8(s, JCC_JNE);
        if (use_site) {
            // The key first: an entry emptied meanwhile (by a signal
            // handler's unchaining) stays empty.
            const int base = site_base(t);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv, pc, base, site_reg, 2, site_offset);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, block, base, site_reg, 3,
                                  site_offset + TCG_SITE_BLOCK_OFFSET);
            x86_emit_modrm_offset(s, OPC_MOVL_GvEv | P_REXW, block, block, -1, 0, p.block_code_offset);
            x86_emit_modrm_offset(s, OPC_MOVL_EvGv | P_REXW, block, base, site_reg, 3,
                                  site_offset + TCG_SITE_CODE_OFFSET);
            out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, block);
        } else {
            x86_emit_modrm_offset(s, OPC_GRP5, EXT5_JMPN_Ev, block, -1, 0, p.block_code_offset);
        }
    }

    for (int i = 0; i < n_miss; i++)
        patch_jump8(to_miss[i], s->emit_ptr);
    if (!fallback && s->lookup_pc_left)
        x86_emit_modrm_offset(s, OPC_MOVL_EvGv, pc, TCG_AREG0, -1, 0, s->lookup_pc_offset);
    x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_RAX, 0);
    x86_emit_call_or_jump(s, 0, intptr_t(prologue_return_address));
}

// ---------------------------------------------------------------------------
// Ops
// ---------------------------------------------------------------------------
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
            FATAL();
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
        FATAL();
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
// answer it; returns the x86 condition to use.
static int out_compare_for(TcgContext *s, int64_t a, int64_t b, int const_b, int rexw, int64_t cond)
{
    if (!const_b && !rexw && flags_live(s) && x86_path.flags.cmp_lhs == a && x86_path.flags.cmp_rhs == b)
        return x86_cond_codes[cond];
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
        FATAL();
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

extern "C" void x86_emit_op(TcgContext *s, int opc, const int64_t *args, const int *const_args)
{
    int rexw = (tcg_op_defs[opc].flags & OPF_64BIT) ? P_REXW : 0;
    int a0 = int(args[0]);
    if (opc == INDEX_op_brcond_i32 || opc == INDEX_op_brcond_i64) {
        const int cc = out_compare_for(s, args[0], args[1], const_args[1], rexw, args[2]);
        x86_flags_forget();
        x86_emit_jump_label(s, cc, int(args[3]));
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
        else
            x86_flags_forget();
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
    // Only the ops below that set the flags from their output say so; a sub
    // may still find the move just before it.
    const LastMove move_before = x86_path.last_move;
    const ZeroUpper zero_before = x86_path.zero_upper;
    x86_flags_forget();
    x86_path.last_move = move_before;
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
    case INDEX_op_not_i32:
    case INDEX_op_not_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_NOT, a0);
        break;
    case INDEX_op_neg_i32:
    case INDEX_op_neg_i64:
        out_modrm(s, OPC_GRP3_Ev | rexw, EXT3_NEG, a0);
        flags_set(s, a0, rexw, false);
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
        FATAL();
    }
}

// ---------------------------------------------------------------------------
// Prologue and epilogue
// ---------------------------------------------------------------------------
extern "C" void x86_emit_prologue(TcgContext *s)
{
    uint8_t *saved_ptr = s->emit_ptr;
    intptr_t saved_delta = s->code_origin_delta;
    s->emit_ptr = code_gen_prologue;
    s->code_origin_delta = 0;

    for (int reg : prologue_saved_regs)
        out_opc(s, OPC_PUSH_r32 + (reg & 7), -1, reg, -1);
    x86_emit_mov(s, TCG_TYPE_I64, TCG_AREG0, tcg_target_call_iarg_regs[0]);
    // Pinned registers are given up first: guest_base may need R15 now.
    pinned_globals_release(s);
    if (guest_base_is_displacement()) {
        s->reserved_regs &= ~(1u << TCG_REG_GUEST_BASE);
    } else {
        x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_GUEST_BASE, int64_t(guest_base));
        s->reserved_regs |= 1u << TCG_REG_GUEST_BASE;
    }
    pinned_globals_assign(s);
    for (int i = 0; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_load(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
    x86_emit_arith_imm(s, ARITH_ADD | P_REXW, TCG_REG_RSP, -FRAME_SIZE);
    out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, tcg_target_call_iarg_regs[1]);

    // Every way back to the loop comes here: the pinned globals go home.
    prologue_return_address = s->emit_ptr;
    for (int i = 0; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
    x86_emit_arith_imm(s, ARITH_ADD | P_REXW, TCG_REG_RSP, FRAME_SIZE);
    for (int i = 5; i >= 0; i--)
        out_opc(s, OPC_POP_r32 + (prologue_saved_regs[i] & 7), -1, prologue_saved_regs[i], -1);
    out8(s, OPC_RET);

    codegen_set_frame(s, TCG_REG_RSP, SPILL_AREA_START, SPILL_AREA_SIZE);
    s->emit_ptr = saved_ptr;
    s->code_origin_delta = saved_delta;
}
