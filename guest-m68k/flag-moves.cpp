// The flag-move analysis, a pass over the ops of each instruction as the
// block loop makes them: the flag writes that a later write makes dead are
// dropped while a guest register keeps their value, with side tables beside
// gen_opc_pc that say where; the restore after a host fault reads those
// tables. Beside it, the other per-instruction scans of the block loop: how
// the block's entry leaves the flag fields, and the data registers known to
// hold constants.
#include "guest-m68k/translate-internal.h"

#include <cstddef>
#include <cstring>

#include "engine/frontend-hooks.h"
#include "guest-m68k/cc-flags.h"

// Lazy condition-code kind known at the start of each instruction, recorded by
// the pc-recording translation beside gen_opc_pc.
uint8_t gen_opc_cc_op[OPC_BUF_SIZE];
// Per flag field and instruction start: the source (FLAG_SOURCE_*) that keeps
// the field's value there while its move was dropped, or -1.
int8_t gen_opc_flag_source[FLAG_MOVE_FIELDS][OPC_BUF_SIZE];

namespace {

// Per instruction start where X's source is set: how X is rebuilt from it.
XRebuild gen_opc_x_rebuild[OPC_BUF_SIZE];

// drop_op for an op of two or more arguments, which are at args.
void drop_op_with_args(uint16_t *opc, uint64_t *args)
{
    int n = tcg_op_defs[*opc].n_args;
    if (n <= 3) {
        drop_op(opc);
        return;
    }
    *opc = INDEX_op_nopn;
    args[0] = static_cast<uint64_t>(n);
    args[n - 1] = static_cast<uint64_t>(n);
}

// Guest register number (0-7 D0-D7, 8-15 A0-A7) of a temp, or -1: CC_DEST's
// flag sources are the guest registers.
int guest_reg_number(uint64_t temp) { return global_flag_source[FLAG_MOVE_DEST][temp]; }

bool is_guest_access_op(int opc) { return opc >= INDEX_op_zorv_ld8u && opc <= INDEX_op_zorv_st64; }

// Ops after which a flag field must hold its value in the state's sense:
// calls, labels, branches and exits, direct loads and stores of state fields,
// and any other op with side effects but the guest accesses and the inline
// float arithmetic (which touches the float status only).
bool is_cc_barrier_op(int opc)
{
    if (opc == INDEX_op_call || opc == INDEX_op_set_label) {
        return true;
    }
    if ((opc >= INDEX_op_ld8u_i32 && opc <= INDEX_op_ld_i32) ||
        (opc >= INDEX_op_ld8u_i64 && opc <= INDEX_op_ld_i64)) {
        return true;
    }
    return (tcg_op_defs[opc].flags & (OPF_SIDE_EFFECTS | OPF_BLOCK_END)) != 0 &&
           !is_guest_access_op(opc) && opc != INDEX_op_zorv_f64_arith && opc != INDEX_op_zorv_f64_convert;
}

// Per opcode, what the scans of ops read of it: the numbers of its output,
// input and argument words (0 outputs and inputs for calls and nopn, which
// are seen only whole), and its kind (SCAN_OP_*).
struct ScanOpcode {
    uint8_t n_out;
    uint8_t n_in;
    uint8_t n_args;
    uint8_t kind;
};
enum : uint8_t {
    SCAN_OP_BARRIER = 1, // is_cc_barrier_op
    SCAN_OP_ACCESS = 2,  // a guest access
    SCAN_OP_WHOLE = 4,   // a call or nopn: its argument words say how many they are
    SCAN_OP_SMALL = 8,   // at most one output and two inputs
};
ScanOpcode scan_opcodes[NB_OPS];

// One op of the stream: opcode, argument words, and the numbers of output and
// input temps among them (0 for calls and nopn, which are seen only whole).
struct OpView {
    int opc;
    const uint64_t *args;
    int n_out;
    int n_in;
};

// The op opc with arguments at *args; *args moves past them.
OpView op_view(int opc, const uint64_t **args)
{
    const uint64_t *a = *args;
    const ScanOpcode c = scan_opcodes[opc];
    if (c.kind & SCAN_OP_WHOLE) {
        *args += opc == INDEX_op_call ? (a[0] >> 16) + (a[0] & 0xFFFF) + 3 : a[0];
    } else {
        *args += c.n_args;
    }
    return OpView{opc, a, c.n_out, c.n_in};
}

// Removes the rows of table[0, *count) that match, each replaced by the last.
template <size_t N, typename Match> void drop_rows(uint64_t (*table)[N], int *count, Match match)
{
    for (int c = 0; c < *count;) {
        if (match(table[c])) {
            memcpy(table[c], table[*count - 1], sizeof(table[c]));
            (*count)--;
        } else {
            c++;
        }
    }
}

// The flag-move source (FLAG_SOURCE_*) that a global is for a field, or -1.
int flag_source_of(int field, uint64_t temp) { return global_flag_source[field][temp]; }

// An op of the instruction that scan_insn_ops scans, decoded by its first
// walk for the scans after it: the argument words, the opcode's row of
// scan_opcodes, the opcode, whether an output is a global that
// global_scan_class tracks, and the flag fields among its inputs (bit
// 1 << FLAG_MOVE_*).
struct ScanOp {
    const uint64_t *args;
    ScanOpcode c;
    uint16_t opc;
    bool tracked;
    uint8_t reads;
};

// The ops of the instruction being scanned.
ScanOp insn_ops[OPC_BUF_SIZE];

// What the ops of an instruction touch, from the walk that decodes them into
// insn_ops: the flag fields they write (bit 1 << FLAG_MOVE_*, call outputs
// included) and the flag sources of CC_DEST and X (SCAN_SOURCE bits), whether
// they write a data register, whether a barrier is among them, and the flag
// fields they read. The scans below find nothing to do in an instruction that
// touches none of what they track.
struct InsnTouches {
    unsigned fields;
    uint32_t sources;
    bool dreg;
    bool barrier;
    unsigned reads;
    int n_ops;
};

// The outputs of a call or nopn at a (as global_scan_class), and the number
// of its argument words.
uint32_t whole_op_writes(int opc, const uint64_t *a, int *n_args)
{
    if (opc != INDEX_op_call) {
        *n_args = static_cast<int>(a[0]);
        return 0;
    }
    const int n_out = static_cast<int>(a[0] >> 16);
    *n_args = n_out + static_cast<int>(a[0] & 0xFFFF) + 3;
    uint32_t writes = 0;
    for (int i = 0; i < n_out; i++) {
        writes |= global_scan_class[a[1 + i]];
    }
    return writes;
}

InsnTouches decode_insn_ops(const uint16_t *first_op, const uint64_t *first_param)
{
    uint32_t written = 0;
    unsigned reads_all = 0, kinds = 0;
    const uint16_t *end = gen_opc_ptr;
    const uint64_t *args = first_param;
    ScanOp *d = insn_ops;
    for (const uint16_t *op = first_op; op < end; op++, d++) {
        const int opc = *op;
        const ScanOpcode c = scan_opcodes[opc];
        const uint64_t *a = args;
        uint32_t reads = 0, writes = 0;
        if (c.kind & SCAN_OP_WHOLE) [[unlikely]] {
            int n_args;
            writes = whole_op_writes(opc, a, &n_args);
            args += n_args;
        } else {
            args += c.n_args;
            if (c.kind & SCAN_OP_SMALL) {
                // At most one output and two inputs, as nearly all ops.
                const uint64_t *ins = a + c.n_out;
                writes = c.n_out ? global_scan_class[a[0]] : 0;
                reads = (c.n_in ? global_scan_class[ins[0]] : 0) | (c.n_in > 1 ? global_scan_class[ins[1]] : 0);
            } else {
                const uint64_t *outs_end = a + c.n_out, *ins_end = outs_end + c.n_in;
                for (const uint64_t *p = a; p < outs_end; p++) {
                    writes |= global_scan_class[*p];
                }
                for (const uint64_t *p = outs_end; p < ins_end; p++) {
                    reads |= global_scan_class[*p];
                }
            }
            reads &= (1u << FLAG_MOVE_FIELDS) - 1;
        }
        d->args = a;
        d->c = c;
        d->opc = static_cast<uint16_t>(opc);
        d->tracked = writes != 0;
        d->reads = static_cast<uint8_t>(reads);
        written |= writes;
        reads_all |= reads;
        kinds |= c.kind;
    }
    return InsnTouches{written & ((1u << FLAG_MOVE_FIELDS) - 1),
                       written >> SCAN_SOURCE_SHIFT,
                       (written & SCAN_DREG) != 0,
                       (kinds & SCAN_OP_BARRIER) != 0,
                       reads_all,
                       static_cast<int>(d - insn_ops)};
}

// Whether the op at args is a label or a call that may write the globals,
// which forget the known data registers.
bool forgets_dregs(int opc, const uint64_t *args)
{
    return opc == INDEX_op_set_label ||
           (opc == INDEX_op_call && !(args[1 + (args[0] >> 16) + (args[0] & 0xFFFF)] & CALL_FLAG_NO_GLOBALS));
}

// Data registers whose value the instruction of the n_ops ops at ops leaves
// as a constant (a MOVEQ, a MOVE of an immediate, a copy of a known register):
// bit n of dreg_known says D<n> holds dreg_value[n]. A write of anything else,
// a call that may write the globals and a label forget what they touch.
void note_known_dregs(TranslateContext *s, const ScanOp *ops, int n_ops)
{
    // Constants put into temps by the instruction: (temp, value).
    uint64_t consts[8][2];
    int const_count = 0;
    for (int k = 0; k < n_ops; k++) {
        const ScanOp &d = ops[k];
        // An op that writes no tracked global and sets no constant changes
        // nothing while no constant is held.
        if (!d.tracked && !(d.c.kind & (SCAN_OP_WHOLE | SCAN_OP_BARRIER)) && const_count == 0 &&
            d.opc != INDEX_op_movi_i32 && d.opc != INDEX_op_mov_i32) {
            continue;
        }
        OpView v{d.opc, d.args, d.c.n_out, d.c.n_in};
        if (forgets_dregs(v.opc, v.args)) {
            s->dreg_known = 0;
            const_count = 0;
            continue;
        }
        int n_out = v.n_out;
        if (v.opc == INDEX_op_call) {
            n_out = static_cast<int>(v.args[0] >> 16);
            v.args++;
        }
        for (int i = 0; i < n_out; i++) {
            uint64_t out = v.args[i];
            bool known = false;
            uint64_t value = 0;
            if (v.opc == INDEX_op_movi_i32) {
                known = true;
                value = v.args[1];
            } else if (v.opc == INDEX_op_mov_i32) {
                int src = guest_reg_number(v.args[1]);
                if (src >= 0 && src < 8 && (s->dreg_known >> src) & 1) {
                    known = true;
                    value = s->dreg_value[src];
                }
                for (int c = 0; c < const_count; c++) {
                    if (consts[c][0] == v.args[1]) {
                        known = true;
                        value = consts[c][1];
                    }
                }
            }
            for (int c = 0; c < const_count;) {
                if (consts[c][0] == out) {
                    consts[c][0] = consts[const_count - 1][0];
                    consts[c][1] = consts[const_count - 1][1];
                    const_count--;
                } else {
                    c++;
                }
            }
            int reg = guest_reg_number(out);
            if (reg >= 0 && reg < 8) {
                s->dreg_known = static_cast<uint8_t>(known ? s->dreg_known | (1u << reg)
                                                           : s->dreg_known & ~(1u << reg));
                s->dreg_value[reg] = static_cast<uint32_t>(value);
            } else if (known && reg < 0 && const_count < 8) {
                consts[const_count][0] = out;
                consts[const_count][1] = value;
                const_count++;
            }
        }
    }
}

} // namespace

