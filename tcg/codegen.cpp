// Code-generation driver: optimisation, liveness, and register allocation op
// by op while the back end emits each op's host code.
#include <cstring>

#include "util/debug-log.h"
#include "tcg/codegen-internal.h"

bool code_reachable;
int current_op_index;

// Scratch buffer for state searches: a block's code is regenerated here, never
// over the live code.
static uint8_t search_scratch[TCG_MAX_BLOCK_CODE_SIZE + TCG_OP_CODE_RESERVE + 24 * TCG_MAX_TEMPS + 64];

static int codegen_pass(TcgContext *s, uint8_t *code, long search_offset);

// The op stream's optimisation, then its code. A block that lends pinned
// registers to the allocator (see pinned_lendable_regs) is generated once to
// learn which it takes, and again with those stored at its start and
// reloaded at its exits: the stores and loads change no choice of the
// allocator, so both passes allocate alike. A search makes both passes.
static int codegen_run(TcgContext *s, uint8_t *code, long search_offset)
{
    if (zorv_loglevel & LOG_ITEM_OP) {
        log_printf("OP:\n");
        ops_dump(s);
        log_printf("\n");
    }
    gen_opparam_ptr = tcg_constant_folding(s, gen_opc_ptr, gen_opparam_buf, tcg_op_defs);
    uint64_t *const *op_args = op_starts_index(s);
    forward_copies(s, op_args);
    pinned_outputs_direct(s, op_args);
    liveness_analysis(s);
    mark_memory_updates(s, op_args);
    homed_globals_scan(s, op_args);
    s->entry_dead = entry_dead_globals(s) | s->entry_dead_known;
    self_jumps_leave(s, s->entry_dead);
    if (zorv_loglevel & LOG_ITEM_OP_OPT) {
        log_printf("OP after liveness analysis:\n");
        ops_dump(s);
        log_printf("\n");
    }

    s->pinned_lendable = pinned_lendable_regs(s);
    s->pinned_taken = s->pinned_lent = 0;
    const uint32_t reserved = s->reserved_regs;
    const int64_t frame_cursor = s->frame_cursor;
    s->reserved_regs &= ~s->pinned_lendable;
    int result = codegen_pass(s, code, s->pinned_lendable ? -1 : search_offset);
    if (s->pinned_lendable && result >= 0 && (s->pinned_taken || search_offset >= 0)) {
        // Again from the same labels and spill frame.
        s->pinned_lent = s->pinned_taken;
        for (int i = 0; i < s->label_count; i++)
            s->labels[i] = TcgLabel{};
        s->frame_cursor = frame_cursor;
        if (search_offset >= 0)
            access_places_begin();
        result = codegen_pass(s, code, search_offset);
    }
    s->reserved_regs = reserved;
    s->pinned_lendable = 0;
    return result;
}

uint64_t **op_starts_index(TcgContext *s)
{
    const int nb_ops = int(gen_opc_ptr - gen_opc_buf) + 1;
    auto *op_args = static_cast<uint64_t **>(pool_alloc(sizeof(uint64_t *) * size_t(nb_ops)));
    uint64_t *a = gen_opparam_buf;
    for (int k = 0; k < nb_ops; k++) {
        op_args[k] = a;
        a += op_words(gen_opc_buf[k], a);
    }
    return op_args;
}

