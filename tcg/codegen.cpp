// Code-generation driver: optimisation, liveness, and register allocation op
// by op while the back end emits each op's host code.
#include <cstring>

#include "util/debug-log.h"
#include "tcg/tcg-internal.h"

#define FATAL() codegen_fatal("tcg/tcg")

static inline bool arg_dead(uint16_t mask, int k) { return (mask >> k) & 1; }

// Mask bit of a move into a global that no later op of the block reads before
// writing it again.
constexpr uint16_t MOV_DEST_UNREAD = 0x8000;
// Mask bit of a move from a global that no later op reads before writing it.
constexpr uint16_t MOV_SRC_UNREAD = 0x4000;

// Labels of the block being generated. A label that only forward branches and
// the fall-through reach keeps the registers on which all its incoming edges
// agree; one reached by a backward branch starts with every value in memory.
namespace {
// Where a temp is, as a label that one branch reaches takes it over.
struct TempState {
    uint32_t val_kind;
    uint32_t reg;
    int64_t val;
    uint8_t synced;
};
struct LabelEntry {
    uint8_t back_edge; // a branch to it follows it in the op stream
    uint8_t placed;    // liveness: its set_label has been seen (walking backward)
    // Per temp, the register that holds it on every edge recorded so far
    // (its memory is synced) or -1; null until the first forward edge.
    int8_t *regs;
    // A loop head: per temp, the register it has at the head (its memory
    // may be older) or -1; else null. The head's test of the requests
    // (the field's offset), the code that leaves on a request and the body.
    int8_t *loop_regs;
    int64_t loop_request_offset;
    const uint8_t *loop_exit, *loop_body;
    // Liveness: the branches to it, and whether the op before it can fall
    // through. A forward label that one branch alone reaches takes the
    // state of that branch as it is (values newer than memory included).
    uint16_t branches;
    uint8_t fall_through;
    // That state, recorded at the branch.
    TempState *state;
};
LabelEntry label_entries[TCG_MAX_LABELS];
// Per temp, the register of the loop that keeps it, or -1.
int8_t loop_reg_of[TCG_MAX_TEMPS];
// The op being generated can be reached (no br or block exit since the last label).
bool code_reachable;
// Per global, whether an op of the block asks for it in a vector register.
uint8_t global_vector_use[TCG_MAX_TEMPS];
// The registers of the globals of the loop being generated.
uint32_t loop_regs_mask;
// The registers that loop body ops' outputs are hinted to (see loop_plan_hints).
struct OutputHint {
    int8_t reg;     // or -1
    int16_t global; // the global moved into, or -1
};
struct LoopHints {
    int first_op, count; // the ops covered, from the first op of the body
    OutputHint *hints;
};
LoopHints loop_hints;
// The op being generated.
int current_op_index;
} // namespace

static bool is_label_branch(int opc)
{
    return opc == INDEX_op_br || opc == INDEX_op_brcond_i32 || opc == INDEX_op_brcond_i64;
}

static bool is_mov(int opc) { return opc == INDEX_op_mov_i32 || opc == INDEX_op_mov_i64; }

// The argument takes a vector register only.
static bool asks_vector(const TcgArgConstraint *ct) { return (ct->kind & CT_REG) && !(ct->regs & ~TCG_TARGET_VECTOR_REGS); }

// ---------------------------------------------------------------------------
// Liveness
// ---------------------------------------------------------------------------
static void liveness_block_end(TcgContext *s, uint8_t *dead)
{
    memset(dead, 0, s->global_count);
    for (int i = s->global_count; i < s->temp_count; i++)
        dead[i] = (s->temps[i].flags & TEMP_IS_LOCAL) ? 0 : 1;
}

static void liveness_globals_live(TcgContext *s, uint8_t *dead) { memset(dead, 0, s->global_count); }

// Turns the op at index into nopn (or nop) over its nb_args words at args.
static void make_nop(int op_index, uint64_t *args, int nb_args)
{
    if (nb_args == 0) {
        gen_opc_buf[op_index] = INDEX_op_nop;
        return;
    }
    gen_opc_buf[op_index] = INDEX_op_nopn;
    args[0] = uint64_t(nb_args);
    args[nb_args - 1] = uint64_t(nb_args);
}

extern "C" void liveness_analysis(TcgContext *s)
{
    gen_opc_ptr++; // past the end op
    int nb_ops = int(gen_opc_ptr - gen_opc_buf);
    s->dead_arg_masks = static_cast<uint16_t *>(pool_alloc(sizeof(uint16_t) * nb_ops));
    auto *dead = static_cast<uint8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(dead, 1, size_t(s->temp_count));
    // Whether an op after the current one reads the temp.
    auto *read_later = static_cast<uint8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(read_later, 0, size_t(s->temp_count));
    memset(label_entries, 0, sizeof(LabelEntry) * size_t(s->label_count));
    memset(global_vector_use, 0, size_t(s->global_count));

    uint64_t *args = gen_opparam_ptr;
    for (int op_index = nb_ops - 1; op_index >= 0; op_index--) {
        int op = gen_opc_buf[op_index];
        const TcgOpDefinition *def = &tcg_op_defs[op];
        uint16_t mask = 0;
        switch (op) {
        case INDEX_op_end:
            break;
        case INDEX_op_nopn:
            args -= args[-1];
            break;
        case INDEX_op_debug_insn_start:
            args -= def->n_args;
            break;
        case INDEX_op_discard:
            args -= 1;
            dead[args[0]] = 1;
            break;
        case INDEX_op_set_label: {
            args -= 1;
            LabelEntry *l = &label_entries[args[0]];
            l->placed = 1;
            int before = op_index > 0 ? int(gen_opc_buf[op_index - 1]) : int(INDEX_op_end);
            l->fall_through = !(before == INDEX_op_br || before == INDEX_op_exit_tb || before == INDEX_op_jmp);
            liveness_block_end(s, dead);
            break;
        }
        case INDEX_op_zorv_loop_start:
            args -= def->n_args;
            label_entries[args[0]].placed = 1;
            liveness_block_end(s, dead);
            break;
        case INDEX_op_call: {
            int nb_args = int(args[-1]);
            args -= nb_args;
            int nb_oargs = int(args[0] >> 16), nb_iargs = int(args[0] & 0xffff);
            uint64_t *a = args + 1;
            uint64_t flags = a[nb_oargs + nb_iargs];
            if (flags & CALL_FLAG_PURE) {
                bool all_dead = true;
                for (int i = 0; i < nb_oargs; i++)
                    all_dead &= dead[a[i]] != 0;
                if (all_dead) {
                    make_nop(op_index, args, nb_args);
                    break;
                }
            }
            for (int i = 0; i < nb_oargs; i++) {
                if (dead[a[i]])
                    mask |= uint16_t(1u << i);
                dead[a[i]] = 1;
                read_later[a[i]] = 0;
            }
            if (!(flags & CALL_FLAG_NO_GLOBALS))
                liveness_globals_live(s, dead);
            for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
                auto t = int64_t(a[i]);
                if (t < 0)
                    continue;
                if (dead[t])
                    mask |= uint16_t(1u << i);
                dead[t] = 0;
                read_later[t] = 1;
            }
            s->dead_arg_masks[op_index] = mask;
            break;
        }
        default: {
            args -= def->n_args;
            int nb_oargs = def->n_out, nb_iargs = def->n_in;
            for (int i = 0; i < nb_oargs + nb_iargs; i++) {
                const TcgArgConstraint *ct = &def->args_ct[i];
                if (int(args[i]) < s->global_count && asks_vector(ct))
                    global_vector_use[args[i]] = 1;
            }
            if (is_label_branch(op)) {
                LabelEntry *l = &label_entries[args[def->n_args - 1]];
                if (!l->placed)
                    l->back_edge = 1;
                l->branches++;
            }
            if (nb_oargs > 0 && !(def->flags & OPF_SIDE_EFFECTS)) {
                bool all_dead = true;
                for (int i = 0; i < nb_oargs; i++)
                    all_dead &= dead[args[i]] != 0;
                if (all_dead) {
                    make_nop(op_index, args, def->n_args);
                    break;
                }
            }
            if (is_mov(op)) {
                if (int(args[0]) < s->global_count && !read_later[args[0]])
                    mask |= MOV_DEST_UNREAD;
                if (int(args[1]) < s->global_count && !read_later[args[1]])
                    mask |= MOV_SRC_UNREAD;
            }
            for (int i = 0; i < nb_oargs; i++) {
                if (dead[args[i]])
                    mask |= uint16_t(1u << i);
                dead[args[i]] = 1;
                read_later[args[i]] = 0;
            }
            if (def->flags & OPF_BLOCK_END)
                liveness_block_end(s, dead);
            else if (def->flags & OPF_CALL_CLOBBER)
                liveness_globals_live(s, dead);
            for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
                if (dead[args[i]])
                    mask |= uint16_t(1u << i);
                dead[args[i]] = 0;
                read_later[args[i]] = 1;
            }
            s->dead_arg_masks[op_index] = mask;
            break;
        }
        }
    }
    if (args != gen_opparam_buf)
        FATAL();
}