// How the ops [first_op, end_op) of an instruction leave CC_OP, CC_DEST and
// CC_SRC for the block's entry (the kinds before and after it given):
// written (the kind after known, CC_DEST set, and CC_SRC too for a kind that
// reads it) with no read of them before, no guest access and no barrier op;
// open when it touches none of that; else read. With after_access, guest
// accesses may come before the writes, and the fields in dropped (bit 0
// CC_DEST, bit 1 CC_SRC) count as written. *access: the scan stopped at a
// guest access that came before any read, barrier and write.
template <bool after_access>
static int entry_cc_scan(uint32_t cc_op_before, uint32_t cc_op_after, const uint16_t *first_op,
                         const uint16_t *end_op, const uint64_t *first_param, unsigned dropped, bool *access)
{
    const uint64_t op_field = static_cast<uint64_t>(QREG_CC_OP.index);
    const uint64_t dest_field = static_cast<uint64_t>(QREG_CC_DEST.index);
    const uint64_t src_field = static_cast<uint64_t>(QREG_CC_SRC.index);
    bool dest = false, src = false;
    const uint64_t *args = first_param;
    for (const uint16_t *op = first_op; op < end_op; op++) {
        OpView v = op_view(*op, &args);
        if (v.opc == INDEX_op_discard) {
            continue;
        }
        if (is_guest_access_op(v.opc) && !dest && !src) {
            // An instruction that leaves the kind unknown writes no flags.
            *access = cc_op_after != CC_OP_UNKNOWN;
            if (!after_access || !*access) {
                return ENTRY_CC_READ;
            }
            continue;
        }
        // Barriers and the guest accesses after a write (which have side effects).
        if ((tcg_op_defs[v.opc].flags & (OPF_SIDE_EFFECTS | OPF_BLOCK_END)) || v.opc == INDEX_op_set_label ||
            (v.opc >= INDEX_op_ld8u_i32 && v.opc <= INDEX_op_ld_i32) ||
            (v.opc >= INDEX_op_ld8u_i64 && v.opc <= INDEX_op_ld_i64)) {
            *access = false;
            return ENTRY_CC_READ;
        }
        for (int i = v.n_out; i < v.n_out + v.n_in; i++) {
            if (v.args[i] == op_field || v.args[i] == dest_field || v.args[i] == src_field) {
                *access = false;
                return ENTRY_CC_READ;
            }
        }
        for (int i = 0; i < v.n_out; i++) {
            dest |= v.args[i] == dest_field;
            src |= v.args[i] == src_field;
        }
    }
    dest |= (dropped & 1) != 0;
    src |= (dropped & 2) != 0;
    if (!dest && !src && cc_op_after == cc_op_before && !*access) {
        return ENTRY_CC_OPEN;
    }
    bool src_unread = cc_op_after == CC_OP_LOGIC || cc_op_after == CC_OP_CCR;
    if (!dest || cc_op_after == CC_OP_UNKNOWN || !(src || src_unread)) {
        *access = false;
        return ENTRY_CC_READ;
    }
    return *access ? ENTRY_CC_WRITTEN_AFTER_ACCESS : ENTRY_CC_WRITTEN;
}

