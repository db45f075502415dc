// Register allocation of ordinary ops and moves: inputs into the registers
// their constraints allow, outputs into new ones, branches and block ends.
#include <cstring>

#include "tcg/codegen-internal.h"

void regalloc_movi(TcgContext *s, const uint64_t *args)
{
    int dest = int(args[0]);
    TcgTemp *ots = &s->temps[dest];
    if (ots->flags & TEMP_IS_FIXED) {
        x86_emit_movi(s, ots->value_type, int(ots->reg), int64_t(args[1]));
        pinned_note_write(ots);
        return;
    }
    if (ots->val_kind == VAL_REG)
        s->reg_owner[ots->reg] = -1;
    ots->val_kind = VAL_CONST;
    ots->val = int64_t(args[1]);
}

void regalloc_mov(TcgContext *s, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask)
{
    int dest = int(args[0]), src = int(args[1]);
    TcgTemp *ots = &s->temps[dest], *ts = &s->temps[src];
    bool fixed = (ots->flags & TEMP_IS_FIXED) || (ts->flags & TEMP_IS_FIXED);
    const bool wide_mov = (def->flags & OPF_64BIT) && ts->value_type == TCG_TYPE_I64 && ots->value_type == TCG_TYPE_I64;
    // A double that vector ops read again stays in its vector register while
    // unchanged: it is loaded as the global's own and copied, rather than
    // loaded for the copy and once more for its next use.
    const bool keep_vector = wide_mov && !fixed && src < s->global_count && global_vector_use[src] &&
                             !arg_dead(mask, 1) && !(mask & MOV_SRC_UNREAD);
    if (keep_vector && ts->val_kind == VAL_MEM) {
        const int vreg = reg_alloc(s, TCG_TARGET_VECTOR_REGS, s->reserved_regs);
        temp_load_from_memory(s, src, vreg);
        temp_set_reg(s, src, vreg, true);
    }
    int reg;
    switch (ts->val_kind) {
    case VAL_REG:
        if ((mask & MOV_DEST_UNREAD) && !(ots->flags & TEMP_IS_FIXED) && !arg_dead(mask, 1) &&
            loop_reg_of[dest] < 0 &&
            homed_reg_choice(s, dest, def->args_ct[0].regs, s->reserved_regs | (1u << ts->reg)) < 0) {
            // The source stays in its register; nothing reads the global
            // again, so it goes to memory at once instead of into a copy
            // (a homed global whose home is free goes there instead).
            if (ots->val_kind == VAL_REG && s->reg_owner[ots->reg] == dest)
                s->reg_owner[ots->reg] = -1;
            x86_emit_store(s, ots->value_type, int(ts->reg), int(ots->mem_base), ots->mem_offset);
            ots->val_kind = VAL_MEM;
            return;
        }
        if (!arg_dead(mask, 1) && !fixed && src < s->global_count && ots->value_type == ts->value_type &&
            ((ts->flags & TEMP_MEM_SYNCED) || (mask & MOV_SRC_UNREAD)) && loop_reg_of[src] < 0 &&
            !(ts->flags & TEMP_IS_HOMED) &&
            !(keep_vector && tcg_is_vector_reg(int(ts->reg)))) {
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
                // It goes where its next move into a loop global wants it.
                int other = loop_reg_of_next_move(s, src);
                if (other < 0 || !((def->args_ct[0].regs >> other) & 1))
                    other = reg_alloc(s, def->args_ct[0].regs, s->reserved_regs | (1u << loop_reg));
                x86_emit_mov(s, ts->value_type, other, loop_reg);
                temp_set_reg(s, src, other, (ts->flags & TEMP_MEM_SYNCED) != 0);
                temp_set_reg(s, dest, loop_reg, false);
                return;
            } else if (vector || (reg = homed_reg_choice(s, dest, def->args_ct[0].regs, s->reserved_regs)) < 0)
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
        if (ots->val_kind == VAL_REG)
            reg = int(ots->reg);
        else if ((reg = homed_reg_choice(s, dest, def->args_ct[0].regs, s->reserved_regs)) < 0)
            reg = reg_alloc(s,
                            wide_mov && src < s->global_count && global_vector_use[src] ? TCG_TARGET_VECTOR_REGS
                                                                                        : def->args_ct[0].regs,
                            s->reserved_regs);
        temp_load_as(s, src, (def->flags & OPF_64BIT) ? ts->value_type : TCG_TYPE_I32, reg);
        break;
    case VAL_CONST:
        if (ots->flags & TEMP_IS_FIXED) {
            x86_emit_movi(s, ots->value_type, int(ots->reg), ts->val);
            pinned_note_write(ots);
        } else {
            if (ots->val_kind == VAL_REG)
                s->reg_owner[ots->reg] = -1;
            ots->val_kind = VAL_CONST;
            ots->val = ts->val;
        }
        return;
    default:
        codegen_fatal();
    }
    if (ots->flags & TEMP_IS_FIXED) {
        pinned_note_write(ots);
        return;
    }
    temp_set_reg(s, dest, reg, false);
}