// ---------------------------------------------------------------------------
// Register allocation
// ---------------------------------------------------------------------------
extern "C" void regalloc_block_begin(TcgContext *s)
{
    for (int i = 0; i < s->global_count; i++) {
        TcgTemp *ts = &s->temps[i];
        ts->val_kind = (ts->flags & TEMP_IS_FIXED) ? VAL_REG : VAL_MEM;
    }
    for (int i = s->global_count; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        ts->val_kind = VAL_DEAD;
        ts->flags &= uint8_t(~(TEMP_IS_FIXED | TEMP_HAS_SLOT));
    }
    for (int32_t &owner : s->reg_owner)
        owner = -1;
    memset(loop_reg_of, -1, size_t(s->temp_count));
    loop_hints = {0, 0, nullptr};
    loop_regs_mask = 0;
    for (int i = 0; i < s->label_count; i++) {
        label_entries[i].regs = nullptr;
        label_entries[i].loop_regs = nullptr;
        label_entries[i].state = nullptr;
    }
    code_reachable = true;
}

extern "C" void temp_alloc_frame_slot(TcgContext *s, int temp)
{
    TcgTemp *ts = &s->temps[temp];
    s->frame_cursor = (s->frame_cursor + 7) & ~int64_t(7);
    if (s->frame_cursor + 8 > s->frame_end)
        FATAL();
    ts->mem_base = uint32_t(s->frame_reg);
    ts->mem_offset = s->frame_cursor;
    ts->flags |= TEMP_HAS_SLOT;
    s->frame_cursor += 8;
}

extern "C" void reg_spill(TcgContext *s, int reg)
{
    int t = s->reg_owner[reg];
    if (t < 0)
        return;
    TcgTemp *ts = &s->temps[t];
    if (!(ts->flags & TEMP_MEM_SYNCED)) {
        if (!(ts->flags & TEMP_HAS_SLOT))
            temp_alloc_frame_slot(s, t);
        x86_emit_store(s, ts->value_type, reg, int(ts->mem_base), ts->mem_offset);
    }
    ts->val_kind = VAL_MEM;
    s->reg_owner[reg] = -1;
}

extern "C" int reg_alloc(TcgContext *s, uint32_t wanted, uint32_t excluded)
{
    uint32_t candidates = wanted & ~excluded;
    // A free register that no loop global keeps comes first: the global
    // then finds its own free when it comes back to it.
    for (int pass = loop_regs_mask ? 0 : 1; pass < 2; pass++) {
        const uint32_t allowed = pass ? candidates : candidates & ~loop_regs_mask;
        for (int reg : tcg_target_reg_alloc_order)
            if ((allowed >> reg) & 1 && s->reg_owner[reg] < 0)
                return reg;
    }
    for (int reg : tcg_target_reg_alloc_order)
        if ((candidates >> reg) & 1) {
            reg_spill(s, reg);
            return reg;
        }
    FATAL();
}

// Loads a temp kept in memory into reg (a slot is made for a temp that has
// none, so that a read of a never-written local stays inside the frame).
static void temp_load_as(TcgContext *s, int temp, uint32_t type, int reg)
{
    TcgTemp *ts = &s->temps[temp];
    if (!(ts->flags & TEMP_HAS_SLOT))
        temp_alloc_frame_slot(s, temp);
    x86_emit_load(s, type, reg, int(ts->mem_base), ts->mem_offset);
}

static void temp_load_from_memory(TcgContext *s, int temp, int reg)
{
    temp_load_as(s, temp, s->temps[temp].value_type, reg);
}

static void temp_set_reg(TcgContext *s, int temp, int reg, bool synced)
{
    TcgTemp *ts = &s->temps[temp];
    ts->val_kind = VAL_REG;
    ts->reg = uint32_t(reg);
    ts->flags = uint8_t(synced ? (ts->flags | TEMP_MEM_SYNCED) : (ts->flags & ~TEMP_MEM_SYNCED));
    s->reg_owner[reg] = temp;
}

static void temp_release(TcgContext *s, int temp)
{
    TcgTemp *ts = &s->temps[temp];
    if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == temp)
        s->reg_owner[ts->reg] = -1;
    ts->val_kind = VAL_DEAD;
}

extern "C" void temp_save(TcgContext *s, int temp, uint32_t allocated)
{
    TcgTemp *ts = &s->temps[temp];
    if (ts->flags & TEMP_IS_FIXED)
        return;
    switch (ts->val_kind) {
    case VAL_REG:
        reg_spill(s, int(ts->reg));
        break;
    case VAL_MEM:
        break;
    case VAL_CONST: {
        if (!(ts->flags & TEMP_HAS_SLOT))
            temp_alloc_frame_slot(s, temp);
        if (!x86_emit_store_imm(s, ts->value_type, ts->val, int(ts->mem_base), ts->mem_offset)) {
            int reg = reg_alloc(s, tcg_target_available_regs[ts->value_type], allocated);
            x86_emit_movi(s, ts->value_type, reg, ts->val);
            x86_emit_store(s, ts->value_type, reg, int(ts->mem_base), ts->mem_offset);
        }
        ts->val_kind = VAL_MEM;
        break;
    }
    case VAL_DEAD:
        ts->val_kind = VAL_MEM;
        break;
    default:
        FATAL();
    }
}

