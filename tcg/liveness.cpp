// Liveness: which temps each op reads for the last time, ops whose outputs
// nobody reads, guest word loads whose value goes on only in its low 16 bits
// (TCG_ACCESS_LOW_HALF), and what the labels and loops of the block look like.
#include <cstring>

#include "tcg/codegen-internal.h"

uint8_t global_vector_use[TCG_MAX_TEMPS];
uint64_t named_globals = ~uint64_t(0);

// Per op, its counts and what liveness looks at beyond them (made once the
// back end has set the constraints), so that the walk reads one record and
// tests one byte for what nearly no op needs.
enum : uint8_t {
    LIVE_ASKS_VECTOR = 0x01,  // an argument asks for a vector register
    LIVE_DROPPABLE = 0x02,    // outputs and no side effects: a nop when they are all dead
    LIVE_MOVE_MASKS = 0x04,   // a move or setcond_i32 (MOV_DEST_UNREAD, MOV_SRC_UNREAD)
    LIVE_LABEL_BRANCH = 0x08, // its last word is a label
    LIVE_NARROW_READS = 0x10, // reads some input in its low bits only (low_bits_read)
    LIVE_BLOCK_END = 0x20,
    LIVE_CALL_CLOBBER = 0x40,
    LIVE_LOAD16 = 0x80, // a 16-bit guest load (TCG_ACCESS_LOW_HALF)
};
struct LiveOp {
    uint8_t n_out, n_in, n_args, flags;
};
static LiveOp live_ops[NB_OPS];

static int low_bits_read(int opc, const uint64_t *a, int i);

// The byte per temp of liveness_analysis: the bits read later, and whether named.
constexpr uint8_t READS_BITS = 0x7f, READS_NAMED = 0x80;

void liveness_note_ops()
{
    for (int op = 0; op < NB_OPS; op++) {
        const TcgOpDefinition *def = &tcg_op_defs[op];
        unsigned flags = 0;
        const uint64_t no_length[5] = {}; // a deposit's field: fewer than 64 bits
        for (int i = 0; i < def->n_out + def->n_in; i++) {
            if (asks_vector(&def->args_ct[i]))
                flags |= LIVE_ASKS_VECTOR;
            if (i >= def->n_out && low_bits_read(op, no_length, i) < 64)
                flags |= LIVE_NARROW_READS;
        }
        if (def->n_out > 0 && !(def->flags & OPF_SIDE_EFFECTS))
            flags |= LIVE_DROPPABLE;
        if (is_mov(op) || op == INDEX_op_setcond_i32)
            flags |= LIVE_MOVE_MASKS;
        if (is_label_branch(op))
            flags |= LIVE_LABEL_BRANCH;
        if (def->flags & OPF_BLOCK_END)
            flags |= LIVE_BLOCK_END;
        if (def->flags & OPF_CALL_CLOBBER)
            flags |= LIVE_CALL_CLOBBER;
        if (op == INDEX_op_zorv_ld16s || op == INDEX_op_zorv_ld16u)
            flags |= LIVE_LOAD16;
        live_ops[op] = {def->n_out, def->n_in, def->n_args, uint8_t(flags)};
    }
}

// (The helpers take the counts, not the context: the stores into the byte
// arrays could alias its fields, which would then be loaded again.)
static void liveness_temps_die(int global_count, int temp_count, uint8_t *dead);

static void liveness_block_end(int global_count, int temp_count, uint8_t *dead)
{
    memset(dead, 0, size_t(global_count));
    liveness_temps_die(global_count, temp_count, dead);
}

// The dead flags of the temps (from the first after the globals) at a label
// or branch, made once per block.
static uint8_t temps_die_flags[TCG_MAX_TEMPS];

// Ordinary temps die at labels and branches; local temps live on.
static void liveness_temps_die(int global_count, int temp_count, uint8_t *dead)
{
    memcpy(dead + global_count, temps_die_flags, size_t(temp_count - global_count));
}

// How many low bits of input i the op reads.
static int low_bits_read(int opc, const uint64_t *a, int i)
{
    switch (opc) {
    case INDEX_op_zorv_st8:
    case INDEX_op_st8_i32:
    case INDEX_op_st8_i64:
        return i == 0 ? 8 : 64;
    case INDEX_op_zorv_st16:
    case INDEX_op_st16_i32:
    case INDEX_op_st16_i64:
        return i == 0 ? 16 : 64;
    case INDEX_op_deposit_i32:
    case INDEX_op_deposit_i64:
        return i == 2 ? int(a[4]) : 64;
    case INDEX_op_ext8s_i32:
    case INDEX_op_ext8u_i32:
    case INDEX_op_ext8s_i64:
    case INDEX_op_ext8u_i64:
        return 8;
    case INDEX_op_ext16s_i32:
    case INDEX_op_ext16u_i32:
    case INDEX_op_ext16s_i64:
    case INDEX_op_ext16u_i64:
        return 16;
    default:
        return 64;
    }
}

