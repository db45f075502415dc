// Integer runtime helpers: extend-flag arithmetic, shifts with their carry
// rules, bit operations, divides, control registers and exception raises.
#include "guest-m68k/helpers.h"

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/guest-atomic.h"
#include "engine/page-table.h"
#include "guest-m68k/cc-flags.h"

#define ZORV_EXPORT __attribute__((visibility("default"), used))

void m68k_raise_exception_index(int32_t number)
{
    M68kCpuState *env = current_cpu;
    env->exception_index = number;
    cpu_leave_loop(env);
}

extern "C" {

ZORV_EXPORT void helper_raise_exception(uint32_t number)
{
    m68k_raise_exception_index(static_cast<int32_t>(number));
}

ZORV_EXPORT uint32_t helper_tas(M68kCpuState *env, uint32_t address)
{
    // The check also unprotects a page that holds translated code.
    if (page_check_access(address, 1, PAGE_FLAG_READ | PAGE_FLAG_WRITE) != 0) {
        env->fault_address = address;
        m68k_raise_exception_index(EXC_ACCESS_FAULT);
    }
    // The host page may still fault (a shared file page past the file's end,
    // an unmapping by another thread): that is this access's guest fault.
    uint32_t old = guest_atomic_fetch_or_byte(reinterpret_cast<uint8_t *>(guest_base + address), 0x80);
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(old)));
}

ZORV_EXPORT void helper_flush_flags(M68kCpuState *env, uint32_t cc_op)
{
    m68k_flags_flush(env, cc_op);
}

ZORV_EXPORT uint32_t helper_xflag_lt(uint32_t a, uint32_t b)
{
    return a < b ? 1 : 0;
}

// Flags arrive in CCR form (the generator flushes first). Z may only be
// cleared by ADDX/SUBX/NEGX, so that multi-word results test as a whole.
ZORV_EXPORT uint32_t helper_addx_cc(M68kCpuState *env, uint32_t a, uint32_t b)
{
    uint32_t old = env->CC_DEST;
    uint32_t r;
    uint32_t kind;
    if (env->CC_X) {
        r = a + b + 1;
        env->CC_X = r <= b ? 1 : 0;
        kind = CC_OP_ADDX;
    } else {
        r = a + b;
        env->CC_X = r < a ? 1 : 0;
        kind = CC_OP_ADD;
    }
    env->CC_SRC = b;
    env->CC_DEST = r;
    m68k_flags_flush(env, kind);
    env->CC_DEST &= old | ~static_cast<uint32_t>(CCF_Z);
    return r;
}

ZORV_EXPORT uint32_t helper_subx_cc(M68kCpuState *env, uint32_t a, uint32_t b)
{
    uint32_t old = env->CC_DEST;
    uint32_t r;
    uint32_t kind;
    if (env->CC_X) {
        r = a - b - 1;
        env->CC_X = a <= b ? 1 : 0;
        kind = CC_OP_SUBX;
    } else {
        r = a - b;
        env->CC_X = a < b ? 1 : 0;
        kind = CC_OP_SUB;
    }
    env->CC_SRC = b;
    env->CC_DEST = r;
    m68k_flags_flush(env, kind);
    env->CC_DEST &= old | ~static_cast<uint32_t>(CCF_Z);
    return r;
}

// Shifts take the count modulo 64. The carry goes to CC_SRC (read by
// CC_OP_SHIFT) and to X. A count of 0 clears the carry and keeps X.
ZORV_EXPORT uint32_t helper_shl_cc(M68kCpuState *env, uint32_t value, uint32_t count)
{
    uint32_t c = count & 63;
    uint32_t r;
    uint32_t carry;
    if (c == 0) {
        env->CC_DEST = value;
        env->CC_SRC = 0;
        return value;
    }
    if (c < 32) {
        r = value << c;
        carry = (value >> (32 - c)) & 1;
    } else {
        r = 0;
        carry = c == 32 ? value & 1 : 0;
    }
    env->CC_DEST = r;
    env->CC_SRC = carry;
    env->CC_X = carry;
    return r;
}

ZORV_EXPORT uint32_t helper_shr_cc(M68kCpuState *env, uint32_t value, uint32_t count)
{
    uint32_t c = count & 63;
    uint32_t r;
    uint32_t carry;
    if (c == 0) {
        env->CC_DEST = value;
        env->CC_SRC = 0;
        return value;
    }
    if (c < 32) {
        r = value >> c;
        carry = (value >> (c - 1)) & 1;
    } else {
        r = 0;
        carry = c == 32 ? value >> 31 : 0;
    }
    env->CC_DEST = r;
    env->CC_SRC = carry;
    env->CC_X = carry;
    return r;
}