void note_entry_cc(TranslateContext *s, uint32_t cc_op_before, const uint16_t *first_op, const uint64_t *first_param)
{
    bool access = false;
    s->entry_cc = entry_cc_scan<false>(cc_op_before, s->cc_op, first_op, gen_opc_ptr, first_param, 0, &access);
    s->entry_cc_access = access;
    if (access) {
        s->entry_cc_first_op = static_cast<int>(first_op - gen_opc_buf);
        s->entry_cc_end_op = static_cast<int>(gen_opc_ptr - gen_opc_buf);
        s->entry_cc_first_param = static_cast<int>(first_param - gen_opparam_buf);
        s->entry_cc_kinds[0] = static_cast<uint8_t>(cc_op_before);
        s->entry_cc_kinds[1] = static_cast<uint8_t>(s->cc_op);
        s->entry_cc_dropped = 0;
    }
}

bool entry_cc_written_after_access(const TranslateContext *s)
{
    if (s->entry_cc != ENTRY_CC_READ || !s->entry_cc_access) {
        return false;
    }
    bool access = false;
    return entry_cc_scan<true>(s->entry_cc_kinds[0], s->entry_cc_kinds[1], gen_opc_buf + s->entry_cc_first_op,
                               gen_opc_buf + s->entry_cc_end_op, gen_opparam_buf + s->entry_cc_first_param,
                               s->entry_cc_dropped, &access) == ENTRY_CC_WRITTEN_AFTER_ACCESS;
}

