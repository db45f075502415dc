// Optimiser: constant folding, identities, copies and what stops them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tcg/codegen-internal.h"
#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"

using namespace tcgtest;

namespace {

struct Op {
    int opc;
    std::vector<uint64_t> args;
    bool operator==(const Op &o) const { return opc == o.opc && args == o.args; }
};

std::ostream &operator<<(std::ostream &os, const Op &op)
{
    os << tcg_op_defs[op.opc].name;
    for (uint64_t a : op.args)
        os << " " << a;
    return os;
}

class OptimizerTest : public ::testing::Test {
  protected:
    void SetUp() override { h.init(); }
    // Runs the optimiser over the stream and returns its ops, nops left out.
    std::vector<Op> optimise()
    {
        gen_opparam_ptr = tcg_constant_folding(&tcg_ctx, gen_opc_ptr, gen_opparam_buf, tcg_op_defs);
        std::vector<Op> out;
        const uint64_t *a = gen_opparam_buf;
        for (const uint16_t *p = gen_opc_buf; p < gen_opc_ptr; p++) {
            int n = *p == INDEX_op_call ? int((a[0] >> 16) + (a[0] & 0xffff) + 3) : tcg_op_defs[*p].n_args;
            if (*p != INDEX_op_nop)
                out.push_back({*p, std::vector<uint64_t>(a, a + n)});
            a += n;
        }
        EXPECT_EQ(a, gen_opparam_ptr);
        return out;
    }
    // The same, then liveness: the ops that remain, nops of any length left out.
    std::vector<Op> optimise_and_prune()
    {
        *gen_opc_ptr = INDEX_op_end;
        gen_opparam_ptr = tcg_constant_folding(&tcg_ctx, gen_opc_ptr, gen_opparam_buf, tcg_op_defs);
        liveness_analysis(&tcg_ctx);
        std::vector<Op> out;
        const uint64_t *a = gen_opparam_buf;
        for (const uint16_t *p = gen_opc_buf; *p != INDEX_op_end; p++) {
            int n = *p == INDEX_op_call ? int((a[0] >> 16) + (a[0] & 0xffff) + 3)
                    : *p == INDEX_op_nopn ? int(a[0])
                                          : tcg_op_defs[*p].n_args;
            if (*p != INDEX_op_nop && *p != INDEX_op_nopn)
                out.push_back({*p, std::vector<uint64_t>(a, a + n)});
            a += n;
        }
        return out;
    }
    static uint64_t idx(TcgI32 t) { return uint64_t(t.index); }
    static uint64_t idx(TcgI64 t) { return uint64_t(t.index); }
    Harness &h = harness();
};

TEST_F(OptimizerTest, AddOfTwoConstantsBecomesAConstant)
{
    TcgI32 t1 = temp_new_i32(0), t2 = temp_new_i32(0), t3 = temp_new_i32(0);
    tcg_gen_movi_i32(t1, 5);
    tcg_gen_movi_i32(t2, 7);
    tcg_gen_add_i32(t3, t1, t2);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2], (Op{INDEX_op_movi_i32, {idx(t3), 12}}));
}

TEST_F(OptimizerTest, AddOfZeroBecomesAMoveOrNothing)
{
    TcgI32 t0 = temp_new_i32(0), t1 = temp_new_i32(0), tz = temp_new_i32(0);
    tcg_gen_ld_i32(t1, h.env, 0);
    tcg_gen_movi_i32(tz, 0);
    tcg_gen_add_i32(t0, t1, tz);
    tcg_gen_add_i32(t1, t1, tz);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2], (Op{INDEX_op_mov_i32, {idx(t0), idx(t1)}}));
}

TEST_F(OptimizerTest, FoldingFollowsTheOpWidth)
{
    struct {
        int opc;
        uint64_t x, y, expected;
    } cases[] = {
        {INDEX_op_shl_i32, 1, 33, 2},
        {INDEX_op_shl_i64, 1, 33, 1ull << 33},
        {INDEX_op_sar_i32, 0x80000000, 31, 0xffffffff},
        {INDEX_op_shr_i32, 0x80000000, 31, 1},
        {INDEX_op_rotr_i32, 1, 1, 0x80000000},
        {INDEX_op_rotl_i64, 1ull << 63, 1, 1},
        {INDEX_op_sub_i32, 0, 1, 0xffffffff},
        {INDEX_op_mul_i32, 0x10000, 0x10000, 0},
        {INDEX_op_ext8s_i32, 0x80, 0, 0xffffff80},
        {INDEX_op_ext16s_i64, 0x8000, 0, 0xffffffffffff8000},
        {INDEX_op_ext32u_i64, 0x123456789, 0, 0x23456789},
        {INDEX_op_neg_i32, 1, 0, 0xffffffff},
        {INDEX_op_not_i64, 0, 0, ~0ull},
    };
    for (const auto &c : cases) {
        h.block_start();
        bool w = tcg_op_defs[c.opc].flags & OPF_64BIT;
        int movi = w ? INDEX_op_movi_i64 : INDEX_op_movi_i32;
        int a = temp_new_i64(0).index, b = temp_new_i64(0).index, d = temp_new_i64(0).index;
        if (!w) {
            a = temp_new_i32(0).index;
            b = temp_new_i32(0).index;
            d = temp_new_i32(0).index;
        }
        tcg_gen_op2(TcgOpcode(movi), a, c.x);
        tcg_gen_op2(TcgOpcode(movi), b, c.y);
        if (tcg_op_defs[c.opc].n_in == 2)
            tcg_gen_op3(TcgOpcode(c.opc), d, a, b);
        else
            tcg_gen_op2(TcgOpcode(c.opc), d, a);
        std::vector<Op> ops = optimise();
        ASSERT_EQ(ops.size(), 3u) << tcg_op_defs[c.opc].name;
        EXPECT_EQ(ops[2], (Op{movi, {uint64_t(d), c.expected}})) << tcg_op_defs[c.opc].name;
    }
}

