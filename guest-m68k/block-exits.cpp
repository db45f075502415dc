// The ways out of a block: the chained jump to a fixed target (or the loop
// inside the block it closes), the jump to a computed address through the
// jump cache, the cold raises after the block's exit, going on through a
// jump instead of ending the block, and the conditional branches whose
// taken way is a side exit or joins the fall-through further on.
#include "guest-m68k/translate-internal.h"

#include "engine/cpu-registry.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "util/zorv-assert.h"

// The end of a block that jumps to a computed address: straight into the next
// block when the jump cache has it and the loop has nothing to do first (the
// probe makes cpu_lookup_next_code's decisions inline), else back to the loop.
void gen_lookup_and_jump(TranslateContext *s)
{
    bool guard = s->lookup_guard && !s->single_step;
    // The search translates the block again: the same site cache, never a
    // new one. A guarded jump's misses go to the target cache the engine
    // gives it.
    tcg_ctx.lookup_site = s->lookup_many && !s->single_step ? tb_site_cache(s->tb, !s->record_pcs) : nullptr;
    if (guard && !s->lookup_many) {
        tcg_ctx.lookup_targets = tb_target_caches;
        tcg_ctx.lookup_targets_bytes = sizeof tb_target_caches;
    }
    // The only CPU: no other runs this code before a flush.
    tcg_ctx.lookup_env = first_cpu == s->env && !s->env->next_cpu ? s->env : nullptr;
    // The guarded jump leaves the stores of the globals that the block at
    // its guessed target writes first to its ways past the guard.
    tcg_ctx.lookup_left = guard ? s->guard_left : 0;
    tcg_gen_zorv_lookup_tb(QREG_PC, s->tb->flags, guard ? reinterpret_cast<uintptr_t>(s->tb) : 0);
    if (!s->record_pcs) {
        s->tb->lookup_guard = guard;
    }
}

// The cold raises of the block, after its exit.
void gen_cold_raises(TranslateContext *s)
{
    for (int i = 0; i < s->cold_count; i++) {
        const ColdRaise &c = s->cold[i];
        tcg_gen_set_label(c.label);
        if (c.cc_op != CC_OP_UNKNOWN) {
            tcg_gen_movi_i32(QREG_CC_OP, static_cast<int32_t>(c.cc_op));
        }
        tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(c.pc));
        gen_call_raise(s, c.number);
        free_insn_temps(s);
        tcg_gen_exit_tb(0);
    }
}

// The most instructions of a block whose jump back to its start closes a
// loop inside it (see gen_chained_jump).
constexpr uint32_t kLoopMaxInsns = 24;

// A compare's flags just before a block's jump: CC_DEST from the operands,
// so that the move into CC_SRC, the last read of it, may store the source's
// register directly.
static void gen_exit_compare_flags(const CompareFlags &f)
{
    if (is_no_value(f.source)) {
        gen_compare_flags(f);
        return;
    }
    gen_compare_dest(f, f.source);
    tcg_gen_mov_i32(QREG_CC_SRC, f.source);
}

// Whether the loop's head writes the flag fields after its guest accesses
// and a fault there after the first pass may take the compare f's flags
// from its operands (see loop_edge_leaves_compare).
static bool loop_head_rebuilds(const TranslateContext *s, const CompareFlags &f)
{
    return entry_cc_written_after_access(s) && loop_head_keeps_compare(s, f);
}

bool loop_edge_leaves_compare(const TranslateContext *s, uint32_t target, const CompareFlags &f)
{
    auto global = [](TcgI32 v) { return v.index >= 0 && v.index < tcg_ctx.global_count; };
    if (target != s->tb->pc || s->loop_label < 0 || s->insn_count > kLoopMaxInsns ||
        (s->loop_args[2] & TCG_LOOP_EXIT_SUB) || !global(f.minuend) || !(is_no_value(f.source) || global(f.source))) {
        return false;
    }
    return s->entry_cc == ENTRY_CC_WRITTEN || loop_head_rebuilds(s, f);
}

