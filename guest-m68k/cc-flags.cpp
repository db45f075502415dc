// Evaluation of the lazy condition-code kinds and the stack-pointer switch.
#include "guest-m68k/cc-flags.h"

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"

namespace {

// Turns a deferred arithmetic result into N, Z, V and C bits on demand. The add, subtract and
// compare kinds keep only the result and the source; the evaluator undoes the operation to recover
// the other operand, then derives carry and overflow from the three values. The evaluator table
// and m68k_flags_ccr work on passed-in values, while m68k_flags_flush folds the answer back into
// the CPU state. The compute functions report an unknown kind as -1, which their callers here turn
// into a fatal error. The stack-pointer switch at the end is independent of the flags.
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
        // r - s is the other addend. Overflow means both addends share a sign that the result
        // lacks: r = 0x80000000 with s = 1 gives 0x7FFFFFFF + 1, so N and V are set and C is not.
        if (((~((r - s) ^ s)) & (r ^ s)) & 0x80000000u) {
            f |= CCF_V;
        }
        if (r < s) {
            f |= CCF_C;
        }
        return static_cast<int32_t>(f);
    case CC_OP_SUB:
        f = nz_bits(r, 0x80000000u, 0xFFFFFFFFu);
        // m is the minuend, recovered by adding the source back. For 0 - 1, r = 0xFFFFFFFF and s =
        // 1 give m = 0; m < s is the borrow, so N and C are set.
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
        // Bits above the operand size may hold anything, since the sum's low byte depends only on
        // the low bytes; both sides must be masked before comparing.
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
        // This kind stands for an addition with a carry-in of 1, so equality also means a carry:
        // 0xFFFFFFFF + s + 1 wraps round to exactly s.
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
        // With a borrow-in of 1 the subtraction takes away s + 1, so m == s already borrows.
        // Comparing with s avoids computing s + 1, which would wrap to 0 for s = 0xFFFFFFFF.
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

namespace {

// Condition c (0-15) of Bcc/Scc for CCR bits f.
constexpr bool condition_holds(int c, uint32_t f)
{
    bool carry = (f & CCF_C) != 0;
    bool v = (f & CCF_V) != 0;
    bool z = (f & CCF_Z) != 0;
    bool n = (f & CCF_N) != 0;
    // Each odd condition is the negation of the even one before it; 15 is handled by the default.
    switch (c) {
    case 0: return true;
    case 1: return false;
    case 2: return !carry && !z;
    case 3: return carry || z;
    case 4: return !carry;
    case 5: return carry;
    case 6: return !z;
    case 7: return z;
    case 8: return !v;
    case 9: return v;
    case 10: return !n;
    case 11: return n;
    case 12: return n == v;
    case 13: return n != v;
    case 14: return n == v && !z;
    default: return n != v || z;
    }
}

// One evaluator per condition, so that after inlining each kind computes only
// the flags that its condition reads.
template <int C>
uint32_t condition_of_kind(uint32_t cc_op, uint32_t dest, uint32_t src)
{
    int32_t f = m68k_flags_compute(cc_op, dest, src);
    // This test has to come first: -1 converted to unsigned would look like all flags set.
    if (__builtin_expect(f < 0, 0)) {
        cpu_fatal(current_cpu, "Bad CC_OP %d", static_cast<int>(cc_op));
    }
    return condition_holds(C, static_cast<uint32_t>(f)) ? 1 : 0;
}

} // namespace

// The index is the condition number, so the order of the entries must not change.
const M68kConditionEvaluator m68k_condition_evaluators[16] = {
    condition_of_kind<0>,  condition_of_kind<1>,  condition_of_kind<2>,  condition_of_kind<3>,
    condition_of_kind<4>,  condition_of_kind<5>,  condition_of_kind<6>,  condition_of_kind<7>,
    condition_of_kind<8>,  condition_of_kind<9>,  condition_of_kind<10>, condition_of_kind<11>,
    condition_of_kind<12>, condition_of_kind<13>, condition_of_kind<14>, condition_of_kind<15>,
};

extern "C" uint32_t m68k_flags_ccr(uint32_t cc_op, uint32_t dest, uint32_t src)
{
    int32_t f = m68k_flags_compute(cc_op, dest, src);
    if (__builtin_expect(f < 0, 0)) {
        cpu_fatal(current_cpu, "Bad CC_OP %d", static_cast<int>(cc_op));
    }
    return static_cast<uint32_t>(f);
}

int32_t m68k_extend_flags_compute(uint32_t cc_op, const M68kCpuState *env)
{
    uint32_t r = env->CC_DEST;
    uint32_t s = env->CC_SRC;
    uint32_t x = env->CC_XIN & 1;
    uint32_t v;
    if (cc_op == CC_OP_ADDXZ) {
        uint32_t a = r - s - x;
        v = (a ^ r) & (s ^ r);
    } else if (cc_op == CC_OP_SUBXZ) {
        uint32_t a = r + s + x;
        v = (a ^ s) & (a ^ r);
    } else {
        return -1;
    }
    uint32_t f = (r & 0x80000000u) ? CCF_N : 0;
    // Z is sticky across a multiword operation: a zero result keeps Z only if it was set before.
    // With r = 0 and a nonzero CC_ZIN, Z stays clear.
    if ((r | env->CC_ZIN) == 0) {
        f |= CCF_Z;
    }
    if (v & 0x80000000u) {
        f |= CCF_V;
    }
    if (env->CC_X) {
        f |= CCF_C;
    }
    return static_cast<int32_t>(f);
}

extern "C" void m68k_flags_flush(M68kCpuState *env, uint32_t cc_op)
{
    if (cc_op != CC_OP_CCR) {
        // The fields are read in full before CC_DEST, itself an input, is overwritten.
        int32_t f = cc_op == CC_OP_ADDXZ || cc_op == CC_OP_SUBXZ
                        ? m68k_extend_flags_compute(cc_op, env)
                        : m68k_flags_compute(cc_op, env->CC_DEST, env->CC_SRC);
        if (f < 0) {
            cpu_fatal(env, "Bad CC_OP %d", static_cast<int>(cc_op));
        }
        env->CC_DEST = static_cast<uint32_t>(f);
    }
    env->CC_OP = CC_OP_CCR;
}

void m68k_stack_switch(M68kCpuState *env)
{
    // The old slot comes from current_stack_slot, not from SR, so callers can change SR or CACR
    // first and then call this.
    env->stack_slots[env->current_stack_slot] = env->aregs[7];
    // Supervisor mode alone is not enough: without CACR bit 0x10 both modes share slot 1.
    int32_t slot = ((env->SR & SR_S) != 0 && (env->CACR & 0x10) != 0) ? 0 : 1;
    env->aregs[7] = env->stack_slots[slot];
    env->current_stack_slot = slot;
}
