// Loops inside a block: globals kept in host registers across the back edge.
#include <cstring>
#include <initializer_list>

#include "tcg/codegen-internal.h"

int8_t loop_reg_of[TCG_MAX_TEMPS];
uint32_t loop_regs_mask;
LoopHints loop_hints;
// The loop head being generated has TCG_LOOP_EXIT_SUB; and
// TCG_LOOP_PEEL_NEEDED too; it has TCG_LOOP_EXIT_COUNTER.
static bool loop_exit_sub_set, loop_exit_sub_each_pass, loop_exit_counter_set;
// Per global, whether the loop has it as a known constant at its head, and
// which (see loop_head_note_write).
static uint8_t loop_head_const[TCG_MAX_TEMPS];
static int64_t loop_head_value[TCG_MAX_TEMPS];
// Whether the walk noted a candidate; how many the loop has.
static bool loop_head_noted;
static int loop_head_count;

// A loop's globals keep host registers across its back edge: first those its
// ops read before writing, then, in a loop without calls, those it writes
// first (each pass then moves them between registers instead of storing
// them), each group in the order of first appearance, while registers last.
// A global takes a vector register when any of its uses in the loop asks for
// one. An op's output that holds such a global goes to its register when it
// can. The general registers leave out those that ops take by name (RAX, RCX,
// RDX, RSI, RDI).
static const int kLoopGeneralRegs[] = {TCG_REG_RBP, TCG_REG_RBX, TCG_REG_R12, TCG_REG_R13,
                                       TCG_REG_R15, TCG_REG_R10, TCG_REG_R11, TCG_REG_R9};
constexpr int kLoopVectorRegs = 6;
// The longest loop body (in ops) that keeps the homed globals in their homes.
constexpr int kLoopHomedOps = 160;

static int loop_take_reg(const TcgContext *s, bool vector, uint32_t *taken)
{
    if (vector) {
        for (int k = 0; k < kLoopVectorRegs; k++) {
            int reg = TCG_REG_XMM0 + 8 + k;
            if (!((*taken >> reg) & 1)) {
                *taken |= 1u << reg;
                return reg;
            }
        }
        return -1;
    }
    // Not a pinned global's register lent to the block: the loop's ops
    // would have so much fewer for their own values.
    for (int reg : kLoopGeneralRegs)
        if (!((*taken >> reg) & 1) && !(s->pinned_lendable >> reg & 1)) {
            *taken |= 1u << reg;
            return reg;
        }
    return -1;
}

// The globals of a loop body in the order they first appear.
namespace {
struct LoopGlobals {
    int *order;
    int count;
    uint8_t *written_first;
    uint8_t *written; // by an op of the body, or a call's output
    uint8_t *vector_use;
};
} // namespace

static void loop_note_temp(const TcgContext *s, int8_t *seen, LoopGlobals *g, int temp, bool vector, bool written)
{
    if (temp < 0 || temp >= s->global_count || (s->temps[temp].flags & TEMP_IS_FIXED))
        return;
    g->vector_use[temp] |= uint8_t(vector);
    g->written[temp] |= uint8_t(written);
    if (seen[temp])
        return;
    seen[temp] = 1;
    g->written_first[temp] = uint8_t(written);
    g->order[g->count++] = temp;
}

LoopBody loop_body(int op_index, const uint64_t *args)
{
    const int label = int(args[0]);
    const int first = op_index + 1;
    LoopBody body = {first, 0,
                     static_cast<const uint64_t **>(pool_alloc(sizeof(uint64_t *) * size_t(gen_opc_ptr - gen_opc_buf)))};
    for (const uint64_t *a = args + tcg_op_defs[INDEX_op_zorv_loop_start].n_args;; body.count++) {
        const int opc = gen_opc_buf[first + body.count];
        if (opc == INDEX_op_end || (opc == INDEX_op_br && int(a[0]) == label))
            break;
        body.args[body.count] = a;
        a += op_words(opc, a);
    }
    return body;
}

