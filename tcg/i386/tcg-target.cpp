// The x86-64 back end's target description: register data, the storage of
// the prologue, the operand constraints and their letters, and the host
// features read at start-up. The prologue's code is in x86-prologue.cpp, the
// emitters in the x86-*.cpp files beside it.
#include "tcg/i386/x86-internal.h"

#include <cpuid.h>

#include <cstdlib>

extern "C" {
// The used attribute keeps these symbols in the object even when the optimiser sees no C++
// reference to them, as in a whole-program build.
__attribute__((used, aligned(32))) uint8_t code_gen_prologue[TCG_PROLOGUE_SIZE];
__attribute__((used)) uint8_t *prologue_return_address;
}

// ---------------------------------------------------------------------------
// Register data
// ---------------------------------------------------------------------------
const uint32_t tcg_target_available_regs[2] = {0xffff, 0xffff};
// Bits 0-2 and 6-11 are RAX, RCX, RDX, RSI, RDI and R8-R11, the integer registers that a System V
// callee may overwrite. That convention preserves no vector register either, so a value that must
// outlive a call needs RBX, RBP, R12-R15 or memory.
const uint32_t tcg_target_call_clobber_regs = 0x0fc7 | TCG_TARGET_VECTOR_REGS;
// Registers that survive a call come first, so long-lived values tend to avoid spills. R10 and
// R11, which carry no arguments, come next, then the argument registers from the last argument to
// the first, and RAX, the return register, ends the integer part. RSP is left out, which gives 15
// integer and 16 vector entries.
const int tcg_target_reg_alloc_order[31] = {
    TCG_REG_RBP,       TCG_REG_RBX,       TCG_REG_R12,       TCG_REG_R13,       TCG_REG_R14,       TCG_REG_R15,
    TCG_REG_R10,       TCG_REG_R11,       TCG_REG_R9,        TCG_REG_R8,        TCG_REG_RCX,       TCG_REG_RDX,
    TCG_REG_RSI,       TCG_REG_RDI,       TCG_REG_RAX,       TCG_REG_XMM0 + 8,  TCG_REG_XMM0 + 9,  TCG_REG_XMM0 + 10,
    TCG_REG_XMM0 + 11, TCG_REG_XMM0 + 12, TCG_REG_XMM0 + 13, TCG_REG_XMM0 + 14, TCG_REG_XMM0 + 15, TCG_REG_XMM0 + 0,
    TCG_REG_XMM0 + 1,  TCG_REG_XMM0 + 2,  TCG_REG_XMM0 + 3,  TCG_REG_XMM0 + 4,  TCG_REG_XMM0 + 5,  TCG_REG_XMM0 + 6,
    TCG_REG_XMM0 + 7,
};
// The order is the System V one: entry i takes integer argument i, so the entries can't be
// rearranged.
const int tcg_target_call_iarg_regs[6] = {TCG_REG_RDI, TCG_REG_RSI, TCG_REG_RDX, TCG_REG_RCX, TCG_REG_R8, TCG_REG_R9};

