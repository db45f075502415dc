// Translation cache: records, page lists, hash, jump lists and their patches,
// invalidation and the full flush, on block records made without the code
// generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"

namespace {

class TranslationCache : public ::testing::Test {
protected:
    M68kCpuState *env = nullptr;
    void SetUp() override
    {
        env = toy_engine_init();
        toy_reset(env, 0);
        toy_map(0, 0x10000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    }
    static bool live(const TranslatedBlock *tb)
    {
        for (TranslatedBlock *b = tb_phys_hash[tb_phys_hash_index(tb->pc)]; b; b = b->hash_next)
            if (b == tb)
                return true;
        return false;
    }
    static std::vector<uintptr_t> page_list(uint32_t address)
    {
        std::vector<uintptr_t> out;
        PageEntry *p = page_descriptor_find(address >> GUEST_PAGE_BITS, 0);
        for (uintptr_t e = p ? p->first_tb : 0; e;) {
            out.push_back(e);
            auto *b = reinterpret_cast<TranslatedBlock *>(e & ~uintptr_t(3));
            e = b->page_next[e & 3];
        }
        return out;
    }
    static const uint8_t *own_exit(const TranslatedBlock *tb, int n)
    {
        return tb->tc_ptr + tb->next_offset[n];
    }
};

TEST_F(TranslationCache, InvalidateRangeTouchesEveryPageWithTheSameEnd)
{
    TranslatedBlock *before = toy_fake_block(0x0ff8, 8, 0);  // ends at 0x1000
    TranslatedBlock *first = toy_fake_block(0x1000, 4, 0);
    TranslatedBlock *middle = toy_fake_block(0x3000, 4, 0);
    TranslatedBlock *last = toy_fake_block(0x4ffc, 4, 0);
    TranslatedBlock *after = toy_fake_block(0x5000, 4, 0);
    tb_invalidate_range(0x1000, 0x5000, 0);
    EXPECT_TRUE(live(before));
    EXPECT_FALSE(live(first));
    EXPECT_FALSE(live(middle));
    EXPECT_FALSE(live(last));
    EXPECT_TRUE(live(after));
}

// A range spanning stretches whose page descriptors were never made (each 8 MiB
// of the space has its own second level) still reaches the blocks beyond them,
// up to the top of the address space.
TEST_F(TranslationCache, InvalidateRangeReachesBlocksBeyondUnmappedStretches)
{
    toy_map(0x02000000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_EXEC);
    toy_map(0xfffe0000, 0x1e000, PAGE_FLAG_READ | PAGE_FLAG_EXEC);
    TranslatedBlock *low = toy_fake_block(0x2000, 4, 0);
    TranslatedBlock *far = toy_fake_block(0x02001ff0, 8, 0);
    TranslatedBlock *top = toy_fake_block(0xffffdff0, 8, 0);
    tb_invalidate_range(0x3000, 0xffffdff8, 0);
    EXPECT_TRUE(live(low));
    EXPECT_FALSE(live(far));
    EXPECT_FALSE(live(top));
    TranslatedBlock *again = toy_fake_block(0x02000000, 4, 0);
    tb_invalidate_range(0x01000000, 0x02000000, 0);
    EXPECT_TRUE(live(again));
    tb_invalidate_range(0x01000000, 0x02000001, 0);
    EXPECT_FALSE(live(again));
}

TEST_F(TranslationCache, FindByHostPc)
{
    TranslatedBlock *a = toy_fake_block(0x100, 4, 0);
    TranslatedBlock *b = toy_fake_block(0x200, 4, 0);
    TranslatedBlock *c = toy_fake_block(0x300, 4, 0);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(b->tc_ptr)), b);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(a->tc_ptr)), a);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(b->tc_ptr + 31)), b);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(c->tc_ptr + 17)), c);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(code_buffer_cursor)), nullptr);
    EXPECT_EQ(tb_find_by_host_pc(reinterpret_cast<uintptr_t>(code_gen_buffer) - 1), nullptr);
}

