/*
 * Builds one guest for the whole test binary. A static initializer registers an environment, main
 * hands over to googletest, and the environment's set-up runs before the first test to reserve the
 * address space and tie the CPU, task, image and request together. Tests reach these shared
 * objects through the accessors, so a change made by one test is still there for the next.
 */
#include "tests/linux-user/linux-user-test-env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"

namespace {

M68kCpuState cpu;
GuestTaskState *task;
LoadedImageInfo image;
ProgramLoadRequest request;

class GuestSpace : public testing::Environment {
  public:
    void SetUp() override
    {
        // The layer works in 8192-byte pages over real pages of 4096; the mask clears the low 13
        // bits, so 0x2345 becomes 0x2000.
        zorv_host_page_size = 8192;
        zorv_host_page_mask = ~8191ul;
        zorv_real_host_page_size = 4096;
        reserved_va = 0xf7000000;
        long base = init_guest_space(0, reserved_va, 0, 0);
        ASSERT_NE(base, -1);
        guest_base = static_cast<unsigned long>(base);
        mmap_next_start = static_cast<uint32_t>(reserved_va);
        task = static_cast<GuestTaskState *>(calloc(1, sizeof(GuestTaskState)));
        init_task(task);
        task->image = &image;
        task->request = &request;
        cpu.task_state = task;
        thread_env = &cpu;
        syscall_layer_init();
    }
};

[[maybe_unused]] testing::Environment *const guest_space =
    testing::AddGlobalTestEnvironment(new GuestSpace);

} // namespace

M68kCpuState *test_cpu() { return &cpu; }
LoadedImageInfo *test_image() { return &image; }
ProgramLoadRequest *test_request() { return &request; }

uint32_t map_guest(uint32_t length, int prot)
{
    // A failed mapping is recorded as a non-fatal failure, and the caller then receives
    // 0xffffffff.
    long r = target_mmap(0, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(r, -1);
    return static_cast<uint32_t>(r);
}

std::string fixture_path(const std::string &name) { return std::string(LU_FIXTURES) + "/" + name; }

std::vector<long long> fixture_longs(const std::string &name)
{
    std::ifstream in(fixture_path(name));
    std::vector<long long> values;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive;
        long long value;
        // Other directives and symbolic operands are skipped; one number is taken per line, read
        // as decimal.
        if (words >> directive && directive == ".long" && words >> value)
            values.push_back(value);
    }
    return values;
}

// The program's own main lives in the linux-user library; this one comes
// first on the link line.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