TEST_F(OptimizerTest, ComparisonsOfConstantsFollowTheOpWidth)
{
    struct {
        int opc;
        uint64_t x, y;
        TcgCondition cond;
        uint64_t expected;
    } cases[] = {
        {INDEX_op_setcond_i32, 26, 0, TCG_COND_EQ, 0},
        {INDEX_op_setcond_i32, 0, 0, TCG_COND_EQ, 1},
        {INDEX_op_setcond_i32, 0xffffffff, 1, TCG_COND_LT, 1},
        {INDEX_op_setcond_i32, 0xffffffff, 1, TCG_COND_LTU, 0},
        {INDEX_op_setcond_i32, 0x80000000, 0x7fffffff, TCG_COND_GT, 0},
        {INDEX_op_setcond_i32, 0x80000000, 0x7fffffff, TCG_COND_GTU, 1},
        {INDEX_op_setcond_i32, 5, 5, TCG_COND_LE, 1},
        {INDEX_op_setcond_i32, 5, 5, TCG_COND_GEU, 1},
        {INDEX_op_setcond_i64, 0xffffffff, 1, TCG_COND_LT, 0},
        {INDEX_op_setcond_i64, ~0ull, 1, TCG_COND_LT, 1},
        {INDEX_op_setcond_i64, ~0ull, 1, TCG_COND_LEU, 0},
        {INDEX_op_setcond_i64, 1ull << 32, 0, TCG_COND_NE, 1},
    };
    for (const auto &c : cases) {
        h.block_start();
        bool w = tcg_op_defs[c.opc].flags & OPF_64BIT;
        int movi = w ? INDEX_op_movi_i64 : INDEX_op_movi_i32;
        int a = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        int b = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        int d = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        tcg_gen_op2(TcgOpcode(movi), a, c.x);
        tcg_gen_op2(TcgOpcode(movi), b, c.y);
        tcg_gen_op4(TcgOpcode(c.opc), d, a, b, c.cond);
        std::vector<Op> ops = optimise();
        ASSERT_EQ(ops.size(), 3u) << c.x << " " << c.cond;
        EXPECT_EQ(ops[2], (Op{movi, {uint64_t(d), c.expected}})) << c.x << " " << c.cond;
    }
}

TEST_F(OptimizerTest, LogicWithZeroOrAllOnes)
{
    enum Result { ZERO, COPY, KEPT, EXT32U };
    // A second input of SAME stands for the first input itself.
    constexpr uint64_t SAME = 0x5a5a5a5a5a5a5a5aull;
    struct {
        int opc;
        uint64_t constant;
        Result result;
    } cases[] = {
        {INDEX_op_and_i32, 0, ZERO},
        {INDEX_op_and_i32, 0xffffffff, COPY},
        {INDEX_op_and_i64, 0xffffffff, EXT32U},
        {INDEX_op_and_i64, 0xfffffffe, KEPT},
        {INDEX_op_and_i64, ~0ull, COPY},
        {INDEX_op_or_i32, 0, COPY},
        {INDEX_op_or_i64, 0, COPY},
        {INDEX_op_or_i32, 1, KEPT},
        {INDEX_op_xor_i32, 0, COPY},
        {INDEX_op_xor_i64, SAME, ZERO},
        {INDEX_op_xor_i32, SAME, ZERO},
    };
    for (const auto &c : cases) {
        h.block_start();
        bool w = tcg_op_defs[c.opc].flags & OPF_64BIT;
        int x = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        int k = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        int d = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        if (w)
            tcg_gen_ld_i64(TcgI64{x}, h.env, 0);
        else
            tcg_gen_ld_i32(TcgI32{x}, h.env, 0);
        tcg_gen_op2(TcgOpcode(w ? INDEX_op_movi_i64 : INDEX_op_movi_i32), k, c.constant);
        tcg_gen_op3(TcgOpcode(c.opc), d, x, c.constant == SAME ? x : k);
        std::vector<Op> ops = optimise();
        ASSERT_EQ(ops.size(), 3u) << tcg_op_defs[c.opc].name << " " << c.constant;
        Op expected{c.opc, {uint64_t(d), uint64_t(x), uint64_t(c.constant == SAME ? x : k)}};
        if (c.result == ZERO)
            expected = Op{w ? INDEX_op_movi_i64 : INDEX_op_movi_i32, {uint64_t(d), 0}};
        else if (c.result == COPY)
            expected = Op{w ? INDEX_op_mov_i64 : INDEX_op_mov_i32, {uint64_t(d), uint64_t(x)}};
        else if (c.result == EXT32U)
            expected = Op{INDEX_op_ext32u_i64, {uint64_t(d), uint64_t(x)}};
        EXPECT_EQ(ops[2], expected) << tcg_op_defs[c.opc].name << " " << c.constant;
    }
}

TEST_F(OptimizerTest, NothingIsKnownAfterALabel)
{
    TcgI32 t = temp_new_i32(1), d = temp_new_i32(0);
    int label = label_new();
    tcg_gen_movi_i32(t, 5);
    tcg_gen_set_label(label);
    tcg_gen_add_i32(d, t, h.g32[0]);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2], (Op{INDEX_op_add_i32, {idx(d), idx(t), idx(h.g32[0])}}));
}

TEST_F(OptimizerTest, MoveFromAGlobalRecordsNoCopy)
{
    TcgI32 tmp = temp_new_i32(0), d = temp_new_i32(0);
    tcg_gen_mov_i32(tmp, h.g32[0]);
    tcg_gen_add_i32(d, tmp, h.g32[1]);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], (Op{INDEX_op_add_i32, {idx(d), idx(tmp), idx(h.g32[1])}}));
}

TEST_F(OptimizerTest, CopiesBetweenTempsArePropagated)
{
    TcgI32 a = temp_new_i32(0), b = temp_new_i32(0), d = temp_new_i32(0);
    tcg_gen_ld_i32(a, h.env, 0);
    tcg_gen_mov_i32(b, a);
    tcg_gen_add_i32(d, b, h.g32[1]);
    // Overwriting the source keeps the copy's value reachable through the copy.
    tcg_gen_ld_i32(a, h.env, 4);
    tcg_gen_sub_i32(d, b, d);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[2], (Op{INDEX_op_add_i32, {idx(d), idx(a), idx(h.g32[1])}}));
    EXPECT_EQ(ops[4], (Op{INDEX_op_sub_i32, {idx(d), idx(b), idx(d)}}));
}