TEST_F(TranslationCache, BlockCrossingAPageIsInBothLists)
{
    TranslatedBlock *exact = toy_fake_block(0x3ff8, 8, 0); // ends exactly at 0x4000
    TranslatedBlock *cross = toy_fake_block(0x3ffc, 8, 0);
    EXPECT_EQ(exact->page_addr[1], TB_NO_PAGE);
    EXPECT_EQ(cross->page_addr[0], 0x2000u);
    EXPECT_EQ(cross->page_addr[1], 0x4000u);
    EXPECT_EQ(page_list(0x2000), (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(cross),
                                                         reinterpret_cast<uintptr_t>(exact)}));
    EXPECT_EQ(page_list(0x4000), std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(cross) | 1});
    tb_invalidate_page(0x4000);
    EXPECT_FALSE(live(cross));
    EXPECT_EQ(page_list(0x2000), std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(exact)});
    EXPECT_TRUE(page_list(0x4000).empty());
}

TEST_F(TranslationCache, NewJumpsLandOnTheirOwnExit)
{
    TranslatedBlock *tb = toy_fake_block(0x100, 4, 2);
    EXPECT_EQ(toy_jump_destination(tb, 0), own_exit(tb, 0));
    EXPECT_EQ(toy_jump_destination(tb, 1), own_exit(tb, 1));
    EXPECT_EQ(tb->jmp_first, reinterpret_cast<uintptr_t>(tb) | 2);
}

// P (by slots 1 and 3) and Q jump to T; invalidating T resets them to their
// own exits; invalidating a source takes it out of its target's incoming list.
TEST_F(TranslationCache, InvalidateChainedTargetAndSource)
{
    TranslatedBlock *p = toy_fake_block(0x100, 4, 3);
    TranslatedBlock *q = toy_fake_block(0x200, 4, 1);
    TranslatedBlock *t = toy_fake_block(0x300, 4, 1);
    TranslatedBlock *u = toy_fake_block(0x400, 4, 1);
    tb_lock_acquire();
    tb_chain_jump(p, 1, t);
    tb_chain_jump(p, 3, t);
    tb_chain_jump(q, 0, t);
    tb_chain_jump(t, 0, u);
    tb_lock_release();
    EXPECT_EQ(toy_jump_destination(p, 1), t->tc_ptr);
    EXPECT_EQ(toy_jump_destination(p, 3), t->tc_ptr);
    EXPECT_EQ(toy_jump_destination(q, 0), t->tc_ptr);

    tb_invalidate(t, TB_NO_PAGE);
    EXPECT_EQ(toy_jump_destination(p, 1), own_exit(p, 1));
    EXPECT_EQ(toy_jump_destination(p, 3), own_exit(p, 3));
    EXPECT_EQ(toy_jump_destination(q, 0), own_exit(q, 0));
    EXPECT_EQ(p->jmp_next[1], 0u);
    EXPECT_EQ(p->jmp_next[3], 0u);
    EXPECT_EQ(q->jmp_next[0], 0u);
    EXPECT_EQ(t->jmp_first, reinterpret_cast<uintptr_t>(t) | 2);
    // T was itself a source: it left U's list.
    EXPECT_EQ(u->jmp_first, reinterpret_cast<uintptr_t>(u) | 2);
    EXPECT_EQ(t->jmp_next[0], 0u);
}

TEST_F(TranslationCache, ResetJumpsFollowsTheChainThroughLoops)
{
    TranslatedBlock *a = toy_fake_block(0x100, 4, 3);
    TranslatedBlock *b = toy_fake_block(0x200, 4, 1);
    TranslatedBlock *c = toy_fake_block(0x300, 4, 1);
    TranslatedBlock *d = toy_fake_block(0x400, 4, 1);
    tb_lock_acquire();
    tb_chain_jump(a, 0, b);
    tb_chain_jump(a, 1, c);
    tb_chain_jump(a, 3, d);
    tb_chain_jump(d, 0, d);
    tb_chain_jump(b, 0, a); // a loop
    tb_chain_jump(c, 0, c); // a self loop
    tb_lock_release();
    tb_reset_jumps_recursive(a);
    for (TranslatedBlock *x : {a, b, c, d}) {
        for (int n : TB_JUMP_SLOTS) {
            if (x->next_offset[n] == TB_NO_JUMP)
                continue;
            EXPECT_EQ(toy_jump_destination(x, n), own_exit(x, n));
            EXPECT_EQ(x->jmp_next[n], 0u);
        }
        EXPECT_EQ(x->jmp_first, reinterpret_cast<uintptr_t>(x) | 2);
    }
}