extern "C" void globals_save(TcgContext *s, uint32_t allocated)
{
    for (int i = 0; i < s->global_count; i++)
        temp_save(s, i, allocated);
}

extern "C" void regalloc_block_end(TcgContext *s, uint32_t allocated)
{
    for (int i = s->global_count; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_LOCAL) {
            temp_save(s, i, allocated);
        } else {
            if (ts->val_kind == VAL_REG)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    globals_save(s, allocated);
}

// At a branch: every global and local temp whose register or constant is newer
// than its memory is written back, so that memory is right on every path; the
// registers stay valid copies on the fall-through. Ordinary temps die.
static void regalloc_sync(TcgContext *s, uint32_t allocated)
{
    for (int i = s->global_count; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (!(ts->flags & TEMP_IS_LOCAL)) {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == i)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    for (int i = 0; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if ((i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL)) || (ts->flags & TEMP_IS_FIXED))
            continue;
        if (ts->val_kind != VAL_REG) {
            temp_save(s, i, allocated);
        } else if (!(ts->flags & TEMP_MEM_SYNCED)) {
            if (!(ts->flags & TEMP_HAS_SLOT))
                temp_alloc_frame_slot(s, i);
            x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
            ts->flags |= TEMP_MEM_SYNCED;
        }
    }
}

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
static void label_record_edge(TcgContext *s, int label)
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

// The state at a label: what all its edges agree on (nothing for a label
// reached by a backward branch), everything else in memory.
static void label_enter(TcgContext *s, int label)
{
    const int8_t *regs = label_entries[label].back_edge ? nullptr : label_entries[label].regs;
    for (int32_t &owner : s->reg_owner)
        owner = -1;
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

static bool label_single_edge(const LabelEntry *l) { return !l->back_edge && l->branches == 1 && !l->fall_through; }

// The branch into a label that only it reaches: ordinary temps die (their
// registers stay as they are for the branch's operands), and the label gets
// everything else as it is.
static void label_record_state(TcgContext *s, int label)
{
    auto *state = static_cast<TempState *>(pool_alloc(sizeof(TempState) * size_t(s->temp_count)));
    for (int i = 0; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (i >= s->global_count && !(ts->flags & TEMP_IS_LOCAL)) {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == i)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
        state[i] = {ts->val_kind, ts->reg, ts->val, uint8_t((ts->flags & TEMP_MEM_SYNCED) != 0)};
    }
    label_entries[label].state = state;
}

static void label_enter_state(TcgContext *s, const TempState *state)
{
    for (int32_t &owner : s->reg_owner)
        owner = -1;
    for (int i = 0; i < s->temp_count; i++) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_FIXED)
            continue;
        const TempState &st = state[i];
        if (st.val_kind == VAL_REG) {
            temp_set_reg(s, i, int(st.reg), st.synced != 0);
        } else {
            ts->val_kind = st.val_kind;
            ts->val = st.val;
        }
    }
}

extern "C" void label_resolve(TcgLabel *labels, int label, uint8_t *address)
{
    TcgLabel *l = &labels[label];
    if (l->resolved)
        FATAL();
    x86_flags_forget();
    for (TcgRelocation *r = l->target.pending; r; r = r->next)
        x86_patch_reloc(r->field, r->type, int64_t(intptr_t(address)), r->addend);
    l->resolved = 1;
    l->target.address = address;
}

extern "C" int constraint_priority(const TcgArgConstraint *constraints, int arg)
{
    const TcgArgConstraint *ct = &constraints[arg];
    if (ct->kind & CT_OUTPUT_ALIAS)
        return TCG_TARGET_NB_REGS;
    if (!(ct->kind & CT_REG))
        return 0;
    return TCG_TARGET_NB_REGS + 1 - __builtin_popcount(ct->regs);
}

extern "C" void constraint_sort_args(TcgOpDefinition *def, int first, int count)
{
    int *a = def->sorted_args + first;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (constraint_priority(def->args_ct, a[j]) > constraint_priority(def->args_ct, a[i])) {
                int t = a[i];
                a[i] = a[j];
                a[j] = t;
            }
}

// A constant into reg: a vector register takes any but zero through a
// general register outside allocated.
static void load_constant(TcgContext *s, uint32_t type, int reg, int64_t value, uint32_t allocated)
{
    if (tcg_is_vector_reg(reg) && value != 0) {
        int scratch = reg_alloc(s, tcg_target_available_regs[type], allocated | (1u << reg));
        x86_emit_movi(s, type, scratch, value);
        x86_emit_mov(s, type, reg, scratch);
        return;
    }
    x86_emit_movi(s, type, reg, value);
}

static void regalloc_movi(TcgContext *s, const uint64_t *args)
{
    int dest = int(args[0]);
    TcgTemp *ots = &s->temps[dest];
    if (ots->flags & TEMP_IS_FIXED) {
        x86_emit_movi(s, ots->value_type, int(ots->reg), int64_t(args[1]));
        return;
    }
    if (ots->val_kind == VAL_REG)
        s->reg_owner[ots->reg] = -1;
    ots->val_kind = VAL_CONST;
    ots->val = int64_t(args[1]);
}