// A global that a pass ends by setting to the constant it has at the head
// after the peeled first pass has that constant at the head on every pass:
// it needs no register there, and the back edge moves nothing. Its last
// write in the body is a move of the constant that every path to the back
// edge goes through (no label in the body) and no branch precedes; its first
// access is a write, and no call stores it. Its ways out make it from the
// constant: the request exit stores it, side exits and a fault in the head
// find it as a constant in the allocator's state.
//
// loop_choose_regs's walk notes each write (loop_head_note_write): a global
// stays a candidate while its latest write is such a move. A branch out of
// the body before the write gives its label the constant, which the peeled
// first pass may not have there.
static void loop_head_note_write(const TcgContext *s, int opc, const uint64_t *args, int k, bool branch_seen)
{
    const auto g = uint64_t(args[k]);
    if (g >= uint64_t(s->global_count))
        return;
    if (opc != INDEX_op_movi_i32 || branch_seen) {
        loop_head_const[g] = 0;
        return;
    }
    const TcgTemp *ts = &s->temps[g];
    loop_head_const[g] = ts->value_type == TCG_TYPE_I32 && !(ts->flags & TEMP_IS_FIXED) &&
                         ts->val_kind == VAL_CONST && ts->val == int64_t(args[1]);
    if (loop_head_const[g]) {
        loop_head_value[g] = ts->val;
        loop_head_noted = true;
    }
}

// After the walk: keeps the candidates whose first access is a write, in a
// loop that allows them at all, and counts them.
static void loop_head_constants_finish(const TcgContext *s, const uint8_t *written_first, bool allowed)
{
    loop_head_count = 0;
    if (!loop_head_noted)
        return;
    if (!allowed) {
        memset(loop_head_const, 0, size_t(s->global_count));
        return;
    }
    const auto &sub = s->loop_exit_sub;
    const int sub_globals[4] = {sub.minuend, sub.source, sub.out_source, sub.out};
    if (loop_exit_sub_set)
        for (int g : sub_globals)
            if (g >= 0 && g < s->global_count)
                loop_head_const[g] = 0;
    const auto &counter = s->loop_exit_counter;
    if (loop_exit_counter_set)
        for (int g : {counter.dest, counter.x, counter.counter})
            loop_head_const[g] = 0;
    for (int g = 0; g < s->global_count; g++) {
        loop_head_const[g] &= written_first[g];
        loop_head_count += loop_head_const[g];
    }
}