TEST_F(OptimizerTest, AndOfAConstantWithItselfFolds)
{
    // Recording a copy of a constant temp would be an internal error: the
    // identity "x & x" is left to folding when x is a known constant.
    TcgI32 t = temp_new_i32(0), d = temp_new_i32(0);
    tcg_gen_movi_i32(t, 0x55);
    tcg_gen_and_i32(d, t, t);
    tcg_gen_or_i32(d, d, d);
    std::vector<Op> ops = optimise();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1], (Op{INDEX_op_movi_i32, {idx(d), 0x55}}));
    EXPECT_EQ(ops[2], (Op{INDEX_op_movi_i32, {idx(d), 0x55}}));
}

// A move between a global and a temp goes when they already hold the same
// value; a write of either, or a label, in between keeps it.
TEST_F(OptimizerTest, MovesBetweenAGlobalAndATempHoldingItGo)
{
    enum Between { NOTHING, WRITE_GLOBAL, WRITE_TEMP, LABEL, CALL };
    const struct {
        bool global_first; // mov G, t then mov t, G; else mov t, G then mov G, t
        Between between;
        bool dropped;
    } cases[] = {
        {true, NOTHING, true},       {false, NOTHING, true},     {true, WRITE_GLOBAL, false},
        {false, WRITE_GLOBAL, false}, {true, WRITE_TEMP, false}, {true, LABEL, false},
        {false, CALL, false},
    };
    for (const auto &c : cases) {
        h.init();
        TcgI32 t = temp_new_i32(1), g = h.g32[0];
        tcg_gen_ld_i32(t, h.env, 0);
        if (c.global_first)
            tcg_gen_mov_i32(g, t);
        else
            tcg_gen_mov_i32(t, g);
        switch (c.between) {
        case WRITE_GLOBAL: tcg_gen_add_i32(g, g, h.g32[1]); break;
        case WRITE_TEMP: tcg_gen_ld_i32(t, h.env, 4); break;
        case LABEL: tcg_gen_set_label(label_new()); break;
        case CALL: tcg_gen_call(reinterpret_cast<const void *>(&abort), 0, -1, 0, nullptr); break;
        default: break;
        }
        if (c.global_first)
            tcg_gen_mov_i32(t, g);
        else
            tcg_gen_mov_i32(g, t);
        std::vector<Op> ops = optimise();
        const auto moves = std::count_if(ops.begin(), ops.end(), [](const Op &op) { return op.opc == INDEX_op_mov_i32; });
        EXPECT_EQ(moves, c.dropped ? 1 : 2) << c.global_first << " " << int(c.between);
    }
}

// A move between globals folds into the 32-bit add right after it that
// writes the destination and reads it, past markers and a constant into
// another temp (the add's immediate); not past a constant into either global.
TEST_F(OptimizerTest, MoveBetweenGlobalsFoldsIntoTheAddAfterIt)
{
    const uint64_t d = idx(h.g32[1]), src = idx(h.g32[0]), o = idx(h.g32[2]);
    enum Between { NOTHING, MARKER, CONSTANT, CONSTANT_INTO_DEST, CONSTANT_INTO_SOURCE };
    const struct {
        uint64_t out, a, b;
        Between between;
        uint64_t want_a, want_b; // the add after folding; 0: not folded
    } cases[] = {
        {d, d, o, NOTHING, src, o},   {d, o, d, MARKER, o, src},        {d, d, d, NOTHING, src, src},
        {o, d, o, NOTHING, 0, 0},     {d, o, o, NOTHING, 0, 0},         {d, d, 0, CONSTANT, src, 0},
        {d, d, 0, CONSTANT_INTO_DEST, 0, 0}, {d, d, 0, CONSTANT_INTO_SOURCE, 0, 0},
    };
    for (const auto &c : cases) {
        h.init();
        const uint64_t k = idx(temp_new_i32(0));
        tcg_gen_mov_i32(TcgI32{int(d)}, TcgI32{int(src)});
        const uint64_t into = c.between == CONSTANT_INTO_DEST ? d : c.between == CONSTANT_INTO_SOURCE ? src : k;
        if (c.between == MARKER)
            tcg_gen_debug_insn_start(0x100);
        else if (c.between != NOTHING)
            tcg_gen_op2(INDEX_op_movi_i32, into, 6);
        // A zero b is the constant's temp.
        const uint64_t b = c.b ? c.b : into, want_b = c.want_b ? c.want_b : into;
        tcg_gen_add_i32(TcgI32{int(c.out)}, TcgI32{int(c.a)}, TcgI32{int(b)});
        std::vector<Op> ops = optimise();
        const Op &add = ops.back();
        if (c.want_a) {
            EXPECT_EQ(ops.front().opc, c.between == MARKER     ? INDEX_op_debug_insn_start
                                       : c.between == CONSTANT ? INDEX_op_movi_i32
                                                               : INDEX_op_add_i32);
            // The back end takes the constant as the add's immediate (an lea).
            EXPECT_EQ(add.opc, INDEX_op_add_i32);
            EXPECT_EQ(add.args, (std::vector<uint64_t>{c.out, c.want_a, want_b})) << int(c.between);
        } else {
            EXPECT_EQ(ops.front(), (Op{INDEX_op_mov_i32, {d, src}})) << int(c.between);
        }
    }
}

