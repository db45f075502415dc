// Guest accesses whose register plus displacement wraps past 0 or 2^32 reach
// the wrapped address: they succeed there when it is mapped, else fault with
// it at the instruction's start. Generated code adds displacements without
// wrapping (the snippet machine has guards around its 4 GiB), so each such
// access first faults in a guard and runs again unfolded.
#include <sys/mman.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/execution-loop.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

enum Reg { D0, D1, D2, D3, A0 = 8, A1 };
enum : uint8_t { TOP_MAPPED = 1, BOTTOM_UNMAPPED = 2 };
constexpr uint32_t kTopPage = 0xffffe000u, kPage = 0x2000;
constexpr int kHalted = 257, kAccessFault = 2;

struct RegValue {
    int reg;
    uint32_t value;
};
struct MemValue {
    uint32_t address;
    uint32_t value; // 32 bits, big-endian
};
struct WrapCase {
    const char *name;
    std::vector<uint16_t> code; // then a HALT
    uint8_t pages;
    std::vector<RegValue> in;
    std::vector<MemValue> mem_in;
    int exception;
    std::vector<RegValue> out;
    std::vector<MemValue> mem_out;
    int64_t fault; // the fault address (the PC is then the code's start), -1: none
};

const WrapCase kCases[] = {
    // move.l -4(%a0),%d0
    {"load_below_zero_faults", {0x2028, 0xFFFC}, 0, {{A0, 0}, {D0, 0x11111111}}, {}, kAccessFault,
     {{D0, 0x11111111}, {A0, 0}}, {}, 0xfffffffc},
    {"load_below_zero_reads_the_top", {0x2028, 0xFFFC}, TOP_MAPPED, {{A0, 0}}, {{0xfffffffc, 0xcafef00d}},
     kHalted, {{D0, 0xcafef00d}}, {}, -1},
    // move.l 8(%a0),%d0
    {"load_past_the_top_reads_the_bottom", {0x2028, 0x0008}, 0, {{A0, 0xfffffffc}}, {{4, 0x12345678}},
     kHalted, {{D0, 0x12345678}}, {}, -1},
    {"load_past_the_top_faults", {0x2028, 0x0008}, BOTTOM_UNMAPPED, {{A0, 0xfffffffc}, {D0, 7}}, {},
     kAccessFault, {{D0, 7}}, {}, 4},
    // moveq #5,%d2; move.l 8(%a0),%d0: the restart keeps the block's earlier work
    {"load_later_in_a_block", {0x7405, 0x2028, 0x0008}, 0, {{A0, 0xfffffffc}}, {{4, 0x99}}, kHalted,
     {{D0, 0x99}, {D2, 5}}, {}, -1},
    // move.b -1(%a0),%d0
    {"byte_load_below_zero", {0x1028, 0xFFFF}, TOP_MAPPED, {{A0, 0}, {D0, 0xaaaaaa00}},
     {{0xfffffffc, 0x11223344}}, kHalted, {{D0, 0xaaaaaa44}}, {}, -1},
    // move.l %d1,8(%a0)
    {"store_past_the_top", {0x2141, 0x0008}, 0, {{A0, 0xfffffffc}, {D1, 0xa1b2c3d4}}, {}, kHalted, {},
     {{4, 0xa1b2c3d4}}, -1},
    // move.l %d1,-4(%a0)
    {"store_below_zero_writes_the_top", {0x2141, 0xFFFC}, TOP_MAPPED, {{A0, 0}, {D1, 0x0badcafe}}, {},
     kHalted, {}, {{0xfffffffc, 0x0badcafe}}, -1},
    {"store_below_zero_faults", {0x2141, 0xFFFC}, 0, {{A0, 0}, {D1, 1}}, {}, kAccessFault, {}, {},
     0xfffffffc},
    // move.w %d1,3(%a0)
    {"word_store_past_the_top", {0x3141, 0x0003}, 0, {{A0, 0xffffffff}, {D1, 0xbeef}}, {}, kHalted, {},
     {{0, 0x0000beef}}, -1},
    // move.l -(%a0),%d0
    {"predecrement_below_zero", {0x2020}, TOP_MAPPED, {{A0, 0}}, {{0xfffffffc, 0x77}}, kHalted,
     {{D0, 0x77}, {A0, 0xfffffffc}}, {}, -1},
    // add.l %d1,-8(%a0)
    {"read_modify_write_below_zero", {0xD3A8, 0xFFF8}, TOP_MAPPED, {{A0, 4}, {D1, 3}}, {{0xfffffffc, 5}},
     kHalted, {}, {{0xfffffffc, 8}}, -1},
    // movem.l %d0-%d3,(8,%a0)
    {"movem_store_across_the_top", {0x48E8, 0x000F, 0x0008}, TOP_MAPPED,
     {{A0, 0xfffffff0}, {D0, 1}, {D1, 2}, {D2, 3}, {D3, 4}}, {}, kHalted, {},
     {{0xfffffff8, 1}, {0xfffffffc, 2}, {0, 3}, {4, 4}}, -1},
    {"movem_store_across_the_top_faults_at_zero", {0x48E8, 0x000F, 0x0008}, TOP_MAPPED | BOTTOM_UNMAPPED,
     {{A0, 0xfffffff0}, {D0, 1}, {D1, 2}, {D2, 3}, {D3, 4}}, {}, kAccessFault, {}, {}, 0},
    // movem.l (8,%a0),%d0-%d3
    {"movem_load_across_the_top", {0x4CE8, 0x000F, 0x0008}, TOP_MAPPED, {{A0, 0xfffffff0}},
     {{0xfffffff8, 10}, {0xfffffffc, 20}, {0, 30}, {4, 40}}, kHalted,
     {{D0, 10}, {D1, 20}, {D2, 30}, {D3, 40}}, {}, -1},
    // movem.l %d0-%d3,(%a0)
    {"movem_store_from_the_register_across_the_top", {0x48D0, 0x000F}, TOP_MAPPED,
     {{A0, 0xfffffff8}, {D0, 1}, {D1, 2}, {D2, 3}, {D3, 4}}, {}, kHalted, {},
     {{0xfffffff8, 1}, {0xfffffffc, 2}, {0, 3}, {4, 4}}, -1},
    // the words below the top are written when the one at 0 faults
    {"movem_store_from_the_register_faults_at_zero", {0x48D0, 0x000F}, TOP_MAPPED | BOTTOM_UNMAPPED,
     {{A0, 0xfffffff8}, {D0, 1}, {D1, 2}, {D2, 3}, {D3, 4}}, {}, kAccessFault, {},
     {{0xfffffff8, 1}, {0xfffffffc, 2}}, 0},
    // movem.l (%a0),%d0-%d3
    {"movem_load_from_the_register_across_the_top", {0x4CD0, 0x000F}, TOP_MAPPED, {{A0, 0xfffffff8}},
     {{0xfffffff8, 10}, {0xfffffffc, 20}, {0, 30}, {4, 40}}, kHalted,
     {{D0, 10}, {D1, 20}, {D2, 30}, {D3, 40}}, {}, -1},
    // movem.l (%a0),%d0/%a0/%a1: the word after the base's own comes from the old base
    {"movem_load_into_the_base_across_the_top", {0x4CD0, 0x0301}, TOP_MAPPED, {{A0, 0xfffffff8}},
     {{0xfffffff8, 10}, {0xfffffffc, 0x100}, {0, 30}, {0x108, 99}}, kHalted,
     {{D0, 10}, {A0, 0x100}, {A1, 30}}, {}, -1},
    // move.l (%a0),%d0 between the reservation's end and 4 GiB: a guest fault
    {"load_beyond_the_reservation_faults", {0x2010}, 0, {{A0, 0x80000000}}, {}, kAccessFault, {}, {},
     0x80000000},
};