// Whether the next op after op_index (args: its arguments) that reads temp
// wants it in a vector register: vector arithmetic does; a guest store or an
// integer op does not. Through a move into a global, the global's next reader
// decides; a loop global that a vector register keeps wants one.
static bool next_read_wants_vector(const TcgContext *s, int op_index, const uint64_t *args, int temp, int window)
{
    const uint64_t *a = args + op_words(gen_opc_buf[op_index], args);
    for (int k = op_index + 1; window > 0; k++, window--) {
        const int next = gen_opc_buf[k];
        if (next == INDEX_op_end || next == INDEX_op_set_label || next == INDEX_op_call ||
            next == INDEX_op_zorv_loop_start)
            break;
        const TcgOpDefinition *def = &tcg_op_defs[next];
        if (next != INDEX_op_nopn && next != INDEX_op_discard) {
            for (int i = def->n_out; i < def->n_out + def->n_in; i++) {
                if (int(a[i]) != temp)
                    continue;
                const int dest = int(a[0]);
                if (!is_mov(next) || dest >= s->global_count)
                    return asks_vector(&def->args_ct[i]);
                if (loop_reg_of[dest] >= 0)
                    return tcg_is_vector_reg(loop_reg_of[dest]);
                return next_read_wants_vector(s, k, a, dest, window - 1);
            }
            if (op_writes(def, a, temp))
                break;
        }
        a += op_words(next, a);
    }
    return false;
}

// An output that may take either class (a double loaded from guest memory)
// goes to a vector register when the op that next reads it wants one there,
// else to a general one (a copy to memory then costs no swaps in between).
static uint32_t output_class(const TcgContext *s, const uint64_t *args, int temp, uint32_t regs)
{
    if (!(regs & TCG_TARGET_VECTOR_REGS) || !(regs & ~TCG_TARGET_VECTOR_REGS))
        return regs;
    return next_read_wants_vector(s, current_op_index, args, temp, 12) ? regs & TCG_TARGET_VECTOR_REGS
                                                                     : regs & ~TCG_TARGET_VECTOR_REGS;
}

// The globals of lookup_left whose stores the guarded jump of the
// jump-cache probe leaves to its ways past the guard: those newer than their
// memory, in a general register (not the pc's, nor one the probe needs: two
// of its candidates stay free) or a constant. Their stores go to
// lookup_left_stores.
static uint64_t lookup_guard_left(TcgContext *s, int pc, int pc_reg)
{
    uint64_t left = 0;
    uint32_t probe_regs = TCG_LOOKUP_PROBE_REGS & ~(1u << pc_reg) & ~s->homed_regs;
    for (uint64_t m = s->lookup_left; m && s->lookup_left_count < TCG_LOOKUP_LEFT_MAX; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        const TcgTemp *ts = &s->temps[i];
        if (i >= s->global_count || i == pc || (ts->flags & (TEMP_IS_FIXED | TEMP_MEM_SYNCED)) ||
            ts->value_type != TCG_TYPE_I32 || (ts->val_kind != VAL_REG && ts->val_kind != VAL_CONST))
            continue;
        if (ts->val_kind == VAL_REG) {
            const uint32_t bit = 1u << ts->reg;
            if ((bit & (TCG_TARGET_VECTOR_REGS | s->pinned_lendable)) ||
                ((bit & probe_regs) && __builtin_popcount(probe_regs) <= 2))
                continue;
            probe_regs &= ~bit;
        }
        s->lookup_left_stores[s->lookup_left_count++] = {ts->val_kind == VAL_REG ? int(ts->reg) : -1, ts->val,
                                                         int(ts->mem_base), ts->mem_offset};
        left |= uint64_t(1) << i;
    }
    return left;
}

