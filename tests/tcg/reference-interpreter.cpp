/*
 * Runs a stream of TCG ops directly in C++ and leaves the results in the env record, guest memory
 * and the returned value. A first pass over the stream finds where each op's parameters start and
 * where the labels are, so that branches can go forward as well as back. The second pass executes
 * op by op, reading and writing operands through Machine, which keeps globals in env and other
 * temps in a vector. Temp types come from the global tcg_ctx, so that context must still describe
 * the stream when it is interpreted. The run ends with a return value or an exception.
 */
#include "tests/tcg/reference-interpreter.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace tcgtest {

// Running total over all calls of interpret. Nothing here resets it, so a caller that wants the
// count for one run must take the difference.
long interpreted_wrapped_divides = 0;


namespace {

// Operand storage for one run. Temp numbers below global_count live in env at their mem_offset, so
// helpers and host loads see them at once; higher numbers live in temps.
struct Machine {
    const TcgContext *s = &tcg_ctx;
    HarnessEnv *env;
    uint8_t *guest;
    std::vector<uint64_t> temps;

    bool is64(int t) const { return s->temps[t].value_type == TCG_TYPE_I64; }

    // The fixed, unpinned global reads as the host address of env. The host load and store ops
    // rely on this, since they use their base input as a plain pointer.
    uint64_t get(int t) const
    {
        const TcgTemp &ts = s->temps[t];
        if (t < s->global_count) {
            // A pinned global is one of the state record's fields as any other.
            if ((ts.flags & TEMP_IS_FIXED) && !(ts.flags & TEMP_IS_PINNED))
                return uint64_t(uintptr_t(env));
            auto *p = reinterpret_cast<uint8_t *>(env) + ts.mem_offset;
            if (ts.value_type == TCG_TYPE_I64) {
                uint64_t v;
                memcpy(&v, p, 8);
                return v;
            }
            uint32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        return temps[t];
    }
    // 32-bit results are cut here, which lets the arithmetic ops compute in 64 bits: 0xffffffff +
    // 1 gives 0x100000000 and is stored as 0 in an I32 temp. Code that bypasses this method would
    // leave stray high bits for later ops to read.
    void set(int t, uint64_t v)
    {
        const TcgTemp &ts = s->temps[t];
        if (ts.value_type == TCG_TYPE_I32)
            v = uint32_t(v);
        if (t < s->global_count) {
            // The env base has no storage of its own, so a write to it stops the run instead of
            // being dropped.
            if ((ts.flags & TEMP_IS_FIXED) && !(ts.flags & TEMP_IS_PINNED))
                throw std::runtime_error("write to the env register");
            auto *p = reinterpret_cast<uint8_t *>(env) + ts.mem_offset;
            if (ts.value_type == TCG_TYPE_I64)
                memcpy(p, &v, 8);
            else {
                auto w = uint32_t(v);
                memcpy(p, &w, 4);
            }
            return;
        }
        temps[t] = v;
    }
};

// Copies n bytes, at most 8, to the start of a zeroed word. On a little-endian host these are the
// low bytes, so the result is zero-extended; callers that need a sign cast it afterwards.
uint64_t load_le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    memcpy(&v, p, size_t(n));
    return v;
}
void store_le(uint8_t *p, uint64_t v, int n) { memcpy(p, &v, size_t(n)); }
uint64_t load_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}
// The guest address of an access: its address input plus the displacement
// in its constant, wrapped at 2^32.
uint32_t guest_address(uint64_t address, uint64_t constant)
{
    return uint32_t(address) + uint32_t(tcg_access_displacement(constant));
}
// Fills from the last byte back, taking the low byte of v each time: 0x1234 with n = 2 gives p[0]
// = 0x12 and p[1] = 0x34. It mirrors load_be.
void store_be(uint8_t *p, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = uint8_t(v);
}

// Both views of the operands are prepared first, and the condition picks one. In 32-bit mode
// 0xffffffff against 1 is less for LT, as -1, but greater for GTU.
bool compare(uint64_t cond, uint64_t a, uint64_t b, bool w64)
{
    int64_t sa = w64 ? int64_t(a) : int64_t(int32_t(a));
    int64_t sb = w64 ? int64_t(b) : int64_t(int32_t(b));
    if (!w64) {
        a = uint32_t(a);
        b = uint32_t(b);
    }
    switch (cond) {
    case TCG_COND_EQ: return a == b;
    case TCG_COND_NE: return a != b;
    case TCG_COND_LT: return sa < sb;
    case TCG_COND_GE: return sa >= sb;
    case TCG_COND_LE: return sa <= sb;
    case TCG_COND_GT: return sa > sb;
    case TCG_COND_LTU: return a < b;
    case TCG_COND_GEU: return a >= b;
    case TCG_COND_LEU: return a <= b;
    case TCG_COND_GTU: return a > b;
    }
    throw std::runtime_error("bad condition");
}

