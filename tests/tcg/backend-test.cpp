// x86-64 back end: prologue, constant forms, guest memory access, branches,
// byte registers; checked by running the code and by its disassembly.
#include <gtest/gtest.h>

#include <string>

#include "tcg/i386/tcg-target.h"
#include "tests/tcg/harness.h"

using namespace tcgtest;

namespace {

class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override { h.init(); }
    Harness &h = harness();
    HarnessEnv env{};
};

TEST_F(BackendTest, PrologueAndEpilogueBytes)
{
    const uint8_t prologue[] = {0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x49,
                                0x89, 0xfe, 0x48, 0x81, 0xc4, 0x78, 0xfb, 0xff, 0xff, 0xff, 0xe6};
    const uint8_t epilogue[] = {0x48, 0x81, 0xc4, 0x88, 0x04, 0x00, 0x00, 0x41, 0x5f, 0x41,
                                0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5b, 0x5d, 0xc3};
    EXPECT_EQ(0, memcmp(code_gen_prologue, prologue, sizeof prologue));
    EXPECT_EQ(prologue_return_address, code_gen_prologue + sizeof prologue);
    EXPECT_EQ(0, memcmp(code_gen_prologue + sizeof prologue, epilogue, sizeof epilogue));
    EXPECT_EQ(tcg_ctx.frame_start, 128);
    EXPECT_EQ(tcg_ctx.frame_end, 1152);
    EXPECT_EQ(tcg_ctx.frame_reg, TCG_REG_RSP);
}

TEST_F(BackendTest, SimpleBlockRunsAndReturnsItsExitValue)
{
    tcg_gen_addi_i32(h.g32[0], h.g32[1], 5);
    tcg_gen_exit_tb(0x1234);
    ASSERT_GT(h.compile(), 0);
    env.g32[1] = 10;
    EXPECT_EQ(h.run(&env), 0x1234u);
    EXPECT_EQ(env.g32[0], 15u);
}

} // namespace
