// Guest page table: flag ranges, access checks, region walk and dump, and the
// write protection of pages that hold translated code.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"

namespace {

class PageTable : public ::testing::Test {
protected:
    M68kCpuState *env = nullptr;
    void SetUp() override
    {
        env = toy_engine_init();
        toy_reset(env, 0);
    }
    static std::string dump()
    {
        char *text = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&text, &size);
        page_dump_map(f);
        fclose(f);
        std::string s(text, size);
        free(text);
        return s;
    }
};

constexpr int RWV = PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_VALID;

TEST_F(PageTable, SetFlagsWidensToWholePagesAndReplaces)
{
    page_set_flags(0x1000, 0x3001, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    EXPECT_EQ(page_get_flags(0x0000), 0x9u);
    EXPECT_EQ(page_get_flags(0x3fff), 0x9u);
    EXPECT_EQ(page_get_flags(0x4000), 0u);
    page_set_flags(0x2000, 0x2001, RWV);
    EXPECT_EQ(page_get_flags(0x2000), 0x1bu); // write implies write-originally-allowed
    page_set_flags(0x2000, 0x4000, PAGE_FLAG_READ);
    EXPECT_EQ(page_get_flags(0x2000), 0x1u); // replaced, not combined
}

TEST_F(PageTable, SetFlagsCoversTheTopOfTheAddressSpace)
{
    page_set_flags(0xFFFFE000, 0xFFFFFFFF, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    EXPECT_EQ(page_get_flags(0xFFFFFFFF), 0x9u);
    EXPECT_EQ(dump(), "start    end      size     prot\n"
                      "ffffe000-00000000 00002000 r--\n");
    page_set_flags(0xFFFFE000, 0xFFFFFFFF, 0);
}

TEST_F(PageTable, EmptyRangeAborts)
{
    for (uint32_t at : {0x5000u, 0u})
        EXPECT_DEATH(page_set_flags(at, at, RWV),
                     "exec:[0-9]+: page_set_flags: Assertion `start < end .*' failed");
}

TEST_F(PageTable, RangeEndingAtTheTopOfTheSpace)
{
    page_set_flags(0xffffc000u, 0, RWV);
    EXPECT_EQ(page_get_flags(0xffffc000u) & RWV, uint64_t(RWV));
    EXPECT_EQ(page_get_flags(0xfffff000u) & RWV, uint64_t(RWV));
    EXPECT_EQ(page_get_flags(0xffffb000u), 0u);
    EXPECT_EQ(page_get_flags(0), 0u);
}

TEST_F(PageTable, CheckAccess)
{
    page_set_flags(0x10000, 0x12000, RWV);
    page_set_flags(0x12000, 0x14000, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    page_set_flags(0x14000, 0x16000, PAGE_FLAG_WRITE | PAGE_FLAG_VALID);
    struct Case {
        uint32_t start, length;
        int wanted, expected;
    } cases[] = {
        {0x10000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE, 0},
        {0x11ff0, 0x20, PAGE_FLAG_WRITE, -1},  // writable into read-only
        {0x11ff0, 0x20, PAGE_FLAG_READ, 0},
        {0x14000, 4, PAGE_FLAG_READ, -1},      // write-only page
        {0x16000, 4, PAGE_FLAG_READ, -1},      // unmapped
        {0x16000, 0, PAGE_FLAG_READ, 0},       // empty range always passes
        {0xFFFFF000, 0x2000, PAGE_FLAG_READ, -1}, // wraps past 2^32
    };
    for (const Case &c : cases)
        EXPECT_EQ(page_check_access(c.start, c.length, c.wanted), c.expected)
            << std::hex << c.start << "+" << c.length;
}

TEST_F(PageTable, DumpMapMergesEqualRuns)
{
    page_set_flags(0x8000000, 0x8002000, PAGE_FLAG_READ | PAGE_FLAG_EXEC | PAGE_FLAG_VALID);
    EXPECT_EQ(dump(), "start    end      size     prot\n"
                      "08000000-08002000 00002000 r-x\n");
    page_set_flags(0x8002000, 0x8006000, RWV);
    page_set_flags(0x9000000, 0x9002000, RWV);
    EXPECT_EQ(dump(), "start    end      size     prot\n"
                      "08000000-08002000 00002000 r-x\n"
                      "08002000-08006000 00004000 rw-\n"
                      "09000000-09002000 00002000 rw-\n");
}

TEST_F(PageTable, WalkStopsAtNonZeroCallbackResult)
{
    page_set_flags(0x2000, 0x4000, RWV);
    page_set_flags(0x8000, 0xa000, RWV);
    int calls = 0;
    auto callback = [](void *opaque, uint32_t, uint32_t, uint64_t) -> int {
        return ++*static_cast<int *>(opaque) == 1 ? 7 : 0;
    };
    EXPECT_EQ(page_walk_regions(callback, &calls), 7);
    EXPECT_EQ(calls, 1);
}

// A store into a page that holds translated code: linking the block made the
// host page read-only; restoring write gives the page WRITE back, drops its
// blocks and makes the host page writable.
TEST_F(PageTable, RestoreWriteOnCodePage)
{
    toy_map(0x20000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    TranslatedBlock *tb = toy_fake_block(0x20000, 8, 0);
    EXPECT_EQ(page_get_flags(0x20000), 0x1du); // WRITE taken away, WRITE_ORIG kept
    PageEntry *p = page_descriptor_find(0x20000 >> GUEST_PAGE_BITS, 0);
    ASSERT_EQ(p->first_tb, reinterpret_cast<uintptr_t>(tb));

    EXPECT_EQ(page_restore_write(0x20010, 0, nullptr), 1);
    EXPECT_EQ(page_get_flags(0x20000), 0x1fu);
    EXPECT_EQ(p->first_tb, 0u);
    EXPECT_EQ(tb_phys_hash[tb_phys_hash_index(0x20000)], nullptr);
    toy_host(0x20000)[3] = 0; // the host page is writable again (no fault)

    page_set_flags(0x30000, 0x32000, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    EXPECT_EQ(page_restore_write(0x30000, 0, nullptr), 0); // never writable
    EXPECT_EQ(page_restore_write(0x40000, 0, nullptr), 0); // no entry
}

// A store of this thread faults on a code page that another thread
// unprotects before this thread's handler looks: the store is retried. When it
// faults again, because other threads have translated code from the page and
// protected it, and unprotected it, in between, it is retried again, however
// often that happens; a second fault with no protection in between is no
// fault for code.
TEST_F(PageTable, RestoreWriteRetriesAsOftenAsThePageIsProtectedAgain)
{
    toy_map(0x24000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    auto other_thread_translates_and_stores = [] {
        std::thread([] {
            toy_fake_block(0x24000, 8, 0);
            EXPECT_EQ(page_restore_write(0x24100, 0, nullptr), 1);
        }).join();
    };
    other_thread_translates_and_stores();
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 1) << round;
        other_thread_translates_and_stores();
    }
    EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 1);
    EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 0);
    toy_fake_block(0x24000, 8, 0);
    EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 1); // protected: unprotects
    EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 1);
    EXPECT_EQ(page_restore_write(0x24010, 0, nullptr), 0);
}

