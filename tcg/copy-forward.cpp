// Reads of a moved value redirected to the global that holds it, so that the
// temp dies at the move: the global then takes over the temp's register (or
// the producer computes straight into the global's loop register) instead of
// keeping two copies, and a temp that only copies a global disappears.
// Likewise reads of a constant set again read the temp that still holds it.
#include "tcg/op-stream.h"
#include "tcg/tcg-internal.h"
#include "tcg/tcg.h"

// How far after a move its reads are redirected.
constexpr int kForwardWindow = 96;

// A 32-bit global or ordinary temp that the allocator moves freely, or a
// pinned global (whose register then computes what the temp did).
static bool forwardable(const TcgContext *s, int temp)
{
    const TcgTemp *ts = &s->temps[temp];
    return ts->value_type == TCG_TYPE_I32 &&
           ((ts->flags & TEMP_IS_PINNED) || !(ts->flags & (TEMP_IS_FIXED | TEMP_IS_LOCAL)));
}

// Whether the global that the op at k writes is written again (or
// discarded) before anything can read it: later ops, a fault, a call, a
// branch or the block's end. Liveness then drops the op.
static bool overwritten_unread(const uint64_t *const *op_args, int nb_ops, int k, int global)
{
    const int last = k + kForwardWindow < nb_ops ? k + kForwardWindow : nb_ops;
    for (int i = k + 1; i < last; i++) {
        const int opc = gen_opc_buf[i];
        const uint64_t *a = op_args[i];
        if (is_filler_op(opc))
            continue;
        if (opc == INDEX_op_discard) {
            if (int(a[0]) == global)
                return true;
            continue;
        }
        if (opc == INDEX_op_end || opc == INDEX_op_set_label || opc == INDEX_op_call ||
            opc == INDEX_op_zorv_loop_start)
            return false;
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        if (op_reads(def, a, global) || is_label_branch(opc) ||
            (def->flags & (OPF_BLOCK_END | OPF_CALL_CLOBBER | OPF_SIDE_EFFECTS)))
            return false;
        if (op_writes(def, a, global))
            return true;
    }
    return false;
}

// The ops that read a temp, as a walk after a move finds them (no call,
// discard or nopn among them).
struct ReadingOps {
    int count;
    int op[kForwardWindow];
};

// The reads of temp by the ops in reads read by instead.
static void redirect_reads(const uint64_t *const *op_args, const ReadingOps &reads, int temp, int by)
{
    for (int r = 0; r < reads.count; r++) {
        const int k = reads.op[r];
        const TcgOpDefinition *def = &tcg_op_defs[gen_opc_buf[k]];
        auto *a = const_cast<uint64_t *>(op_args[k]);
        for (int i = def->n_out; i < def->n_out + def->n_in; i++)
            if (int(a[i]) == temp)
                a[i] = uint64_t(by);
    }
}

// After mov dst, src both hold one value until either is written. When every
// later read of the temp comes while the global still holds the value, the
// temp's reads become reads of the global and the temp dies at the move; a
// read after the global changed (or after a call, which may change it) keeps
// the stream as it is, since two names for the one value would then both
// stay live; so would a move of the temp into another global (unless that
// move is dead). A temp dies at the next label, branch, block end, discard
// or write of it.
static inline bool move_forwardable(const TcgContext *s, const uint64_t *m)
{
    const int dst = int(m[0]), src = int(m[1]);
    // Between two globals nothing is won: the source may be in memory, and a
    // read of it then loads it a second time beside the copy.
    return (dst < s->global_count) != (src < s->global_count) && forwardable(s, dst) && forwardable(s, src);
}

static void forward_move(TcgContext *s, const uint64_t *const *op_args, int nb_ops, int j)
{
    const uint64_t *m = op_args[j];
    const int dst = int(m[0]), src = int(m[1]);
    const bool src_global = src < s->global_count;
    const int temp = src_global ? dst : src, global = src_global ? src : dst;
    const int last = j + kForwardWindow < nb_ops ? j + kForwardWindow : nb_ops;
    bool same = true; // the global still holds the temp's value
    ReadingOps reads;
    reads.count = 0;
    int k = j + 1, end = -1;
    for (; k < last && end < 0; k++) {
        const int opc = gen_opc_buf[k];
        const uint64_t *a = op_args[k];
        switch (opc) {
        case INDEX_op_nop:
        case INDEX_op_nopn:
        case INDEX_op_debug_insn_start:
            continue;
        case INDEX_op_end:
        case INDEX_op_set_label:
        case INDEX_op_zorv_loop_start:
            end = k;
            continue;
        case INDEX_op_call: {
            const int n = call_outputs(a) + call_inputs(a);
            for (int i = 1; i <= n; i++)
                if (int64_t(a[i]) == temp)
                    return;
            same = false;
            continue;
        }
        case INDEX_op_discard:
        case INDEX_op_movi_i32: // as below, for an op that reads nothing
            if (int(a[0]) == temp)
                end = k;
            else if (int(a[0]) == global)
                same = false;
            continue;
        default:
            break;
        }
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        // A move of the temp into a global would become a move between
        // two globals, which keeps two registers where the temp took one.
        if (op_reads(def, a, temp)) {
            if (!same || (is_mov(opc) && int(a[0]) < s->global_count &&
                          !overwritten_unread(op_args, nb_ops, k, int(a[0]))))
                return;
            reads.op[reads.count++] = k;
        }
        // Most ops write one temp and no label or block end.
        if (def->n_out == 1 && !(def->flags & OPF_BLOCK_END)) {
            if (int(a[0]) == temp)
                end = k;
            else if (int(a[0]) == global)
                same = false;
        } else if (op_writes(def, a, temp) || is_label_branch(opc) || (def->flags & OPF_BLOCK_END)) {
            end = k;
        } else if (op_writes(def, a, global)) {
            same = false;
        }
    }
    if (end >= 0)
        redirect_reads(op_args, reads, temp, global);
}

