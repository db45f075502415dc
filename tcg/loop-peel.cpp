// Loops inside a block: the first pass peeled off, so that the loop leaves
// out the writes that give a global the same value in every pass.
#include <cstring>

#include "tcg/codegen-internal.h"

// A global is invariant in a loop when every op of the body that writes it
// moves one constant, or one global that the body does not write, into it,
// and one of those writes lies on every way from the head to the back edge.
// From the second pass on it holds that value at the head and all through
// the body, so the loop need not write it: the body is generated twice, the
// first time as it is (a fault there finds the values from before the loop),
// then as the loop, where those writes and the discards of the global are
// left out and its memory holds the value (the first pass's writes store
// it). The first pass's branches to a label that one branch alone reaches,
// whose code takes over that branch's state in the loop, go through a stub
// that stores the first pass's state and loads the loop's.
namespace {
struct PeelStub {
    int label, target;
};
constexpr int kMaxPeelStubs = 8;
struct LoopPeel {
    int phase; // 0: none, 1: the first pass, 2: the loop
    int op_index;
    const uint64_t *args;
    int first, end, label;
    uint8_t *skipped; // per op of the body: left out of the loop
    int *internal_labels;
    int internal_count;
    uint8_t *internal; // per label: placed in the body
    PeelStub stubs[kMaxPeelStubs];
    int stub_count;
};
LoopPeel peel;
} // namespace

void loop_peel_block_begin(void)
{
    peel.phase = 0;
    peel.stub_count = 0;
}

static bool is_write_of_value(int opc) { return opc == INDEX_op_movi_i32 || opc == INDEX_op_movi_i64 || is_mov(opc); }

// What the body writes into each global: kind 0 nothing, 1 one value
// (a constant, or a global whose index is value), 2 anything else.
namespace {
struct GlobalWrites {
    uint8_t kind, from_global;
    int64_t value;
    int last; // the last write's index in the body
};
} // namespace

static void note_write(GlobalWrites *w, int opc, const uint64_t *a, int k, int at, const TcgContext *s)
{
    const bool movi = opc == INDEX_op_movi_i32 || opc == INDEX_op_movi_i64;
    const bool from_global = is_mov(opc) && int(a[1]) < s->global_count;
    if (k != 0 || !(movi || from_global)) {
        w->kind = 2;
        return;
    }
    const auto value = int64_t(a[1]);
    if (w->kind == 1 && (w->from_global != uint8_t(from_global) || w->value != value))
        w->kind = 2;
    else if (w->kind == 0)
        *w = {1, uint8_t(from_global), value, at};
    w->last = at;
}

