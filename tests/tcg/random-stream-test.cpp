// Differential testing of the whole code generator: random op streams are run
// by the reference interpreter (as written and after optimisation and
// liveness) and as compiled host code; the env records, guest memory and exit
// values must agree.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <optional>
#include <random>
#include <regex>

#include "tcg/i386/tcg-target.h"
#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"
#include "tests/tcg/reference-interpreter.h"
#include "util/debug-log.h"

using namespace tcgtest;

namespace {

#define MIX_BODY(...)                                                                    \
    {                                                                                    \
        uint64_t v[] = {0x9e3779b97f4a7c15ull, __VA_ARGS__};                             \
        uint64_t h = 0;                                                                  \
        for (uint64_t x : v)                                                             \
            h = (h ^ x) * 0x100000001b3ull + (h >> 29);                                  \
        return h;                                                                        \
    }
using u64 = uint64_t;
extern "C" {
u64 test_mix0() MIX_BODY(0)
u64 test_mix1(u64 a) MIX_BODY(a)
u64 test_mix2(u64 a, u64 b) MIX_BODY(a, b)
u64 test_mix3(u64 a, u64 b, u64 c) MIX_BODY(a, b, c)
u64 test_mix4(u64 a, u64 b, u64 c, u64 d) MIX_BODY(a, b, c, d)
u64 test_mix5(u64 a, u64 b, u64 c, u64 d, u64 e) MIX_BODY(a, b, c, d, e)
u64 test_mix6(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f) MIX_BODY(a, b, c, d, e, f)
u64 test_mix7(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f, u64 g) MIX_BODY(a, b, c, d, e, f, g)
u64 test_mix8(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f, u64 g, u64 h2) MIX_BODY(a, b, c, d, e, f, g, h2)
// Reads and writes fields that are globals of the stream: called with flags 0.
u64 test_touch_env(u64 envp, u64 x)
{
    auto *e = reinterpret_cast<HarnessEnv *>(envp);
    e->g32[0] += uint32_t(x);
    e->g64[1] ^= x * 3;
    e->calls++;
    return e->g32[2] ^ x;
}
}
const void *const mix_helpers[9] = {
    (void *)test_mix0, (void *)test_mix1, (void *)test_mix2, (void *)test_mix3, (void *)test_mix4,
    (void *)test_mix5, (void *)test_mix6, (void *)test_mix7, (void *)test_mix8,
};

// The compares mode that also writes merges of low bits followed by
// extensions, and compares of equal operands or with a constant first.
constexpr int kBitPatterns = 3;

// Host loads and stores reach only the scratch area, never a global's field.
constexpr int64_t kMem = offsetof(HarnessEnv, mem);
constexpr int N_T32 = 14, N_L32 = 4, N_T64 = 8, N_L64 = 3;

// The 32-bit global that streams treat as a 0/1 flag (TEMP_BOOLEAN), or -1:
// setconds into it are frequent, every other write of it goes to the global
// before it instead (see retarget_flag_writes), and it starts as 0 or 1.
int flag_global = -1;

// Set while a test runs streams whose guest addresses are often a value plus
// a constant, which the code generator folds into the accesses.
bool folded_addresses = false;

// Whether streams are full of signed divisions that wrap (see wrapping_divide).
bool wrapping_divides = false;

// Whether streams are full of register lists moved to or from guest memory
// (see register_list), and of copies that an op then changes in place (see
// copied_operand).
bool register_lists = false;
bool copied_operands = false;
// Whether streams are full of globals changed by one op (see update_global).
bool global_updates = false;

class StreamGenerator {
  public:
    // With faults, some guest accesses go to the guard page above guest memory.
    // With compares, results of ops are also compared with 0 right after them;
    // with 2, 32-bit sums and differences with a constant are also compared
    // with the bound that their carry or borrow answers (or a near one).
    // With side_exit, a conditional branch before the end jumps past it.
    // With copy_chains, many temps are copies of globals (see copies).
    // With address_chains, many values are sums of shifted values, other
    // values and constants (see address_chain).
    StreamGenerator(Harness &h, uint64_t seed, bool faults = false, int compares = 0, bool side_exit = false,
                    bool copy_chains = false, bool address_chains = false)
        : h(h), rng(seed), faults(faults), compares(compares), side_exit(side_exit), copy_chains(copy_chains),
          address_chains(address_chains)
    {
    }

    void generate()
    {
        for (int i = 0; i < N_T32; i++)
            t32[i] = temp_new_i32(0);
        for (int i = 0; i < N_L32; i++) {
            l32[i] = temp_new_i32(1);
            tcg_gen_movi_i32(l32[i], int32_t(constant()));
        }
        for (int i = 0; i < N_T64; i++)
            t64[i] = temp_new_i64(0);
        for (int i = 0; i < N_L64; i++) {
            l64[i] = temp_new_i64(1);
            tcg_gen_movi_i64(l64[i], int64_t(constant()));
        }
        // Some streams loop back to a label (a few rounds, counted in a
        // local the random ops never touch): a plain label closed by a
        // conditional branch, or a loop head closed by br, whose registers
        // stay across the back edge and whose requests test may end the block.
        int loop_label = -1;
        bool loop_head = false;
        TcgI32 rounds{};
        if (rng() % 4 == 0) {
            rounds = temp_new_i32(1);
            tcg_gen_movi_i32(rounds, int32_t(rng() % 3 + 1));
            // Values reach the loop head in registers.
            for (int i = 0; i < 4; i++) {
                TcgI32 a = src32();
                tcg_gen_add_i32(h.g32[rng() % N_G32], a, src32());
                tcg_gen_mov_i32(l32[rng() % N_L32], a);
            }
            loop_label = label_new();
            loop_head = rng() % 2;
            if (loop_head)
                tcg_gen_zorv_loop_start(loop_label, offsetof(HarnessEnv, requests), offsetof(HarnessEnv, head_pc),
                                        uint32_t(rng()));
            else
                tcg_gen_set_label(loop_label);
            boundary();
        }
        int steps = int(rng() % 120) + 10;
        for (int i = 0; i < steps && gen_opc_ptr - gen_opc_buf < 460; i++)
            step();
        while (!pending_labels.empty())
            place_label();
        if (loop_label >= 0 && loop_head) {
            int done = label_new();
            // A request made during a pass ends the loop at the next head.
            if (rng() % 3 == 0)
                tcg_gen_st_i64(src64(), h.env, offsetof(HarnessEnv, requests));
            tcg_gen_subi_i32(rounds, rounds, 1);
            tcg_gen_brcondi_i32(TCG_COND_EQ, rounds, 0, done);
            tcg_gen_br(loop_label);
            tcg_gen_set_label(done);
            boundary();
        } else if (loop_label >= 0) {
            tcg_gen_subi_i32(rounds, rounds, 1);
            tcg_gen_brcondi_i32(TCG_COND_NE, rounds, 0, loop_label);
            boundary();
        }
        // A side exit: its label comes after the block ends in the jump-cache
        // probe (which misses here), so the branch alone reaches it and the
        // label takes the values as the branch left them, newer than memory.
        static const TcgCondition side_conds[] = {TCG_COND_LTU, TCG_COND_GEU, TCG_COND_NE, TCG_COND_LT};
        const int side_label = side_exit ? label_new() : -1;
        if (side_label >= 0) {
            tcg_gen_brcond_i32(side_conds[rng() % std::size(side_conds)], src32(), src32(), side_label);
            boundary();
        }
        // Everything still defined is written out, so that it stays live to here.
        int slot = 0;
        for (int i = 0; i < N_T32; i++)
            if (def32[i])
                tcg_gen_st_i32(t32[i], h.env, kMem + 4 * (slot++ % 32));
        for (int i = 0; i < N_L32; i++)
            tcg_gen_st_i32(l32[i], h.env, kMem + 4 * (slot++ % 32));
        for (int i = 0; i < N_T64; i++)
            if (def64[i])
                tcg_gen_st_i64(t64[i], h.env, kMem + 128 + 8 * (i % 16));
        for (int i = 0; i < N_L64; i++)
            tcg_gen_st_i64(l64[i], h.env, kMem + 128 + 8 * ((N_T64 + i) % 16));
        if (side_label >= 0) {
            tcg_gen_zorv_lookup_tb(h.g32[rng() % N_G32], 0);
            tcg_gen_set_label(side_label);
            boundary();
            // Ops on the values the branch brought, a guest access that may
            // fault among them, and the locals written out.
            for (int i = int(rng() % 4); i >= 0; i--)
                binary32();
            guest_memory();
            binary64();
            for (int i = 0; i < N_L32; i++)
                tcg_gen_st_i32(l32[i], h.env, kMem + 4 * ((i + 5) % 32));
        } else if (rng() % 3 == 0) {
            // The jump (never chained here) may leave some globals to its exit.
            static const int kSlots[4] = {0, 1, 3, 5};
            int jump = kSlots[rng() % 4];
            uint64_t left = 0;
            if (rng() % 2) {
                for (int i = 0; i < N_G32; i++)
                    if (rng() % 2)
                        left |= uint64_t{1} << h.g32[i].index;
                for (int i = 0; i < N_G64; i++)
                    if (rng() % 2)
                        left |= uint64_t{1} << h.g64[i].index;
            }
            tcg_gen_goto_tb_leaving(jump, left);
            tcg_gen_movi_i32(h.g32[3], 0x1234);
        }
        tcg_gen_exit_tb(uintptr_t(rng() % 3 == 0 ? constant() : rng() % 64));
    }

  private:
    Harness &h;
    std::mt19937_64 rng;
    bool faults;
    int compares;
    bool side_exit;
    bool copy_chains;
    bool address_chains;
    TcgI32 t32[N_T32], l32[N_L32];
    TcgI64 t64[N_T64], l64[N_L64];
    bool def32[N_T32] = {}, def64[N_T64] = {};
    std::vector<int> pending_labels;
    std::vector<int> scratch;
    // Destinations become readable once their op is written.
    std::vector<int> defined_after_step32, defined_after_step64;

    uint64_t constant()
    {
        static const uint64_t interesting[] = {0, 1, 2, 7, 0xff, 0x100, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff,
                                               0xfffffffe, 0x100000000ull, 0xffffffff80000000ull, ~0ull, 0x8000000000000000ull};
        switch (rng() % 4) {
        case 0: return interesting[rng() % std::size(interesting)];
        case 1: return rng() % 256 - 128;
        case 2: return uint32_t(rng());
        default: return rng();
        }
    }

    // Block boundary: normal temps die.
    void boundary()
    {
        memset(def32, 0, sizeof def32);
        memset(def64, 0, sizeof def64);
    }