// Chooses the registers of the loop: regs[temp] is a register or -1;
// written[temp] whether the body writes the global.
static void loop_choose_regs(TcgContext *s, const LoopBody &body, bool side_exits, bool peeled, int8_t *regs,
                             uint8_t *written)
{
    const auto n = size_t(s->global_count);
    LoopGlobals g = {static_cast<int *>(pool_alloc(sizeof(int) * n)), 0, static_cast<uint8_t *>(pool_alloc(n)),
                     written, static_cast<uint8_t *>(pool_alloc(n))};
    memset(g.vector_use, 0, n);
    memset(g.written, 0, n);
    // regs[] marks the globals seen until the registers are chosen.
    memset(regs, 0, size_t(s->temp_count));
    // Per temp, whether the op that last wrote it gave it a vector register.
    auto *vector_value = static_cast<uint8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(vector_value, 0, size_t(s->temp_count));
    if (peeled)
        memset(loop_head_const, 0, n);
    loop_head_noted = false;
    bool calls = false, labels = false, branch_seen = false;
    for (int i = 0; i < body.count; i++) {
        const int opc = gen_opc_buf[body.first + i];
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        const uint64_t *args = body.args[i];
        if (opc == INDEX_op_nopn || opc == INDEX_op_discard || opc == INDEX_op_set_label ||
            loop_peel_skips(body.first + i)) {
            // Only a peeled loop keeps constants at its head.
            if (peeled) {
                labels |= opc == INDEX_op_set_label;
                if (opc == INDEX_op_discard && !loop_peel_skips(body.first + i))
                    loop_head_note_write(s, opc, args, 0, branch_seen);
            }
            continue;
        }
        branch_seen |= peeled && is_label_branch(opc);
        if (opc == INDEX_op_call) {
            int nb_oargs = call_outputs(args), nb_iargs = call_inputs(args);
            for (int k = 0; k < nb_oargs + nb_iargs - 1; k++)
                loop_note_temp(s, regs, &g, int(int64_t(args[1 + k])), false, k < nb_oargs);
            calls = true;
            continue;
        }
        for (int k = def->n_out + def->n_in - 1; k >= 0; k--) {
            // A move passes on the class of the value it moves.
            const bool vector = is_mov(opc) && k == 0 ? vector_value[args[1]] != 0 : asks_vector(&def->args_ct[k]);
            if (k < def->n_out) {
                vector_value[args[k]] = uint8_t(vector);
                if (peeled)
                    loop_head_note_write(s, opc, args, k, branch_seen);
            }
            loop_note_temp(s, regs, &g, int(args[k]), vector, k < def->n_out);
        }
        calls |= (def->flags & OPF_CALL_CLOBBER) && !is_guest_access(opc);
    }
    memset(regs, -1, size_t(s->temp_count));
    loop_head_constants_finish(s, g.written_first, peeled && !calls && !labels);
    uint32_t taken = s->reserved_regs;
    // Homed globals in their homes stay there through a short loop without
    // calls (see homed_loop_regs): a long one may want their registers.
    if (peeled && !calls && body.count <= kLoopHomedOps)
        homed_loop_regs(s, regs, written, &taken);
    if (loop_head_count)
        for (int i = 0; i < s->global_count; i++)
            if (loop_head_const[i])
                regs[i] = -1;
    // A call writes every global back, and the back edge would reload those
    // written first only to have them overwritten. A loop with side exits is
    // often entered for a pass or two: those written first would be loaded
    // at its head only for the exits before their writes, and stored at each
    // exit.
    for (int written_first = 0; written_first <= (calls || side_exits ? 0 : 1); written_first++)
        for (int k = 0; k < g.count; k++) {
            const int temp = g.order[k];
            const bool head_const = loop_head_count && loop_head_const[temp];
            if (g.written_first[temp] == written_first && regs[temp] < 0 && !head_const)
                regs[temp] = int8_t(loop_take_reg(s, g.vector_use[temp] != 0, &taken));
        }
}

// The op before end (in the loop body) that computes temp as its first
// output, with nothing in between that reads or writes global, writes temp,
// has side effects, or can fault, call out or branch (the global's register
// holds temp there, so the global itself is nowhere): its index, or -1. The
// op found does not leave the block, or is a guest load: a faulting load
// writes no register.
static int hint_producer(const LoopBody &body, int end, int temp, int global)
{
    for (int d = end - 1; d >= body.first; d--) {
        const int opc = gen_opc_buf[d];
        const uint64_t *a = body.args[d - body.first];
        if (is_filler_op(opc))
            continue;
        if (opc == INDEX_op_call || opc == INDEX_op_set_label || opc == INDEX_op_discard)
            return -1;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        if (def->n_out >= 1 && int(a[0]) == temp) {
            const bool load = is_guest_access(opc) && def->n_out == 1;
            const bool stays = !(def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER));
            return (load || stays) && !is_label_branch(opc) ? d : -1;
        }
        if ((def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER | OPF_SIDE_EFFECTS)) || is_label_branch(opc) ||
            op_reads(def, a, global) || op_writes(def, a, global) || op_writes(def, a, temp))
            return -1;
    }
    return -1;
}

