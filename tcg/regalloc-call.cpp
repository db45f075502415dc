// Register allocation of helper calls: arguments into the calling
// convention's registers and stack slots, clobbered registers spilled.
#include <cstring>

#include "tcg/codegen-internal.h"

// Loads the value of temp into reg for a call argument.
static void load_call_arg(TcgContext *s, int temp, int reg)
{
    // The switch only emits code and never touches reg_owner, so reg holds an argument copy that
    // the allocator does not count as the temp's new place.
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
        codegen_fatal();
    }
}

// Works in a fixed order: stack slots, argument registers, function address, release of dying
// inputs, spills, the call, then the result. Each step relies on the registers the earlier ones
// added to allocated.
int regalloc_call(TcgContext *s, const uint64_t *args, uint16_t mask)
{
    const TcgOpDefinition *def = &tcg_op_defs[INDEX_op_call];
    int nb_oargs = call_outputs(args), nb_iargs = call_inputs(args);
    // The last input is the function itself. With one output and 8 inputs, a[0] is the result,
    // a[1] to a[7] are the parameters, a[8] is the function and a[9] the flags; six parameters go
    // in registers and a[7] goes to RSP + 0.
    int nb_params = nb_iargs - 1;
    const uint64_t *a = args + 1;
    uint64_t flags = a[nb_oargs + nb_iargs];
    uint32_t allocated = s->reserved_regs;

    // Stack arguments.
    int nb_regs = nb_params < 6 ? nb_params : 6;
    if (nb_params - nb_regs > TCG_TARGET_STACK_ARG_AREA / 8)
        codegen_fatal();
    // Done first, while no argument register is filled yet, so the scratch register from reg_alloc
    // may be any of them.
    for (int j = 0; j < nb_params - nb_regs; j++) {
        auto arg = int64_t(a[nb_oargs + 6 + j]);
        // A negative entry stands for no temp: its slot is left unwritten but still counts, so
        // later arguments keep their offsets.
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
            codegen_fatal();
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
                // The temp evicted here may itself be a later argument or the function; those are
                // looked up by val_kind when their turn comes.
                reg_spill(s, reg);
                load_call_arg(s, int(arg), reg);
            }
        }
        // Reserved even for a negative entry, so that the function's address never lands in an
        // argument register.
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
        codegen_fatal();
    }
    // For a constant, func is an immediate and not a register number, so it must not be used as a
    // shift count.
    if (!func_const)
        allocated |= 1u << func;

    // Inputs that die here.
    for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
        auto arg = int64_t(a[i]);
        // Released before the spills below, which then need not save values that nobody reads
        // again.
        if (arg >= 0 && arg_dead(mask, i) && !(s->temps[arg].flags & TEMP_IS_FIXED))
            temp_release(s, int(arg));
    }

    for (int reg = 0; reg < TCG_TARGET_NB_REGS; reg++)
        if ((tcg_target_call_clobber_regs >> reg) & 1)
            reg_spill(s, reg);
    const bool touches_globals = !(flags & CALL_FLAG_NO_GLOBALS);
    if (touches_globals) {
        globals_save(s, allocated);
        pinned_globals_store(s);
    }

    x86_emit_call(s, func_const, func);
    if (touches_globals)
        pinned_globals_reload(s);

    // Handled after the reload of pinned globals, so that a result written to a fixed global's
    // register is not overwritten by it.
    if (nb_oargs) {
        int ret = int(a[0]);
        TcgTemp *ts = &s->temps[ret];
        if (ts->flags & TEMP_IS_FIXED) {
            // A 32-bit move clears the upper half.
            x86_emit_mov(s, ts->value_type, int(ts->reg), TCG_TARGET_CALL_RET_REG);
            pinned_note_write(ts);
        } else {
            // The register may have passed to another temp, whose ownership must stay.
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == ret)
                s->reg_owner[ts->reg] = -1;
            if (arg_dead(mask, 0)) {
                ts->val_kind = VAL_DEAD;
            } else {
                // The ABI leaves the upper half of a 32-bit result undefined,
                // and a 32-bit value's register has a zero one.
                if (ts->value_type == TCG_TYPE_I32) {
                    const int64_t ext_args[2] = {TCG_TARGET_CALL_RET_REG, TCG_TARGET_CALL_RET_REG};
                    const int ext_const[2] = {0, 0};
                    x86_emit_op(s, INDEX_op_ext32u_i64, ext_args, ext_const);
                }
                // The false marks the value as newer than its memory slot, so a later spill has to
                // store it.
                temp_set_reg(s, ret, TCG_TARGET_CALL_RET_REG, false);
            }
        }
    }
    return call_words(args);
}
