// Op-stream optimiser: one forward pass that propagates copies between temps,
// folds operations on known constants, applies a few identities and compacts
// the argument words in place.
#define ZORV_ASSERT_SOURCE "tcg/optimize"
#include <cstring>
#include <utility>

#include "tcg/optimize-bits.h"
#include "tcg/optimize-lea.h"
#include "tcg/op-stream.h"
#include "tcg/tcg-internal.h"

enum : uint32_t {
    OPT_UNKNOWN = 0,
    TCG_TEMP_CONST = 1,
    TCG_TEMP_COPY = 2,
    OPT_HAS_COPIES = 3,
    OPT_ANY = 4,
};

struct OptTempState {
    uint32_t state;
    uint16_t prev_copy;
    uint16_t next_copy;
    uint64_t val; // the constant, or the source of a copy
    // Bumped at each write of the temp (globals only).
    uint32_t writes;
    // A temp that holds the value of a global: the global plus 1 (0 for
    // none), valid while the global's writes are still equal_writes.
    uint32_t equal_global;
    uint32_t equal_writes;
};

static OptTempState opt_temp_states[TCG_MAX_TEMPS];
static OptTempState *const temps = opt_temp_states;

static int opt_global_count;

extern "C" void opt_reset_temp_state(int t)
{
    int new_head = -1;
    if (temps[t].state == OPT_HAS_COPIES) {
        // The copies of a 64-bit value may include 32-bit ones (its low
        // half): a 64-bit copy takes over when there is one.
        const TcgTemp *tcg_temps = tcg_ctx.temps;
        for (int i = temps[t].next_copy; i != t; i = temps[i].next_copy)
            if (i >= opt_global_count &&
                (new_head < 0 || (tcg_temps[i].value_type == TCG_TYPE_I64 &&
                                  tcg_temps[new_head].value_type != TCG_TYPE_I64)))
                new_head = i;
        for (int i = temps[t].next_copy; i != t; i = temps[i].next_copy) {
            if (i == new_head) {
                temps[i].state = OPT_HAS_COPIES;
            } else if (new_head >= 0) {
                temps[i].state = TCG_TEMP_COPY;
                temps[i].val = uint64_t(new_head);
            } else {
                temps[i].state = OPT_ANY;
            }
        }
        temps[temps[t].next_copy].prev_copy = temps[t].prev_copy;
        temps[temps[t].prev_copy].next_copy = temps[t].next_copy;
    } else if (temps[t].state == TCG_TEMP_COPY) {
        temps[temps[t].next_copy].prev_copy = temps[t].prev_copy;
        temps[temps[t].prev_copy].next_copy = temps[t].next_copy;
        new_head = int(temps[t].val);
    }
    temps[t].state = OPT_ANY;
    temps[t].writes++;
    bits_written(t);
    lea_written(t);
    temps[t].equal_global = 0;
    if (new_head >= 0 && temps[new_head].next_copy == new_head)
        temps[new_head].state = OPT_ANY;
}

// opt_reset_temp_state, inline for the temps in no ring of copies (nearly
// all): only the temp itself is forgotten.
static inline void forget_temp(int t)
{
    if (temps[t].state == OPT_HAS_COPIES || temps[t].state == TCG_TEMP_COPY) {
        opt_reset_temp_state(t);
        return;
    }
    temps[t].state = OPT_ANY;
    temps[t].writes++;
    bits_written(t);
    lea_written(t);
    temps[t].equal_global = 0;
}

// The op's single output args[0] gets the op's result: what is known of it
// comes from the inputs, read before the output is forgotten.
static inline void write_output(int op, const uint64_t *args)
{
    if (!bits_result_ops[size_t(op)]) {
        forget_temp(int(args[0]));
        return;
    }
    const TempBits known = bits_result(op, args);
    forget_temp(int(args[0]));
    bits_set(int(args[0]), known);
}

static bool same_kind(const TcgContext *s, int a, int b)
{
    return (s->temps[a].flags & TEMP_IS_LOCAL) == (s->temps[b].flags & TEMP_IS_LOCAL);
}

// Whether temp t (not a global) holds the value of global g, which a move
// between them would leave as it is.
static bool holds_global(int t, int g)
{
    return temps[t].equal_global == uint32_t(g) + 1 && temps[t].equal_writes == temps[g].writes;
}

// A move between a global and another temp of its type: the temp holds the
// global's value until either is written again.
static void note_global_move(const TcgContext *s, int dest, int src)
{
    const bool dest_global = dest < opt_global_count, src_global = src < opt_global_count;
    if (dest_global == src_global || s->temps[dest].value_type != s->temps[src].value_type)
        return;
    const int t = dest_global ? src : dest, g = dest_global ? dest : src;
    temps[t].equal_global = uint32_t(g) + 1;
    temps[t].equal_writes = temps[g].writes;
}

