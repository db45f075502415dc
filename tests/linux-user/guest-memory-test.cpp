// The guest-memory copies against pages that are mapped in the guest's view
// but fault on the host: each copy answers -14 instead of crashing, from the
// CPU thread and from any other thread.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "linux-user/semihosting.h"
#include "linux-user/signal-emulation.h"
#include "linux-user/task-state.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

constexpr uint32_t PAGE = TARGET_PAGE_SIZE;

// Two guest pages, the second of which faults on the host: a shared mapping
// of a file cut to one page after mapping (SIGBUS past the end), or an
// anonymous page made PROT_NONE behind the page table's back (SIGSEGV).
// Returns the first page.
uint32_t map_sigbus_pair()
{
    char path[] = "/tmp/zorv-guest-memory-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    unlink(path);
    EXPECT_EQ(ftruncate(fd, 2 * PAGE), 0);
    long a = target_mmap(0, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_EQ(ftruncate(fd, PAGE), 0);
    close(fd);
    EXPECT_NE(a, -1);
    return static_cast<uint32_t>(a);
}

uint32_t map_hidden_none_pair()
{
    uint32_t a = map_guest(2 * PAGE, PROT_READ | PROT_WRITE);
    EXPECT_EQ(mprotect(g2h(a + PAGE), PAGE, PROT_NONE), 0);
    return a;
}

class GuestMemoryFault : public testing::TestWithParam<uint32_t (*)()> {
  protected:
    static void SetUpTestSuite()
    {
        struct sigaction act = {};
        act.sa_sigaction = on_host_signal;
        act.sa_flags = SA_SIGINFO;
        sigfillset(&act.sa_mask);
        sigaction(SIGSEGV, &act, &old_segv);
        sigaction(SIGBUS, &act, &old_bus);
    }
    static void TearDownTestSuite()
    {
        sigaction(SIGSEGV, &old_segv, nullptr);
        sigaction(SIGBUS, &old_bus, nullptr);
    }
    void SetUp() override
    {
        good = GetParam()();
        bad = good + PAGE;
        ASSERT_TRUE(page_get_flags(bad) & PAGE_FLAG_WRITE); // valid in the guest's view
    }
    static struct sigaction old_segv, old_bus;
    uint32_t good = 0, bad = 0;
};
struct sigaction GuestMemoryFault::old_segv, GuestMemoryFault::old_bus;

// Every copy into, out of and across the faulting page fails with -14; the
// same calls on the good page succeed.
void expect_copies_fault(uint32_t good, uint32_t bad)
{
    char buf[64] = {};
    uint32_t word = 0;
    struct Case {
        const char *what;
        uint32_t at;      // of 16 bytes
        uint32_t word_at; // of 4 bytes
        bool faults;
    };
    const Case cases[] = {{"good page", good + 16, good + 40, false},
                          {"faulting page", bad + 16, bad + 40, true},
                          {"across the boundary", bad - 8, bad - 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int want = c.faults ? -14 : 0;
        EXPECT_EQ(copy_to_guest(c.at, "0123456789abcdef", 16), want);
        EXPECT_EQ(copy_from_guest(buf, c.at, 16), want);
        EXPECT_EQ(fill_guest(c.at, 'x', 16), want);
        EXPECT_EQ(put_guest_u32(c.word_at, 0x01020304), !c.faults);
        EXPECT_EQ(get_guest_u32(c.word_at, &word), !c.faults);
    }
    // Strings: one that ends inside the good page, one that runs off it into
    // the faulting page, and one inside the faulting page.
    ASSERT_EQ(copy_to_guest(good + 100, "path", 5), 0);
    ASSERT_EQ(fill_guest(good + PAGE - 32, 'a', 32), 0);
    EXPECT_EQ(guest_strlen(good + 100), 4);
    EXPECT_EQ(copy_string_from_guest(buf, sizeof buf, good + 100), 4);
    EXPECT_STREQ(buf, "path");
    EXPECT_EQ(copy_string_from_guest(buf, 3, good + 100), -36);
    for (uint32_t at : {good + PAGE - 32, bad, bad + 100}) {
        EXPECT_EQ(guest_strlen(at), -14);
        EXPECT_EQ(copy_string_from_guest(buf, sizeof buf, at), -14);
        EXPECT_EQ(checked_guest_string(at), nullptr);
    }
}

TEST_P(GuestMemoryFault, CopiesAnswerEfault) { expect_copies_fault(good, bad); }

TEST_P(GuestMemoryFault, CopiesAnswerEfaultOnAnotherThread)
{
    std::thread other([this] { expect_copies_fault(good, bad); });
    other.join();
}

// The simulator's fstat record and the semihosting stat record into the page.
TEST_P(GuestMemoryFault, HostCallRecordsAnswerEfault)
{
    M68kCpuState *env = test_cpu();
    env->aregs[7] = good + 64;
    ASSERT_TRUE(put_guest_u32(good + 68, 1) && put_guest_u32(good + 72, bad + 8));
    m68k_sim_syscall(env, 28);
    EXPECT_EQ(env->dregs[0], 0xffffffffu);
    EXPECT_EQ(env->dregs[1], 14u);
    struct stat st = {};
    EXPECT_FALSE(semihosting_store_stat(bad - 32, &st));
    EXPECT_TRUE(semihosting_store_stat(good, &st));
}

INSTANTIATE_TEST_SUITE_P(Pages, GuestMemoryFault,
                         testing::Values(map_sigbus_pair, map_hidden_none_pair),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "SharedFilePastEnd"
                                                                : "HostProtNone");
                         });

// A page write-protected for translated code is still writable for the guest:
// the copy makes it writable again.
TEST(GuestMemoryCopy, WritesIntoACodePage)
{
    uint32_t a = map_guest(PAGE, PROT_READ | PROT_WRITE);
    page_descriptor_find(a / PAGE, 0)->flags &= ~uint64_t{PAGE_FLAG_WRITE};
    ASSERT_EQ(mprotect(g2h(a), PAGE, PROT_READ), 0);
    ASSERT_EQ(copy_to_guest(a, "x", 1), 0);
    EXPECT_EQ(*static_cast<char *>(g2h(a)), 'x');
    EXPECT_TRUE(page_get_flags(a) & PAGE_FLAG_WRITE);
}

} // namespace