static void regalloc_mov(TcgContext *s, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask)
{
    int dest = int(args[0]), src = int(args[1]);
    TcgTemp *ots = &s->temps[dest], *ts = &s->temps[src];
    bool fixed = (ots->flags & TEMP_IS_FIXED) || (ts->flags & TEMP_IS_FIXED);
    const bool wide_mov = (def->flags & OPF_64BIT) && ts->value_type == TCG_TYPE_I64 && ots->value_type == TCG_TYPE_I64;
    int reg;
    switch (ts->val_kind) {
    case VAL_REG:
        if ((mask & MOV_DEST_UNREAD) && !(ots->flags & TEMP_IS_FIXED) && !arg_dead(mask, 1) &&
            loop_reg_of[dest] < 0) {
            // The source stays in its register; nothing reads the global
            // again, so it goes to memory at once instead of into a copy.
            if (ots->val_kind == VAL_REG && s->reg_owner[ots->reg] == dest)
                s->reg_owner[ots->reg] = -1;
            x86_emit_store(s, ots->value_type, int(ts->reg), int(ots->mem_base), ots->mem_offset);
            ots->val_kind = VAL_MEM;
            return;
        }
        if (!arg_dead(mask, 1) && !fixed && src < s->global_count && ots->value_type == ts->value_type &&
            ((ts->flags & TEMP_MEM_SYNCED) || (mask & MOV_SRC_UNREAD)) && loop_reg_of[src] < 0) {
            // The copy takes the global's register and the global goes to
            // memory: when memory already holds it, at the cost of a reload
            // if it is read again; else it is not read again, and the store
            // it needs anyway comes instead of a move.
            if (!(ts->flags & TEMP_MEM_SYNCED))
                x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
            reg = int(ts->reg);
            s->reg_owner[reg] = -1;
            ts->val_kind = VAL_MEM;
            if (ots->val_kind == VAL_REG && s->reg_owner[ots->reg] == dest)
                s->reg_owner[ots->reg] = -1;
        } else if (!arg_dead(mask, 1) || fixed) {
            const int loop_reg = loop_reg_of[dest];
            // A double in a vector register is copied into another one.
            const bool vector = wide_mov && tcg_is_vector_reg(int(ts->reg));
            if (ots->val_kind == VAL_REG)
                reg = int(ots->reg);
            else if (loop_reg >= 0 && (wide_mov || !tcg_is_vector_reg(loop_reg)) && s->reg_owner[loop_reg] < 0)
                reg = loop_reg;
            else if (loop_reg >= 0 && !tcg_is_vector_reg(loop_reg) && s->reg_owner[loop_reg] == src &&
                     src >= s->global_count && ots->value_type == ts->value_type && !fixed) {
                // A temp computed in the register of the loop global it is
                // moved into and read again: the temp moves out instead, so
                // that the back edge finds the global in place.
                const int other = reg_alloc(s, def->args_ct[0].regs, s->reserved_regs | (1u << loop_reg));
                x86_emit_mov(s, ts->value_type, other, loop_reg);
                temp_set_reg(s, src, other, (ts->flags & TEMP_MEM_SYNCED) != 0);
                temp_set_reg(s, dest, loop_reg, false);
                return;
            } else
                // The low half of a 64-bit value needs the move that clears
                // the upper half: the source's register is not taken over.
                reg = reg_alloc(s, vector ? TCG_TARGET_VECTOR_REGS : def->args_ct[0].regs,
                                s->reserved_regs | (ots->value_type != ts->value_type ? 1u << ts->reg : 0));
            if (reg != int(ts->reg))
                x86_emit_mov(s, ots->value_type, reg, int(ts->reg));
            if (arg_dead(mask, 1) && !(ts->flags & TEMP_IS_FIXED))
                temp_release(s, src);
        } else if (tcg_is_vector_reg(int(ts->reg)) &&
                   !((def->flags & OPF_64BIT) && ots->value_type == TCG_TYPE_I64)) {
            // The low half of a value in a vector register: into a general one.
            reg = ots->val_kind == VAL_REG ? int(ots->reg) : reg_alloc(s, def->args_ct[0].regs, s->reserved_regs);
            x86_emit_mov(s, TCG_TYPE_I32, reg, int(ts->reg));
            temp_release(s, src);
        } else {
            if (ots->val_kind == VAL_REG)
                s->reg_owner[ots->reg] = -1;
            reg = int(ts->reg);
            s->reg_owner[reg] = -1;
            ts->val_kind = VAL_DEAD;
            // The low half of a 64-bit value: the upper half is cleared, as
            // every 32-bit value has it.
            if (!(def->flags & OPF_64BIT) && ts->value_type == TCG_TYPE_I64) {
                const int64_t ext_args[2] = {reg, reg};
                const int ext_const[2] = {0, 0};
                x86_emit_op(s, INDEX_op_ext32u_i64, ext_args, ext_const);
            }
        }
        break;
    case VAL_MEM:
        // A global that the block's vector ops read goes into a vector register.
        reg = ots->val_kind == VAL_REG ? int(ots->reg)
                                       : reg_alloc(s,
                                                   wide_mov && src < s->global_count && global_vector_use[src]
                                                       ? TCG_TARGET_VECTOR_REGS
                                                       : def->args_ct[0].regs,
                                                   s->reserved_regs);
        temp_load_as(s, src, (def->flags & OPF_64BIT) ? ts->value_type : TCG_TYPE_I32, reg);
        break;
    case VAL_CONST:
        if (ots->flags & TEMP_IS_FIXED) {
            x86_emit_movi(s, ots->value_type, int(ots->reg), ts->val);
        } else {
            if (ots->val_kind == VAL_REG)
                s->reg_owner[ots->reg] = -1;
            ots->val_kind = VAL_CONST;
            ots->val = ts->val;
        }
        return;
    default:
        FATAL();
    }
    if (ots->flags & TEMP_IS_FIXED)
        return;
    temp_set_reg(s, dest, reg, false);
}

static bool const_accepted(const TcgArgConstraint *ct, int64_t value)
{
    if (ct->kind & CT_CONST)
        return true;
    if ((ct->kind & CT_CONST_S32) && value == int32_t(value))
        return true;
    if ((ct->kind & CT_CONST_U32) && value == int64_t(uint32_t(value)))
        return true;
    return false;
}

static bool is_guest_access(int opc) { return opc >= INDEX_op_zorv_ld8u && opc <= INDEX_op_zorv_st64; }

// Where every global is while a guest memory access runs: a guest access does
// not write the globals back, so a host fault inside it reads those kept in
// registers from the fault's register file and those kept as constants from
// here. Recorded only while a state search regenerates a block.
namespace {
struct GlobalPlace {
    uint32_t val_kind;
    uint32_t reg;
    int64_t val;
};
struct AccessPlaces {
    bool recording;
    int op_index; // the guest access whose places are recorded, or -1
    GlobalPlace places[TCG_MAX_TEMPS];
};
AccessPlaces access_places = {false, -1, {}};
} // namespace

static void record_access_places(TcgContext *s)
{
    access_places.op_index = current_op_index;
    for (int i = 0; i < s->global_count; i++) {
        const TcgTemp *ts = &s->temps[i];
        access_places.places[i] = {ts->val_kind, ts->reg, ts->val};
    }
}

extern "C" int codegen_recover_globals(TcgContext *s, int op_index, const uint64_t host_regs[TCG_TARGET_NB_REGS])
{
    if (op_index < 0 || op_index != access_places.op_index)
        return 0;
    for (int i = 0; i < s->global_count; i++) {
        const TcgTemp *ts = &s->temps[i];
        const GlobalPlace &p = access_places.places[i];
        if (ts->flags & TEMP_IS_FIXED)
            continue;
        uint64_t value;
        if (p.val_kind == VAL_REG)
            value = host_regs[p.reg];
        else if (p.val_kind == VAL_CONST)
            value = uint64_t(p.val);
        else
            continue;
        auto *field = reinterpret_cast<uint8_t *>(uintptr_t(host_regs[ts->mem_base]) + uintptr_t(ts->mem_offset));
        if (ts->value_type == TCG_TYPE_I64) {
            memcpy(field, &value, 8);
        } else {
            auto v32 = uint32_t(value);
            memcpy(field, &v32, 4);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Loops inside a block
// ---------------------------------------------------------------------------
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

static int loop_take_reg(bool vector, uint32_t *taken)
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
    for (int reg : kLoopGeneralRegs)
        if (!((*taken >> reg) & 1)) {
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
    uint8_t *vector_use;
};
} // namespace

static void loop_note_temp(const TcgContext *s, int8_t *seen, LoopGlobals *g, int temp, bool vector, bool written)
{
    if (temp < 0 || temp >= s->global_count || (s->temps[temp].flags & TEMP_IS_FIXED))
        return;
    g->vector_use[temp] |= uint8_t(vector);
    if (seen[temp])
        return;
    seen[temp] = 1;
    g->written_first[temp] = uint8_t(written);
    g->order[g->count++] = temp;
}

// The ops of a loop body, from the op after its head up to the branch back:
// their indexes from first on, and where each one's arguments start.
namespace {
struct LoopBody {
    int first, count;
    const uint64_t **args;
};
} // namespace

static LoopBody loop_body(int op_index, const uint64_t *args)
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
        if (opc == INDEX_op_nopn)
            a += a[0];
        else if (opc == INDEX_op_call)
            a += (a[0] >> 16) + (a[0] & 0xffff) + 3;
        else if (opc == INDEX_op_discard || opc == INDEX_op_set_label)
            a += 1;
        else
            a += tcg_op_defs[opc].n_args;
    }
    return body;
}