// tcg_opt_gen_mov, inline for the optimiser's own moves.
static inline void gen_mov(uint64_t *gen_args, int dest, int src)
{
    const TcgContext *s = &tcg_ctx;
    forget_temp(dest);
    zorv_assert(temps[src].state != TCG_TEMP_COPY);
    // A 32-bit copy of a 64-bit temp holds its low half; a 64-bit temp is
    // never a copy of a 32-bit one.
    if (src >= opt_global_count && dest >= opt_global_count && same_kind(s, src, dest) &&
        !(s->temps[dest].value_type == TCG_TYPE_I64 && s->temps[src].value_type != TCG_TYPE_I64)) {
        zorv_assert(temps[src].state != TCG_TEMP_CONST);
        if (temps[src].state != OPT_HAS_COPIES) {
            temps[src].state = OPT_HAS_COPIES;
            temps[src].next_copy = uint16_t(src);
            temps[src].prev_copy = uint16_t(src);
        }
        temps[dest].state = TCG_TEMP_COPY;
        temps[dest].val = uint64_t(src);
        temps[dest].next_copy = temps[src].next_copy;
        temps[dest].prev_copy = uint16_t(src);
        temps[temps[src].next_copy].prev_copy = uint16_t(dest);
        temps[src].next_copy = uint16_t(dest);
    }
    bits_copied(dest, src);
    gen_args[0] = uint64_t(dest);
    gen_args[1] = uint64_t(src);
}

extern "C" void tcg_opt_gen_mov(uint64_t *gen_args, int dest, int src) { gen_mov(gen_args, dest, src); }

static inline void opt_gen_movi(uint64_t *gen_args, int dest, uint64_t value)
{
    // forget_temp, but for the known bits, which bits_const sets in full.
    if (temps[dest].state == OPT_HAS_COPIES || temps[dest].state == TCG_TEMP_COPY) {
        opt_reset_temp_state(dest);
    } else {
        temps[dest].writes++;
        lea_written(dest);
        temps[dest].equal_global = 0;
    }
    temps[dest].state = TCG_TEMP_CONST;
    temps[dest].val = value;
    bits_const(dest, value);
    gen_args[0] = uint64_t(dest);
    gen_args[1] = value;
}

extern "C" int opt_mov_opcode(int op) { return (tcg_op_defs[op].flags & OPF_64BIT) ? INDEX_op_mov_i64 : INDEX_op_mov_i32; }
extern "C" int opt_movi_opcode(int op) { return (tcg_op_defs[op].flags & OPF_64BIT) ? INDEX_op_movi_i64 : INDEX_op_movi_i32; }

static inline uint32_t rotl32(uint32_t x, unsigned n) { n &= 31; return n ? (x << n) | (x >> (32 - n)) : x; }
static inline uint32_t rotr32(uint32_t x, unsigned n) { n &= 31; return n ? (x >> n) | (x << (32 - n)) : x; }
static inline uint64_t rotl64(uint64_t x, unsigned n) { n &= 63; return n ? (x << n) | (x >> (64 - n)) : x; }
static inline uint64_t rotr64(uint64_t x, unsigned n) { n &= 63; return n ? (x >> n) | (x << (64 - n)) : x; }

extern "C" uint64_t do_constant_folding(int op, uint64_t x, uint64_t y)
{
    uint64_t r;
    switch (op) {
    case INDEX_op_add_i32: case INDEX_op_add_i64: r = x + y; break;
    case INDEX_op_sub_i32: case INDEX_op_sub_i64: r = x - y; break;
    case INDEX_op_mul_i32: case INDEX_op_mul_i64: r = x * y; break;
    case INDEX_op_and_i32: case INDEX_op_and_i64: r = x & y; break;
    case INDEX_op_or_i32: case INDEX_op_or_i64: r = x | y; break;
    case INDEX_op_xor_i32: case INDEX_op_xor_i64: r = x ^ y; break;
    case INDEX_op_shl_i32: r = uint32_t(x) << (y & 31); break;
    case INDEX_op_shr_i32: r = uint32_t(x) >> (y & 31); break;
    case INDEX_op_sar_i32: r = uint64_t(int64_t(int32_t(x) >> (y & 31))); break;
    case INDEX_op_rotl_i32: r = rotl32(uint32_t(x), unsigned(y)); break;
    case INDEX_op_rotr_i32: r = rotr32(uint32_t(x), unsigned(y)); break;
    case INDEX_op_shl_i64: r = x << (y & 63); break;
    case INDEX_op_shr_i64: r = x >> (y & 63); break;
    case INDEX_op_sar_i64: r = uint64_t(int64_t(x) >> (y & 63)); break;
    case INDEX_op_rotl_i64: r = rotl64(x, unsigned(y)); break;
    case INDEX_op_rotr_i64: r = rotr64(x, unsigned(y)); break;
    case INDEX_op_not_i32: case INDEX_op_not_i64: r = ~x; break;
    case INDEX_op_neg_i32: case INDEX_op_neg_i64: r = -x; break;
    case INDEX_op_andc_i32: case INDEX_op_andc_i64: r = x & ~y; break;
    case INDEX_op_orc_i32: case INDEX_op_orc_i64: r = x | ~y; break;
    case INDEX_op_eqv_i32: case INDEX_op_eqv_i64: r = ~(x ^ y); break;
    case INDEX_op_nand_i32: case INDEX_op_nand_i64: r = ~(x & y); break;
    case INDEX_op_nor_i32: case INDEX_op_nor_i64: r = ~(x | y); break;
    case INDEX_op_ext8s_i32: case INDEX_op_ext8s_i64: r = uint64_t(int64_t(int8_t(x))); break;
    case INDEX_op_ext16s_i32: case INDEX_op_ext16s_i64: r = uint64_t(int64_t(int16_t(x))); break;
    case INDEX_op_ext32s_i64: r = uint64_t(int64_t(int32_t(x))); break;
    case INDEX_op_ext8u_i32: case INDEX_op_ext8u_i64: r = uint8_t(x); break;
    case INDEX_op_ext16u_i32: case INDEX_op_ext16u_i64: r = uint16_t(x); break;
    case INDEX_op_ext32u_i64: r = uint32_t(x); break;
    default:
        fprintf(stderr, "Unrecognized operation %d in do_constant_folding.\n", op);
        codegen_fatal();
    }
    if (!(tcg_op_defs[op].flags & OPF_64BIT))
        r = uint32_t(r);
    return r;
}

