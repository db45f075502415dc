/*
 * Checks a list of NAME=value settings in which a new setting goes to the head and replaces an
 * older one of the same name. The fixture creates the list and frees it, and its tests compare the
 * whole contents through environ_of. Bad arguments to the set, unset and parse calls return
 * EINVAL, whereas freeing a null list or parsing with a null callback stops at an assertion.
 */
#include "util/envlist.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class EnvListTest : public ::testing::Test {
protected:
    void SetUp() override { list = envlist_create(); ASSERT_NE(list, nullptr); }
    void TearDown() override { envlist_free(list); }

    // The guest's view, newest first; also checks the count and the final null.
    std::vector<std::string> environ_of()
    {
        // A value that no test expects, so the call has to store the count even for an empty list.
        size_t count = 99;
        char **array = envlist_to_environ(list, &count);
        std::vector<std::string> result;
        for (char **p = array; *p; p++) {
            result.push_back(*p);
            // The strings and the array are separate allocations that belong to the caller. The
            // list itself is unchanged, so a test can call this repeatedly.
            free(*p);
        }
        free(array);
        EXPECT_EQ(count, result.size());
        EXPECT_EQ(list->count, result.size());
        return result;
    }

    EnvList *list = nullptr;
};

using Strings = std::vector<std::string>;

TEST_F(EnvListTest, SetReplacesTheSameNameAtTheHead)
{
    EXPECT_EQ(envlist_set(list, "A=1"), 0);
    EXPECT_EQ(envlist_set(list, "B=x"), 0);
    EXPECT_EQ(envlist_set(list, "A=2"), 0);
    EXPECT_EQ(environ_of(), (Strings{"A=2", "B=x"}));
}

TEST_F(EnvListTest, EmptyValueAndEmptyName)
{
    EXPECT_EQ(envlist_set(list, "A="), 0);
    EXPECT_EQ(envlist_set(list, "=v"), 0);
    // The empty text before = is a name like any other, so "=w" replaces "=v".
    EXPECT_EQ(envlist_set(list, "=w"), 0);
    EXPECT_EQ(environ_of(), (Strings{"=w", "A="}));
}

TEST_F(EnvListTest, BadArgumentsChangeNothing)
{
    ASSERT_EQ(envlist_set(list, "A=1"), 0);
    EXPECT_EQ(envlist_set(list, "A"), EINVAL);
    EXPECT_EQ(envlist_set(list, nullptr), EINVAL);
    EXPECT_EQ(envlist_set(nullptr, "A=1"), EINVAL);
    // Unset takes a bare name; one that contains = is refused and A stays set.
    EXPECT_EQ(envlist_unset(list, "A=1"), EINVAL);
    EXPECT_EQ(envlist_unset(list, nullptr), EINVAL);
    EXPECT_EQ(envlist_parse_set(list, nullptr), EINVAL);
    EXPECT_EQ(environ_of(), (Strings{"A=1"}));
}

TEST_F(EnvListTest, UnsetMatchesTheWholeName)
{
    ASSERT_EQ(envlist_set(list, "AB=1"), 0);
    ASSERT_EQ(envlist_set(list, "A=2"), 0);
    ASSERT_EQ(envlist_set(list, "C=3"), 0);
    // "AB" begins with the same letter but is another name and has to survive.
    EXPECT_EQ(envlist_unset(list, "A"), 0);
    EXPECT_EQ(environ_of(), (Strings{"C=3", "AB=1"}));
    // Removing a name that is not there counts as success.
    EXPECT_EQ(envlist_unset(list, "missing"), 0);
    EXPECT_EQ(envlist_unset(list, "AB"), 0);
    EXPECT_EQ(envlist_unset(list, "C"), 0);
    EXPECT_EQ(environ_of(), Strings{});
}

TEST_F(EnvListTest, ParseSkipsEmptyItemsAndStopsAtTheFirstFailure)
{
    EXPECT_EQ(envlist_parse_set(list, ",,A=1,,B=2,"), 0);
    EXPECT_EQ(environ_of(), (Strings{"B=2", "A=1"}));
    // Items before the failure stay: X=1 is set, Y has no = and stops the parse, and Z=3 is never
    // reached.
    EXPECT_EQ(envlist_parse_set(list, "X=1,Y,Z=3"), EINVAL);
    EXPECT_EQ(environ_of(), (Strings{"X=1", "B=2", "A=1"}));
    EXPECT_EQ(envlist_parse_set(list, ",,,"), 0);
    EXPECT_EQ(envlist_parse_set(list, ""), 0);
    EXPECT_EQ(envlist_parse_unset(list, "A,,X"), 0);
    EXPECT_EQ(environ_of(), (Strings{"B=2"}));
}

TEST_F(EnvListTest, HostOrderIsReversedAndNewSettingsComeFirst)
{
    // Each setting goes to the head, so copying an environment in its own order gives it back
    // reversed.
    for (const char *host : {"X=1", "Y=2"})
        ASSERT_EQ(envlist_set(list, host), 0);
    EXPECT_EQ(environ_of(), (Strings{"Y=2", "X=1"}));
    ASSERT_EQ(envlist_set(list, "Z=3"), 0);
    EXPECT_EQ(environ_of(), (Strings{"Z=3", "Y=2", "X=1"}));
    // Replacing X also moves it, from the last place to the first, and the list still has three
    // entries.
    ASSERT_EQ(envlist_set(list, "X=4"), 0);
    EXPECT_EQ(environ_of(), (Strings{"X=4", "Z=3", "Y=2"}));
}

TEST(EnvListDeathTest, NullListAndNullCallbackAreProgrammingErrors)
{
    EXPECT_DEATH(envlist_free(nullptr), "envlist != \\(\\(void \\*\\)0\\)");
    EnvList *list = envlist_create();
    EXPECT_DEATH(envlist_parse(list, "A=1", nullptr), "callback != \\(\\(void \\*\\)0\\)");
    // Only the child process hit the assertion, so the list is still there to be freed.
    envlist_free(list);
}

} // namespace