// Chooses the registers of the loop: regs[temp] is a register or -1.
static void loop_choose_regs(TcgContext *s, const LoopBody &body, int8_t *regs)
{
    const auto n = size_t(s->global_count);
    LoopGlobals g = {static_cast<int *>(pool_alloc(sizeof(int) * n)), 0, static_cast<uint8_t *>(pool_alloc(n)),
                     static_cast<uint8_t *>(pool_alloc(n))};
    memset(g.vector_use, 0, n);
    // regs[] marks the globals seen until the registers are chosen.
    memset(regs, 0, size_t(s->temp_count));
    // Per temp, whether the op that last wrote it gave it a vector register.
    auto *vector_value = static_cast<uint8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(vector_value, 0, size_t(s->temp_count));
    bool calls = false;
    for (int i = 0; i < body.count; i++) {
        const int opc = gen_opc_buf[body.first + i];
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        const uint64_t *args = body.args[i];
        if (opc == INDEX_op_nopn || opc == INDEX_op_discard || opc == INDEX_op_set_label)
            continue;
        if (opc == INDEX_op_call) {
            int nb_oargs = int(args[0] >> 16), nb_iargs = int(args[0] & 0xffff);
            for (int k = 0; k < nb_oargs + nb_iargs - 1; k++)
                loop_note_temp(s, regs, &g, int(int64_t(args[1 + k])), false, k < nb_oargs);
            calls = true;
            continue;
        }
        for (int k = def->n_out + def->n_in - 1; k >= 0; k--) {
            // A move passes on the class of the value it moves.
            const bool vector = is_mov(opc) && k == 0 ? vector_value[args[1]] != 0 : asks_vector(&def->args_ct[k]);
            if (k < def->n_out)
                vector_value[args[k]] = uint8_t(vector);
            loop_note_temp(s, regs, &g, int(args[k]), vector, k < def->n_out);
        }
        calls |= (def->flags & OPF_CALL_CLOBBER) && !is_guest_access(opc);
    }
    memset(regs, -1, size_t(s->temp_count));
    uint32_t taken = s->reserved_regs;
    // A call writes every global back, and the back edge would reload those
    // written first only to have them overwritten.
    for (int written_first = 0; written_first <= (calls ? 0 : 1); written_first++)
        for (int k = 0; k < g.count; k++) {
            const int temp = g.order[k];
            if (g.written_first[temp] == written_first)
                regs[temp] = int8_t(loop_take_reg(g.vector_use[temp] != 0, &taken));
        }
}

// Inside a loop, an op whose output is moved into a loop global right after
// (only moves that leave that global alone in between, the output dying at
// the move) computes it in the global's register: the move then costs
// nothing and the back edge finds the global in place. When the global still
// holds that register, an op that cannot fault or leave the block takes it
// over, since nothing reads the old value before the move replaces it.
static void loop_plan_hints(TcgContext *s, const LoopBody &body, const int8_t *regs)
{
    const int first = body.first, end = body.first + body.count;
    const uint64_t *const *op_args = body.args;
    auto *hints = static_cast<OutputHint *>(pool_alloc(sizeof(OutputHint) * size_t(body.count + 1)));
    for (int i = 0; i < body.count; i++)
        hints[i] = {-1, -1};
    for (int j = first; j < end; j++) {
        const int opc = gen_opc_buf[j];
        if (!is_mov(opc))
            continue;
        const uint64_t *a = op_args[j - first];
        const int global = int(a[0]), temp = int(a[1]);
        if (global >= s->global_count || regs[global] < 0 || temp < s->global_count ||
            (s->temps[temp].flags & TEMP_IS_LOCAL) || !arg_dead(s->dead_arg_masks[j], 1))
            continue;
        for (int d = j - 1; d >= first; d--) {
            const int dopc = gen_opc_buf[d];
            const uint64_t *da = op_args[d - first];
            if (is_mov(dopc) || dopc == INDEX_op_movi_i32 || dopc == INDEX_op_movi_i64) {
                if (int(da[0]) == global || int(da[0]) == temp || (is_mov(dopc) && int(da[1]) == global))
                    break;
                continue;
            }
            const TcgOpDefinition *def = &tcg_op_defs[dopc];
            if (dopc != INDEX_op_call && dopc != INDEX_op_nopn && def->n_out >= 1 && int(da[0]) == temp &&
                !(def->flags & OPF_BLOCK_END) && !is_label_branch(dopc))
                hints[d - first] = {regs[global], int16_t(global)};
            break;
        }
    }
    loop_hints = {first, body.count, hints};
}

static const OutputHint *output_hint(int op_index)
{
    const int k = op_index - loop_hints.first_op;
    return k >= 0 && k < loop_hints.count && loop_hints.hints[k].reg >= 0 ? &loop_hints.hints[k] : nullptr;
}

// The hinted register of the op's output, if it may take it (its class in
// wanted, outside excluded), freeing it from the global it is hinted for.
static int take_output_hint(TcgContext *s, const TcgOpDefinition *def, const uint64_t *args, uint32_t wanted,
                            uint32_t excluded)
{
    const OutputHint *h = output_hint(current_op_index);
    if (!h || !(((wanted & ~excluded) >> h->reg) & 1))
        return -1;
    const int owner = s->reg_owner[h->reg];
    if (owner < 0)
        return h->reg;
    if (owner != h->global || (def->flags & (OPF_SIDE_EFFECTS | OPF_CALL_CLOBBER)))
        return -1;
    for (int k = def->n_out; k < def->n_out + def->n_in; k++)
        if (int(args[k]) == h->global)
            return -1;
    s->reg_owner[h->reg] = -1;
    s->temps[h->global].val_kind = VAL_DEAD;
    return h->reg;
}

