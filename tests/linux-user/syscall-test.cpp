// The system-call layer through do_syscall, as a guest reaches it: guest
// pointers, record layouts, error numbers and the decisions of each family.
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux-user/descriptor-kinds.h"
#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

constexpr int RW = PROT_READ | PROT_WRITE;

uint32_t call(uint32_t nr, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0,
              uint32_t a5 = 0, uint32_t a6 = 0)
{
    return do_syscall(test_cpu(), nr, a1, a2, a3, a4, a5, a6, 0, 0);
}

constexpr uint32_t err(int e) { return static_cast<uint32_t>(-e); }

// A guest scratch area: one writable page followed by an unmapped one.
class GuestCall : public testing::Test {
  protected:
    void SetUp() override
    {
        page = map_guest(2 * 8192, RW);
        ASSERT_EQ(target_munmap(page + 8192, 8192), 0);
        std::string made = testing::TempDir() + "/syscall-test-" + std::to_string(getpid());
        mkdir(made.c_str(), 0700);
        char real[PATH_MAX];
        ASSERT_NE(realpath(made.c_str(), real), nullptr);
        dir = real;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    // Copy a string into guest memory at page + offset; returns its address.
    uint32_t put(const std::string &s, uint32_t offset = 0)
    {
        memcpy(g2h(page + offset), s.c_str(), s.size() + 1);
        return page + offset;
    }
    unsigned char *host(uint32_t offset = 0) { return static_cast<unsigned char *>(g2h(page + offset)); }
    uint32_t page = 0;
    std::string dir;
};

TEST_F(GuestCall, UnsupportedNumbersAnswerENOSYS)
{
    for (uint32_t nr : {0u, 17u, 340u, 100000u}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(nr), err(38));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "zorv: Unsupported syscall: " + std::to_string(nr) + "\n");
    }
    EXPECT_EQ(call(166), 8192u);
    EXPECT_EQ(call(123), 0u);
}

TEST_F(GuestCall, GuestStringsEndAtUnreadableMemory)
{
    memset(host(), 'a', 8192);
    EXPECT_EQ(guest_strlen(page), -14);
    host()[8191] = 0;
    EXPECT_EQ(guest_strlen(page), 8191);
    EXPECT_EQ(guest_strlen(page + 8191), 0);
    EXPECT_EQ(checked_guest_string(page + 8192), nullptr);
    EXPECT_NE(checked_guest_buffer(page + 8192, 0, GUEST_ACCESS_WRITE), nullptr);
    EXPECT_EQ(checked_guest_buffer(page + 8000, 193, GUEST_ACCESS_READ), nullptr);
}

