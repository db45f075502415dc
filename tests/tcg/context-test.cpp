// Op stream and context: temps, call layout, op definitions.
#include <gtest/gtest.h>

#include "tcg/tcg-op.h"

namespace {

// Each test appends to the global op stream and then reads back temp indices or the words behind
// gen_opparam_ptr and gen_opc_ptr. Nothing is compiled or run, so the streams need not form a
// valid block.
class ContextTest : public ::testing::Test {
  protected:
    // The context is initialised before the globals are registered on it, and the block starts
    // last, so temps made by a test come after the globals.
    void SetUp() override
    {
        codegen_context_init(&tcg_ctx);
        env = global_reg_new_i64(TCG_AREG0, "env");
        d0 = global_mem_new_i32(TCG_AREG0, 0, "D0");
        codegen_block_start(&tcg_ctx);
    }
    TcgI64 env{};
    TcgI32 d0{};
};

TEST_F(ContextTest, FreedLocalTempIsReusedOnlyForTheSameKind)
{
    TcgI64 a = temp_new_i64(1);
    temp_free_i64(a);
    TcgI64 b = temp_new_i64(1);
    EXPECT_EQ(b.index, a.index);
    temp_free_i64(b);
    // The index is free again here, so c could take it but for being non-local, and d but for
    // being 32-bit.
    TcgI64 c = temp_new_i64(0);
    EXPECT_NE(c.index, a.index);
    TcgI32 d = temp_new_i32(1);
    EXPECT_NE(d.index, a.index);
}

TEST_F(ContextTest, CallWithTwoArgumentsAndNoResultTakesSixWords)
{
    TcgI32 a0 = temp_new_i32(0), a1 = temp_new_i32(0);
    TcgI64 fn = temp_new_i64(0);
    int args[] = {a0.index, a1.index};
    uint64_t *start = gen_opparam_ptr;
    emit_call_op(&tcg_ctx, fn.index, 0x30, 0, -1, 2, args);
    ASSERT_EQ(gen_opparam_ptr - start, 6);
    // Two arguments plus the function temp make 3. A result of -1 adds no word of its own.
    EXPECT_EQ(start[0], 3u);
    EXPECT_EQ(start[1], uint64_t(a0.index));
    EXPECT_EQ(start[2], uint64_t(a1.index));
    EXPECT_EQ(start[3], uint64_t(fn.index));
    EXPECT_EQ(start[4], 0x30u);
    // The last word is the op's whole length, itself included: 1 count, 2 arguments, 1 function, 1
    // flags, 1 length.
    EXPECT_EQ(start[5], 6u);
    EXPECT_EQ(gen_opc_ptr[-1], INDEX_op_call);
}

TEST_F(ContextTest, OpDefinitionCountsMatchTheEmitters)
{
    // Each emitter must write exactly n_args words of its op's definition.
    TcgI32 a = temp_new_i32(0), b = temp_new_i32(0);
    TcgI64 w = temp_new_i64(0);
    int label = label_new();
    struct Case {
        // One signature serves all rows, and the lambdas capture nothing, so they convert to plain
        // function pointers.
        void (*emit)(TcgI32, TcgI32, TcgI64, int);
        int op;
    } cases[] = {
        {[](TcgI32 x, TcgI32 y, TcgI64, int) { tcg_gen_add_i32(x, x, y); }, INDEX_op_add_i32},
        {[](TcgI32 x, TcgI32 y, TcgI64, int l) { tcg_gen_brcond_i32(TCG_COND_LT, x, y, l); }, INDEX_op_brcond_i32},
        {[](TcgI32 x, TcgI32 y, TcgI64, int) { tcg_gen_setcond_i32(TCG_COND_EQ, x, x, y); }, INDEX_op_setcond_i32},
        {[](TcgI32 x, TcgI32 y, TcgI64, int) { tcg_gen_div2_i32(x, y, x, y, x); }, INDEX_op_div2_i32},
        {[](TcgI32 x, TcgI32 y, TcgI64, int) { tcg_gen_deposit_i32(x, x, y, 8, 8); }, INDEX_op_deposit_i32},
        {[](TcgI32 x, TcgI32, TcgI64 e, int) { tcg_gen_ld16s_i32(x, e, 4); }, INDEX_op_ld16s_i32},
        {[](TcgI32 x, TcgI32, TcgI64 e, int) { tcg_gen_st_i32(x, e, 4); }, INDEX_op_st_i32},
        {[](TcgI32 x, TcgI32 y, TcgI64, int) { tcg_gen_zorv_st16(x, y, 1); }, INDEX_op_zorv_st16},
        {[](TcgI32, TcgI32 y, TcgI64 e, int) { tcg_gen_zorv_ld64(e, y, 1); }, INDEX_op_zorv_ld64},
        {[](TcgI32, TcgI32, TcgI64, int) { tcg_gen_exit_tb(0x1234); }, INDEX_op_exit_tb},
        {[](TcgI32, TcgI32, TcgI64, int) { tcg_gen_goto_tb(1); }, INDEX_op_goto_tb},
        {[](TcgI32, TcgI32, TcgI64 e, int) { tcg_gen_bswap64_i64(e, e); }, INDEX_op_bswap64_i64},
    };
    for (const Case &c : cases) {
        // The stream is not reset between rows, so the words are counted from here. An emitter
        // that produced a second op would fail one of the checks below.
        uint64_t *start = gen_opparam_ptr;
        c.emit(a, b, w, label);
        EXPECT_EQ(gen_opc_ptr[-1], c.op) << tcg_op_defs[c.op].name;
        EXPECT_EQ(gen_opparam_ptr - start, tcg_op_defs[c.op].n_args) << tcg_op_defs[c.op].name;
    }
}

} // namespace
