// Guest signals below the guest programs: set and siginfo conversions,
// queueing rules, frame layouts against the m68k Linux ones, sigreturn, and
// the deaths that a bad frame or an emulator fault must cause.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "linux-user/guest-memory.h"
#include "linux-user/signal-emulation.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

constexpr int RW = PROT_READ | PROT_WRITE;

TEST(SignalSets, GuestBitsUnderGuestNumbers)
{
    // host signal, guest word, guest bit
    static const struct {
        int host;
        int word;
        uint32_t bit;
    } cases[] = {
        {SIGHUP, 0, 1u << 0}, {SIGUSR1, 0, 1u << 9}, {31, 0, 1u << 30},
        {64, 0, 1u << 31},    {35, 1, 1u << 2},      {32, 1, 1u << 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        sigset_t set, back;
        sigemptyset(&set);
        set.__val[0] = 1ul << (c.host - 1);
        uint32_t words[2];
        host_sigset_to_guest_words(words, &set);
        EXPECT_EQ(words[c.word], c.bit);
        EXPECT_EQ(words[1 - c.word], 0u);
        uint32_t be[2];
        host_sigset_to_guest(be, &set);
        EXPECT_EQ(load_be32(&be[c.word]), c.bit);
        guest_sigset_to_host(&back, be);
        EXPECT_EQ(back.__val[0], set.__val[0]);
    }
    EXPECT_EQ(host_signal_to_guest(32), 64);
    EXPECT_EQ(guest_signal_to_host(64), 32);
    EXPECT_EQ(host_signal_to_guest(70), 70);
}

TEST(SignalSiginfo, FieldsByKind)
{
    // signal: which of offsets 12, 16, 20 the big-endian record carries
    static const struct {
        int sig;
        bool f12, f16, f20;
    } cases[] = {
        {11, true, false, false}, {4, true, false, false}, {29, false, true, false},
        {35, true, true, true},   {10, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sig);
        GuestSiginfo in, out;
        memset(&in, 0, sizeof in);
        memset(&out, 0, sizeof out);
        in = {c.sig, 5, -1, 0x1234, 0x5678, 0x9abc, {}};
        swap_guest_siginfo(&out, &in);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&out);
        EXPECT_EQ(load_be32(p), static_cast<uint32_t>(c.sig));
        EXPECT_EQ(load_be32(p + 4), 5u);
        EXPECT_EQ(load_be32(p + 8), 0xffffffffu);
        EXPECT_EQ(load_be32(p + 12), c.f12 ? 0x1234u : 0u);
        EXPECT_EQ(load_be32(p + 16), c.f16 ? 0x5678u : 0u);
        EXPECT_EQ(load_be32(p + 20), c.f20 ? 0x9abcu : 0u);
    }
}

// A handler action for sig on the test CPU, and a clean queue.
class SignalQueue : public testing::Test {
  protected:
    void SetUp() override
    {
        GuestTaskState *task = guest_task(test_cpu());
        memset(task->sigtab, 0, sizeof task->sigtab);
        init_task(task);
        task->signal_pending = 0;
        stack = map_guest(4 * 8192, RW);
        memset(guest_sigactions, 0, sizeof guest_sigactions);
        // Frames left without a sigreturn keep their signals blocked.
        sigset_t none;
        sigemptyset(&none);
        guest_mask_change(SIG_SETMASK, &none, nullptr);
    }
    void handle(int sig, uint32_t flags)
    {
        guest_sigactions[sig - 1] = {0x1000, flags, 0, {0, 0}};
    }
    static int queue(int sig, int value = 0)
    {
        GuestSiginfo info;
        memset(&info, 0, sizeof info);
        info.si_signo = sig;
        info.si_code = -1;
        info.field20 = value;
        return enqueue_guest_signal(test_cpu(), sig, &info);
    }
    uint32_t stack = 0;
};