TEST_F(GuestCall, ReadAndWriteUseGuestBuffersInPlace)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uint32_t text = put("hello");
    EXPECT_EQ(call(4, fds[1], text, 5), 5u);
    EXPECT_EQ(call(3, fds[0], page + 100, 5), 5u);
    EXPECT_EQ(memcmp(host(100), "hello", 5), 0);
    EXPECT_EQ(call(4, fds[1], page + 8190, 4), err(EFAULT));
    EXPECT_EQ(call(3, fds[0], page + 8192, 0), 0u);
    EXPECT_EQ(call(3, fds[0], page + 8190, 4), err(EFAULT));
    EXPECT_EQ(call(3, 999, page, 4), err(EBADF));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(GuestCall, FileCallsAndSeeking)
{
    std::string file = dir + "/f";
    uint32_t path = put(file);
    uint32_t fd = call(5, path, 0x242 /* O_RDWR|O_CREAT|O_TRUNC */, 0644);
    ASSERT_FALSE(is_guest_error(fd));
    ASSERT_EQ(ftruncate(static_cast<int>(fd), 0x100000010ll), 0);
    // lseek cannot report an offset of 2 GiB or more in one word.
    EXPECT_EQ(call(19, fd, 0, SEEK_END), err(EOVERFLOW));
    EXPECT_EQ(call(19, fd, 16, SEEK_SET), 16u);
    // _llseek stores the 64-bit offset big-endian.
    EXPECT_EQ(call(140, fd, 1, 0x80000000, page + 200, SEEK_SET), 0u);
    const unsigned char want[8] = {0, 0, 0, 1, 0x80, 0, 0, 0};
    EXPECT_EQ(memcmp(host(200), want, 8), 0);
    EXPECT_EQ(call(140, fd, 0, 0, page + 8190, SEEK_SET), err(EFAULT));
    // pread64 takes its offset as a pair, high word first.
    ASSERT_EQ(pwrite(static_cast<int>(fd), "XY", 2, 0xfffffff0), 2);
    EXPECT_EQ(call(180, fd, page + 300, 2, 0, 0xfffffff0), 2u);
    EXPECT_EQ(memcmp(host(300), "XY", 2), 0);
    EXPECT_EQ(call(6, fd), 0u);

    uint32_t other = put(dir + "/g", 1000);
    EXPECT_EQ(call(38, path, other), 0u);
    EXPECT_EQ(call(38, page + 8192, other), err(EFAULT));
    EXPECT_EQ(call(10, path), err(ENOENT));
    EXPECT_EQ(call(10, other), 0u);
    uint32_t sub = put(dir + "/d", 2000);
    EXPECT_EQ(call(39, sub, 0755), 0u);
    EXPECT_EQ(call(12, sub), 0u);
    EXPECT_EQ(call(183, page + 3000, 4096), static_cast<uint32_t>(dir.size() + 3));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(host(3000))), dir + "/d");
    EXPECT_EQ(call(183, page + 3000, 4), err(ERANGE));
    EXPECT_EQ(call(183, page + 8000, 4096), err(EFAULT));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(call(40, sub), 0u);
}

TEST_F(GuestCall, ReadlinkOfTheProgramFitsTheBuffer)
{
    strcpy(resolved_exec_path, "/usr/bin/prog");
    uint32_t path = put("/proc/self/exe");
    memset(host(100), '#', 16);
    EXPECT_EQ(call(85, path, page + 100, 4), 4u);
    EXPECT_EQ(memcmp(host(100), "/usr#", 5), 0);
    EXPECT_EQ(call(85, path, page + 100, 64), 13u);
    EXPECT_EQ(memcmp(host(100), "/usr/bin/prog#", 14), 0);
    EXPECT_EQ(call(85, path, page + 8190, 4), err(EFAULT));
}

TEST_F(GuestCall, StatRecordsInTheGuestLayout)
{
    std::string file = dir + "/s";
    int hfd = open(file.c_str(), O_CREAT | O_WRONLY, 0640);
    ASSERT_EQ(write(hfd, "12345", 5), 5);
    struct stat st;
    ASSERT_EQ(fstat(hfd, &st), 0);
    memset(host(), 0xee, 200);
    EXPECT_EQ(call(108, hfd, page), 0u);
    unsigned char *g = host();
    EXPECT_EQ(load_be32(g + 4), static_cast<uint32_t>(st.st_ino));
    EXPECT_EQ(load_be16(g + 8), static_cast<uint16_t>(st.st_mode));
    EXPECT_EQ(load_be32(g + 20), 5u);
    EXPECT_EQ(load_be32(g + 40), static_cast<uint32_t>(st.st_mtime));
    for (int pad : {2, 3, 18, 19, 36, 39, 44, 47, 52, 63})
        EXPECT_EQ(g[pad], 0) << pad;
    EXPECT_EQ(g[64], 0xee);

    uint32_t path = put(file, 1000);
    EXPECT_EQ(call(195, path, page + 100), 0u);
    unsigned char *g64 = host(100);
    EXPECT_EQ(load_be64(g64 + 40), 5u);
    EXPECT_EQ(load_be32(g64 + 14), st.st_mode);
    EXPECT_EQ(load_be32(g64 + 22), st.st_uid);
    EXPECT_EQ(load_be64(g64 + 84), st.st_ino);
    EXPECT_EQ(call(195, path, page + 8150), err(EFAULT));

    // A size beyond what the old record holds is an overflow.
    ASSERT_EQ(ftruncate(hfd, 0x100000000ll), 0);
    EXPECT_EQ(call(108, hfd, page), err(EOVERFLOW));
    EXPECT_EQ(call(197, hfd, page + 100), 0u);
    EXPECT_EQ(load_be64(host(100) + 40), 0x100000000ull);

    memset(host(300), 0xee, 88);
    EXPECT_EQ(call(263, path, 84, page + 300), 0u);
    struct statfs64 sf;
    ASSERT_EQ(statfs64(file.c_str(), &sf), 0);
    EXPECT_EQ(load_be32(host(300) + 4), static_cast<uint32_t>(sf.f_bsize));
    EXPECT_EQ(load_be32(host(300) + 60), static_cast<uint32_t>(sf.f_frsize));
    // The spare words are cleared up to the guest's 84 bytes, and not beyond.
    EXPECT_EQ(host(300)[83], 0);
    EXPECT_EQ(host(300)[84], 0xee);
    EXPECT_EQ(host(300)[87], 0xee);
    close(hfd);
}