static bool is_const(uint64_t t) { return temps[t].state == TCG_TEMP_CONST; }

// The value (0 or 1) of a comparison of two constants at the op's width.
static uint64_t fold_condition(int op, uint64_t x, uint64_t y, uint32_t cond)
{
    if (!(tcg_op_defs[op].flags & OPF_64BIT)) {
        x = uint64_t(int64_t(int32_t(x)));
        y = uint64_t(int64_t(int32_t(y)));
    }
    auto sx = int64_t(x), sy = int64_t(y);
    switch (cond) {
    case TCG_COND_EQ: return x == y;
    case TCG_COND_NE: return x != y;
    case TCG_COND_LT: return sx < sy;
    case TCG_COND_GE: return sx >= sy;
    case TCG_COND_LE: return sx <= sy;
    case TCG_COND_GT: return sx > sy;
    case TCG_COND_LTU: return x < y;
    case TCG_COND_GEU: return x >= y;
    case TCG_COND_LEU: return x <= y;
    case TCG_COND_GTU: return x > y;
    default: codegen_fatal();
    }
}

// A move between globals right before a 32-bit add into the destination
// that reads it, or a sub, mul or shl of it by a constant: the op reads the
// source instead (the back end then computes into a register of its own,
// without a copy) and the move goes. Nothing between them may fault or
// leave; only markers and constants into other temps (the op's immediate)
// may come in between.
static bool mov_folds_into_op(const TcgContext *s, int op_index, int nb_ops, const uint64_t *args)
{
    const uint64_t dest = args[0], src = args[1];
    // A pinned global is fixed to its register, which the add may read and write.
    auto fixed = [&](uint64_t t) { return (s->temps[t].flags & (TEMP_IS_FIXED | TEMP_IS_PINNED)) == TEMP_IS_FIXED; };
    if (dest == src || int(dest) >= opt_global_count || int(src) >= opt_global_count || fixed(dest) || fixed(src))
        return false;
    int next = op_index + 1;
    uint64_t *a = const_cast<uint64_t *>(args) + 2;
    uint64_t last_constant = ~uint64_t(0); // the temp of the last movi on the way
    while (next < nb_ops && (gen_opc_buf[next] == INDEX_op_nop2 || gen_opc_buf[next] == INDEX_op_debug_insn_start ||
                             (gen_opc_buf[next] == INDEX_op_movi_i32 && a[0] != dest && a[0] != src))) {
        if (gen_opc_buf[next] == INDEX_op_movi_i32)
            last_constant = a[0];
        a += tcg_op_defs[gen_opc_buf[next++]].n_args;
    }
    if (next >= nb_ops || a[0] != dest)
        return false;
    const int op = gen_opc_buf[next];
    if (op == INDEX_op_sub_i32 || op == INDEX_op_mul_i32 || op == INDEX_op_shl_i32) {
        if (a[1] != dest || a[2] != last_constant)
            return false;
    } else if (op != INDEX_op_add_i32 || (a[1] != dest && a[2] != dest)) {
        return false;
    }
    for (int i = 1; i < 3; i++)
        if (a[i] == dest)
            a[i] = src;
    return true;
}

// The condition that holds for (b, a) when cond holds for (a, b).
static uint32_t swapped_condition(uint32_t cond)
{
    static const uint8_t swapped[10] = {TCG_COND_EQ, TCG_COND_NE,  TCG_COND_GT,  TCG_COND_LE,  TCG_COND_GE,
                                        TCG_COND_LT, TCG_COND_GTU, TCG_COND_LEU, TCG_COND_GEU, TCG_COND_LTU};
    return cond < 10 ? swapped[cond] : cond;
}

// Whether cond holds for two equal operands.
static bool condition_on_equal(uint32_t cond)
{
    return cond == TCG_COND_EQ || cond == TCG_COND_GE || cond == TCG_COND_LE || cond == TCG_COND_GEU ||
           cond == TCG_COND_LEU;
}

// A compare (setcond: first=1, brcond: first=0) whose first operand is a
// constant and the second not takes the constant second, where the back end
// can use it as an immediate. Returns 1 or 0 when the result is known
// (equal operands or two constants), -1 otherwise.
static int fold_compare(int op, uint64_t *args, int first, int cond_pos)
{
    uint64_t &a = args[first], &b = args[first + 1];
    if (is_const(a) && !is_const(b)) {
        std::swap(a, b);
        args[cond_pos] = swapped_condition(uint32_t(args[cond_pos]));
    }
    const auto cond = uint32_t(args[cond_pos]);
    if (cond > TCG_COND_GTU)
        return -1;
    if (a == b)
        return condition_on_equal(cond);
    if (is_const(a) && is_const(b))
        return int(fold_condition(op, temps[a].val, temps[b].val, cond));
    return -1;
}