namespace {

// The bits of flag sources (as InsnTouches::sources) whose write changes what
// the candidate m of CC_DEST or X keeps (see source_holds below).
uint32_t held_sources(const FlagMove &m)
{
    if (m.source >= FLAG_SOURCE_DIFFERENCE) {
        return (1u << (m.source - FLAG_SOURCE_DIFFERENCE)) | (1u << FLAG_SOURCE_CC_SRC);
    }
    return (1u << m.source) | (m.x.operand >= 0 ? 1u << m.x.operand : 0);
}

// Flags are often set from a value that the instruction also leaves elsewhere
// and overwritten by a later instruction before anything reads them: CC_DEST
// from the value written to a register (MVZ, MOVE, ADD, a shift into Dn), X
// from the carry that also goes to CC_SRC (a shift by a constant) or from the
// compare of an add's, subtract's or negation's result, which a register
// keeps, with its constant or register operand (ADDQ, SUBQ, ADDI, SUBI, ADD
// and SUB of Dm or An, NEG), FP_RESULT from the result an FPU instruction writes to its FP register.
// Their write is then needed only for a fault in a guest access in between;
// while the other places keep the values, the restore after such a fault
// takes the field from them (m68k_restore_pc_at_op), and the write is
// dropped.
//
// Called per field after each instruction with its ops decoded in ops. The
// write of an earlier instruction is dropped when this one writes the field
// before any barrier op and any read of the field, with no guest access
// after a write of a source and before that write of the field, and with no
// guest access or barrier after it. A write of this instruction becomes the
// candidate when it is the instruction's last write of the field, a move
// (or for X an unsigned below, above or not-equal setcond with a constant or
// a source) from a source or from a temp copied into a source before or
// after it (for a borrow, below, also from the minuend of a subtract whose
// difference is), with no guest access, barrier or other write of its
// sources after it.
//
// One instance per field, which leaves out the tests of the others.
template <int field>
void drop_overwritten_move_of(TranslateContext *s, const ScanOp *ops, const InsnTouches &t, int first_index,
                              int insn_start)
{
    FlagMove &m = s->flag_moves[field];
    // An instruction that does not write CC_DEST or X leaves their candidate
    // as it is (it is called only with one) unless it has a barrier, reads the
    // field or writes what keeps its value.
    if (field != FLAG_MOVE_FP_RESULT && !((t.fields >> field) & 1)) {
        if (t.barrier || ((t.reads >> field) & 1) || (t.sources & held_sources(m))) {
            m.op = -1;
        }
        return;
    }
    const uint64_t target = static_cast<uint64_t>(
        field == FLAG_MOVE_DEST ? QREG_CC_DEST.index
        : field == FLAG_MOVE_X  ? QREG_CC_X.index
                                : QREG_FP_RESULT.index);
    // The field's moves: FP_RESULT is 64 bits wide.
    const int mov = field == FLAG_MOVE_FP_RESULT ? INDEX_op_mov_i64 : INDEX_op_mov_i32;
    constexpr uint64_t kNone = ~uint64_t{0};
    constexpr XRebuild kFromSource{TCG_COND_NE, false, -1, 0}; // X = source != 0
    const uint64_t cc_src = static_cast<uint64_t>(QREG_CC_SRC.index);
    // Whether writing out (flag source out_source) changes what source or
    // the operand source holds.
    auto source_holds = [cc_src](int source, int operand, int out_source, uint64_t out) {
        if (source >= FLAG_SOURCE_DIFFERENCE) {
            return out_source == source - FLAG_SOURCE_DIFFERENCE || out == cc_src;
        }
        return out_source >= 0 && (out_source == source || out_source == operand);
    };
    // The earlier candidate's sources, and whether this instruction wrote one.
    int source = m.op >= 0 ? m.source : -1;
    int operand = m.op >= 0 ? m.x.operand : -1;
    bool source_written = false;
    // The source of the earlier write that this instruction's first write
    // of the field makes dead, or -1.
    int drop_source = -1;
    // This instruction's last write of the field; the source that holds its
    // value, or the temp it came from while no source is known to; how X
    // is rebuilt; and whether it may still become the candidate.
    int write_op = -1;
    const uint64_t *write_args = nullptr;
    int write_source = -1;
    XRebuild write_x = kFromSource;
    uint64_t write_temp = kNone;
    bool clean = false;
    // Temps that hold what a source holds, as this instruction copied one
    // into the other: (temp, source); for X also from a source into a temp.
    constexpr int kCopiesMax = 8;
    uint64_t copies[kCopiesMax][2];
    int copy_count = 0;
    // For X, temps that this instruction set to a constant: (temp, value),
    // and its subtracts whose operands are still as they were: (difference,
    // minuend, subtrahend).
    constexpr int kConstantsMax = 4;
    uint64_t constants[kConstantsMax][2];
    int constant_count = 0;
    constexpr int kDifferencesMax = 2;
    uint64_t differences[kDifferencesMax][3];
    int difference_count = 0;
    auto source_of = [&](uint64_t temp) {
        int found = flag_source_of(field, temp);
        for (int c = 0; c < copy_count && found < 0; c++) {
            if (copies[c][0] == temp) {
                found = static_cast<int>(copies[c][1]);
            }
        }
        return found;
    };
    auto is_temp = [](uint64_t temp) { return static_cast<int>(temp) >= tcg_ctx.global_count; };

    for (int k = 0; k < t.n_ops; k++) {
        const ScanOp &d = ops[k];
        const int opc = d.opc;
        const uint64_t *a = d.args;
        // An op whose outputs are untracked temps or globals, which does not
        // read the field, changes nothing while no temp is followed (for X
        // also not a copy, constant or subtract that would start one).
        if (field != FLAG_MOVE_FP_RESULT &&
            !d.tracked && !(d.c.kind & (SCAN_OP_BARRIER | SCAN_OP_ACCESS)) && !((d.reads >> field) & 1) &&
            copy_count == 0 && write_temp == kNone &&
            (field != FLAG_MOVE_X || (constant_count == 0 && difference_count == 0 && opc != mov &&
                                      opc != INDEX_op_movi_i32 && opc != INDEX_op_sub_i32))) {
            continue;
        }
        if (d.c.kind & SCAN_OP_BARRIER) {
            source = -1;
            drop_source = -1;
            clean = false;
            continue;
        }
        if (d.c.kind & SCAN_OP_ACCESS) {
            // A fault here must find the sources unchanged, and this
            // instruction's own value of the field once it has set it.
            if (source_written) {
                source = -1;
            }
            drop_source = -1;
            clean = false;
        }
        if ((d.reads >> field) & 1) {
            source = -1;
            clean = false;
        }
        for (int i = 0; i < d.c.n_out; i++) {
            uint64_t out = a[i];
            if (out == target) {
                if (write_op < 0) {
                    drop_source = source;
                }
                source = -1;
                write_op = first_index + k;
                write_args = a;
                write_source = -1;
                write_x = kFromSource;
                write_temp = kNone;
                clean = false;
                if (field == FLAG_MOVE_DEST && opc == INDEX_op_sub_i32 && a[2] == cc_src &&
                    guest_reg_number(a[1]) >= 0) {
                    // A compare's result: its register minus CC_SRC.
                    write_source = FLAG_SOURCE_DIFFERENCE + guest_reg_number(a[1]);
                    clean = true;
                } else if (opc == mov || (field == FLAG_MOVE_X && opc == INDEX_op_setcond_i32 &&
                                          (a[3] == TCG_COND_LTU || a[3] == TCG_COND_GTU ||
                                           a[3] == TCG_COND_NE))) {
                    // A borrow, minuend below subtrahend, from the difference.
                    uint64_t from = a[1];
                    for (int c = 0; c < difference_count && opc != mov; c++) {
                        if (a[3] == TCG_COND_LTU && differences[c][1] == a[1] && differences[c][2] == a[2]) {
                            from = differences[c][0];
                            write_x.plus_operand = true;
                        }
                    }
                    write_source = source_of(from);
                    if (write_source < 0 && is_temp(from)) {
                        write_temp = from;
                    }
                    bool operand_known = true;
                    if (opc != mov) {
                        write_x.cond = static_cast<uint8_t>(a[3]);
                        operand_known = false;
                        for (int c = 0; c < constant_count && !operand_known; c++) {
                            if (constants[c][0] == a[2]) {
                                write_x.constant = static_cast<uint32_t>(constants[c][1]);
                                operand_known = true;
                            }
                        }
                        if (!operand_known) {
                            write_x.operand = static_cast<int8_t>(source_of(a[2]));
                            operand_known = write_x.operand >= 0;
                        }
                    }
                    clean = operand_known && (write_source >= 0 || write_temp != kNone);
                }
                continue;
            }
            int out_source = flag_source_of(field, out);
            if (source_holds(source, operand, out_source, out)) {
                source_written = true;
            }
            if (write_op >= 0) {
                if (out_source >= 0 && out_source == write_x.operand) {
                    clean = false;
                } else if (opc == mov && out_source >= 0 && write_source < 0 && a[1] == write_temp) {
                    write_source = out_source;
                } else if (source_holds(write_source, write_x.operand, out_source, out)) {
                    clean = false;
                } else if (out == write_temp && write_source < 0) {
                    clean = false;
                }
            }
            // A write ends the copies, constants and differences that
            // involve its target.
            drop_rows(copies, &copy_count, [out, out_source](const uint64_t *row) {
                return row[0] == out || (out_source >= 0 && row[1] == static_cast<uint64_t>(out_source));
            });
            drop_rows(constants, &constant_count, [out](const uint64_t *row) { return row[0] == out; });
            drop_rows(differences, &difference_count,
                      [out](const uint64_t *row) { return row[0] == out || row[1] == out || row[2] == out; });
            if (opc == mov && copy_count < kCopiesMax) {
                if (out_source >= 0 && is_temp(a[1])) {
                    copies[copy_count][0] = a[1];
                    copies[copy_count][1] = static_cast<uint64_t>(out_source);
                    copy_count++;
                } else if (field == FLAG_MOVE_X && is_temp(out) && flag_source_of(field, a[1]) >= 0) {
                    copies[copy_count][0] = out;
                    copies[copy_count][1] = static_cast<uint64_t>(flag_source_of(field, a[1]));
                    copy_count++;
                }
            }
            if (field == FLAG_MOVE_X && opc == INDEX_op_movi_i32 && is_temp(out) &&
                constant_count < kConstantsMax) {
                constants[constant_count][0] = out;
                constants[constant_count][1] = a[1];
                constant_count++;
            }
            if (field == FLAG_MOVE_X && opc == INDEX_op_sub_i32 && out != a[1] && out != a[2] &&
                difference_count < kDifferencesMax) {
                memcpy(differences[difference_count], a, sizeof(differences[0]));
                difference_count++;
            }
        }
    }
    if (drop_source >= 0) {
        if (field == FLAG_MOVE_DEST) {
            note_entry_cc_drop(s, m.op, 1);
        }
        drop_op_with_args(&gen_opc_buf[m.op], m.args);
        if (s->record_pcs) {
            for (int j = m.window; j <= insn_start; j++) {
                if (gen_opc_instr_start[j]) {
                    gen_opc_flag_source[field][j] = static_cast<int8_t>(drop_source);
                    gen_opc_x_rebuild[j] = m.x;
                }
            }
        }
    }
    if (write_op >= 0) {
        m.op = clean && write_source >= 0 ? write_op : -1;
        m.args = gen_opparam_buf + (write_args - gen_opparam_buf);
        m.source = write_source;
        m.x = write_x;
        m.window = static_cast<int>(gen_opc_ptr - gen_opc_buf);
    } else if (source < 0 || source_written) {
        m.op = -1;
    }
}

void drop_overwritten_flag_move(TranslateContext *s, int field, const ScanOp *ops, const InsnTouches &t,
                                int first_index, int insn_start)
{
    switch (field) {
    case FLAG_MOVE_DEST:
        drop_overwritten_move_of<FLAG_MOVE_DEST>(s, ops, t, first_index, insn_start);
        break;
    case FLAG_MOVE_X:
        drop_overwritten_move_of<FLAG_MOVE_X>(s, ops, t, first_index, insn_start);
        break;
    default:
        drop_overwritten_move_of<FLAG_MOVE_FP_RESULT>(s, ops, t, first_index, insn_start);
        break;
    }
}

} // namespace