// ---------------------------------------------------------------------------
// Constraints
// ---------------------------------------------------------------------------
const TcgConstraintRow x86_op_constraints[] = {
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
    {INDEX_op_add2_i32, {"&r", "r", "ri", "1", "ri", "ri"}},
    {INDEX_op_sub2_i32, {"&r", "&r", "ri", "ri", "ri", "ri"}},
    {INDEX_op_setcond2_i32, {"&r", "ri", "ri", "ri", "ri"}},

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

// The letters of one constraint string (after the digit of an input that
// shares an output's register, which target_op_defs_load reads).
extern "C" bool x86_constraint_letters(TcgArgConstraint *ct, const char **str)
{
    // Letters add up, since each one ORs into kind and regs; the caller must therefore start from
    // a cleared constraint. "ci" gives a register set of RCX alone plus CT_CONST: a shift count is
    // either in CL or an immediate. An unknown letter returns false with *str still pointing at
    // it.
    for (; **str; ++*str) {
        switch (**str) {
        case 'a': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RAX; break;
        case 'b': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RBX; break;
        case 'c': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RCX; break;
        case 'd': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RDX; break;
        case 'S': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RSI; break;
        case 'D': ct->kind |= CT_REG; ct->regs |= 1u << TCG_REG_RDI; break;
        // With a REX prefix each integer register has an addressable low byte, so byte operands
        // need no narrower set than 'r'. The mask includes RSP, which only reserved_regs keeps
        // from being handed out.
        case 'q':
        case 'r': ct->kind |= CT_REG; ct->regs |= 0xffff; break;
        // RAX, RCX, RDX and RBX, the four whose second byte (AH, CH, DH, BH) can be addressed.
        case 'Q': ct->kind |= CT_REG; ct->regs |= 0xf; break;
        // A divisor must stay out of RDX:RAX, which hold the dividend and are overwritten by the
        // quotient and remainder. The mask comes to 0xfffa.
        case 'R': ct->kind |= CT_REG; ct->regs |= 0xffff & ~((1u << TCG_REG_RAX) | (1u << TCG_REG_RDX)); break;
        case 'x': ct->kind |= CT_REG; ct->regs |= TCG_TARGET_VECTOR_REGS; break;
        // This names no register, so it needs a letter beside it, as in "&r". It marks an output
        // written before the last input is read, which therefore can't share an input's register.
        case '&': ct->kind |= CT_NEW_REG; break;
        // Any integer register but the first two argument registers; guest stores take their
        // address this way.
        case 'L':
            ct->kind |= CT_REG;
            ct->regs |= 0xffff & ~((1u << TCG_REG_RSI) | (1u << TCG_REG_RDI));
            break;
        // 64-bit instructions sign-extend a 32-bit immediate, so a constant outside the signed
        // 32-bit range has to go into a register.
        case 'e': ct->kind |= CT_CONST_S32; break;
        // Only and_i64 asks for this. A 32-bit AND clears the upper half, so a mask such as
        // 0xfffffff0, too large for 'e', still fits as an immediate.
        case 'Z': ct->kind |= CT_CONST_U32; break;
        case 'i': ct->kind |= CT_CONST; break;
        default: return false;
        }
    }
    return true;
}

// Both flags are zero until target_init sets them.
int x86_use_movbe;
int x86_use_fma;


// FMA3 with the OS saving the AVX state (VEX-encoded instructions need both).
static bool host_has_fma()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // OSXSAVE has to be tested before the xgetbv below, which faults as an invalid opcode when the
    // OS hasn't enabled it.
    if (!(ecx & bit_FMA) || !(ecx & bit_AVX) || !(ecx & bit_OSXSAVE))
        return false;
    unsigned xcr0_low, xcr0_high;
    asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // Bits 1 and 2 of XCR0 are the SSE and AVX state, and both must be on: 7 passes, while 3
    // leaves 2 and fails.
    return (xcr0_low & 6) == 6;
}

extern "C" void target_init(TcgContext *s)
{
    unsigned eax, ebx, ecx, edx;
    // The && keeps ecx from being read when the CPUID leaf doesn't exist and the registers were
    // never filled in.
    x86_use_movbe = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_MOVBE);
    x86_use_fma = host_has_fma();
    s->reserved_regs |= 1u << TCG_REG_RSP;
    // Temp indices start at 0, so a free register is marked with -1.
    for (int &owner : s->reg_owner)
        owner = -1;
    // The FP operations' fixed scratch vector registers (XMM_A, XMM_R,
    // XMM_T0-XMM_T2) hold no value of the allocator's: their exactness checks
    // and conversions overwrite them inline.
    s->reserved_regs |= 0x3du << TCG_REG_XMM0;
    // This flag also implies AVX, as host_has_fma checks both.
    if (x86_use_fma) {
        // A double goes between guest memory and a vector register directly,
        // swapped there (see x86_emit_guest_load).
        TcgOpDefinition *ld = &tcg_op_defs[INDEX_op_zorv_ld64], *st = &tcg_op_defs[INDEX_op_zorv_st64];
        // The constraint table still says "r" for these operands; the vector registers are added
        // only here, so the table alone doesn't show where a double may be. Operand 0 is the value
        // in both ops, and the address operand keeps its integer set.
        ld->args_ct[0].regs |= TCG_TARGET_VECTOR_REGS;
        st->args_ct[0].regs |= TCG_TARGET_VECTOR_REGS;
        // A double to convert or compare is taken where it is.
        tcg_op_defs[INDEX_op_zorv_f64_convert].args_ct[1].regs |= TCG_TARGET_VECTOR_REGS;
        s->reserved_regs |= 1u << (TCG_REG_XMM0 + kSwapMaskXmm);
    }
}

extern "C" void codegen_set_frame(TcgContext *s, int reg, int64_t start, int64_t size)
{
    // The frame is the half-open range from start to start + size: a start of 128 and a size of
    // 1024 put frame_end at 1152, the first offset past it. The register is only recorded here,
    // not reserved.
    s->frame_start = start;
    s->frame_end = start + size;
    s->frame_reg = reg;
}