// The unsigned extension that an and with this constant is, at the op's
// width: 8 or 16 (or 32 for 64-bit ops) for a mask of that many low ones, else 0.
static int and_mask_extension(int op, uint64_t c)
{
    const bool wide = tcg_op_defs[op].flags & OPF_64BIT;
    if (!wide)
        c = uint32_t(c);
    if (c == 0xff)
        return wide ? INDEX_op_ext8u_i64 : INDEX_op_ext8u_i32;
    if (c == 0xffff)
        return wide ? INDEX_op_ext16u_i64 : INDEX_op_ext16u_i32;
    if (wide && c == 0xffffffffu)
        return INDEX_op_ext32u_i64;
    return 0;
}

// An extension of the low n bits of args[1]: a move when the value already is
// such an extension, or when another temp holds it extended; else the
// extension of the value whose low bits args[1] merged, so that the merge may
// go dead. Returns the op that remains.
static int fold_extension(int op, uint64_t *args, int n, bool is_signed)
{
    const int width = (tcg_op_defs[op].flags & OPF_64BIT) ? 64 : 32;
    if (bits_extended(int(args[1]), n, is_signed, width))
        return opt_mov_opcode(op);
    int h = bits_low_holder(int(args[1]), n, width, is_signed);
    if (h < 0)
        return op;
    if (temps[h].state == TCG_TEMP_COPY)
        h = int(temps[h].val);
    args[1] = uint64_t(h);
    return bits_extended(h, n, is_signed, width) ? opt_mov_opcode(op) : op;
}

// A byte or word guest store, or a deposit of a field, reads only the low n
// bits of its value: it takes the value those bits come from (an
// extension's source), so that the extension may go dead.
static void narrow_read_value(uint64_t *value, int n)
{
    if (is_const(*value))
        return;
    int h = bits_low_holder(int(*value), n, 32, false);
    if (h < 0)
        return;
    if (temps[h].state == TCG_TEMP_COPY)
        h = int(temps[h].val);
    if (tcg_ctx.temps[h].value_type == tcg_ctx.temps[*value].value_type)
        *value = uint64_t(h);
}

// A commutative op takes a constant as its second input.
static inline void constant_second(uint64_t *args)
{
    if (is_const(args[1]))
        std::swap(args[1], args[2]);
}

// Whether nothing known of normal temps is used after the op at op_index
// (whose successor's arguments are at args) before a label or loop head
// forgets everything, or the stream ends: only markers, exits and
// constants into globals come between.
static bool normal_temps_unused_after(int op_index, int nb_ops, const uint64_t *args)
{
    for (int k = op_index + 1; k < nb_ops; args += op_words(gen_opc_buf[k], args), k++) {
        switch (gen_opc_buf[k]) {
        case INDEX_op_set_label:
        case INDEX_op_zorv_loop_start:
            return true;
        case INDEX_op_nop: case INDEX_op_nop1: case INDEX_op_nop2: case INDEX_op_nop3: case INDEX_op_nopn:
        case INDEX_op_debug_insn_start:
        case INDEX_op_goto_tb:
        case INDEX_op_exit_tb:
            continue;
        case INDEX_op_movi_i32: case INDEX_op_movi_i64:
            if (int(args[0]) < opt_global_count)
                continue;
            return false;
        default:
            return false;
        }
    }
    return true;
}

// After a block end that may fall through, normal temps are dead: nothing
// known of them may be used (a dead temp must not stand in for another).
static void forget_normal_temps(const TcgContext *s, int nb_temps, int op_index, int nb_ops, const uint64_t *next_args)
{
    if (normal_temps_unused_after(op_index, nb_ops, next_args))
        return;
    for (int i = s->global_count; i < nb_temps; i++)
        if (!(s->temps[i].flags & TEMP_IS_LOCAL)) {
            memset(&temps[i], 0, sizeof temps[i]);
            bits_written(i);
        }
    lea_forget();
}

// A guest access at base + offset (a constant offset of a temp still
// unchanged) reads base and adds the offset in its host address: the sum's
// own op then dies when nothing else reads it. Guard regions around the
// guest space catch the accesses whose sum wraps.
static void fold_access_offset(uint64_t *args)
{
    int address = int(args[1]), base;
    uint32_t offset;
    if (temps[address].state == TCG_TEMP_COPY)
        address = int(temps[address].val);
    if (is_const(uint64_t(address)) || !lea_base_offset(address, &base, &offset))
        return;
    const int64_t disp = int64_t(tcg_access_displacement(args[2])) + int32_t(offset);
    if (disp < -TCG_ACCESS_FOLD_LIMIT || disp > TCG_ACCESS_FOLD_LIMIT)
        return;
    args[1] = uint64_t(base);
    args[2] = uint32_t(args[2]) | uint64_t(uint32_t(int32_t(disp))) << TCG_ACCESS_DISP_SHIFT;
}

static void forget_everything(int nb_temps)
{
    memset(temps, 0, sizeof(OptTempState) * size_t(nb_temps));
    bits_clear(0, nb_temps);
    lea_forget();
}