static int codegen_pass(TcgContext *s, uint8_t *code, long search_offset)
{
    regalloc_block_begin(s);
    s->code_start = s->emit_ptr = code;
    s->loop_jump_count = 0;
    if (s->loop_jumps_out)
        memset(s->loop_jumps_out, 0, 2 * TCG_LOOP_JUMPS * sizeof *s->loop_jumps_out);
    pinned_lent_store(s);
    // Room that one op may need: its own code plus the write-back of every temp.
    const long reserve = TCG_OP_CODE_RESERVE + 24L * s->temp_count;
    uint8_t *limit = s->code_end ? s->code_end : code + TCG_MAX_BLOCK_CODE_SIZE + reserve;

    const uint64_t *args = gen_opparam_buf;
    x86_begin_deferred_code(s);
    x86_join_point();
    // Loop peeling begins at a loop head: before the first, no op is skipped
    // or part of a first pass.
    bool peeling = false;
    // The last place where the next op may start its code (and its deferred
    // code's bound): within the block's largest size and the reserve.
    const uint8_t *const last_start =
        code + TCG_MAX_BLOCK_CODE_SIZE < limit - reserve ? code + TCG_MAX_BLOCK_CODE_SIZE : limit - reserve;
    for (int op_index = 0;; op_index++) {
        if (s->emit_ptr + x86_deferred_code_bound(s) > last_start)
            return -1;
        int opc = gen_opc_buf[op_index];
        current_op_index = op_index;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        uint16_t mask = s->dead_arg_masks[op_index];
        if (peeling && loop_peel_skips(op_index)) {
            loop_peel_skip(s, opc, args);
            args += op_words(opc, args);
            continue;
        }
        if (peeling && loop_peel_first_pass() && is_label_branch(opc)) {
            if (loop_peel_is_back_edge(opc, args)) {
                // The first pass goes on into the loop.
                loop_peel_loop_begins(s, &op_index, &args);
                current_op_index = op_index;
                regalloc_loop_start(s, op_index, args);
                args += tcg_op_defs[INDEX_op_zorv_loop_start].n_args;
                goto emitted;
            }
            uint64_t branch_args[4];
            memcpy(branch_args, args, sizeof(uint64_t) * size_t(def->n_args));
            branch_args[def->n_args - 1] = uint64_t(loop_peel_stub_label(s, int(args[def->n_args - 1])));
            regalloc_op(s, opc, def, branch_args, mask);
            args += def->n_args;
            goto emitted;
        }
        switch (opc) {
        case INDEX_op_end:
            // A search never looks into the deferred code or the stubs:
            // nothing there faults or asks for the guest state.
            if (search_offset >= 0)
                return -1;
            if (!loop_peel_emit_stubs(s, limit, reserve))
                return -1;
            x86_emit_deferred_code(s);
            return int(s->emit_ptr - s->code_start);
        case INDEX_op_nop1:
        case INDEX_op_nop2:
        case INDEX_op_nop3:
            args += def->n_args;
            break;
        case INDEX_op_nop:
        case INDEX_op_nopn:
        case INDEX_op_debug_insn_start:
            // Fillers emit nothing: outside a peeled loop, a run of them is
            // stepped over at once (no bound nor search offset is crossed).
            for (;;) {
                args += opc == INDEX_op_nopn ? int(args[0]) : tcg_op_defs[opc].n_args;
                if (peeling || !is_filler_op(gen_opc_buf[op_index + 1]))
                    break;
                opc = gen_opc_buf[++op_index];
            }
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
                if (code_reachable) {
                    zorv_assert(label_join_edge(&label_entries[label]));
                    label_enter_join(s, label);
                } else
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
            peeling = true;
            if (!loop_peel_begin(s, op_index, args))
                regalloc_loop_start(s, op_index, args);
            args += def->n_args;
            break;
        case INDEX_op_mov_i32:
        case INDEX_op_mov_i64:
            regalloc_mov(s, def, args, mask);
            if (peeling)
                loop_peel_first_pass_write(s, op_index, args);
            args += 2;
            break;
        case INDEX_op_movi_i32:
        case INDEX_op_movi_i64:
            regalloc_movi(s, args);
            if (peeling)
                loop_peel_first_pass_write(s, op_index, args);
            args += 2;
            break;
        default:
            if (def->flags & OPF_NOT_PRESENT)
                codegen_fatal();
            regalloc_op(s, opc, def, args, mask);
            args += def->n_args;
            break;
        }
    emitted:
        if (search_offset >= 0 && s->emit_ptr - s->code_start > search_offset)
            return op_index;
    }
}

extern "C" void codegen_context_init(TcgContext *s)
{
    codegen_context_reset(s);
    target_op_defs_load(x86_op_constraints, x86_constraint_letters);
    target_init(s);
    op_constraints_sort();
    liveness_note_ops();
    regalloc_note_order();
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
    uint64_t *left_out = s->jump_left_out;
    s->jump_left_out = nullptr;
    uint8_t *code_end = s->code_end;
    uint16_t scratch_offsets[16];
    s->jump_offsets_out = scratch_offsets;
    s->next_offsets_out = scratch_offsets + 8;
    // Generated alike: a patchable back edge's code differs from a test's.
    uint16_t *loop_out = s->loop_jumps_out;
    uint16_t scratch_loop_jumps[2 * TCG_LOOP_JUMPS];
    if (loop_out)
        s->loop_jumps_out = scratch_loop_jumps;
    s->code_end = search_scratch + sizeof search_scratch;
    s->code_origin_delta = intptr_t(code) - intptr_t(search_scratch);
    access_places_begin();
    int op_index = codegen_run(s, search_scratch, offset);
    access_places_end(op_index);
    // The places of the homed globals at the guest access found are known.
    if (access_places_at(op_index))
        s->pinned_lent |= s->homed_regs;
    s->code_origin_delta = 0;
    s->jump_offsets_out = jump_out;
    s->loop_jumps_out = loop_out;
    s->jump_left_out = left_out;
    s->next_offsets_out = next_out;
    s->code_end = code_end;
    return op_index;
}

extern "C" void profiler_dump(FILE *f, int (*print)(FILE *f, const char *format, ...))
{
    print(f, "[TCG profiler not compiled]\n");
}