bool loop_peel_begin(TcgContext *s, int op_index, const uint64_t *args)
{
    const LoopBody body = loop_body(op_index, args);
    const int end = body.first + body.count;
    if (gen_opc_buf[end] != INDEX_op_br || s->label_count + kMaxPeelStubs > TCG_MAX_LABELS)
        return false;
    const int n = s->global_count;
    auto *writes = static_cast<GlobalWrites *>(pool_alloc(sizeof(GlobalWrites) * size_t(n)));
    memset(writes, 0, sizeof(GlobalWrites) * size_t(n));
    // Per label: where the body places it (or -1), the first branch to it.
    auto *placed = static_cast<int *>(pool_alloc(sizeof(int) * size_t(s->label_count)));
    auto *first_branch = static_cast<int *>(pool_alloc(sizeof(int) * size_t(s->label_count)));
    for (int l = 0; l < s->label_count; l++)
        placed[l] = first_branch[l] = -1;
    peel.internal_labels = static_cast<int *>(pool_alloc(sizeof(int) * size_t(s->label_count)));
    peel.internal = static_cast<uint8_t *>(pool_alloc(size_t(s->label_count)));
    memset(peel.internal, 0, size_t(s->label_count));
    peel.internal_count = 0;
    int stubs = 0;
    for (int i = 0; i < body.count; i++) {
        const int opc = gen_opc_buf[body.first + i];
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        const uint64_t *a = body.args[i];
        if (opc == INDEX_op_call || ((def->flags & OPF_BLOCK_END) && !is_label_branch(opc)))
            return false;
        if (opc == INDEX_op_set_label) {
            placed[a[0]] = i;
            peel.internal[a[0]] = 1;
            peel.internal_labels[peel.internal_count++] = int(a[0]);
            continue;
        }
        if (is_label_branch(opc)) {
            const int l = int(a[def->n_args - 1]);
            if (label_entries[l].back_edge)
                return false;
            if (first_branch[l] < 0)
                first_branch[l] = i;
            continue;
        }
        if (opc == INDEX_op_discard || is_filler_op(opc))
            continue;
        for (int k = 0; k < def->n_out; k++)
            if (int(a[k]) < n)
                note_write(&writes[a[k]], opc, a, k, i, s);
    }
    for (int l = 0; l < s->label_count; l++)
        if (first_branch[l] >= 0 && placed[l] < 0 && label_single_edge(&label_entries[l]))
            stubs++;
    if (stubs > kMaxPeelStubs)
        return false;
    // The code after the body at a label that the body branches to either
    // leaves the block or goes straight back to the head: a pass then ends
    // there, and its writes count as the body's. The first branch of the
    // body to such a code.
    int back_branch = body.count;
    {
        const int last = body.count - 1;
        const uint64_t *a = last >= 0 ? body.args[last] + op_words(gen_opc_buf[body.first + last], body.args[last])
                                      : args + tcg_op_defs[INDEX_op_zorv_loop_start].n_args;
        a += op_words(INDEX_op_br, a);
        int label = -1; // the label whose code is being walked
        for (int i = end + 1; gen_opc_buf[i] != INDEX_op_end; a += op_words(gen_opc_buf[i], a), i++) {
            const int opc = gen_opc_buf[i];
            const TcgOpDefinition *def = &tcg_op_defs[opc];
            if (opc == INDEX_op_set_label) {
                if (label >= 0)
                    return false; // falls into the code of another label
                if (first_branch[a[0]] >= 0)
                    label = int(a[0]);
                continue;
            }
            if (label < 0 || is_filler_op(opc) || opc == INDEX_op_discard)
                continue;
            if (opc == INDEX_op_call)
                return false;
            if (is_label_branch(opc)) {
                if (opc != INDEX_op_br || int(a[0]) != int(args[0]))
                    return false;
                back_branch = first_branch[label] < back_branch ? first_branch[label] : back_branch;
                label = -1;
                continue;
            }
            for (int k = 0; k < def->n_out; k++)
                if (int(a[k]) < n)
                    writes[a[k]].kind = 2;
            if (op_never_falls_through(opc))
                label = -1;
        }
    }
    peel.skipped = static_cast<uint8_t *>(pool_alloc(size_t(body.count)));
    memset(peel.skipped, 0, size_t(body.count));
    bool any = false;
    for (int g = 0; g < n; g++) {
        GlobalWrites &w = writes[g];
        if (w.kind != 1 || (s->temps[g].flags & TEMP_IS_FIXED) ||
            (w.from_global && (writes[w.value].kind != 0 || w.value == g)))
            continue;
        // A branch in the body over the last write would reach the back
        // edge without it.
        bool skippable = w.last > back_branch;
        for (int l = 0; l < s->label_count; l++)
            skippable |= placed[l] > w.last && first_branch[l] >= 0 && first_branch[l] < w.last;
        if (skippable)
            continue;
        for (int i = 0; i < body.count; i++) {
            const int opc = gen_opc_buf[body.first + i];
            const uint64_t *a = body.args[i];
            if ((opc == INDEX_op_discard || is_write_of_value(opc)) && int(a[0]) == g)
                peel.skipped[i] = 1;
        }
        any = true;
    }
    if (!any && !(args[2] & TCG_LOOP_PEEL_NEEDED))
        return false;
    peel.phase = 1;
    peel.op_index = op_index;
    peel.args = args;
    peel.first = body.first;
    peel.end = end;
    peel.label = int(args[0]);
    peel.stub_count = 0;
    return true;
}

bool loop_peel_first_pass(void) { return peel.phase == 1; }

bool loop_peel_first_pass_done(void) { return peel.phase == 2; }

void loop_peel_loop_begins(TcgContext *s, int *op_index, const uint64_t **args)
{
    // The body's own labels are placed again.
    for (int k = 0; k < peel.internal_count; k++) {
        const int l = peel.internal_labels[k];
        s->labels[l] = TcgLabel{};
        label_entries[l].regs = nullptr;
        label_entries[l].state = nullptr;
    }
    peel.phase = 2;
    *op_index = peel.op_index;
    *args = peel.args;
}

bool loop_peel_skips(int op_index)
{
    return peel.phase == 2 && op_index >= peel.first && op_index < peel.end && peel.skipped[op_index - peel.first];
}

