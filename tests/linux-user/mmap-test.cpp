// Guest mmap under the default reservation: placement, partial pages, the
// refusals that protect host memory, and page flags kept in step.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Drives the guest memory calls directly and checks what they return, the page flags they leave,
// and where the next free placement lands. Guest pages are 8192 bytes here, so a multiple of 4096
// alone counts as misaligned. target_mmap and target_mremap report failure as -1 with errno set,
// while target_mprotect, target_munmap and target_msync return the negative error number itself.
// The tests share the placement cursor mmap_next_start, so top-down placement is compared with a
// value read beforehand, not with a constant.
constexpr int RW = PROT_READ | PROT_WRITE;
constexpr int ANON = MAP_PRIVATE | MAP_ANONYMOUS;

// Keeps the low four bits, the protection plus PAGE_FLAG_VALID, so that higher bits cannot upset a
// comparison. Freed pages are checked with page_get_flags instead, because there the whole word
// must be zero.
uint64_t flags_at(uint32_t a) { return page_get_flags(a) & 0xf; }

TEST(GuestMmap, ZeroLengthIsRefusedAndMapsNothing)
{
    uint32_t next = mmap_next_start;
    errno = 0;
    EXPECT_EQ(target_mmap(0x10000000, 0, RW, ANON, -1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mmap_next_start, next);
    EXPECT_EQ(page_get_flags(0x10000000), 0u);
}

TEST(GuestMmap, FreeRangesAreTakenTopDown)
{
    uint32_t next = mmap_next_start;
    long a = target_mmap(0, 3 * 8192, RW, ANON, -1, 0);
    ASSERT_NE(a, -1);
    // The block ends exactly where the cursor stood, and the cursor drops to its start. From a
    // cursor of 0x40000000, three pages (0x6000) would give a = 0x3fffa000 and the next single
    // page b = 0x3fff8000.
    EXPECT_EQ(static_cast<uint32_t>(a) + 3 * 8192, next);
    EXPECT_EQ(mmap_next_start, static_cast<uint32_t>(a));
    long b = target_mmap(0, 8192, PROT_READ, ANON, -1, 0);
    EXPECT_EQ(b, a - 8192);
    EXPECT_EQ(flags_at(static_cast<uint32_t>(a)), uint64_t(RW | PAGE_FLAG_VALID));
    EXPECT_EQ(flags_at(static_cast<uint32_t>(b)), uint64_t(PROT_READ | PAGE_FLAG_VALID));
    // The memory is there and zero.
    EXPECT_EQ(*static_cast<int *>(g2h(static_cast<uint32_t>(a) + 100)), 0);
}

TEST(GuestMmap, FixedMappingsStayInsideTheReservation)
{
    errno = 0;
    EXPECT_EQ(target_mmap(0xf7000000, 8192, RW, ANON | MAP_FIXED, -1, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The start lies below 0xf7000000 but the end, 0xf6ffe000 + 0x4000 = 0xf7002000, does not, so
    // a check of the start alone would let this through.
    EXPECT_EQ(target_mmap(0xf6ffe000, 0x4000, RW, ANON | MAP_FIXED, -1, 0), -1);
    // 0x12345000 is a multiple of 4096 but not of 8192, and a fixed address may not be rounded, so
    // it is refused.
    EXPECT_EQ(target_mmap(0x12345000, 8192, RW, ANON | MAP_FIXED, -1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(target_mmap(0x20000000, 8192, RW, ANON | MAP_FIXED, -1, 0), 0x20000000);
    EXPECT_EQ(target_mmap(0, 8192, RW, ANON, -1, 4096), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(GuestMmap, MprotectAndMunmapCheckTheirRange)
{
    uint32_t a = map_guest(2 * 8192, RW);
    EXPECT_EQ(target_mprotect(a + 4096, 8192, PROT_READ), -22);
    // The end 0xffffe000 + 0x4000 wraps to 0x2000 in 32 bits, below the start, so comparing the
    // wrapped end with a limit would not catch it.
    EXPECT_EQ(target_mprotect(0xffffe000, 0x4000, PROT_READ), -22);
    // Unmapped (reserved only) memory does not become usable.
    EXPECT_EQ(target_mprotect(0x30000000, 8192, RW), -12);
    EXPECT_EQ(page_get_flags(0x30000000), 0u);
    EXPECT_EQ(target_munmap(0xffffe000, 0x4000), -22);
    EXPECT_EQ(target_munmap(a + 4096, 8192), -22);
    EXPECT_EQ(target_munmap(a, 0), -22);

    // Only the first of the two pages is changed and later unmapped; the second must keep its
    // flags through both calls.
    EXPECT_EQ(target_mprotect(a, 8192, PROT_READ), 0);
    EXPECT_EQ(flags_at(a), uint64_t(PROT_READ | PAGE_FLAG_VALID));
    EXPECT_EQ(flags_at(a + 8192), uint64_t(RW | PAGE_FLAG_VALID));
    EXPECT_EQ(target_munmap(a, 8192), 0);
    EXPECT_EQ(page_get_flags(a), 0u);
    EXPECT_EQ(flags_at(a + 8192), uint64_t(RW | PAGE_FLAG_VALID));
    // The freed page is reserved again, not handed back to the host.
    EXPECT_EQ(mmap(g2h(a), 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              MAP_FAILED);
}

class FileMapping : public testing::Test {
  protected:
    void SetUp() override
    {
        path = testing::TempDir() + "/mmap-file";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        char data[3 * 8192];
        // Every byte holds its page number plus one, so a byte read through a mapping tells which
        // file page it came from.
        for (size_t i = 0; i < sizeof data; i++)
            data[i] = static_cast<char>(i / 8192 + 1);
        // The file is 16484 bytes long: a page of 1s, a page of 2s and only 100 bytes of 3s, which
        // leaves a partial last page.
        ASSERT_EQ(write(fd, data, 2 * 8192 + 100), 2 * 8192 + 100);
    }
    void TearDown() override
    {
        close(fd);
        unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
};

TEST_F(FileMapping, MapsTheFileAndZeroFillsPastItsEnd)
{
    long a = target_mmap(0, 3 * 8192, PROT_READ, MAP_PRIVATE, fd, 8192);
    ASSERT_NE(a, -1);
    const char *p = static_cast<const char *>(g2h(static_cast<uint32_t>(a)));
    // The mapping starts at file offset 8192, so its first page holds 2s and its second begins
    // with the 100 bytes of 3s, the last of them at index 99.
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[8192 + 99], 3);
    // The rest of the last file page reads as zero instead of faulting.
    EXPECT_EQ(p[8192 + 100], 0);
    EXPECT_EQ(p[8192 + 4095], 0);
}

TEST_F(FileMapping, OffsetAtOrPastTheEndMapsWithoutWrapping)
{
    // The file holds 2 pages and 100 bytes; nothing of it lies at 3 or 5 pages.
    for (uint64_t offset : {3 * 8192ull, 5 * 8192ull}) {
        // At 3 pages the offset is 24576, past the 16484 bytes of the file; the difference is
        // -8092, which would be a huge length if taken as unsigned. Only flags are checked, as
        // there is no file content to compare.
        long a = target_mmap(0, 2 * 8192, PROT_READ, MAP_PRIVATE, fd, offset);
        ASSERT_NE(a, -1) << offset;
        EXPECT_EQ(flags_at(static_cast<uint32_t>(a) + 8192), uint64_t(PROT_READ | PAGE_FLAG_VALID));
        EXPECT_EQ(target_munmap(static_cast<uint32_t>(a), 2 * 8192), 0);
    }
}

TEST_F(FileMapping, FixedFileMappingReplacesAnonymousMemory)
{
    uint32_t a = map_guest(2 * 8192, RW);
    // The anonymous page reads as zero before this, so finding a 2 there proves that the file's
    // second page took its place.
    EXPECT_EQ(target_mmap(a, 8192, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 8192), a);
    EXPECT_EQ(*static_cast<char *>(g2h(a)), 2);
    EXPECT_EQ(flags_at(a), uint64_t(PROT_READ | PAGE_FLAG_VALID));
}

TEST(GuestMmap, FileMappingOfAPipeFails)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uint32_t next = mmap_next_start;
    errno = 0;
    EXPECT_EQ(target_mmap(0, 8192, PROT_READ, MAP_PRIVATE, fds[0], 0), -1);
    EXPECT_EQ(errno, ENODEV);
    // Nothing is left behind: the same range is found again.
    long a = target_mmap(0, 8192, PROT_READ, ANON, -1, 0);
    EXPECT_EQ(static_cast<uint32_t>(a) + 8192, next);
    close(fds[0]);
    close(fds[1]);
}

TEST(GuestMremap, ShrinkGrowAndMove)
{
    uint32_t a = map_guest(4 * 8192, RW);
    *static_cast<int *>(g2h(a)) = 1234;
    // Shrinking stays at the same address: pages 2 and 3 are released, while page 1, the last one
    // kept, retains its flags.
    EXPECT_EQ(target_mremap(a, 4 * 8192, 2 * 8192, 0, 0), a);
    EXPECT_EQ(page_get_flags(a + 2 * 8192), 0u);
    EXPECT_EQ(flags_at(a + 8192), uint64_t(RW | PAGE_FLAG_VALID));
    // Growing in place into a used page fails; moving succeeds.
    uint32_t below = map_guest(8192, RW);
    ASSERT_EQ(below + 8192, a - 0) << "placement is top-down";
    // Without MREMAP_MAYMOVE the block can only grow upwards, and the page directly above it is
    // the first page of a.
    EXPECT_EQ(target_mremap(below, 8192, 2 * 8192, 0, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The move has to carry the contents along, free the old range and give the added pages,
    // checked at the fifth, the old protection.
    long moved = target_mremap(a, 2 * 8192, 5 * 8192, MREMAP_MAYMOVE, 0);
    ASSERT_NE(moved, -1);
    EXPECT_EQ(*static_cast<int *>(g2h(static_cast<uint32_t>(moved))), 1234);
    EXPECT_EQ(page_get_flags(a), 0u);
    EXPECT_EQ(flags_at(static_cast<uint32_t>(moved) + 4 * 8192), uint64_t(RW | PAGE_FLAG_VALID));
    // A fixed destination must be a guest page inside the reservation.
    EXPECT_EQ(target_mremap(static_cast<uint32_t>(moved), 8192, 8192, MREMAP_MAYMOVE | MREMAP_FIXED,
                            0x10001000),
              -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(target_mremap(static_cast<uint32_t>(moved), 8192, 8192, MREMAP_MAYMOVE | MREMAP_FIXED,
                            0xf7000000),
              -1);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(GuestMsync, ChecksAlignmentAndWrap)
{
    uint32_t a = map_guest(8192, RW);
    EXPECT_EQ(target_msync(a + 1, 10, MS_SYNC), -22);
    EXPECT_EQ(target_msync(0xffffe000, 0x4000, MS_SYNC), -22);
    // An empty range is accepted here, unlike in target_munmap, where a zero length is an error.
    EXPECT_EQ(target_msync(a, 0, MS_SYNC), 0);
    EXPECT_EQ(target_msync(a, 8192, MS_SYNC), 0);
}

} // namespace
