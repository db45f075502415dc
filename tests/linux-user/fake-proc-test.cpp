// The fake /proc files through the guest's open and openat: which paths are
// served, their temporary files, and the contents that the unit tests can
// set up (the guest program in tests/guest/proc reads them from a real run).
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Drives the guest's open and openat calls on /proc paths and checks the text behind the
// descriptors they return. The fixture points TMPDIR at a private directory and fills the image,
// request and task records that the served contents are compared with. Each test writes a path
// into one guest page, makes the call through do_syscall, then reads the result as a host
// descriptor. The records outlive a single open, so a test can change them between two calls and
// see the next file follow.
constexpr uint32_t AT_FDCWD_ = static_cast<uint32_t>(-100);

class FakeProc : public testing::Test {
  protected:
    // Must run before any guest open, since the expected stat text and the [stack] line are built
    // from the values set here.
    void SetUp() override
    {
        page = map_guest(8192, PROT_READ | PROT_WRITE);
        tmp = testing::TempDir() + "/fake-proc-test-" + std::to_string(getpid());
        mkdir(tmp.c_str(), 0700);
        const char *old = getenv("TMPDIR");
        saved_tmpdir = old ? old : "";
        had_tmpdir = old != nullptr;
        setenv("TMPDIR", tmp.c_str(), 1);
        // Static, because the request keeps a pointer to this array that is used after SetUp
        // returns.
        static char name[] = "./prog";
        static char *argv[] = {name, nullptr};
        test_request()->argv = argv;
        test_image()->start_stack = 0x7ffff000;
        test_image()->stack_limit = 0x7f800000;
        // Deliberately not page aligned: rounded up to an 8192-byte page, 0x7fffc010 becomes
        // 0x7fffe000, the end of the [stack] line that the maps test expects.
        guest_task(test_cpu())->stack_base = 0x7fffc010;
    }
    void TearDown() override
    {
        // had_tmpdir tells an unset variable from an empty one, as both leave saved_tmpdir empty.
        if (had_tmpdir)
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // rmdir removes only an empty directory, so a file left behind would keep it in place.
        rmdir(tmp.c_str());
    }
    // Reuses the one guest page, so a second call overwrites the first path. The string and its
    // terminating null must fit in 8192 bytes.
    uint32_t put(const std::string &s)
    {
        memcpy(g2h(page), s.c_str(), s.size() + 1);
        return page;
    }
    // The guest result of open (5), or of openat (288) with AT_FDCWD.
    uint32_t open_guest(const std::string &path, bool at = false)
    {
        uint32_t p = put(path);
        return at ? do_syscall(test_cpu(), 288, AT_FDCWD_, p, 0, 0, 0, 0, 0, 0)
                  : do_syscall(test_cpu(), 5, p, 0, 0, 0, 0, 0, 0, 0);
    }
    // Takes ownership of the descriptor and closes it. A guest error such as 0xfffffffe becomes -2
    // here, read fails at once and the text is empty.
    static std::string contents(uint32_t fd)
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(static_cast<int>(fd), buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(static_cast<int>(fd));
        return text;
    }
    bool tmp_is_empty() const
    {
        DIR *d = opendir(tmp.c_str());
        int entries = 0;
        // Each name other than the two directory links adds one, so a single leftover file makes
        // the result false.
        while (dirent *e = readdir(d))
            entries += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
        return entries == 0;
    }
    uint32_t page = 0;
    std::string tmp, saved_tmpdir;
    bool had_tmpdir = false;
};

// Builds 44 fields: the process id, the name in parentheses, then indexes 2 to 43. Counting from
// zero, index 27 holds start_stack in decimal (2147479552) and index 43 ends the line with a
// newline instead of a space.
std::string fake_stat_text()
{
    std::string s = std::to_string(getpid()) + " (./prog) ";
    for (int i = 2; i < 44; i++)
        s += i == 27 ? std::to_string(0x7ffff000) + " " : (i == 43 ? "0\n" : "0 ");
    return s;
}

