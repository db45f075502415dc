// The command line of the built program as its user sees it: output on
// standard output and standard error, the exit status, and the log file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Starts the built emulator as a child process with chosen arguments and environment, then
// compares its exit status and captured output with expected text. run_program does the spawning
// and capturing, run fixes the program to the emulator, and both hand back one Outcome that the
// tests inspect. Expected usage and log-item texts are built here as literals, so a change to the
// program's wording must be repeated here. Two tests use run_program directly, to start from a
// shell or to prepare the child's process state before exec. The LogFile tests add a temporary
// directory for each test and watch which files a run creates.
struct Outcome {
    std::string out, err;
    int status = -1; // exit status, or -1 when the program did not exit
};

// Runs program with argv words in an environment holding only env; setup,
// when given, runs in the child before the program (the child is then made
// by fork).
Outcome run_program(const std::string &program, const std::vector<std::string> &words,
                    const std::vector<std::string> &env = {}, void (*setup)() = nullptr)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so the pipe ends are copied onto
    // 1 and 2 before the originals are closed.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    // argv[0] is the program path. The vectors only borrow the characters of program, words and
    // env, which stay alive until the call returns; the casts are there because the exec interface
    // takes char * and not const char *.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &variable : env)
        envp.push_back(const_cast<char *>(variable.c_str()));
    // With an empty env this is the only entry, so the child gets no variables at all rather than
    // the test's own. A ZORV_ setting in the tester's shell therefore cannot change a result.
    envp.push_back(nullptr);
    pid_t pid;
    // An error number, 0 meaning success. posix_spawn returns its error directly, while fork
    // reports through errno, which the last branch copies here before another call can change it.
    int spawned = 0;
    if (!setup) {
        spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    } else if ((pid = fork()) == 0) {
        // Repeats by hand what the file actions do for posix_spawn, which has no place to run an
        // arbitrary function in the child.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // Runs after the redirection, so anything it prints is captured. It may also end the child
        // itself, and its exit code then arrives as the outcome's status.
        setup();
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, which would otherwise run and be flushed a second time.
        _exit(127);
    } else if (pid < 0) {
        spawned = errno;
    }
    posix_spawn_file_actions_destroy(&actions);
    // A pipe reports end of file only once every write end is closed, so the parent must drop its
    // own copies or the loop below would never finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome outcome;
    if (spawned != 0) {
        outcome.err = strerror(spawned);
        return outcome;
    }
    // Both pipes are drained together. Reading one to its end first could hang: a child blocked on
    // the other, full pipe would never get to close the first.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *texts[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // On Linux a pipe whose writers are gone and whose data is used up reports POLLHUP
            // without POLLIN, so testing POLLIN alone would leave the loop spinning at end of
            // file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, size_t(n));
            } else {
                // End of file and a read error both finish the stream. poll ignores entries with a
                // negative descriptor, so -1 retires this slot while the other one goes on.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int wait_status;
    // A child killed by a signal fails WIFEXITED and leaves status at -1, so a crash cannot pass
    // for the exit status 1 that most tests expect.
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
        outcome.status = WEXITSTATUS(wait_status);
    return outcome;
}

// Passes no setup, so the child is made by posix_spawn, and env is its whole environment.
Outcome run(const std::vector<std::string> &words, const std::vector<std::string> &env = {})
{
    return run_program(ZORV_PROGRAM, words, env);
}