// The head of a loop: the loop's globals are loaded on the way in and are in
// their registers at the head, newer than memory when the back edge brings
// them. Then the test of the requests, which leaves the block with every
// global written back and the PC at the head.
static void regalloc_loop_start(TcgContext *s, int op_index, const uint64_t *args)
{
    const int label = int(args[0]);
    if (code_reachable)
        regalloc_block_end(s, s->reserved_regs);
    auto *regs = static_cast<int8_t *>(pool_alloc(size_t(s->temp_count)));
    const LoopBody body = loop_body(op_index, args);
    loop_choose_regs(s, body, regs);
    label_enter(s, label);
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] >= 0) {
            temp_load_from_memory(s, i, regs[i]);
            temp_set_reg(s, i, regs[i], false);
        }
    label_entries[label].loop_regs = regs;
    memcpy(loop_reg_of, regs, size_t(s->temp_count));
    loop_regs_mask = 0;
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] >= 0)
            loop_regs_mask |= 1u << regs[i];
    loop_plan_hints(s, body, regs);
    code_reachable = true;
    label_resolve(s->labels, label, s->emit_ptr);

    LabelEntry *l = &label_entries[label];
    l->loop_request_offset = int64_t(uint32_t(args[1]));
    uint8_t *no_request = x86_emit_skip_if_zero(s, TCG_AREG0, l->loop_request_offset);
    l->loop_exit = s->emit_ptr;
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] >= 0)
            x86_emit_store(s, s->temps[i].value_type, regs[i], int(s->temps[i].mem_base), s->temps[i].mem_offset);
    x86_emit_store_imm(s, TCG_TYPE_I32, int64_t(args[2]), TCG_AREG0, int64_t(args[1] >> 32));
    const int64_t exit_args[1] = {0};
    const int exit_const[1] = {1};
    x86_emit_op(s, INDEX_op_exit_tb, exit_args, exit_const);
    x86_patch_jump_here(s, no_request);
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
    for (int i = 0; i < s->global_count; i++)
        if (regs[i] < 0)
            temp_save(s, i, s->reserved_regs);
    // A parallel move: each loop global whose register is free goes there;
    // when a cycle leaves none free, one register's holder goes to memory.
    for (;;) {
        bool pending = false, progress = false;
        int blocked = -1;
        for (int i = 0; i < s->global_count; i++) {
            const int reg = regs[i];
            TcgTemp *ts = &s->temps[i];
            if (reg < 0 || (ts->val_kind == VAL_REG && int(ts->reg) == reg))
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

static void regalloc_op(TcgContext *s, int opc, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask)
{
    int64_t new_args[16];
    int const_args[16] = {};
    int nb_oargs = def->n_out, nb_iargs = def->n_in, nb_cargs = def->n_const;
    for (int k = 0; k < nb_cargs; k++)
        new_args[nb_oargs + nb_iargs + k] = int64_t(args[nb_oargs + nb_iargs + k]);

    uint32_t allocated = s->reserved_regs;
    // Inputs whose register the op overwrites while memory holds their value.
    int clobbered[4], nb_clobbered = 0;
    // A 32-bit subtraction of a constant from a value that must be kept:
    // lea into the output's register instead of a copy and a sub.
    int lea_source = -1;
    for (int k = 0; k < nb_iargs; k++) {
        int i = def->sorted_args[nb_oargs + k];
        int arg = int(args[i]);
        const TcgArgConstraint *ct = &def->args_ct[i];
        TcgTemp *ts = &s->temps[arg];
        int reg;
        if (ts->val_kind == VAL_MEM) {
            reg = reg_alloc(s, ct->regs, allocated);
            temp_load_from_memory(s, arg, reg);
            temp_set_reg(s, arg, reg, true);
        } else if (ts->val_kind == VAL_CONST) {
            if (const_accepted(ct, ts->val)) {
                const_args[i] = 1;
                new_args[i] = ts->val;
                continue;
            }
            reg = reg_alloc(s, ct->regs, allocated);
            load_constant(s, ts->value_type, reg, ts->val, allocated);
            if (ct->kind & CT_INPUT_ALIAS) {
                // The op overwrites the register: the temp stays a constant.
                new_args[i] = reg;
                allocated |= 1u << reg;
                continue;
            }
            temp_set_reg(s, arg, reg, false);
        } else if (ts->val_kind != VAL_REG) {
            FATAL();
        }
        reg = int(ts->reg);
        bool copy = !((ct->regs >> reg) & 1);
        if (ct->kind & CT_INPUT_ALIAS) {
            if (ts->flags & TEMP_IS_FIXED) {
                copy |= arg != int(args[ct->alias_index]);
            } else if (!copy && !arg_dead(mask, i)) {
                // A value still used later is copied, unless memory holds it:
                // then the op takes its register and a later use reloads it.
                if ((ts->flags & TEMP_MEM_SYNCED) && nb_clobbered < 4)
                    clobbered[nb_clobbered++] = arg;
                else
                    copy = true;
            }
        }
        if (copy) {
            reg = (ct->kind & CT_INPUT_ALIAS) && ct->alias_index == 0
                      ? take_output_hint(s, def, args, ct->regs, allocated)
                      : -1;
            if (reg < 0)
                reg = reg_alloc(s, ct->regs, allocated);
            const TcgTemp *sub = &s->temps[args[2]];
            if (opc == INDEX_op_sub_i32 && i == nb_oargs && sub->val_kind == VAL_CONST &&
                const_accepted(&def->args_ct[2], sub->val))
                lea_source = int(ts->reg);
            else
                x86_emit_mov(s, ts->value_type, reg, int(ts->reg));
            // A value copied into the other register class for an op that
            // only reads it lives there from now on: its next uses of that
            // class need no copy.
            const int from = int(ts->reg);
            if (!(ct->kind & CT_INPUT_ALIAS) && !(ts->flags & TEMP_IS_FIXED) && loop_reg_of[arg] < 0 &&
                tcg_is_vector_reg(reg) != tcg_is_vector_reg(from) && s->reg_owner[from] == arg &&
                ts->value_type == TCG_TYPE_I64) {
                s->reg_owner[from] = -1;
                temp_set_reg(s, arg, reg, (ts->flags & TEMP_MEM_SYNCED) != 0);
            }
        }
        new_args[i] = reg;
        allocated |= 1u << reg;
    }
    for (int k = 0; k < nb_clobbered; k++) {
        TcgTemp *ts = &s->temps[clobbered[k]];
        if (ts->val_kind == VAL_REG) {
            s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_MEM;
        }
    }

    if (is_label_branch(opc)) {
        int label = int(args[def->n_args - 1]);
        if (label_entries[label].loop_regs) {
            // Only an unconditional branch returns to a loop head: the moves
            // into the head's registers must not touch a compare's operands.
            // The back edge tests the requests itself: a pass costs no jump
            // to the head.
            zorv_assert(opc == INDEX_op_br);
            const LabelEntry *l = &label_entries[label];
            loop_reconcile(s, l->loop_regs);
            x86_emit_test_and_jump(s, TCG_AREG0, l->loop_request_offset, l->loop_body, l->loop_exit);
            code_reachable = false;
            return;
        } else if (label_single_edge(&label_entries[label])) {
            label_record_state(s, label);
        } else {
            regalloc_sync(s, allocated);
            if (!label_entries[label].back_edge)
                label_record_edge(s, label);
        }
    } else if (def->flags & OPF_BLOCK_END) {
        // A direct jump may leave globals to its exit path (see
        // tcg_gen_goto_tb_leaving): marked fixed meanwhile, they stay put.
        const uint64_t left = opc == INDEX_op_goto_tb ? args[0] >> 3 : 0;
        for (uint64_t m = left; m; m &= m - 1)
            s->temps[__builtin_ctzll(m)].flags |= TEMP_IS_FIXED;
        regalloc_block_end(s, allocated);
        for (uint64_t m = left; m; m &= m - 1)
            s->temps[__builtin_ctzll(m)].flags &= uint8_t(~TEMP_IS_FIXED);
        if (opc == INDEX_op_goto_tb)
            new_args[0] = int64_t(args[0] & 7);
    } else {
        for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++)
            if (arg_dead(mask, i) && !(s->temps[args[i]].flags & TEMP_IS_FIXED))
                temp_release(s, int(args[i]));
        if (is_guest_access(opc)) {
            // Only the access's scratch registers are given up; the globals
            // stay where they are (see codegen_recover_globals).
            uint32_t scratch = x86_guest_access_scratch(opc);
            for (int reg = 0; reg < TCG_TARGET_NB_REGS; reg++)
                if ((scratch >> reg) & 1)
                    reg_spill(s, reg);
            if (access_places.recording)
                record_access_places(s);
        } else if (def->flags & OPF_CALL_CLOBBER) {
            for (int reg = 0; reg < TCG_TARGET_NB_REGS; reg++)
                if ((tcg_target_call_clobber_regs >> reg) & 1)
                    reg_spill(s, reg);
            globals_save(s, allocated);
        }
        const uint32_t input_regs = allocated;
        allocated = s->reserved_regs;
        for (int k = 0; k < nb_oargs; k++) {
            int i = def->sorted_args[k];
            int arg = int(args[i]);
            const TcgArgConstraint *ct = &def->args_ct[i];
            TcgTemp *ts = &s->temps[arg];
            int reg;
            if (ct->kind & CT_OUTPUT_ALIAS) {
                reg = int(new_args[ct->alias_index]);
            } else if ((ts->flags & TEMP_IS_FIXED) && ((ct->regs >> ts->reg) & 1)) {
                reg = int(ts->reg);
            } else {
                const uint32_t excluded = (ct->kind & CT_NEW_REG) ? allocated | input_regs : allocated;
                const int loop_reg = loop_reg_of[arg];
                if (loop_reg >= 0 && ((ct->regs & ~excluded) >> loop_reg & 1) &&
                    (s->reg_owner[loop_reg] < 0 || s->reg_owner[loop_reg] == arg))
                    reg = loop_reg;
                else if (i != 0 || (reg = take_output_hint(s, def, args, ct->regs, excluded)) < 0)
                    reg = reg_alloc(s, ct->regs, excluded);
            }
            allocated |= 1u << reg;
            if (!(ts->flags & TEMP_IS_FIXED)) {
                if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == arg)
                    s->reg_owner[ts->reg] = -1;
                if (arg_dead(mask, i))
                    ts->val_kind = VAL_DEAD;
                else
                    temp_set_reg(s, arg, reg, false);
            }
            new_args[i] = reg;
        }
    }

    // A 32-bit value's register already has a zero upper half.
    bool no_code = opc == INDEX_op_ext32u_i64 && new_args[0] == new_args[1] &&
                   s->temps[args[1]].value_type == TCG_TYPE_I32;
    if (lea_source >= 0) {
        const int64_t add_args[3] = {new_args[0], lea_source, -int64_t(int32_t(new_args[2]))};
        const int add_const[3] = {0, 0, 1};
        x86_emit_op(s, INDEX_op_add_i32, add_args, add_const);
    } else if (!no_code) {
        x86_emit_op(s, opc, new_args, const_args);
    }
    if (opc == INDEX_op_br || opc == INDEX_op_exit_tb || opc == INDEX_op_jmp)
        code_reachable = false;

    for (int i = 0; i < nb_oargs; i++) {
        TcgTemp *ts = &s->temps[args[i]];
        if ((ts->flags & TEMP_IS_FIXED) && int(ts->reg) != new_args[i])
            x86_emit_mov(s, ts->value_type, int(ts->reg), int(new_args[i]));
    }
}

