// The system-call trace: the exact text of a table of calls and results
// (plain numbers, errors with their names, pointers, strings, flags, the
// calls with printers of their own), each line after the process id.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Feeds system-call numbers, arguments and results to the tracer and compares what it writes to
// stderr with the expected text. The fixture lays out strings and big-endian words in one readable
// guest page, and traced() runs the call half and then the result half under a capture and strips
// the process id. The result half gets only the number and the result, so arguments it prints
// again must be remembered from the call half, which therefore has to run first. The last test
// goes through do_syscall instead, to check the switch that turns tracing on. Guest addresses vary
// from run to run, so expected texts build them with hex8, which pads to eight digits: 0x10
// becomes 0x00000010.
std::string hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

class Trace : public testing::Test {
  protected:
    // Two pages are mapped and the second is given back, so guest memory is known to become
    // unreadable at page + 8192. Tests place data at offset 8188, the last readable word, to make
    // the tracer run into that edge.
    void SetUp() override
    {
        page = map_guest(2 * 8192, PROT_READ | PROT_WRITE);
        ASSERT_EQ(target_munmap(page + 8192, 8192), 0);
    }
    // A string in guest memory at page + offset; its address.
    uint32_t put(const char *s, uint32_t offset)
    {
        // The terminating NUL is copied too, since the tracer finds the end of a string by it.
        // Callers choose offsets far enough apart that the strings do not overlap.
        memcpy(g2h(page + offset), s, strlen(s) + 1);
        return page + offset;
    }
    // Stores consecutive 32-bit words in the guest's big-endian order, as the tracer expects for
    // pointer vectors, descriptor sets and argument blocks.
    void words(uint32_t offset, std::initializer_list<uint32_t> values)
    {
        for (uint32_t v : values) {
            store_be32(g2h(page + offset), v);
            offset += 4;
        }
    }
    // The text of one traced call and, unless it does not return, its result.
    static std::string traced(uint32_t nr, std::initializer_list<uint32_t> args, uint32_t result,
                              bool returns = true)
    {
        // Arguments not given stay zero, which is why calls that print all six show trailing
        // zeros, as in readahead(3,0,0,4096,0,0). The copy has no bounds check, so a case may give
        // at most six.
        uint32_t a[6] = {};
        std::copy(args.begin(), args.end(), a);
        testing::internal::CaptureStderr();
        trace_syscall_call(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
        // For a call such as exit the call half must end the line by itself, since no result
        // follows.
        if (returns)
            trace_syscall_result(nr, result);
        std::string text = testing::internal::GetCapturedStderr();
        std::string pid = std::to_string(getpid()) + " ";
        // EXPECT is used because the fatal ASSERT macros need a function returning void; the whole
        // text is shown if the prefix is wrong.
        EXPECT_EQ(text.compare(0, pid.size(), pid), 0) << text;
        return text.substr(pid.size());
    }
    uint32_t page = 0;
};

TEST_F(Trace, PlainCallsAndResults)
{
    uint32_t path = put("/etc/passwd", 0), f = put("f", 64), missing = put("missing", 80),
             x = put("x", 96);
    // Errors come back as negative numbers in an unsigned 32-bit result, so -2 is passed as
    // 0xfffffffe. The trailing underscore avoids the errno macros of the same names.
    const uint32_t ENOENT_ = static_cast<uint32_t>(-2), EBADF_ = static_cast<uint32_t>(-9);
    // Flag words are split into names, and bits without a name are left as hex: 0x241 is 1 + 0x40
    // + 0x200, giving O_WRONLY|O_CREAT|O_TRUNC, while 0x1000000 stays a number. The mode of open
    // is printed only when O_CREAT is set. Call 117 chooses its format by its first argument: 3
    // prints as semctl, while 1 falls back to ipc.
    struct Case {
        uint32_t nr;
        std::initializer_list<uint32_t> args;
        // Being negative as a signed number does not make a result an error: brk returning
        // 0x80016000 must print as an address, and -1500 has no error text and prints as it is.
        uint32_t result;
        std::string text;
    } cases[] = {
        {5, {path, 0}, 3, "open(\"/etc/passwd\",O_RDONLY) = 3\n"},
        {5, {f, 0x241, 0644}, 4, "open(\"f\",O_WRONLY|O_CREAT|O_TRUNC,0644) = 4\n"},
        {5, {f, 0x80802}, 5, "open(\"f\",O_RDWR|O_NONBLOCK|O_CLOEXEC) = 5\n"},
        {5, {f, 3 | 0x1000000}, 6, "open(\"f\",O_WRONLY|O_RDWR|0x1000000) = 6\n"},
        {288, {uint32_t(-100), f, 0}, 3, "openat(AT_FDCWD,\"f\",O_RDONLY) = 3\n"},
        {288, {7, f, 0xc1, 0100600}, 3, "openat(7,\"f\",O_WRONLY|O_CREAT|O_EXCL,S_IFREG|0600) = 3\n"},
        {106, {missing, page + 512}, ENOENT_,
         "stat(\"missing\"," + hex8(page + 512) + ") = -1 errno=2 (No such file or directory)\n"},
        {3, {0, 0x1000, 10}, 10, "read(0,0x1000,10) = 10\n"},
        {6, {uint32_t(-1)}, EBADF_, "close(-1) = -1 errno=9 (Bad file descriptor)\n"},
        {37, {5, 7}, 0, "kill(5,7) = 0\n"},
        {37, {5, 9}, 0, "kill(5,SIGKILL) = 0\n"},
        {174, {33, 0x2000, 0}, 0, "rt_sigaction(33,0x00002000,NULL) = 0\n"},
        {174, {14, 0, 0x2000}, 0, "rt_sigaction(SIGALRM,NULL,0x00002000) = 0\n"},
        {175, {2, 0x2000, 0}, 0, "rt_sigprocmask(SIG_SETMASK,0x00002000,NULL) = 0\n"},
        {40, {x}, 0, "rmdir(\"x\") = 0\n"},
        {10, {0x10}, static_cast<uint32_t>(-14),
         "unlink(0x00000010) = -1 errno=14 (Bad address)\n"},
        {33, {f, 6}, 0, "access(\"f\",R_OK|W_OK) = 0\n"},
        {33, {f, 0}, 0, "access(\"f\",F_OK) = 0\n"},
        {39, {x, 0755}, 0, "mkdir(\"x\",0755) = 0\n"},
        {14, {x, 0020600, 0x405}, 0, "mknod(\"x\",S_IFCHR|0600,makedev(4,5)) = 0\n"},
        {14, {x, 0010644, 0}, 0, "mknod(\"x\",S_IFIFO|0644) = 0\n"},
        {192, {0, 8192, 3, 0x22, uint32_t(-1), 0}, 0x40000000,
         "mmap2(NULL,8192,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x40000000\n"},
        {192, {0, 8192, 0, 0x22, uint32_t(-1), 0}, static_cast<uint32_t>(-12),
         "mmap2(NULL,8192,PROT_NONE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = -1 errno=12 (Cannot "
         "allocate memory)\n"},
        {45, {0}, 0x80016000, "brk(NULL) = 0x80016000\n"},
        {125, {0x4000, 8192, 5}, 0, "mprotect(0x00004000,8192,PROT_EXEC|PROT_READ) = 0\n"},
        {91, {0x4000, 8192}, 0, "munmap(0x00004000,8192) = 0\n"},
        // fcntl commands by value, not as flags.
        {239, {3, 3, 0}, 0, "fcntl64(3,F_GETFL,NULL) = 0\n"},
        {55, {3, 0, 5}, 6, "fcntl(3,F_DUPFD,0x00000005) = 6\n"},
        {55, {3, 6, 0x2000}, 0, "fcntl(3,F_SETLK,0x00002000) = 0\n"},
        {239, {3, 14, 0x2000}, 0, "fcntl64(3,F_SETLKW64,0x00002000) = 0\n"},
        {239, {3, 1030, 5}, 7, "fcntl64(3,F_DUPFD_CLOEXEC,0x00000005) = 7\n"},
        {239, {3, 15, 0}, static_cast<uint32_t>(-22),
         "fcntl64(3,15,NULL) = -1 errno=22 (Invalid argument)\n"},
        {240, {3, 0, 0, 4096}, 0, "readahead(3,0,0,4096,0,0) = 0\n"},
        {235, {0x2000, 0x81, 1, 0, 0, 7}, 0,
         "futex(0x00002000,FUTEX_PRIVATE_FLAG|FUTEX_WAKE,1,NULL,NULL,7) = 0\n"},
        {120, {0x911, 0x4000}, 42, "clone(CLONE_VM|CLONE_SIGHAND|0x11,newsp=0x00004000) = 42\n"},
        {140, {3, 0, 100, 0x2000, 0}, 0, "_llseek(3,0,100,0x00002000,SEEK_SET) = 0\n"},
        {140, {3, 0, 100, 0x2000, 7}, 0, "_llseek(3,0,100,0x00002000,UNKNOWN) = 0\n"},
        {300, {uint32_t(-100), f, 4, 0x200}, 0, "faccessat(AT_FDCWD,\"f\",R_OK,AT_EACCESS) = 0\n"},
        {294, {3, x, 0x200}, 0, "unlinkat(3,\"x\",AT_REMOVEDIR) = 0\n"},
        {52, {x, 3}, 0, "umount2(\"x\",MNT_FORCE|MNT_DETACH) = 0\n"},
        {60, {022}, 077, "umask(022) = 63\n"},
        {20, {}, 1234, "getpid() = 1234\n"},
        {183, {0, 10}, 5, "getcwd((nil),10) = 5\n"},
        {274, {3, 0x2000, 64, 0, 0}, 5, "mq_timedreceive(3,0x2000,64,0,(nil)) = 5\n"},
        {271, {f, 0x42, 0600, 0}, 3, "mq_open(\"f\",O_RDWR|O_CREAT,0600,NULL) = 3\n"},
        {271, {f, 2}, 3, "mq_open(\"f\",O_RDWR) = 3\n"},
        {272, {f}, 0, "mq_unlink(\"f\") = 0\n"},
        {117, {3, 5, 0, 0x102, 0x3000}, 0, "semctl(5,0,IPC_STAT,0x00003000) = 0\n"},
        {117, {3, 5, 0, 99, 0x3000}, 0, "semctl(5,0,99,0x00003000) = 0\n"},
        {117, {1, 5, 2, 0, 0x3000}, 0, "ipc(1,5,2,0) = 0\n"},
        {102, {1, 0x2000}, 3, "socketcall(1,8192,0,0,0,0) = 3\n"},
        {54, {1, 0x5401, 0x2000}, static_cast<uint32_t>(-25),
         "ioctl(1,21505,8192,0,0,0) = -1 errno=25 (Inappropriate ioctl for device)\n"},
        // Results beyond the error texts are plain numbers.
        {4, {1, 0x2000, 3}, static_cast<uint32_t>(-1500), "write(1,0x2000,3) = -1500\n"},
    };
    // A mismatch does not stop the loop, so one run reports every wrong row, each with its call
    // number.
    for (const Case &c : cases)
        EXPECT_EQ(traced(c.nr, c.args, c.result), c.text) << "call " << c.nr;
}

TEST_F(Trace, CallsThatDoNotReturnAndUnknownNumbers)
{
    EXPECT_EQ(traced(1, {3}, 0, false), "exit(3)\n");
    EXPECT_EQ(traced(247, {0}, 0, false), "exit_group(0)\n");
    // The result half is run for these numbers too, but it must add nothing after the line for an
    // unknown call.
    EXPECT_EQ(traced(0, {}, static_cast<uint32_t>(-38)), "Unknown syscall 0\n");
    EXPECT_EQ(traced(340, {}, static_cast<uint32_t>(-38)), "Unknown syscall 340\n");
}

// Calls the table once left out are printed like their neighbours.
TEST_F(Trace, EveryHandledCallHasARow)
{
    const struct {
        uint32_t nr;
        const char *name;
    } rows[] = {{315, "epoll_pwait"}, {319, "eventfd"},    {320, "fallocate"},
                {324, "eventfd2"},    {325, "epoll_create1"}, {326, "dup3"},
                {328, "inotify_init1"}, {339, "prlimit64"}};
    // The six arguments are all different, so one that is dropped or swapped would show in the
    // text.
    for (const auto &row : rows)
        EXPECT_EQ(traced(row.nr, {1, 2, 3, 4, 5, 6}, 0), std::string(row.name) + "(1,2,3,4,5,6) = 0\n");
}

TEST_F(Trace, ExecveWalksTheArgumentVector)
{
    uint32_t path = put("/bin/prog", 0), a0 = put("prog", 32), a1 = put("-x", 48);
    // The second entry, 0x10, is not a readable address; it is skipped and the walk goes on to
    // "-x" and the closing null.
    words(64, {a0, 0x10, a1, 0});
    EXPECT_EQ(traced(11, {path, page + 64, 0}, static_cast<uint32_t>(-2)),
              "execve(\"/bin/prog\",{\"prog\",\"-x\",NULL}) = -1 errno=2 (No such file or "
              "directory)\n");
    // A vector that runs into unreadable memory stops there.
    words(8188, {a0});
    // The pointer at offset 8188 is readable but the next one, at 8192, is not, so the output
    // breaks off after the comma with neither NULL nor a closing brace.
    EXPECT_EQ(traced(11, {path, page + 8188, 0}, 0), "execve(\"/bin/prog\",{\"prog\", = 0\n");
}

TEST_F(Trace, SelectSetsStopBelowN)
{
    // Descriptors 1 and 33 in a 40-descriptor set, a timeval of {1,500}.
    words(0, {0x2, 0x2});
    // Offset 16 keeps the timeval clear of the two set words at 0 to 7. Bit 1 of the second of
    // those words stands for descriptor 32 + 1 = 33.
    words(16, {1, 500});
    uint32_t set = page, tv = page + 16;
    // Members are listed from the highest down, each followed by a comma. The sets and the timeval
    // are printed again after the result, since the call may have changed them; a null set prints
    // as [].
    EXPECT_EQ(traced(142, {40, set, 0, 0, tv}, 1),
              "_newselect(40,[33,1,],[],[],{1,500}) = 0x00000001 ([33,1,],[],[],{1,500})\n");
    // n itself is not in the set; a set of 32 is one word, even at the end of
    // the readable memory.
    words(24, {0x7});
    // The word 0x7 has bits 0, 1 and 2 set; with n = 2 only 1 and 0 may appear.
    EXPECT_EQ(traced(142, {2, page + 24, 0, 0, 0}, 0),
              "_newselect(2,[1,0,],[],[],NULL) = 0x00000000 ([1,0,],[],[],NULL)\n");
    // Bits 31 and 0 are the two ends of a single word. Rounding 32 descriptors up to two words
    // would read at 8192 and fail.
    words(8188, {0x80000001});
    EXPECT_EQ(traced(142, {32, page + 8188, 0, 0, 0}, 0),
              "_newselect(32,[31,0,],[],[],NULL) = 0x00000000 ([31,0,],[],[],NULL)\n");
    // An unreadable set: no closing bracket; an unreadable timeval: nothing.
    EXPECT_EQ(traced(142, {40, page + 8188, 0, 0, page + 8192}, 0),
              "_newselect(40,[,[],[],) = 0x00000000 ([,[],[],)\n");
}

TEST_F(Trace, OldMmapPrintsItsArgumentBlock)
{
    // This older call takes one pointer to six words in guest memory, which must be printed as if
    // they were its arguments.
    words(0, {0, 8192, 1, 0x22, uint32_t(-1), 0});
    EXPECT_EQ(traced(90, {page}, 0x40002000),
              "mmap(NULL,8192,PROT_READ,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x40002000\n");
    // The block needs 24 bytes but only 2 are readable from offset 8190, so the tracer prints the
    // pointer itself instead of the fields.
    EXPECT_EQ(traced(90, {page + 8190}, static_cast<uint32_t>(-14)),
              "mmap(" + hex8(page + 8190) + ") = -1 errno=14 (Bad address)\n");
}

TEST_F(Trace, TheDispatcherTracesOnlyWhenAsked)
{
    testing::internal::CaptureStderr();
    // With do_strace still zero, the same getpid call must leave stderr empty.
    do_syscall(test_cpu(), 20, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    do_strace = 1;
    testing::internal::CaptureStderr();
    uint32_t pid = do_syscall(test_cpu(), 20, 0, 0, 0, 0, 0, 0, 0, 0);
    // Switched off again before the checks, so that system calls in later tests of the same
    // process are not traced.
    do_strace = 0;
    // The process id appears twice in the line, as the prefix and as the result of getpid, so the
    // returned value serves for both.
    std::string p = std::to_string(pid);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), p + " getpid() = " + p + "\n");
}

} // namespace