// The usage text, written out independently of the option table.
std::string usage_text(const std::string &prefix = "/usr/gnemul/zorv-m68k",
                       const std::string &stack_size = "8388608")
{
    // Adjacent literals are joined before + applies, so each + has a std::string on one side. Only
    // the two values under "Defaults:" vary; stack_size is the decimal byte count, so "-s 64k"
    // needs "65536" here.
    return "usage: zorv-m68k [options] program [arguments...]\n"
           "Linux CPU emulator (compiled for m68k emulation)\n"
           "\n"
           "Options and associated environment variables:\n"
           "\n"
           "Argument     Env-variable      Description\n"
           "-h                             print this help\n"
           "-g port      ZORV_GDB          wait gdb connection to 'port'\n"
           "-L path      ZORV_LD_PREFIX    set the elf interpreter prefix to 'path'\n"
           "-s size      ZORV_STACK_SIZE   set the stack size to 'size' bytes\n"
           "-cpu model   ZORV_CPU          select CPU (-cpu help for list)\n"
           "-E var=value ZORV_SET_ENV      sets targets environment variable (see below)\n"
           "-U var       ZORV_UNSET_ENV    unsets targets environment variable (see below)\n"
           "-0 argv0     ZORV_ARGV0        forces target process argv[0] to be 'argv0'\n"
           "-r uname     ZORV_UNAME        set zorv uname release string to 'uname'\n"
           "-B address   ZORV_GUEST_BASE   set guest_base address to 'address'\n"
           "-R size      ZORV_RESERVED_VA  reserve 'size' bytes for guest virtual address space\n"
           "-d options   ZORV_LOG          activate log\n"
           "-D logfile   ZORV_LOG_FILENAME override default logfile location\n"
           "-p pagesize  ZORV_PAGESIZE     set the host page size to 'pagesize'\n"
           "-singlestep  ZORV_SINGLESTEP   run in singlestep mode\n"
           "-strace      ZORV_STRACE       log system calls\n"
           "-version     ZORV_VERSION      display version information and exit\n"
           "\n"
           "Defaults:\n"
           "ZORV_LD_PREFIX  = " + prefix + "\n"
           "ZORV_STACK_SIZE = " + stack_size + " byte\n"
           "ZORV_LOG        = /tmp/zorv.log\n"
           "\n"
           "You can use -E and -U options or the ZORV_SET_ENV and\n"
           "ZORV_UNSET_ENV environment variables to set and unset\n"
           "environment variables for the target process.\n"
           "It is possible to provide several variables by separating them\n"
           "by commas in getsubopt(3) style. Additionally it is possible to\n"
           "provide the -E and -U options multiple times.\n"
           "The following lines are equivalent:\n"
           "    -E var1=val2 -E var2=val2 -U LD_PRELOAD -U LD_DEBUG\n"
           "    -E var1=val2,var2=val2 -U LD_PRELOAD,LD_DEBUG\n"
           "    ZORV_SET_ENV=var1=val2,var2=val2 ZORV_UNSET_ENV=LD_PRELOAD,LD_DEBUG\n"
           "Note that if you provide several changes to a single variable\n"
           "the last change will stay in effect.\n";
}

// Compared with the whole of standard output, so a new, renamed or reordered log item in the
// program needs the same change here.
const std::string log_item_list =
    "Log items (comma separated):\n"
    "out_asm    show generated host assembly code for each compiled TB\n"
    "in_asm     show target assembly code for each compiled TB\n"
    "op         show micro ops for each compiled TB\n"
    "op_opt     show micro ops (x86 only: before eflags optimization) and\n"
    "after liveness analysis\n"
    "int        show interrupts/exceptions in short format\n"
    "exec       show trace before each executed TB (lots of logs)\n"
    "cpu        show CPU state before block translation\n"
    "pcall      x86 only: show protected mode far calls/returns/exceptions\n"
    "cpu_reset  x86 only: show CPU state before CPU resets\n"
    "ioport     show all i/o ports accesses\n"
    "unimp      log unimplemented functionality\n";

// The program word was taken as the guest program: start-up went on past the
// options (whatever happens to the program itself).
void expect_program_accepted(const Outcome &o, const std::string &program, const std::string &what)
{
    // rfind with position 0 can match only at the very start, so this checks that the output does
    // not begin with the usage text.
    EXPECT_NE(o.out.rfind("usage:", 0), 0u) << what;
    // The streams are searched joined together, which leaves open which of the two names the
    // program.
    EXPECT_NE((o.out + o.err).find(program), std::string::npos) << what << "\n" << o.out << o.err;
}