void scan_opcodes_init()
{
    for (int opc = 0; opc < NB_OPS; opc++) {
        const TcgOpDefinition &def = tcg_op_defs[opc];
        const bool whole = opc == INDEX_op_call || opc == INDEX_op_nopn;
        scan_opcodes[opc] = ScanOpcode{static_cast<uint8_t>(whole ? 0 : def.n_out),
                                       static_cast<uint8_t>(whole ? 0 : def.n_in), def.n_args,
                                       static_cast<uint8_t>((is_cc_barrier_op(opc) ? SCAN_OP_BARRIER : 0) |
                                                            (is_guest_access_op(opc) ? SCAN_OP_ACCESS : 0) |
                                                            (whole ? SCAN_OP_WHOLE : 0) |
                                                            (def.n_out <= 1 && def.n_in <= 2 ? SCAN_OP_SMALL : 0))};
    }
}

void scan_insn_ops(TranslateContext *s, const uint16_t *first_op, const uint64_t *first_param, int insn_start)
{
    InsnTouches t = decode_insn_ops(first_op, first_param);
    const int first_index = static_cast<int>(first_op - gen_opc_buf);
    for (int field = 0; field < FLAG_MOVE_FIELDS; field++) {
        // Without a candidate, an instruction that does not write the field
        // leaves it without one; blocks without FPU instructions skip the
        // FP_RESULT scan.
        const bool candidate = s->flag_moves[field].op >= 0;
        if ((candidate || ((t.fields >> field) & 1)) &&
            (field != FLAG_MOVE_FP_RESULT || s->fp_result_written || candidate)) {
            drop_overwritten_flag_move(s, field, insn_ops, t, first_index, insn_start);
        }
    }
    if (t.dreg) {
        note_known_dregs(s, insn_ops, t.n_ops);
    } else if (t.barrier && s->dreg_known != 0) {
        // Labels and calls are barriers.
        for (int k = 0; k < t.n_ops; k++) {
            if (forgets_dregs(insn_ops[k].opc, insn_ops[k].args)) {
                s->dreg_known = 0;
            }
        }
    }
}