// Inside a loop, an op whose output ends in a loop global computes it in the
// global's register: the move then costs nothing and the back edge finds the
// global in place. It ends there through a move into the global (the output
// dying at it), or as the input that an op writing the global overwrites
// (the input dying there). Between the two, nothing reads the global or can
// fault (see hint_producer). When the global still holds that register, the
// op takes it over, since nothing reads the old value before it is replaced.
static void loop_plan_hints(TcgContext *s, const LoopBody &body, const int8_t *regs)
{
    const int first = body.first, end = body.first + body.count;
    const uint64_t *const *op_args = body.args;
    auto *hints = static_cast<OutputHint *>(pool_alloc(sizeof(OutputHint) * size_t(body.count + 1)));
    for (int i = 0; i < body.count; i++)
        hints[i] = {-1, -1};
    auto plain_temp = [s](int temp) {
        return temp >= s->global_count && !(s->temps[temp].flags & TEMP_IS_LOCAL);
    };
    // Only the last value a pass leaves in a global needs its register at the
    // back edge; an earlier one there would only be in the way of the ops
    // that compute the last.
    auto *written_later = static_cast<uint8_t *>(pool_alloc(size_t(s->global_count)));
    memset(written_later, 0, size_t(s->global_count));
    for (int j = end - 1; j >= first; j--) {
        const int opc = gen_opc_buf[j];
        if (opc == INDEX_op_nopn || opc == INDEX_op_call || opc == INDEX_op_discard || opc == INDEX_op_set_label ||
            loop_peel_skips(j))
            continue;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        const uint64_t *a = op_args[j - first];
        if (def->n_out < 1)
            continue;
        const int global = int(a[0]);
        if (global >= s->global_count || regs[global] < 0 || written_later[global]++)
            continue;
        int temp = -1;
        if (is_mov(opc) && arg_dead(s->dead_arg_masks[j], 1)) {
            temp = int(a[1]);
        } else if ((def->args_ct[0].kind & CT_OUTPUT_ALIAS) &&
                   !(def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER | OPF_SIDE_EFFECTS))) {
            // The op itself must not read the global: its register holds the input.
            const int k = def->args_ct[0].alias_index;
            if (!op_reads(def, a, global) && arg_dead(s->dead_arg_masks[j], k))
                temp = int(a[k]);
        }
        if (temp < 0 || !plain_temp(temp))
            continue;
        const int d = hint_producer(body, j, temp, global);
        if (d >= 0)
            hints[d - first] = {regs[global], int16_t(global)};
    }
    loop_hints = {first, body.count, hints, op_args};
}

// How far ahead loop_reg_of_next_move looks for the move.
constexpr int kNextMoveOps = 8;

int loop_reg_of_next_move(const TcgContext *s, int temp)
{
    const int end = loop_hints.first_op + loop_hints.count;
    if (current_op_index < loop_hints.first_op || current_op_index >= end)
        return -1;
    for (int d = current_op_index + 1; d < end && d <= current_op_index + kNextMoveOps; d++) {
        const int opc = gen_opc_buf[d];
        if (is_filler_op(opc))
            continue;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        const uint64_t *a = loop_hints.args[d - loop_hints.first_op];
        if (opc == INDEX_op_call || opc == INDEX_op_set_label || (def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER)) ||
            is_label_branch(opc))
            return -1;
        if (is_mov(opc) && int(a[1]) == temp) {
            const int g = int(a[0]);
            const int reg = g < s->global_count ? loop_reg_of[g] : -1;
            return reg >= 0 && !tcg_is_vector_reg(reg) && s->reg_owner[reg] < 0 ? reg : -1;
        }
        if (opc == INDEX_op_discard || op_writes(def, a, temp))
            return -1;
    }
    return -1;
}

const OutputHint *output_hint(int op_index)
{
    const int k = op_index - loop_hints.first_op;
    return k >= 0 && k < loop_hints.count && loop_hints.hints[k].reg >= 0 ? &loop_hints.hints[k] : nullptr;
}