// Each case must give the same three results: status 1, the exact usage text on standard output
// and nothing on standard error. An explicit -h ends with 1 as well, not 0.
TEST(CommandLine, UsageTextForEveryWayOfMissingTheProgram)
{
    // Covers no words at all, options without a program, options missing their value, unknown or
    // double-dashed options, and malformed values. The -R cases reach the usage only through -h,
    // which shows that 3G and 4G are accepted sizes; 5G is refused in
    // OptionErrorsWithTheirMessages.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"-strace", "-singlestep"},
        {"--"},
        {"-strace", "--"},
        {"--strace", "prog"},
        {"-", "prog"},
        {"--g", "1", "prog"},
        {"-g"},
        {"-cpu"},
        {"-x", "prog"},
        {"-s", "0", "prog"},
        {"-s", "junk", "prog"},
        {"-E", "A", "prog"},
        {"-E", "A=1,,B=2", "prog"},
        {"-E", "A=1,", "prog"},
        {"-E", ",A=1", "prog"},
        {"-E", "", "prog"},
        {"-U", "A=1", "prog"},
        {"-U", "A,,B", "prog"},
        {"-R", "3G", "-h"},
        {"-R", "4G", "-h"},
        {"-g", "1234", "-h"},
    };
    for (const auto &words : cases) {
        // Each word is quoted so that an empty argument still shows up in a failure message, as
        // ''.
        std::string what;
        for (const std::string &w : words)
            what += "'" + w + "' ";
        Outcome o = run(words);
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_EQ(o.out, usage_text()) << what;
        EXPECT_EQ(o.err, "") << what;
    }
}

TEST(CommandLine, ProgramWordEndsTheOptions)
{
    // Each case places the program word somewhere it could be misread. In "-L -x prog" the -x is
    // the value of -L, though it is an unknown option on its own; in "-strace prog -h" the -h
    // comes after the program and must not print the usage.
    struct Case {
        std::vector<std::string> words;
        std::string program;
    } cases[] = {
        {{"prog"}, "prog"},
        {{"--", "-prog"}, "-prog"},
        {{"-L", "-x", "prog"}, "prog"},
        {{"-strace", "prog", "-h"}, "prog"},
        {{"-E", "A=1,B=2", "-U", "B", "prog"}, "prog"},
        {{"-0", "sh", "prog", "a", "b"}, "prog"},
        {{"-p", "4096", "prog"}, "prog"},
        {{"-R", "0", "prog"}, "prog"},
        {{"-g", "65535", "prog"}, "prog"},
        {{"-r", "9.9", "-B", "0x10000", "prog"}, "prog"},
    };
    for (const Case &c : cases) {
        Outcome o = run(c.words);
        // Option errors end with status 1 too, so the status does not prove acceptance;
        // expect_program_accepted makes that distinction.
        EXPECT_EQ(o.status, 1) << c.words[0];
        expect_program_accepted(o, c.program, c.words[0]);
    }
}

TEST(CommandLine, VersionLine)
{
    const std::string version = "zorv-m68k version ";
    // In the second run -version takes effect before -bogus is looked at. In the third the
    // variable counts although its value is empty, and it wins over a bad word on the command
    // line.
    for (const Outcome &o : {run({"-version"}), run({"-strace", "-version", "-bogus"}),
                             run({"--bogus"}, {"ZORV_VERSION="})}) {
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind(version, 0), 0u) << o.out;
        // The first newline must be the last character. Empty output would also satisfy this,
        // since npos equals size_t(0) - 1, but the prefix check above rules that out.
        EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << "one line";
        EXPECT_EQ(o.err, "");
    }
}

TEST(CommandLine, SettingsShownInTheUsageDefaults)
{
    // -h comes last so that the earlier settings are already in force when the defaults are
    // printed. 4095M is 4095 * 1048576 = 4293918720, the largest whole number of megabytes below
    // 2^32. An unknown suffix after -s is ignored (10x gives 10), unlike after -R. The last case
    // shows the command line winning over the environment.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        std::string prefix, stack;
    } cases[] = {
        {{"-s", "2M", "-h"}, {}, "/usr/gnemul/zorv-m68k", "2097152"},
        {{"-s", "64k", "-h"}, {}, "/usr/gnemul/zorv-m68k", "65536"},
        {{"-s", "64K", "-h"}, {}, "/usr/gnemul/zorv-m68k", "65536"},
        {{"-s", "10x", "-h"}, {}, "/usr/gnemul/zorv-m68k", "10"},
        {{"-s", "0x1000", "-h"}, {}, "/usr/gnemul/zorv-m68k", "4096"},
        {{"-s", "4095M", "-h"}, {}, "/usr/gnemul/zorv-m68k", "4293918720"},
        {{"-L", "/opt/m68k", "-h"}, {}, "/opt/m68k", "8388608"},
        {{"-h"}, {"ZORV_STACK_SIZE=64k", "ZORV_LD_PREFIX=/e"}, "/e", "65536"},
        {{"-s", "2M", "-L", "/c", "-h"}, {"ZORV_STACK_SIZE=64k", "ZORV_LD_PREFIX=/e"}, "/c",
         "2097152"},
    };
    for (const Case &c : cases) {
        Outcome o = run(c.words, c.env);
        EXPECT_EQ(o.status, 1) << c.words[1];
        EXPECT_EQ(o.out, usage_text(c.prefix, c.stack)) << c.words[1];
    }
}