void gen_chained_jump(TranslateContext *s, int slot, uint32_t target, const CompareFlags *flags)
{
    zorv_assert(s->areg_pending == 0);
    if (s->single_step) {
        if (flags) {
            gen_compare_flags(*flags);
        }
        gen_raise_exception(s, target, EXIT_DEBUG);
    } else {
        // Chained across pages too: unmapping or changing a page invalidates its
        // blocks, which resets every jump into them.
        if (target == s->tb->pc && s->loop_label >= 0 && s->insn_count <= kLoopMaxInsns) {
            // Back to the block's start: a loop inside the block (a short
            // one: in a long body, the registers held across the back edge
            // cost more than the block exit and entry they save). A side
            // exit leaves it with the registers as its branch found them.
            if (flags && loop_edge_leaves_compare(s, target, *flags)) {
                // The next pass sets the flags before anything can read or
                // see them: of the ways on, the request exit alone needs
                // them. When the head writes them after its guest accesses,
                // a fault there after the first pass shows the compare's
                // flags, which the restore takes from its operands; the
                // loop's first pass then needs code of its own (it finds
                // the flags from before the loop).
                if (s->entry_cc != ENTRY_CC_WRITTEN) {
                    tcg_set_loop_peel_needed(s->loop_args);
                    note_loop_head_compare(s, *flags);
                }
                tcg_set_loop_exit_sub(s->loop_args, QREG_CC_DEST.index, QREG_CC_SRC.index, flags->minuend.index,
                                      is_no_value(flags->source) ? -1 : flags->source.index, flags->constant);
            } else if (flags) {
                gen_compare_flags(*flags);
            }
            tcg_gen_br(s->loop_label);
            s->loop_used = true;
        } else {
            // Flags still to set go to the exit path when the next block
            // writes them first.
            uint64_t left = jump_left_globals(s, slot, target);
            bool leave = (left & cc_fields_mask()) == cc_fields_mask();
            if (flags && !leave) {
                gen_exit_compare_flags(*flags);
            }
            tcg_gen_goto_tb_leaving(slot, left);
            if (flags && leave) {
                gen_compare_flags(*flags);
            }
            tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(target));
            tcg_gen_exit_tb(reinterpret_cast<uintptr_t>(s->tb) + static_cast<uintptr_t>(slot));
        }
    }
    s->block_end = BLOCK_END_CHAINED;
}

bool gen_counter_loop_edge(TranslateContext *s, int cond, uint32_t target)
{
    // N and Z of the step's result, or C, which is X.
    const bool nz = cond == 6 || cond == 7 || cond == 10 || cond == 11;
    if (!(nz || cond == 4 || cond == 5) || (s->cc_op != CC_OP_SUB && s->cc_op != CC_OP_ADD) || s->single_step ||
        target != s->tb->pc || s->loop_label < 0 || s->insn_count > kLoopMaxInsns || s->side_count != 0 ||
        (s->loop_args[2] & (TCG_LOOP_EXIT_SUB | TCG_LOOP_SIDE_EXITS))) {
        return false;
    }
    CounterStep c;
    if (!take_counter_step_flags(s, &c)) {
        return false;
    }
    // The branch's way on: NE EQ PL MI CC CS stay, EQ NE MI PL CS CC leave.
    const auto x_cond = static_cast<TcgCondition>(c.x_cond);
    const auto x_not = x_cond == TCG_COND_LTU ? TCG_COND_GEU : TCG_COND_LEU;
    static const TcgCondition kLeave[4] = {TCG_COND_EQ, TCG_COND_NE, TCG_COND_LT, TCG_COND_GE};
    int label = label_new();
    if (nz) {
        tcg_gen_brcondi_i32(kLeave[cond < 10 ? cond - 6 : cond - 8], c.reg, 0, label);
    } else {
        tcg_gen_brcondi_i32(cond == 4 ? x_cond : x_not, c.reg, static_cast<int32_t>(c.x_constant), label);
    }
    // The pass goes on without CC_DEST and X, which its ways out make: the
    // request exit and the fall-through here; a fault in the body after the
    // first pass takes them from the register (take_counter_step_flags).
    tcg_set_loop_exit_counter(s->loop_args, QREG_CC_DEST.index, QREG_CC_X.index, c.reg.index, x_cond, c.x_constant);
    gen_chained_jump(s, 1, target);
    tcg_gen_set_label(label);
    tcg_gen_mov_i32(QREG_CC_DEST, c.reg);
    tcg_gen_setcondi_i32(x_cond, QREG_CC_X, c.reg, static_cast<int32_t>(c.x_constant));
    gen_chained_jump(s, 0, s->pc);
    return true;
}