// An extension of a value whose low bits were merged from another reads the
// other: a move when that one is already so extended, the extension of it
// otherwise; not when fewer bits were merged or the source is gone.
TEST_F(OptimizerTest, ExtensionsOfMergedLowBitsReadTheirSource)
{
    enum Between { NOTHING, REWRITE, COPY_TO_GLOBAL_THEN_REWRITE };
    enum Result { MOV_SOURCE, MOV_GLOBAL, EXT_SOURCE, KEPT };
    const struct {
        bool wide;
        int load;    // loads the source
        int merged;  // low bits merged: 8 or 16
        int ext;     // the extension of the merged value (an and: its mask)
        Between between;
        Result result;
    } cases[] = {
        {false, INDEX_op_ld16s_i32, 16, INDEX_op_ext16s_i32, NOTHING, MOV_SOURCE},
        {false, INDEX_op_ld16u_i32, 16, INDEX_op_ext16u_i32, NOTHING, MOV_SOURCE},
        {false, INDEX_op_ld16u_i32, 16, INDEX_op_ext16s_i32, NOTHING, EXT_SOURCE},
        {false, INDEX_op_ld8s_i32, 8, INDEX_op_ext8s_i32, NOTHING, MOV_SOURCE},
        {false, INDEX_op_ld16s_i32, 16, INDEX_op_ext8s_i32, NOTHING, EXT_SOURCE},
        {false, INDEX_op_ld16s_i32, 8, INDEX_op_ext16s_i32, NOTHING, KEPT},
        {false, INDEX_op_ld16u_i32, 16, 0xffff, NOTHING, MOV_SOURCE},
        {false, INDEX_op_ld_i32, 8, 0xff, NOTHING, EXT_SOURCE},
        {false, INDEX_op_ld16s_i32, 16, INDEX_op_ext16s_i32, REWRITE, KEPT},
        {false, INDEX_op_ld16s_i32, 16, INDEX_op_ext16s_i32, COPY_TO_GLOBAL_THEN_REWRITE, MOV_GLOBAL},
        {true, INDEX_op_ld16s_i64, 16, INDEX_op_ext16s_i64, NOTHING, MOV_SOURCE},
        {true, INDEX_op_ld8u_i64, 8, INDEX_op_ext8u_i64, COPY_TO_GLOBAL_THEN_REWRITE, MOV_GLOBAL},
        {true, INDEX_op_ld_i64, 16, INDEX_op_ext16u_i64, NOTHING, EXT_SOURCE},
    };
    // The merge as a mask and an or, or as one deposit.
    for (bool deposit : {false, true})
    for (const auto &c : cases) {
        h.init();
        const int w = c.wide;
        auto op = [&](int op32, int op64) { return TcgOpcode(w ? op64 : op32); };
        auto temp = [&]() { return uint64_t(w ? temp_new_i64(0).index : temp_new_i32(0).index); };
        const uint64_t x = temp(), lo = temp(), out = temp(), k1 = temp(), k2 = temp();
        const uint64_t d = w ? idx(h.g64[0]) : idx(h.g32[0]), g = w ? idx(h.g64[1]) : idx(h.g32[1]);
        const uint64_t low = (uint64_t(1) << c.merged) - 1;
        tcg_gen_op3(TcgOpcode(c.load), x, uint64_t(h.env.index), 8);
        if (deposit) {
            tcg_gen_op5(op(INDEX_op_deposit_i32, INDEX_op_deposit_i64), d, d, x, 0, uint64_t(c.merged));
        } else {
            tcg_gen_op2(op(INDEX_op_movi_i32, INDEX_op_movi_i64), k1, ~low);
            tcg_gen_op3(op(INDEX_op_and_i32, INDEX_op_and_i64), d, d, k1);
            tcg_gen_op2(op(INDEX_op_movi_i32, INDEX_op_movi_i64), k2, low);
            tcg_gen_op3(op(INDEX_op_and_i32, INDEX_op_and_i64), lo, x, k2);
            tcg_gen_op3(op(INDEX_op_or_i32, INDEX_op_or_i64), d, d, lo);
        }
        if (c.between == COPY_TO_GLOBAL_THEN_REWRITE)
            tcg_gen_op2(op(INDEX_op_mov_i32, INDEX_op_mov_i64), g, x);
        if (c.between != NOTHING)
            tcg_gen_op3(op(INDEX_op_ld_i32, INDEX_op_ld_i64), x, uint64_t(h.env.index), 16);
        if (c.ext < NB_OPS) {
            tcg_gen_op2(TcgOpcode(c.ext), out, d);
        } else {
            tcg_gen_op2(op(INDEX_op_movi_i32, INDEX_op_movi_i64), k1, uint64_t(c.ext));
            tcg_gen_op3(op(INDEX_op_and_i32, INDEX_op_and_i64), out, d, k1);
        }
        const std::vector<Op> ops = optimise();
        const int mov = op(INDEX_op_mov_i32, INDEX_op_mov_i64);
        const int ext = c.ext < NB_OPS ? c.ext : c.ext == 0xff ? op(INDEX_op_ext8u_i32, INDEX_op_ext8u_i64)
                                                               : op(INDEX_op_ext16u_i32, INDEX_op_ext16u_i64);
        // The mask of the merge made that extension of the source already.
        const bool merge_made_it =
            !deposit && (ext == op(INDEX_op_ext8u_i32, INDEX_op_ext8u_i64) ? c.merged == 8
                         : ext == op(INDEX_op_ext16u_i32, INDEX_op_ext16u_i64) ? c.merged == 16
                                                                                : false);
        const Op want = c.result == MOV_SOURCE ? Op{mov, {out, x}}
                        : c.result == MOV_GLOBAL ? Op{mov, {out, g}}
                        : c.result == EXT_SOURCE ? (merge_made_it ? Op{mov, {out, lo}} : Op{ext, {out, x}})
                                                 : Op{ext, {out, d}};
        EXPECT_EQ(ops.back(), want) << tcg_op_defs[c.load].name << " " << c.merged << " " << c.ext << " " << c.between
                                    << (deposit ? " deposit" : "");
    }
}