    TcgI32 src32()
    {
        for (;;) {
            switch (rng() % 4) {
            case 0: return h.g32[rng() % N_G32];
            case 1: return l32[rng() % N_L32];
            default: {
                int i = int(rng() % N_T32);
                if (def32[i])
                    return t32[i];
            }
            }
        }
    }
    TcgI64 src64()
    {
        for (;;) {
            switch (rng() % 4) {
            case 0: return h.g64[rng() % N_G64];
            case 1: return l64[rng() % N_L64];
            default: {
                int i = int(rng() % N_T64);
                if (def64[i])
                    return t64[i];
            }
            }
        }
    }
    TcgI32 dst32()
    {
        switch (rng() % 5) {
        case 0: return h.g32[rng() % N_G32];
        case 1: return l32[rng() % N_L32];
        default: {
            int i = int(rng() % N_T32);
            defined_after_step32.push_back(i);
            return t32[i];
        }
        }
    }
    TcgI64 dst64()
    {
        switch (rng() % 5) {
        case 0: return h.g64[rng() % N_G64];
        case 1: return l64[rng() % N_L64];
        default: {
            int i = int(rng() % N_T64);
            defined_after_step64.push_back(i);
            return t64[i];
        }
        }
    }

    void place_label()
    {
        size_t k = rng() % pending_labels.size();
        tcg_gen_set_label(pending_labels[k]);
        pending_labels.erase(pending_labels.begin() + long(k));
        boundary();
        // A guest access right after a label faults with the values that the
        // label's edges agreed to keep in registers.
        if (rng() % 3 == 0)
            guest_memory();
    }