// Whether address lies in the code that the block translated so far.
bool translated_before(const TranslateContext *s, uint32_t address)
{
    for (int k = 0; k <= s->continue_count; k++) {
        uint32_t end = k < s->continue_count ? s->code_end[k] : s->pc;
        if (address >= s->code_start[k] && address < end) {
            return true;
        }
    }
    return false;
}

// Whether the translation may go on at target instead of ending the block
// with a jump there: to code not in the block yet (so that it ends, and no
// code comes twice into one block; a jump back to the block's start closes
// a loop inside it instead), on the page of the block's start or of the
// jump's last byte (so that the block keeps its pages: one that spans two
// is not chained to), within the block's length and the number of times.
// The block covers all the code from the lowest to the furthest byte it
// translated, [pc - below, pc + size), so that a write or a breakpoint in
// the code it steps over drops it too; since the choice depends on the
// code and on may_continue alone, a state search makes it again.
static bool continue_at(TranslateContext *s, uint32_t target)
{
    uint32_t pc_start = s->tb->pc;
    uint32_t page = target & GUEST_PAGE_MASK;
    if (!s->may_continue || s->fetch_failed || s->continue_count == CONTINUES_MAX || (target & 1) != 0 ||
        (page != (pc_start & GUEST_PAGE_MASK) && page != ((s->pc - 1) & GUEST_PAGE_MASK)) ||
        (target > pc_start && target - pc_start > kBlockMaxOffset) || translated_before(s, target) ||
        s->insn_count >= s->max_insns || gen_opc_ptr - gen_opc_buf >= OPC_MAX_SIZE) {
        return false;
    }
    s->code_end[s->continue_count++] = s->pc;
    s->code_start[s->continue_count] = target;
    s->continue_page = page;
    s->fetch_ok_page = 1; // words come from continue_page alone now
    s->pc = target;
    // What an instruction may take from the one just before it (a compare's
    // operands, pushed constants) is not for the instruction at target.
    s->cc_minuend_pc = 1;
    s->compare_moves = nullptr;
    s->push_end_pc = 1;
    return true;
}

void gen_direct_jump(TranslateContext *s, uint32_t target)
{
    if (!continue_at(s, target)) {
        gen_flush_block_local_flags(s);
        gen_sync_cc_op(s);
        gen_chained_jump(s, 0, target);
    }
}

// The most bytes after a branch that are searched for the branch back to
// the block's start that closes its loop.
constexpr uint32_t kLoopEndSearchBytes = 64;

