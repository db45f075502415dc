// Optimiser: constant folding, identities, copies and what stops them.
#include <gtest/gtest.h>

#include <algorithm>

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
    enum Result { ZERO, COPY, KEPT };
    // A second input of SAME stands for the first input itself.
    constexpr uint64_t SAME = 0x5a5a5a5a5a5a5a5aull;
    struct {
        int opc;
        uint64_t constant;
        Result result;
    } cases[] = {
        {INDEX_op_and_i32, 0, ZERO},
        {INDEX_op_and_i32, 0xffffffff, COPY},
        {INDEX_op_and_i64, 0xffffffff, KEPT},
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
// writes the destination and reads it.
TEST_F(OptimizerTest, MoveBetweenGlobalsFoldsIntoTheAddAfterIt)
{
    const uint64_t d = idx(h.g32[1]), src = idx(h.g32[0]), o = idx(h.g32[2]);
    const struct {
        uint64_t out, a, b;
        bool marker; // an instruction marker in between
        uint64_t want_a, want_b; // the add after folding; 0: not folded
    } cases[] = {
        {d, d, o, false, src, o}, {d, o, d, true, o, src}, {d, d, d, false, src, src},
        {o, d, o, false, 0, 0},   {d, o, o, false, 0, 0},
    };
    for (const auto &c : cases) {
        h.init();
        tcg_gen_mov_i32(TcgI32{int(d)}, TcgI32{int(src)});
        if (c.marker)
            tcg_gen_debug_insn_start(0x100);
        tcg_gen_add_i32(TcgI32{int(c.out)}, TcgI32{int(c.a)}, TcgI32{int(c.b)});
        std::vector<Op> ops = optimise();
        const Op &add = ops.back();
        if (c.want_a) {
            EXPECT_EQ(ops.front().opc, c.marker ? INDEX_op_debug_insn_start : INDEX_op_add_i32);
            EXPECT_EQ(add, (Op{INDEX_op_add_i32, {c.out, c.want_a, c.want_b}}));
        } else {
            EXPECT_EQ(ops.front(), (Op{INDEX_op_mov_i32, {d, src}}));
            EXPECT_EQ(add, (Op{INDEX_op_add_i32, {c.out, c.a, c.b}}));
        }
    }
}

} // namespace