    void binary32()
    {
        static void (*const ops[])(TcgI32, TcgI32, TcgI32) = {tcg_gen_add_i32, tcg_gen_sub_i32, tcg_gen_mul_i32,
                                                               tcg_gen_and_i32, tcg_gen_or_i32, tcg_gen_xor_i32};
        auto op = ops[rng() % std::size(ops)];
        TcgI32 a = src32();
        if (rng() % 3 == 0) {
            TcgI32 c = const_i32(int32_t(constant()));
            bool swap = rng() % 4 == 0;
            TcgI32 d = rng() % 3 == 0 ? a : dst32();
            op(d, swap ? c : a, swap ? a : c);
            temp_free_i32(c);
        } else {
            TcgI32 b = rng() % 5 == 0 ? a : src32();
            TcgI32 d = rng() % 3 == 0 ? (rng() % 2 ? a : b) : dst32();
            op(d, a, b);
        }
    }
    void binary64()
    {
        static void (*const ops[])(TcgI64, TcgI64, TcgI64) = {tcg_gen_add_i64, tcg_gen_sub_i64, tcg_gen_mul_i64,
                                                               tcg_gen_and_i64, tcg_gen_or_i64, tcg_gen_xor_i64};
        auto op = ops[rng() % std::size(ops)];
        TcgI64 a = src64();
        if (rng() % 3 == 0) {
            TcgI64 c = const_i64(int64_t(constant()));
            TcgI64 d = rng() % 3 == 0 ? a : dst64();
            op(d, a, c);
            temp_free_i64(c);
        } else {
            TcgI64 b = rng() % 5 == 0 ? a : src64();
            TcgI64 d = rng() % 3 == 0 ? (rng() % 2 ? a : b) : dst64();
            op(d, a, b);
        }
    }
    void shift32()
    {
        static void (*const ops[])(TcgI32, TcgI32, TcgI32) = {tcg_gen_shl_i32, tcg_gen_shr_i32, tcg_gen_sar_i32,
                                                               tcg_gen_rotl_i32, tcg_gen_rotr_i32};
        auto op = ops[rng() % std::size(ops)];
        TcgI32 a = src32();
        TcgI32 c;
        if (rng() % 2) {
            c = const_i32(int32_t(rng() % 32));
        } else {
            c = temp_new_i32(0);
            tcg_gen_andi_i32(c, src32(), 31);
        }
        op(rng() % 3 == 0 ? a : dst32(), a, c);
        temp_free_i32(c);
    }
    void shift64()
    {
        static void (*const ops[])(TcgI64, TcgI64, TcgI64) = {tcg_gen_shl_i64, tcg_gen_shr_i64, tcg_gen_sar_i64,
                                                               tcg_gen_rotl_i64, tcg_gen_rotr_i64};
        auto op = ops[rng() % std::size(ops)];
        TcgI64 a = src64();
        TcgI64 c;
        if (rng() % 2) {
            c = const_i64(int64_t(rng() % 64));
        } else {
            c = temp_new_i64(0);
            tcg_gen_andi_i64(c, src64(), 63);
        }
        op(rng() % 3 == 0 ? a : dst64(), a, c);
        temp_free_i64(c);
    }
    void unary()
    {
        switch (rng() % 14) {
        case 0: tcg_gen_ext8s_i32(dst32(), src32()); break;
        case 1: tcg_gen_ext16s_i32(dst32(), src32()); break;
        case 2: tcg_gen_ext8u_i32(dst32(), src32()); break;
        case 3: tcg_gen_ext16u_i32(dst32(), src32()); break;
        case 4: tcg_gen_not_i32(dst32(), src32()); break;
        case 5: tcg_gen_neg_i32(dst32(), src32()); break;
        case 6: { TcgI32 d = dst32(); tcg_gen_ext16u_i32(d, src32()); tcg_gen_bswap16_i32(d, d); break; }
        case 7: tcg_gen_bswap32_i32(dst32(), src32()); break;
        case 8: tcg_gen_ext32s_i64(dst64(), src64()); break;
        case 9: tcg_gen_ext32u_i64(dst64(), src64()); break;
        case 10: tcg_gen_bswap64_i64(dst64(), src64()); break;
        case 11: tcg_gen_ext_i32_i64(dst64(), src32()); break;
        case 12: tcg_gen_extu_i32_i64(dst64(), src32()); break;
        default: tcg_gen_trunc_i64_i32(dst32(), src64()); break;
        }
    }
    void deposit()
    {
        static const unsigned shapes[3][2] = {{0, 8}, {0, 16}, {8, 8}};
        const unsigned *sh = shapes[rng() % 3];
        if (rng() % 2) {
            TcgI32 a = src32();
            tcg_gen_deposit_i32(rng() % 3 == 0 ? a : dst32(), a, src32(), sh[0], sh[1]);
        } else {
            TcgI64 a = src64();
            tcg_gen_deposit_i64(rng() % 3 == 0 ? a : dst64(), a, src64(), sh[0], sh[1]);
        }
    }
    void divide()
    {
        if (rng() % 2) {
            TcgI32 lo = src32(), d = temp_new_i32(0), hi = temp_new_i32(0);
            tcg_gen_andi_i32(d, src32(), 0x7fff);
            tcg_gen_ori_i32(d, d, 1);
            bool is_signed = rng() % 2;
            if (is_signed)
                tcg_gen_sari_i32(hi, lo, 31);
            else
                tcg_gen_movi_i32(hi, 0);
            TcgI32 q = dst32(), r = dst32();
            if (q == r)
                r = h.g32[N_G32 - 1] == q ? h.g32[N_G32 - 2] : h.g32[N_G32 - 1];
            (is_signed ? tcg_gen_div2_i32 : tcg_gen_divu2_i32)(q, r, lo, hi, d);
            temp_free_i32(d);
            temp_free_i32(hi);
        } else {
            TcgI64 lo = src64(), d = temp_new_i64(0), hi = temp_new_i64(0);
            tcg_gen_andi_i64(d, src64(), 0xffffffffff);
            tcg_gen_ori_i64(d, d, 1);
            bool is_signed = rng() % 2;
            if (is_signed)
                tcg_gen_sari_i64(hi, lo, 63);
            else
                tcg_gen_movi_i64(hi, 0);
            TcgI64 q = dst64(), r = dst64();
            if (q == r)
                r = h.g64[N_G64 - 1] == q ? h.g64[N_G64 - 2] : h.g64[N_G64 - 1];
            (is_signed ? tcg_gen_div2_i64 : tcg_gen_divu2_i64)(q, r, lo, hi, d);
            temp_free_i64(d);
            temp_free_i64(hi);
        }
    }
    // A signed division that must not trap: dividends and divisors at the
    // host division's edges (INT_MIN, -1) as often as not, the divisor any
    // value but 0 (a global itself at times, which may also be the dividend
    // or an output), the overflow output read, dead or absent.
    void wrapping_divide()
    {
        static const int32_t edges[] = {INT32_MIN, -1, 1, INT32_MAX, -2, INT32_MIN + 1};
        auto edge_or = [&](TcgI32 value) {
            if (rng() % 2)
                return value;
            TcgI32 t = temp_new_i32(0);
            scratch.push_back(t.index);
            tcg_gen_movi_i32(t, edges[rng() % std::size(edges)]);
            return t;
        };
        TcgI32 n = edge_or(src32());
        TcgI32 d = edge_or(src32());
        if (!(d.index >= h.g32[0].index && d.index <= h.g32[N_G32 - 1].index && rng() % 2)) {
            TcgI32 t = temp_new_i32(0);
            scratch.push_back(t.index);
            tcg_gen_mov_i32(t, d);
            d = t;
        }
        TcgI32 zero = temp_new_i32(0);
        scratch.push_back(zero.index);
        tcg_gen_setcondi_i32(TCG_COND_EQ, zero, d, 0);
        tcg_gen_or_i32(d, d, zero);
        // Three distinct outputs; a temp not taken is not defined.
        auto distinct_dst = [&](TcgI32 a, TcgI32 b) {
            for (;;) {
                const size_t defined = defined_after_step32.size();
                TcgI32 t = dst32();
                if (t != a && t != b)
                    return t;
                defined_after_step32.resize(defined);
            }
        };
        TcgI32 q = dst32();
        TcgI32 r = distinct_dst(q, q);
        if (rng() % 3)
            tcg_gen_zorv_divsv_i32(q, r, distinct_dst(q, r), n, d);
        else
            tcg_gen_zorv_divs_i32(q, r, n, d);
    }
    void host_memory()
    {
        int64_t off = offsetof(HarnessEnv, mem) + int64_t(rng() % 31) * 8 + int64_t(rng() % 8);
        switch (rng() % 12) {
        case 0: tcg_gen_ld8u_i32(dst32(), h.env, off); break;
        case 1: tcg_gen_ld8s_i32(dst32(), h.env, off); break;
        case 2: tcg_gen_ld16s_i32(dst32(), h.env, off); break;
        case 3: tcg_gen_ld_i32(dst32(), h.env, off); break;
        case 4: tcg_gen_ld32s_i64(dst64(), h.env, off); break;
        case 5: tcg_gen_ld_i64(dst64(), h.env, off); break;
        case 6: tcg_gen_ld16u_i64(dst64(), h.env, off); break;
        case 7: tcg_gen_st8_i32(src32(), h.env, off); break;
        case 8: tcg_gen_st16_i32(src32(), h.env, off); break;
        case 9: tcg_gen_st_i32(src32(), h.env, off); break;
        case 10: tcg_gen_st32_i64(src64(), h.env, off); break;
        default: tcg_gen_st_i64(src64(), h.env, off); break;
        }
    }
    // A guest address, in the guard page now and then when faults are on.
    TcgI32 guest_address()
    {
        int32_t guard = faults && rng() % 5 == 0 ? int32_t(GUEST_MEM_SIZE) : 0;
        if (folded_addresses && rng() % 2) {
            // A value plus a constant, which the access takes as its
            // displacement.
            TcgI32 base = temp_new_i32(0), addr = temp_new_i32(0);
            tcg_gen_andi_i32(base, src32(), int32_t(GUEST_MEM_SIZE / 2 - 8));
            tcg_gen_addi_i32(addr, base, guard + int32_t(rng() % (GUEST_MEM_SIZE / 2)));
            temp_free_i32(base);
            return addr;
        }
        if (rng() % 2)
            return const_i32(guard + int32_t(rng() % (GUEST_MEM_SIZE - 8)));
        TcgI32 addr = temp_new_i32(0);
        tcg_gen_andi_i32(addr, src32(), int32_t(GUEST_MEM_SIZE - 8));
        if (guard)
            tcg_gen_ori_i32(addr, addr, guard);
        return addr;
    }
    void guest_memory()
    {
        TcgI32 addr = guest_address();
        switch (rng() % 12) {
        case 0: tcg_gen_zorv_ld8u(dst32(), addr, 1); break;
        case 1: tcg_gen_zorv_ld8s(dst32(), addr, 1); break;
        case 2: tcg_gen_zorv_ld16u(dst32(), addr, 1); break;
        case 3: tcg_gen_zorv_ld16s(dst32(), addr, 1); break;
        case 4: tcg_gen_zorv_ld32(dst32(), addr, 1); break;
        case 5: tcg_gen_zorv_ld32s(dst64(), addr, 1); break;
        case 6: tcg_gen_zorv_ld64(dst64(), addr, 1); break;
        case 7: tcg_gen_zorv_st8(src32(), addr, 1); break;
        case 8: tcg_gen_zorv_st16(src32(), addr, 1); break;
        case 9: tcg_gen_zorv_st32(src32(), addr, 1); break;
        case 10: tcg_gen_zorv_st64(src64(), addr, 1); break;
        default: tcg_gen_zorv_ld32u(dst64(), addr, 1); break;
        }
        temp_free_i32(addr);
    }
    // A value computed into a temp of its own and then moved into a global,
    // as the front end writes results; a move of something else may come
    // between, and the op may read the global or fault.
    void into_global()
    {
        if (rng() % 4 == 0) {
            TcgI64 v = temp_new_i64(0), g = h.g64[rng() % N_G64];
            if (rng() % 2)
                tcg_gen_addi_i64(g, g, 1);
            TcgI32 addr = guest_address();
            tcg_gen_zorv_ld64(v, addr, 1);
            temp_free_i32(addr);
            tcg_gen_mov_i64(g, v);
            temp_free_i64(v);
            return;
        }
        TcgI32 v = temp_new_i32(0), g = h.g32[rng() % N_G32];
        // The global's register may hold a value newer than memory.
        if (rng() % 2)
            tcg_gen_addi_i32(g, g, 1);
        switch (rng() % 4) {
        case 0: tcg_gen_sub_i32(v, src32(), src32()); break;
        case 1: tcg_gen_add_i32(v, g, src32()); break;
        case 2: tcg_gen_shli_i32(v, src32(), int32_t(rng() % 32)); break;
        default: {
            TcgI32 addr = guest_address();
            tcg_gen_zorv_ld32(v, addr, 1);
            temp_free_i32(addr);
            break;
        }
        }
        if (rng() % 2) {
            TcgI32 x = src32();
            tcg_gen_mov_i32(dst32(), x);
        }
        tcg_gen_mov_i32(g, v);
        temp_free_i32(v);
    }
    // A temp copied from a global or moved into one, then read by later ops,
    // some while the global still holds the value and some after the global
    // changed, a call or a guest access that may fault; or a global rewritten
    // by an op that overwrites a temp computed from it, as the front end
    // writes a multiply; or a copy between globals, added to (a three-operand
    // add), whose source is read again and written (a post-increment); or a
    // constant guest address that later accesses set again.
    void copies()
    {
        TcgI32 t = temp_new_i32(0), g = h.g32[rng() % N_G32], g2 = h.g32[rng() % N_G32];
        // A constant guest address that later accesses set again, in held
        // or in temps of their own.
        TcgI32 held = temp_new_i32(0);
        bool holds = false;
        const int32_t address = int32_t(faults && rng() % 5 == 0 ? GUEST_MEM_SIZE : 0) +
                                int32_t(rng() % (GUEST_MEM_SIZE - 8));
        switch (rng() % 5) {
        case 0: tcg_gen_mov_i32(t, g); break;
        case 1: {
            TcgI32 addr = guest_address();
            tcg_gen_zorv_ld16s(t, addr, 1);
            temp_free_i32(addr);
            tcg_gen_mov_i32(g, t);
            break;
        }
        case 2: {
            static void (*const ops[])(TcgI32, TcgI32, TcgI32) = {tcg_gen_mul_i32, tcg_gen_sub_i32,
                                                                   tcg_gen_and_i32};
            tcg_gen_ext16s_i32(t, g);
            TcgI32 x = rng() % 4 == 0 ? g : src32();
            ops[rng() % std::size(ops)](g, t, x);
            break;
        }
        case 3: // a copy between globals (maybe the one global), maybe added to, then reads of the source
            tcg_gen_mov_i32(g2, g);
            if (rng() % 2) {
                // Its constant into a temp that may be the copy or the source.
                TcgI32 k = rng() % 4 ? temp_new_i32(0) : rng() % 2 ? g : g2;
                tcg_gen_movi_i32(k, int32_t(constant()));
                tcg_gen_add_i32(g2, g2, k);
                if (!(k == g) && !(k == g2))
                    temp_free_i32(k);
            }
            tcg_gen_addi_i32(t, g, 2);
            break;
        default:
            tcg_gen_movi_i32(held, address);
            tcg_gen_zorv_ld32(t, held, 1);
            holds = true;
            break;
        }
        for (int n = int(rng() % 4) + 1; n > 0; n--) {
            switch (rng() % 9) {
            case 0: tcg_gen_add_i32(dst32(), t, src32()); break;
            case 1: tcg_gen_addi_i32(g, g, 1); break;
            case 2: guest_memory(); break;
            case 3: call(); break;
            case 4: tcg_gen_setcond_i32(TCG_COND_LTU, dst32(), t, src32()); break;
            case 5: tcg_gen_mov_i32(dst32(), t); break;
            case 6: tcg_gen_sub_i32(dst32(), src32(), t); break;
            case 7: // a read of the source global, then a write of it or of its copy
                tcg_gen_add_i32(dst32(), g, src32());
                tcg_gen_addi_i32(rng() % 2 ? g : g2, g, 2);
                break;
            default: {
                // The constant again, in held or in another temp, for an
                // access; held may change before that temp's next access.
                const bool again = rng() % 3 == 0;
                TcgI32 addr = again ? held : temp_new_i32(0);
                tcg_gen_movi_i32(addr, address);
                for (int accesses = rng() % 2 ? 2 : 1; accesses > 0; accesses--) {
                    if (rng() % 2)
                        tcg_gen_zorv_st32(src32(), addr, 1);
                    else
                        tcg_gen_zorv_ld16u(dst32(), addr, 1);
                    if (!again && holds && rng() % 2)
                        tcg_gen_addi_i32(held, held, 4);
                }
                holds |= again;
                if (!again)
                    temp_free_i32(addr);
                break;
            }
            }
        }
        temp_free_i32(held);
        if (rng() % 2)
            tcg_gen_st_i32(t, h.env, kMem + 4 * int64_t(rng() % 32));
        temp_free_i32(t);
    }
    // An indexed address as the front end computes it, index << 0..3, plus a
    // base, plus a displacement (in either order, in place or not), with
    // sums that wrap past 2^32; between the ops, sometimes a write of the
    // index or the base, a call or a guest access; the intermediates are
    // sometimes read again later (so they stay live). The result is used as
    // a guest address, stored or kept. Some chains go on past a branch in
    // values that live across it, from a shifted temp that dies there.
    void address_chain()
    {
        static const uint32_t displacements[] = {0, 1, 0xffffffc0, 0x7f, 0xfffffff0, 0x80000000, 0x7ffffffc, 0x8000139a};
        const bool crossing = rng() % 4 == 0;
        TcgI32 index = crossing ? TcgI32{kept_value(false)} : src32();
        TcgI32 base = crossing ? TcgI32{kept_value(false)} : src32();
        bool crossed = false;
        auto between = [&]() {
            if (crossing && !crossed) {
                crossed = true;
                branch();
                return;
            }
            switch (rng() % 8) {
            case 0: tcg_gen_addi_i32(rng() % 2 ? index : base, rng() % 2 ? index : base, 4); break;
            case 1: call(); break;
            case 2: guest_memory(); break;
            default: break;
            }
        };
        auto fresh = [&]() {
            TcgI32 t = temp_new_i32(0);
            scratch.push_back(t.index);
            return t;
        };
        TcgI32 scaled = !crossing && rng() % 3 == 0 ? dst32() : fresh();
        if (rng() % 4 == 0) { // a word index: extended, then shifted in place
            tcg_gen_ext16s_i32(scaled, index);
            tcg_gen_shli_i32(scaled, scaled, int32_t(rng() % 4));
        } else {
            tcg_gen_shli_i32(scaled, index, int32_t(rng() % 4));
        }
        if (!crossing)
            between();
        const uint32_t disp = rng() % 2 ? displacements[rng() % std::size(displacements)] : uint32_t(constant());
        TcgI32 sum = crossing ? TcgI32{kept_value(false)} : rng() % 3 == 0 ? scaled : rng() % 2 ? dst32() : fresh();
        if (rng() % 3 == 0) {
            // The displacement first, then the base.
            tcg_gen_addi_i32(sum, scaled, int32_t(disp));
            between();
            if (rng() % 2)
                tcg_gen_add_i32(sum, sum, base);
            else
                tcg_gen_add_i32(sum, base, sum);
        } else {
            if (rng() % 2)
                tcg_gen_add_i32(sum, scaled, base);
            else
                tcg_gen_add_i32(sum, base, scaled);
            between();
            if (rng() % 4 == 0)
                tcg_gen_subi_i32(sum, sum, int32_t(disp));
            else
                tcg_gen_addi_i32(sum, sum, int32_t(disp));
        }
        // Sometimes a further shift (of a sum of two: no longer an address)
        // or another displacement.
        if (rng() % 4 == 0)
            tcg_gen_shli_i32(sum, sum, int32_t(rng() % 3 + 1));
        else if (rng() % 4 == 0)
            tcg_gen_addi_i32(dst32(), sum, int32_t(constant()));
        switch (rng() % 4) {
        case 0: {
            TcgI32 addr = temp_new_i32(0);
            tcg_gen_andi_i32(addr, sum, int32_t(GUEST_MEM_SIZE - 8));
            tcg_gen_zorv_ld32(dst32(), addr, 1);
            temp_free_i32(addr);
            break;
        }
        case 1: tcg_gen_st_i32(sum, h.env, kMem + 4 * int64_t(rng() % 32)); break;
        default: break;
        }
        if (!crossing && rng() % 3 == 0)
            tcg_gen_st_i32(scaled, h.env, kMem + 4 * int64_t(rng() % 32));
        if (!crossing && rng() % 3 == 0)
            tcg_gen_add_i32(dst32(), scaled, src32());
        if (sum.index != scaled.index && rng() % 2)
            tcg_gen_st_i32(sum, h.env, kMem + 4 * int64_t(rng() % 32));
    }
    void call()
    {
        if (rng() % 4 == 0) {
            TcgI32 x = src32();
            int args[] = {h.env.index, x.index};
            tcg_gen_call((const void *)test_touch_env, 0, rng() % 2 ? dst32().index : -1, 2, args);
            return;
        }
        int n = int(rng() % 9);
        int args[8];
        for (int i = 0; i < n; i++)
            args[i] = (i >= 6 || rng() % 2) ? src64().index : src32().index;
        static const unsigned flag_choices[] = {0, CALL_FLAG_NO_GLOBALS, CALL_FLAG_PURE | CALL_FLAG_NO_GLOBALS};
        unsigned flags = flag_choices[rng() % 3];
        int ret = rng() % 4 ? (rng() % 2 ? dst64().index : dst32().index) : -1;
        tcg_gen_call(mix_helpers[n], flags, ret, n, args);
    }
    // A forward branch, to a new label or (for several incoming edges) to one
    // already branched to; sometimes unconditional, leaving unreachable code
    // up to the next label.
    void branch()
    {
        bool reuse = !pending_labels.empty() && rng() % 3 == 0;
        int label = reuse ? pending_labels[rng() % pending_labels.size()] : label_new();
        if (!reuse)
            pending_labels.push_back(label);
        if (rng() % 6 == 0) {
            tcg_gen_br(label);
            boundary();
            if (rng() % 2)
                place_label();
            return;
        }
        static const TcgCondition conds[] = {TCG_COND_EQ, TCG_COND_NE, TCG_COND_LT, TCG_COND_GE, TCG_COND_LE,
                                             TCG_COND_GT, TCG_COND_LTU, TCG_COND_GEU, TCG_COND_LEU, TCG_COND_GTU};
        TcgCondition c = conds[rng() % 10];
        if (rng() % 2) {
            if (rng() % 2)
                tcg_gen_brcondi_i32(c, src32(), int32_t(constant()), label);
            else
                tcg_gen_brcond_i32(c, src32(), src32(), label);
        } else {
            if (rng() % 2)
                tcg_gen_brcondi_i64(c, src64(), int64_t(int32_t(constant())), label);
            else
                tcg_gen_brcond_i64(c, src64(), src64(), label);
        }
        boundary();
    }