static uint16_t guest_word(uint32_t address)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + address);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Whether a branch back to the block's start (a BRA or Bcc with an 8- or
// 16-bit displacement) lies a short way after pc, on pc's page: then the
// block is a loop's body, which the code from pc mostly goes on in. The
// block covers the words read.
static bool loop_end_ahead(TranslateContext *s)
{
    uint32_t page_end = ((s->pc - 1) & GUEST_PAGE_MASK) + GUEST_PAGE_SIZE;
    uint32_t end = s->pc + kLoopEndSearchBytes < page_end ? s->pc + kLoopEndSearchBytes : page_end;
    for (uint32_t a = s->pc; a + 2 <= end; a += 2) {
        uint16_t w = guest_word(a);
        if ((w & 0xF000) != 0x6000 || (w & 0x0F00) == 0x0100 || (w & 0xFF) == 0xFF) {
            continue;
        }
        uint32_t disp = static_cast<uint32_t>(static_cast<int8_t>(w & 0xFF));
        if ((w & 0xFF) == 0) {
            if (a + 4 > end) {
                break;
            }
            disp = static_cast<uint32_t>(static_cast<int16_t>(guest_word(a + 2)));
        }
        if (a + 2 + disp == s->tb->pc) {
            s->read_ahead_end = a + 4 > s->read_ahead_end ? a + 4 : s->read_ahead_end;
            return true;
        }
    }
    s->read_ahead_end = end > s->read_ahead_end ? end : s->read_ahead_end;
    return false;
}

bool side_exit_free(TranslateContext *s, uint32_t target)
{
    // Forward branches, and in a loop's body backward ones to code before
    // the block that it has not translated: a branch back into the block's
    // code is mostly taken (a loop; one back to the block's start closes a
    // loop inside it instead), one out of the loop mostly not.
    if (s->side_count >= SIDE_EXITS_MAX || s->single_step || s->single_insn) {
        return false;
    }
    return target > s->insn_pc || (target < s->tb->pc && !translated_before(s, target) && loop_end_ahead(s));
}

// Right after a compare, a branch may test its operands (VC and VS need the
// flags) and set the flags on each way after it.
static bool compare_takeable(const TranslateContext *s, int cond)
{
    return s->compare_moves != nullptr && s->compare_pc == s->insn_pc && s->cc_minuend_pc == s->insn_pc &&
           cond != 8 && cond != 9 &&
           (s->cc_op == CC_OP_SUB || s->cc_op == CC_OP_CMP8 || s->cc_op == CC_OP_CMP16);
}

bool gen_take_back_compare(TranslateContext *s, int cond, CompareFlags *flags)
{
    if (!compare_takeable(s, cond)) {
        return false;
    }
    // What the fields held before the compare stays dead.
    note_entry_cc_drop(s, static_cast<int>(s->compare_moves - gen_opc_buf), 3);
    for (int i = 0; i < 2; i++) {
        drop_op(&s->compare_moves[i]);
    }
    s->compare_moves = nullptr;
    tcg_gen_discard_i32(QREG_CC_DEST);
    tcg_gen_discard_i32(QREG_CC_SRC);
    *flags = s->compare;
    s->compare_taken_back = true;
    return true;
}

// The furthest ahead of a branch's next instruction, in bytes, that its
// target may lie for its taken way to join the fall-through in the block.
constexpr uint32_t kJoinMaxBytes = 12;

// Whether the taken way of a branch to target may join the fall-through
// there: a short way forward on the same page, in a block that may go on
// through jumps (so that a state search chooses the same). A fall-through
// that ends the block before the target (a jump, a fetch fault, the block's
// limits) leaves the branch a side exit.
static bool join_free(const TranslateContext *s, uint32_t target)
{
    return s->may_continue && target > s->pc && target - s->pc <= kJoinMaxBytes &&
           (target & GUEST_PAGE_MASK) == ((s->pc - 1) & GUEST_PAGE_MASK);
}

