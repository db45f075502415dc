// Known bits for the optimiser: per temp, the bits known to be 0 or 1, the
// width it is a sign extension of, and "its low n bits are those of value V",
// where a value keeps its identity through moves. Extensions of a value whose
// low bits were merged into a register then read the merged value's source.
#include <array>
#include <cstring>

#include "tcg/optimize-bits.h"
#include "tcg/tcg-internal.h"

TempBits temp_bits[TCG_MAX_TEMPS];

static int sign_of(const TempBits &b) { return 64 - b.sign_gap; }
static void set_sign(TempBits &b, int n) { b.sign_gap = uint8_t(64 - n); }
static uint32_t last_version;

static int width_of(int t) { return tcg_ctx.temps[t].value_type == TCG_TYPE_I64 ? 64 : 32; }
static uint64_t mask_of(int width) { return width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }
static int op_width(int op) { return (tcg_op_defs[op].flags & OPF_64BIT) ? 64 : 32; }


void bits_clear(int first, int count)
{
    memset(&temp_bits[first], 0, sizeof(TempBits) * size_t(count));
    if (first == 0)
        last_version = 0;
}

// The number of low bits whose sign extension gives the value, from the
// known bits: the top bits known equal, plus one.
static int sign_from_known(uint64_t zero, uint64_t one, int width)
{
    const uint64_t top = uint64_t(1) << (width - 1);
    const uint64_t same = ((zero & top) ? zero : (one & top) ? one : 0) << (64 - width);
    const int leading = ~same ? __builtin_clzll(~same) : 64;
    return leading > 1 ? width - leading + 1 : width;
}

static uint32_t version_of(int t)
{
    if (!temp_bits[t].version)
        temp_bits[t].version = ++last_version;
    return temp_bits[t].version;
}

// A width-bit view of t's facts: an i64 temp read at 32 bits keeps its low
// half; an i32 temp read at 64 bits knows nothing of its high half.
static inline __attribute__((always_inline)) TempBits view(int t, int width)
{
    const int w = width_of(t);
    TempBits b = temp_bits[t];
    if (w == width)
        return b;
    if (w > width) {
        b.zero &= mask_of(width);
        b.one &= mask_of(width);
        b.low_n = uint8_t(b.low_n < width ? b.low_n : width);
        b.high_version = 0;
        b.high_from = 0;
        return b;
    }
    TempBits wide = TempBits{};
    wide.low_version = b.low_version;
    wide.low_n = b.low_n;
    return wide;
}

void bits_copied(int dest, int src)
{
    const int wd = width_of(dest), ws = width_of(src);
    if (wd > ws) {
        temp_bits[dest] = TempBits{};
        return;
    }
    const uint32_t v = version_of(src);
    // Mostly between temps of one width: the facts as they are.
    if (wd == ws)
        temp_bits[dest] = temp_bits[src];
    else
        temp_bits[dest] = view(src, wd);
    temp_bits[dest].version = v;
}

// "The low n bits are those of t": t's own value, or for as many bits the
// value that t's low bits come from.
static void low_from(TempBits *r, int t, int n)
{
    const TempBits &b = temp_bits[t];
    if (b.low_n >= n) {
        r->low_version = b.low_version;
    } else {
        r->low_version = version_of(t);
    }
    r->low_n = uint8_t(n);
}

// "The bits from bit k up are those of t": t's own value, or the value that
// t's upper bits come from.
static void high_from(TempBits *r, int t, int k)
{
    const TempBits &b = temp_bits[t];
    if (b.high_version && b.high_from <= k) {
        r->high_version = b.high_version;
    } else {
        r->high_version = version_of(t);
    }
    r->high_from = uint8_t(k);
}

static int trailing_ones(uint64_t x) { return ~x ? __builtin_ctzll(~x) : 64; }
// The lowest bit k from which all the bits of x (at width w) are ones; w for none.
static int ones_from(uint64_t x, int w)
{
    const uint64_t m = mask_of(w);
    x = ~x & m;
    return x ? 64 - __builtin_clzll(x) : 0;
}
static int bit_length(uint64_t x) { return x ? 64 - __builtin_clzll(x) : 0; }