// The op leaves its first input as it is: nothing when that is its output,
// else a copy. Returns the words it now takes.
static int fold_to_input(int op_index, int op, const uint64_t *args, uint64_t *gen_args)
{
    if (args[0] == args[1]) {
        gen_opc_buf[op_index] = INDEX_op_nop;
        return 0;
    }
    gen_opc_buf[op_index] = uint16_t(opt_mov_opcode(op));
    tcg_opt_gen_mov(gen_args, int(args[0]), int(args[1]));
    return 2;
}

// A rotation by a constant that brings only known zeros around the end is a
// shift; a shift right by a constant reads the value its bits come from.
// Returns the op that remains.
static int fold_shift(int op, uint64_t *args)
{
    if (is_const(args[1]) || !is_const(args[2]))
        return op;
    const bool wide = tcg_op_defs[op].flags & OPF_64BIT;
    const int w = wide ? 64 : 32;
    const unsigned c = unsigned(temps[args[2]].val) & unsigned(w - 1);
    if (!c)
        return op;
    const uint64_t low = (uint64_t(1) << c) - 1, high = low << (w - c);
    const int x = int(args[1]);
    if (op == INDEX_op_rotl_i32 || op == INDEX_op_rotl_i64) {
        if (bits_zero(x, high, w))
            op = wide ? INDEX_op_shl_i64 : INDEX_op_shl_i32;
        else if (2 * c == unsigned(w) && bits_zero(x, low, w))
            op = wide ? INDEX_op_shr_i64 : INDEX_op_shr_i32;
    } else if (op == INDEX_op_rotr_i32 || op == INDEX_op_rotr_i64) {
        if (bits_zero(x, low, w))
            op = wide ? INDEX_op_shr_i64 : INDEX_op_shr_i32;
        else if (2 * c == unsigned(w) && bits_zero(x, high, w))
            op = wide ? INDEX_op_shl_i64 : INDEX_op_shl_i32;
    }
    if (op != INDEX_op_shr_i32 && op != INDEX_op_shr_i64 && op != INDEX_op_sar_i32 && op != INDEX_op_sar_i64)
        return op;
    int h = bits_high_holder(x, int(c));
    if (h >= 0 && temps[h].state == TCG_TEMP_COPY)
        h = int(temps[h].val);
    if (h >= 0)
        args[1] = uint64_t(h);
    return op;
}

// A move (args[1] propagated already): nothing when the destination holds
// the value already, a constant when the source is one, else a copy.
// Returns the words it now takes.
static int fold_mov(const TcgContext *s, int op_index, int op, int nb_ops, uint64_t *args, uint64_t *gen_args)
{
    const int dest = int(args[0]), src = int(args[1]);
    if (op == INDEX_op_mov_i32 && dest < opt_global_count && src < opt_global_count &&
        mov_folds_into_op(s, op_index, nb_ops, args)) {
        gen_opc_buf[op_index] = INDEX_op_nop;
        return 0;
    }
    if ((temps[src].state == TCG_TEMP_COPY && temps[src].val == uint64_t(dest)) || dest == src ||
        bits_same_value(dest, src) ||
        (dest < opt_global_count ? src >= opt_global_count && holds_global(src, dest)
                                 : src < opt_global_count && holds_global(dest, src))) {
        gen_opc_buf[op_index] = INDEX_op_nop;
        return 0;
    }
    if (is_const(uint64_t(src))) {
        const uint64_t value = temps[src].val;
        gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
        opt_gen_movi(gen_args, dest, op == INDEX_op_mov_i32 ? uint32_t(value) : value);
    } else {
        gen_mov(gen_args, dest, src);
        note_global_move(s, dest, src);
        if (op == INDEX_op_mov_i32 && dest >= opt_global_count && s->temps[dest].value_type == TCG_TYPE_I32 &&
            s->temps[src].value_type == TCG_TYPE_I32)
            lea_copied(dest, src);
    }
    return 2;
}

// The optimised arguments, copied back over the stream's at the end: an op
// may take more words than it had (a zorv_lea in place of an add).
static uint64_t opt_out_args[OPPARAM_BUF_SIZE];

