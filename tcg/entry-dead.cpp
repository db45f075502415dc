// Entry-dead globals: those whose value at the block's entry nothing can see,
// as the block writes them before it reads them, and before anything that
// could look at the CPU state (a guest access, which may fault; a call; a
// load or store of the state; a branch, label or exit).
#include "tcg/op-stream.h"
#include "tcg/tcg-internal.h"
#include "tcg/tcg.h"

// Ops at which the walk stops: all but pure computation on temps.
static bool entry_walk_stops(int opc, const TcgOpDefinition *def)
{
    // The head of a loop inside the block loads the loop's globals into
    // their registers and tests nothing: the back edge tests the requests.
    if (opc == INDEX_op_zorv_loop_start)
        return false;
    if (def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER | OPF_SIDE_EFFECTS))
        return true;
    if (opc == INDEX_op_set_label || opc == INDEX_op_call || is_label_branch(opc) || is_guest_access(opc))
        return true;
    return (opc >= INDEX_op_ld8u_i32 && opc <= INDEX_op_st_i32) ||
           (opc >= INDEX_op_ld8u_i64 && opc <= INDEX_op_st_i64);
}

extern "C" uint64_t entry_dead_globals(const TcgContext *s)
{
    uint64_t written = 0, read = 0;
    // A goto_tb's argument holds 61 bits of globals.
    const int globals = s->global_count < 61 ? s->global_count : 61;
    const uint64_t *args = gen_opparam_buf;
    auto note_write = [&](uint64_t t) {
        if (int(t) < globals && !((read >> t) & 1))
            written |= uint64_t(1) << t;
    };
    for (const uint16_t *op = gen_opc_buf;; op++) {
        const int opc = *op;
        // The commonest ops first: a move reads its source, a movi nothing.
        if (opc == INDEX_op_mov_i32 || opc == INDEX_op_movi_i32) {
            if (opc == INDEX_op_mov_i32 && int(args[1]) < globals)
                read |= uint64_t(1) << args[1];
            note_write(args[0]);
            args += 2;
            continue;
        }
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        if (opc == INDEX_op_end || entry_walk_stops(opc, def))
            break;
        if (opc == INDEX_op_nopn) {
            args += args[0];
            continue;
        }
        if (opc == INDEX_op_discard) {
            // The value is not wanted, but memory still has the entry's.
            args += 1;
            continue;
        }
        for (int i = def->n_out; i < def->n_out + def->n_in; i++)
            if (int(args[i]) < globals)
                read |= uint64_t(1) << args[i];
        for (int i = 0; i < def->n_out; i++)
            note_write(args[i]);
        args += def->n_args;
    }
    for (uint64_t m = written; m; m &= m - 1)
        if (s->temps[__builtin_ctzll(m)].flags & TEMP_IS_FIXED)
            written &= ~(uint64_t(1) << __builtin_ctzll(m));
    return written;
}

// The goto_tb ops of the slots in self_jump_slots leave globals too.
extern "C" void self_jumps_leave(TcgContext *s, uint64_t globals)
{
    if (!s->self_jump_slots || !globals)
        return;
    uint64_t *args = gen_opparam_buf;
    for (const uint16_t *op = gen_opc_buf; *op != INDEX_op_end; op++) {
        const int opc = *op;
        if (opc == INDEX_op_goto_tb && ((s->self_jump_slots >> (args[0] & 7)) & 1))
            args[0] |= globals << 3;
        args += op_words(opc, args);
    }
}