// The guest's word and byte moves into a data register followed by a sign
// extension (move.w then ext.l, as a constant was in the register): once the
// extension reads the loaded value, liveness drops the whole merge.
TEST_F(OptimizerTest, MergeBeforeAnExtensionOfItGoes)
{
    for (bool deposit : {false, true})
    for (int bits : {8, 16}) {
        h.init();
        TcgI32 d = h.g32[0], v = temp_new_i32(0), lo = temp_new_i32(0), k = temp_new_i32(0);
        tcg_gen_movi_i32(d, 0x1d);
        // A branch between: the constant of a global stays known past it.
        tcg_gen_brcond_i32(TCG_COND_LTU, d, h.g32[1], label_new());
        if (bits == 16)
            tcg_gen_zorv_ld16s(v, h.g32[2], 1);
        else
            tcg_gen_zorv_ld8s(v, h.g32[2], 1);
        if (deposit) {
            tcg_gen_deposit_i32(d, d, v, 0, unsigned(bits));
        } else {
            const int32_t low = (1 << bits) - 1;
            tcg_gen_movi_i32(k, ~low);
            tcg_gen_and_i32(d, d, k);
            tcg_gen_movi_i32(k, low);
            tcg_gen_and_i32(lo, v, k);
            tcg_gen_or_i32(d, d, lo);
        }
        (bits == 16 ? tcg_gen_ext16s_i32 : tcg_gen_ext8s_i32)(d, d);
        tcg_gen_st_i32(d, h.env, 0);
        const std::vector<Op> ops = optimise_and_prune();
        for (const Op &op : ops)
            EXPECT_TRUE(op.opc != INDEX_op_and_i32 && op.opc != INDEX_op_or_i32 && op.opc != INDEX_op_ext8s_i32 &&
                        op.opc != INDEX_op_ext16s_i32 && op.opc != INDEX_op_ext16u_i32 && op.opc != INDEX_op_ext8u_i32 &&
                        op.opc != INDEX_op_deposit_i32)
                << op;
        // The constant compared first goes second, as an immediate.
        EXPECT_EQ(ops[1].opc, INDEX_op_brcond_i32);
        EXPECT_EQ(ops[1].args[0], idx(h.g32[1]));
        EXPECT_EQ(ops[1].args[1], idx(d));
        EXPECT_EQ(ops[1].args[2], uint64_t(TCG_COND_GTU));
        EXPECT_EQ(ops[ops.size() - 2], (Op{INDEX_op_mov_i32, {idx(d), idx(v)}}));
    }
}

// A deposit of two constants is a constant; of a value into a constant
// that is zero outside the field (moveq #0 then move.w), an extension; of a
// value into itself, a copy; otherwise it stays.
TEST_F(OptimizerTest, DepositsOfKnownValuesFold)
{
    enum Into { CONSTANT_INTO_CONSTANT, INTO_ZERO_ELSEWHERE, INTO_ITSELF, INTO_OTHER_CONSTANT };
    const struct {
        bool wide;
        unsigned pos, len;
        Into into;
        int want;       // the op that remains
        uint64_t value; // of a constant result
    } cases[] = {
        {false, 0, 16, CONSTANT_INTO_CONSTANT, INDEX_op_movi_i32, 0x1234abcd},
        {false, 8, 8, CONSTANT_INTO_CONSTANT, INDEX_op_movi_i32, 0x1234cd78},
        {true, 0, 8, CONSTANT_INTO_CONSTANT, INDEX_op_movi_i64, 0xfedcba98123456cdull},
        {false, 0, 16, INTO_ZERO_ELSEWHERE, INDEX_op_ext16u_i32, 0},
        {false, 0, 8, INTO_ZERO_ELSEWHERE, INDEX_op_ext8u_i32, 0},
        {true, 0, 16, INTO_ZERO_ELSEWHERE, INDEX_op_ext16u_i64, 0},
        {false, 8, 8, INTO_ZERO_ELSEWHERE, INDEX_op_deposit_i32, 0},
        {false, 0, 16, INTO_ITSELF, INDEX_op_mov_i32, 0},
        {true, 0, 8, INTO_ITSELF, INDEX_op_mov_i64, 0},
        {false, 8, 8, INTO_ITSELF, INDEX_op_deposit_i32, 0},
        {false, 0, 16, INTO_OTHER_CONSTANT, INDEX_op_deposit_i32, 0},
    };
    for (const auto &c : cases) {
        h.init();
        auto op = [&](int op32, int op64) { return TcgOpcode(c.wide ? op64 : op32); };
        auto temp = [&]() { return uint64_t(c.wide ? temp_new_i64(0).index : temp_new_i32(0).index); };
        const uint64_t a = temp(), b = temp(), out = temp();
        const uint64_t into = c.into == INTO_ZERO_ELSEWHERE ? uint64_t(0xff) << c.pos : 0xfedcba9812345678ull;
        if (c.into == INTO_ITSELF)
            tcg_gen_op3(op(INDEX_op_ld_i32, INDEX_op_ld_i64), a, uint64_t(h.env.index), 8);
        else
            tcg_gen_op2(op(INDEX_op_movi_i32, INDEX_op_movi_i64), a, c.wide ? into : uint32_t(into));
        if (c.into == CONSTANT_INTO_CONSTANT)
            tcg_gen_op2(op(INDEX_op_movi_i32, INDEX_op_movi_i64), b, 0x5555abcd);
        else
            tcg_gen_op3(op(INDEX_op_ld_i32, INDEX_op_ld_i64), b, uint64_t(h.env.index), 16);
        tcg_gen_op5(op(INDEX_op_deposit_i32, INDEX_op_deposit_i64), out, a, c.into == INTO_ITSELF ? a : b, c.pos,
                    c.len);
        const std::vector<Op> ops = optimise();
        const Op &last = ops.back();
        EXPECT_EQ(last.opc, c.want) << c.pos << "/" << c.len << " " << c.into << " " << last;
        EXPECT_EQ(last.args[0], out) << last;
        if (c.into == CONSTANT_INTO_CONSTANT) {
            EXPECT_EQ(last.args[1], c.value) << last;
        } else if (c.want != INDEX_op_deposit_i32) {
            EXPECT_EQ(last.args[1], c.into == INTO_ITSELF ? a : b) << last;
        }
    }
}