uint64_t rotl(uint64_t x, unsigned n, unsigned w)
{
    uint64_t m = w == 64 ? ~0ull : (1ull << w) - 1;
    x &= m;
    n %= w;
    // A count of 0 is kept apart because x >> (w - n) would then shift by the full width, which is
    // undefined for 64 bits.
    return n ? ((x << n) | (x >> (w - n))) & m : x;
}

using Helper8 = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Bytes that a guest memory op accesses, 0 for other ops.
int guest_access_size(int op)
{
    switch (op) {
    case INDEX_op_zorv_ld8u: case INDEX_op_zorv_ld8s: case INDEX_op_zorv_st8: return 1;
    case INDEX_op_zorv_ld16u: case INDEX_op_zorv_ld16s: case INDEX_op_zorv_st16: return 2;
    case INDEX_op_zorv_ld32: case INDEX_op_zorv_ld32u: case INDEX_op_zorv_ld32s: case INDEX_op_zorv_st32: return 4;
    case INDEX_op_zorv_ld64: case INDEX_op_zorv_st64: return 8;
    default: return 0;
    }
}

} // namespace

uintptr_t interpret(const OpStream &stream, HarnessEnv *env, uint8_t *guest_mem, uint64_t guest_limit,
                    int *fault_op)
{
    Machine m;
    m.env = env;
    m.guest = guest_mem;
    // Temps start with a nonzero pattern, so a read before any write does not pass for a plain
    // zero.
    m.temps.assign(TCG_MAX_TEMPS, 0xdeadbeefdeadbeefull);

    // Parameter offset of every op, and the op index of every label.
    std::vector<size_t> param_at(stream.ops.size() + 1);
    std::map<uint64_t, size_t> label_at;
    size_t p = 0;
    for (size_t i = 0; i < stream.ops.size(); i++) {
        param_at[i] = p;
        int op = stream.ops[i];
        if (op == INDEX_op_end)
            break;
        // A call takes its size from its first word, with the output count in the high half and
        // the input count in the low 16 bits. One output and three inputs take 1 + 3 + 3 = 7
        // words: the header, the four operands and two trailing words that are not used here.
        if (op == INDEX_op_call)
            p += (stream.params[p] >> 16) + (stream.params[p] & 0xffff) + 3;
        else if (op == INDEX_op_nopn)
            p += stream.params[p];
        else
            p += tcg_op_defs[op].n_args;
        if (op == INDEX_op_set_label)
            label_at[stream.params[param_at[i]]] = i;
        // Loop heads share the map with ordinary labels, so a label number must be unique across
        // both kinds.
        if (op == INDEX_op_zorv_loop_start)
            label_at[stream.params[param_at[i]]] = i;
    }

    for (size_t i = 0; i < stream.ops.size(); i++) {
        int op = stream.ops[i];
        const uint64_t *a = stream.params.data() + param_at[i];
        bool w = tcg_op_defs[op].flags & OPF_64BIT;
        unsigned width = w ? 64 : 32;
        auto in = [&](int k) { return m.get(int(a[k])); };
        auto out = [&](int k, uint64_t v) { m.set(int(a[k]), v); };
        // The size is tested before in(1) is evaluated, because for other ops the second parameter
        // may be a constant and not a temp number.
        if (int n = guest_access_size(op); n && uint64_t(uint32_t(in(1))) + uint64_t(n) > guest_limit) {
            // Set on this path only. Other exits return 0 too, so a caller must preset the
            // variable to tell a fault from them; a null pointer is accepted.
            if (fault_op)
                *fault_op = int(i);
            return 0;
        }
        switch (op) {
        case INDEX_op_end:
            throw std::runtime_error("block without exit");
        case INDEX_op_nop: case INDEX_op_nop1: case INDEX_op_nop2: case INDEX_op_nop3: case INDEX_op_nopn:
        // goto_tb falls through to the next op, as a jump that has not been linked to another
        // block would.
        case INDEX_op_debug_insn_start: case INDEX_op_discard: case INDEX_op_set_label: case INDEX_op_goto_tb:
            break;
        case INDEX_op_exit_tb:
            return uintptr_t(a[0]);
        case INDEX_op_zorv_lookup_tb: // the probe of the tests always misses
            return 0;
        case INDEX_op_zorv_loop_start: // the way in tests no requests
            break;
        case INDEX_op_br: {
            // This lands on the label op itself, and the increment of the for loop moves on to the
            // op after it. An unknown label makes at() throw.
            i = label_at.at(a[0]);
            if (stream.ops[i] != INDEX_op_zorv_loop_start)
                break;
            // The branch back to a loop head tests the requests.
            const uint64_t *head = stream.params.data() + param_at[i];
            auto *bytes = reinterpret_cast<uint8_t *>(env);
            uint64_t requests;
            // The second word of the loop head packs two offsets into env: the low half locates
            // the 64-bit request word, the high half the 32-bit field that receives the pc. The pc
            // must be stored before leaving, as the return value 0 does not say where to resume.
            memcpy(&requests, bytes + uint32_t(head[1]), 8);
            if (requests) {
                auto pc = uint32_t(head[2]);
                memcpy(bytes + (head[1] >> 32), &pc, 4);
                return 0;
            }
            break;
        }
        case INDEX_op_brcond_i32: case INDEX_op_brcond_i64:
            if (compare(a[2], in(0), in(1), w))
                i = label_at.at(a[3]);
            break;
        case INDEX_op_call: {
            int n_out = int(a[0] >> 16), n_in = int(a[0] & 0xffff);
            // Helpers are called with eight arguments whatever they take, the unused ones being 0,
            // so a call may have at most eight besides the function.
            uint64_t v[8] = {};
            for (int k = 0; k < n_in - 1; k++) {
                // A negative entry is no temp number but an empty argument slot. It still takes
                // its position, so the arguments after it stay in place.
                auto t = int64_t(a[1 + n_out + k]);
                v[k] = t < 0 ? 0 : m.get(int(t));
            }
            // The function address is itself the last input, held in a temp. With one output and
            // three inputs, the arguments are a[2] and a[3] and the function is a[4].
            auto fn = reinterpret_cast<Helper8>(m.get(int(a[n_out + n_in])));
            uint64_t r = fn(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            if (n_out)
                m.set(int(a[1]), r);
            break;
        }
        case INDEX_op_mov_i32: case INDEX_op_mov_i64: out(0, in(1)); break;
        case INDEX_op_movi_i32: case INDEX_op_movi_i64: out(0, a[1]); break;
        case INDEX_op_setcond_i32: case INDEX_op_setcond_i64: out(0, compare(a[3], in(1), in(2), w)); break;

        case INDEX_op_ld8u_i32: case INDEX_op_ld8u_i64: out(0, load_le((uint8_t *)in(1) + a[2], 1)); break;
        case INDEX_op_ld8s_i32: case INDEX_op_ld8s_i64: out(0, uint64_t(int64_t(int8_t(load_le((uint8_t *)in(1) + a[2], 1))))); break;
        case INDEX_op_ld16u_i32: case INDEX_op_ld16u_i64: out(0, load_le((uint8_t *)in(1) + a[2], 2)); break;
        case INDEX_op_ld16s_i32: case INDEX_op_ld16s_i64: out(0, uint64_t(int64_t(int16_t(load_le((uint8_t *)in(1) + a[2], 2))))); break;
        case INDEX_op_ld_i32: case INDEX_op_ld32u_i64: out(0, load_le((uint8_t *)in(1) + a[2], 4)); break;
        case INDEX_op_ld32s_i64: out(0, uint64_t(int64_t(int32_t(load_le((uint8_t *)in(1) + a[2], 4))))); break;
        case INDEX_op_ld_i64: out(0, load_le((uint8_t *)in(1) + a[2], 8)); break;
        case INDEX_op_st8_i32: case INDEX_op_st8_i64: store_le((uint8_t *)in(1) + a[2], in(0), 1); break;
        case INDEX_op_st16_i32: case INDEX_op_st16_i64: store_le((uint8_t *)in(1) + a[2], in(0), 2); break;
        case INDEX_op_st_i32: case INDEX_op_st32_i64: store_le((uint8_t *)in(1) + a[2], in(0), 4); break;
        case INDEX_op_st_i64: store_le((uint8_t *)in(1) + a[2], in(0), 8); break;

        case INDEX_op_add_i32: case INDEX_op_add_i64: out(0, in(1) + in(2)); break;
        case INDEX_op_sub_i32: case INDEX_op_sub_i64: out(0, in(1) - in(2)); break;
        case INDEX_op_mul_i32: case INDEX_op_mul_i64: out(0, in(1) * in(2)); break;
        case INDEX_op_and_i32: case INDEX_op_and_i64: out(0, in(1) & in(2)); break;
        case INDEX_op_or_i32: case INDEX_op_or_i64: out(0, in(1) | in(2)); break;
        case INDEX_op_xor_i32: case INDEX_op_xor_i64: out(0, in(1) ^ in(2)); break;
        case INDEX_op_shl_i32: case INDEX_op_shl_i64: out(0, in(1) << (in(2) % width)); break;
        // The input is narrowed before a right shift, since here high bits would move down into
        // the result; a left shift can leave that to set.
        case INDEX_op_shr_i32: out(0, uint32_t(in(1)) >> (in(2) % 32)); break;
        case INDEX_op_shr_i64: out(0, in(1) >> (in(2) % 64)); break;
        case INDEX_op_sar_i32: out(0, uint64_t(int64_t(int32_t(in(1)) >> (in(2) % 32)))); break;
        case INDEX_op_sar_i64: out(0, uint64_t(int64_t(in(1)) >> (in(2) % 64))); break;
        case INDEX_op_rotl_i32: case INDEX_op_rotl_i64: out(0, rotl(in(1), unsigned(in(2) % width), width)); break;
        // A right rotation is done as the opposite left one: 8 of 32 becomes 24. The outer modulo
        // turns the 32 that a count of 0 would give back into 0.
        case INDEX_op_rotr_i32: case INDEX_op_rotr_i64:
            out(0, rotl(in(1), unsigned((width - in(2) % width) % width), width));
            break;
        case INDEX_op_div2_i32: {
            // The dividend is built from two halves, input 3 high and input 2 low. Both operands
            // are read before the first out, so an output may share a temp with an input.
            int64_t n = int64_t((uint64_t(uint32_t(in(3))) << 32) | uint32_t(in(2)));
            int64_t d = int32_t(in(4));
            out(0, uint64_t(n / d));
            out(1, uint64_t(n % d));
            break;
        }
        case INDEX_op_zorv_divs_i32:
        case INDEX_op_zorv_divsv_i32: {
            const int in0 = op == INDEX_op_zorv_divs_i32 ? 2 : 3;
            // Dividing in 64 bits keeps INT32_MIN / -1 defined: the quotient is 2^31, stored as
            // 0x80000000, with remainder 0. A 32-bit host division would overflow. The divisor
            // must not be zero.
            const int64_t n = int32_t(in(in0)), d = int32_t(in(in0 + 1));
            out(0, uint32_t(n / d));
            out(1, uint32_t(n % d));
            interpreted_wrapped_divides += n == INT32_MIN && d == -1;
            // The third output flags overflow. A quotient of 2^31 comes only from INT32_MIN / -1,
            // so the flag is 1 in just that case.
            if (op == INDEX_op_zorv_divsv_i32)
                out(2, n / d == int64_t(1) << 31 ? 1 : 0);
            break;
        }
        case INDEX_op_divu2_i32: {
            uint64_t n = (uint64_t(uint32_t(in(3))) << 32) | uint32_t(in(2));
            uint64_t d = uint32_t(in(4));
            out(0, n / d);
            out(1, n % d);
            break;
        }
        case INDEX_op_div2_i64: {
            // The high half is sign-extended and the low half must stay unsigned, or a set top bit
            // in it would spill ones over the high half.
            __int128 n = (__int128(int64_t(in(3))) << 64) | __int128(in(2));
            __int128 d = int64_t(in(4));
            out(0, uint64_t(n / d));
            out(1, uint64_t(n % d));
            break;
        }
        case INDEX_op_divu2_i64: {
            unsigned __int128 n = ((unsigned __int128)in(3) << 64) | in(2);
            unsigned __int128 d = in(4);
            out(0, uint64_t(n / d));
            out(1, uint64_t(n % d));
            break;
        }
        case INDEX_op_deposit_i32: case INDEX_op_deposit_i64: {
            // a[3] is the position and a[4] the length of the field. Position 8 and length 8 give
            // the mask 0xff00, so 0x11223344 with 0xab inserted becomes 0x1122ab44.
            uint64_t mask = ((1ull << a[4]) - 1) << a[3];
            out(0, (in(1) & ~mask) | ((in(2) << a[3]) & mask));
            break;
        }
        // The sum is cut to 32 bits whatever the type of the output: 0x1000 + (3 << 2) + 8 gives
        // 0x1014.
        case INDEX_op_zorv_lea: out(0, uint32_t(in(1) + (in(2) << a[3]) + a[4])); break;
        case INDEX_op_ext8s_i32: case INDEX_op_ext8s_i64: out(0, uint64_t(int64_t(int8_t(in(1))))); break;
        case INDEX_op_ext16s_i32: case INDEX_op_ext16s_i64: out(0, uint64_t(int64_t(int16_t(in(1))))); break;
        case INDEX_op_ext32s_i64: out(0, uint64_t(int64_t(int32_t(in(1))))); break;
        case INDEX_op_ext8u_i32: case INDEX_op_ext8u_i64: out(0, uint8_t(in(1))); break;
        case INDEX_op_ext16u_i32: case INDEX_op_ext16u_i64: out(0, uint16_t(in(1))); break;
        case INDEX_op_ext32u_i64: out(0, uint32_t(in(1))); break;
        case INDEX_op_bswap16_i32: case INDEX_op_bswap16_i64:
            // Bits above the low 16 are kept: 0x1234abcd becomes 0x1234cdab.
            out(0, (in(1) & ~0xffffull) | __builtin_bswap16(uint16_t(in(1))));
            break;
        case INDEX_op_bswap32_i32: case INDEX_op_bswap32_i64: out(0, __builtin_bswap32(uint32_t(in(1)))); break;
        case INDEX_op_bswap64_i64: out(0, __builtin_bswap64(in(1))); break;
        case INDEX_op_not_i32: case INDEX_op_not_i64: out(0, ~in(1)); break;
        case INDEX_op_neg_i32: case INDEX_op_neg_i64: out(0, -in(1)); break;

        case INDEX_op_zorv_ld8u: out(0, load_be(guest_mem + guest_address(in(1), a[2]), 1)); break;
        // Signed guest loads extend to 64 bits and let set cut the result: the byte 0x80 becomes
        // 0xffffffffffffff80, or 0xffffff80 in an I32 temp.
        case INDEX_op_zorv_ld8s: out(0, uint64_t(int64_t(int8_t(load_be(guest_mem + guest_address(in(1), a[2]), 1))))); break;
        case INDEX_op_zorv_ld16u: out(0, load_be(guest_mem + guest_address(in(1), a[2]), 2)); break;
        case INDEX_op_zorv_ld16s: out(0, uint64_t(int64_t(int16_t(load_be(guest_mem + guest_address(in(1), a[2]), 2))))); break;
        case INDEX_op_zorv_ld32: case INDEX_op_zorv_ld32u: out(0, load_be(guest_mem + guest_address(in(1), a[2]), 4)); break;
        case INDEX_op_zorv_ld32s: out(0, uint64_t(int64_t(int32_t(load_be(guest_mem + guest_address(in(1), a[2]), 4))))); break;
        case INDEX_op_zorv_ld64: out(0, load_be(guest_mem + guest_address(in(1), a[2]), 8)); break;
        // Stores take the value from input 0 and the address from input 1, so the address is in
        // the same place as for loads.
        case INDEX_op_zorv_st8: store_be(guest_mem + guest_address(in(1), a[2]), in(0), 1); break;
        case INDEX_op_zorv_st16: store_be(guest_mem + guest_address(in(1), a[2]), in(0), 2); break;
        case INDEX_op_zorv_st32: store_be(guest_mem + guest_address(in(1), a[2]), in(0), 4); break;
        case INDEX_op_zorv_st64: store_be(guest_mem + guest_address(in(1), a[2]), in(0), 8); break;
        default:
            // An op without a case ends the run, since skipping it would leave its outputs stale
            // and the final state misleading.
            throw std::runtime_error(std::string("no reference semantics for ") + tcg_op_defs[op].name);
        }
    }
    throw std::runtime_error("ran past the stream");
}

} // namespace tcgtest
