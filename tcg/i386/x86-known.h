// What the back end knows of the host state on the path being emitted: the
// flags left by the last instruction that set them, the last register move,
// a register whose upper half is known zero, the last update of a memory
// field, and whether XMM15 holds the byte-swap control. One record, reset at
// every join point (a label, a jump target, the block's start) and read by
// the emitters to leave out a test, a compare or a reload.
#pragma once

#include "tcg/i386/x86-encode.h"

// What the host flags hold at `end`, the address where the last instruction
// that set them from a register's value ends, as long as only instructions
// that leave the flags alone (register moves, loads and stores of the
// allocator) came after it and no other path joins in between: the flags of
// `test r, r` of the width for every register r in regs. A logic op (and, or,
// xor) leaves exactly those; add, sub, neg, inc, dec and shifts by a count
// that is not 0 only ZF and SF. A compare of such a register with 0 then
// needs no test of its own. After a 32-bit add or sub of a constant c, CF
// also answers an unsigned compare of the result: add, result < c (the
// carry); sub, result > ~c (the borrow). After a 32-bit add of a register b,
// while b is not written, CF answers result < b (the carry). After a 32-bit
// neg, CF answers result != 0 (carry_of kCarryOfNeg, carry_bound 0).
constexpr int kCarryOfNeg = 8;
struct KnownFlags {
    const uint8_t *end; // null: nothing known
    uint32_t regs;
    int rexw;
    bool logic;
    int carry_of; // ARITH_ADD, ARITH_SUB, kCarryOfNeg, or -1 when CF tells nothing
    uint32_t carry_bound;
    int carry_reg; // the register added, or -1: the constant carry_bound
    // A 32-bit sub of cmp_rhs from a copy of cmp_lhs, or a 32-bit compare
    // that a branch made: the flags of cmp cmp_lhs, cmp_rhs while neither
    // is written (-1: none; kCompareConst: of the constant cmp_value).
    int cmp_lhs, cmp_rhs;
    int64_t cmp_value;
    // The register that SETB and a zero extension left CF in, as 0 or 1
    // (-1: none), while it is not written.
    int cf_reg;
    // After an add2 (ARITH_ADD) or sub2 (ARITH_SUB; -1: neither): CF is the
    // carry or borrow of (wide[1]:wide[0]) op (wide[3]:wide[2]), each a
    // register or, where wide_const is set, a constant, with the result in
    // (wide_out[1]:wide_out[0]), while none of these registers is written.
    int wide_of;
    int64_t wide[4];
    bool wide_const[4];
    int wide_out[2];
};
constexpr int kCompareConst = -2;

// The last general register move: dst := src, ending at end.
struct LastMove {
    const uint8_t *end;
    int dst, src;
};

// A register whose upper half the last instruction, ending at end, left
// zero (a 64-bit shift right by 32 or more): its zero extension right after
// needs no code.
struct ZeroUpper {
    const uint8_t *end;
    int reg;
};

// The last update of a memory field (x86_emit_update_memory), ending at end
// (null: none): CF is the carry of an add (of the constant bound, or of the
// register reg) or the borrow of a sub of a constant (~bound).
struct MemoryUpdate {
    const uint8_t *end;
    int base;
    int64_t offset;
    int arith;
    uint32_t bound;
    int reg;
};

struct X86PathKnowledge {
    KnownFlags flags;
    LastMove last_move;
    ZeroUpper zero_upper;
    MemoryUpdate memory_update;
    // XMM15 holds kSwapLowQuad (see out_swap_low_quad) on the path being
    // emitted: loaded at a swap's first use after a join point or a call.
    bool swap_mask_loaded;
};
extern X86PathKnowledge x86_path;

// The vector register that keeps the byte-swap control (see swap_mask_loaded).
constexpr int kSwapMaskXmm = 15;

static inline void flags_set(const TcgContext *s, int reg, int rexw, bool logic)
{
    x86_path.flags = {s->emit_ptr, 1u << reg, rexw, logic, -1, 0, -1, -1, -1, 0, -1, -1, {}, {}, {}};
}

static inline bool flags_live(const TcgContext *s)
{
    return x86_path.flags.end && x86_path.flags.end == s->emit_ptr;
}

// After a branch on the 32-bit compare of a with b (a register, or the
// constant b when const_b): the fall-through's flags are that compare's.
static inline void flags_set_compare(const TcgContext *s, int a, int64_t b, bool const_b)
{
    const int rhs = const_b ? kCompareConst : int(b);
    x86_path.flags = {s->emit_ptr, 0, 0, false, -1, 0, -1, a, rhs, const_b ? b : 0, -1, -1, {}, {}, {}};
}

// Whether the flags are those of the 32-bit compare of a with b.
static inline bool flags_hold_compare(const TcgContext *s, int64_t a, int64_t b, bool const_b)
{
    const KnownFlags &f = x86_path.flags;
    return flags_live(s) && f.cmp_lhs >= 0 && f.cmp_lhs == a &&
           (const_b ? f.cmp_rhs == kCompareConst && uint32_t(f.cmp_value) == uint32_t(b) : f.cmp_rhs == b);
}

// Flags that tell nothing but CF (see cf_reg and wide_of), from here on.
static inline void flags_set_cf_only(const TcgContext *s)
{
    x86_path.flags = {s->emit_ptr, 0, 0, false, -1, 0, -1, -1, -1, 0, -1, -1, {}, {}, {}};
}

// From here on nothing is known of the host state: another path joins.
extern "C" void x86_join_point(void);

// The instructions just emitted from start on changed no flag and only wrote
// the registers in written.
void flags_keep(const TcgContext *s, const uint8_t *start, uint32_t written);
// The registers that the add2 or sub2 record of the known flags names.
uint32_t flags_wide_regs();
// After a 32-bit add of register b to reg: CF is its carry, a compare of
// the sum with b unless b was reg itself.
void flags_set_add_carry(const TcgContext *s, int reg, int b);
// The x86 condition for reg (of the width) cond 0 when the flags already
// answer it, else -1.
int flags_cond(const TcgContext *s, int reg, int rexw, int cond);
// The x86 condition for the 32-bit reg cond bound when CF answers it (see
// KnownFlags), else -1.
int flags_carry_cond(const TcgContext *s, int reg, uint32_t bound, int cond);
// The same for reg cond b, a register: after an add of b, or -1.
int flags_carry_cond_reg(const TcgContext *s, int reg, int b, int cond);