// A rotation that brings only known zeros around the end is a shift (clr.w
// then swap: a shift right by 16); a shift right whose input kept the upper
// bits of a value still held reads that value, so the mask goes dead.
TEST_F(OptimizerTest, RotationsOfKnownZerosAreShiftsOfTheUnmaskedValue)
{
    enum Mask { AND, DEPOSIT_ZERO, NONE };
    const struct {
        Mask mask;
        uint32_t and_mask; // for AND
        int rotate;        // rotl or rotr
        uint32_t count;
        bool rewrite_x; // x changes between the mask and the rotation
        int want;
        bool reads_x; // else the masked value
    } cases[] = {
        {AND, 0xffff0000, INDEX_op_rotl_i32, 16, false, INDEX_op_shr_i32, true},
        {DEPOSIT_ZERO, 0, INDEX_op_rotl_i32, 16, false, INDEX_op_shr_i32, true},
        {AND, 0xffff0000, INDEX_op_rotr_i32, 16, false, INDEX_op_shr_i32, true},
        {AND, 0xffffff00, INDEX_op_rotr_i32, 8, false, INDEX_op_shr_i32, true},
        {AND, 0x0000ffff, INDEX_op_rotl_i32, 16, false, INDEX_op_shl_i32, false},
        {AND, 0x00ffffff, INDEX_op_rotl_i32, 8, false, INDEX_op_shl_i32, false},
        {AND, 0xffffff00, INDEX_op_rotl_i32, 8, false, INDEX_op_rotl_i32, false},
        {AND, 0xffff0000, INDEX_op_rotl_i32, 16, true, INDEX_op_shr_i32, false},
        {NONE, 0, INDEX_op_rotl_i32, 16, false, INDEX_op_rotl_i32, false},
    };
    for (const auto &c : cases) {
        h.init();
        TcgI32 x = h.g32[0], m = h.g32[1], out = h.g32[2];
        tcg_gen_ld_i32(x, h.env, 64);
        if (c.mask == AND)
            tcg_gen_andi_i32(m, x, int32_t(c.and_mask));
        else if (c.mask == DEPOSIT_ZERO)
            tcg_gen_deposit_i32(m, x, const_i32(0), 0, 16);
        else
            tcg_gen_mov_i32(m, x);
        if (c.rewrite_x)
            tcg_gen_ld_i32(x, h.env, 68);
        tcg_gen_op3(TcgOpcode(c.rotate), idx(out), idx(m), idx(const_i32(int32_t(c.count))));
        const std::vector<Op> ops = optimise();
        const Op &last = ops.back();
        EXPECT_EQ(last.opc, c.want) << last;
        EXPECT_EQ(last.args[1], c.reads_x ? idx(x) : idx(m)) << last;
    }
}

// A guest word load whose value goes on only in its low 16 bits (a word
// store, a word or byte deposit, an extension) is marked to load the word
// alone; not when anything reads more of it, nor when a global or a local
// temp takes it.
TEST_F(OptimizerTest, WordLoadsReadOnlyInTheirLowHalfAreMarked)
{
    enum Reader { STORE16, STORE8, DEPOSIT16, EXT8S, STORE32, MOVE_TO_GLOBAL, STORE16_THEN_ADD };
    const struct {
        Reader reader;
        int into; // 0: ordinary temp, 1: local temp, 2: global
        bool marked;
    } cases[] = {
        {STORE16, 0, true},  {STORE8, 0, true},          {DEPOSIT16, 0, true},        {EXT8S, 0, true},
        {STORE32, 0, false}, {MOVE_TO_GLOBAL, 0, false}, {STORE16_THEN_ADD, 0, false}, {STORE16, 1, false},
        {STORE16, 2, false},
    };
    for (bool sign : {true, false})
        for (const auto &c : cases) {
            h.init();
            TcgI32 t = c.into == 2 ? h.g32[3] : temp_new_i32(c.into), a = h.g32[1], g = h.g32[0];
            (sign ? tcg_gen_zorv_ld16s : tcg_gen_zorv_ld16u)(t, a, 1);
            switch (c.reader) {
            case STORE16: tcg_gen_zorv_st16(t, a, 1); break;
            case STORE8: tcg_gen_zorv_st8(t, a, 1); break;
            case DEPOSIT16: tcg_gen_deposit_i32(g, g, t, 0, 16); break;
            case EXT8S: tcg_gen_ext8s_i32(g, t); break;
            case STORE32: tcg_gen_zorv_st32(t, a, 1); break;
            case MOVE_TO_GLOBAL: tcg_gen_mov_i32(g, t); break;
            case STORE16_THEN_ADD:
                tcg_gen_zorv_st16(t, a, 1);
                tcg_gen_add_i32(g, g, t);
                break;
            }
            tcg_gen_exit_tb(0); // the globals are live
            const std::vector<Op> ops = optimise_and_prune();
            const int load = sign ? INDEX_op_zorv_ld16s : INDEX_op_zorv_ld16u;
            const auto it = std::find_if(ops.begin(), ops.end(), [&](const Op &op) { return op.opc == load; });
            ASSERT_NE(it, ops.end());
            EXPECT_EQ((it->args[2] & TCG_ACCESS_LOW_HALF) != 0, c.marked) << c.reader << " " << c.into << " " << sign;
        }
}

// A byte or word guest store of an extension (move.b or move.w of a data
// register, flags dead) stores the extension's source, and liveness drops the
// extension; not when the extension changes bits that the store writes, nor
// when the source was written after it.
TEST_F(OptimizerTest, NarrowStoresOfExtensionsStoreTheSource)
{
    const struct {
        int ext;
        int store_bits;
        bool rewrite_source;
        bool narrowed;
    } cases[] = {
        {INDEX_op_ext8s_i32, 8, false, true},
        {INDEX_op_ext8u_i32, 8, false, true},
        {INDEX_op_ext16s_i32, 16, false, true},
        {INDEX_op_ext16u_i32, 16, false, true},
        {INDEX_op_ext16s_i32, 8, false, true},
        {INDEX_op_ext8s_i32, 16, false, false},
        {INDEX_op_ext8u_i32, 16, false, false},
        {INDEX_op_ext8s_i32, 8, true, false},
    };
    for (const auto &c : cases) {
        h.init();
        TcgI32 d = h.g32[0], t = temp_new_i32(0);
        tcg_gen_op2(TcgOpcode(c.ext), uint64_t(t.index), idx(d));
        if (c.rewrite_source)
            tcg_gen_ld_i32(d, h.env, 16);
        if (c.store_bits == 8)
            tcg_gen_zorv_st8(t, h.g32[1], 1);
        else
            tcg_gen_zorv_st16(t, h.g32[1], 1);
        const std::vector<Op> ops = optimise_and_prune();
        const int store = c.store_bits == 8 ? INDEX_op_zorv_st8 : INDEX_op_zorv_st16;
        const Op want = {store, {c.narrowed ? idx(d) : uint64_t(t.index), idx(h.g32[1]), 1}};
        EXPECT_EQ(ops.back(), want) << tcg_op_defs[c.ext].name << " " << c.store_bits << " " << c.rewrite_source;
        EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [&](const Op &op) { return op.opc == c.ext; }),
                  c.narrowed ? 0 : 1)
            << tcg_op_defs[c.ext].name << " " << c.store_bits << " " << c.rewrite_source;
    }
}