    // A 32-bit (wide: 64-bit) global or local, whose value lives across
    // branches and labels.
    int kept_value(bool wide)
    {
        if (rng() % 2)
            return wide ? h.g64[rng() % N_G64].index : h.g32[rng() % N_G32].index;
        return wide ? l64[rng() % N_L64].index : l32[rng() % N_L32].index;
    }
    // A destination, or a source, of any kind; only kept values while a
    // branch is pending.
    int any_dst(bool wide, bool kept)
    {
        if (kept || rng() % 3 == 0)
            return kept_value(wide);
        return wide ? dst64().index : dst32().index;
    }
    int any_src(bool wide, bool kept) { return kept ? kept_value(wide) : wide ? src64().index : src32().index; }

    // An op whose result may leave the flags of a compare with 0, then
    // moves, loads, stores or a label, then such a compare of the result (or
    // a copy of it, of either width, or another value). With a label, the
    // value is compared with a constant first and the branch goes there.
    // Two values just computed, a sub of one from the other into a third,
    // then a compare of the two (whose flags the sub left), swapped, or of
    // another value.
    void compare_sub_operands()
    {
        // d is a local: it is stored after a branch.
        TcgI32 x = temp_new_i32(0), y = temp_new_i32(0), d = temp_new_i32(1);
        tcg_gen_add_i32(x, src32(), src32());
        tcg_gen_xor_i32(y, src32(), src32());
        tcg_gen_sub_i32(d, x, y);
        TcgI32 a = x, b = y;
        switch (rng() % 6) {
        case 0: std::swap(a, b); break;
        case 1: b = src32(); break;
        default: break;
        }
        const auto c = TcgCondition(rng() % 10);
        if (rng() % 2) {
            tcg_gen_setcond_i32(c, TcgI32{any_dst(false, false)}, a, b);
        } else {
            const int target = label_new();
            pending_labels.push_back(target);
            tcg_gen_brcond_i32(c, a, b, target);
            defined_after_step32.clear();
            defined_after_step64.clear();
            boundary();
        }
        tcg_gen_st_i32(d, h.env, kMem + 8 * int64_t(rng() % 31));
        temp_free_i32(x);
        temp_free_i32(y);
        temp_free_i32(d);
    }

    void compare_after_op()
    {
        if (compares == 2 && rng() % 3 == 0) {
            compare_sub_operands();
            return;
        }
        static const TcgOpcode ops[2][11] = {
            {INDEX_op_add_i32, INDEX_op_sub_i32, INDEX_op_and_i32, INDEX_op_or_i32, INDEX_op_xor_i32,
             INDEX_op_mul_i32, INDEX_op_shl_i32, INDEX_op_shr_i32, INDEX_op_sar_i32, INDEX_op_rotl_i32,
             INDEX_op_rotr_i32},
            {INDEX_op_add_i64, INDEX_op_sub_i64, INDEX_op_and_i64, INDEX_op_or_i64, INDEX_op_xor_i64,
             INDEX_op_mul_i64, INDEX_op_shl_i64, INDEX_op_shr_i64, INDEX_op_sar_i64, INDEX_op_rotl_i64,
             INDEX_op_rotr_i64}};
        static const int64_t operands[] = {1, -1, 2, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff,
                                           int64_t(0xffffffff80000000ull)};
        bool wide = rng() % 2;
        std::optional<uint32_t> carry_bound;
        const int label = rng() % 3 == 0 ? label_new() : -1;
        const bool kept = label >= 0;
        // Sometimes the op in place, as x86 sets the carry.
        const bool in_place = compares == 2 && !wide && !kept && rng() % 2;
        int v = in_place ? kept_value(false) : any_dst(wide, kept);
        int a = in_place ? v : any_src(wide, kept);
        if (kept) {
            // The value is in a register at the branch; the op keeps it there.
            a = v;
            if (wide)
                tcg_gen_brcondi_i64(TcgCondition(rng() % 10), TcgI64{v}, int64_t(int32_t(constant())), label);
            else
                tcg_gen_brcondi_i32(TcgCondition(rng() % 10), TcgI32{v}, int32_t(constant()), label);
            boundary();
        }
        const int k = in_place ? int(rng() % 2) : int(rng() % 12);
        if (k == 11) {
            tcg_gen_op2(wide ? INDEX_op_neg_i64 : INDEX_op_neg_i32, uint64_t(v), uint64_t(a));
        } else {
            const bool shift = k >= 6;
            const int width = wide ? 64 : 32;
            int b = -1;
            if (shift && rng() % 2) {
                // A count in CL, maybe 0.
                b = wide ? temp_new_i64(0).index : temp_new_i32(0).index;
                if (wide)
                    tcg_gen_andi_i64(TcgI64{b}, TcgI64{any_src(true, kept)}, 63);
                else
                    tcg_gen_andi_i32(TcgI32{b}, TcgI32{any_src(false, kept)}, 31);
            } else if (shift || in_place || rng() % 2) {
                const int64_t c = shift                 ? int64_t(rng() % uint64_t(width))
                                  : in_place && rng() % 2 ? int64_t(constant())
                                                          : operands[rng() % std::size(operands)];
                b = wide ? const_i64(c).index : const_i32(int32_t(c)).index;
                if (!wide && k < 2)
                    carry_bound = k == 0 ? uint32_t(c) : ~uint32_t(c);
            }
            tcg_gen_op3(ops[wide][k], uint64_t(v), uint64_t(a),
                        uint64_t(b >= 0 ? b : rng() % 4 == 0 ? a : any_src(wide, kept)));
            if (b >= 0 && wide)
                temp_free_i64(TcgI64{b});
            else if (b >= 0)
                temp_free_i32(TcgI32{b});
        }
        bool placed = false;
        for (int n = int(rng() % 3); n > 0; n--) {
            const int64_t off = kMem + 8 * int64_t(rng() % 31);
            switch (rng() % 6) {
            case 0: { // a copy, maybe of the other width (a truncation or a zero extension)
                const bool to_wide = rng() % 2 ? !wide : wide;
                const int c = any_dst(to_wide, kept && !placed);
                if (wide == to_wide)
                    tcg_gen_op2(wide ? INDEX_op_mov_i64 : INDEX_op_mov_i32, uint64_t(c), uint64_t(v));
                else
                    tcg_gen_op2(to_wide ? INDEX_op_ext32u_i64 : INDEX_op_mov_i32, uint64_t(c), uint64_t(v));
                if (rng() % 4) {
                    v = c;
                    wide = to_wide;
                }
                break;
            }
            case 1:
                tcg_gen_op3(wide ? INDEX_op_st_i64 : INDEX_op_st_i32, uint64_t(v), uint64_t(h.env.index),
                            uint64_t(off));
                break;
            case 2: // maybe into the value itself
                tcg_gen_op3(rng() % 2 ? INDEX_op_ld_i64 : INDEX_op_ld32s_i64,
                            uint64_t(rng() % 4 == 0 && wide ? v : any_dst(true, kept && !placed)),
                            uint64_t(h.env.index), uint64_t(off));
                break;
            case 3:
                tcg_gen_op2(INDEX_op_movi_i32, uint64_t(any_dst(false, kept && !placed)),
                            rng() % 2 ? 0 : uint32_t(constant()));
                break;
            case 4:
                if (kept && !placed) {
                    tcg_gen_set_label(label);
                    boundary();
                    placed = true;
                    break;
                }
                guest_memory();
                break;
            default:
                tcg_gen_debug_insn_start(0x2000);
                break;
            }
        }
        if (kept && !placed) {
            tcg_gen_set_label(label);
            boundary();
        }
        // Sometimes a value in another register, maybe the one the op's
        // result had.
        if (rng() % 5 == 0)
            v = any_src(wide, false);
        if (compares == 2 && carry_bound && !wide && (in_place || rng() % 2)) {
            static const TcgCondition unsigned_conds[] = {TCG_COND_LTU, TCG_COND_GEU, TCG_COND_GTU, TCG_COND_LEU};
            static const int32_t nudges[] = {0, 0, 0, 1, -1};
            const uint32_t bound = (rng() % 3 ? *carry_bound : ~*carry_bound) + uint32_t(nudges[rng() % 5]);
            const int d = any_dst(false, false);
            tcg_gen_setcondi_i32(unsigned_conds[rng() % 4], TcgI32{d}, TcgI32{v}, int32_t(bound));
            // Then a compare with 0 of the sum (its flags are still there) or
            // of the compare's result (they are not its flags).
            if (rng() % 2)
                tcg_gen_setcondi_i32(TcgCondition(rng() % 10), TcgI32{any_dst(false, false)}, TcgI32{rng() % 2 ? v : d},
                                     0);
            return;
        }
        // Each of the ten conditions against 0, of the value's width.
        const auto c = TcgCondition(rng() % 10);
        if (rng() % 4 == 0) {
            if (wide)
                tcg_gen_setcondi_i64(c, TcgI64{any_dst(true, false)}, TcgI64{v}, 0);
            else
                tcg_gen_setcondi_i32(c, TcgI32{any_dst(false, false)}, TcgI32{v}, 0);
            return;
        }
        const int target = label_new();
        pending_labels.push_back(target);
        if (wide)
            tcg_gen_brcondi_i64(c, TcgI64{v}, 0, target);
        else
            tcg_gen_brcondi_i32(c, TcgI32{v}, 0, target);
        // The temps written before the branch die at it.
        defined_after_step32.clear();
        defined_after_step64.clear();
        boundary();
    }