static void liveness_globals_live(int global_count, uint8_t *dead) { memset(dead, 0, size_t(global_count)); }

extern "C" void liveness_analysis(TcgContext *s)
{
    gen_opc_ptr++; // past the end op
    int nb_ops = int(gen_opc_ptr - gen_opc_buf);
    s->dead_arg_masks = static_cast<uint16_t *>(pool_alloc(sizeof(uint16_t) * nb_ops));
    uint16_t *const masks = s->dead_arg_masks;
    const int global_count = s->global_count, temp_count = s->temp_count;
    const TcgTemp *const temps = s->temps;
    auto *dead = static_cast<uint8_t *>(pool_alloc(size_t(s->temp_count)));
    memset(dead, 1, size_t(s->temp_count));
    // Per temp, below READS_NAMED: how many low bits of it an op after the
    // current one reads (0: none, 64: all; an ordinary temp read after a
    // label was written after it: nothing from there reaches back); and
    // READS_NAMED once an op that stays names it. One byte for both, as
    // every op that names a temp changes the count too (rounded up to whole
    // words for the packing of the named globals below).
    const size_t reads_size = (size_t(s->temp_count) + 7) & ~size_t(7);
    auto *reads = static_cast<uint8_t *>(pool_alloc(reads_size));
    memset(reads, 0, reads_size);
    memset(label_entries, 0, sizeof(LabelEntry) * size_t(s->label_count));
    memset(global_vector_use, 0, size_t(s->global_count));
    for (int i = s->global_count; i < s->temp_count; i++)
        temps_die_flags[i - s->global_count] = (s->temps[i].flags & TEMP_IS_LOCAL) ? 0 : 1;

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
        case INDEX_op_nop:
        case INDEX_op_nop1:
        case INDEX_op_nop2:
        case INDEX_op_nop3:
        case INDEX_op_debug_insn_start:
            args -= def->n_args;
            break;
        case INDEX_op_discard:
            args -= 1;
            dead[args[0]] = 1;
            reads[args[0]] |= READS_NAMED;
            break;
        case INDEX_op_set_label: {
            args -= 1;
            LabelEntry *l = &label_entries[args[0]];
            l->placed = 1;
            int before = op_index > 0 ? int(gen_opc_buf[op_index - 1]) : int(INDEX_op_end);
            l->fall_through = !op_never_falls_through(before);
            // Every branch to a label that no backward branch reaches comes
            // earlier: at a join, the globals dead here stay dead on the way
            // into it (any other label counts as the block's end).
            if (!l->back_edge && l->fall_through) {
                l->dead_globals = static_cast<uint8_t *>(pool_alloc(size_t(global_count)));
                memcpy(l->dead_globals, dead, size_t(global_count));
                liveness_temps_die(global_count, temp_count, dead);
            } else {
                liveness_block_end(global_count, temp_count, dead);
            }
            break;
        }
        case INDEX_op_zorv_loop_start:
            args -= def->n_args;
            label_entries[args[0]].placed = 1;
            liveness_block_end(global_count, temp_count, dead);
            break;
        case INDEX_op_call: {
            int nb_args = int(args[-1]);
            args -= nb_args;
            int nb_oargs = call_outputs(args), nb_iargs = call_inputs(args);
            uint64_t *a = args + 1;
            uint64_t flags = a[nb_oargs + nb_iargs];
            if (flags & CALL_FLAG_PURE) {
                bool all_dead = true;
                for (int i = 0; i < nb_oargs; i++)
                    all_dead &= dead[a[i]] != 0;
                if (all_dead) {
                    op_make_nop(&gen_opc_buf[op_index], args, nb_args);
                    break;
                }
            }
            for (int i = 0; i < nb_oargs; i++) {
                if (dead[a[i]])
                    mask |= uint16_t(1u << i);
                dead[a[i]] = 1;
                reads[a[i]] = READS_NAMED;
            }
            if (!(flags & CALL_FLAG_NO_GLOBALS))
                liveness_globals_live(global_count, dead);
            for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
                auto t = int64_t(a[i]);
                if (t < 0)
                    continue;
                if (dead[t])
                    mask |= uint16_t(1u << i);
                dead[t] = 0;
                reads[t] = READS_NAMED | 64;
            }
            masks[op_index] = mask;
            break;
        }
        case INDEX_op_movi_i32:
        case INDEX_op_movi_i64:
            if (!(live_ops[op].flags & LIVE_ASKS_VECTOR)) {
                // The general case below, for a constant into a temp.
                args -= 2;
                if (dead[args[0]]) {
                    op_make_nop(&gen_opc_buf[op_index], args, 2);
                    break;
                }
                dead[args[0]] = 1;
                reads[args[0]] = READS_NAMED;
                masks[op_index] = 0;
                break;
            }
            [[fallthrough]];
        default: {
            LiveOp info = live_ops[op];
            args -= info.n_args;
            if (op == INDEX_op_zorv_divsv_i32 && dead[args[2]]) {
                // Nobody reads the overflow: the division without it, in
                // the same number of words.
                args[2] = args[3];
                args[3] = args[4];
                args[4] = 0;
                op = INDEX_op_zorv_divs_i32;
                gen_opc_buf[op_index] = uint16_t(op);
                info = live_ops[op];
            }
            // (The counts and flags in locals: the stores into the byte
            // arrays would make the compiler load them again.)
            const int nb_oargs = info.n_out, nb_iargs = info.n_in, nb_args = info.n_args;
            const unsigned flags = info.flags;
            // (The rare cases behind one test each.)
            LabelEntry *target = nullptr;
            if (flags & (LIVE_ASKS_VECTOR | LIVE_LABEL_BRANCH)) {
                if (flags & LIVE_ASKS_VECTOR) {
                    const TcgArgConstraint *ct = tcg_op_defs[op].args_ct;
                    for (int i = 0; i < nb_oargs + nb_iargs; i++)
                        if (int(args[i]) < global_count && asks_vector(&ct[i]))
                            global_vector_use[args[i]] = 1;
                }
                if (flags & LIVE_LABEL_BRANCH) {
                    target = &label_entries[args[nb_args - 1]];
                    if (!target->placed)
                        target->back_edge = 1;
                    target->branches++;
                }
            }
            if (flags & LIVE_DROPPABLE) {
                bool all_dead = true;
                for (int i = 0; i < nb_oargs; i++)
                    all_dead &= dead[args[i]] != 0;
                if (all_dead) {
                    op_make_nop(&gen_opc_buf[op_index], args, nb_args);
                    break;
                }
            }
            if (flags & (LIVE_MOVE_MASKS | LIVE_LOAD16)) {
                if (flags & LIVE_MOVE_MASKS) {
                    if (int(args[0]) < global_count && !(reads[args[0]] & READS_BITS))
                        mask |= MOV_DEST_UNREAD;
                    if (int(args[1]) < global_count && !(reads[args[1]] & READS_BITS))
                        mask |= MOV_SRC_UNREAD;
                }
                if ((flags & LIVE_LOAD16) && (reads[args[0]] & READS_BITS) <= 16 && int(args[0]) >= global_count &&
                    !(temps[args[0]].flags & (TEMP_IS_FIXED | TEMP_IS_LOCAL)))
                    args[2] |= TCG_ACCESS_LOW_HALF;
            }
            for (int i = 0; i < nb_oargs; i++) {
                const uint64_t t = args[i];
                if (dead[t])
                    mask |= uint16_t(1u << i);
                dead[t] = 1;
                reads[t] = READS_NAMED;
            }
            if (flags & (LIVE_LABEL_BRANCH | LIVE_BLOCK_END | LIVE_CALL_CLOBBER)) {
                if (target != nullptr && target->dead_globals != nullptr) {
                    // A forward branch: a global is live when the way on or
                    // the label reads it.
                    for (int i = 0; i < global_count; i++)
                        dead[i] &= target->dead_globals[i];
                    liveness_temps_die(global_count, temp_count, dead);
                } else if (flags & LIVE_BLOCK_END)
                    liveness_block_end(global_count, temp_count, dead);
                else if (flags & LIVE_CALL_CLOBBER)
                    liveness_globals_live(global_count, dead);
            }
            for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++) {
                const uint64_t t = args[i];
                if (dead[t])
                    mask |= uint16_t(1u << i);
                dead[t] = 0;
                // (All 64 bits, for nearly every op: no count can be higher.)
                int bits = 64;
                if (flags & LIVE_NARROW_READS) {
                    bits = low_bits_read(op, args, i);
                    const int before = reads[t] & READS_BITS;
                    bits = bits > before ? bits : before;
                }
                reads[t] = uint8_t(READS_NAMED | bits);
            }
            masks[op_index] = mask;
            break;
        }
        }
    }
    if (args != gen_opparam_buf)
        codegen_fatal();
    // Eight named bits at a time into eight bits (the multiply gathers byte
    // k's low bit into bit 56 + k).
    uint64_t globals = 0;
    for (int i = 0; i < s->global_count && i < 64; i += 8) {
        uint64_t bytes;
        memcpy(&bytes, reads + i, sizeof bytes);
        bytes = (bytes >> 7) & 0x0101010101010101u;
        globals |= ((bytes * 0x0102040810204080u) >> 56) << i;
    }
    if (s->global_count < 64)
        globals &= (uint64_t(1) << s->global_count) - 1;
    // A homed global lives in its home across blocks: the allocator may take
    // that register in a block that never names the global, and must then put
    // the value back at the block's ways out.
    for (int i = 0; i < s->pinned_count; i++)
        if (s->pinned_temps[i] < 64)
            globals |= uint64_t(1) << s->pinned_temps[i];
    named_globals = globals;
}
