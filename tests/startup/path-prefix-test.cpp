/*
 * Checks the redirection of guest paths into a prefix tree on the host. A fixture builds a
 * temporary tree, each test passes a prefix to init_path_prefix, and map_guest_path then answers
 * from that state. A path found in the tree comes back as a host path below the prefix; otherwise
 * the caller's own pointer comes back.
 */
#include "linux-user/path-prefix.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class PathPrefix : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorv-prefix-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        root = dir + "/root";
        for (const char *d : {"/root", "/root/lib", "/root/usr", "/root/usr/lib", "/empty", "/outside"})
            ASSERT_EQ(mkdir((dir + d).c_str(), 0700), 0) << d;
        touch(root + "/lib/libc.so.6");
        touch(root + "/usr/lib/libm.so");
        touch(dir + "/outside/secret");
        ASSERT_EQ(symlink((dir + "/outside").c_str(), (root + "/link").c_str()), 0);
    }
    void TearDown() override
    {
        // The mapping outlives the fixture, so it is reset before the tree it describes is
        // deleted.
        init_path_prefix("");
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    static void touch(const std::string &path) { std::ofstream(path) << "x"; }

    std::string dir, root;
};

TEST_F(PathPrefix, MapsPathsPresentInTheTree)
{
    init_path_prefix(root.c_str());
    // ".." at the root stays there, so "/../../lib/libc.so.6" still maps to root +
    // "/lib/libc.so.6". Names must match whole: "/lib/libc.so" and "/lib/libc.so.6x" stay
    // unmapped.
    struct Case {
        const char *guest;
        std::string host; // empty: unchanged
    } cases[] = {
        {"/lib/libc.so.6", root + "/lib/libc.so.6"},
        {"//lib/./libc.so.6", root + "/lib/libc.so.6"},
        {"/lib/../lib/libc.so.6", root + "/lib/libc.so.6"},
        {"/../../lib/libc.so.6", root + "/lib/libc.so.6"},
        {"/usr/lib/libm.so", root + "/usr/lib/libm.so"},
        {"/usr/lib/", root + "/usr/lib"},
        {"/", root},
        {"/lib", root + "/lib"},
        {"/link", root + "/link"},
        {"/etc/passwd", ""},
        {"/lib/libc.so", ""},
        {"/lib/libc.so.6x", ""},
        {"/link/secret", ""}, // the link is an entry, not a directory of the tree
        {"lib/libc.so.6", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        const char *mapped = map_guest_path(c.guest);
        // Both sides are const char *, so this compares addresses: an unmapped path must be the
        // same pointer, not an equal copy.
        if (c.host.empty())
            EXPECT_EQ(mapped, c.guest) << c.guest;
        else
            EXPECT_EQ(std::string(mapped), c.host) << c.guest;
    }
    EXPECT_EQ(map_guest_path(nullptr), nullptr);
}

TEST_F(PathPrefix, TreeIsReadOnceAtStartUp)
{
    init_path_prefix(root.c_str());
    touch(root + "/lib/new.so");
    const char *late = "/lib/new.so";
    EXPECT_EQ(map_guest_path(late), late);
}

TEST_F(PathPrefix, RelativePrefixIsTakenFromTheCurrentDirectory)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    init_path_prefix("root");
    // Leaving the directory before the lookup shows that the relative prefix was resolved during
    // initialisation.
    ASSERT_EQ(chdir(saved), 0);
    // The temporary directory may be reached through a symlink, so the expected path is the
    // resolved one.
    std::string real_dir = realpath(dir.c_str(), nullptr);
    EXPECT_EQ(std::string(map_guest_path("/lib/libc.so.6")), real_dir + "/root/lib/libc.so.6");
}

TEST_F(PathPrefix, MissingEmptyOrRootPrefixDisablesMapping)
{
    const char *guest = "/lib/libc.so.6";
    for (std::string prefix : {dir + "/missing", dir + "/empty", std::string("/"), std::string("")}) {
        init_path_prefix(prefix.c_str());
        EXPECT_EQ(map_guest_path(guest), guest) << prefix;
    }
}

} // namespace