// Whether a compare right after the op (args: its arguments) may answer
// from the host flags that the op sets from its output (see the back end's
// known flags): one that reads the output or a copy of it, with only moves,
// constants and markers in between. Such an op keeps its form that sets
// them.
static bool flags_read_soon(const uint64_t *args)
{
    constexpr int kWindow = 8;
    int holders[kWindow + 1] = {int(args[0])};
    int n = 1;
    const uint64_t *a = args + op_words(gen_opc_buf[current_op_index], args);
    for (int k = current_op_index + 1; k <= current_op_index + kWindow; k++) {
        const int opc = gen_opc_buf[k];
        auto held = [&](uint64_t t) {
            for (int h = 0; h < n; h++)
                if (holders[h] == int(t))
                    return true;
            return false;
        };
        if (opc == INDEX_op_setcond_i32)
            return held(a[1]) || held(a[2]);
        if (opc == INDEX_op_brcond_i32)
            return held(a[0]) || held(a[1]);
        if (opc == INDEX_op_mov_i32 && held(a[1]))
            holders[n++] = int(a[0]);
        else if (!is_filler_op(opc) && opc != INDEX_op_discard && opc != INDEX_op_movi_i32 && !is_mov(opc))
            return false;
        a += op_words(opc, a);
    }
    return false;
}