TEST_F(GuestCall, DirectoryEntries)
{
    for (const char *name : {"alpha", "b"})
        close(open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // An unwritable buffer is refused before any entry is read.
    EXPECT_EQ(call(141, dfd, page + 8000, 1024), err(EFAULT));
    uint32_t n = call(141, dfd, page, 4096);
    ASSERT_FALSE(is_guest_error(n));
    std::vector<std::string> names;
    for (uint32_t off = 0; off < n;) {
        uint16_t reclen = load_be16(host(off + 8));
        names.push_back(reinterpret_cast<char *>(host(off + 10)));
        unsigned char type = host(off + reclen - 1)[0];
        if (names.back() == "alpha") {
            EXPECT_EQ(type, DT_REG);
        }
        off += reclen;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "alpha", "b"}));

    lseek(dfd, 0, SEEK_SET);
    uint32_t n64 = call(220, dfd, page, 4096);
    ASSERT_FALSE(is_guest_error(n64));
    uint32_t count = 0;
    for (uint32_t off = 0; off < n64; count++)
        off += load_be16(host(off + 16));
    EXPECT_EQ(count, 4u);
    close(dfd);
}

TEST_F(GuestCall, DescriptorCalls)
{
    // pipe2 with the guest's O_CLOEXEC | O_NONBLOCK.
    EXPECT_EQ(call(327, page, 0x80800), 0u);
    int rfd = static_cast<int>(load_be32(host()));
    int wfd = static_cast<int>(load_be32(host(4)));
    EXPECT_EQ(fcntl(rfd, F_GETFD), FD_CLOEXEC);
    EXPECT_TRUE(fcntl(wfd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(call(42, page + 8190), err(EFAULT));

    // writev and readv with a null-length entry at an unmapped base.
    put("abc", 100);
    put("defg", 200);
    unsigned char *v = host(300);
    store_be32(v, page + 100);
    store_be32(v + 4, 3);
    store_be32(v + 8, page + 8192);
    store_be32(v + 12, 0);
    store_be32(v + 16, page + 200);
    store_be32(v + 20, 4);
    EXPECT_EQ(call(146, wfd, page + 300, 3), 7u);
    store_be32(v, page + 400);
    store_be32(v + 16, page + 500);
    EXPECT_EQ(call(145, rfd, page + 300, 3), 7u);
    EXPECT_EQ(memcmp(host(400), "abc", 3), 0);
    EXPECT_EQ(memcmp(host(500), "defg", 4), 0);
    EXPECT_EQ(call(146, wfd, page + 8190, 1), err(EFAULT));
    EXPECT_EQ(call(146, wfd, page + 300, 1025), err(EINVAL));

    // fcntl: flags in the guest numbering, unknown commands refused.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(call(55, dfd, 3) & 0x4000, 0x4000u);
    EXPECT_EQ(call(55, dfd, 15), err(EINVAL));
    EXPECT_EQ(call(239, dfd, 1027), err(EINVAL));
    EXPECT_EQ(call(55, dfd, 1), 0u);

    // select with n = 33 touches exactly two words of each set.
    ASSERT_EQ(write(wfd, "x", 1), 1);
    memset(host(600), 0xff, 12);
    store_be32(host(600), 1u << rfd);
    store_be32(host(604), 0);
    store_be32(host(700), 0);
    store_be32(host(704), 0);
    EXPECT_EQ(call(142, 33, page + 600, 0, 0, page + 700), 1u);
    EXPECT_EQ(load_be32(host(600)), 1u << rfd);
    EXPECT_EQ(load_be32(host(608)), 0xffffffffu);
    EXPECT_EQ(call(142, 1025, 0, 0, 0, 0), err(EINVAL));
    close(dfd);
    close(rfd);
    close(wfd);
}

// Descriptors a program inherits across execve were made by another image:
// start-up finds which are eventfd and inotify descriptors, whose records the
// guest then reads in its own byte order.
TEST_F(GuestCall, InheritedEventDescriptorsAreFoundAtStart)
{
    int e = eventfd(6, 0);
    int in = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(e, 0);
    ASSERT_GE(in, 0);
    int wd = inotify_add_watch(in, dir.c_str(), IN_CREATE);
    ASSERT_GE(wd, 0);
    std::string file = dir + "/made";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    rebuild_descriptor_kinds();

    EXPECT_EQ(call(3, e, page, 8), 8u);
    EXPECT_EQ(load_be64(host()), 6u);
    store_be64(host(), 0x0102030405060708ull);
    EXPECT_EQ(call(4, e, page, 8), 8u);
    uint64_t raw = 0;
    EXPECT_EQ(read(e, &raw, 8), 8);
    EXPECT_EQ(raw, 0x0102030405060708ull);

    uint32_t r = call(3, in, page, 4096);
    ASSERT_EQ(r, 32u);
    EXPECT_EQ(load_be32(host()), static_cast<uint32_t>(wd));
    EXPECT_EQ(load_be32(host(4)), static_cast<uint32_t>(IN_CREATE));
    EXPECT_EQ(load_be32(host(12)), 16u);
    EXPECT_STREQ(reinterpret_cast<char *>(host(16)), "made");

    // A closed number is plain again, whatever takes it next.
    EXPECT_EQ(call(6, e), 0u);
    EXPECT_EQ(call(6, in), 0u);
    EXPECT_EQ(descriptor_kind(static_cast<uint32_t>(e)), DESCRIPTOR_PLAIN);
    EXPECT_EQ(descriptor_kind(static_cast<uint32_t>(in)), DESCRIPTOR_PLAIN);
}

TEST_F(GuestCall, LockRecordsAreSignExtended)
{
    std::string file = dir + "/lock";
    int fd = open(file.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_EQ(ftruncate(fd, 100), 0);
    unsigned char *fl = host(100);
    store_be16(fl, F_WRLCK);
    store_be16(fl + 2, SEEK_END);
    store_be32(fl + 4, static_cast<uint32_t>(-10)); // the last 10 bytes
    store_be32(fl + 8, 10);
    store_be32(fl + 12, 0);
    EXPECT_EQ(call(55, fd, 5, page + 100), 0u);
    EXPECT_EQ(load_be16(fl), F_UNLCK);
    EXPECT_EQ(call(55, fd, 5, page + 8190), err(EFAULT));
    close(fd);
}

TEST_F(GuestCall, ProcessIdentityAndWait)
{
    EXPECT_EQ(call(20), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(call(199), getuid());
    EXPECT_EQ(call(24), host_id_to_low16(getuid()));
    EXPECT_EQ(host_id_to_low16(70000), 65534u);
    EXPECT_EQ(low16_id_to_host(0x0000ffff), -1);
    EXPECT_EQ(low16_id_to_host(0x0001ffff), -1);
    EXPECT_EQ(low16_id_to_host(0x00010000), 0x10000);

    pid_t child = fork();
    if (child == 0)
        _exit(3);
    EXPECT_EQ(call(114, child, page, 0, page + 100), static_cast<uint32_t>(child));
    EXPECT_EQ(load_be32(host()), 0x300u);
    EXPECT_EQ(call(114, static_cast<uint32_t>(-1), page, WNOHANG, 0), err(ECHILD));

    EXPECT_EQ(call(80, 0, 0), static_cast<uint32_t>(getgroups(0, nullptr)));
    EXPECT_EQ(call(165, page, page + 8191, page + 200), err(EFAULT));
    EXPECT_EQ(load_be16(host()), host_id_to_low16(getuid()));
}

TEST_F(GuestCall, ExecveChecksItsVectors)
{
    uint32_t path = put("/bin/true");
    store_be32(host(100), path);
    store_be32(host(104), page + 8192);
    store_be32(host(108), 0);
    EXPECT_EQ(call(11, path, page + 100, 0), err(EFAULT));
    // 270337 bytes of strings are too many, before the path is read.
    uint32_t big = map_guest(300000, RW);
    memset(g2h(big), 'x', 270336);
    static_cast<char *>(g2h(big))[270336] = 0;
    store_be32(host(100), big);
    store_be32(host(104), 0);
    EXPECT_EQ(call(11, page + 8192, page + 100, 0), err(E2BIG));
}

TEST_F(GuestCall, ExitEndsTheProcessWithItsStatus)
{
    EXPECT_EXIT(call(1, 7), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(call(247, 300), testing::ExitedWithCode(300 & 0xff), "");
}

TEST_F(GuestCall, ProgramBreak)
{
    uint32_t heap = map_guest(8192, RW) - 0x100000;
    set_initial_brk(heap + 0x345);
    EXPECT_EQ(guest_brk, heap + 0x2000);
    EXPECT_EQ(call(45, 0), heap + 0x2000);
    EXPECT_EQ(call(45, heap), heap + 0x2000);
    // Growing maps fresh zero pages; shrinking and growing again zeroes.
    EXPECT_EQ(call(45, heap + 0x5000), heap + 0x5000);
    memset(g2h(heap + 0x2000), 0x55, 0x3000);
    EXPECT_EQ(call(45, heap + 0x3000), heap + 0x3000);
    EXPECT_EQ(call(45, heap + 0x4000), heap + 0x4000);
    EXPECT_EQ(*static_cast<unsigned char *>(g2h(heap + 0x3800)), 0);
    // Growth into pages already in use leaves the break where it was.
    ASSERT_EQ(target_mmap(heap + 0x8000, 8192, RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              heap + 0x8000);
    EXPECT_EQ(call(45, heap + 0x9000), heap + 0x4000);
}

TEST_F(GuestCall, MmapFamily)
{
    // Old mmap with its argument block; an unreadable block faults.
    unsigned char *b = host(100);
    store_be32(b, 0);
    store_be32(b + 4, 8192);
    store_be32(b + 8, RW);
    store_be32(b + 12, 0x22);
    store_be32(b + 16, static_cast<uint32_t>(-1));
    store_be32(b + 20, 0);
    uint32_t a = call(90, page + 100);
    ASSERT_FALSE(is_guest_error(a));
    EXPECT_EQ(page_get_flags(a) & 0xf, uint64_t(RW | PAGE_FLAG_VALID));
    EXPECT_EQ(call(90, page + 8180), err(EFAULT));
    EXPECT_EQ(call(91, a, 8192), 0u);
    EXPECT_EQ(call(125, a, 8192, PROT_READ), err(ENOMEM));

    // mmap2 counts its offset in 4096-byte units without wrapping.
    std::string file = dir + "/big";
    int fd = open(file.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_EQ(pwrite(fd, "far", 3, 0x100000000ll), 3);
    ASSERT_EQ(pwrite(fd, "near", 4, 0), 4);
    uint32_t m = call(192, 0, 8192, PROT_READ, MAP_PRIVATE, fd, 0x100000);
    ASSERT_FALSE(is_guest_error(m));
    EXPECT_EQ(memcmp(g2h(m), "far", 3), 0);
    uint32_t m2 = call(192, 0, 8192, PROT_READ, MAP_PRIVATE, fd, 1);
    EXPECT_EQ(m2, err(EINVAL));
    close(fd);

    // mincore writes one byte per guest page.
    uint32_t r = map_guest(3 * 8192, RW);
    memset(g2h(r), 1, 3 * 8192);
    memset(host(1000), 0xee, 8);
    EXPECT_EQ(call(237, r, 3 * 8192, page + 1000), 0u);
    EXPECT_EQ(host(1000)[0] & 1, 1);
    EXPECT_EQ(host(1000)[2] & 1, 1);
    EXPECT_EQ(host(1000)[3], 0xee);
}

// fadvise64 is (fd, offset pair, length, advice) and fadvise64_64 (fd,
// offset pair, length pair, advice): an advice taken from the wrong word
// would accept the invalid advice 99 or refuse the valid one.
TEST_F(GuestCall, AdviceIsTakenFromItsOwnWord)
{
    int fd = open((dir + "/advice").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    struct Case {
        uint32_t nr, a4, a5, a6, result;
    };
    const Case cases[] = {
        {246, 99, POSIX_FADV_DONTNEED, 0, 0},
        {246, 4, 99, 0, err(EINVAL)},
        {267, 0, 99, POSIX_FADV_DONTNEED, 0},
        {267, 0, POSIX_FADV_DONTNEED, 99, err(EINVAL)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.nr, fd, 0, 0, c.a4, c.a5, c.a6), c.result) << c.nr << " " << c.a6;
    close(fd);
}

// splice moves the guest's offset on as the host did; an offset that the
// guest cannot read or write is a fault, not offset 0.
TEST_F(GuestCall, SpliceWritesItsOffsetBack)
{
    int fd = open((dir + "/splice").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    store_be64(host(100), 2);
    EXPECT_EQ(call(306, fd, page + 100, fds[1], 0, 3, 0), 3u);
    EXPECT_EQ(load_be64(host(100)), 5u);
    EXPECT_EQ(read(fds[0], host(200), 16), 3);
    EXPECT_EQ(memcmp(host(200), "234", 3), 0);
    EXPECT_EQ(call(306, fd, page + 8188, fds[1], 0, 3, 0), err(EFAULT));
    // Into the file at the guest's offset, which then points past the data.
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    store_be64(host(300), 8);
    EXPECT_EQ(call(306, fds[0], 0, fd, page + 300, 2, 0), 2u);
    EXPECT_EQ(load_be64(host(300)), 10u);
    char back[11] = {};
    EXPECT_EQ(pread(fd, back, 10, 0), 10);
    EXPECT_STREQ(back, "01234567ab");
    close(fds[0]);
    close(fds[1]);
    close(fd);
}

// Calls that hand a guest address to the host check it first.
TEST_F(GuestCall, AddressesHandedToTheHostAreChecked)
{
    uint32_t text = put("none");
    EXPECT_EQ(call(21, text, text, text, 0, page + 8192), err(EFAULT)); // mount data
    EXPECT_EQ(call(253, page + 8190), err(EFAULT));                      // set_tid_address
    EXPECT_EQ(call(150, 0xffffe000, 0x4000), err(ENOMEM));               // mlock past 4 GiB
    EXPECT_EQ(call(151, page + 8192, 8192), err(ENOMEM));                // munlock of unmapped
    EXPECT_EQ(call(144, 0xffffe000, 0x4000, MS_SYNC), err(EINVAL));      // msync wraps
}

} // namespace
