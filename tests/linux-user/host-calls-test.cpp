// Simulator calls and semihosting requests whose effect the guest cannot see:
// the fatal unknown numbers and the debugger's reply to a forwarded request.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "linux-user/guest-memory.h"
#include "linux-user/semihosting.h"
#include "linux-user/task-state.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

TEST(HostCalls, UnknownNumbersAreFatalWithOneNewline)
{
    M68kCpuState *env = test_cpu();
    env->aregs[7] = map_guest(8192, PROT_READ | PROT_WRITE) + 4096;
    EXPECT_EXIT(m68k_sim_syscall(env, 2), testing::KilledBySignal(SIGABRT),
                "zorv: fatal: Unsupported m68k sim syscall 2\n[^\n]");
    env->dregs[1] = env->aregs[7];
    EXPECT_EXIT(m68k_semihosting_call(env, 14), testing::KilledBySignal(SIGABRT),
                "zorv: fatal: Unsupported semihosting syscall 14\n[^\n]");
}

TEST(HostCalls, DebuggerReplyFillsResultAndErrorOnly)
{
    M68kCpuState *env = test_cpu();
    uint32_t block = map_guest(8192, PROT_READ | PROT_WRITE);
    for (uint32_t i = 0; i < 4; i++)
        put_guest_u32(block + 4 * i, 0xaaaaaaaa);
    env->dregs[1] = block;
    semihosting_debugger_reply(env, 0xffffffff, 2);
    const uint32_t want[] = {0xffffffff, 2, 0xaaaaaaaa, 0xaaaaaaaa};
    for (uint32_t i = 0; i < 4; i++) {
        uint32_t v = 0;
        EXPECT_TRUE(get_guest_u32(block + 4 * i, &v));
        EXPECT_EQ(v, want[i]) << i;
    }
    // A block the guest cannot write is left alone.
    env->dregs[1] = 0;
    semihosting_debugger_reply(env, 5, 0);
}

} // namespace