uint32_t &reg_of(M68kCpuState *env, int r) { return r < A0 ? env->dregs[r] : env->aregs[r - A0]; }

class WrappedAccess : public testing::TestWithParam<const WrapCase *> {};

TEST_P(WrappedAccess, ReachesTheWrappedAddress)
{
    const WrapCase &c = *GetParam();
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    std::vector<uint16_t> code = c.code;
    code.push_back(0x4AC8);
    snippet_load(code);
    if (c.pages & TOP_MAPPED) {
        ASSERT_EQ(mprotect(snippet_host(kTopPage), kPage, PROT_READ | PROT_WRITE), 0);
    }
    for (const MemValue &m : c.mem_in)
        snippet_write32(m.address, m.value);
    if (c.pages & BOTTOM_UNMAPPED) {
        ASSERT_EQ(mprotect(snippet_host(0), kPage, PROT_NONE), 0);
    }
    for (const RegValue &r : c.in)
        reg_of(env, r.reg) = r.value;

    EXPECT_EQ(snippet_run(), c.exception);
    for (const RegValue &r : c.out)
        EXPECT_EQ(reg_of(env, r.reg), r.value) << (r.reg < A0 ? "D" : "A") << (r.reg & 7);
    for (const MemValue &m : c.mem_out)
        EXPECT_EQ(snippet_read32(m.address), m.value) << std::hex << "at 0x" << m.address;
    if (c.fault >= 0) {
        EXPECT_EQ(env->fault_address, uint32_t(c.fault));
        EXPECT_EQ(env->PC, SNIPPET_CODE);
    }
    if (c.pages & TOP_MAPPED) {
        memset(snippet_host(kTopPage), 0, kPage);
        mprotect(snippet_host(kTopPage), kPage, PROT_NONE);
    }
}

std::vector<const WrapCase *> all_cases()
{
    std::vector<const WrapCase *> v;
    for (const WrapCase &c : kCases)
        v.push_back(&c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, WrappedAccess, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<const WrapCase *> &info) {
                             return std::string(info.param->name);
                         });

// Once an access wrapped, no block folds any more; the code made before is
// gone, and what is made again runs alike.
TEST(WrappedAccessFolding, TurnsOffAfterTheFirstWrap)
{
    snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    if (!guest_access_folding())
        GTEST_SKIP() << "an earlier test of this process wrapped";
    // move.l 8(%a0),%d0 with %a0 at 0x100, then at 0xfffffffc
    snippet_load({0x2028, 0x0008, 0x4AC8});
    snippet_write32(0x108, 0x42);
    snippet_machine()->aregs[0] = 0x100;
    EXPECT_EQ(snippet_run(), kHalted);
    EXPECT_TRUE(guest_access_folding());
    snippet_load({0x2028, 0x0008, 0x4AC8});
    snippet_write32(4, 0x43);
    snippet_machine()->aregs[0] = 0xfffffffc;
    EXPECT_EQ(snippet_run(), kHalted);
    EXPECT_EQ(snippet_machine()->dregs[0], 0x43u);
    EXPECT_FALSE(guest_access_folding());
}

} // namespace