// Masks and extensions of values whose bits are known: a copy when they
// change nothing, else the extension for a mask of low ones.
TEST_F(OptimizerTest, MasksOfKnownBits)
{
    enum Source { SETCOND, LD8U, SHR24, SAR16, PLAIN, CARRY64 };
    const struct {
        Source source;
        int op;        // applied to the source
        uint64_t mask; // the constant of an and
        int becomes;   // 0: a move
    } cases[] = {
        {SETCOND, INDEX_op_and_i32, 1, 0},
        {SETCOND, INDEX_op_ext8s_i32, 0, 0},
        {LD8U, INDEX_op_and_i32, 0xffff, 0},
        {LD8U, INDEX_op_ext8s_i32, 0, INDEX_op_ext8s_i32},
        {SHR24, INDEX_op_and_i32, 0xff, 0},
        {SHR24, INDEX_op_and_i32, 0x7f, INDEX_op_and_i32},
        {SAR16, INDEX_op_ext16s_i32, 0, 0},
        {SAR16, INDEX_op_ext8s_i32, 0, INDEX_op_ext8s_i32},
        {PLAIN, INDEX_op_and_i32, 0xff, INDEX_op_ext8u_i32},
        {PLAIN, INDEX_op_and_i32, 0xffff, INDEX_op_ext16u_i32},
        {CARRY64, INDEX_op_and_i64, 1, 0},
        {CARRY64, INDEX_op_and_i64, 0xffffffff, 0},
    };
    for (const auto &c : cases) {
        h.init();
        const bool w = c.source == CARRY64;
        const uint64_t x = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        const uint64_t out = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        const uint64_t k = w ? temp_new_i64(0).index : temp_new_i32(0).index;
        TcgI32 n = temp_new_i32(0);
        switch (c.source) {
        case SETCOND: tcg_gen_setcond_i32(TCG_COND_LT, TcgI32{int(x)}, h.g32[0], h.g32[1]); break;
        case LD8U: tcg_gen_zorv_ld8u(TcgI32{int(x)}, h.g32[0], 1); break;
        case SHR24: tcg_gen_movi_i32(n, 24); tcg_gen_shr_i32(TcgI32{int(x)}, h.g32[0], n); break;
        case SAR16: tcg_gen_movi_i32(n, 16); tcg_gen_sar_i32(TcgI32{int(x)}, h.g32[0], n); break;
        case PLAIN: tcg_gen_mov_i32(TcgI32{int(x)}, h.g32[0]); break;
        case CARRY64: {
            // The carry out of a 32-bit add computed at 64 bits.
            TcgI64 a = temp_new_i64(0), b = temp_new_i64(0);
            tcg_gen_extu_i32_i64(a, h.g32[0]);
            tcg_gen_extu_i32_i64(b, h.g32[1]);
            tcg_gen_add_i64(a, a, b);
            tcg_gen_shri_i64(TcgI64{int(x)}, a, 32);
            break;
        }
        }
        if (tcg_op_defs[c.op].n_in == 2) {
            tcg_gen_op2(TcgOpcode(w ? INDEX_op_movi_i64 : INDEX_op_movi_i32), k, c.mask);
            tcg_gen_op3(TcgOpcode(c.op), out, x, k);
        } else {
            tcg_gen_op2(TcgOpcode(c.op), out, x);
        }
        const std::vector<Op> ops = optimise();
        const int mov = w ? INDEX_op_mov_i64 : INDEX_op_mov_i32;
        Op want = c.becomes == 0 ? Op{mov, {out, x}} : Op{c.becomes, {out, x}};
        if (c.becomes == INDEX_op_and_i32)
            want.args.push_back(k);
        EXPECT_EQ(ops.back(), want) << int(c.source) << " " << tcg_op_defs[c.op].name << " " << c.mask;
    }
}

// Compares of a temp with itself fold; a constant first operand goes second
// with the condition swapped.
TEST_F(OptimizerTest, ComparesOfEqualOperandsAndConstantsFirst)
{
    const struct {
        TcgCondition cond;
        bool equal;           // else a constant first
        int setcond_result;   // of equal operands
        TcgCondition swapped; // with a constant first
    } cases[] = {
        {TCG_COND_LTU, true, 0, TCG_COND_LTU},  {TCG_COND_GEU, true, 1, TCG_COND_GEU},
        {TCG_COND_EQ, true, 1, TCG_COND_EQ},    {TCG_COND_GT, true, 0, TCG_COND_GT},
        {TCG_COND_LTU, false, 0, TCG_COND_GTU}, {TCG_COND_LE, false, 0, TCG_COND_GE},
        {TCG_COND_NE, false, 0, TCG_COND_NE},   {TCG_COND_GEU, false, 0, TCG_COND_LEU},
    };
    for (const auto &c : cases)
        for (bool branch : {false, true}) {
            h.init();
            TcgI32 x = temp_new_i32(0), k = temp_new_i32(0), r = temp_new_i32(0);
            const int label = label_new();
            tcg_gen_ld_i32(x, h.env, 0);
            tcg_gen_movi_i32(k, 29);
            TcgI32 first = c.equal ? x : k;
            if (branch)
                tcg_gen_brcond_i32(c.cond, first, x, label);
            else
                tcg_gen_setcond_i32(c.cond, r, first, x);
            const std::vector<Op> ops = optimise();
            Op want{0, {}};
            if (!c.equal)
                want = branch ? Op{INDEX_op_brcond_i32, {idx(x), idx(k), uint64_t(c.swapped), uint64_t(label)}}
                              : Op{INDEX_op_setcond_i32, {idx(r), idx(x), idx(k), uint64_t(c.swapped)}};
            else if (!branch)
                want = Op{INDEX_op_movi_i32, {idx(r), uint64_t(c.setcond_result)}};
            else if (c.setcond_result)
                want = Op{INDEX_op_br, {uint64_t(label)}};
            else
                want = Op{INDEX_op_movi_i32, {idx(k), 29}}; // the branch went
            EXPECT_EQ(ops.back(), want) << c.cond << " " << c.equal << " " << branch;
        }
}

} // namespace