// The facts of ext{n}s or ext{n}u of the first n bits of a (at width w).
static TempBits extension(int a, int n, bool is_signed, int w)
{
    const uint64_t m = mask_of(w), low = mask_of(n);
    const TempBits b = view(a, w);
    TempBits r = TempBits{};
    if (is_signed) {
        const uint64_t high = m & ~low, top = uint64_t(1) << (n - 1);
        r.zero = (b.zero & low) | ((b.zero & top) ? high : 0);
        r.one = (b.one & low) | ((b.one & top) ? high : 0);
        set_sign(r, n);
    } else {
        r.zero = (b.zero & low) | (m & ~low);
        r.one = b.one & low;
        set_sign(r, n < w ? n + 1 : w);
    }
    low_from(&r, a, n);
    return r;
}

static constexpr int extension_bits_of(int op, bool *is_signed)
{
    *is_signed = false;
    switch (op) {
    case INDEX_op_ext8s_i32: case INDEX_op_ext8s_i64:
        *is_signed = true;
        return 8;
    case INDEX_op_ext16s_i32: case INDEX_op_ext16s_i64:
        *is_signed = true;
        return 16;
    case INDEX_op_ext32s_i64:
        *is_signed = true;
        return 32;
    case INDEX_op_ext8u_i32: case INDEX_op_ext8u_i64: return 8;
    case INDEX_op_ext16u_i32: case INDEX_op_ext16u_i64: return 16;
    case INDEX_op_ext32u_i64: return 32;
    default: return 0;
    }
}

int extension_op_bits(int op, bool *is_signed) { return extension_bits_of(op, is_signed); }

// The width and signedness of a load or an extension op; 0 for other ops.
static constexpr int extension_shape(int op, bool *is_signed)
{
    if (const int n = extension_bits_of(op, is_signed))
        return n;
    switch (op) {
    case INDEX_op_ld8s_i32: case INDEX_op_ld8s_i64: case INDEX_op_zorv_ld8s:
        *is_signed = true;
        return 8;
    case INDEX_op_ld16s_i32: case INDEX_op_ld16s_i64: case INDEX_op_zorv_ld16s:
        *is_signed = true;
        return 16;
    case INDEX_op_ld32s_i64: case INDEX_op_zorv_ld32s:
        *is_signed = true;
        return 32;
    case INDEX_op_ld8u_i32: case INDEX_op_ld8u_i64: case INDEX_op_zorv_ld8u: return 8;
    case INDEX_op_ld16u_i32: case INDEX_op_ld16u_i64: case INDEX_op_zorv_ld16u: return 16;
    case INDEX_op_ld32u_i64: case INDEX_op_zorv_ld32u: return 32;
    default: return 0;
    }
}

// Per op, extension_shape as a table: the width, plus 0x80 when signed.
static constexpr std::array<uint8_t, NB_OPS> kExtensionShapes = [] {
    std::array<uint8_t, NB_OPS> shapes{};
    for (int op = 0; op < NB_OPS; op++) {
        bool is_signed = false;
        const int n = extension_shape(op, &is_signed);
        shapes[size_t(op)] = uint8_t(n | (is_signed ? 0x80 : 0));
    }
    return shapes;
}();

constexpr std::array<bool, NB_OPS> bits_result_ops = [] {
    std::array<bool, NB_OPS> ops{};
    for (int op = 0; op < NB_OPS; op++) {
        bool is_signed = false;
        ops[size_t(op)] = extension_shape(op, &is_signed) != 0;
    }
    for (const int op : {INDEX_op_setcond_i32, INDEX_op_setcond_i64, INDEX_op_and_i32, INDEX_op_and_i64,
                         INDEX_op_or_i32, INDEX_op_or_i64, INDEX_op_xor_i32, INDEX_op_xor_i64,
                         INDEX_op_deposit_i32, INDEX_op_deposit_i64, INDEX_op_add_i32, INDEX_op_add_i64,
                         INDEX_op_shl_i32, INDEX_op_shl_i64, INDEX_op_shr_i32, INDEX_op_shr_i64,
                         INDEX_op_sar_i32, INDEX_op_sar_i64})
        ops[size_t(op)] = true;
    return ops;
}();