// A write left out: the global's memory holds the value it would write,
// also where the op before took the global's register as dying there.
void loop_peel_skip(TcgContext *s, int opc, const uint64_t *args)
{
    TcgTemp *ts = &s->temps[args[0]];
    if (opc != INDEX_op_discard && ts->val_kind == VAL_DEAD)
        ts->val_kind = VAL_MEM;
}

// A write of the first pass that the loop leaves out goes to memory at
// once, where the loop, its exits and a fault in it find the global: the
// first pass may drop the value before the head (at a discard, or at its
// last read before one), and memory would keep an older one.
void loop_peel_first_pass_write(TcgContext *s, int op_index, const uint64_t *args)
{
    if (peel.phase != 1 || op_index < peel.first || op_index >= peel.end || !peel.skipped[op_index - peel.first])
        return;
    const int g = int(args[0]);
    TcgTemp *ts = &s->temps[g];
    if (ts->val_kind == VAL_CONST) {
        // It stays a known constant for the rest of the pass.
        const int64_t value = ts->val;
        temp_save(s, g, s->reserved_regs);
        ts->val_kind = VAL_CONST;
        ts->val = value;
    } else if (ts->val_kind == VAL_REG && !(ts->flags & TEMP_MEM_SYNCED)) {
        regalloc_sync_temp(s, g);
    }
}

bool loop_peel_is_back_edge(int opc, const uint64_t *args)
{
    return opc == INDEX_op_br && int(args[0]) == peel.label;
}

int loop_peel_stub_label(TcgContext *s, int label)
{
    const LabelEntry *l = &label_entries[label];
    if (label >= s->label_count || peel.internal[label] || !label_single_edge(l))
        return label;
    zorv_assert(peel.stub_count < kMaxPeelStubs);
    const int stub = s->label_count + peel.stub_count;
    peel.stubs[peel.stub_count++] = {stub, label};
    s->labels[stub] = TcgLabel{};
    label_entries[stub] = LabelEntry{};
    label_entries[stub].branches = 1;
    return stub;
}

// A stub: from the first pass's state at its branch, memory brought up to
// date where the state that the loop's branch gives the label needs it, and
// the values moved to its registers, then the jump there. A constant that
// the label's code takes for known is known alike on both ways: it was set
// in the pass after the last label before the branch.
bool loop_peel_emit_stubs(TcgContext *s, const uint8_t *limit, long reserve)
{
    auto *regs = static_cast<int8_t *>(pool_alloc(size_t(s->temp_count)));
    for (int k = 0; k < peel.stub_count; k++) {
        if (limit - s->emit_ptr < reserve)
            return false;
        const PeelStub &stub = peel.stubs[k];
        label_enter_state(s, label_entries[stub.label].state);
        label_resolve(s->labels, stub.label, s->emit_ptr);
        const TempState *target = label_entries[stub.target].state;
        memset(regs, -1, size_t(s->temp_count));
        // The states cover the named globals and the temps (see
        // label_record_state): any other global is in memory.
        auto to_target = [s, target, regs](int i) {
            TcgTemp *ts = &s->temps[i];
            if ((ts->flags & TEMP_IS_FIXED) || (i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL)))
                return;
            const TempState *st = target ? &target[i] : nullptr;
            zorv_assert(!st || st->val_kind != VAL_CONST || (ts->val_kind == VAL_CONST && ts->val == st->val));
            const bool in_reg = st && st->val_kind == VAL_REG && i < s->global_count;
            if (in_reg)
                regs[i] = int8_t(st->reg);
            if (!in_reg || ts->val_kind == VAL_CONST)
                temp_save(s, i, s->reserved_regs);
            else if (st->synced && ts->val_kind == VAL_REG && !(ts->flags & TEMP_MEM_SYNCED))
                regalloc_sync_temp(s, i);
        };
        for_each_named_global(s, to_target);
        for (int i = s->global_count; i < s->temp_count; i++)
            to_target(i);
        globals_move_to_regs(s, regs);
        if (target)
            for (int i = s->global_count; i < s->temp_count; i++)
                if (target[i].val_kind == VAL_REG && (s->temps[i].flags & TEMP_IS_LOCAL))
                    temp_load_from_memory(s, i, int(target[i].reg));
        x86_emit_jump_label(s, -1, stub.target);
    }
    return true;
}