// The hinted register of the op's output, if it may take it (its class in
// wanted, outside excluded), freeing it from the global it is hinted for.
int take_output_hint(TcgContext *s, int opc, const uint64_t *args, uint32_t wanted,
                     uint32_t excluded)
{
    const OutputHint *h = output_hint(current_op_index);
    if (!h || !(((wanted & ~excluded) >> h->reg) & 1))
        return -1;
    const int owner = s->reg_owner[h->reg];
    if (owner < 0)
        return h->reg;
    // The global's own register is taken over by plain ops and guest loads,
    // which write their output last (a faulting load writes no register). A
    // global that such an op reads and that dies there has left the register
    // already; one still held is read only by a guest load; any other op may
    // still have to find it in the register.
    const TcgOpDefinition *def = &tcg_op_defs[opc];
    const bool load = is_guest_access(opc);
    if (owner != h->global || (!load && (def->flags & (OPF_SIDE_EFFECTS | OPF_CALL_CLOBBER))))
        return -1;
    for (int k = def->n_out; k < def->n_out + def->n_in; k++)
        if (int(args[k]) == h->global && !load)
            return -1;
    s->reg_owner[h->reg] = -1;
    s->temps[h->global].val_kind = VAL_DEAD;
    return h->reg;
}

static void loop_reconcile(TcgContext *s, const int8_t *regs);
static void loop_request_exit(TcgContext *s, const LabelEntry *l, int back_edge, uintptr_t exit_value);
static void loop_exit_subtract(TcgContext *s, const LabelEntry *l, int back_edge, bool at_head);
static void loop_exit_counter_flags(TcgContext *s, const LabelEntry *l, int back_edge, bool at_head);
static uintptr_t loop_back_jump(TcgContext *s, const LabelEntry *l);

// Whether a loop body moves doubles between guest memory and vector
// registers, which swap their bytes with a control the back end keeps in a
// register: loaded once before the loop rather than at each pass's first
// swap.
static bool loop_swaps_doubles(const LoopBody &body)
{
    if (!x86_use_fma)
        return false;
    for (int i = 0; i < body.count; i++) {
        const int opc = gen_opc_buf[body.first + i];
        if (opc == INDEX_op_zorv_ld64 || opc == INDEX_op_zorv_st64)
            return true;
    }
    return false;
}