    static TcgOpcode wop(bool wide, TcgOpcode op32, TcgOpcode op64) { return wide ? op64 : op32; }
    // A temp holding the constant, freed at the end of the step.
    int constant_temp(bool wide, uint64_t v)
    {
        scratch.push_back(wide ? const_i64(int64_t(v)).index : const_i32(int32_t(v)).index);
        return scratch.back();
    }
    // The extension of the low n bits (8, 16, or 32 for 64-bit values).
    static TcgOpcode extension_op(bool wide, bool is_signed, int n)
    {
        static const TcgOpcode ops[2][2][3] = {
            {{INDEX_op_ext8u_i32, INDEX_op_ext16u_i32, INDEX_op_mov_i32},
             {INDEX_op_ext8s_i32, INDEX_op_ext16s_i32, INDEX_op_mov_i32}},
            {{INDEX_op_ext8u_i64, INDEX_op_ext16u_i64, INDEX_op_ext32u_i64},
             {INDEX_op_ext8s_i64, INDEX_op_ext16s_i64, INDEX_op_ext32s_i64}}};
        return ops[wide][is_signed][n == 8 ? 0 : n == 16 ? 1 : 2];
    }
    // A value whose bits above the low n are known (loaded or extended from n
    // bits, shifted down, a carry) or not, written into y.
    void known_high_bits(bool wide, int y, int n)
    {
        const int w = wide ? 64 : 32;
        const bool is_signed = rng() % 2;
        const uint64_t off = uint64_t(kMem + int64_t(rng() % 31) * 8 + int64_t(rng() % 8));
        switch (rng() % 6) {
        case 0: {
            static const TcgOpcode loads[2][2][3] = {
                {{INDEX_op_ld8u_i32, INDEX_op_ld16u_i32, INDEX_op_ld_i32},
                 {INDEX_op_ld8s_i32, INDEX_op_ld16s_i32, INDEX_op_ld_i32}},
                {{INDEX_op_ld8u_i64, INDEX_op_ld16u_i64, INDEX_op_ld32u_i64},
                 {INDEX_op_ld8s_i64, INDEX_op_ld16s_i64, INDEX_op_ld32s_i64}}};
            tcg_gen_op3(loads[wide][is_signed][n == 8 ? 0 : n == 16 ? 1 : 2], uint64_t(y), uint64_t(h.env.index), off);
            break;
        }
        case 1: {
            TcgI32 addr = guest_address();
            if (wide)
                (is_signed ? tcg_gen_zorv_ld32s : tcg_gen_zorv_ld32u)(TcgI64{y}, addr, 1);
            else if (n == 8)
                (is_signed ? tcg_gen_zorv_ld8s : tcg_gen_zorv_ld8u)(TcgI32{y}, addr, 1);
            else
                (is_signed ? tcg_gen_zorv_ld16s : tcg_gen_zorv_ld16u)(TcgI32{y}, addr, 1);
            temp_free_i32(addr);
            break;
        }
        case 2:
            if (n < w)
                tcg_gen_op2(extension_op(wide, is_signed, n), uint64_t(y), uint64_t(any_src(wide, false)));
            else
                tcg_gen_op2(wop(wide, INDEX_op_mov_i32, INDEX_op_mov_i64), uint64_t(y), uint64_t(any_src(wide, false)));
            break;
        case 3: {
            const int count = constant_temp(wide, uint64_t(w - n + int(rng() % 3)) % uint64_t(w));
            tcg_gen_op3(is_signed ? wop(wide, INDEX_op_sar_i32, INDEX_op_sar_i64) : wop(wide, INDEX_op_shr_i32, INDEX_op_shr_i64),
                        uint64_t(y), uint64_t(any_src(wide, false)), uint64_t(count));
            break;
        }
        case 4:
            if (wide) {
                // The carry out of a 32-bit add, as an add with extend computes it.
                TcgI64 a = temp_new_i64(0), b = temp_new_i64(0);
                tcg_gen_extu_i32_i64(a, src32());
                tcg_gen_extu_i32_i64(b, src32());
                tcg_gen_add_i64(a, a, b);
                tcg_gen_shri_i64(TcgI64{y}, a, 32);
                temp_free_i64(a);
                temp_free_i64(b);
            } else {
                tcg_gen_setcond_i32(TCG_COND_LTU, TcgI32{y}, src32(), src32());
            }
            break;
        default:
            tcg_gen_op2(wop(wide, INDEX_op_mov_i32, INDEX_op_mov_i64), uint64_t(y), uint64_t(any_src(wide, false)));
            break;
        }
    }
    // A value merged into the low n bits of another, as a byte or word move
    // into a data register does; then moves, a rewrite of the source, a guest
    // access or a branch; then an extension or a mask of the merged value, of
    // n bits or others, of its width or wider.
    void merge_then_extend()
    {
        const bool wide = rng() % 4 == 0;
        const int n = wide && rng() % 3 == 0 ? 32 : rng() % 2 ? 8 : 16;
        const uint64_t low = (uint64_t(1) << n) - 1;
        const TcgOpcode and_op = wop(wide, INDEX_op_and_i32, INDEX_op_and_i64);
        const TcgOpcode or_op = wop(wide, INDEX_op_or_i32, INDEX_op_or_i64);
        const TcgOpcode mov_op = wop(wide, INDEX_op_mov_i32, INDEX_op_mov_i64);
        // Branching in between is possible when only kept values live across.
        const bool kept = rng() % 3 == 0;
        const int y = kept ? kept_value(wide) : any_dst(wide, false);
        known_high_bits(wide, y, n);
        int d = kept ? kept_value(wide) : any_src(wide, false);
        const int lo = wide ? temp_new_i64(0).index : temp_new_i32(0).index;
        const int hi = wide ? temp_new_i64(0).index : temp_new_i32(0).index;
        scratch.push_back(lo);
        scratch.push_back(hi);
        if (rng() % 2) {
            tcg_gen_op3(and_op, uint64_t(d), uint64_t(d), uint64_t(constant_temp(wide, ~low)));
            tcg_gen_op3(and_op, uint64_t(lo), uint64_t(y), uint64_t(constant_temp(wide, low)));
            if (rng() % 2)
                tcg_gen_op3(or_op, uint64_t(d), uint64_t(d), uint64_t(lo));
            else
                tcg_gen_op3(or_op, uint64_t(d), uint64_t(lo), uint64_t(d));
        } else {
            tcg_gen_op3(and_op, uint64_t(hi), uint64_t(d), uint64_t(constant_temp(wide, ~low)));
            tcg_gen_op2(n < 32 ? extension_op(wide, false, n) : INDEX_op_ext32u_i64, uint64_t(lo), uint64_t(y));
            d = kept ? kept_value(wide) : any_dst(wide, false);
            tcg_gen_op3(or_op, uint64_t(d), uint64_t(hi), uint64_t(lo));
        }
        int m = d;
        switch (rng() % 6) {
        case 1: tcg_gen_op2(wop(wide, INDEX_op_movi_i32, INDEX_op_movi_i64), uint64_t(y), constant()); break;
        case 2: {
            const int k = kept_value(wide);
            tcg_gen_op2(mov_op, uint64_t(k), uint64_t(y));
            tcg_gen_op3(wop(wide, INDEX_op_add_i32, INDEX_op_add_i64), uint64_t(y), uint64_t(y), uint64_t(d));
            break;
        }
        case 3: guest_memory(); break;
        case 4:
            if (kept) {
                const int target = label_new();
                pending_labels.push_back(target);
                tcg_gen_brcond_i32(TcgCondition(rng() % 10), src32(), src32(), target);
                defined_after_step32.clear();
                defined_after_step64.clear();
                boundary();
                tcg_gen_op2(extension_op(wide, rng() % 2, n == 32 || rng() % 2 ? n : 24 - n), uint64_t(any_dst(wide, true)),
                            uint64_t(d));
                return;
            }
            break;
        case 5:
            m = any_dst(wide, false);
            tcg_gen_op2(mov_op, uint64_t(m), uint64_t(d));
            break;
        default: break;
        }
        // Of the merged width or another (from the low 8 of a 16-bit merge, or
        // the low 16 of an 8-bit one), signed, unsigned or by a mask.
        const int n2 = n == 32 || rng() % 3 ? n : 24 - n;
        switch (rng() % 4) {
        case 0: {
            const int mask = constant_temp(wide, (uint64_t(1) << n2) - 1);
            tcg_gen_op3(and_op, uint64_t(any_dst(wide, false)), uint64_t(m), uint64_t(mask));
            break;
        }
        case 1:
            if (!wide) {
                tcg_gen_op2(rng() % 2 ? INDEX_op_ext32s_i64 : INDEX_op_ext32u_i64, uint64_t(any_dst(true, false)), uint64_t(m));
                break;
            }
            [[fallthrough]];
        default: tcg_gen_op2(extension_op(wide, rng() % 2, n2), uint64_t(any_dst(wide, false)), uint64_t(m)); break;
        }
    }
    // Compares of a value with itself, and with a constant as first operand.
    void odd_compares()
    {
        const bool wide = rng() % 3 == 0;
        const auto c = TcgCondition(rng() % 10);
        const int a = any_src(wide, false);
        const int first = rng() % 2 ? a : constant_temp(wide, constant());
        if (rng() % 2) {
            tcg_gen_op4(wop(wide, INDEX_op_setcond_i32, INDEX_op_setcond_i64), uint64_t(any_dst(rng() % 2, false)),
                        uint64_t(first), uint64_t(a), c);
            return;
        }
        const int target = label_new();
        pending_labels.push_back(target);
        tcg_gen_op4(wop(wide, INDEX_op_brcond_i32, INDEX_op_brcond_i64), uint64_t(first), uint64_t(a), c, uint64_t(target));
        defined_after_step32.clear();
        defined_after_step64.clear();
        boundary();
    }