// The lock-free unchaining of a signal handler resets the code but leaves the
// lists; chaining the slot again mends them.
TEST_F(TranslationCache, UnchainForExitThenChainAgain)
{
    TranslatedBlock *a = toy_fake_block(0x100, 4, 1);
    TranslatedBlock *b = toy_fake_block(0x200, 4, 1);
    tb_lock_acquire();
    tb_chain_jump(a, 0, b);
    tb_chain_jump(b, 0, a);
    tb_lock_release();
    tb_unchain_for_exit(a);
    EXPECT_EQ(toy_jump_destination(a, 0), own_exit(a, 0));
    EXPECT_EQ(toy_jump_destination(b, 0), own_exit(b, 0));
    tb_lock_acquire();
    tb_chain_jump(a, 0, b);
    tb_lock_release();
    EXPECT_EQ(toy_jump_destination(a, 0), b->tc_ptr);
    EXPECT_EQ(b->jmp_first, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(a->jmp_next[0], reinterpret_cast<uintptr_t>(b) | 2);
    // b's stale entry in a's list is still walkable; invalidating a resets it.
    tb_invalidate(a, TB_NO_PAGE);
    EXPECT_EQ(b->jmp_next[0], 0u);
    EXPECT_EQ(b->jmp_first, reinterpret_cast<uintptr_t>(b) | 2);
}

// A loop inside a block: its back edge (a jump at the block's last four
// bytes) goes to the block's start until an unchaining cuts it to land on
// the code after it. An unchaining follows a jump that an earlier one reset
// and left listed, since a CPU may have gone through it before and still run
// the loop beyond, whose back edge was put back meanwhile; an invalidation
// cuts the loop for good.
TEST_F(TranslationCache, UnchainingCutsLoopsBeyondResetJumps)
{
    auto make_loop = [](TranslatedBlock *tb) {
        memset(tb->loop_jumps, 0, sizeof tb->loop_jumps);
        tb->loop_jumps[0] = 28;
        tb->loop_jumps[1] = 0;
        tb->tc_ptr[27] = 0xE9;
        const int32_t to_head = -32;
        memcpy(tb->tc_ptr + 28, &to_head, 4);
    };
    auto loop_destination = [](const TranslatedBlock *tb) {
        int32_t displacement;
        memcpy(&displacement, tb->tc_ptr + 28, 4);
        return tb->tc_ptr + 32 + displacement;
    };
    auto relink = [](TranslatedBlock *tb) {
        tb_lock_acquire();
        tb_relink_loop(tb);
        tb_lock_release();
    };
    TranslatedBlock *a = toy_fake_block(0x100, 4, 1);
    TranslatedBlock *b = toy_fake_block(0x200, 4, 1);
    TranslatedBlock *c = toy_fake_block(0x300, 4, 0);
    make_loop(c);
    tb_lock_acquire();
    tb_chain_jump(a, 0, b);
    tb_chain_jump(b, 0, c);
    tb_lock_release();
    ASSERT_EQ(loop_destination(c), c->tc_ptr);
    for (int round = 0; round < 2; round++) {
        tb_unchain_for_exit(a);
        EXPECT_EQ(loop_destination(c), c->tc_ptr + 32) << round;
        EXPECT_EQ(toy_jump_destination(a, 0), own_exit(a, 0)) << round;
        EXPECT_EQ(toy_jump_destination(b, 0), own_exit(b, 0)) << round;
        relink(c);
        EXPECT_EQ(loop_destination(c), c->tc_ptr) << round;
    }
    tb_invalidate(c, TB_NO_PAGE);
    EXPECT_EQ(loop_destination(c), c->tc_ptr + 32);
    relink(c);
    EXPECT_EQ(loop_destination(c), c->tc_ptr + 32);
}

// Many jumps reach one block (every return of a function called from one
// place does): they leave its incoming list one by one in any order, by the
// invalidation of their block or by chaining elsewhere, and the list keeps
// exactly the others; invalidating the target resets those.
TEST_F(TranslationCache, ManyJumpsToOneBlockLeaveItsListInAnyOrder)
{
    auto incoming = [](TranslatedBlock *target) {
        std::vector<uintptr_t> out;
        for (uintptr_t e = target->jmp_first; (e & TB_TAG_MASK) != 2;) {
            out.push_back(e);
            e = reinterpret_cast<TranslatedBlock *>(e & ~TB_TAG_MASK)->jmp_next[e & TB_TAG_MASK];
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto element = [](TranslatedBlock *b, int n) { return reinterpret_cast<uintptr_t>(b) | n; };
    TranslatedBlock *t = toy_fake_block(0x100, 4, 1);
    TranslatedBlock *u = toy_fake_block(0x180, 4, 1);
    std::vector<TranslatedBlock *> from;
    std::vector<uintptr_t> expected;
    tb_lock_acquire();
    for (uint32_t i = 0; i < 8; i++) {
        from.push_back(toy_fake_block(0x200 + 0x10 * i, 4, 2));
        tb_chain_jump(from[i], 0, t);
        expected.push_back(element(from[i], 0));
        if (i % 2 == 0) {
            tb_chain_jump(from[i], 1, t);
            expected.push_back(element(from[i], 1));
        }
    }
    tb_chain_jump(t, 0, t); // the target reaches itself too
    expected.push_back(element(t, 0));
    tb_lock_release();
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(incoming(t), expected);

    auto drop = [&](uintptr_t e) { expected.erase(std::find(expected.begin(), expected.end(), e)); };
    for (int i : {3, 0, 7, 4}) {
        tb_invalidate(from[i], TB_NO_PAGE);
        drop(element(from[i], 0));
        if (i % 2 == 0)
            drop(element(from[i], 1));
        EXPECT_EQ(incoming(t), expected) << "after block " << i;
    }
    tb_lock_acquire();
    tb_chain_jump(from[6], 1, u); // the head of t's list moves to u
    tb_chain_jump(from[1], 0, u);
    tb_lock_release();
    drop(element(from[6], 1));
    drop(element(from[1], 0));
    EXPECT_EQ(incoming(t), expected);
    EXPECT_EQ(incoming(u), (std::vector<uintptr_t>{std::min(element(from[6], 1), element(from[1], 0)),
                                                   std::max(element(from[6], 1), element(from[1], 0))}));
    tb_unchain_for_exit(from[2]); // the code only: the list keeps it
    EXPECT_EQ(incoming(t), expected);

    tb_invalidate(t, TB_NO_PAGE);
    for (int i : {2, 5, 6}) {
        EXPECT_EQ(toy_jump_destination(from[i], 0), own_exit(from[i], 0)) << i;
        EXPECT_EQ(from[i]->jmp_next[0], 0u) << i;
    }
    EXPECT_EQ(toy_jump_destination(from[2], 1), own_exit(from[2], 1));
    EXPECT_EQ(toy_jump_destination(from[1], 0), u->tc_ptr);
    EXPECT_EQ(t->jmp_first, element(t, 2));
    EXPECT_EQ(incoming(u).size(), 2u);
}

TEST_F(TranslationCache, AllocateStopsAtTheBufferLimitAndReleaseLast)
{
    TranslatedBlock *a = toy_fake_block(0x100, 4, 0);
    uint8_t *cursor = code_buffer_cursor;
    TranslatedBlock *b = toy_fake_block(0x200, 4, 0);
    tb_release_last(a); // not the last: nothing
    EXPECT_EQ(tb_record_count, 2u);
    tb_release_last(b);
    EXPECT_EQ(tb_record_count, 1u);
    EXPECT_EQ(code_buffer_cursor, cursor);
    code_buffer_cursor = code_gen_buffer + CODE_BUFFER_LIMIT;
    EXPECT_EQ(tb_allocate(0x300), nullptr);
    code_buffer_cursor = code_gen_buffer + CODE_BUFFER_LIMIT - 16;
    EXPECT_NE(tb_allocate(0x300), nullptr);
    code_buffer_cursor = cursor;
}

TEST_F(TranslationCache, FlushDropsEverythingButTheFlags)
{
    TranslatedBlock *a = toy_fake_block(0x100, 4, 0);
    env->jump_cache[tb_jump_cache_index(0x100)] = a;
    uint32_t generation = tb_flush_generation;
    tb_flush_all(env);
    EXPECT_EQ(tb_record_count, 0u);
    EXPECT_EQ(code_buffer_cursor, code_gen_buffer);
    EXPECT_EQ(env->jump_cache[tb_jump_cache_index(0x100)], &tb_jump_cache_empty);
    EXPECT_EQ(tb_phys_hash[tb_phys_hash_index(0x100)], nullptr);
    EXPECT_TRUE(page_list(0).empty());
    EXPECT_EQ(tb_flush_generation, generation + 1);
    EXPECT_EQ(page_get_flags(0) & PAGE_FLAG_VALID, static_cast<uint64_t>(PAGE_FLAG_VALID));
}

TEST_F(TranslationCache, FlushWithCursorBeyondTheBufferIsFatal)
{
    EXPECT_DEATH(
        {
            code_buffer_cursor = reinterpret_cast<uint8_t *>(
                reinterpret_cast<uintptr_t>(code_gen_buffer) + CODE_BUFFER_SIZE + 1);
            tb_flush_all(env);
        },
        "zorv: fatal: Internal error: code buffer overflow");
}

struct CacheIndexCase {
    uint32_t pc, hash;
};

TEST(TranslationCacheIndex, HashBuckets)
{
    const CacheIndexCase cases[] = {
        {0x1234, 0x48d},
        {0x80000000, 0},
        {0x80000002, 0},
        {0x80004000, 0x1000},
    };
    for (const CacheIndexCase &c : cases)
        EXPECT_EQ(tb_phys_hash_index(c.pc), c.hash) << std::hex << c.pc;
}

// The pcs of a hot region (an interpreter's handlers, blocks a few bytes apart,
// or a table of functions 4 KiB apart) fill nearly as many jump-cache entries
// as there are pcs.
TEST(TranslationCacheIndex, JumpCacheSpreadsHotRegions)
{
    struct {
        uint32_t start, step;
    } regions[] = {{0x80000000, 2}, {0x80001236, 6}, {0x10000, 0x1000}, {0xc0000000, 0x2000}};
    for (const auto &r : regions) {
        std::vector<bool> used(4096);
        int distinct = 0;
        for (uint32_t i = 0; i < 2048; i++) {
            uint32_t index = tb_jump_cache_index(r.start + i * r.step);
            ASSERT_LT(index, 4096u);
            distinct += !used[index];
            used[index] = true;
        }
        EXPECT_GT(distinct, 1600) << std::hex << r.start << " step " << r.step;
    }
}

// Every flags word a block may have gets its own slot past the hashed
// entries, so that a probe's one compare of the pc finds only a block of the
// flags it reads for; the empty record matches no pc.
TEST(TranslationCacheIndex, EachFlagsWordHasASlotOfItsOwn)
{
    std::vector<bool> used(TB_JMP_CACHE_FLAG_SLOTS);
    const uint64_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x40, 0x2000, TB_FLAG_FP_USUAL, TB_FLAG_SINGLE_STEP};
    for (uint32_t combination = 0; combination < 256; combination++) {
        uint64_t flags = 0;
        for (int k = 0; k < 8; k++)
            if ((combination >> k) & 1)
                flags |= bits[k];
        const uint32_t slot = tb_jump_cache_flag_slot(flags);
        ASSERT_LT(slot, uint32_t(TB_JMP_CACHE_FLAG_SLOTS));
        EXPECT_FALSE(used[slot]) << std::hex << flags;
        used[slot] = true;
        EXPECT_LT(tb_jump_cache_index(0xFFFFFFFF, flags), uint32_t(TB_JMP_CACHE_SIZE + TB_JMP_CACHE_FLAG_SLOTS));
    }
    uint64_t key;
    memcpy(&key, &tb_jump_cache_empty, sizeof key);
    EXPECT_GT(key, uint64_t(UINT32_MAX));
}

} // namespace
