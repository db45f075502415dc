// Globals changed in place: an add, sub, and, or or xor of a constant or a
// value into a global becomes one op on the global's memory field
// (`addl $1,8(%r14)`) when the global is in memory then, instead of a load,
// the op in a register and a store at the exits. Memory holds the old value up to the op and the new one from it on,
// which is what a fault, a call or an exit must see; a carry compare right
// after it (the X flag) takes the op's carry.
#include <algorithm>
#include <array>

#include "tcg/codegen-internal.h"

// How far after the op its global's uses are looked for.
constexpr int kUseWindow = 96;

constexpr uint64_t kUpdateOps = uint64_t(1) << INDEX_op_add_i32 | uint64_t(1) << INDEX_op_sub_i32 |
                                uint64_t(1) << INDEX_op_and_i32 | uint64_t(1) << INDEX_op_or_i32 |
                                uint64_t(1) << INDEX_op_xor_i32;
static_assert(INDEX_op_xor_i32 < 64);

// A global the allocator moves between memory and registers freely, in a
// 32-bit field of the CPU state.
static bool updatable_global(const TcgContext *s, int temp)
{
    const TcgTemp *ts = &s->temps[temp];
    return temp < s->global_count && ts->value_type == TCG_TYPE_I32 && !(ts->flags & TEMP_IS_FIXED) &&
           int(ts->mem_base) == TCG_AREG0;
}

// The op after k, past those that do nothing (and ops the front end dropped).
static int next_op(const int nb_ops, int k)
{
    do
        k++;
    while (k < nb_ops && (is_filler_op(gen_opc_buf[k]) || gen_opc_buf[k] == INDEX_op_nop1 ||
                          gen_opc_buf[k] == INDEX_op_nop2 || gen_opc_buf[k] == INDEX_op_nop3));
    return k;
}

// The constant that the movi last writing temp before op k gives it.
static bool constant_before(const uint64_t *const *op_args, int k, int temp, uint32_t *value)
{
    for (int j = k - 1; j >= 0; j--) {
        const int opc = gen_opc_buf[j];
        if (is_filler_op(opc) || opc == INDEX_op_discard)
            continue;
        if (opc == INDEX_op_set_label || opc == INDEX_op_call || opc == INDEX_op_zorv_loop_start)
            return false;
        if (op_writes(&tcg_op_defs[opc], op_args[j], temp)) {
            *value = uint32_t(op_args[j][1]);
            return opc == INDEX_op_movi_i32;
        }
    }
    return false;
}

// The setcond at k sets a 0/1 flag from the update at i (of global g), as the
// update's carry or borrow answers it: the carry of an add (g < b), the
// borrow of a sub of a constant (g > ~k).
static bool carry_of_update(const TcgContext *s, const uint64_t *const *op_args, int i, int k, int g)
{
    const uint64_t *a = op_args[i], *c = op_args[k];
    if (gen_opc_buf[k] != INDEX_op_setcond_i32 || int(c[1]) != g || !(s->dead_arg_masks[k] & MOV_DEST_UNREAD) ||
        !(s->temps[c[0]].flags & TEMP_BOOLEAN))
        return false;
    if (gen_opc_buf[i] == INDEX_op_add_i32)
        return c[2] == a[2] && (c[3] == TCG_COND_LTU || c[3] == TCG_COND_GEU);
    uint32_t k_value, bound;
    return gen_opc_buf[i] == INDEX_op_sub_i32 && (c[3] == TCG_COND_GTU || c[3] == TCG_COND_LEU) &&
           constant_before(op_args, i, int(a[2]), &k_value) && constant_before(op_args, k, int(c[2]), &bound) &&
           bound == ~k_value;
}

// Whether the update of global g pays, from what the ops from k on do with
// g. From memory it saves the load and the op in a register, and the store
// that the register form needs at a branch, label, call, guest access (which
// may spill it) or exit; a later read loads g again, but the register is free
// in between: it pays but inside a loop, whose globals stay in registers.
// From a register that memory matches, it saves that store alone: it pays
// when nothing reads g before. 0 when it does not pay.
static uint16_t update_gain(const TcgContext *s, const uint64_t *const *op_args, int nb_ops, int k, int g)
{
    bool read = false;
    const int last = k + kUseWindow < nb_ops ? k + kUseWindow : nb_ops;
    for (; k < last; k++) {
        const int opc = gen_opc_buf[k];
        const uint64_t *a = op_args[k];
        if (is_filler_op(opc))
            continue;
        if (opc == INDEX_op_discard && int(a[0]) == g)
            return 0;
        bool stores = opc == INDEX_op_end || opc == INDEX_op_set_label;
        if (opc == INDEX_op_call) {
            const int outs = call_outputs(a), ins = call_inputs(a);
            for (int n = outs; n < outs + ins; n++)
                read |= int(a[1 + n]) == g;
            stores = !(a[1 + outs + ins] & CALL_FLAG_NO_GLOBALS);
        } else if (opc != INDEX_op_discard && !stores) {
            const TcgOpDefinition *def = &tcg_op_defs[opc];
            read |= op_reads(def, a, g);
            if (op_writes(def, a, g))
                return UPDATE_IN_MEMORY;
            stores = is_label_branch(opc) || (def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER));
        }
        if (stores)
            return read ? UPDATE_IN_MEMORY : UPDATE_IN_MEMORY | UPDATE_FROM_SYNCED;
    }
    // A loop head (the end of the ops looked at) or too far.
    return 0;
}

