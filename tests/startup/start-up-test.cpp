// The start-up steps that turn options into the guest's argv and environment.
#include "linux-user/start-up.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux-user/command-line.h"
#include "linux-user/zorv-settings.h"
#include "util/envlist.h"

namespace {

using Strings = std::vector<std::string>;

Strings strings_of(char **array)
{
    Strings result;
    for (char **p = array; *p; p++)
        result.push_back(*p);
    return result;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const CommandLineOption *option = command_line_options; option->name; option++)
            if (option->env[0])
                unsetenv(option->env);
        argv0 = nullptr;
        envlist = envlist_create();
        for (const char *host : {"X=1", "Y=2"})
            ASSERT_EQ(envlist_set(envlist, host), 0);
    }
    void TearDown() override
    {
        if (envlist)
            envlist_free(envlist);
        envlist = nullptr;
        argv0 = nullptr;
    }
    // Runs both option passes over the words; returns the program word's index.
    int parse(std::vector<const char *> words)
    {
        words.insert(words.begin(), "zorv-m68k");
        words.push_back(nullptr);
        argv.assign(words.begin(), words.end());
        apply_environment_options();
        return parse_command_line(int(argv.size()) - 1, const_cast<char **>(argv.data()));
    }
    int argc() const { return int(argv.size()) - 1; }
    char **args() { return const_cast<char **>(argv.data()); }

    std::vector<const char *> argv;
};

TEST_F(StartUp, GuestArgvStartsWithTheProgramWordOrArgv0)
{
    int program = parse({"-strace", "prog", "a", "b"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"prog", "a", "b"}));
    program = parse({"-0", "sh", "prog", "a", "b"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"sh", "a", "b"}));
    program = parse({"-0", "sh", "--", "-prog"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"sh"}));
}

TEST_F(StartUp, GuestEnvironmentIsHostReversedWithChangesFirst)
{
    struct Case {
        const char *set_env, *unset_env; // the environment variables, or null
        std::vector<const char *> words;
        Strings guest;
    } cases[] = {
        {nullptr, nullptr, {"prog"}, {"Y=2", "X=1"}},
        {nullptr, nullptr, {"-E", "Z=3", "prog"}, {"Z=3", "Y=2", "X=1"}},
        {nullptr, nullptr, {"-E", "A=1,B=2", "-U", "B", "prog"}, {"A=1", "Y=2", "X=1"}},
        {nullptr, nullptr, {"-E", "X=5", "-E", "X=6", "prog"}, {"X=6", "Y=2"}},
        {nullptr, nullptr, {"-U", "X,Y", "-E", "Y=7", "prog"}, {"Y=7"}},
        {"A=1,B=2", "X", {"prog"}, {"B=2", "A=1", "Y=2"}},
        // The environment pass comes first: the command line has the last word.
        {"A=1", nullptr, {"-U", "A", "-E", "Q=0", "prog"}, {"Q=0", "Y=2", "X=1"}},
        {nullptr, "A", {"-E", "A=9", "prog"}, {"A=9", "Y=2", "X=1"}},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        if (c.set_env)
            setenv("ZORV_SET_ENV", c.set_env, 1);
        if (c.unset_env)
            setenv("ZORV_UNSET_ENV", c.unset_env, 1);
        parse(c.words);
        char **guest = build_guest_environ();
        EXPECT_EQ(envlist, nullptr);
        EXPECT_EQ(strings_of(guest), c.guest) << c.words[1];
    }
}

} // namespace