    // A setcond into the flag global: of any compare, or of the carry or
    // borrow of an add or sub of a constant just before.
    void flag_setcond()
    {
        TcgI32 flag = h.g32[flag_global];
        const int32_t c = int32_t(constant());
        const int kind = int(rng() % 3);
        if (kind == 0) {
            tcg_gen_setcond_i32(TcgCondition(rng() % 10), flag, src32(), src32());
            return;
        }
        TcgI32 d = dst32();
        switch (kind) {
        case 1:
            tcg_gen_addi_i32(d, src32(), c);
            tcg_gen_setcondi_i32(TCG_COND_LTU, flag, d, c);
            break;
        default:
            tcg_gen_subi_i32(d, src32(), c);
            tcg_gen_setcondi_i32(TCG_COND_GTU, flag, d, ~c);
            break;
        }
    }

    // A register list moved to or from guest memory as the front end writes
    // it: a copy of the base (a global, or the global plus a displacement)
    // stepped by 4 between word accesses. A load may write the base global
    // part way (the later steps still take the copy), a store may store it;
    // with faults, the run may cross into the guard page part way. The copy
    // is read after the run now and then.
    void register_list()
    {
        const int words = int(rng() % 7) + 2;
        TcgI32 base = h.g32[rng() % N_G32];
        const bool crossing = faults && rng() % 3 == 0;
        tcg_gen_andi_i32(base, base, int32_t(crossing ? 0x3c : GUEST_MEM_SIZE / 2 - 4));
        if (crossing)
            tcg_gen_addi_i32(base, base, int32_t(GUEST_MEM_SIZE - 64 + 4 * (rng() % 8)));
        TcgI32 from = base;
        if (rng() % 3 == 0) {
            from = temp_new_i32(0);
            scratch.push_back(from.index);
            tcg_gen_addi_i32(from, base, int32_t(4 * (rng() % 16)));
        }
        TcgI32 a = temp_new_i32(0);
        scratch.push_back(a.index);
        tcg_gen_mov_i32(a, from);
        const bool to_memory = rng() % 2;
        for (int i = 0; i < words; i++) {
            const bool the_base = rng() % 6 == 0;
            if (to_memory)
                tcg_gen_zorv_st32(the_base ? base : src32(), a, 1);
            else
                tcg_gen_zorv_ld32(the_base ? base : dst32(), a, 1);
            if (i + 1 < words)
                tcg_gen_addi_i32(a, a, 4);
        }
        if (rng() % 4 == 0)
            tcg_gen_st_i32(a, h.env, kMem + 4 * int64_t(rng() % 32));
    }
    // A copy of a value that stays live, then changed in place by a sub, mul
    // or shl of a constant or an add (as a move and an op of the guest's
    // are written): between two globals, or between a global and a temp.
    // Then maybe compares that may take the op's flags (with 0, or with the
    // bound that the carry of a sum or difference answers), then a read of
    // the source.
    void copied_operand()
    {
        TcgI32 from = src32(), to = rng() % 2 ? h.g32[rng() % N_G32] : dst32();
        if (to == from)
            return;
        tcg_gen_mov_i32(to, from);
        const int32_t c = rng() % 2 ? int32_t(rng() % 256 - 128) : int32_t(constant());
        std::optional<uint32_t> carry_bound;
        switch (rng() % 5) {
        case 0:
            tcg_gen_subi_i32(to, to, c);
            carry_bound = ~uint32_t(c);
            break;
        case 1: tcg_gen_muli_i32(to, to, c); break;
        case 2: tcg_gen_shli_i32(to, to, int32_t(rng() % 2 ? rng() % 3 + 1 : rng() % 32)); break;
        case 3:
            tcg_gen_addi_i32(to, to, c);
            carry_bound = uint32_t(c);
            break;
        default: tcg_gen_add_i32(to, to, src32()); break;
        }
        if (carry_bound && rng() % 2)
            tcg_gen_setcondi_i32(carry_bound == uint32_t(c) ? TCG_COND_LTU : TCG_COND_GTU, dst32(), to,
                                 int32_t(*carry_bound));
        if (rng() % 2) {
            const int target = label_new();
            pending_labels.push_back(target);
            tcg_gen_brcondi_i32(TcgCondition(rng() % 10), to, 0, target);
            defined_after_step32.clear();
            defined_after_step64.clear();
            boundary();
            from = TcgI32{kept_value(false)};
        }
        tcg_gen_add_i32(dst32(), from, src32());
    }

    // A global changed by an add, sub, and, or or xor of a constant or a
    // value, in place or through a temp moved into it (as the front end
    // writes it), the flag at times set from its carry or borrow right
    // after; then, at times, guest accesses that may fault and reads or
    // writes of the global.
    void update_global()
    {
        static const TcgOpcode ops[] = {INDEX_op_add_i32, INDEX_op_sub_i32, INDEX_op_and_i32, INDEX_op_or_i32,
                                        INDEX_op_xor_i32};
        const TcgOpcode opc = ops[rng() % std::size(ops)];
        TcgI32 g = h.g32[rng() % (flag_global >= 0 ? N_G32 - 1 : N_G32)];
        const int32_t k = int32_t(constant());
        const bool by_constant = rng() % 2;
        TcgI32 b = by_constant ? const_i32(k) : src32();
        if (by_constant)
            scratch.push_back(b.index);
        TcgI32 t = g;
        if (rng() % 2) {
            t = temp_new_i32(0);
            scratch.push_back(t.index);
        }
        tcg_gen_op3(opc, uint64_t(t.index), uint64_t(g.index), uint64_t(b.index));
        if (!(t == g))
            tcg_gen_mov_i32(g, t);
        if (flag_global >= 0 && rng() % 3) {
            TcgI32 flag = h.g32[flag_global];
            if (opc == INDEX_op_sub_i32 && by_constant) {
                TcgI32 bound = const_i32(rng() % 4 ? ~k : k);
                scratch.push_back(bound.index);
                tcg_gen_setcond_i32(rng() % 2 ? TCG_COND_GTU : TCG_COND_LEU, flag, g, bound);
            } else {
                static const TcgCondition conds[] = {TCG_COND_LTU, TCG_COND_GEU, TCG_COND_GTU, TCG_COND_EQ};
                tcg_gen_setcond_i32(conds[rng() % std::size(conds)], flag, g, b);
            }
        }
        for (int n = int(rng() % 3); n > 0; n--) {
            switch (rng() % 5) {
            case 0: tcg_gen_add_i32(dst32(), g, src32()); break;
            case 1: tcg_gen_addi_i32(g, g, 1); break;
            case 2: tcg_gen_movi_i32(g, int32_t(constant())); break;
            default: guest_memory(); break;
            }
        }
    }