TEST_F(SignalQueue, OrdinaryOnceRealTimeInOrder)
{
    handle(10, 0);
    handle(35, 0);
    EXPECT_EQ(queue(10), 1);
    EXPECT_EQ(queue(10), 0);
    for (int v = 1; v <= 3; v++)
        EXPECT_EQ(queue(35, v), 1);
    SignalSlot *slot = &guest_task(test_cpu())->sigtab[34];
    int n = 0;
    for (QueuedSignal *e = slot->first; e; e = e->next)
        EXPECT_EQ(e->info.field20, ++n);
    EXPECT_EQ(n, 3);
    // Ignored and harmless defaults are dropped at once.
    guest_sigactions[11] = {GUEST_SIG_IGN, 0, 0, {0, 0}};
    EXPECT_EQ(queue(12), 0);
    EXPECT_EQ(queue(17), 0);
}

TEST_F(SignalQueue, EmptyPoolRefuses)
{
    handle(40, 0);
    EXPECT_EQ(queue(40), 1);
    for (int i = 0; i < SIGNAL_QUEUE_POOL; i++)
        ASSERT_EQ(queue(40), 1);
    EXPECT_EQ(queue(40), -11);
}

// Delivery builds the m68k Linux frame; sigreturn takes back what the
// layout says it keeps.
TEST_F(SignalQueue, PlainFrameAndSigreturn)
{
    M68kCpuState *env = test_cpu();
    handle(2, 0);
    handle(10, 0);
    uint32_t sp = stack + 4 * 8192 - 0x100;
    env->aregs[7] = sp;
    env->PC = 0x2000;
    env->dregs[0] = 0xd0;
    env->dregs[1] = 0xd1;
    env->dregs[2] = 0xd2;
    env->aregs[0] = 0xa0;
    env->aregs[1] = 0xa1;
    env->fregs[3] = 0x400921fb54442d18ull;
    env->SR = 0x15;
    queue(10);
    queue(2);
    deliver_pending_signals(env);
    uint32_t f = env->aregs[7];
    EXPECT_EQ(env->PC, 0x1000u);
    ASSERT_LT(f, sp - 60);
    EXPECT_EQ(f % 8, 0u);
    const unsigned char *p = static_cast<const unsigned char *>(g2h(f));
    EXPECT_EQ(load_be32(p), f + 16);
    EXPECT_EQ(load_be32(p + 4), 2u);  // the lower number first
    EXPECT_EQ(load_be32(p + 12), f + 28);
    EXPECT_EQ(load_be32(p + 16), 0x70774e40u);
    EXPECT_EQ(load_be32(p + 32), sp);
    EXPECT_EQ(load_be32(p + 36), 0xd0u);
    EXPECT_EQ(load_be16(p + 52), 0x15u);
    EXPECT_EQ(load_be32(p + 54), 0x2000u);
    // The handler changes everything, then returns through the code.
    for (int i = 0; i < 8; i++)
        env->dregs[i] = env->aregs[i] = 0xee;
    env->fregs[3] = 0;
    env->SR = 0;
    env->aregs[7] = f + 4;
    EXPECT_EQ(guest_sigreturn(env), 0xd0u);
    EXPECT_EQ(env->aregs[7], sp);
    EXPECT_EQ(env->dregs[1], 0xd1u);
    EXPECT_EQ(env->dregs[2], 0xeeu);
    EXPECT_EQ(env->aregs[0], 0xa0u);
    EXPECT_EQ(env->aregs[1], 0xa1u);
    EXPECT_EQ(env->PC, 0x2000u);
    EXPECT_EQ(env->SR, 0x15u);
    EXPECT_EQ(env->fregs[3], 0x400921fb54442d18ull);
    // Signal 10 follows at the next turn.
    deliver_pending_signals(env);
    EXPECT_EQ(load_be32(static_cast<unsigned char *>(g2h(env->aregs[7])) + 4), 10u);
}

