// The start-up steps that turn options into the guest's argv and environment.
#include "linux-user/start-up.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux-user/command-line.h"
#include "linux-user/zorv-settings.h"
#include "util/envlist.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the strings up to the null pointer that must end the array; the array itself is neither
// changed nor freed.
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
        // Clears the variables that options can be read from, so that the environment of the test
        // run cannot alter a result. The table ends at a null name, and an entry with an empty env
        // has no variable to clear.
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
        // The list is already null when build_guest_environ has run, so only a list still held
        // here is freed.
        if (envlist)
            envlist_free(envlist);
        envlist = nullptr;
        argv0 = nullptr;
    }
    // Runs both option passes over the words; returns the program word's index.
    int parse(std::vector<const char *> words)
    {
        // The words are a by-value copy, so these insertions leave the caller's case table alone.
        // The emulator's name takes index 0, and the returned index counts it: for {"-0", "sh",
        // "prog", "a", "b"} the program word is at index 3.
        words.insert(words.begin(), "zorv-m68k");
        words.push_back(nullptr);
        // Kept in the member because args() hands out this array after parse returns; the next
        // parse replaces it.
        argv.assign(words.begin(), words.end());
        apply_environment_options();
        return parse_command_line(int(argv.size()) - 1, const_cast<char **>(argv.data()));
    }
    // Leaves out the terminating null pointer that parse appended.
    int argc() const { return int(argv.size()) - 1; }
    char **args() { return const_cast<char **>(argv.data()); }

    std::vector<const char *> argv;
};

// The program word supplies the guest's argv[0] unless -0 gave another, which replaces it and is
// not put in front of it. After "--" a word with a leading dash is the program, so "-prog" is not
// read as an option.
TEST_F(StartUp, GuestArgvStartsWithTheProgramWordOrArgv0)
{
    int program = parse({"-strace", "prog", "a", "b"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"prog", "a", "b"}));
    program = parse({"-0", "sh", "prog", "a", "b"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"sh", "a", "b"}));
    program = parse({"-0", "sh", "--", "-prog"});
    EXPECT_EQ(strings_of(build_guest_argv(argc(), args(), program)), (Strings{"sh"}));
}

// The host list is set as X=1, then Y=2, and comes out as Y=2, X=1. Later settings come out
// earlier, so "A=1,B=2" gives B=2, A=1 ahead of the host's entries. A repeated name keeps only its
// last value: X=5 then X=6 leaves X=6, and the host's X=1 is gone.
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
        // The framework runs SetUp once per test, not per case, so the fixture is renewed by hand;
        // otherwise one case's variables and list changes would reach the next.
        TearDown();
        SetUp();
        if (c.set_env)
            setenv("ZORV_SET_ENV", c.set_env, 1);
        if (c.unset_env)
            setenv("ZORV_UNSET_ENV", c.unset_env, 1);
        parse(c.words);
        char **guest = build_guest_environ();
        // Building the environment uses up the list and leaves the pointer null, which TearDown
        // relies on to avoid a second free.
        EXPECT_EQ(envlist, nullptr);
        EXPECT_EQ(strings_of(guest), c.guest) << c.words[1];
    }
}

TEST_F(StartUp, OptionsSetTheirSettings)
{
    // Each case reads its setting through a captureless lambda, so settings of different types
    // compare as unsigned long; for strings the value is strcmp's result, where 0 means equal.
    // Size suffixes are powers of 1024: 3G is 3 * 2^30 = 0xc0000000. A leading 0 means octal, so
    // 010 is 8. For the switches the variable's presence counts, not its value: ZORV_STRACE=0
    // still turns tracing on.
    struct Case {
        std::vector<const char *> words;
        const char *env; // NAME=VALUE or null
        unsigned long (*read)();
        unsigned long expected;
    } cases[] = {
        {{"-R", "3G", "p"}, nullptr, [] { return reserved_va; }, 0xc0000000ul},
        {{"-R", "4G", "p"}, nullptr, [] { return reserved_va; }, 0x100000000ul},
        {{"-R", "0x1000", "p"}, nullptr, [] { return reserved_va; }, 0x1000ul},
        {{"-R", "64M", "p"}, nullptr, [] { return reserved_va; }, 64ul << 20},
        {{"-R", "8k", "p"}, nullptr, [] { return reserved_va; }, 8192ul},
        {{"-R", "0", "p"}, nullptr, [] { return reserved_va; }, 0ul},
        {{"-R", "0x200000000", "p"}, nullptr, [] { return reserved_va; }, 0x200000000ul},
        {{"-s", "2M", "p"}, nullptr, [] { return guest_stack_size; }, 2097152ul},
        {{"-p", "4096", "p"}, nullptr, [] { return zorv_host_page_size; }, 4096ul},
        {{"-p", "65536", "p"}, nullptr, [] { return zorv_host_page_size; }, 65536ul},
        {{"-g", "1234", "p"}, nullptr, [] { return (unsigned long)gdbstub_port; }, 1234ul},
        {{"-B", "0x10000", "p"}, nullptr, [] { return (unsigned long)guest_base; }, 0x10000ul},
        {{"-B", "010", "p"}, nullptr, [] { return (unsigned long)guest_base; }, 8ul},
        {{"-B", "0", "p"}, nullptr, [] { return (unsigned long)have_guest_base; }, 1ul},
        {{"p"}, "ZORV_STRACE=0", [] { return (unsigned long)do_strace; }, 1ul},
        {{"p"}, "ZORV_SINGLESTEP=", [] { return (unsigned long)singlestep; }, 1ul},
        {{"-strace", "p"}, nullptr, [] { return (unsigned long)do_strace; }, 1ul},
        {{"-L", "-x", "p"}, nullptr, [] { return (unsigned long)strcmp(interpreter_prefix, "-x"); }, 0ul},
        {{"-r", "4.4.0", "p"}, nullptr,
         [] { return (unsigned long)strcmp(zorv_uname_release, "4.4.0"); }, 0ul},
        {{"-cpu", "cfv4e", "p"}, nullptr, [] { return (unsigned long)strcmp(cpu_model, "cfv4e"); }, 0ul},
        {{"-g", "1", "-g", "2", "p"}, "ZORV_GDB=3", [] { return (unsigned long)gdbstub_port; }, 2ul},
        {{"p"}, "ZORV_GDB=3", [] { return (unsigned long)gdbstub_port; }, 3ul},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // Settings persist between cases, so these start from values that differ from the expected
        // ones; an option that did nothing would then fail. The reserve starts nonzero because one
        // case expects 0.
        reserved_va = 0xf7000000ul;
        guest_stack_size = 8ul << 20;
        zorv_host_page_size = 0;
        gdbstub_port = 0;
        guest_base = 0;
        have_guest_base = 0;
        do_strace = singlestep = 0;
        // putenv places the given string itself in the environment without copying it; the string
        // literals in the table live long enough for that.
        if (c.env)
            putenv(const_cast<char *>(c.env));
        int program = parse(c.words);
        // Landing on "p" shows that each option took exactly its own argument, even "-x" after -L,
        // which looks like an option.
        EXPECT_STREQ(argv[program], "p");
        EXPECT_EQ(c.read(), c.expected) << c.words[0] << " " << c.words[1];
        if (c.env) {
            // The name is the text before the equals sign: "ZORV_GDB=3" gives "ZORV_GDB".
            std::string name(c.env, strchr(c.env, '=') - c.env);
            unsetenv(name.c_str());
        }
    }
}

} // namespace