    void step()
    {
        // The steps of the modes that are on, each at its odds, in turn.
        const struct {
            bool on;
            unsigned odds;
            void (StreamGenerator::*make)();
        } modes[] = {
            {register_lists, 3, &StreamGenerator::register_list},
            {copied_operands, 3, &StreamGenerator::copied_operand},
            {global_updates, 3, &StreamGenerator::update_global},
            {flag_global >= 0, 3, &StreamGenerator::flag_setcond},
            {address_chains, 3, &StreamGenerator::address_chain},
            {wrapping_divides, 4, &StreamGenerator::wrapping_divide},
        };
        for (const auto &mode : modes) {
            if (mode.on && rng() % mode.odds == 0) {
                (this->*mode.make)();
                finish_step();
                return;
            }
        }
        switch (copy_chains && rng() % 4 == 0 ? 27 : rng() % (compares == kBitPatterns ? 34 : compares ? 30 : 28)) {
        case 0: tcg_gen_movi_i32(dst32(), int32_t(constant())); break;
        case 1: tcg_gen_movi_i64(dst64(), int64_t(constant())); break;
        case 2: { TcgI32 s = src32(); tcg_gen_mov_i32(dst32(), s); break; }
        case 3: { TcgI64 s = src64(); tcg_gen_mov_i64(dst64(), s); break; }
        case 4: case 5: case 6: binary32(); break;
        case 7: case 8: binary64(); break;
        case 9: shift32(); break;
        case 10: shift64(); break;
        case 11: case 12: unary(); break;
        case 13: deposit(); break;
        case 14: divide(); break;
        case 15: case 16: host_memory(); break;
        case 17: case 18: guest_memory(); break;
        case 19: call(); break;
        case 20: {
            static const TcgCondition conds[] = {TCG_COND_LT, TCG_COND_GEU, TCG_COND_EQ, TCG_COND_GT};
            if (rng() % 2)
                tcg_gen_setcond_i32(conds[rng() % 4], dst32(), src32(), src32());
            else
                tcg_gen_setcondi_i64(conds[rng() % 4], dst64(), src64(), int64_t(int32_t(constant())));
            break;
        }
        case 21: case 22: branch(); break;
        case 23: if (!pending_labels.empty()) place_label(); break;
        case 24: tcg_gen_debug_insn_start(0x1000 + 2 * (rng() % 100)); break;
        case 25: case 26: into_global(); break;
        case 27: if (copy_chains) copies(); else binary32(); break;
        case 28: case 29: compare_after_op(); break;
        case 30: case 31: case 32: merge_then_extend(); break;
        case 33: odd_compares(); break;
        default: binary32(); break;
        }
        finish_step();
    }
    void finish_step()
    {
        for (int t : scratch)
            temp_free_i32(TcgI32{t});
        scratch.clear();
        for (int i : defined_after_step32)
            def32[i] = true;
        for (int i : defined_after_step64)
            def64[i] = true;
        defined_after_step32.clear();
        defined_after_step64.clear();
    }
};

void fill(HarnessEnv &env, uint8_t *guest, uint64_t seed)
{
    std::mt19937_64 r(seed ^ 0x5555);
    auto *p = reinterpret_cast<uint8_t *>(&env);
    for (size_t i = 0; i < offsetof(HarnessEnv, no_block); i++)
        p[i] = uint8_t(r());
    env.no_block = uint64_t(uintptr_t(harness_empty_block));
    env.calls = 0;
    env.requests = r() % 4 == 0 ? r() : 0;
    for (size_t i = 0; i < GUEST_MEM_SIZE; i++)
        guest[i] = uint8_t(r());
}

// Runs one seed; returns an empty string when all three agree.
// The size of the code compiled last by run_seed or run_fault_seed.
int last_code_size;

// Calls f(opc, temps, outputs, inputs) for each op of the stream being
// generated, with its temp arguments (outputs first).
template <typename F> void for_each_op_temps(F f)
{
    uint64_t *args = gen_opparam_buf;
    for (uint16_t *op = gen_opc_buf; op < gen_opc_ptr; op++) {
        const int opc = *op;
        if (opc == INDEX_op_call)
            f(opc, args + 1, int(args[0] >> 16), int(args[0] & 0xffff));
        else if (opc == INDEX_op_discard)
            f(opc, args, 0, 1);
        else if (opc != INDEX_op_nopn && opc != INDEX_op_set_label)
            f(opc, args, tcg_op_defs[opc].n_out, tcg_op_defs[opc].n_in);
        args += op_words(opc, args);
    }
}

// In a stream with a flag global, only setcond_i32 writes it: other ops
// write another global, one that is none of the op's outputs.
void retarget_flag_writes(Harness &h)
{
    if (flag_global < 0)
        return;
    const uint64_t flag = uint64_t(h.g32[flag_global].index);
    for_each_op_temps([&](int opc, uint64_t *outputs, int count, int) {
        if (opc == INDEX_op_setcond_i32)
            return;
        for (int k = 0; k < count; k++) {
            if (outputs[k] != flag)
                continue;
            for (int g = flag_global - 1;; g--) {
                const uint64_t other = uint64_t(h.g32[g].index);
                if (std::find(outputs, outputs + count, other) == outputs + count) {
                    outputs[k] = other;
                    break;
                }
            }
        }
    });
}

// The streams name no global G0..G<unnamed_globals - 1>: those the stream
// names are renamed to others after generation, so that pinned globals are
// named by no op and their registers lent to the allocator.
int unnamed_globals = 0;

void rename_unnamed_globals(Harness &h)
{
    if (unnamed_globals == 0)
        return;
    for_each_op_temps([&](int, uint64_t *a, int outputs, int inputs) {
        for (int k = 0; k < outputs + inputs; k++)
            for (int g = 0; g < unnamed_globals; g++) {
                if (a[k] != uint64_t(h.g32[g].index))
                    continue;
                // Outputs stay distinct.
                for (int other = g;; other++) {
                    const uint64_t to = uint64_t(h.g32[unnamed_globals + other % (N_G32 - unnamed_globals)].index);
                    if (k >= outputs || std::find(a, a + outputs, to) == a + outputs) {
                        a[k] = to;
                        break;
                    }
                }
            }
    });
}

std::string run_seed(Harness &h, uint64_t seed, int compares = 0, bool side_exit = false, bool copy_chains = false,
                     bool address_chains = false)
{
    h.block_start();
    tcg_ctx.fold_access_offsets = folded_addresses;
    StreamGenerator(h, seed, false, compares, side_exit, copy_chains, address_chains).generate();
    retarget_flag_writes(h);
    rename_unnamed_globals(h);
    *gen_opc_ptr = INDEX_op_end;
    OpStream original = OpStream::capture();
    original.ops.push_back(INDEX_op_end);

    static uint8_t guest_init[GUEST_MEM_SIZE], guest_ref[GUEST_MEM_SIZE], guest_opt[GUEST_MEM_SIZE];
    HarnessEnv init{}, ref{}, opt{}, run{};
    fill(init, guest_init, seed);
    if (flag_global >= 0)
        init.g32[flag_global] &= 1;

    ref = init;
    memcpy(guest_ref, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_ref = interpret(original, &ref, guest_ref);

    int size = last_code_size = h.compile();
    if (size <= 0)
        return "compile refused";
    OpStream optimised = OpStream::capture();
    opt = init;
    memcpy(guest_opt, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_opt = interpret(optimised, &opt, guest_opt);

    run = init;
    memcpy(h.guest_mem, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_run = h.run(&run);

    std::string err;
    if (exit_opt != exit_ref || memcmp(&opt, &ref, sizeof ref) || memcmp(guest_opt, guest_ref, GUEST_MEM_SIZE))
        err += "optimised stream differs; ";
    if (exit_run != exit_ref)
        err += "exit value differs; ";
    if (memcmp(&run, &ref, sizeof ref)) {
        err += "env differs:";
        for (int i = 0; i < N_G32; i++)
            if (run.g32[i] != ref.g32[i])
                err += " G" + std::to_string(i);
        for (int i = 0; i < N_G64; i++)
            if (run.g64[i] != ref.g64[i])
                err += " W" + std::to_string(i);
        for (size_t i = 0; i < sizeof ref.mem; i++)
            if (run.mem[i] != ref.mem[i]) {
                err += " mem+" + std::to_string(i);
                break;
            }
        if (run.calls != ref.calls)
            err += " calls";
        err += "; ";
    }
    if (memcmp(h.guest_mem, guest_ref, GUEST_MEM_SIZE))
        err += "guest memory differs; ";
    return err;
}

// The host fault of a faulting run: where it happened and the registers then.
sigjmp_buf fault_jump;
uintptr_t fault_pc;
uint64_t fault_regs[TCG_TARGET_NB_REGS];

void on_guard_fault(int, siginfo_t *, void *context)
{
    static constexpr int by_number[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                          REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    auto *uc = static_cast<ucontext_t *>(context);
    fault_pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    for (int i = 0; i < 16; i++)
        fault_regs[i] = uint64_t(uc->uc_mcontext.gregs[by_number[i]]);
    for (int i = 0; i < 16; i++)
        fault_regs[TCG_REG_XMM0 + i] = uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[0]) |
                                       uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[1]) << 32;
    siglongjmp(fault_jump, 1);
}

// Runs the compiled block with the guard page inaccessible; on a fault, finds
// the faulting op by a state search and writes the globals back as the engine
// does after a host fault. Returns the faulting op's index (in the optimised
// stream) or -1 with *exit_value set.
int run_until_fault(Harness &h, HarnessEnv *env, const OpStream &original, uintptr_t *exit_value)
{
    uint8_t *guard = h.guest_mem + GUEST_MEM_SIZE;
    struct sigaction action = {}, old_segv, old_bus;
    action.sa_sigaction = on_guard_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    mprotect(guard, 4096, PROT_NONE);
    volatile bool faulted = false;
    if (sigsetjmp(fault_jump, 1) == 0)
        *exit_value = h.run(env);
    else
        faulted = true;
    mprotect(guard, 4096, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    if (!faulted)
        return -1;
    h.restore_stream(original);
    int op = codegen_search_pc(&tcg_ctx, h.code, long(fault_pc - uintptr_t(h.code)));
    codegen_recover_pinned(&tcg_ctx, fault_regs, tcg_ctx.pinned_lent);
    if (op < 0 || !codegen_recover_globals(&tcg_ctx, op, fault_regs))
        return -2;
    return op;
}

// A stream whose guest accesses may fault: the globals at the fault, guest
// memory and the scratch area must be those of the reference interpreter
// stopped before the faulting access.
std::string run_fault_seed(Harness &h, uint64_t seed, bool *faulted = nullptr, int compares = 0,
                           bool side_exit = false, bool copy_chains = false, bool address_chains = false)
{
    h.block_start();
    tcg_ctx.fold_access_offsets = folded_addresses;
    StreamGenerator(h, seed, true, compares, side_exit, copy_chains, address_chains).generate();
    retarget_flag_writes(h);
    rename_unnamed_globals(h);
    *gen_opc_ptr = INDEX_op_end;
    OpStream original = OpStream::capture();
    OpStream interpreted = original;
    interpreted.ops.push_back(INDEX_op_end);

    static uint8_t guest_init[GUEST_MEM_SIZE], guest_ref[GUEST_MEM_SIZE];
    HarnessEnv init{}, ref{}, run{};
    fill(init, guest_init, seed);
    if (flag_global >= 0)
        init.g32[flag_global] &= 1;
    ref = init;
    memcpy(guest_ref, guest_init, GUEST_MEM_SIZE);
    int fault_ref = -1;
    uintptr_t exit_ref = interpret(interpreted, &ref, guest_ref, GUEST_MEM_SIZE, &fault_ref);

    last_code_size = h.compile();
    if (last_code_size <= 0)
        return "compile refused";
    run = init;
    memcpy(h.guest_mem, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_run = 0;
    int fault_run = run_until_fault(h, &run, original, &exit_run);

    if (faulted)
        *faulted = fault_ref >= 0;
    std::string err;
    if (fault_run == -2)
        err += "no state recovered at the fault; ";
    if ((fault_ref >= 0) != (fault_run >= 0))
        err += fault_ref >= 0 ? "no host fault; " : "unexpected host fault; ";
    else if (fault_ref < 0 && exit_run != exit_ref)
        err += "exit value differs; ";
    else if (fault_ref >= 0 && gen_opc_buf[fault_run] != original.ops[size_t(fault_ref)])
        err += "fault in another op; ";
    for (int i = 0; i < N_G32; i++)
        if (run.g32[i] != ref.g32[i])
            err += " G" + std::to_string(i);
    for (int i = 0; i < N_G64; i++)
        if (run.g64[i] != ref.g64[i])
            err += " W" + std::to_string(i);
    if (memcmp(run.mem, ref.mem, sizeof ref.mem) || run.calls != ref.calls)
        err += " scratch area or calls";
    if (memcmp(h.guest_mem, guest_ref, GUEST_MEM_SIZE))
        err += " guest memory";
    return err;
}

// Prints the stream of a failing seed before and after optimisation, and its code.
void dump_seed(Harness &h, uint64_t seed, bool faults = false, int compares = 0, bool side_exit = false,
               bool copy_chains = false, bool address_chains = false)
{
    zorv_logfile = stderr;
    zorv_loglevel = LOG_ITEM_OP | LOG_ITEM_OP_OPT;
    fprintf(stderr, "seed %llu:\n", (unsigned long long)seed);
    if (faults)
        run_fault_seed(h, seed, nullptr, compares, side_exit, copy_chains, address_chains);
    else
        run_seed(h, seed, compares, side_exit, copy_chains, address_chains);
    zorv_loglevel = 0;
    zorv_logfile = nullptr;
    for (const auto &l : disassemble(h.code, 4096))
        fprintf(stderr, "%s\n", l.c_str());
}

// Parameters: guest_base above 2^31 (kept in a register), byte swaps by MOVBE,
// globals pinned to host registers across the block's ends (those that the
// helper test_touch_env reads and writes among them): none, TCG_MAX_PINNED,
// or as many and TCG_MAX_HOMED homed ones after them.
class RandomStreamTest : public ::testing::TestWithParam<std::tuple<bool, bool, int>> {
  protected:
    void SetUp() override
    {
        harness().init(high(), pinned(), homed());
        detected_movbe = x86_use_movbe;
        if (movbe() && !detected_movbe)
            GTEST_SKIP() << "the host has no MOVBE";
        x86_use_movbe = movbe();
    }
    void TearDown() override
    {
        x86_use_movbe = detected_movbe;
        flag_global = -1;
        wrapping_divides = false;
        register_lists = false;
        copied_operands = false;
        global_updates = false;
        folded_addresses = false;
        tcg_ctx.fold_access_offsets = false;
        unnamed_globals = 0;
        tcg_ctx.pinned_borrow = 0;
    }
    // Runs the streams of seeds [first, last), every fault_every-th one to a
    // fault, and reports the first five that differ (the first one dumped);
    // gives how many faulted.
    int run_seeds(uint64_t first, uint64_t last, uint64_t fault_every)
    {
        int failures = 0, faulted = 0;
        for (uint64_t seed = first; seed < last && failures < 5; seed++) {
            uint64_t s = seed * 4 + variant();
            const bool faults = seed % fault_every == 0;
            bool fault = false;
            std::string err =
                faults ? run_fault_seed(harness(), s, &fault) : run_seed(harness(), s);
            faulted += fault;
            if (!err.empty()) {
                if (failures == 0)
                    dump_seed(harness(), s, faults);
                ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
                failures++;
            }
        }
        return faulted;
    }
    static bool high() { return std::get<0>(GetParam()); }
    static bool movbe() { return std::get<1>(GetParam()); }
    static int pinned() { return std::get<2>(GetParam()) ? TCG_MAX_PINNED : 0; }
    static int homed() { return std::get<2>(GetParam()) == 2 ? TCG_MAX_HOMED : 0; }
    // Seeds differ between the variants, but for pinning: the same streams
    // run with and without it.
    static uint64_t variant() { return (high() ? 1 : 0) + (movbe() ? 2 : 0); }
    int detected_movbe = 0;
};

// A global that holds only 0 or 1 (as the X flag does) takes a setcond that
// no later op reads as one SETcc into its memory: streams with many of them
// (after adds and subs whose carry answers them too), run to the end or to a
// faulting access, whose code must show such stores.
TEST_P(RandomStreamTest, FlagSetcondsStoredToMemoryAgree)
{
    flag_global = N_G32 - 1;
    tcg_ctx.temps[harness().g32[flag_global].index].flags |= TEMP_BOOLEAN;
    char operand[32];
    snprintf(operand, sizeof operand, "0x%zx(%%r14)", offsetof(HarnessEnv, g32) + 4 * size_t(flag_global));
    int failures = 0, stores = 0;
    for (uint64_t seed = 30000; seed < 32000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s) : run_seed(harness(), s);
        if (last_code_size > 0)
            for (const std::string &line : disassemble(harness().code, size_t(last_code_size)))
                stores += line.compare(0, 3, "set") == 0 && line.find(operand) != std::string::npos;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(stores, 1000);
}

// Pinned globals that no op names lend their registers to the allocator:
// streams that name none of them (but for the helper that reads and writes
// them in memory), run to the end or to a faulting access, must leave them
// as the reference does, and many blocks must have borrowed a register.
TEST_P(RandomStreamTest, BlocksLendingPinnedRegistersAgree)
{
    unnamed_globals = pinned();
    tcg_ctx.pinned_borrow = 1;
    int failures = 0, lent = 0;
    for (uint64_t seed = 40000; seed < 42000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        std::string err = faults ? run_fault_seed(harness(), s) : run_seed(harness(), s);
        lent += tcg_ctx.pinned_lent != 0;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    if (pinned()) {
        EXPECT_GT(lent, 200);
    }
}

// Seeds that once failed, kept as regression cases.
const uint64_t regression_seeds[] = {1, 2, 3, 10584};

TEST_P(RandomStreamTest, RegressionSeeds)
{
    for (uint64_t seed : regression_seeds)
        EXPECT_EQ(run_seed(harness(), seed), "") << "seed " << seed;
}

TEST_P(RandomStreamTest, ThousandsOfSeedsAgree)
{
    int failures = 0;
    for (uint64_t seed = 1000; seed < 4000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        std::string err = run_seed(harness(), s);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s);
            ADD_FAILURE() << "seed " << s << ": " << err;
            failures++;
        }
    }
}

// Registers kept in host registers across guest accesses must be recovered
// exactly when an access faults.
TEST_P(RandomStreamTest, FaultingAccessesRecoverTheGlobals)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 5000; seed < 7000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        bool fault = false;
        std::string err = run_fault_seed(harness(), s, &fault);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, true);
            ADD_FAILURE() << "seed " << s << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 500);
}

// Unsigned compares of a 32-bit sum or difference with a constant take the
// carry or borrow the op left when the bound is the one it answers, and
// compares of a sub's two operands take its flags: streams with such
// compares next to near misses, run to the end or to a fault.
TEST_P(RandomStreamTest, CarryComparesAfterAddSubAgree)
{
    int failures = 0;
    for (uint64_t seed = 20000; seed < 22000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, 2) : run_seed(harness(), s, 2);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 2);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// Compares with 0 right after the op that computed the value take its flags:
// streams with many of them, with moves, loads, stores and labels in
// between, run to the end or to a faulting access.
TEST_P(RandomStreamTest, ComparesWithZeroAfterOpsAgree)
{
    int failures = 0;
    for (uint64_t seed = 8000; seed < 11000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, true) : run_seed(harness(), s, true);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// Extensions of values whose low bits were merged into another (the merge
// then dead or not), masks of known bits, compares of equal operands and
// with a constant first: run to the end or to a faulting access.
TEST_P(RandomStreamTest, MergesExtensionsAndOddComparesAgree)
{
    int failures = 0;
    for (uint64_t seed = 40000; seed < 43000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, kBitPatterns) : run_seed(harness(), s, kBitPatterns);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, kBitPatterns);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// A side exit past a block end that never falls through (the jump-cache
// probe) takes the registers of its branch, values newer than memory among
// them: streams run to the end, to the side exit or to a fault there.
TEST_P(RandomStreamTest, SideExitsPastTheProbeAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 30000; seed < 32000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, true) : run_seed(harness(), s, 0, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 200);
}

// Temps that copy globals or are moved into them read the global instead,
// and values ending in a loop's global are computed in its register: streams
// full of such copies, in and out of loops, run to the end or to a fault.
TEST_P(RandomStreamTest, CopiesOfGlobalsAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 40000; seed < 43000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, false, true)
                                 : run_seed(harness(), s, 0, false, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, false, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
}

// Chains of shifts by 0..3 and adds of values and constants, as indexed
// guest addresses are computed, become single address computations: their
// sums wrap at 2^32 as the ops' do, also when an intermediate stays live, an
// input is rewritten between the ops or a label comes between; streams run
// to the end or to a fault.
TEST_P(RandomStreamTest, AddressChainsAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 50000; seed < 53000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, false, false, true)
                                 : run_seed(harness(), s, 0, false, false, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, false, false, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
}

// Guest addresses that are a value plus a constant: the accesses add the
// constant in the host address, also those that fault in the guard page
// (where the globals must be those before the access); streams run to the
// end or to a fault.
TEST_P(RandomStreamTest, FoldedAddressesAgree)
{
    folded_addresses = true;
    EXPECT_GT(run_seeds(60000, 62000, 2), 300);
}

// Register lists moved to or from guest memory: each word's access takes
// its offset from the run's base (also when that is a plain register), but
// not past a load into the base; runs that cross into the guard page fault
// part way with the earlier words done. Streams run to the end or to a fault.
TEST_P(RandomStreamTest, RegisterListRunsAgree)
{
    folded_addresses = true;
    register_lists = true;
    EXPECT_GT(run_seeds(80000, 82000, 2), 300);
}

// Copies changed in place by an op while the source stays live: one
// instruction from the source where the back end has one (lea, a
// three-operand imul), the op's own flags where a compare right after takes
// them. Streams run to the end or to a fault.
TEST_P(RandomStreamTest, CopiedOperandsAgree)
{
    copied_operands = true;
    EXPECT_GT(run_seeds(90000, 92000, 3), 100);
}

// Signed divisions without a host trap: INT_MIN / -1 among many others,
// with the overflow output read or not; streams run to the end or to a
// fault, and many must divide INT_MIN by -1.
TEST_P(RandomStreamTest, WrappingSignedDividesAgree)
{
    wrapping_divides = true;
    interpreted_wrapped_divides = 0;
    EXPECT_GT(run_seeds(70000, 72000, 3), 100);
    EXPECT_GT(interpreted_wrapped_divides, 100);
}

// Globals changed by one op on their memory field: streams full of them, the
// flag set from their carry or borrow at times, run to the end or to a
// fault, which must see the old value before the op and the new one after
// it; many blocks must have such ops.
TEST_P(RandomStreamTest, GlobalsChangedInMemoryAgree)
{
    global_updates = true;
    flag_global = N_G32 - 1;
    tcg_ctx.temps[harness().g32[flag_global].index].flags |= TEMP_BOOLEAN;
    const std::regex update(R"(^(add|sub|and|or|xor) \S+,(0x[0-9a-f]+)?\(%r14\)$)");
    int failures = 0, faulted = 0, updates = 0;
    for (uint64_t seed = 80000; seed < 82000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault) : run_seed(harness(), s);
        faulted += fault;
        if (last_code_size > 0)
            for (const std::string &line : disassemble(harness().code, size_t(last_code_size)))
                updates += std::regex_match(line, update);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
    EXPECT_GT(updates, 1000);
}

const char *const pinning_names[3] = {"", "Pinned", "PinnedHomed"};

INSTANTIATE_TEST_SUITE_P(GuestBase, RandomStreamTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Values(0, 1, 2)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "High" : "Low") +
                                    (std::get<1>(info.param) ? "Movbe" : "Bswap") +
                                    pinning_names[std::get<2>(info.param)];
                         });

} // namespace
