// The ioctl table against the m68k kernel headers, and shared memory in the
// guest space: what a guest cannot see from inside, the host mappings.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/ioctl-table.h"
#include "linux-user/syscall-layer.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

constexpr int RW = PROT_READ | PROT_WRITE;

uint32_t call(uint32_t nr, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0,
              uint32_t a5 = 0, uint32_t a6 = 0)
{
    return do_syscall(test_cpu(), nr, a1, a2, a3, a4, a5, a6, 0, 0);
}

// Every row answers to the number the guest's own headers give the command,
// the rows completed at start-up included.
TEST(IoctlTable, GuestNumbersAreTheM68kHeadersNumbers)
{
    std::vector<long long> numbers = fixture_longs("guest-ioctl-numbers.s");
    size_t rows = 0;
    while (ioctl_table[rows].target_cmd != 0)
        rows++;
    ASSERT_EQ(rows, 287u);
    ASSERT_EQ(numbers.size(), rows);
    for (size_t i = 0; i < rows; i++)
        EXPECT_EQ(ioctl_table[i].target_cmd, static_cast<uint32_t>(numbers[i]))
            << ioctl_table[i].name << std::hex << " guest 0x" << ioctl_table[i].target_cmd;
}

// The host's size field is not the guest's: the host number of a command
// whose argument differs in size is unknown to the guest.
TEST(IoctlTable, HostOnlyNumbersAreRefused)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        uint32_t cmd;
        uint32_t result;
        const char *message;
    } cases[] = {
        {0x80105013, static_cast<uint32_t>(-38), "Unsupported ioctl: cmd=0xffffffff80105013\n"},
        {0x40086d01, static_cast<uint32_t>(-38), "Unsupported ioctl: cmd=0x40086d01\n"},
        {0x1234, static_cast<uint32_t>(-38), "Unsupported ioctl: cmd=0x1234\n"},
        {0x80085013, static_cast<uint32_t>(-25), ""}, // SNDCTL_DSP_MAPINBUF: ENOTTY from the host
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(54, static_cast<uint32_t>(fd), c.cmd, 0), c.result) << std::hex << c.cmd;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    close(fd);
}

bool host_range_mapped(uint32_t guest, uint32_t length)
{
    void *p = mmap(g2h(guest), length, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        return errno == EEXIST;
    munmap(p, length);
    return false;
}

// Attach, detach: the page flags follow, and the detached range returns to
// the reservation instead of leaving a hole in the guest window.
TEST(SharedMemory, DetachReReservesTheRange)
{
    uint32_t out = map_guest(8192, RW);
    int id = shmget(IPC_PRIVATE, 3 * 8192, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(call(117, 21, static_cast<uint32_t>(id), 0, out, 0), 0u);
    uint32_t at = load_be32(g2h(out));
    EXPECT_LT(at, reserved_va);
    EXPECT_EQ(at % 8192, 0u);
    EXPECT_EQ(page_get_flags(at) & (PAGE_FLAG_VALID | PAGE_FLAG_READ | PAGE_FLAG_WRITE),
              uint32_t(PAGE_FLAG_VALID | PAGE_FLAG_READ | PAGE_FLAG_WRITE));
    EXPECT_NE(page_get_flags(at + 2 * 8192), 0u);
    ASSERT_EQ(call(117, 22, 0, 0, 0, at), 0u);
    EXPECT_EQ(page_get_flags(at), 0u);
    EXPECT_EQ(page_get_flags(at + 2 * 8192), 0u);
    EXPECT_TRUE(host_range_mapped(at, 3 * 8192));
    // A segment attached read-only at a fixed guest address inside the
    // reservation replaces the reservation there.
    ASSERT_EQ(call(117, 21, static_cast<uint32_t>(id), SHM_RDONLY, out, at), 0u);
    EXPECT_EQ(load_be32(g2h(out)), at);
    EXPECT_EQ(page_get_flags(at) & (PAGE_FLAG_READ | PAGE_FLAG_WRITE), uint32_t(PAGE_FLAG_READ));
    ASSERT_EQ(call(117, 22, 0, 0, 0, at), 0u);
    shmctl(id, IPC_RMID, nullptr);
}

// Fixed attach addresses beyond the reservation, or not on a guest page,
// are refused rather than trusted.
TEST(SharedMemory, FixedAddressesOutsideTheReservationAreRefused)
{
    uint32_t out = map_guest(8192, RW);
    int id = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    const uint32_t addresses[] = {static_cast<uint32_t>(reserved_va),
                                  static_cast<uint32_t>(reserved_va) - 4096, 0xffffe000, 0x10001000};
    for (uint32_t a : addresses)
        EXPECT_EQ(call(117, 21, static_cast<uint32_t>(id), 0, out, a), static_cast<uint32_t>(-22))
            << std::hex << a;
    // Version 1 of shmat is the kernel's own.
    EXPECT_EQ(call(117, 21 | (1u << 16), static_cast<uint32_t>(id), 0, out, 0), static_cast<uint32_t>(-22));
    shmctl(id, IPC_RMID, nullptr);
}

} // namespace