// The bits known zero of t read at the width (see view).
static inline uint64_t zero_view(int t, int width)
{
    const int w = width_of(t);
    return w == width ? temp_bits[t].zero : w > width ? temp_bits[t].zero & mask_of(width) : 0;
}

TempBits bits_result(int op, const uint64_t *args)
{
    if (!bits_result_ops[size_t(op)])
        return TempBits{};
    // Guest loads of 32-bit and 64-bit values write i64 temps.
    const int w = tcg_op_defs[op].n_out ? width_of(int(args[0])) : op_width(op);
    const uint64_t m = mask_of(w);
    TempBits r = TempBits{};
    const bool is_signed = kExtensionShapes[size_t(op)] & 0x80;
    if (const int n = kExtensionShapes[size_t(op)] & 0x7f) {
        if (tcg_op_defs[op].n_const) { // a load
            if (n < 32 && w != op_width(op))
                return r;
            if (!is_signed)
                r.zero = m & ~mask_of(n);
            set_sign(r, is_signed ? n : n + 1);
            return r;
        }
        return extension(int(args[1]), n, is_signed, w);
    }
    switch (op) {
    case INDEX_op_setcond_i32: case INDEX_op_setcond_i64:
        r.zero = m & ~uint64_t(1);
        break;
    case INDEX_op_and_i32: case INDEX_op_and_i64:
    case INDEX_op_or_i32: case INDEX_op_or_i64:
    case INDEX_op_xor_i32: case INDEX_op_xor_i64: {
        const int x = int(args[1]), y = int(args[2]);
        const TempBits a = view(x, w), b = view(y, w);
        if (op == INDEX_op_and_i32 || op == INDEX_op_and_i64) {
            r.zero = a.zero | b.zero;
            r.one = a.one & b.one;
            // Bits kept by a mask of low ones: those of the other input.
            if (const int n = trailing_ones(b.one))
                low_from(&r, x, n < w ? n : w);
            else if (const int n2 = trailing_ones(a.one))
                low_from(&r, y, n2 < w ? n2 : w);
            // Likewise of high ones.
            if (const int k = ones_from(b.one, w); k < w && k > 0)
                high_from(&r, x, k);
            else if (const int k2 = ones_from(a.one, w); k2 < w && k2 > 0)
                high_from(&r, y, k2);
        } else {
            const bool is_or = op == INDEX_op_or_i32 || op == INDEX_op_or_i64;
            r.zero = is_or ? a.zero & b.zero : (a.zero & b.zero) | (a.one & b.one);
            r.one = is_or ? a.one | b.one : (a.zero & b.one) | (a.one & b.zero);
            // Bits merged over zeros: those of the other input.
            if (const int n = trailing_ones(a.zero))
                low_from(&r, y, n < w ? n : w);
            else if (const int n2 = trailing_ones(b.zero))
                low_from(&r, x, n2 < w ? n2 : w);
        }
        set_sign(r, sign_of(a) > sign_of(b) ? sign_of(a) : sign_of(b));
        break;
    }
    case INDEX_op_deposit_i32: case INDEX_op_deposit_i64: {
        // The field from the second input, the rest from the first.
        const unsigned pos = unsigned(args[3]);
        const int len = int(args[4]);
        const uint64_t field = (mask_of(len) << pos) & m;
        const TempBits a = view(int(args[1]), w), b = view(int(args[2]), w);
        r.zero = (a.zero & ~field) | ((b.zero << pos) & field);
        r.one = (a.one & ~field) | ((b.one << pos) & field);
        if (pos == 0) {
            low_from(&r, int(args[2]), len);
            if (len < w)
                high_from(&r, int(args[1]), len);
        }
        break;
    }
    case INDEX_op_add_i32: case INDEX_op_add_i64: {
        // A carry reaches one bit above the wider input at most.
        const int la = bit_length(~zero_view(int(args[1]), w) & m), lb = bit_length(~zero_view(int(args[2]), w) & m);
        const int top = (la > lb ? la : lb) + 1;
        if (top < w)
            r.zero = m & ~mask_of(top);
        break;
    }
    case INDEX_op_shl_i32: case INDEX_op_shl_i64:
    case INDEX_op_shr_i32: case INDEX_op_shr_i64:
    case INDEX_op_sar_i32: case INDEX_op_sar_i64: {
        const TempBits a = view(int(args[1]), w), c = view(int(args[2]), w);
        if ((c.zero | c.one) != m)
            break; // an unknown count
        const int n = int(c.one & uint64_t(w - 1));
        if (op == INDEX_op_shl_i32 || op == INDEX_op_shl_i64) {
            r.zero = ((a.zero << n) | mask_of(n)) & m;
            r.one = (a.one << n) & m;
        } else {
            const uint64_t vacated = m & ~(m >> n), top = uint64_t(1) << (w - 1);
            const bool arith = op == INDEX_op_sar_i32 || op == INDEX_op_sar_i64;
            r.zero = (a.zero >> n) | (!arith || (a.zero & top) ? vacated : 0);
            r.one = (a.one >> n) | (arith && (a.one & top) ? vacated : 0);
            if (arith) {
                const int s = sign_of(a) - n > w - n ? w - n : sign_of(a) - n;
                set_sign(r, s > 1 ? s : 1);
            }
        }
        break;
    }
    default:
        return r;
    }
    if (const uint64_t top = uint64_t(1) << (w - 1); (r.zero | r.one) & top) {
        const int s = sign_from_known(r.zero, r.one, w);
        if (s < sign_of(r))
            set_sign(r, s);
    }
    return r;
}