// Steps 1 to 4 of the ops that the walk's short paths leave: copies into
// the inputs, identities, then constants and copies of the output. Returns
// the output words' end.
static uint64_t *fold_op(const TcgContext *s, const TcgOpDefinition *def, int op_index, int nb_ops, uint64_t *args,
                         const uint64_t *next_args, const uint64_t *args_end, uint64_t *gen_args)
{
    int op = gen_opc_buf[op_index];
    const int nb_oargs = def->n_out, nb_iargs = def->n_in;
    // 1. Copy propagation.
    if (!(def->flags & (OPF_CALL_CLOBBER | OPF_SIDE_EFFECTS))) {
        zorv_assert(op != INDEX_op_call);
        for (int i = nb_oargs; i < nb_oargs + nb_iargs; i++)
            if (temps[args[i]].state == TCG_TEMP_COPY)
                args[i] = temps[args[i]].val;
    }

    // 2. Constants go second in commutative ops (at the start of their
    // cases below); 3. identities.
    switch (op) {
    case INDEX_op_add_i32: case INDEX_op_add_i64:
        constant_second(args);
        [[fallthrough]];
    case INDEX_op_sub_i32: case INDEX_op_sub_i64:
    case INDEX_op_shl_i32: case INDEX_op_shl_i64:
    case INDEX_op_shr_i32: case INDEX_op_shr_i64:
    case INDEX_op_sar_i32: case INDEX_op_sar_i64:
    case INDEX_op_rotl_i32: case INDEX_op_rotl_i64:
    case INDEX_op_rotr_i32: case INDEX_op_rotr_i64:
        if (!is_const(args[1]) && is_const(args[2]) && temps[args[2]].val == 0) {
            if (args[0] == args[1] ||
                (temps[args[0]].state == TCG_TEMP_COPY && temps[args[0]].val == args[1])) {
                gen_opc_buf[op_index] = INDEX_op_nop;
            } else {
                gen_opc_buf[op_index] = uint16_t(opt_mov_opcode(op));
                tcg_opt_gen_mov(gen_args, int(args[0]), int(args[1]));
                gen_args += 2;
            }
            return gen_args;
        }
        if (op == INDEX_op_shr_i32 || op == INDEX_op_shr_i64 || op == INDEX_op_sar_i32 || op == INDEX_op_sar_i64 ||
            op == INDEX_op_rotl_i32 || op == INDEX_op_rotl_i64 || op == INDEX_op_rotr_i32 || op == INDEX_op_rotr_i64)
            op = fold_shift(op, args);
        break;
    case INDEX_op_mul_i32: case INDEX_op_mul_i64:
        constant_second(args);
        if (is_const(args[2]) && temps[args[2]].val == 0) {
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), 0);
            gen_args += 2;
            return gen_args;
        }
        break;
    case INDEX_op_and_i32: case INDEX_op_and_i64:
    case INDEX_op_or_i32: case INDEX_op_or_i64:
    case INDEX_op_xor_i32: case INDEX_op_xor_i64: {
        constant_second(args);
        // A constant first input is left to folding below: recording a
        // copy of a constant temp is not allowed.
        if (is_const(args[1]))
            break;
        bool is_and = op == INDEX_op_and_i32 || op == INDEX_op_and_i64;
        bool is_xor = op == INDEX_op_xor_i32 || op == INDEX_op_xor_i64;
        uint64_t width = (def->flags & OPF_64BIT) ? ~uint64_t(0) : 0xffffffffu;
        uint64_t c = is_const(args[2]) ? temps[args[2]].val & width : 1;
        if ((is_and && is_const(args[2]) && c == 0) || (is_xor && args[1] == args[2])) {
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), 0);
            gen_args += 2;
            return gen_args;
        }
        bool keeps_input = is_const(args[2]) ? c == (is_and ? width : 0) : args[1] == args[2] && !is_xor;
        // A mask of bits that are known to be zero anyway.
        if (is_and && is_const(args[2]) && bits_and_keeps(int(args[1]), c, (def->flags & OPF_64BIT) ? 64 : 32))
            keeps_input = true;
        if (keeps_input) {
            gen_args += fold_to_input(op_index, op, args, gen_args);
            return gen_args;
        }
        // An and with a mask of low ones is an unsigned extension (which
        // the back end writes to another register in one instruction).
        if (is_and && is_const(args[2]))
            if (const int ext = and_mask_extension(op, c))
                op = ext;
        break;
    }
    case INDEX_op_eqv_i32: case INDEX_op_eqv_i64:
    case INDEX_op_nand_i32: case INDEX_op_nand_i64:
    case INDEX_op_nor_i32: case INDEX_op_nor_i64:
        constant_second(args);
        break;
    case INDEX_op_deposit_i32: case INDEX_op_deposit_i64: {
        const bool wide = def->flags & OPF_64BIT;
        const uint64_t width = wide ? ~uint64_t(0) : 0xffffffffu;
        const unsigned pos = unsigned(args[3]), len = unsigned(args[4]);
        const uint64_t field = ((uint64_t(1) << len) - 1) << pos;
        if (is_const(args[1]) && is_const(args[2])) {
            const uint64_t value = (temps[args[1]].val & ~field) | ((temps[args[2]].val << pos) & field);
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), value & width);
            gen_args += 2;
            return gen_args;
        }
        // The field of a value into itself leaves it.
        if (pos == 0 && args[1] == args[2]) {
            gen_args += fold_to_input(op_index, op, args, gen_args);
            return gen_args;
        }
        // Low bits into a constant that is zero elsewhere: an extension.
        if (pos == 0 && (len == 8 || len == 16) && is_const(args[1]) && !(temps[args[1]].val & ~field & width)) {
            op = len == 8 ? (wide ? INDEX_op_ext8u_i64 : INDEX_op_ext8u_i32)
                          : (wide ? INDEX_op_ext16u_i64 : INDEX_op_ext16u_i32);
            args[1] = args[2];
            break;
        }
        narrow_read_value(&args[2], int(len));
        break;
    }
    default:
        break;
    }

    // 3b. Extensions of values whose low bits are known.
    switch (op) {
    case INDEX_op_ext8s_i32: case INDEX_op_ext8s_i64:
    case INDEX_op_ext16s_i32: case INDEX_op_ext16s_i64:
    case INDEX_op_ext32s_i64:
    case INDEX_op_ext8u_i32: case INDEX_op_ext8u_i64:
    case INDEX_op_ext16u_i32: case INDEX_op_ext16u_i64:
    case INDEX_op_ext32u_i64:
        if (!is_const(args[1])) {
            bool is_signed;
            const int n = extension_op_bits(op, &is_signed);
            op = fold_extension(op, args, n, is_signed);
        }
        break;
    default:
        break;
    }
    gen_opc_buf[op_index] = uint16_t(op);

    // 4. Constants and copies.
    switch (op) {
    case INDEX_op_call: {
        int c_oargs = call_outputs(args), c_iargs = call_inputs(args);
        int nb_args = call_words(args);
        uint64_t flags = args[1 + c_oargs + c_iargs];
        if (!(flags & (CALL_FLAG_NO_GLOBALS | CALL_FLAG_PURE)))
            for (int i = 0; i < opt_global_count; i++)
                forget_temp(i);
        for (int i = 0; i < c_oargs; i++)
            forget_temp(int(args[1 + i]));
        for (int i = 0; i < nb_args; i++)
            gen_args[i] = args[i];
        gen_args += nb_args;
        break;
    }
    case INDEX_op_mov_i32:
    case INDEX_op_mov_i64:
        gen_args += fold_mov(s, op_index, op, nb_ops, args, gen_args);
        break;
    case INDEX_op_movi_i32:
    case INDEX_op_movi_i64:
        opt_gen_movi(gen_args, int(args[0]), args[1]);
        gen_args += 2;
        break;
    case INDEX_op_add_i32: case INDEX_op_add_i64:
    case INDEX_op_sub_i32: case INDEX_op_sub_i64:
    case INDEX_op_mul_i32: case INDEX_op_mul_i64:
    case INDEX_op_and_i32: case INDEX_op_and_i64:
    case INDEX_op_or_i32: case INDEX_op_or_i64:
    case INDEX_op_xor_i32: case INDEX_op_xor_i64:
    case INDEX_op_shl_i32: case INDEX_op_shl_i64:
    case INDEX_op_shr_i32: case INDEX_op_shr_i64:
    case INDEX_op_sar_i32: case INDEX_op_sar_i64:
    case INDEX_op_rotl_i32: case INDEX_op_rotl_i64:
    case INDEX_op_rotr_i32: case INDEX_op_rotr_i64:
    case INDEX_op_andc_i32: case INDEX_op_andc_i64:
    case INDEX_op_orc_i32: case INDEX_op_orc_i64:
    case INDEX_op_eqv_i32: case INDEX_op_eqv_i64:
    case INDEX_op_nand_i32: case INDEX_op_nand_i64:
    case INDEX_op_nor_i32: case INDEX_op_nor_i64:
        if (is_const(args[1]) && is_const(args[2])) {
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), do_constant_folding(op, temps[args[1]].val, temps[args[2]].val));
            gen_args += 2;
        } else {
            LeaSum sum;
            const bool is_sum = lea_sum_of(op, args, is_const(args[2]), temps[args[2]].val, &sum);
            write_output(op, args);
            if (is_sum) {
                lea_record(int(args[0]), sum);
                // Two more words, while the rest of the stream still fits.
                const long used = gen_args - opt_out_args, rest = args_end - next_args;
                if (used + 5 + rest <= OPPARAM_BUF_SIZE && lea_form(op, args, sum, gen_args)) {
                    gen_opc_buf[op_index] = INDEX_op_zorv_lea;
                    gen_args += 5;
                    break;
                }
            }
            gen_args[0] = args[0];
            gen_args[1] = args[1];
            gen_args[2] = args[2];
            gen_args += 3;
        }
        break;
    case INDEX_op_setcond_i32: case INDEX_op_setcond_i64: {
        const int result = fold_compare(op, args, 1, 3);
        if (result >= 0) {
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), uint64_t(result));
            gen_args += 2;
        } else {
            write_output(op, args);
            for (int i = 0; i < 4; i++)
                gen_args[i] = args[i];
            gen_args += 4;
        }
        break;
    }
    case INDEX_op_ext8s_i32: case INDEX_op_ext8s_i64:
    case INDEX_op_ext16s_i32: case INDEX_op_ext16s_i64:
    case INDEX_op_ext8u_i32: case INDEX_op_ext8u_i64:
    case INDEX_op_ext16u_i32: case INDEX_op_ext16u_i64:
    case INDEX_op_not_i32: case INDEX_op_not_i64:
    case INDEX_op_neg_i32: case INDEX_op_neg_i64:
    case INDEX_op_ext32s_i64:
    case INDEX_op_ext32u_i64:
        if (is_const(args[1])) {
            gen_opc_buf[op_index] = uint16_t(opt_movi_opcode(op));
            opt_gen_movi(gen_args, int(args[0]), do_constant_folding(op, temps[args[1]].val, 0));
        } else {
            write_output(op, args);
            gen_args[0] = args[0];
            gen_args[1] = args[1];
        }
        gen_args += 2;
        break;
    default: {
        if (nb_oargs == 1)
            write_output(op, args);
        else
            for (int i = 0; i < nb_oargs; i++)
                forget_temp(int(args[i]));
        for (int i = 0; i < def->n_args; i++)
            gen_args[i] = args[i];
        gen_args += def->n_args;
        if (def->flags & OPF_BLOCK_END)
            forget_normal_temps(s, s->temp_count, op_index, nb_ops, next_args);
        break;
    }
    }
    return gen_args;
}