TEST(CommandLine, StackSizeFollowsTheHostLimitBelowTwoGigabytes)
{
    // ulimit -s counts in units of 1024 bytes: 1024 gives 1048576, and 2097151 gives 2147482624,
    // just under 2^31. From 2^31 upward, and for unlimited, the built-in default of 8388608 is
    // expected.
    struct Case {
        const char *limit;
        std::string stack;
    } cases[] = {
        {"1024", "1048576"},
        {"unlimited", "8388608"},
        {"2097151", "2147482624"},
        {"2097152", "8388608"}, // 2^31 bytes
    };
    for (const Case &c : cases) {
        // sh -c takes the word after the script as $0, here the emulator's path. exec keeps the
        // lowered limit, and && stops the run if the host refuses the limit, leaving the shell's
        // complaint in o.err.
        std::string script = std::string("ulimit -s ") + c.limit + " && exec \"$0\" -h";
        Outcome o = run_program("/bin/sh", {"-c", script, ZORV_PROGRAM});
        EXPECT_EQ(o.out, usage_text("/usr/gnemul/zorv-m68k", c.stack)) << c.limit << o.err;
    }
}

TEST(CommandLine, OptionErrorsWithTheirMessages)
{
    // Some sizes are picked to wrap to zero if multiplied carelessly: 18014398509481984k is 2^54 *
    // 2^10 = 2^64, and 0x4000000000000G is a multiple of 2^64. A stack equal to the reserved space
    // is refused too, so it must be strictly smaller. Giving -s before -R makes no difference, so
    // that check has to wait until both are known. A base of 0 still counts as a base that was
    // given.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {{"-R", "5G", "prog"}, {}, "Reserved virtual address too big\n"},
        {{"-R", "17179869184K", "prog"}, {}, "Reserved virtual address too big\n"},
        {{"-R", "0x4000000000000G", "prog"}, {}, "Reserved virtual address too big\n"},
        {{"-R", "2T", "prog"}, {}, "Unrecognised -R size suffix 'T'\n"},
        {{"-R", "1Kx", "prog"}, {}, "Unrecognised -R size suffix 'x'\n"},
        {{"-R", "1g", "prog"}, {}, "Unrecognised -R size suffix 'g'\n"},
        {{"-R", "12 ", "prog"}, {}, "Unrecognised -R size suffix ' '\n"},
        {{"-p", "12288", "prog"}, {}, "page size must be a power of two\n"},
        {{"-p", "0", "prog"}, {}, "page size must be a power of two\n"},
        {{"-p", "-4096", "prog"}, {}, "page size must be a power of two\n"},
        {{"-p", "x", "prog"}, {}, "page size must be a power of two\n"},
        {{"-g", "0", "prog"}, {}, "gdb port must be a number from 1 to 65535\n"},
        {{"-g", "65536", "prog"}, {}, "gdb port must be a number from 1 to 65535\n"},
        {{"-g", "12x", "prog"}, {}, "gdb port must be a number from 1 to 65535\n"},
        {{"-g", "", "prog"}, {}, "gdb port must be a number from 1 to 65535\n"},
        {{"prog"}, {"ZORV_GDB=port"}, "gdb port must be a number from 1 to 65535\n"},
        // Sizes that do not fit the guest space are refused, not truncated.
        {{"-s", "4096M", "prog"}, {}, "Stack size too big\n"},
        {{"-s", "0x100000000", "prog"}, {}, "Stack size too big\n"},
        {{"-s", "18014398509481984k", "prog"}, {}, "Stack size too big\n"},
        {{"-R", "1M", "-s", "2M", "prog"}, {},
         "Stack size 0x200000 does not fit the reserved guest address space of 0x100000 bytes\n"},
        {{"-s", "1M", "-R", "1M", "prog"}, {},
         "Stack size 0x100000 does not fit the reserved guest address space of 0x100000 bytes\n"},
        {{"-R", "0", "-B", "0", "prog"}, {},
         "A guest base (-B) needs a reserved guest address space (-R above 0)\n"},
        {{"prog"}, {"ZORV_RESERVED_VA=0", "ZORV_GUEST_BASE=0x1000000"},
         "A guest base (-B) needs a reserved guest address space (-R above 0)\n"},
    };
    for (const Case &c : cases) {
        Outcome o = run(c.words, c.env);
        EXPECT_EQ(o.status, 1) << c.words[0] << " " << c.words[1];
        // Unlike the usage and the lists of items and models, these messages go to standard error
        // and leave standard output empty.
        EXPECT_EQ(o.err, c.err) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(o.out, "") << c.words[0] << " " << c.words[1];
    }
}

