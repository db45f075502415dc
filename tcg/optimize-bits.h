// Known bits of the temps while the optimiser walks a block: which bits are
// known to be 0 or 1, how far the value is a sign extension, and which
// earlier value its low bits are a copy of.
#pragma once

#include <array>
#include <cstdint>

#include "tcg/tcg-internal.h"

// One temp's facts, all about its value at the temp's width (32 or 64 bits);
// all zero when nothing is known.
struct TempBits {
    uint64_t zero;        // bits known to be 0
    uint64_t one;         // bits known to be 1
    uint32_t version;     // identity of the value; 0 until a fact refers to it
    uint32_t low_version; // the low low_n bits are those of the value with this identity
    uint8_t sign_gap;     // the value is the sign extension of its low 64 - sign_gap bits
    uint8_t low_n;
    uint8_t high_from;     // the bits from high_from up are those of the value with identity
    uint32_t high_version; // high_version (0: none)
};

// The width (8, 16, 32) and signedness of an extension op; 0 for other ops.
int extension_op_bits(int op, bool *is_signed);

// Nothing known of temps [first, first + count).
void bits_clear(int first, int count);
// Per temp: its facts (inline below: the optimiser forgets a temp at each op
// that writes it).
extern TempBits temp_bits[];
// The temp gets a new value of which nothing is known.
inline void bits_written(int t) { temp_bits[t] = TempBits{}; }
// The temp gets the constant value: every bit is known, and the value is the
// sign extension of all its bits but the redundant sign bits (inline: a
// third of the ops are constants).
inline void bits_const(int t, uint64_t value)
{
    TempBits b = TempBits{};
    if (tcg_ctx.temps[t].value_type == TCG_TYPE_I64) {
        b.zero = ~value;
        b.one = value;
        b.sign_gap = uint8_t(__builtin_clrsbll(int64_t(value)));
    } else {
        b.zero = ~value & 0xffffffffu;
        b.one = value & 0xffffffffu;
        b.sign_gap = uint8_t(32 + __builtin_clrsb(int32_t(uint32_t(value))));
    }
    temp_bits[t] = b;
}
// After a move: dest holds src's value (its low half, for a narrower dest).
void bits_copied(int dest, int src);
// The facts of the output of op (computed from its inputs before the output
// is written), and their recording once it is.
TempBits bits_result(int op, const uint64_t *args);
inline void bits_set(int t, const TempBits &b)
{
    const uint32_t v = temp_bits[t].version;
    temp_bits[t] = b;
    temp_bits[t].version = v;
}
// The ops of which bits_result may know something; it knows nothing of the
// others' outputs.
extern const std::array<bool, NB_OPS> bits_result_ops;

// Whether an and of t with the constant c, at the width, leaves t as it is.
bool bits_and_keeps(int t, uint64_t c, int width);
// Whether a holds b's value (its low half, when a is narrower).
inline bool bits_same_value(int a, int b) { return temp_bits[a].version && temp_bits[a].version == temp_bits[b].version; }
// Whether the low n bits of t, extended (signed or not) to the width, give t
// read at that width.
bool bits_extended(int t, int n, bool is_signed, int width);
// Another temp, of at least the given width, that holds t's value or the
// value t's low n bits come from, and is already the extension of its low n
// bits (or such an extension of them); failing that, one that holds the value
// t's low bits come from; -1 when none is known.
int bits_low_holder(int t, int n, int width, bool is_signed);
// Another temp of t's width whose bits from bit c up are t's (t's upper bits
// came from its value, which it still holds), or -1.
int bits_high_holder(int t, int c);
// Whether the bits of t (at the width) in mask are known to be zero.
bool bits_zero(int t, uint64_t mask, int width);
