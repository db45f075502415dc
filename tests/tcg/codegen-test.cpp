// Code-generation driver: liveness, fatal limits, search mode, emission bounds,
// and the op dump.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tcg/i386/tcg-target.h"
#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"
#include "util/debug-log.h"

using namespace tcgtest;

extern "C" uint64_t codegen_test_pure_helper(uint64_t a) { return a * 3; }

// Helpers that overwrite every vector register, as any called function may.
static void clobber_vector_registers()
{
    asm volatile("vpcmpeqd %%xmm0,%%xmm0,%%xmm0\n"
                 ".irp r,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n vmovdqa %%xmm0,%%xmm\\r\n.endr"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                     "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
extern "C" uint64_t codegen_test_clobbering_f64_helper(void *, uint64_t, uint64_t)
{
    clobber_vector_registers();
    return 0x4045000000000000ull; // 42.0
}
extern "C" void codegen_test_clobbering_call(void) { clobber_vector_registers(); }
extern "C" uint64_t codegen_test_add_helper(void *, uint64_t a, uint64_t b)
{
    double x, y;
    memcpy(&x, &a, 8);
    memcpy(&y, &b, 8);
    x += y;
    memcpy(&a, &x, 8);
    return a;
}
extern "C" uint64_t codegen_test_to_i32_helper(void *, uint64_t a)
{
    double x;
    memcpy(&x, &a, 8);
    return uint32_t(int32_t(x));
}

namespace {

uint64_t f64(double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

class CodegenTest : public ::testing::Test {
  protected:
    void SetUp() override { h.init(); }
    // Dumps the stream through the debug log and returns the text.
    static std::string dump()
    {
        FILE *f = tmpfile();
        FILE *saved = zorv_logfile;
        zorv_logfile = f;
        ops_dump(&tcg_ctx);
        zorv_logfile = saved;
        std::string text;
        rewind(f);
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            text += buf;
        fclose(f);
        return text;
    }
    // A double in guest memory (big-endian), by its bits.
    void put(uint32_t at, uint64_t v) const
    {
        v = __builtin_bswap64(v);
        memcpy(h.guest_mem + at, &v, 8);
    }
    uint64_t get(uint32_t at) const
    {
        uint64_t v;
        memcpy(&v, h.guest_mem + at, 8);
        return __builtin_bswap64(v);
    }
    Harness &h = harness();
    HarnessEnv env{};
};

TEST_F(CodegenTest, DumpFormat)
{
    helper_register((const void *)codegen_test_pure_helper, "x");
    TcgI64 f = temp_new_i64(0);
    TcgI32 t = temp_new_i32(0), l = temp_new_i32(1);
    int label = label_new();
    tcg_gen_debug_insn_start(0x1000);
    tcg_gen_movi_i64(f, int64_t(uintptr_t(codegen_test_pure_helper)));
    tcg_gen_movi_i32(t, -2);
    tcg_gen_debug_insn_start(0x1002);
    int args[] = {t.index, -1};
    emit_call_op(&tcg_ctx, f.index, CALL_FLAG_PURE, 0, l.index, 2, args);
    tcg_gen_brcond_i32(TCG_COND_GEU, h.g32[0], l, label);
    tcg_gen_op4(INDEX_op_setcond_i32, t.index, t.index, l.index, 12);
    tcg_gen_deposit_i32(t, t, h.g32[1], 8, 8);
    tcg_gen_exit_tb(0x40);
    EXPECT_EQ(dump(), " ---- 0x1000\n"
                      " movi_i64 tmp0,$x\n"
                      " movi_i32 tmp1,$0xfffffffe\n"
                      "\n ---- 0x1002\n"
                      " call tmp0,$0x10,$1,loc2,tmp1,<dummy>\n"
                      " brcond_i32 G0,loc2,geu,$0x0\n"
                      " setcond_i32 tmp1,tmp1,loc2,$0xc\n"
                      " deposit_i32 tmp1,tmp1,G1,$0x8,$0x8\n"
                      " exit_tb $0x40\n");
}

TEST_F(CodegenTest, DeadPureCallsAndDeadOpsDisappear)
{
    TcgI32 unused = temp_new_i32(0), dead = temp_new_i32(0);
    TcgI64 x = temp_new_i64(0);
    int args[] = {h.g64[0].index};
    tcg_gen_call((const void *)codegen_test_pure_helper, CALL_FLAG_PURE | CALL_FLAG_NO_GLOBALS, x.index, 1, args);
    tcg_gen_add_i32(dead, h.g32[0], h.g32[1]);
    tcg_gen_mov_i32(unused, dead);
    // A call with side effects stays, even with its result unused.
    tcg_gen_call((const void *)codegen_test_pure_helper, 0, x.index, 1, args);
    tcg_gen_exit_tb(0);
    ASSERT_GT(h.compile(), 0);
    std::string text = dump();
    // The pure call keeps its words (first and last replaced by the length),
    // like the dead add and the movi of its function.
    EXPECT_EQ(text, " nopn $0x2,$0x2\n"
                    " nopn $0x6,$0x15,$0xd,$0x16,$0x30,$0x6\n"
                    " nopn $0x3,$0x1,$0x3\n"
                    " nopn $0x2,$0x2\n"
                    " movi_i64 tmp3,$0x" +
                        [] {
                            char b[32];
                            snprintf(b, sizeof b, "%lx", (unsigned long)uintptr_t(codegen_test_pure_helper));
                            return std::string(b);
                        }() +
                        "\n call tmp3,$0x0,$1,tmp2,W0\n"
                        " exit_tb $0x0\n"
                        " end \n");
}

// A fatal error names the file that gave up, from its tcg/ directory on and
// without the extension, whatever the path the build gave the compiler.
TEST(CodegenFatal, NamesTheSourceFileFromItsTcgDirectory)
{
    static constexpr auto absolute = codegen_source_tag("/work/tree/tcg/regalloc.cpp");
    static constexpr auto back_end = codegen_source_tag("/work/tree/tcg/i386/tcg-target.cpp");
    static constexpr auto relative = codegen_source_tag("../tcg/tcg.cpp");
    static constexpr auto tcg_above = codegen_source_tag("/src/tcg/zorv.v2/tcg/op-stream.h");
    static constexpr auto bare = codegen_source_tag("tcg/labels.cpp");
    EXPECT_STREQ(absolute.text, "tcg/regalloc");
    EXPECT_STREQ(back_end.text, "tcg/i386/tcg-target");
    EXPECT_STREQ(relative.text, "tcg/tcg");
    EXPECT_STREQ(tcg_above.text, "tcg/op-stream");
    EXPECT_STREQ(bare.text, "tcg/labels");
}

TEST_F(CodegenTest, TooManyTempsIsFatal)
{
    EXPECT_DEATH(
        {
            for (int i = tcg_ctx.global_count; i <= TCG_MAX_TEMPS; i++)
                temp_new_i32(i & 1);
        },
        "tcg/tcg:[0-9]+: tcg fatal error\n");
}

TEST_F(CodegenTest, TheSpillFrameHoldsAtMost128Slots)
{
    auto build = [this](int locals) {
        h.block_start();
        std::vector<TcgI32> t;
        for (int i = 0; i < locals; i++) {
            t.push_back(temp_new_i32(1));
            tcg_gen_movi_i32(t.back(), 0x1000 + i);
        }
        tcg_gen_set_label(label_new()); // every local goes to its slot here
        for (int i = 0; i < locals; i++)
            tcg_gen_add_i32(h.g32[0], h.g32[0], t[size_t(i)]);
        tcg_gen_exit_tb(0);
        return h.compile();
    };
    ASSERT_GT(build(128), 0);
    h.run(&env);
    EXPECT_EQ(env.g32[0], uint32_t(128 * 0x1000 + 127 * 128 / 2));
    EXPECT_DEATH(build(129), "tcg/regalloc:[0-9]+: tcg fatal error\n");
}

// Search mode maps a host offset to the op whose code contains it, without
// writing to the live code (made read-only here).
TEST_F(CodegenTest, SearchFindsTheOpOfAnOffsetAndLeavesTheCodeAlone)
{
    TcgI32 fix = global_reg_new_i32(TCG_REG_RBX, "fix");
    auto build = [&] {
        h.block_start();
        tcg_gen_debug_insn_start(0x100);  // op 0
        tcg_gen_addi_i32(fix, fix, 1);      // ops 1, 2: add $1,%ebx, 3 bytes at 0
        tcg_gen_addi_i32(fix, fix, 0x10);   // ops 3, 4: 3 bytes at 3
        tcg_gen_addi_i32(fix, fix, 0x1000); // ops 5, 6: 6 bytes at 6
        tcg_gen_exit_tb(0x99);              // op 7 at 12
        *gen_opc_ptr = INDEX_op_end;
    };
    build();
    int size = h.compile();
    ASSERT_GT(size, 12);
    std::vector<uint8_t> live(h.code, h.code + size);
    auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    auto *start = reinterpret_cast<void *>(uintptr_t(h.code) & ~(page - 1));
    ASSERT_EQ(mprotect(start, page, PROT_READ | PROT_EXEC), 0);
    struct {
        long offset;
        int op;
    } cases[] = {{0, 2}, {2, 2}, {3, 4}, {5, 4}, {6, 6}, {11, 6}, {12, 7}, {size - 1, 7}, {size, -1}};
    for (const auto &c : cases) {
        build();
        EXPECT_EQ(codegen_search_pc(&tcg_ctx, h.code, c.offset), c.op) << c.offset;
    }
    mprotect(start, page, PROT_READ | PROT_WRITE | PROT_EXEC);
    EXPECT_EQ(0, memcmp(live.data(), h.code, live.size()));
}

// A block whose code would pass the end of the buffer is refused before
// anything is written there.
TEST_F(CodegenTest, EmissionStopsAtTheEndOfTheBuffer)
{
    auto build = [&] {
        h.block_start();
        for (int i = 0; i < 150; i++) {
            tcg_gen_addi_i32(h.g32[i % N_G32], h.g32[(i + 1) % N_G32], 0x12345);
            tcg_gen_xori_i64(h.g64[i % N_G64], h.g64[(i + 2) % N_G64], 0x7654321);
        }
        tcg_gen_exit_tb(0);
        *gen_opc_ptr = INDEX_op_end;
    };
    build();
    tcg_ctx.code_end = h.code + h.code_size;
    int full = codegen_generate(&tcg_ctx, h.code);
    ASSERT_GT(full, 2000);
    memset(h.code, 0xcc, size_t(full) + 64);
    build();
    tcg_ctx.code_end = h.code + full - 1;
    EXPECT_EQ(codegen_generate(&tcg_ctx, h.code), -1);
    for (int i = full - 1; i < full + 64; i++)
        ASSERT_EQ(h.code[i], 0xcc) << i;
    tcg_ctx.code_end = nullptr;
}

// Doubles loaded into and stored from vector registers byte-swap there with a
// control kept in a register: a helper call or an FP slow path (both may
// overwrite every vector register) in between must not leave the next swap
// with a stale control. Each value goes to guest memory and is read back.
TEST_F(CodegenTest, DoubleSwapsInVectorRegistersSurviveCallsAndSlowPaths)
{
    if (!(tcg_op_defs[INDEX_op_zorv_ld64].args_ct[0].regs & TCG_TARGET_VECTOR_REGS))
        GTEST_SKIP() << "the host has no vector path for guest doubles";
    struct Case {
        bool call;       // a helper call between the two sums
        uint64_t first;  // 0.0 takes the slow path (its helper gives 42.0)
    };
    const Case cases[] = {{false, 0}, {true, 0}, {true, 0x3FF8000000000000ull}, {false, 0x3FF8000000000000ull}};
    for (const Case &c : cases) {
        h.block_start();
        const auto sum = [&](uint32_t from, uint32_t to) {
            TcgI32 a = temp_new_i32(0), b = temp_new_i32(0);
            TcgI64 v = temp_new_i64(0), r = temp_new_i64(0), scratch = temp_new_i64(0);
            tcg_gen_movi_i32(a, int32_t(from));
            tcg_gen_movi_i32(b, int32_t(to));
            tcg_gen_zorv_ld64(v, a, 1);
            tcg_gen_zorv_f64_arith(r, scratch, v, v, TcgF64Op(TCG_F64_ADD | TCG_F64_STATUS_KNOWN),
                                   (const void *)codegen_test_clobbering_f64_helper, offsetof(HarnessEnv, mem));
            tcg_gen_zorv_st64(r, b, 1);
        };
        sum(0x100, 0x108);
        if (c.call)
            tcg_gen_call((const void *)codegen_test_clobbering_call, CALL_FLAG_NO_GLOBALS, -1, 0, nullptr);
        sum(0x110, 0x118);
        tcg_gen_exit_tb(0);
        ASSERT_GT(h.compile(), 0);
        put(0x100, c.first);
        put(0x110, 0x4004000000000000ull); // 2.5
        h.run(&env);
        SCOPED_TRACE(testing::Message() << "call " << c.call << std::hex << " first " << c.first);
        EXPECT_EQ(get(0x108), c.first ? 0x4008000000000000ull : 0x4045000000000000ull);
        EXPECT_EQ(get(0x118), 0x4014000000000000ull); // 5.0
        std::string code = disassembly_text(h.code, h.code_size);
        EXPECT_NE(code.find("vpshufb"), std::string::npos) << code;
    }
}

// Doubles kept in every vector register the allocator hands out, across an
// FP add on its careful path (the status has no inexact accrued yet, so the
// exactness check runs) and across conversions to and from integers: the back
// end's own scratch vector registers hold none of them, and all survive.
TEST_F(CodegenTest, DoublesInVectorRegistersSurviveTheBackEndsScratchUse)
{
    constexpr int kValues = 15;
    const intptr_t status = offsetof(HarnessEnv, mem); // all zero: nearest, nothing accrued
    h.block_start();
    TcgI64 v[kValues];
    for (int i = 0; i < kValues; i++) {
        TcgI32 a = temp_new_i32(0);
        TcgI64 x = temp_new_i64(0), scratch = temp_new_i64(0);
        v[i] = temp_new_i64(0);
        tcg_gen_movi_i32(a, 0x200 + 8 * i);
        tcg_gen_zorv_ld64(x, a, 1);
        tcg_gen_zorv_f64_arith(v[i], scratch, x, x, TcgF64Op(TCG_F64_ADD | TCG_F64_STATUS_KNOWN),
                               (const void *)codegen_test_add_helper, status);
    }
    TcgI32 a = temp_new_i32(0);
    TcgI64 sum = temp_new_i64(0), scratch = temp_new_i64(0), bits = temp_new_i64(0), integer = temp_new_i64(0),
           back = temp_new_i64(0);
    tcg_gen_zorv_f64_arith(sum, scratch, v[0], v[1], TCG_F64_ADD, (const void *)codegen_test_add_helper, status);
    tcg_gen_movi_i32(a, 0x300);
    tcg_gen_zorv_ld64(bits, a, 1);
    tcg_gen_zorv_f64_convert(integer, bits, TCG_F64_TO_I32, (const void *)codegen_test_to_i32_helper, status);
    tcg_gen_zorv_f64_convert(back, integer, TCG_F64_FROM_I32, nullptr, status);
    for (int i = 0; i < kValues; i++) {
        tcg_gen_movi_i32(a, 0x400 + 8 * i);
        tcg_gen_zorv_st64(v[i], a, 1);
    }
    tcg_gen_movi_i32(a, 0x500);
    tcg_gen_zorv_st64(sum, a, 1);
    tcg_gen_movi_i32(a, 0x508);
    tcg_gen_zorv_st64(back, a, 1);
    tcg_gen_exit_tb(0);
    ASSERT_GT(h.compile(), 0);
    for (int i = 0; i < kValues; i++)
        put(0x200 + 8 * uint32_t(i), f64(1.25 + i));
    put(0x300, f64(-7.0));
    h.run(&env);
    for (int i = 0; i < kValues; i++)
        EXPECT_EQ(get(0x400 + 8 * uint32_t(i)), f64(2.5 + 2 * i)) << "value " << i;
    EXPECT_EQ(get(0x500), f64(7.0));
    EXPECT_EQ(get(0x508), f64(-7.0));
}

} // namespace