namespace {

// The compare whose flags the back edge of the block's loop leaves to the
// loop's ways out while the head's first flag write comes after guest
// accesses (see loop_edge_leaves_compare): the head's op range, the kind,
// and the operands (guest register numbers, -1 the constant). Recorded by
// the pc-recording translation; first_op -1: none.
struct LoopHeadCompare {
    int first_op, end_op;
    uint8_t cc_op;
    int8_t minuend, source;
    uint32_t constant;
};
LoopHeadCompare loop_head_compare = {-1, -1, 0, -1, -1, 0};

// The step of a counter whose flags the back edge of the block's loop leaves
// to the loop's ways out (see take_counter_step_flags): after the first
// pass, a fault in the body's ops [first_op, end_op) finds X as the step of
// the pass before left it, and before dest_end_op its CC_DEST, CC_SRC and
// kind too. Recorded by the pc-recording translation; first_op -1: none.
struct LoopHeadCounter {
    int first_op, end_op, dest_end_op;
    uint8_t cc_op;
    int8_t reg;
    uint32_t step;
    XRebuild x;
};
LoopHeadCounter loop_head_counter = {-1, -1, -1, 0, -1, 0, {}};

// X as r rebuilds it from the value a (and the operand's b).
bool x_rebuilt(const XRebuild &r, uint32_t a, uint32_t b)
{
    a += r.plus_operand ? b : 0;
    return r.cond == TCG_COND_LTU ? a < b : r.cond == TCG_COND_GTU ? a > b : a != b;
}

} // namespace