// An ordinary 32-bit temp, which dies at the next label or branch.
static bool ordinary_i32(const TcgContext *s, int temp)
{
    const TcgTemp *ts = &s->temps[temp];
    return temp >= s->global_count && ts->value_type == TCG_TYPE_I32 && !(ts->flags & (TEMP_IS_FIXED | TEMP_IS_LOCAL));
}

// Whether the op ends the stretch in which ordinary temps live and stay in
// their registers: a label, a branch, a block end, a call or a loop head.
static bool ends_stretch(int opc)
{
    return opc == INDEX_op_end || opc == INDEX_op_set_label || opc == INDEX_op_call || opc == INDEX_op_zorv_loop_start ||
           is_label_branch(opc) || (tcg_op_defs[opc].flags & OPF_BLOCK_END);
}

static bool op_writes_any(int opc, const uint64_t *a, int temp)
{
    return opc == INDEX_op_discard ? int(a[0]) == temp : op_writes(&tcg_op_defs[opc], a, temp);
}

// The last constants moved into ordinary temps (movi) for the guest access
// right after, which takes them as its address; newest last.
struct HeldConstant {
    uint64_t value;
    int temp, op;
};
constexpr int kHeldConstants = 4;
static HeldConstant held_constants[kHeldConstants];
static int n_held_constants;

static void hold_constant(uint64_t value, int temp, int op)
{
    if (n_held_constants == kHeldConstants) {
        for (int i = 1; i < kHeldConstants; i++)
            held_constants[i - 1] = held_constants[i];
        n_held_constants--;
    }
    held_constants[n_held_constants++] = {value, temp, op};
}

// The temp that a movi of the stretch (no stretch end since) set to value
// and that nothing wrote since, before op j; or -1.
static int constant_holder(const uint64_t *const *op_args, uint64_t value, int j)
{
    for (int e = n_held_constants - 1; e >= 0; e--) {
        const HeldConstant &h = held_constants[e];
        if (h.value != value || j - h.op > kForwardWindow)
            continue;
        bool gone = false;
        for (int k = h.op + 1; k < j && !gone; k++) {
            const int opc = gen_opc_buf[k];
            gone = !is_filler_op(opc) && (ends_stretch(opc) || op_writes_any(opc, op_args[k], h.temp));
        }
        if (!gone)
            return h.temp;
    }
    return -1;
}

// movi t, C when an earlier temp of the stretch still holds C (an absolute
// guest address read and then written, say): the reads of t read that temp,
// which keeps the register the constant went into, and the movi goes dead.
// Only for a constant that the guest access right after takes as its
// address (which needs a register; other constants are mostly immediates),
// and only one so set before; the earlier temp must be unchanged until t's
// last read. When t itself still holds C, the movi goes.
static void forward_constant(TcgContext *s, const uint64_t *const *op_args, int nb_ops, int j)
{
    auto *m = const_cast<uint64_t *>(op_args[j]);
    const int t = int(m[0]);
    const uint64_t value = m[1];
    if (!ordinary_i32(s, t))
        return;
    const int holder = constant_holder(op_args, value, j);
    if (holder == t) {
        op_make_nop(&gen_opc_buf[j], m, 2);
        return;
    }
    if (holder < 0) {
        hold_constant(value, t, j);
        return;
    }
    // t's reads up to its next write; the holder unchanged until the last.
    const int last = j + kForwardWindow < nb_ops ? j + kForwardWindow : nb_ops;
    int holder_written = -1;
    ReadingOps reads;
    reads.count = 0;
    for (int k = j + 1; k < last; k++) {
        const int opc = gen_opc_buf[k];
        const uint64_t *a = op_args[k];
        if (is_filler_op(opc))
            continue;
        if (opc == INDEX_op_end || opc == INDEX_op_set_label || opc == INDEX_op_call || opc == INDEX_op_zorv_loop_start)
            break;
        if (opc != INDEX_op_discard && op_reads(&tcg_op_defs[opc], a, t)) {
            if (holder_written >= 0) {
                hold_constant(value, t, j);
                return;
            }
            reads.op[reads.count++] = k;
        }
        if (op_writes_any(opc, a, t) || ends_stretch(opc))
            break;
        if (holder_written < 0 && op_writes_any(opc, a, holder))
            holder_written = k;
    }
    redirect_reads(op_args, reads, t, holder);
}

void forward_copies(TcgContext *s, uint64_t *const *op_args)
{
    const int nb_ops = int(gen_opc_ptr - gen_opc_buf) + 1; // the end op included
    n_held_constants = 0;
    for (int j = 0; j < nb_ops; j++) {
        const int opc = gen_opc_buf[j];
        if (opc == INDEX_op_mov_i32) {
            if (move_forwardable(s, op_args[j]))
                forward_move(s, op_args, nb_ops, j);
        }
        else if (opc == INDEX_op_movi_i32 && is_guest_access(gen_opc_buf[j + 1]) && op_args[j + 1][1] == op_args[j][0])
            forward_constant(s, op_args, nb_ops, j);
    }
}