// Loads the value of temp into reg for a call argument.
static void load_call_arg(TcgContext *s, int temp, int reg)
{
    TcgTemp *ts = &s->temps[temp];
    switch (ts->val_kind) {
    case VAL_REG:
        x86_emit_mov(s, ts->value_type, reg, int(ts->reg));
        break;
    case VAL_MEM:
        temp_load_from_memory(s, temp, reg);
        break;
    case VAL_CONST:
        x86_emit_movi(s, ts->value_type, reg, ts->val);
        break;
    default:
        FATAL();
    }
}

static int regalloc_call(TcgContext *s, const uint64_t *args, uint16_t mask)
{
    const TcgOpDefinition *def = &tcg_op_defs[INDEX_op_call];
    int nb_oargs = int(args[0] >> 16), nb_iargs = int(args[0] & 0xffff);
    int nb_params = nb_iargs - 1;
    const uint64_t *a = args + 1;
    uint64_t flags = a[nb_oargs + nb_iargs];
    uint32_t allocated = s->reserved_regs;

    // Stack arguments.
    int nb_regs = nb_params < 6 ? nb_params : 6;
    if (nb_params - nb_regs > TCG_TARGET_STACK_ARG_AREA / 8)
        FATAL();
    for (int j = 0; j < nb_params - nb_regs; j++) {
        auto arg = int64_t(a[nb_oargs + 6 + j]);
        if (arg < 0)
            continue;
        TcgTemp *ts = &s->temps[arg];
        int reg;
        if (ts->val_kind == VAL_REG) {
            reg = int(ts->reg);
        } else if (ts->val_kind == VAL_MEM || ts->val_kind == VAL_CONST) {
            reg = reg_alloc(s, tcg_target_available_regs[ts->value_type], allocated);
            load_call_arg(s, int(arg), reg);
        } else {
            FATAL();
        }
        x86_emit_store(s, ts->value_type, reg, TCG_REG_RSP, 8 * j);
    }

    // Register arguments.
    for (int i = 0; i < nb_regs; i++) {
        auto arg = int64_t(a[nb_oargs + i]);
        int reg = tcg_target_call_iarg_regs[i];
        if (arg >= 0) {
            TcgTemp *ts = &s->temps[arg];
            if (!(ts->val_kind == VAL_REG && int(ts->reg) == reg)) {
                reg_spill(s, reg);
                load_call_arg(s, int(arg), reg);
            }
        }
        allocated |= 1u << reg;
    }

    // The function.
    int func_arg = int(a[nb_oargs + nb_iargs - 1]);
    TcgTemp *fts = &s->temps[func_arg];
    const TcgArgConstraint *fct = &def->args_ct[0];
    int func_const = 0;
    int64_t func;
    if (fts->val_kind == VAL_CONST && const_accepted(fct, fts->val)) {
        func_const = 1;
        func = fts->val;
    } else if (fts->val_kind == VAL_REG && ((fct->regs >> fts->reg) & 1)) {
        func = fts->reg;
    } else if (fts->val_kind == VAL_MEM || fts->val_kind == VAL_CONST || fts->val_kind == VAL_REG) {
        int reg = reg_alloc(s, fct->regs, allocated);
        load_call_arg(s, func_arg, reg);
        func = reg;
    } else {
        FATAL();
    }
    if (!func_const)
        allocated |= 1u << func;

    // Inputs that die here.
    for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
        auto arg = int64_t(a[i]);
        if (arg >= 0 && arg_dead(mask, i) && !(s->temps[arg].flags & TEMP_IS_FIXED))
            temp_release(s, int(arg));
    }

    for (int reg = 0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((tcg_target_call_clobber_regs >> reg) & 1)
            reg_spill(s, reg);
    if (!(flags & CALL_FLAG_NO_GLOBALS))
        globals_save(s, allocated);

    x86_emit_call(s, func_const, func);

    if (nb_oargs) {
        int ret = int(a[0]);
        TcgTemp *ts = &s->temps[ret];
        if (ts->flags & TEMP_IS_FIXED) {
            x86_emit_mov(s, ts->value_type, int(ts->reg), TCG_TARGET_CALL_RET_REG);
        } else {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == ret)
                s->reg_owner[ts->reg] = -1;
            if (arg_dead(mask, 0))
                ts->val_kind = VAL_DEAD;
            else
                temp_set_reg(s, ret, TCG_TARGET_CALL_RET_REG, false);
        }
    }
    return nb_oargs + nb_iargs + 3;
}

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------
// Scratch buffer for state searches: a block's code is regenerated here, never
// over the live code.
static uint8_t search_scratch[TCG_MAX_BLOCK_CODE_SIZE + TCG_OP_CODE_RESERVE + 24 * TCG_MAX_TEMPS + 64];