TEST_F(SignalQueue, RtFrameLayout)
{
    M68kCpuState *env = test_cpu();
    handle(35, GUEST_SA_SIGINFO);
    uint32_t sp = stack + 4 * 8192 - 0x13;
    env->aregs[7] = sp;
    env->PC = 0x3000;
    env->dregs[5] = 0x55;
    queue(35, 77);
    deliver_pending_signals(env);
    uint32_t f = env->aregs[7];
    EXPECT_EQ(f, (sp - 684) & ~7u);
    const unsigned char *p = static_cast<const unsigned char *>(g2h(f));
    EXPECT_EQ(load_be32(p + 4), 35u);
    EXPECT_EQ(load_be32(p + 8), f + 24);
    EXPECT_EQ(load_be32(p + 12), f + 152);
    static const unsigned char code[6] = {0x70, 0x52, 0x46, 0x00, 0x4e, 0x40};
    EXPECT_EQ(memcmp(p + 16, code, 6), 0);
    EXPECT_EQ(load_be32(p + 24), 35u);
    EXPECT_EQ(load_be32(p + 24 + 20), 77u);
    EXPECT_EQ(load_be32(p + 164), 2u);  // no alternate stack
    EXPECT_EQ(load_be32(p + 172), 2u);
    EXPECT_EQ(load_be32(p + 176 + 20), 0x55u);
    EXPECT_EQ(load_be32(p + 176 + 60), sp);
    EXPECT_EQ(load_be32(p + 176 + 64), 0x3000u);
}

// A host signal caught while the CPU loop takes an entry off the queue
// waits in the kernel, blocked for this thread alone, until the loop
// releases it; then it is queued with its own siginfo.
TEST_F(SignalQueue, SignalDuringQueueChangeWaitsForTheRelease)
{
    M68kCpuState *env = test_cpu();
    GuestTaskState *task = guest_task(env);
    handle(10, 0);
    struct sigaction act, old;
    memset(&act, 0, sizeof act);
    act.sa_sigaction = on_host_signal;
    act.sa_flags = SA_SIGINFO;
    sigfillset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    auto host_blocks_usr1 = [] {
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, SIGUSR1) == 1;
    };
    begin_queue_change();
    raise(SIGUSR1);
    end_queue_change();
    EXPECT_FALSE(task->queued_signals & (1u << 9));
    EXPECT_TRUE(host_blocks_usr1());
    EXPECT_FALSE(guest_mask_blocks(10));
    release_held_host_signals(env);
    EXPECT_FALSE(host_blocks_usr1());
    ASSERT_TRUE(task->queued_signals & (1u << 9));
    EXPECT_EQ(task->sigtab[9].first->info.si_code, SI_TKILL);
    sigaction(SIGUSR1, &old, nullptr);
    env->exit_requested = 0;
}

using SignalDeathTest = SignalQueue;

TEST_F(SignalDeathTest, BadMachineContextVersionEndsBySegv)
{
    M68kCpuState *env = test_cpu();
    handle(35, GUEST_SA_SIGINFO);
    env->aregs[7] = stack + 4 * 8192 - 0x100;
    queue(35);
    deliver_pending_signals(env);
    uint32_t f = env->aregs[7];
    store_be32(g2h(f + 172), 3);
    env->aregs[7] = f + 4;
    // The SIGSEGV it forces takes the default action when it is delivered.
    auto sigreturn_and_deliver = [env] {
        guest_rt_sigreturn(env);
        deliver_pending_signals(env);
    };
    EXPECT_EXIT(sigreturn_and_deliver(), testing::KilledBySignal(SIGSEGV), "");
}

// A fault of the emulator itself, outside generated code, with a guest
// SIGSEGV handler in place: it is not handed to the guest (which would
// return into the fault for ever) but ends the process by SIGSEGV.
TEST_F(SignalDeathTest, EmulatorFaultIsNotAGuestSignal)
{
    auto crash = [this] {
        init_signals();
        handle(11, 0);
        volatile uintptr_t bad = 16;
        *reinterpret_cast<volatile int *>(bad) = 1;
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV), "emulator fault: host signal 11");
}

} // namespace