// Chains of a shift by 1..3 and adds of values and constants become one
// zorv_lea whose offset wraps at 32 bits; the shift and adds go when nothing
// else reads them. A write of an input between the ops, a label between
// (another path may come in) or a sum of more than two values keeps them.
TEST_F(OptimizerTest, ShiftAddChainsBecomeOneLea)
{
    enum : uint64_t { NONE = ~0ull };
    struct Case {
        const char *name;
        // Builds the chain from x, y (globals) into r (a temp); t is another temp.
        void (*emit)(TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t);
        uint64_t base, index, shift, offset; // of the lea that remains, or base NONE
        int others;                          // shl, add and sub ops left
    } cases[] = {
        {"(d8,y,x*4)", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_shli_i32(t, x, 2);
             tcg_gen_add_i32(r, t, y);
             tcg_gen_addi_i32(r, r, -0x40);
         }, 1, 0, 2, 0xffffffc0, 0},
        {"base first, then the displacement into the same temp", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32) {
             tcg_gen_shli_i32(r, x, 3);
             tcg_gen_addi_i32(r, r, 8);
             tcg_gen_add_i32(r, y, r);
         }, 1, 0, 3, 8, 0},
        {"(x + c) << 2 wraps", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_addi_i32(t, x, 0x40000001);
             tcg_gen_shli_i32(t, t, 2);
             tcg_gen_add_i32(r, t, y);
         }, 1, 0, 2, 4, 0},
        {"x << 1 + c is x + x + c", [](TcgI32 r, TcgI32 x, TcgI32, TcgI32 t) {
             tcg_gen_shli_i32(t, x, 1);
             tcg_gen_addi_i32(r, t, int32_t(0x8000139a));
         }, 0, 0, 0, 0x8000139a, 0},
        {"x + y - c", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32) {
             tcg_gen_add_i32(r, x, y);
             tcg_gen_subi_i32(r, r, 2);
         }, 0, 1, 0, 0xfffffffe, 0},
        {"the shifted value stays live", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_shli_i32(t, x, 2);
             tcg_gen_add_i32(r, t, y);
             tcg_gen_st_i32(t, harness().env, offsetof(HarnessEnv, mem) + 8);
         }, 1, 0, 2, 0, 1},
        {"the index is written between", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_shli_i32(t, x, 2);
             tcg_gen_addi_i32(x, x, 1);
             tcg_gen_add_i32(r, t, y);
         }, NONE, 0, 0, 0, 3},
        {"the shifted value is rewritten in place", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32) {
             TcgI32 g = harness().g32[2];
             tcg_gen_shli_i32(g, x, 2);
             tcg_gen_shli_i32(g, g, 1);
             tcg_gen_add_i32(r, g, y);
         }, 1, 0, 3, 0, 2},
        {"a label between", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32) {
             TcgI32 g = harness().g32[2];
             tcg_gen_shli_i32(g, x, 2);
             tcg_gen_set_label(label_new());
             tcg_gen_add_i32(r, g, y);
         }, NONE, 0, 0, 0, 2},
        {"a shift by more than 3 in all", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_shli_i32(t, x, 2);
             tcg_gen_shli_i32(t, t, 2);
             tcg_gen_add_i32(r, t, y);
         }, NONE, 0, 0, 0, 3},
        {"three values", [](TcgI32 r, TcgI32 x, TcgI32 y, TcgI32 t) {
             tcg_gen_add_i32(t, x, y);
             tcg_gen_add_i32(r, t, harness().g32[3]);
         }, NONE, 0, 0, 0, 2},
    };
    for (const Case &c : cases) {
        h.init();
        TcgI32 r = temp_new_i32(0), t = temp_new_i32(0), x = h.g32[0], y = h.g32[1];
        c.emit(r, x, y, t);
        tcg_gen_st_i32(r, h.env, offsetof(HarnessEnv, mem));
        tcg_gen_exit_tb(0); // the globals are live to here
        const uint64_t regs[2] = {idx(x), idx(y)};
        int others = 0;
        std::vector<Op> leas;
        const std::vector<Op> ops = optimise_and_prune();
        for (const Op &op : ops) {
            others += op.opc == INDEX_op_shl_i32 || op.opc == INDEX_op_add_i32 || op.opc == INDEX_op_sub_i32;
            if (op.opc == INDEX_op_zorv_lea)
                leas.push_back(op);
        }
        EXPECT_EQ(others, c.others) << c.name;
        if (c.base == NONE) {
            EXPECT_TRUE(leas.empty()) << c.name << ": " << leas[0];
            continue;
        }
        ASSERT_EQ(leas.size(), 1u) << c.name;
        EXPECT_EQ(leas[0], (Op{INDEX_op_zorv_lea, {idx(r), regs[c.base], regs[c.index], c.shift, c.offset}})) << c.name;
    }
}

// Flag bits packed as c + 2 (v + 2 (z + 2 n)): a shift of a sum of two values
// and an add to that shifted sum take the sum as one value, so that each step
// is one lea and no shift or add is left.
TEST_F(OptimizerTest, ShiftsOfSumsOfTwoValuesBecomeLeas)
{
    TcgI32 n = h.g32[0], z = h.g32[1], v = h.g32[2], c = h.g32[3];
    TcgI32 f = n;
    std::vector<TcgI32> sums;
    for (TcgI32 low : {z, v, c}) {
        TcgI32 shifted = temp_new_i32(0), sum = temp_new_i32(0);
        tcg_gen_shli_i32(shifted, f, 1);
        tcg_gen_add_i32(sum, low, shifted);
        sums.push_back(sum);
        f = sum;
    }
    tcg_gen_st_i32(f, h.env, offsetof(HarnessEnv, mem));
    tcg_gen_exit_tb(0);
    std::vector<Op> leas;
    int others = 0;
    for (const Op &op : optimise_and_prune()) {
        others += op.opc == INDEX_op_shl_i32 || op.opc == INDEX_op_add_i32;
        if (op.opc == INDEX_op_zorv_lea)
            leas.push_back(op);
    }
    EXPECT_EQ(others, 0);
    const uint64_t expected[3][3] = {{idx(sums[0]), idx(z), idx(n)},
                                     {idx(sums[1]), idx(v), idx(sums[0])},
                                     {idx(sums[2]), idx(c), idx(sums[1])}};
    ASSERT_EQ(leas.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(leas[size_t(i)], (Op{INDEX_op_zorv_lea, {expected[i][0], expected[i][1], expected[i][2], 1, 0}}));
}