// The head of a loop: the loop's globals are loaded on the way in and are in
// their registers at the head, newer than memory when the back edge brings
// them. The way in tests no requests: like a chained jump into a block, it
// runs one pass before the back edge's test sees them.
void regalloc_loop_start(TcgContext *s, int op_index, const uint64_t *args)
{
    const int label = int(args[0]);
    auto *regs = static_cast<int8_t *>(pool_alloc(size_t(s->temp_count)));
    auto *written = static_cast<uint8_t *>(pool_alloc(size_t(s->global_count)));
    const LoopBody body = loop_body(op_index, args);
    loop_exit_sub_set = (args[2] & TCG_LOOP_EXIT_SUB) != 0;
    loop_exit_sub_each_pass = loop_exit_sub_set && (args[2] & TCG_LOOP_PEEL_NEEDED);
    loop_exit_counter_set = (args[2] & TCG_LOOP_EXIT_COUNTER) != 0;
    // After a peeled first pass, its values move to the loop's registers;
    // memory is brought up to date for the others and for those the body
    // does not write.
    const bool moved = code_reachable && loop_peel_first_pass_done();
    loop_choose_regs(s, body, (args[2] & TCG_LOOP_SIDE_EXITS) != 0, moved, regs, written);
    // The constants the loop keeps at its head (loop_head_note_write).
    const bool head_consts = loop_head_count != 0;
    if (moved) {
        for (int i = 0; i < s->global_count; i++) {
            TcgTemp *ts = &s->temps[i];
            if (head_consts && loop_head_const[i])
                continue;
            if (regs[i] < 0 || ts->val_kind == VAL_CONST)
                temp_save(s, i, s->reserved_regs);
            else if (!written[i] && ts->val_kind == VAL_REG && !(ts->flags & TEMP_MEM_SYNCED))
                regalloc_sync_temp(s, i);
        }
        loop_reconcile(s, regs);
    } else if (code_reachable) {
        regalloc_block_end(s, s->reserved_regs);
    }
    label_enter(s, label);
    // A global the body does not write is the same in its register and in
    // memory at the head, coming from the block's entry or from the back
    // edge (a call that writes it leaves it in memory, whence the back edge
    // reloads it): the loop's exits need not store it.
    for (int i = 0; i < s->global_count; i++)
        if (head_consts && loop_head_const[i]) {
            s->temps[i].val_kind = VAL_CONST;
            s->temps[i].val = loop_head_value[i];
        } else if (regs[i] >= 0) {
            if (!moved)
                temp_load_from_memory(s, i, regs[i]);
            temp_set_reg(s, i, regs[i], !written[i]);
        }
    LabelEntry *l = &label_entries[label];
    l->loop_regs = regs;
    l->loop_written = written;
    l->loop_request_offset = int64_t(uint32_t(args[1]));
    l->loop_pc_offset = int64_t(args[1] >> 32);
    l->loop_pc = uint32_t(args[2]);
    memcpy(loop_reg_of, regs, size_t(s->temp_count));
    loop_regs_mask = 0;
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] >= 0)
            loop_regs_mask |= 1u << regs[i];
    loop_plan_hints(s, body, regs);
    code_reachable = true;
    if (moved) {
        // A peeled first pass ends as a pass does at the back edge.
        uint8_t *no_request = x86_emit_skip_if_zero(s, TCG_AREG0, l->loop_request_offset);
        loop_request_exit(s, l, body.first + body.count, 0);
        x86_patch_jump_here(s, no_request);
    }
    l->loop_swap_mask = loop_swaps_doubles(body);
    if (l->loop_swap_mask)
        x86_loop_entry_swap_mask(s);
    label_resolve(s->labels, label, s->emit_ptr);
    if (l->loop_swap_mask)
        x86_loop_head_swap_mask();
    l->loop_body = s->emit_ptr;
}

// At the branch back to a loop head: ordinary temps die, local temps and the
// globals the loop keeps in memory are written back, and the loop's globals
// go to their registers.
static void loop_reconcile(TcgContext *s, const int8_t *regs)
{
    for (int i = s->global_count; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_LOCAL) {
            temp_save(s, i, s->reserved_regs);
        } else {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == i)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    const bool head_consts = loop_head_count != 0;
    for (int i = 0; i < s->global_count; i++)
        if (head_consts && loop_head_const[i]) {
            // Its last write set the constant, which an op may have taken
            // into a register since: no move brings it to the head.
            temp_release(s, i);
            s->temps[i].val_kind = VAL_CONST;
            s->temps[i].val = loop_head_value[i];
        } else if (regs[i] < 0)
            temp_save(s, i, s->reserved_regs);
    globals_move_to_regs(s, regs);
}

// A parallel move: each global with a register in regs goes there.
void globals_move_to_regs(TcgContext *s, const int8_t *regs)
{
    int temps[TCG_MAX_TEMPS];
    int8_t to[TCG_MAX_TEMPS];
    int count = 0;
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] >= 0) {
            temps[count] = i;
            to[count++] = regs[i];
        }
    globals_move_list(s, temps, to, count);
}

