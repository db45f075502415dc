// The core file's name and creation, in a directory of its own: an older,
// longer file of the same name is truncated, a planted symlink is not
// followed, a FIFO or a hard link of the name gets nothing, and RLIMIT_CORE
// cuts the file and fails the dump.
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

class CoreFile : public testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorv-core-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(getcwd(old_cwd, sizeof old_cwd), old_cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        getrlimit(RLIMIT_CORE, &saved_limit);
        // Room for the few guest pages a test maps, and a bound on the
        // space a run of all tests in one process could use.
        struct rlimit lim = saved_limit;
        lim.rlim_cur = lim.rlim_max < (64u << 20) ? lim.rlim_max : (64u << 20);
        setrlimit(RLIMIT_CORE, &lim);
        test_request()->filename = "/some/dir/coretest";
        set_task_tid(guest_task(test_cpu()));
    }
    void TearDown() override
    {
        setrlimit(RLIMIT_CORE, &saved_limit);
        EXPECT_EQ(chdir(old_cwd), 0);
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    // The names a dump started within the next ten seconds can take (a busy
    // host may be slow); take them once, before the dump.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        time_t now = time(nullptr);
        for (time_t t = now; t <= now + 10; t++) {
            struct tm local;
            localtime_r(&t, &local);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
            out.push_back("zorv_coretest_" + std::string(stamp) + "_" +
                          std::to_string(getpid()) + ".core");
        }
        return out;
    }
    std::string dir;
    char old_cwd[4096];
    struct rlimit saved_limit;
};

TEST_F(CoreFile, TruncatesAnOlderLongerFileAndIsPrivate)
{
    constexpr off_t stale_size = off_t(1) << 32; // sparse
    const std::vector<std::string> candidates = names();
    for (const std::string &n : candidates) {
        int fd = open(n.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, stale_size), 0);
        close(fd);
    }
    ASSERT_EQ(write_core_dump(11, test_cpu()), 0);
    int written = 0;
    for (const std::string &n : candidates) {
        struct stat st;
        ASSERT_EQ(stat(n.c_str(), &st), 0);
        if (st.st_size == stale_size)
            continue;
        written++;
        int fd = open(n.c_str(), O_RDONLY);
        unsigned char h[52 + 32];
        ASSERT_EQ(read(fd, h, sizeof h), ssize_t(sizeof h));
        close(fd);
        EXPECT_EQ(memcmp(h, "\x7f" "ELF\x01\x02\x01", 7), 0);
        EXPECT_EQ(load_be16(h + 16), 4); // ET_CORE
        EXPECT_EQ(load_be32(h + 52), 4u); // PT_NOTE first
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(written, 1);
}

TEST_F(CoreFile, DoesNotFollowAPlantedSymlink)
{
    for (const std::string &n : names())
        ASSERT_EQ(symlink("victim", n.c_str()), 0);
    EXPECT_EQ(write_core_dump(11, test_cpu()), -ELOOP);
    EXPECT_NE(access("victim", F_OK), 0);
}

TEST_F(CoreFile, WritesOnlyToARegularFileOfOneName)
{
    // A FIFO of the name, with or without a reader, must not block the dying
    // emulator or receive the core; a hard link must not pass the core on
    // to the other name's file.
    enum Kind { FIFO_ALONE, FIFO_WITH_READER, HARD_LINK };
    for (Kind kind : {FIFO_ALONE, FIFO_WITH_READER, HARD_LINK}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(system("rm -f zorv_* victim"), 0);
        int victim = open("victim", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(victim, "keep", 4), 4);
        close(victim);
        std::vector<int> readers;
        for (const std::string &n : names()) {
            if (kind == HARD_LINK) {
                ASSERT_EQ(link("victim", n.c_str()), 0);
                continue;
            }
            ASSERT_EQ(mkfifo(n.c_str(), 0600), 0);
            if (kind == FIFO_WITH_READER)
                readers.push_back(open(n.c_str(), O_RDONLY | O_NONBLOCK));
        }
        EXPECT_LT(write_core_dump(11, test_cpu()), 0);
        for (int fd : readers) {
            char b;
            EXPECT_LE(read(fd, &b, 1), 0);
            close(fd);
        }
        struct stat st;
        ASSERT_EQ(stat("victim", &st), 0);
        EXPECT_EQ(st.st_size, 4);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
}

TEST_F(CoreFile, StopsAtTheCoreLimitAndFails)
{
    struct rlimit lim = saved_limit;
    lim.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &lim), 0);
    std::vector<std::string> candidates = names();
    EXPECT_NE(write_core_dump(6, test_cpu()), 0);
    int found = 0;
    for (const std::string &n : candidates) {
        struct stat st;
        if (stat(n.c_str(), &st) == 0) {
            found++;
            EXPECT_EQ(st.st_size, 100);
        }
    }
    EXPECT_EQ(found, 1);

    lim.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &lim), 0);
    ASSERT_EQ(system("rm -f zorv_*"), 0);
    candidates = names();
    EXPECT_NE(write_core_dump(6, test_cpu()), 0);
    for (const std::string &n : candidates)
        EXPECT_NE(access(n.c_str(), F_OK), 0);
}

} // namespace