// Marks the updates that pay (UPDATE_IN_MEMORY, UPDATE_FROM_SYNCED in the
// op's mask); `t := g op b; g := t` with t dead after the move becomes
// `g := g op b`. Nothing in or after a loop inside the block, whose globals
// stay in registers.
void mark_memory_updates(TcgContext *s, uint64_t *const *op_args)
{
    const int nb_ops = int(gen_opc_ptr - gen_opc_buf);
    // The candidates, up to the first loop head.
    auto *updates = static_cast<int *>(pool_alloc(sizeof(int) * size_t(nb_ops)));
    int nb_updates = 0, end = 0;
    // The ops the walk stops at: the candidates and a loop head.
    static constexpr std::array<bool, NB_OPS> kStops = [] {
        std::array<bool, NB_OPS> stops{};
        for (int opc = 0; opc < 64; opc++)
            stops[size_t(opc)] = kUpdateOps >> opc & 1;
        stops[INDEX_op_zorv_loop_start] = true;
        return stops;
    }();
    auto stops = [](uint16_t opc) { return kStops[opc]; };
    for (;; end++) {
        end = int(std::find_if(gen_opc_buf + end, gen_opc_buf + nb_ops, stops) - gen_opc_buf);
        if (end == nb_ops || gen_opc_buf[end] == INDEX_op_zorv_loop_start)
            break;
        updates[nb_updates++] = end;
    }
    for (int u = 0; u < nb_updates; u++) {
        const int i = updates[u];
        uint64_t *a = op_args[i];
        if (!updatable_global(s, int(a[1])) || a[2] == a[1])
            continue;
        const int g = int(a[1]);
        int after = i;
        if (int(a[0]) != g) {
            const int j = next_op(end, i);
            if (int(a[0]) < s->global_count || j >= end || gen_opc_buf[j] != INDEX_op_mov_i32 ||
                int(op_args[j][0]) != g || op_args[j][1] != a[0] || !arg_dead(s->dead_arg_masks[j], 1))
                continue;
            after = j;
        }
        // Constants of the carry compare may come first.
        int k = next_op(end, after);
        while (k < end && gen_opc_buf[k] == INDEX_op_movi_i32 && op_args[k][0] != a[1] && op_args[k][0] != a[2])
            k = next_op(end, k);
        if (k < end && carry_of_update(s, op_args, i, k, g))
            k = next_op(end, k);
        const uint16_t gain = update_gain(s, op_args, end, k, g);
        if (!gain)
            continue;
        if (after != i) {
            // g is written here and not read before (its input is dead).
            a[0] = uint64_t(g);
            s->dead_arg_masks[i] = uint16_t((s->dead_arg_masks[i] & ~1u) | 2u);
            op_make_nop(&gen_opc_buf[after], op_args[after], 2);
        }
        s->dead_arg_masks[i] |= gain;
    }
}

// The second operand as the back end takes it: a constant, or a general
// register; false when it is neither.
static bool operand_of(const TcgTemp *bs, int64_t *b, int *const_b)
{
    *const_b = bs->val_kind == VAL_CONST;
    if (*const_b)
        *b = int32_t(bs->val);
    else if (bs->val_kind == VAL_REG && !tcg_is_vector_reg(int(bs->reg)))
        *b = bs->reg;
    else
        return false;
    return true;
}

bool regalloc_memory_update(TcgContext *s, int opc, const uint64_t *args, uint16_t mask)
{
    const int g = int(args[1]);
    TcgTemp *ts = &s->temps[g], *bs = &s->temps[args[2]];
    if (loop_reg_of[g] >= 0 || (ts->flags & TEMP_IS_FIXED))
        return false;
    if (ts->val_kind == VAL_REG) {
        if (!(mask & UPDATE_FROM_SYNCED) || !(ts->flags & TEMP_MEM_SYNCED) || s->reg_owner[ts->reg] != g)
            return false;
    } else if (ts->val_kind != VAL_MEM) {
        return false;
    }
    int64_t b;
    int const_b;
    if (bs->val_kind == VAL_MEM) {
        const uint32_t excluded = s->reserved_regs | (ts->val_kind == VAL_REG ? 1u << ts->reg : 0);
        b = reg_alloc(s, tcg_target_available_regs[TCG_TYPE_I32], excluded);
        const_b = 0;
        temp_load_from_memory(s, int(args[2]), int(b));
        temp_set_reg(s, int(args[2]), int(b), true);
    } else if (!operand_of(bs, &b, &const_b)) {
        return false;
    }
    if (ts->val_kind == VAL_REG) {
        s->reg_owner[ts->reg] = -1;
        ts->val_kind = VAL_MEM;
    }
    x86_emit_update_memory(s, opc, int(ts->mem_base), ts->mem_offset, b, const_b);
    if (arg_dead(mask, 2) && !(bs->flags & TEMP_IS_FIXED))
        temp_release(s, int(args[2]));
    return true;
}

// A 0/1 flag that no later op reads, set from a global in memory: SETcc of
// the carry of the global's update just before, into the flag's memory.
bool regalloc_memory_carry(TcgContext *s, const uint64_t *args, uint16_t mask)
{
    TcgTemp *xs = &s->temps[args[0]], *ts = &s->temps[args[1]], *bs = &s->temps[args[2]];
    if (int(args[1]) >= s->global_count || ts->val_kind != VAL_MEM)
        return false;
    int64_t b;
    int const_b;
    if (!operand_of(bs, &b, &const_b))
        return false;
    if (!x86_emit_carry_store(s, int(ts->mem_base), ts->mem_offset, b, const_b, int(args[3]), int(xs->mem_base),
                              xs->mem_offset))
        return false;
    if (xs->val_kind == VAL_REG && s->reg_owner[xs->reg] == int(args[0]))
        s->reg_owner[xs->reg] = -1;
    xs->val_kind = VAL_MEM;
    if (arg_dead(mask, 2) && !(bs->flags & TEMP_IS_FIXED))
        temp_release(s, int(args[2]));
    return true;
}