// A parallel move: each global temps[k] goes to register regs[k]; when a
// cycle leaves none free, one register's holder goes to memory.
void globals_move_list(TcgContext *s, const int *temps, const int8_t *regs, int count)
{
    for (;;) {
        bool pending = false, progress = false;
        int blocked = -1;
        for (int k = 0; k < count; k++) {
            const int i = temps[k], reg = regs[k];
            TcgTemp *ts = &s->temps[i];
            if (ts->val_kind == VAL_REG && int(ts->reg) == reg)
                continue;
            if (s->reg_owner[reg] >= 0) {
                pending = true;
                blocked = reg;
                continue;
            }
            if (ts->val_kind == VAL_REG) {
                const int from = int(ts->reg);
                const bool synced = (ts->flags & TEMP_MEM_SYNCED) != 0;
                x86_emit_mov(s, ts->value_type, reg, from);
                s->reg_owner[from] = -1;
                temp_set_reg(s, i, reg, synced);
            } else if (ts->val_kind == VAL_CONST) {
                // A scratch register it may take ends up in memory, and the
                // next round puts back a loop global it held.
                load_constant(s, ts->value_type, reg, ts->val, s->reserved_regs | (1u << reg));
                temp_set_reg(s, i, reg, false);
            } else {
                temp_load_from_memory(s, i, reg);
                temp_set_reg(s, i, reg, true);
            }
            progress = true;
        }
        if (!pending)
            break;
        if (!progress)
            reg_spill(s, blocked);
    }
}

// The branch back to a loop head: the loop's globals go to their registers,
// and the pass goes on at the head unless a request is to be seen; then the
// block is left with the globals the body writes stored and the PC at the
// head.
void loop_back_edge(TcgContext *s, int label)
{
    const LabelEntry *l = &label_entries[label];
    loop_reconcile(s, l->loop_regs);
    // A loop whose first pass needed code of its own but has none makes
    // what the back edge would leave to the request exit on every pass.
    if (loop_exit_sub_each_pass && !loop_peel_first_pass_done())
        loop_exit_subtract(s, l, current_op_index, true);
    if (loop_exit_counter_set && !loop_peel_first_pass_done())
        loop_exit_counter_flags(s, l, current_op_index, true);
    if (l->loop_swap_mask)
        x86_loop_back_swap_mask(s);
    const uintptr_t exit_value = loop_back_jump(s, l);
    loop_request_exit(s, l, current_op_index, exit_value);
}

// Loads a global's value at a loop's request exit into reg: from its loop
// register or its fixed one, or from memory (where the back edge leaves the
// others, and a pinned global whose register the block borrows).
static void loop_exit_value(TcgContext *s, const LabelEntry *l, int global, int reg)
{
    const TcgTemp *ts = &s->temps[global];
    if ((ts->flags & TEMP_IS_FIXED) && !(s->pinned_lent >> ts->reg & 1))
        x86_emit_mov(s, TCG_TYPE_I32, reg, int(ts->reg));
    else if (!(ts->flags & TEMP_IS_FIXED) && l->loop_regs[global] >= 0)
        x86_emit_mov(s, TCG_TYPE_I32, reg, l->loop_regs[global]);
    else
        x86_emit_load(s, TCG_TYPE_I32, reg, int(ts->mem_base), ts->mem_offset);
}

// Puts a value of a loop's way out into global: at_head, where the head has
// it (its loop register, or memory), else in memory.
static void loop_exit_put(TcgContext *s, const LabelEntry *l, bool at_head, int global, int reg)
{
    const TcgTemp *ts = &s->temps[global];
    if (at_head && l->loop_regs[global] >= 0)
        x86_emit_mov(s, TCG_TYPE_I32, l->loop_regs[global], reg);
    else
        x86_emit_store(s, TCG_TYPE_I32, reg, int(ts->mem_base), ts->mem_offset);
}

// The subtraction that the back edge at op index back_edge leaves to its
// request exit (see loop_exit_sub), in two registers that no loop global
// takes.
// at_head: the values go where the head has the globals (their loop
// registers, or memory), not to memory.
static void loop_exit_subtract(TcgContext *s, const LabelEntry *l, int back_edge, bool at_head)
{
    const auto &sub = s->loop_exit_sub;
    if (!loop_exit_sub_set || sub.op != back_edge)
        return;
    loop_exit_value(s, l, sub.minuend, TCG_REG_RAX);
    if (sub.source >= 0)
        loop_exit_value(s, l, sub.source, TCG_REG_RCX);
    else
        x86_emit_movi(s, TCG_TYPE_I32, TCG_REG_RCX, int64_t(sub.constant));
    loop_exit_put(s, l, at_head, sub.out_source, TCG_REG_RCX);
    const int64_t args[3] = {TCG_REG_RAX, TCG_REG_RAX, TCG_REG_RCX};
    const int const_args[3] = {0, 0, 0};
    x86_emit_op(s, INDEX_op_sub_i32, args, const_args);
    loop_exit_put(s, l, at_head, sub.out, TCG_REG_RAX);
}