// Making a code page writable through page_set_flags drops its blocks.
TEST_F(PageTable, SetFlagsWritableDropsBlocks)
{
    toy_map(0x22000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    toy_fake_block(0x22000, 8, 0);
    page_set_flags(0x22000, 0x24000, PAGE_FLAG_READ | PAGE_FLAG_EXEC | PAGE_FLAG_VALID);
    EXPECT_NE(page_descriptor_find(0x22000 >> GUEST_PAGE_BITS, 0)->first_tb, 0u);
    page_set_flags(0x22000, 0x24000, RWV | PAGE_FLAG_EXEC);
    EXPECT_EQ(page_descriptor_find(0x22000 >> GUEST_PAGE_BITS, 0)->first_tb, 0u);
}

// With a host page of two guest pages, unprotecting one must not make its
// read-only neighbour writable for the guest.
TEST_F(PageTable, RestoreWriteKeepsReadOnlyNeighbour)
{
    unsigned long saved_size = zorv_host_page_size, saved_mask = zorv_host_page_mask;
    zorv_host_page_size = 0x4000;
    zorv_host_page_mask = ~0x3FFFul;
    page_set_flags(0x50000, 0x52000, PAGE_FLAG_READ | PAGE_FLAG_WRITE_ORIG | PAGE_FLAG_VALID);
    page_set_flags(0x52000, 0x54000, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    mprotect(toy_host(0x50000), 0x4000, PROT_READ);
    EXPECT_EQ(page_restore_write(0x50000, 0, nullptr), 1);
    EXPECT_EQ(page_get_flags(0x50000), 0x1bu);
    EXPECT_EQ(page_get_flags(0x52000), 0x9u);
    EXPECT_EQ(page_check_access(0x52000, 4, PAGE_FLAG_WRITE), -1);
    zorv_host_page_size = saved_size;
    zorv_host_page_mask = saved_mask;
}

TEST_F(PageTable, GuestMemoryReadWrite)
{
    toy_map(0x60000, 0x4000, PAGE_FLAG_READ | PAGE_FLAG_WRITE);
    page_set_flags(0x64000, 0x66000, PAGE_FLAG_READ | PAGE_FLAG_VALID);
    mprotect(toy_host(0x64000), 0x2000, PROT_READ);
    char text[] = "across a page boundary";
    ASSERT_EQ(guest_memory_rw(env, 0x61ff8, text, sizeof text, 1), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(guest_memory_rw(env, 0x61ff8, back, sizeof back, 0), 0);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(guest_memory_rw(env, 0x63ffc, text, 8, 1), -1); // runs into read-only
    EXPECT_EQ(memcmp(toy_host(0x63ffc), text, 4), 0);         // the first piece stays
    EXPECT_EQ(guest_memory_rw(env, 0x66000, back, 4, 0), -1); // unmapped
}

// A debugger write into a page that holds translated code succeeds: the page is
// unprotected and its blocks dropped first.
TEST_F(PageTable, GuestMemoryWriteIntoCodePage)
{
    toy_map(0x70000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    toy_fake_block(0x70000, 8, 0);
    ASSERT_EQ(page_get_flags(0x70000) & PAGE_FLAG_WRITE, 0u);
    uint32_t word = 0x12345678;
    ASSERT_EQ(guest_memory_rw(env, 0x70004, &word, 4, 1), 0);
    EXPECT_EQ(memcmp(toy_host(0x70004), &word, 4), 0);
    EXPECT_EQ(page_descriptor_find(0x70000 >> GUEST_PAGE_BITS, 0)->first_tb, 0u);
}

TEST_F(PageTable, CodeFetchable)
{
    page_set_flags(0x80000, 0x82000, PAGE_FLAG_EXEC | PAGE_FLAG_VALID);
    page_set_flags(0x82000, 0x84000, PAGE_FLAG_WRITE | PAGE_FLAG_VALID);
    EXPECT_EQ(page_code_fetchable(0x80000, 4), 1);
    EXPECT_EQ(page_code_fetchable(0x81ffe, 4), 0); // second half on a non-code page
    EXPECT_EQ(page_code_fetchable(0x90000, 2), 0);
}

} // namespace