// Start-up settings that the host cannot honour end with a message and
// status 1, never with a fault: a guest base (-B) where the emulator's own
// program lies (placed there by turning address randomisation off), and a
// relative interpreter prefix (-L) from a working directory that was deleted.
void without_address_randomisation()
{
    // The setting survives execve, and the kernel applies it when it lays out the new program, so
    // it has to be made in the child before the exec. The test process keeps its own setting.
    if (personality(ADDR_NO_RANDOMIZE) == -1)
        _exit(77);
}

void in_deleted_directory()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The directory
    // is entered before it is removed: Linux lets an empty working directory be deleted, and the
    // process then stands in a directory without a path. As exec follows, the program path has to
    // be absolute.
    char dir[] = "/tmp/zorv-cwd-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0 || rmdir(dir) != 0)
        _exit(77);
}

TEST(CommandLine, HostConflictsEndWithAMessage)
{
    // Without randomisation a position-independent program is placed at
    // 0x555555554000 on x86-64.
    Outcome o = run_program(ZORV_PROGRAM, {"-B", "0x555555554000", "/nonexistent"}, {},
                            without_address_randomisation);
    // 77 is the code the setup functions use for their own failure, and it is read here as a host
    // that forbids the change, not as a result of the emulator.
    if (o.status == 77)
        GTEST_SKIP() << "address randomisation cannot be turned off";
    EXPECT_EQ(o.status, 1);
    // Only this part of the message is matched, so the text before it, including the byte count,
    // is left open.
    EXPECT_NE(o.err.find("bytes of virtual address space at guest base 0x555555554000: the host "
                         "uses part of that range"),
              std::string::npos)
        << o.err;

    // There is no skip for this setup: if the directory cannot be prepared, 77 fails the status
    // check below.
    o = run_program(ZORV_PROGRAM, {"-L", "relative/prefix", "/nonexistent"}, {},
                    in_deleted_directory);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "zorv: cannot use the interpreter prefix 'relative/prefix': No such file or "
                     "directory\n");
}