// The flags of the counter's step that the back edge at op index back_edge
// leaves to its request exit (see loop_exit_counter), as loop_exit_subtract.
static void loop_exit_counter_flags(TcgContext *s, const LabelEntry *l, int back_edge, bool at_head)
{
    const auto &c = s->loop_exit_counter;
    if (!loop_exit_counter_set || c.op != back_edge)
        return;
    // At the head, memory too: the body need not write the fields, whose
    // registers then count as the same as memory.
    auto put = [s, l, at_head](int global, int reg) {
        loop_exit_put(s, l, false, global, reg);
        if (at_head)
            loop_exit_put(s, l, true, global, reg);
    };
    loop_exit_value(s, l, c.counter, TCG_REG_RAX);
    put(c.dest, TCG_REG_RAX);
    const int64_t args[4] = {TCG_REG_RCX, TCG_REG_RAX, int64_t(c.constant), c.cond};
    const int const_args[4] = {0, 0, 1, 0};
    x86_flags_forget(); // the compare is made here, not taken from earlier code
    x86_emit_op(s, INDEX_op_setcond_i32, args, const_args);
    put(c.x, TCG_REG_RCX);
}

// The back edge's jump to the head, and the exit value of its way out: a
// patchable jump (see loop_jumps_out), which a request makes land on the way
// out, else the requests test.
static uintptr_t loop_back_jump(TcgContext *s, const LabelEntry *l)
{
    if (!s->loop_jumps_out || s->loop_jump_count == TCG_LOOP_JUMPS) {
        x86_emit_jump_if_zero(s, TCG_AREG0, l->loop_request_offset, l->loop_body);
        return 0;
    }
    const uint8_t *field = x86_emit_patchable_jump(s, l->loop_body);
    uint16_t *out = s->loop_jumps_out + 2 * s->loop_jump_count++;
    out[0] = uint16_t(field - s->code_start);
    out[1] = uint16_t(l->loop_body - s->code_start);
    return s->loop_exit_value;
}

// The way out of a loop for a request, with its globals at the head, from
// the back edge at op index back_edge; exit_value is what the block returns.
static void loop_request_exit(TcgContext *s, const LabelEntry *l, int back_edge, uintptr_t exit_value)
{
    const bool head_consts = loop_head_count != 0;
    for (int i = 0; i < s->global_count; i++)
        if (l->loop_regs[i] >= 0 && l->loop_written[i])
            x86_emit_store(s, s->temps[i].value_type, l->loop_regs[i], int(s->temps[i].mem_base),
                           s->temps[i].mem_offset);
        else if (head_consts && loop_head_const[i] && !x86_emit_store_imm(s, TCG_TYPE_I32, loop_head_value[i],
                                                            int(s->temps[i].mem_base), s->temps[i].mem_offset))
            codegen_fatal();
    loop_exit_subtract(s, l, back_edge, false);
    loop_exit_counter_flags(s, l, back_edge, false);
    x86_emit_store_imm(s, TCG_TYPE_I32, int64_t(l->loop_pc), TCG_AREG0, l->loop_pc_offset);
    pinned_lent_reload(s);
    x86_emit_homed_load(s);
    const int64_t exit_args[1] = {int64_t(exit_value)};
    const int exit_const[1] = {1};
    x86_emit_op(s, INDEX_op_exit_tb, exit_args, exit_const);
}