TEST_F(FakeProc, OnlyExactPathsAreServedByOpenAndOpenat)
{
    const std::string own = "/proc/" + std::to_string(getpid());
    for (bool at : {false, true}) {
        EXPECT_EQ(contents(open_guest("/proc/self/stat", at)), fake_stat_text());
        EXPECT_EQ(contents(open_guest(own + "/stat", at)), fake_stat_text());
        // The host's own files for everything else.
        EXPECT_EQ(contents(open_guest("/proc/self/status", at)).compare(0, 5, "Name:"), 0);
        // The name starts with a served one, so matching by prefix alone would wrongly open it.
        EXPECT_EQ(open_guest("/proc/self/mapsXYZ", at), static_cast<uint32_t>(-ENOENT));
        EXPECT_EQ(open_guest("/proc/self/stat/", at), static_cast<uint32_t>(-ENOTDIR));
        EXPECT_EQ(contents(open_guest("/proc/1/stat", at)).compare(0, 3, "1 ("), 0);
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(FakeProc, MapsShowOnlyTheGuestSpaceAndEndWithTheGuestStack)
{
    std::string maps = contents(open_guest("/proc/self/maps"));
    ASSERT_FALSE(maps.empty());
    const std::string stack = "7f800000-7fffe000 rw-p 00000000 00:00 0          [stack]\n";
    ASSERT_GE(maps.size(), stack.size());
    EXPECT_EQ(maps.substr(maps.size() - stack.size()), stack);
    // The first match must be the one in the last line, which rules out a second [stack] entry
    // such as the host's own.
    EXPECT_EQ(maps.find("[stack]"), maps.size() - stack.size() + stack.find("[stack]"));
    // Every line lies below the reserved size; the page mapped above is one.
    bool found_page = false;
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        std::string line = maps.substr(at, end - at);
        unsigned long start = 0, stop = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%lx-%lx", &start, &stop), 2) << line;
        EXPECT_LE(stop, reserved_va) << line;
        // The end address is exclusive, so a range that stops exactly at page does not count.
        found_page |= start <= page && page < stop;
        at = end + 1;
    }
    EXPECT_TRUE(found_page);
}

TEST_F(FakeProc, AuxvIsTheSavedVector)
{
    uint32_t auxv = map_guest(8192, PROT_READ | PROT_WRITE);
    const unsigned char pairs[16] = {0, 0, 0, 6, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(g2h(auxv), pairs, sizeof pairs);
    // The served file is described by a guest address and a length in bytes, here 16, and the
    // bytes must arrive unchanged.
    test_image()->saved_auxv = auxv;
    test_image()->auxv_len = sizeof pairs;
    EXPECT_EQ(contents(open_guest("/proc/self/auxv", true)),
              std::string(reinterpret_cast<const char *>(pairs), sizeof pairs));
    // An unreadable vector gives an empty file.
    target_munmap(auxv, 8192);
    EXPECT_EQ(contents(open_guest("/proc/self/auxv")), "");
}

TEST_F(FakeProc, TemporaryFilesGoUnderTmpdir)
{
    // Two opens: two files, each at offset 0, none left in the directory.
    uint32_t a = open_guest("/proc/self/stat"), b = open_guest("/proc/self/stat");
    // Guest errors are small negative numbers, which as unsigned values lie above 0xfffff000;
    // anything lower is a descriptor.
    ASSERT_LT(a, 0xfffff000u);
    ASSERT_LT(b, 0xfffff000u);
    EXPECT_NE(a, b);
    char c = 0;
    EXPECT_EQ(read(static_cast<int>(a), &c, 1), 1);
    // Reading a byte through a must not move b, which shows that the two do not share an open
    // file.
    EXPECT_EQ(lseek(static_cast<int>(b), 0, SEEK_CUR), 0);
    close(static_cast<int>(a));
    close(static_cast<int>(b));
    EXPECT_TRUE(tmp_is_empty());
    // TMPDIR is changed after earlier opens have succeeded, so the new value must be picked up at
    // the next open and the missing directory reported to the guest. TearDown restores the
    // variable.
    setenv("TMPDIR", (tmp + "/missing").c_str(), 1);
    EXPECT_EQ(open_guest("/proc/self/maps"), static_cast<uint32_t>(-ENOENT));
    EXPECT_EQ(open_guest("/proc/self/maps", true), static_cast<uint32_t>(-ENOENT));
}

} // namespace