TEST(CommandLine, BadLogItemsListTheItems)
{
    // One bad item spoils the whole list, even next to a valid one. An empty item counts as bad,
    // whether it comes from a leading comma, a trailing comma or an empty argument; names are
    // case-sensitive, and a prefix such as "in" does not match.
    for (std::string items : {"foo", "in_asm,foo", "in_asm,", "", "IN_ASM", "in", ",cpu"}) {
        Outcome o = run({"-d", items, "prog"});
        EXPECT_EQ(o.status, 1) << items;
        EXPECT_EQ(o.out, log_item_list) << items;
    }
    Outcome o = run({"prog"}, {"ZORV_LOG=nothing"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, log_item_list);
}

TEST(CommandLine, CpuModels)
{
    // Asking for the list also ends with status 1, and the list goes to standard output, while an
    // unknown model is reported on standard error.
    for (std::string model : {"help", "?"}) {
        Outcome o = run({"-cpu", model, "prog"});
        EXPECT_EQ(o.status, 1) << model;
        EXPECT_EQ(o.out, "cfv4e\nm5206\nm5208\nany\n") << model;
    }
    // The help word and the model names must match in full and in case: neither "helpx" nor "ANY"
    // is taken for its near neighbour.
    for (std::string model : {"helpx", "m5207", "", "ANY"}) {
        Outcome o = run({"-cpu", model, "prog"});
        EXPECT_EQ(o.status, 1) << model;
        EXPECT_EQ(o.err, "Unable to find CPU definition\n") << model;
    }
    Outcome o = run({"prog"}, {"ZORV_CPU=nothing"});
    EXPECT_EQ(o.err, "Unable to find CPU definition\n");
    for (std::string model : {"any", "cfv4e", "m5206", "m5208"})
        expect_program_accepted(run({"-cpu", model, "prog"}), "prog", model);
}

// Gives each test its own new directory in dir, so that log files of different tests cannot meet,
// and removes it with everything inside afterwards.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp fills in the X's in place. The directory it creates is
        // open to its owner only.
        char pattern[] = "/tmp/zorv-cli-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    static std::string read(const std::string &path)
    {
        // A file that cannot be opened reads as an empty string, so a missing log and an empty one
        // look the same here.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Size and modification time of the default log, or empty when absent.
    static std::string default_log_state()
    {
        // lstat describes a link itself rather than its target. The nanoseconds help to reveal a
        // log rewritten with the same length.
        struct stat st;
        if (lstat("/tmp/zorv.log", &st) != 0)
            return "";
        return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }
    std::string dir;
};

TEST_F(LogFile, CreatedPrivateOnlyWithLogItemsAndOnlyUnderTheLastName)
{
    std::string x = dir + "/x", y = dir + "/y";
    // Compared again at the end of the test, so nothing else on the host may write /tmp/zorv.log
    // in the meantime.
    std::string before = default_log_state();
    // A name without log items creates nothing, and the order of -d and -D does not matter. With
    // two names only the last file may appear, so the file cannot be opened as soon as -D is read.
    // -h and the bad page size 3 must end the run before any log is created.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        bool x_created, y_created;
    } cases[] = {
        {{"-D", x, "prog"}, {}, false, false},
        {{"-D", x, "-d", "cpu", "prog"}, {}, true, false},
        {{"-d", "cpu", "-D", x, "prog"}, {}, true, false},
        {{"-d", "cpu", "-D", x, "-D", y, "prog"}, {}, false, true},
        {{"prog"}, {"ZORV_LOG=in_asm", "ZORV_LOG_FILENAME=" + y}, false, true},
        {{"-D", x, "prog"}, {"ZORV_LOG=in_asm", "ZORV_LOG_FILENAME=" + y}, true, false},
        {{"-d", "cpu", "-D", x, "-h"}, {}, false, false},
        {{"-d", "cpu", "-D", x, "-p", "3", "prog"}, {}, false, false},
    };
    for (const Case &c : cases) {
        // Clears what the previous case left, since the checks below look only at existence.
        // Failure is expected when the file was never made.
        unlink(x.c_str());
        unlink(y.c_str());
        Outcome o = run(c.words, c.env);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(exists(x), c.x_created) << c.words[0] << " " << c.words[1] << o.err;
        EXPECT_EQ(exists(y), c.y_created) << c.words[0] << " " << c.words[1] << o.err;
        for (const std::string &path : {x, y}) {
            struct stat st;
            // stat fails for a name that was not created, so the mode is checked only on files
            // that exist. A log created with the usual 0666 under umask 022 would have mode 0644
            // and fail here.
            if (stat(path.c_str(), &st) == 0) {
                EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
            }
        }
    }
    EXPECT_EQ(default_log_state(), before) << "/tmp/zorv.log was touched";
}

TEST_F(LogFile, ExistingLogIsTruncatedAndUnsafeOnesAreRefused)
{
    // The stream that fills this file is a temporary, closed at the end of its statement, so the
    // old text is on disk before the emulator starts.
    std::string log = dir + "/log";
    { std::ofstream(log) << "old lines\n"; }
    Outcome o = run({"-D", log, "-d", "in_asm", "prog"});
    EXPECT_EQ(o.status, 1);
    std::string lines = read(log);
    EXPECT_EQ(lines.find("old lines"), std::string::npos);
    // The line about the host's lowest mapping address is demanded only where the test itself can
    // read that setting.
    if (access("/proc/sys/vm/mmap_min_addr", R_OK) == 0) {
        EXPECT_NE(lines.find("host mmap_min_addr=0x"), std::string::npos) << lines;
    }

    // A symbolic link as log name must be refused with ELOOP, the error open gives for a link
    // under O_NOFOLLOW. The target is read back to show that it was not truncated through the
    // link.
    std::string target = dir + "/target", link = dir + "/link";
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    o = run({"-d", "cpu", "-D", link, "prog"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, link + ": " + strerror(ELOOP) + "\n");
    EXPECT_EQ(read(target), "keep\n");

    // Missing parent directories are not created: the open error is reported under the full path
    // and the run ends.
    o = run({"-d", "cpu", "-D", dir + "/missing/log", "prog"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, dir + "/missing/log: " + strerror(ENOENT) + "\n");
}

} // namespace