// The fall-through reaches the target of pending joins: the kind of the
// flags is made the same on both ways (stored on this one when it differs,
// then known only at run time), the joins' labels are placed and their side
// exits freed, and what the instructions just before left for the next one
// is forgotten.
void gen_joins(TranslateContext *s)
{
    bool joined = false;
    for (int k = 0; k < s->side_count;) {
        if (!s->side_join[k] || s->side_target[k] != s->pc) {
            k++;
            continue;
        }
        if (s->cc_op != s->side_cc_op[k]) {
            gen_flush_block_local_flags(s);
            gen_sync_cc_op(s);
            if (s->cc_op != s->side_cc_op[k]) {
                s->cc_op = CC_OP_UNKNOWN;
            }
        }
        tcg_gen_set_label(s->side_label[k]);
        s->side_count--;
        for (int i = k; i < s->side_count; i++) {
            s->side_label[i] = s->side_label[i + 1];
            s->side_target[i] = s->side_target[i + 1];
            s->side_compare[i] = s->side_compare[i + 1];
            s->side_compare_flags[i] = s->side_compare_flags[i + 1];
            s->side_join[i] = s->side_join[i + 1];
            s->side_cc_op[i] = s->side_cc_op[i + 1];
        }
        joined = true;
    }
    if (joined) {
        s->cc_minuend_pc = 1;
        s->z_bit_pc = 1;
        s->compare_moves = nullptr;
        s->push_end_pc = 1;
        s->dreg_known = 0;
        for (FlagMove &m : s->flag_moves) {
            m.op = -1;
        }
    }
}

// Whether the words from pc up to target (a short way ahead on pc's page)
// hold nothing that ends the block or jumps away: no branch back, BRA, BSR,
// jump, call, return or trap (a short conditional branch forward goes on in
// the block), so that the fall-through mostly reaches target. The block
// covers the words read.
static bool plain_up_to(TranslateContext *s, uint32_t target)
{
    for (uint32_t a = s->pc; a < target; a += 2) {
        uint16_t w = guest_word(a);
        bool forward_bcc = (w & 0x0E00) != 0 && (w & 0x80) == 0 && (w & 0xFF) != 0;
        if (((w & 0xF000) == 0x6000 && !forward_bcc) || (w & 0xFF80) == 0x4E80 || (w & 0xFFC0) == 0x4E40 ||
            (w & 0xFF80) == 0xF280 || (w & 0xE000) == 0xA000 || w == 0x4AFC || w == 0x4AC8) {
            return false;
        }
    }
    if (target > s->read_ahead_end) {
        s->read_ahead_end = target;
    }
    return true;
}

int gen_side_exit_label(TranslateContext *s, uint32_t target)
{
    int label = label_new();
    int k = s->side_count++;
    s->side_label[k] = label;
    s->side_target[k] = target;
    s->side_compare[k] = false;
    s->side_join[k] = join_free(s, target);
    s->side_cc_op[k] = s->cc_op;
    return label;
}

void gen_side_exit_branch(TranslateContext *s, int cond, uint32_t target)
{
    int label = label_new();
    int k = s->side_count++;
    s->side_label[k] = label;
    s->side_target[k] = target;
    // A short way forward joins the fall-through, which keeps both ways in
    // the block (mostly the two sides of a carry or a clamp inside a loop);
    // right after a compare, only over plain code, which the fall-through
    // reaches. Else a compare's flags left to the ways after the branch make
    // the taken way a side exit: its exit sets them.
    s->side_join[k] = join_free(s, target) && (!compare_takeable(s, cond) || plain_up_to(s, target));
    bool take_back = !s->side_join[k] && gen_take_back_compare(s, cond, &s->side_compare_flags[k]);
    if (s->side_join[k]) {
        s->side_compare[k] = false;
        gen_cond_branch(s, cond, label);
        s->side_cc_op[k] = s->cc_op; // the test may have flushed the flags
        return;
    }
    s->side_compare[k] = take_back;
    gen_cond_branch(s, cond, label);
    if (take_back) {
        s->compare_taken_back = false;
        // A branch right after this one may take the moves back again.
        s->compare_moves = gen_opc_ptr;
        s->compare_pc = s->pc;
        gen_compare_flags(s->side_compare_flags[k]);
        // The taken way of an equality test knows the long difference.
        s->side_compare_flags[k].equal = cond == COND_EQ && s->cc_op == CC_OP_SUB;
    }
    if (s->cc_minuend_pc == s->insn_pc) {
        s->cc_minuend_pc = s->pc; // the branch leaves the registers as they were
    }
}