bool bits_and_keeps(int t, uint64_t c, int width)
{
    const uint64_t m = mask_of(width);
    return ((view(t, width).zero | c) & m) == m;
}


bool bits_extended(int t, int n, bool is_signed, int width)
{
    const TempBits b = view(t, width);
    const uint64_t m = mask_of(width);
    return is_signed ? sign_of(b) <= n : ((b.zero | mask_of(n)) & m) == m;
}

int bits_low_holder(int t, int n, int width, bool is_signed)
{
    const TempBits &b = temp_bits[t];
    const uint32_t low = b.low_n >= n ? b.low_version : 0, own = b.version;
    if (!low && !own)
        return -1;
    // Another holder of t's own value serves only when it is extended; an
    // extension of the same low bits, when it is the one asked for.
    int merged = -1;
    for (int i = 0; i < tcg_ctx.temp_count; i++) {
        const TempBits &c = temp_bits[i];
        const uint32_t v = c.version, lv = c.low_n >= n ? c.low_version : 0;
        const bool holds = v && (v == low || v == own), extends = lv && (lv == low || lv == own);
        if (i == t || (!holds && !extends) || width_of(i) < width)
            continue;
        if (bits_extended(i, n, is_signed, width))
            return i;
        if (holds && v == low && merged < 0)
            merged = i;
    }
    return merged;
}

int bits_high_holder(int t, int c)
{
    const TempBits &b = temp_bits[t];
    if (!b.high_version || b.high_from > c)
        return -1;
    for (int i = 0; i < tcg_ctx.temp_count; i++)
        if (i != t && temp_bits[i].version == b.high_version && width_of(i) == width_of(t))
            return i;
    return -1;
}

bool bits_zero(int t, uint64_t mask, int width) { return (view(t, width).zero & mask) == (mask & mask_of(width)); }