void regalloc_op(TcgContext *s, int opc, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask)
{
    int64_t new_args[16];
    int const_args[16] = {};
    int nb_oargs = def->n_out, nb_iargs = def->n_in, nb_cargs = def->n_const;
    for (int k = 0; k < nb_cargs; k++)
        new_args[nb_oargs + nb_iargs + k] = int64_t(args[nb_oargs + nb_iargs + k]);

    // A 0/1 flag that no later op reads: SETcc writes it to memory directly.
    const bool flag_to_memory = opc == INDEX_op_setcond_i32 && (mask & MOV_DEST_UNREAD) &&
                                (s->temps[args[0]].flags & TEMP_BOOLEAN) && loop_reg_of[args[0]] < 0;
    if ((mask & UPDATE_IN_MEMORY) && regalloc_memory_update(s, opc, args, mask))
        return;
    if (flag_to_memory && regalloc_memory_carry(s, args, mask))
        return;
    uint32_t allocated = s->reserved_regs;
    // A way out of the block reads nothing from a lent register, which it
    // loads again before it leaves.
    const bool way_out = (def->flags & OPF_BLOCK_END) && !is_label_branch(opc);
    if (way_out && s->pinned_lendable) {
        pinned_lendable_vacate(s);
        allocated |= s->pinned_lendable;
    }
    // The homed globals leave from their homes, which the op's inputs keep out of.
    if (way_out && s->homed_regs) {
        homed_globals_go_home(s);
        allocated |= s->homed_regs;
    }
    // Inputs whose register the op overwrites while memory holds their value.
    int clobbered[4], nb_clobbered = 0;
    // A sub, mul or shl of a constant whose first input must be kept: the
    // output's register gets src op c in one instruction instead of a copy
    // and the op (see x86_op_has_copy_form).
    int copy_form_source = -1;
    // The outputs of fixed globals given another register (see the end).
    uint32_t fixed_moves = 0;
    for (int k = 0; k < nb_iargs; k++) {
        int i = def->sorted_args[nb_oargs + k];
        int arg = int(args[i]);
        const TcgArgConstraint *ct = &def->args_ct[i];
        TcgTemp *ts = &s->temps[arg];
        int reg;
        if (ts->val_kind == VAL_MEM) {
            if ((reg = homed_reg_choice(s, arg, ct->regs, allocated)) < 0)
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
            codegen_fatal();
        }
        reg = int(ts->reg);
        bool copy = !((ct->regs >> reg) & 1);
        if (ct->kind & CT_INPUT_ALIAS) {
            if (ts->flags & TEMP_IS_FIXED) {
                copy |= arg != int(args[ct->alias_index]);
            } else if (!copy && !arg_dead(mask, i)) {
                // A value still used later is copied, unless memory holds it:
                // then the op takes its register and a later use reloads it
                // (not a loop's global, which the back edge would reload).
                if ((ts->flags & TEMP_MEM_SYNCED) && loop_reg_of[arg] < 0 && nb_clobbered < 4)
                    clobbered[nb_clobbered++] = arg;
                else
                    copy = true;
            }
        }
        if (copy) {
            reg = (ct->kind & CT_INPUT_ALIAS) && ct->alias_index == 0
                      ? take_output_hint(s, opc, args, ct->regs, allocated)
                      : -1;
            if (reg < 0)
                reg = reg_alloc(s, ct->regs, allocated);
            const TcgTemp *b = &s->temps[args[2]];
            if (i == nb_oargs && def->n_in == 2 && b->val_kind == VAL_CONST &&
                const_accepted(&def->args_ct[2], b->val) && x86_op_has_copy_form(opc, b->val) &&
                !(opc != INDEX_op_mul_i32 && flags_read_soon(args)))
                copy_form_source = int(ts->reg);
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
            zorv_assert(opc == INDEX_op_br);
            loop_back_edge(s, label);
            code_reachable = false;
            return;
        } else if (label_single_edge(&label_entries[label])) {
            label_record_state(s, label);
        } else if (label_join_edge(&label_entries[label])) {
            homed_globals_fetch(s, allocated);
            label_record_join(s, label, allocated);
        } else {
            regalloc_sync(s, allocated);
            if (!label_entries[label].back_edge)
                label_record_edge(s, label);
        }
    } else if (def->flags & OPF_BLOCK_END) {
        // A direct jump may leave globals to its exit path (see
        // tcg_gen_goto_tb_leaving): marked fixed meanwhile, they stay put.
        // The jump-cache probe may store its pc global itself (see
        // lookup_pc_left), with a 4-byte store.
        uint64_t left = opc == INDEX_op_goto_tb ? args[0] >> 3 : 0;
        s->lookup_pc_left = false;
        if (opc == INDEX_op_zorv_lookup_tb && args[0] < 64 && int(args[0]) < s->global_count) {
            const TcgTemp *pc = &s->temps[args[0]];
            if (pc->mem_base == TCG_AREG0 && pc->mem_offset >= -128 && pc->mem_offset < 128 &&
                !(pc->flags & TEMP_IS_FIXED)) {
                left = uint64_t(1) << args[0];
                s->lookup_pc_left = true;
                s->lookup_pc_offset = int8_t(pc->mem_offset);
            }
        }
        for (uint64_t m = left; m; m &= m - 1)
            if (s->temps[__builtin_ctzll(m)].flags & TEMP_IS_FIXED)
                left &= ~(uint64_t(1) << __builtin_ctzll(m));
        // What the chained jump really skips: a pinned global has no store.
        if (opc == INDEX_op_goto_tb && s->jump_left_out)
            s->jump_left_out[args[0] & 7] = left;
        s->lookup_left_count = 0;
        const uint64_t guard_left =
            opc == INDEX_op_zorv_lookup_tb && args[2] ? lookup_guard_left(s, int(args[0]), int(new_args[0])) : 0;
        if (opc == INDEX_op_zorv_lookup_tb && args[2] && s->jump_left_out)
            s->jump_left_out[0] = guard_left;
        left |= guard_left;
        for (uint64_t m = left; m; m &= m - 1)
            s->temps[__builtin_ctzll(m)].flags |= TEMP_IS_FIXED;
        regalloc_block_end(s, allocated);
        pinned_lent_reload(s);
        for (uint64_t m = left; m; m &= m - 1)
            s->temps[__builtin_ctzll(m)].flags &= uint8_t(~TEMP_IS_FIXED);
        homed_globals_release(s);
        // The back end stores those the guard leaves on its ways past it.
        for (uint64_t m = guard_left; m; m &= m - 1) {
            TcgTemp *ts = &s->temps[__builtin_ctzll(m)];
            if (ts->val_kind == VAL_REG)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_MEM;
        }
        if (opc == INDEX_op_goto_tb)
            new_args[0] = int64_t(args[0] & 7);
    } else {
        // The inputs that die here: their bits of the mask.
        for (uint32_t m = (uint32_t(mask) >> nb_oargs) & ((1u << nb_iargs) - 1); m; m &= m - 1) {
            const int arg = int(args[nb_oargs + __builtin_ctz(m)]);
            if (!(s->temps[arg].flags & TEMP_IS_FIXED))
                temp_release(s, arg);
        }
        if (is_guest_access(opc)) {
            // Only the access's scratch registers are given up; the globals
            // stay where they are (see codegen_recover_globals).
            uint32_t scratch = x86_guest_access_scratch(opc);
            for (uint32_t m = scratch; m; m &= m - 1)
                reg_spill(s, __builtin_ctz(m));
            access_places_note(s);
        } else if (def->flags & OPF_CALL_CLOBBER) {
            // (Only guest accesses are such ops: a pinned global would also
            // have to be reloaded after the op's call.)
            for (uint32_t m = tcg_target_call_clobber_regs; m; m &= m - 1)
                reg_spill(s, __builtin_ctz(m));
            globals_save(s, allocated);
            zorv_assert(s->pinned_count == 0);
        }
        const uint32_t input_regs = allocated;
        allocated = s->reserved_regs;
        for (int k = 0; k < nb_oargs; k++) {
            int i = def->sorted_args[k];
            int arg = int(args[i]);
            const TcgArgConstraint *ct = &def->args_ct[i];
            TcgTemp *ts = &s->temps[arg];
            if (flag_to_memory) {
                if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == arg)
                    s->reg_owner[ts->reg] = -1;
                ts->val_kind = VAL_MEM;
                continue;
            }
            int reg;
            if (ct->kind & CT_OUTPUT_ALIAS) {
                reg = int(new_args[ct->alias_index]);
            } else if ((ts->flags & TEMP_IS_FIXED) && ((ct->regs >> ts->reg) & 1) &&
                       !((ct->kind & CT_NEW_REG) && ((input_regs >> ts->reg) & 1))) {
                reg = int(ts->reg);
            } else {
                const uint32_t excluded = (ct->kind & CT_NEW_REG) ? allocated | input_regs : allocated;
                const int loop_reg = loop_reg_of[arg];
                if (loop_reg >= 0 && ((ct->regs & ~excluded) >> loop_reg & 1) &&
                    (s->reg_owner[loop_reg] < 0 || s->reg_owner[loop_reg] == arg))
                    reg = loop_reg;
                else if ((reg = homed_reg_choice(s, arg, ct->regs, excluded)) < 0 &&
                         (i != 0 || (reg = take_output_hint(s, opc, args, ct->regs, excluded)) < 0))
                    reg = reg_alloc(s, output_class(s, args, arg, ct->regs), excluded);
            }
            allocated |= 1u << reg;
            if (!(ts->flags & TEMP_IS_FIXED)) {
                if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == arg)
                    s->reg_owner[ts->reg] = -1;
                // An output that nobody reads is marked in const_args: the
                // back end may leave it out (the low half of an add2).
                if (arg_dead(mask, i))
                    ts->val_kind = VAL_DEAD, const_args[i] = 1;
                else
                    temp_set_reg(s, arg, reg, false);
            }
            else {
                pinned_note_write(ts);
                if (int(ts->reg) != reg)
                    fixed_moves |= 1u << i;
            }
            new_args[i] = reg;
        }
    }

    // A 32-bit value's register already has a zero upper half.
    bool no_code = opc == INDEX_op_ext32u_i64 && new_args[0] == new_args[1] &&
                   s->temps[args[1]].value_type == TCG_TYPE_I32;
    if (copy_form_source >= 0) {
        x86_emit_op_of_copy(s, opc, int(new_args[0]), copy_form_source, new_args[2]);
    } else if (flag_to_memory) {
        x86_emit_setcond_store(s, new_args, const_args, int(s->temps[args[0]].mem_base), s->temps[args[0]].mem_offset);
    } else if (!no_code) {
        x86_emit_op(s, opc, new_args, const_args);
    }
    if (op_never_falls_through(opc))
        code_reachable = false;

    // A fixed global's output made elsewhere goes into its register.
    for (uint32_t m = fixed_moves; m; m &= m - 1) {
        const TcgTemp *ts = &s->temps[args[__builtin_ctz(m)]];
        x86_emit_mov(s, ts->value_type, int(ts->reg), int(new_args[__builtin_ctz(m)]));
    }
}