ZORV_EXPORT uint32_t helper_sar_cc(M68kCpuState *env, uint32_t value, uint32_t count)
{
    uint32_t c = count & 63;
    uint32_t r;
    uint32_t carry;
    if (c == 0) {
        env->CC_DEST = value;
        env->CC_SRC = 0;
        return value;
    }
    if (c < 32) {
        r = static_cast<uint32_t>(static_cast<int32_t>(value) >> c);
        carry = (value >> (c - 1)) & 1;
    } else {
        r = static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
        carry = value >> 31;
    }
    env->CC_DEST = r;
    env->CC_SRC = carry;
    env->CC_X = carry;
    return r;
}

ZORV_EXPORT uint32_t helper_bitrev(uint32_t value)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(value);
}

ZORV_EXPORT uint32_t helper_ff1(uint32_t value)
{
    return value == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(value));
}

ZORV_EXPORT uint32_t helper_sats(uint32_t value, uint32_t ccr)
{
    if (ccr & CCF_V) {
        return (value & 0x80000000u) ? 0x7FFFFFFFu : 0x80000000u;
    }
    return value;
}

// DIV1 holds the dividend and DIV2 the divisor; the quotient goes to DIV1 and
// the remainder to DIV2, the flags to CC_DEST in CCR form. The word form's
// generator writes (DIV2 << 16) | (DIV1 & 0xFFFF) back to the register: on
// overflow DIV1 keeps the dividend and DIV2 takes its high word, so the
// register comes back unchanged.
ZORV_EXPORT void helper_divu(M68kCpuState *env, uint32_t word_form)
{
    uint32_t num = env->DIV1;
    uint32_t den = env->DIV2;
    if (den == 0) {
        m68k_raise_exception_index(EXC_ZERO_DIVIDE);
    }
    uint32_t quot = num / den;
    uint32_t rem = num % den;
    uint32_t flags = 0;
    if (word_form && quot > 0xFFFF) {
        env->CC_DEST = CCF_V | ((quot & 0x80000000u) ? CCF_N : 0);
        env->DIV2 = num >> 16;
        return;
    }
    uint32_t sign = word_form ? 0x8000u : 0x80000000u;
    if (quot == 0) {
        flags = CCF_Z;
    } else if (quot & sign) {
        flags = CCF_N;
    }
    env->DIV1 = quot;
    env->DIV2 = rem;
    env->CC_DEST = flags;
}

ZORV_EXPORT void helper_divs(M68kCpuState *env, uint32_t word_form)
{
    int32_t num = static_cast<int32_t>(env->DIV1);
    int32_t den = static_cast<int32_t>(env->DIV2);
    if (den == 0) {
        m68k_raise_exception_index(EXC_ZERO_DIVIDE);
    }
    int32_t quot;
    int32_t rem;
    bool overflow;
    if (num == INT32_MIN && den == -1) {
        // No representable quotient; the host division would trap.
        quot = INT32_MIN;
        rem = 0;
        overflow = true;
    } else {
        quot = num / den;
        rem = num % den;
        overflow = word_form && quot != static_cast<int16_t>(quot);
    }
    uint32_t flags = overflow ? CCF_V : 0;
    if (quot == 0) {
        flags |= CCF_Z;
    } else if (quot < 0) {
        flags |= CCF_N;
    }
    env->CC_DEST = flags;
    if (word_form && overflow) {
        env->DIV2 = static_cast<uint32_t>(num) >> 16;
        return;
    }
    env->DIV1 = static_cast<uint32_t>(quot);
    env->DIV2 = static_cast<uint32_t>(rem);
}

ZORV_EXPORT void helper_set_sr(M68kCpuState *env, uint32_t value)
{
    env->SR = value & 0xFFFF;
    m68k_stack_switch(env);
}

ZORV_EXPORT void helper_movec(M68kCpuState *env, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case 0x002:
        env->CACR = value;
        m68k_stack_switch(env);
        break;
    case 0x004:
    case 0x005:
    case 0x006:
    case 0x007:
        break;
    case 0x801:
        env->VBR = value;
        break;
    default:
        cpu_fatal(env, "Unimplemented control register write 0x%x = 0x%x\n", reg, value);
    }
}

} // extern "C"

extern "C" int m68k_mmu_fault_record(M68kCpuState *env, uint32_t address, int is_write, int mmu_index)
{
    env->exception_index = EXC_ACCESS_FAULT;
    env->fault_address = address;
    return 1;
}

extern "C" void m68k_hardirq_user_stub(M68kCpuState *env)
{
}

extern "C" void m68k_interrupt_user_stub(M68kCpuState *env)
{
    env->exception_index = -1;
}
