// Register state at labels: what the edges into a label agree on, or the
// whole state of the one branch that reaches it.
#include <cstring>

#include "tcg/codegen-internal.h"

// Labels of the block being generated. A label that only forward branches and
// the fall-through reach keeps the registers on which all its incoming edges
// agree; one reached by a backward branch starts with every value in memory.
LabelEntry label_entries[TCG_MAX_LABELS];

// The register of a synced global or local temp, or -1.
static int synced_place(const TcgContext *s, int i)
{
    const TcgTemp *ts = &s->temps[i];
    if (ts->val_kind != VAL_REG || (ts->flags & TEMP_IS_FIXED) ||
        (i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL)))
        return -1;
    return int(ts->reg);
}

// Records the current (synced) state as an edge into a forward label: a value
// stays in a register only when every edge has it in the same one.
void label_record_edge(TcgContext *s, int label)
{
    LabelEntry *l = &label_entries[label];
    if (!l->regs) {
        l->regs = static_cast<int8_t *>(pool_alloc(size_t(s->temp_count)));
        for (int i = 0; i < s->temp_count; i++)
            l->regs[i] = int8_t(synced_place(s, i));
        return;
    }
    for (int i = 0; i < s->temp_count; i++)
        if (l->regs[i] != synced_place(s, i))
            l->regs[i] = -1;
}

// The state that a label takes over covers the named globals and the temps:
// any other global is in memory at both ends.
template <typename F> static void for_each_state_temp(const TcgContext *s, F &&f)
{
    for_each_named_global(s, f);
    for (int i = s->global_count, n = s->temp_count; i < n; i++)
        f(i);
}

// The state at a label: what all its edges agree on (nothing for a label
// reached by a backward branch), everything else in memory.
void label_enter(TcgContext *s, int label)
{
    const int8_t *regs = label_entries[label].back_edge ? nullptr : label_entries[label].regs;
    for (int32_t &owner : s->reg_owner)
        owner = -1;
    pinned_globals_forget_synced(s);
    for (int i = 0; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_FIXED)
            continue;
        if (i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL))
            ts->val_kind = VAL_DEAD;
        else if (regs && regs[i] >= 0)
            temp_set_reg(s, i, regs[i], true);
        else
            ts->val_kind = VAL_MEM;
    }
}

bool label_single_edge(const LabelEntry *l) { return !l->back_edge && l->branches == 1 && !l->fall_through; }

// The branch into a label that only it reaches: ordinary temps die (their
// registers stay as they are for the branch's operands), and the label gets
// everything else as it is (the state holds nothing of the ordinary temps,
// which are dead there).
void label_record_state(TcgContext *s, int label)
{
    auto *state = static_cast<TempState *>(pool_alloc(sizeof(TempState) * size_t(s->temp_count)));
    auto record = [s, state](int i) {
        const TcgTemp *ts = &s->temps[i];
        state[i] = {ts->val_kind, ts->reg, ts->val, uint8_t((ts->flags & TEMP_MEM_SYNCED) != 0)};
    };
    for_each_named_global(s, record);
    for (int i = s->global_count, n = s->temp_count; i < n; i++) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_LOCAL) {
            record(i);
        } else {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == i)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    label_entries[label].state = state;
}

void label_enter_state(TcgContext *s, const TempState *state)
{
    for (int32_t &owner : s->reg_owner)
        owner = -1;
    pinned_globals_forget_synced(s);
    auto enter = [s, state](int i) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_FIXED)
            return;
        const TempState &st = state[i];
        if (st.val_kind == VAL_REG) {
            temp_set_reg(s, i, int(st.reg), st.synced != 0);
        } else {
            ts->val_kind = st.val_kind;
            ts->val = st.val;
        }
    };
    for_each_named_global(s, enter);
    for (int i = s->global_count, n = s->temp_count; i < n; i++) {
        if (s->temps[i].flags & TEMP_IS_LOCAL)
            enter(i);
        else
            s->temps[i].val_kind = VAL_DEAD;
    }
}

// A label that one forward branch and the fall-through reach: a join.
bool label_join_edge(const LabelEntry *l) { return !l->back_edge && l->branches == 1 && l->fall_through; }

// The branch into a join: constants and local temps go to memory (and
// discarded globals are taken to be there, as at other labels), and the
// label gets the registers of the globals as they are (values newer than
// memory included), which the fall-through takes on at the label.
void label_record_join(TcgContext *s, int label, uint32_t allocated)
{
    for_each_state_temp(s, [s, allocated](int i) {
        const TcgTemp *ts = &s->temps[i];
        if ((i < s->global_count && ts->val_kind != VAL_REG) || (ts->flags & TEMP_IS_LOCAL))
            temp_save(s, i, allocated);
    });
    label_record_state(s, label);
}

// The fall-through reaches a join: a global that the branch left newer than
// memory, or in a register that it is in here too, goes to that register,
// any other to memory (one dead at the label as it is); it is newer than
// memory when it is on either way.
void label_enter_join(TcgContext *s, int label)
{
    const LabelEntry *l = &label_entries[label];
    const TempState *state = l->state;
    auto *regs = static_cast<int8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(regs, -1, size_t(s->temp_count));
    for_each_state_temp(s, [s, l, state, regs](int i) {
        TcgTemp *ts = &s->temps[i];
        if (i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL)) {
            temp_release(s, i);
        } else if (ts->flags & TEMP_IS_FIXED) {
            return;
        } else if (i < s->global_count && l->dead_globals && l->dead_globals[i]) {
            temp_release(s, i);
            ts->val_kind = VAL_MEM;
        } else if (i < s->global_count && state[i].val_kind == VAL_REG &&
                   (!state[i].synced || ts->val_kind == VAL_REG)) {
            regs[i] = int8_t(state[i].reg);
        } else {
            temp_save(s, i, s->reserved_regs);
        }
    });
    globals_move_to_regs(s, regs);
    for_each_named_global(s, [s, state, regs](int i) {
        if (regs[i] >= 0 && !state[i].synced)
            s->temps[i].flags &= uint8_t(~TEMP_MEM_SYNCED);
    });
    pinned_globals_forget_synced(s);
}

extern "C" void label_resolve(TcgLabel *labels, int label, uint8_t *address)
{
    TcgLabel *l = &labels[label];
    if (l->resolved)
        codegen_fatal();
    x86_join_point();
    for (TcgRelocation *r = l->target.pending; r; r = r->next)
        x86_patch_reloc(r->field, r->type, int64_t(intptr_t(address)), r->addend);
    l->resolved = 1;
    l->target.address = address;
}
