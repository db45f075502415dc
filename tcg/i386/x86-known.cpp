// The path knowledge's record and the questions the emitters ask of it: which
// compares the flags already answer, and the forgetting at join points.
#include "tcg/i386/x86-known.h"

#include "tcg/i386/x86-internal.h"

X86PathKnowledge x86_path;

void flags_keep(const TcgContext *s, const uint8_t *start, uint32_t written)
{
    if (x86_path.flags.end != start)
        return;
    x86_path.flags.end = s->emit_ptr;
    x86_path.flags.regs &= ~written;
    const int lhs = x86_path.flags.cmp_lhs, rhs = x86_path.flags.cmp_rhs;
    if ((lhs >= 0 && ((written >> lhs) & 1)) || (rhs >= 0 && ((written >> rhs) & 1)))
        x86_path.flags.cmp_lhs = x86_path.flags.cmp_rhs = -1;
    if (x86_path.flags.carry_reg >= 0 && ((written >> x86_path.flags.carry_reg) & 1))
        x86_path.flags.carry_of = -1;
    if (x86_path.flags.cf_reg >= 0 && ((written >> x86_path.flags.cf_reg) & 1))
        x86_path.flags.cf_reg = -1;
    if (x86_path.flags.wide_of >= 0 && (written & flags_wide_regs()))
        x86_path.flags.wide_of = -1;
}

uint32_t flags_wide_regs()
{
    const KnownFlags &f = x86_path.flags;
    uint32_t regs = (1u << f.wide_out[0]) | (1u << f.wide_out[1]);
    for (int i = 0; i < 4; i++)
        if (!f.wide_const[i])
            regs |= 1u << f.wide[i];
    return regs;
}

void flags_set_add_carry(const TcgContext *s, int reg, int b)
{
    flags_set(s, reg, 0, false);
    if (b != reg) {
        x86_path.flags.carry_of = ARITH_ADD;
        x86_path.flags.carry_reg = b;
    }
}

// ZF and SF alone answer these compares with 0: the x86 condition after an
// add or sub, or -1.
constexpr int kZeroSignCond[10] = {JCC_JE, JCC_JNE, JCC_JS, JCC_JNS, -1, -1, -1, -1, JCC_JE, JCC_JNE};

extern "C" void x86_flags_forget(void)
{
    x86_path.flags.end = nullptr;
    x86_path.memory_update.end = nullptr;
    x86_path.last_move.end = nullptr;
    x86_path.zero_upper.end = nullptr;
}

extern "C" void x86_join_point(void)
{
    x86_flags_forget();
    x86_path.swap_mask_loaded = false;
}

// On the way in, the code just before may be a way out that the path
// knowledge describes instead (a peeled pass's request exit).
extern "C" void x86_loop_entry_swap_mask(TcgContext *s)
{
    out_load_swap_mask(s);
}

extern "C" void x86_loop_head_swap_mask(void)
{
    x86_path.swap_mask_loaded = true;
}

extern "C" void x86_loop_back_swap_mask(TcgContext *s)
{
    if (!x86_path.swap_mask_loaded)
        out_load_swap_mask(s);
}

int flags_cond(const TcgContext *s, int reg, int rexw, int cond)
{
    if (!flags_live(s) || !((x86_path.flags.regs >> reg) & 1) || x86_path.flags.rexw != rexw)
        return -1;
    return x86_path.flags.logic ? x86_cond_codes[cond] : kZeroSignCond[cond];
}

int flags_carry_cond(const TcgContext *s, int reg, uint32_t bound, int cond)
{
    const KnownFlags &known = x86_path.flags;
    if (!flags_live(s) || !((known.regs >> reg) & 1) || known.rexw || known.carry_of < 0 || known.carry_reg >= 0 ||
        known.carry_bound != bound)
        return -1;
    if (x86_path.flags.carry_of == ARITH_ADD)
        return cond == TCG_COND_LTU ? JCC_JB : cond == TCG_COND_GEU ? JCC_JAE : -1;
    if (x86_path.flags.carry_of == kCarryOfNeg)
        return cond == TCG_COND_NE ? JCC_JB : cond == TCG_COND_EQ ? JCC_JAE : -1;
    return cond == TCG_COND_GTU ? JCC_JB : cond == TCG_COND_LEU ? JCC_JAE : -1;
}

int flags_carry_cond_reg(const TcgContext *s, int reg, int b, int cond)
{
    if (!flags_live(s) || !((x86_path.flags.regs >> reg) & 1) || x86_path.flags.rexw ||
        x86_path.flags.carry_of != ARITH_ADD || x86_path.flags.carry_reg != b)
        return -1;
    return cond == TCG_COND_LTU ? JCC_JB : cond == TCG_COND_GEU ? JCC_JAE : -1;
}

