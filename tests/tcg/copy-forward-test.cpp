// Reads redirected to values already in registers: a constant guest address
// set again takes the temp that still holds it. Checked by the code (how
// often the constant is materialised) and by running it.
#include <gtest/gtest.h>

#include "tests/tcg/harness.h"

using namespace tcgtest;

extern "C" void copy_forward_test_call(void) {}

namespace {

class CopyForwardTest : public ::testing::Test {
  protected:
    void SetUp() override { h.init(); }
    // Compiles the stream, runs it on env and returns the code's text.
    std::string compile_and_run()
    {
        int size = h.compile();
        EXPECT_GT(size, 0);
        if (size <= 0)
            return "";
        h.run(&env);
        return disassembly_text(h.code, size_t(size));
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    Harness &h = harness();
    HarnessEnv env{};
};

// A word loaded from a constant guest address, changed and stored back
// there: the address goes into a register once, also when its second movi
// is into the first one's temp; twice when the first temp is set to another
// value before (or after) the second movi and before the store, or a label
// or call comes between. Memory holds the sum either way.
TEST_F(CopyForwardTest, AConstantGuestAddressSetAgainIsMaterialisedOnce)
{
    enum Temp { OTHER_TEMP, SAME_TEMP, FIRST_REWRITTEN, FIRST_REWRITTEN_AFTER };
    enum Between { NOTHING, CALL, LABEL };
    const struct {
        Temp temp;
        Between between;
        int materialised;
    } cases[] = {
        {OTHER_TEMP, NOTHING, 1}, {SAME_TEMP, NOTHING, 1}, {FIRST_REWRITTEN, NOTHING, 2},
        {FIRST_REWRITTEN_AFTER, NOTHING, 2}, {OTHER_TEMP, LABEL, 2}, {OTHER_TEMP, CALL, 2},
        {SAME_TEMP, CALL, 2},
    };
    constexpr uint32_t kAddress = 0x234;
    for (const auto &c : cases) {
        h.init();
        TcgI32 a = temp_new_i32(0), k = temp_new_i32(0), b = c.temp == SAME_TEMP ? a : temp_new_i32(0);
        tcg_gen_movi_i32(a, kAddress);
        tcg_gen_zorv_ld32(h.g32[2], a, 1);
        tcg_gen_movi_i32(k, 6);
        tcg_gen_add_i32(h.g32[3], h.g32[2], k);
        if (c.temp == FIRST_REWRITTEN) {
            tcg_gen_movi_i32(a, 0x10);
            tcg_gen_add_i32(h.g32[7], h.g32[7], a);
        }
        if (c.between == LABEL)
            tcg_gen_set_label(label_new());
        else if (c.between == CALL)
            tcg_gen_call(reinterpret_cast<const void *>(&copy_forward_test_call), 0, -1, 0, nullptr);
        tcg_gen_movi_i32(b, kAddress);
        if (c.temp == FIRST_REWRITTEN_AFTER) {
            tcg_gen_movi_i32(a, 0x10);
            tcg_gen_add_i32(h.g32[7], h.g32[7], a);
        }
        tcg_gen_zorv_st32(h.g32[3], b, 1);
        tcg_gen_exit_tb(0);
        env = HarnessEnv{};
        const uint32_t word = 0x7ffffffd;
        const uint32_t big_endian = __builtin_bswap32(word);
        memcpy(h.guest_mem + kAddress, &big_endian, 4);
        const std::string text = compile_and_run();
        EXPECT_EQ(count(text, "$0x234,"), c.materialised) << int(c.temp) << " " << int(c.between) << "\n" << text;
        uint32_t stored;
        memcpy(&stored, h.guest_mem + kAddress, 4);
        EXPECT_EQ(__builtin_bswap32(stored), word + 6) << int(c.temp) << " " << int(c.between);
        EXPECT_EQ(env.g32[2], word);
        EXPECT_EQ(env.g32[7], c.temp == FIRST_REWRITTEN || c.temp == FIRST_REWRITTEN_AFTER ? 0x10u : 0u);
    }
}

} // namespace
