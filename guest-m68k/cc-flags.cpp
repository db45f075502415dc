// Evaluation of the lazy condition-code kinds and the stack-pointer switch.
#include "guest-m68k/cc-flags.h"

#include "guest-m68k/engine-api.h"

namespace {

constexpr uint32_t nz_bits(uint32_t value, uint32_t sign_bit, uint32_t mask)
{
    uint32_t f = 0;
    if (value & sign_bit) {
        f |= CCF_N;
    }
    if ((value & mask) == 0) {
        f |= CCF_Z;
    }
    return f;
}

} // namespace

int32_t m68k_flags_compute(uint32_t cc_op, uint32_t r, uint32_t s)
{
    uint32_t f;
    uint32_t m;
    switch (cc_op) {
    case CC_OP_CCR:
        return static_cast<int32_t>(r & 0xF);
    case CC_OP_LOGIC:
        return static_cast<int32_t>(nz_bits(r, 0x80000000u, 0xFFFFFFFFu));
    case CC_OP_ADD:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        if (((~((r - s) ^ s)) & (r ^ s)) & 0x80000000u) {
            f |= CCF_V;
        }
        if (r < s) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_SUB:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        m = r + s;
        if (((s ^ m) & (r ^ m)) & 0x80000000u) {
            f |= CCF_V;
        }
        if (m < s) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_CMP8:
        f = nz_bits(r, 0x80u, 0xFFu);
        m = r + s;
        if (((s ^ m) & (r ^ m)) & 0x80u) {
            f |= CCF_V;
        }
        if ((m & 0xFFu) < (s & 0xFFu)) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_CMP16:
        f = nz_bits(r, 0x8000u, 0xFFFFu);
        m = r + s;
        if (((s ^ m) & (r ^ m)) & 0x8000u) {
            f |= CCF_V;
        }
        if ((m & 0xFFFFu) < (s & 0xFFFFu)) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_ADDX:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        if (((~((r - 1 - s) ^ s)) & (r ^ s)) & 0x80000000u) {
            f |= CCF_V;
        }
        if (r <= s) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_SUBX:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        m = r + s + 1;
        if (((r ^ m) & (s ^ m)) & 0x80000000u) {
            f |= CCF_V;
        }
        if (s >= m) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_SHIFT:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        if (s != 0) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    default:
        return -1;
    }
}

extern "C" void m68k_flags_flush(M68kCpuState *env, uint32_t cc_op)
{
    if (cc_op != CC_OP_CCR) {
        int32_t f = m68k_flags_compute(cc_op, env->CC_DEST, env->CC_SRC);
        if (f < 0) {
            cpu_fatal(env, "Bad CC_OP %d", static_cast<int>(cc_op));
        }
        env->CC_DEST = static_cast<uint32_t>(f);
    }
    env->CC_OP = CC_OP_CCR;
}

void m68k_stack_switch(M68kCpuState *env)
{
    env->stack_slots[env->current_stack_slot] = env->aregs[7];
    int32_t slot = ((env->SR & SR_S) != 0 && (env->CACR & 0x10) != 0) ? 0 : 1;
    env->aregs[7] = env->stack_slots[slot];
    env->current_stack_slot = slot;
}