bool take_counter_step_flags(TranslateContext *s, CounterStep *step)
{
    FlagMove &d = s->flag_moves[FLAG_MOVE_DEST];
    FlagMove &x = s->flag_moves[FLAG_MOVE_X];
    // The instruction before: a step by a constant of a data register (SUBQ,
    // ADDQ, SUBI, ADDI), CC_DEST its result, X its carry or borrow.
    const bool sub = s->cc_op == CC_OP_SUB;
    if ((!sub && s->cc_op != CC_OP_ADD) || d.op < 0 || x.op < 0 || d.window != x.window || d.source >= 8 ||
        x.source != d.source || x.x.operand >= 0 || x.x.plus_operand ||
        x.x.cond != (sub ? TCG_COND_GTU : TCG_COND_LTU)) {
        return false;
    }
    const uint32_t k = sub ? ~x.x.constant : x.x.constant;
    // The fields before the body's first write of CC_DEST (its ops up to
    // entry_cc_end_op) are the step's of the pass before.
    int dest_end;
    if (s->entry_cc == ENTRY_CC_WRITTEN) {
        dest_end = -1;
    } else if (entry_cc_written_after_access(s)) {
        dest_end = s->entry_cc_end_op;
    } else {
        return false;
    }
    const uint64_t reg = static_cast<uint64_t>(cpu_dregs[d.source].index);
    const uint64_t xf = static_cast<uint64_t>(QREG_CC_X.index);
    const uint64_t src = static_cast<uint64_t>(QREG_CC_SRC.index);
    // The body: straight code without calls, where only the step touches X
    // and writes CC_SRC last (with its constant), and no guest access comes
    // after a write of the register.
    const uint64_t *args = s->loop_args;
    const uint16_t *op = s->loop_op;
    op_view(*op++, &args);
    bool reg_written = false;
    int src_constant = 0; // 1: the last write of CC_SRC is the step's constant
    // The temp last set to the constant, which a move into CC_SRC may take.
    constexpr uint64_t kNone = ~uint64_t{0};
    uint64_t k_temp = kNone;
    for (; op < gen_opc_ptr; op++) {
        const int index = static_cast<int>(op - gen_opc_buf);
        OpView v = op_view(*op, &args);
        if (v.opc == INDEX_op_nopn || v.opc == INDEX_op_nop || v.opc == INDEX_op_discard) {
            continue;
        }
        if (is_guest_access_op(v.opc)) {
            if (reg_written) {
                return false;
            }
        } else if ((tcg_op_defs[v.opc].flags & (OPF_SIDE_EFFECTS | OPF_CALL_CLOBBER | OPF_BLOCK_END)) ||
                   v.opc == INDEX_op_call || v.opc == INDEX_op_set_label || v.opc == INDEX_op_br ||
                   v.opc == INDEX_op_brcond_i32) {
            return false;
        }
        for (int i = 0; i < v.n_out + v.n_in; i++) {
            if (v.args[i] == xf && index != x.op) {
                return false;
            }
        }
        if (v.opc == INDEX_op_mov_i32 && v.args[0] == src) {
            src_constant = v.args[1] == k_temp ? 1 : 0;
            continue;
        }
        for (int i = 0; i < v.n_out; i++) {
            reg_written |= v.args[i] == reg;
            if (v.args[i] == src) {
                src_constant = v.opc == INDEX_op_movi_i32 && static_cast<uint32_t>(v.args[1]) == k ? 1 : 0;
            }
            if (v.args[i] == k_temp) {
                k_temp = kNone;
            }
        }
        if (v.opc == INDEX_op_movi_i32 && static_cast<uint32_t>(v.args[1]) == k) {
            k_temp = v.args[0];
        }
    }
    if (src_constant != 1) {
        return false;
    }
    note_entry_cc_drop(s, d.op, 1);
    drop_op_with_args(&gen_opc_buf[d.op], d.args);
    drop_op_with_args(&gen_opc_buf[x.op], x.args);
    *step = {cpu_dregs[d.source], x.x.cond, x.x.constant};
    if (s->record_pcs) {
        loop_head_counter = {static_cast<int>(s->loop_op - gen_opc_buf),
                             static_cast<int>(gen_opc_ptr - gen_opc_buf),
                             dest_end,
                             static_cast<uint8_t>(s->cc_op),
                             static_cast<int8_t>(d.source),
                             k,
                             x.x};
    }
    d.op = -1;
    x.op = -1;
    return true;
}