extern "C" uint64_t *tcg_constant_folding(TcgContext *s, uint16_t *opc_end, uint64_t *args,
                                          const TcgOpDefinition *defs)
{
    int nb_temps = s->temp_count;
    opt_global_count = s->global_count;
    forget_everything(nb_temps);

    uint64_t *const args_start = args;
    uint64_t *gen_args = opt_out_args;
    int nb_ops = int(opc_end - gen_opc_buf);
    // The stream's arguments end where the next op's would go.
    const long in_words = gen_opparam_ptr - args_start;
    uint64_t *next_args = args;
    for (int op_index = 0; op_index < nb_ops; op_index++, args = next_args) {
        int op = gen_opc_buf[op_index];
        const TcgOpDefinition *def = &defs[op];
        // The words of the op: its definition's but for the two ops below.
        next_args = args + def->n_args;
        switch (op) {
        case INDEX_op_nopn:
            // An op of four or more words that the front end dropped.
            next_args = args + op_words(op, args);
            gen_opc_buf[op_index] = INDEX_op_nop;
            continue;
        case INDEX_op_call:
            next_args = args + op_words(op, args);
            break;
        case INDEX_op_nop: case INDEX_op_nop1: case INDEX_op_nop2: case INDEX_op_nop3:
        case INDEX_op_debug_insn_start:
            // Markers: nothing to fold, nothing learnt.
            for (int i = 0; i < def->n_args; i++)
                gen_args[i] = args[i];
            gen_args += def->n_args;
            continue;
        case INDEX_op_movi_i32: case INDEX_op_movi_i64:
            // Nothing to propagate or fold: the constant is learnt (step 4).
            opt_gen_movi(gen_args, int(args[0]), args[1]);
            gen_args += 2;
            continue;
        case INDEX_op_mov_i32: case INDEX_op_mov_i64:
            // Nothing but its own steps 1 and 4 (the most common op after
            // constants).
            if (temps[args[1]].state == TCG_TEMP_COPY)
                args[1] = temps[args[1]].val;
            gen_args += fold_mov(s, op_index, op, nb_ops, args, gen_args);
            continue;
        // The ops below take no copies (guest accesses and branches have
        // side effects) and no identities: only their own steps.
        case INDEX_op_discard:
            forget_temp(int(args[0]));
            gen_args[0] = args[0];
            gen_args += 1;
            continue;
        case INDEX_op_zorv_st8:
        case INDEX_op_zorv_st16:
            // The value of a narrow store, and the address of a guest access.
            narrow_read_value(&args[0], op == INDEX_op_zorv_st8 ? 8 : 16);
            [[fallthrough]];
        case INDEX_op_zorv_ld8u: case INDEX_op_zorv_ld8s:
        case INDEX_op_zorv_ld16u: case INDEX_op_zorv_ld16s:
        case INDEX_op_zorv_ld32: case INDEX_op_zorv_ld32u: case INDEX_op_zorv_ld32s:
        case INDEX_op_zorv_ld64:
        case INDEX_op_zorv_st32: case INDEX_op_zorv_st64:
            static_assert(INDEX_op_zorv_st64 - INDEX_op_zorv_ld8u == 11, "the guest accesses are the twelve above");
            if (s->fold_access_offsets)
                fold_access_offset(args);
            if (def->n_out)
                write_output(op, args);
            gen_args[0] = args[0];
            gen_args[1] = args[1];
            gen_args[2] = args[2];
            gen_args += 3;
            continue;
        case INDEX_op_exit_tb:
        case INDEX_op_goto_tb:
            gen_args[0] = args[0];
            gen_args += 1;
            forget_normal_temps(s, nb_temps, op_index, nb_ops, next_args);
            continue;
        case INDEX_op_set_label:
        case INDEX_op_zorv_loop_start:
        case INDEX_op_jmp:
        case INDEX_op_br:
            forget_everything(nb_temps);
            for (int i = 0; i < def->n_args; i++)
                gen_args[i] = args[i];
            gen_args += def->n_args;
            continue;
        case INDEX_op_brcond_i32:
        case INDEX_op_brcond_i64: {
            const int taken = fold_compare(op, args, 0, 2);
            if (taken == 0) {
                gen_opc_buf[op_index] = INDEX_op_nop;
                continue;
            }
            if (taken == 1) {
                gen_opc_buf[op_index] = INDEX_op_br;
                gen_args[0] = args[3];
                gen_args += 1;
                forget_everything(nb_temps);
                continue;
            }
            for (int i = 0; i < 4; i++)
                gen_args[i] = args[i];
            gen_args += 4;
            // What is known of globals and locals stays true past the branch.
            forget_normal_temps(s, nb_temps, op_index, nb_ops, next_args);
            continue;
        }
        default:
            break;
        }
        gen_args = fold_op(s, def, op_index, nb_ops, args, next_args, args_start + in_words, gen_args);
    }
    const size_t out_words = size_t(gen_args - opt_out_args);
    memcpy(args_start, opt_out_args, out_words * sizeof(uint64_t));
    return args_start + out_words;
}