static int codegen_run(TcgContext *s, uint8_t *code, long search_offset)
{
    if (zorv_loglevel & LOG_ITEM_OP) {
        log_printf("OP:\n");
        ops_dump(s);
        log_printf("\n");
    }
    gen_opparam_ptr = tcg_constant_folding(s, gen_opc_ptr, gen_opparam_buf, tcg_op_defs);
    liveness_analysis(s);
    if (zorv_loglevel & LOG_ITEM_OP_OPT) {
        log_printf("OP after liveness analysis:\n");
        ops_dump(s);
        log_printf("\n");
    }

    regalloc_block_begin(s);
    s->code_start = s->emit_ptr = code;
    // Room that one op may need: its own code plus the write-back of every temp.
    const long reserve = TCG_OP_CODE_RESERVE + 24L * s->temp_count;
    uint8_t *limit = s->code_end ? s->code_end : code + TCG_MAX_BLOCK_CODE_SIZE + reserve;

    const uint64_t *args = gen_opparam_buf;
    x86_begin_deferred_code(s);
    x86_flags_forget();
    for (int op_index = 0;; op_index++) {
        const uint8_t *end = s->emit_ptr + x86_deferred_code_bound(s);
        if (end - code > TCG_MAX_BLOCK_CODE_SIZE || limit - end < reserve)
            return -1;
        int opc = gen_opc_buf[op_index];
        current_op_index = op_index;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        uint16_t mask = s->dead_arg_masks[op_index];
        switch (opc) {
        case INDEX_op_end:
            // A search never looks into the deferred code: nothing there
            // faults or asks for the guest state.
            if (search_offset >= 0)
                return -1;
            x86_emit_deferred_code(s);
            return int(s->emit_ptr - s->code_start);
        case INDEX_op_nop:
        case INDEX_op_nop1:
        case INDEX_op_nop2:
        case INDEX_op_nop3:
        case INDEX_op_debug_insn_start:
            args += def->n_args;
            break;
        case INDEX_op_nopn:
            args += args[0];
            break;
        case INDEX_op_discard: {
            int t = int(args[0]);
            if (!(s->temps[t].flags & TEMP_IS_FIXED))
                temp_release(s, t);
            args += 1;
            break;
        }
        case INDEX_op_set_label: {
            int label = int(args[0]);
            if (label_entries[label].state) {
                zorv_assert(!code_reachable);
                label_enter_state(s, label_entries[label].state);
                code_reachable = true;
                label_resolve(s->labels, label, s->emit_ptr);
                args += 1;
                break;
            }
            if (code_reachable && label_entries[label].back_edge) {
                regalloc_block_end(s, s->reserved_regs);
            } else if (code_reachable) {
                regalloc_sync(s, s->reserved_regs);
                label_record_edge(s, label);
            }
            label_enter(s, label);
            code_reachable = true;
            label_resolve(s->labels, label, s->emit_ptr);
            args += 1;
            break;
        }
        case INDEX_op_call:
            args += regalloc_call(s, args, mask);
            break;
        case INDEX_op_zorv_loop_start:
            regalloc_loop_start(s, op_index, args);
            args += def->n_args;
            break;
        case INDEX_op_mov_i32:
        case INDEX_op_mov_i64:
            regalloc_mov(s, def, args, mask);
            args += 2;
            break;
        case INDEX_op_movi_i32:
        case INDEX_op_movi_i64:
            regalloc_movi(s, args);
            args += 2;
            break;
        default:
            if (def->flags & OPF_NOT_PRESENT)
                FATAL();
            regalloc_op(s, opc, def, args, mask);
            args += def->n_args;
            break;
        }
        if (search_offset >= 0 && s->emit_ptr - s->code_start > search_offset)
            return op_index;
    }
}

extern "C" int codegen_generate(TcgContext *s, uint8_t *code)
{
    s->code_origin_delta = 0;
    int size = codegen_run(s, code, -1);
    if (size > TCG_MAX_BLOCK_CODE_SIZE)
        return -1;
    return size;
}

extern "C" int codegen_search_pc(TcgContext *s, uint8_t *code, long offset)
{
    if (offset < 0)
        return -1;
    uint16_t *jump_out = s->jump_offsets_out, *next_out = s->next_offsets_out;
    uint8_t *code_end = s->code_end;
    uint16_t scratch_offsets[16];
    s->jump_offsets_out = scratch_offsets;
    s->next_offsets_out = scratch_offsets + 8;
    s->code_end = search_scratch + sizeof search_scratch;
    s->code_origin_delta = intptr_t(code) - intptr_t(search_scratch);
    access_places.recording = true;
    access_places.op_index = -1;
    int op_index = codegen_run(s, search_scratch, offset);
    access_places.recording = false;
    s->code_origin_delta = 0;
    s->jump_offsets_out = jump_out;
    s->next_offsets_out = next_out;
    s->code_end = code_end;
    return op_index;
}

extern "C" void profiler_dump(FILE *f, int (*print)(FILE *f, const char *format, ...))
{
    print(f, "[TCG profiler not compiled]\n");
}