bool loop_head_keeps_compare(const TranslateContext *s, const CompareFlags &f)
{
    int minuend = guest_reg_number(static_cast<uint64_t>(f.minuend.index));
    int source = is_no_value(f.source) ? -1 : guest_reg_number(static_cast<uint64_t>(f.source.index));
    if (minuend < 0 || (source < 0 && !is_no_value(f.source))) {
        return false;
    }
    // Nothing up to the head's last guest access changes the operands: a
    // fault there finds them as the compare left them. What the head does
    // after it (a post-increment of a compared pointer) no fault can see.
    const uint16_t *last_access = nullptr;
    for (const uint16_t *op = gen_opc_buf + s->entry_cc_first_op; op < gen_opc_buf + s->entry_cc_end_op; op++) {
        if (is_guest_access_op(*op)) {
            last_access = op;
        }
    }
    if (!last_access) {
        return false;
    }
    const uint64_t *args = gen_opparam_buf;
    for (const uint16_t *op = gen_opc_buf; op <= last_access; op++) {
        OpView v = op_view(*op, &args);
        for (int i = 0; i < v.n_out; i++) {
            if (guest_reg_number(v.args[i]) == minuend || (source >= 0 && guest_reg_number(v.args[i]) == source)) {
                return false;
            }
        }
    }
    return true;
}

void note_loop_head_compare(const TranslateContext *s, const CompareFlags &f)
{
    if (s->record_pcs) {
        int source = is_no_value(f.source) ? -1 : guest_reg_number(static_cast<uint64_t>(f.source.index));
        loop_head_compare = {s->entry_cc_first_op,
                             s->entry_cc_end_op,
                             static_cast<uint8_t>(s->cc_op),
                             static_cast<int8_t>(guest_reg_number(static_cast<uint64_t>(f.minuend.index))),
                             static_cast<int8_t>(source),
                             f.constant};
    }
}

void loop_head_compare_reset()
{
    loop_head_compare.first_op = -1;
    loop_head_counter.first_op = -1;
}

// Memory accesses of an instruction come before it changes CC_DEST, CC_SRC or
// CC_X, so at a faulting access those hold what the kind recorded at the
// instruction's start describes; in the loop after its first pass, a fault
// in the head's accesses finds the compare's flags of the pass before.
extern "C" void m68k_restore_pc_at_op(M68kCpuState *env, TranslatedBlock *tb, int op_index)
{
    env->PC = gen_opc_pc[op_index];
    if (gen_opc_cc_op[op_index] != CC_OP_UNKNOWN) {
        env->CC_OP = gen_opc_cc_op[op_index];
    }
    const LoopHeadCompare &c = loop_head_compare;
    const int access = codegen_fault_loop_access();
    if (c.first_op >= 0 && access >= c.first_op && access < c.end_op) {
        auto reg = [env](int n) { return n < 8 ? env->dregs[n] : env->aregs[n - 8]; };
        env->CC_OP = c.cc_op;
        env->CC_SRC = c.source >= 0 ? reg(c.source) : c.constant;
        env->CC_DEST = reg(c.minuend) - env->CC_SRC;
    }
    const LoopHeadCounter &n = loop_head_counter;
    if (n.first_op >= 0 && access >= n.first_op && access < n.end_op) {
        const uint32_t v = env->dregs[n.reg];
        if (access < n.dest_end_op) {
            env->CC_OP = n.cc_op;
            env->CC_SRC = n.step;
            env->CC_DEST = v;
        }
        env->CC_X = x_rebuilt(n.x, v, n.x.constant) ? 1 : 0;
    }
    // The value of a source: a guest register or CC_SRC.
    auto value = [env](int source) {
        return source < 8 ? env->dregs[source] : source < 16 ? env->aregs[source - 8] : env->CC_SRC;
    };
    int dest = gen_opc_flag_source[FLAG_MOVE_DEST][op_index];
    if (dest >= FLAG_SOURCE_DIFFERENCE) {
        env->CC_DEST = value(dest - FLAG_SOURCE_DIFFERENCE) - env->CC_SRC;
    } else if (dest >= 0) {
        env->CC_DEST = value(dest);
    }
    int x = gen_opc_flag_source[FLAG_MOVE_X][op_index];
    if (x >= 0) {
        const XRebuild &r = gen_opc_x_rebuild[op_index];
        env->CC_X = x_rebuilt(r, value(x), r.operand >= 0 ? value(r.operand) : r.constant) ? 1 : 0;
    }
    int fp = gen_opc_flag_source[FLAG_MOVE_FP_RESULT][op_index];
    if (fp >= 0) {
        env->FP_RESULT = env->fregs[fp];
    }
    // Blocks start from kinds of CC_DEST and CC_SRC alone.
    if (env->CC_OP == CC_OP_ADDXZ || env->CC_OP == CC_OP_SUBXZ) {
        m68k_flags_flush(env, env->CC_OP);
    }
}
