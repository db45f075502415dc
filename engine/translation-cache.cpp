// Block records, the code buffer, the hash by guest pc, the per-page block lists,
// the incoming-jump lists, invalidation and the full flush.
#include "engine/translation-cache.h"

#include <glib.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "guest-m68k/cpu-state.h"
#include "tcg/tcg.h"
#include "util/zorv-assert.h"

extern "C" {
alignas(32) uint8_t code_gen_buffer[CODE_BUFFER_SIZE];
uint8_t *code_buffer_cursor;
TranslatedBlock *tb_phys_hash[TB_PHYS_HASH_SIZE];
int tb_invalidated_flag;
pthread_mutex_t tb_lock = PTHREAD_MUTEX_INITIALIZER;
TranslatedBlock *tb_records;
uint32_t tb_record_count;
}

uint32_t tb_flush_generation;

// cs_base is 0 in every real block.
TranslatedBlock tb_jump_cache_empty = {.pc = 0xFFFFFFFF, .cs_base = 1};

void tb_jump_cache_clear(M68kCpuState *env)
{
    for (TranslatedBlock *&entry : env->jump_cache)
        entry = &tb_jump_cache_empty;
}

// The site caches handed out since the last flush, in the first
// tb_site_cache_count tables. Static, like the code buffer, so that
// generated code finds a table at a 32-bit distance from its own address
// (and, mostly, from the CPU state, whose register it then uses).
alignas(64) static TbSiteCache tb_site_caches[TB_SITE_CACHES];
static uint32_t tb_site_cache_count;
static_assert(offsetof(TbSiteCache, key) == 0 && sizeof(TbSiteCache::key[0]) == 4 &&
                  offsetof(TbSiteCache, code) == TCG_SITE_CODE_OFFSET && sizeof(TbSiteCache::code[0]) == 8 &&
                  offsetof(TbSiteCache, block) == TCG_SITE_BLOCK_OFFSET && sizeof(TbSiteCache::block[0]) == 8,
              "the probe's view of a site cache");

TbSiteCache *tb_site_cache(TranslatedBlock *tb, bool allocate)
{
    if (tb->site_cache == 0 && allocate && tb_site_cache_count < TB_SITE_CACHES) {
        TbSiteCache &site = tb_site_caches[tb_site_cache_count];
        for (uint32_t i = 0; i < TB_SITE_CACHE_ENTRIES; i++)
            site.key[i] = tb_site_cache_empty_key(i);
        tb->site_cache = uint16_t(++tb_site_cache_count);
    }
    return tb->site_cache ? &tb_site_caches[tb->site_cache - 1] : nullptr;
}

// The target caches handed out since the last flush, like the site caches;
// and per flags slot, 1 + the index of the last one handed out to a block of
// those flags.
alignas(64) TbTargetCache tb_target_caches[TB_TARGET_CACHES];
static uint32_t tb_target_cache_count;
static uint16_t tb_target_cache_last[TB_JMP_CACHE_FLAG_SLOTS];
// An empty table, copied into each one handed out.
static TbTargetCache tb_target_cache_empty;

TbTargetCache *tb_target_cache(const TranslatedBlock *tb)
{
    return tb->target_cache ? &tb_target_caches[tb->target_cache - 1] : nullptr;
}

// Gives tb's probe a target cache (see tb_guard_missed), patching its
// displacements while no pass reaches the probe. False when its probe has
// none or none can be had.
static bool target_cache_attach(TranslatedBlock *tb)
{
    if (tb->target_at[0] == 0)
        return false;
    if (tb->target_cache)
        return true;
    const uint32_t slot = tb_jump_cache_flag_slot(tb->flags);
    uint32_t index;
    if (tb_target_cache_count < TB_TARGET_CACHES) {
        index = tb_target_cache_count++;
        memcpy(&tb_target_caches[index], &tb_target_cache_empty, sizeof(TbTargetCache));
        tb_target_cache_last[slot] = uint16_t(index + 1);
    } else if (tb_target_cache_last[slot]) {
        index = tb_target_cache_last[slot] - 1u;
    } else {
        return false;
    }
    tb->target_cache = uint16_t(index + 1);
    const int32_t delta = int32_t(index * sizeof(TbTargetCache));
    for (uint16_t at : tb->target_at) {
        int32_t displacement;
        memcpy(&displacement, tb->tc_ptr + at, 4);
        displacement += delta;
        memcpy(tb->tc_ptr + at, &displacement, 4);
    }
    return true;
}

std::atomic<int> tb_flush_pending;

static uint8_t *code_buffer_start;
static uint32_t tb_record_max;
static thread_local int tb_lock_depth;

void tb_lock_acquire()
{
    if (tb_lock_depth++ == 0)
        pthread_mutex_lock(&tb_lock);
}

void tb_lock_release()
{
    zorv_assert(tb_lock_depth > 0);
    if (--tb_lock_depth == 0)
        pthread_mutex_unlock(&tb_lock);
}

bool tb_lock_held_by_this_thread()
{
    return tb_lock_depth > 0;
}

// ---------------------------------------------------------------------------
// Records and the buffer

extern "C" void host_memory_make_executable(void *address, size_t length)
{
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + page - 1) & ~(page - 1);
    mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ | PROT_WRITE | PROT_EXEC);
}

// Records, cursor and host page sizes; the code generator's part of start-up is
// in code_buffer_init.
void code_buffer_setup()
{
    host_memory_make_executable(code_gen_buffer, CODE_BUFFER_SIZE);
    cpu_lookup_probe_setup();
    for (TranslatedBlock *&entry : tb_target_cache_empty.block)
        entry = &tb_jump_cache_empty;
    tb_record_max = TB_MAX_RECORDS;
    if (!tb_records)
        tb_records = g_new0(TranslatedBlock, TB_MAX_RECORDS);
    code_buffer_start = code_gen_buffer;
    code_buffer_cursor = code_buffer_start;
    zorv_real_host_page_size = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    if (zorv_host_page_size == 0)
        zorv_host_page_size = zorv_real_host_page_size;
    if (zorv_host_page_size < GUEST_PAGE_SIZE)
        zorv_host_page_size = GUEST_PAGE_SIZE;
    zorv_host_page_mask = -zorv_host_page_size;
}

extern "C" int code_buffer_is_ready(void)
{
    return code_buffer_start != nullptr;
}

extern "C" void exec_init_hook(void) {}

extern "C" TranslatedBlock *tb_allocate(uint32_t pc)
{
    if (tb_record_count >= tb_record_max ||
        static_cast<size_t>(code_buffer_cursor - code_buffer_start) >= CODE_BUFFER_LIMIT)
        return nullptr;
    TranslatedBlock *tb = &tb_records[tb_record_count++];
    tb->pc = pc;
    tb->below = 0;
    tb->cflags = 0;
    tb->entry_dead = 0;
    tb->lookup_guard = false;
    tb->guard_probe = TCG_GUARD_MISS_TO_PROBE;
    tb->site_cache = 0;
    tb->target_cache = 0;
    tb->target_at[0] = tb->target_at[1] = 0;
    for (uint16_t &offset : tb->next_offset)
        offset = TB_NO_JUMP;
    tb->loop_jumps[0] = 0;
    return tb;
}

extern "C" void tb_release_last(TranslatedBlock *tb)
{
    if (tb_record_count > 0 && tb == &tb_records[tb_record_count - 1]) {
        tb_record_count--;
        code_buffer_cursor = tb->tc_ptr;
    }
}

extern "C" TranslatedBlock *tb_find_by_host_pc(uintptr_t host_address)
{
    uint32_t count = tb_record_count;
    if (count == 0 || host_address < reinterpret_cast<uintptr_t>(code_buffer_start) ||
        host_address >= reinterpret_cast<uintptr_t>(code_buffer_cursor))
        return nullptr;
    int lo = 0, hi = static_cast<int>(count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) >> 1;
        uintptr_t start = reinterpret_cast<uintptr_t>(tb_records[mid].tc_ptr);
        if (start == host_address)
            return &tb_records[mid];
        if (host_address < start)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return hi >= 0 ? &tb_records[hi] : nullptr;
}

// ---------------------------------------------------------------------------
// Direct jumps

static inline TranslatedBlock *tagged_block(uintptr_t e)
{
    return reinterpret_cast<TranslatedBlock *>(e & ~TB_TAG_MASK);
}

static inline uintptr_t tag(TranslatedBlock *tb, int n)
{
    return reinterpret_cast<uintptr_t>(tb) | static_cast<uintptr_t>(n);
}

static inline uint32_t *jump_displacement(TranslatedBlock *tb, int n)
{
    return reinterpret_cast<uint32_t *>(tb->tc_ptr + tb->jmp_offset[n]);
}

static inline uint32_t jump_displacement_to(TranslatedBlock *tb, int n, const uint8_t *target)
{
    auto *field = reinterpret_cast<uint8_t *>(jump_displacement(tb, n));
    return static_cast<uint32_t>(target - (field + 4));
}

// One 4-byte store: the back end aligns every displacement it patches, so a
// thread running the jump sees either the old or the new target.
static inline void jump_patch(TranslatedBlock *tb, int n, const uint8_t *target)
{
    __atomic_store_n(jump_displacement(tb, n), jump_displacement_to(tb, n, target),
                     __ATOMIC_RELEASE);
}

static inline void jump_reset(TranslatedBlock *tb, int n)
{
    jump_patch(tb, n, tb->tc_ptr + tb->next_offset[n]);
}

static inline bool jump_is_reset(TranslatedBlock *tb, int n)
{
    return __atomic_load_n(jump_displacement(tb, n), __ATOMIC_RELAXED) ==
           jump_displacement_to(tb, n, tb->tc_ptr + tb->next_offset[n]);
}

// Unlink (tb, n) from the circular incoming list it is in; entry n := null.
static void jump_list_remove(TranslatedBlock *tb, int n)
{
    uintptr_t next = tb->jmp_next[n];
    if (!next)
        return;
    *tb->jmp_prev[n] = next;
    if ((next & TB_TAG_MASK) != 2)
        tagged_block(next)->jmp_prev[next & TB_TAG_MASK] = tb->jmp_prev[n];
    tb->jmp_next[n] = 0;
}

// Enter (tb, n) at the head of target's incoming list.
static void jump_list_add(TranslatedBlock *tb, int n, TranslatedBlock *target)
{
    uintptr_t head = target->jmp_first;
    if ((head & TB_TAG_MASK) != 2)
        tagged_block(head)->jmp_prev[head & TB_TAG_MASK] = &tb->jmp_next[n];
    tb->jmp_prev[n] = &target->jmp_first;
    __atomic_store_n(&tb->jmp_dest[n], target, __ATOMIC_RELAXED);
    __atomic_store_n(&tb->jmp_next[n], head, __ATOMIC_RELEASE);
    target->jmp_first = tag(tb, n);
}

// The block that jump n of tb reaches, or null when it is not chained. Also
// read without the lock (tb_unchain_for_exit): records are never freed, so a
// stale answer only unchains a block more.
static TranslatedBlock *jump_target(TranslatedBlock *tb, int n)
{
    if (!__atomic_load_n(&tb->jmp_next[n], __ATOMIC_ACQUIRE))
        return nullptr;
    return __atomic_load_n(&tb->jmp_dest[n], __ATOMIC_RELAXED);
}

TranslatedBlock **tb_hash_find(uint32_t pc, uint64_t flags)
{
    uint32_t page = pc & GUEST_PAGE_MASK;
    TranslatedBlock **link = &tb_phys_hash[tb_phys_hash_index(pc)];
    for (TranslatedBlock *tb = *link; tb; link = &tb->hash_next, tb = *link) {
        if (tb->pc == pc && tb->page_addr[0] == page && tb->cs_base == 0 && tb->flags == flags &&
            (tb->page_addr[1] == TB_NO_PAGE || tb->page_addr[1] == page + GUEST_PAGE_SIZE))
            return link;
    }
    return nullptr;
}

// The guard of a block's guarded direct jump (slot 0) and the jne after it,
// whose way is the exit to the loop until the jump is first chained or given
// up and the jump-cache probe from then on.
static inline uint32_t *guard_value(TranslatedBlock *tb)
{
    return reinterpret_cast<uint32_t *>(tb->tc_ptr + tb->jmp_offset[0] + TCG_GUARD_VALUE_OFFSET);
}

// Each a single store: a thread running the code sees the old or the new
// value, and with any mix of them reaches the loop or a right target.
static inline void guard_set(TranslatedBlock *tb, uint32_t pc)
{
    __atomic_store_n(guard_value(tb), pc, __ATOMIC_RELEASE);
}

static inline void guard_open_probe(TranslatedBlock *tb)
{
    __atomic_store_n(tb->tc_ptr + tb->jmp_offset[0] + TCG_GUARD_MISS_OFFSET, tb->guard_probe, __ATOMIC_RELEASE);
}

void tb_chain_refused(TranslatedBlock *from, int n)
{
    // No instruction starts at an odd address: the probe takes every target.
    if (n == 0 && from->lookup_guard) {
        guard_set(from, 1);
        if (from->target_at[0] == 0 || target_cache_attach(from))
            guard_open_probe(from);
    }
}

bool tb_guard_missed(TranslatedBlock *from, const TranslatedBlock *to)
{
    // A pass whose pc is the guard's came through the jump while an
    // unchaining had reset it: that is chained again.
    if (!from->lookup_guard || from->target_at[0] == 0 || from->target_cache || !jump_target(from, 0) ||
        __atomic_load_n(guard_value(from), __ATOMIC_RELAXED) == to->pc)
        return false;
    // With no table to be had the misses go on reaching the loop, each
    // chaining the jump to its pass's target.
    if (!target_cache_attach(from))
        return false;
    guard_open_probe(from);
    return true;
}

static void cut_again_for_others(TranslatedBlock *from);

void tb_chain_jump(TranslatedBlock *from, int n, TranslatedBlock *to)
{
    // An exit through slot n proves the jump is reset in the code; a list entry
    // left by a lock-free unchaining is dropped first.
    if (from->jmp_next[n])
        jump_list_remove(from, n);
    // The guard before the jump: until the jump is patched, a pass that
    // matches the new guard still reaches the loop through the reset jump.
    // The misses go to the probe from the first chaining on, unless it
    // waits for a target cache (see tb_guard_missed).
    if (n == 0 && from->lookup_guard) {
        guard_set(from, to->pc);
        if (from->target_at[0] == 0 || from->target_cache)
            guard_open_probe(from);
    }
    // Listed first: an unchaining that sees the patched jump finds its target.
    jump_list_add(from, n, to);
    jump_patch(from, n, to->tc_ptr);
    cut_again_for_others(from);
}

// After a jump of from was patched to go on: another CPU asked to leave
// generated code may have been unchained before the patch and take the jump
// now. Its request was made before its unchaining began, so it is seen here
// whenever that unchaining missed the patch: the jump, and whatever it leads
// to, is cut again.
static void cut_again_for_others(TranslatedBlock *from)
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        if (cpu != current_cpu && __atomic_load_n(&cpu->in_generated_code, __ATOMIC_RELAXED) &&
            (__atomic_load_n(&cpu->exit_requested, __ATOMIC_RELAXED) ||
             __atomic_load_n(&cpu->interrupt_request, __ATOMIC_RELAXED))) {
            tb_unchain_for_exit(from);
            break;
        }
    }
}

// The back edges of a block's loop (TranslatedBlock::loop_jumps): going to
// the head, or cut to their way out (displacement 0). One aligned 4-byte
// store each, as for a direct jump.
static inline uint32_t *loop_jump_field(TranslatedBlock *tb, int k)
{
    return reinterpret_cast<uint32_t *>(tb->tc_ptr + tb->loop_jumps[2 * k]);
}

static inline uint32_t loop_jump_to_head(const TranslatedBlock *tb, int k)
{
    return uint32_t(tb->loop_jumps[2 * k + 1]) - (uint32_t(tb->loop_jumps[2 * k]) + 4);
}

// Cuts them; true when one went to the head.
static bool loop_jumps_cut(TranslatedBlock *tb)
{
    bool cut = false;
    for (int k = 0; k < TB_LOOP_JUMPS && tb->loop_jumps[2 * k]; k++)
        cut |= __atomic_exchange_n(loop_jump_field(tb, k), 0u, __ATOMIC_RELAXED) != 0;
    return cut;
}

static bool loop_jumps_are_cut(TranslatedBlock *tb)
{
    for (int k = 0; k < TB_LOOP_JUMPS && tb->loop_jumps[2 * k]; k++)
        if (__atomic_load_n(loop_jump_field(tb, k), __ATOMIC_RELAXED) == 0)
            return true;
    return false;
}

void tb_relink_loop(TranslatedBlock *tb)
{
    if (tb->cs_base != 0 || !loop_jumps_are_cut(tb))
        return;
    for (int k = 0; k < TB_LOOP_JUMPS && tb->loop_jumps[2 * k]; k++)
        __atomic_store_n(loop_jump_field(tb, k), loop_jump_to_head(tb, k), __ATOMIC_RELEASE);
    cut_again_for_others(tb);
}

extern "C" void tb_reset_jumps_recursive(TranslatedBlock *tb)
{
    tb_lock_acquire();
    std::vector<TranslatedBlock *> pending{tb};
    while (!pending.empty()) {
        TranslatedBlock *b = pending.back();
        pending.pop_back();
        for (int n : TB_JUMP_SLOTS) {
            if (!b->jmp_next[n])
                continue;
            TranslatedBlock *target = jump_target(b, n);
            jump_list_remove(b, n);
            jump_reset(b, n);
            if (target)
                pending.push_back(target);
        }
    }
    tb_lock_release();
}

// The jumps that tb_unchain_for_own_exit reset on this thread since the
// last tb_relink_after_exit (what does not fit is chained again through
// exits), the flush generation they belong to, and whether a relinking is
// running (a request made meanwhile keeps nothing).
struct ResetJump {
    TranslatedBlock *from;
    TranslatedBlock *to;
    int n;
};
constexpr int kResetJumps = 32;
static thread_local ResetJump reset_jumps[kResetJumps];
static thread_local int reset_jump_count;
static thread_local uint32_t reset_jump_generation;
static thread_local volatile sig_atomic_t relinking;

static void unchain_reachable(TranslatedBlock *tb, bool keep);
static uint32_t unchain_walks;

void tb_unchain_for_exit(TranslatedBlock *tb) { unchain_reachable(tb, false); }

void tb_unchain_for_own_exit(TranslatedBlock *tb) { unchain_reachable(tb, !relinking); }

void tb_relink_after_exit()
{
    if (!reset_jump_count)
        return;
    relinking = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    tb_lock_acquire();
    if (reset_jump_generation == tb_flush_generation) {
        for (int i = 0; i < reset_jump_count; i++) {
            const ResetJump &r = reset_jumps[i];
            // Still listed with its target (an invalidation of either block
            // unlists it) and not chained again since.
            if (r.n == int(TB_TAG_LOOP))
                tb_relink_loop(r.from);
            else if (jump_target(r.from, r.n) == r.to && jump_is_reset(r.from, r.n))
                tb_chain_jump(r.from, r.n, r.to);
        }
    }
    tb_lock_release();
    reset_jump_count = 0;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    relinking = 0;
}

static void unchain_reachable(TranslatedBlock *tb, bool keep)
{
    if (!tb)
        return;
    if (keep && reset_jump_count > 0 && reset_jump_generation != tb_flush_generation)
        reset_jump_count = 0;
    // Each walk marks the blocks it visited with a number of its own (0 is
    // none), so that it visits each once; another walk's mark only makes it
    // visit a block again.
    uint32_t walk = __atomic_add_fetch(&unchain_walks, 1u, __ATOMIC_RELAXED);
    if (walk == 0)
        walk = __atomic_add_fetch(&unchain_walks, 1u, __ATOMIC_RELAXED);
    constexpr int kStack = 256;
    TranslatedBlock *stack[kStack];
    int depth = 0;
    stack[depth++] = tb;
    for (int budget = 4096; depth > 0 && budget > 0; budget--) {
        TranslatedBlock *b = stack[--depth];
        if (__atomic_exchange_n(&b->unchain_walk, walk, __ATOMIC_RELAXED) == walk)
            continue;
        if (b->loop_jumps[0] && loop_jumps_cut(b) && keep && reset_jump_count < kResetJumps) {
            reset_jump_generation = tb_flush_generation;
            reset_jumps[reset_jump_count++] = {b, b, int(TB_TAG_LOOP)};
        }
        for (int n : TB_JUMP_SLOTS) {
            if (b->next_offset[n] == TB_NO_JUMP || !__atomic_load_n(&b->jmp_next[n], __ATOMIC_RELAXED))
                continue;
            TranslatedBlock *target = jump_target(b, n);
            if (!jump_is_reset(b, n)) {
                jump_reset(b, n);
                if (target && keep && reset_jump_count < kResetJumps) {
                    reset_jump_generation = tb_flush_generation;
                    reset_jumps[reset_jump_count++] = {b, target, n};
                }
            }
            // Also past a jump that a lock-free unchaining reset and left
            // listed: a CPU may have taken it before and run on since, in a
            // loop inside a block whose back edges were put back.
            if (target && depth < kStack && __atomic_load_n(&target->unchain_walk, __ATOMIC_RELAXED) != walk)
                stack[depth++] = target;
        }
        if (TbSiteCache *site = tb_site_cache(b, false)) {
            for (uint32_t i = 0; i < TB_SITE_CACHE_ENTRIES; i++) {
                const uint32_t empty = tb_site_cache_empty_key(i);
                if (__atomic_exchange_n(&site->key[i], empty, __ATOMIC_RELAXED) == empty)
                    continue;
                // The key is stored after its block: the block is the key's,
                // or one a fill in progress put there for the next key.
                TranslatedBlock *target = __atomic_load_n(&site->block[i], __ATOMIC_RELAXED);
                if (target && depth < kStack)
                    stack[depth++] = target;
            }
        }
        if (TbTargetCache *targets = tb_target_cache(b)) {
            for (TranslatedBlock *&entry : targets->block) {
                if (__atomic_load_n(&entry, __ATOMIC_RELAXED) == &tb_jump_cache_empty)
                    continue;
                TranslatedBlock *target = __atomic_exchange_n(&entry, &tb_jump_cache_empty, __ATOMIC_RELAXED);
                if (target != &tb_jump_cache_empty && depth < kStack)
                    stack[depth++] = target;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Linking

static void page_protect_for_code(uint32_t page_address)
{
    uint32_t host_page = page_address & static_cast<uint32_t>(zorv_host_page_mask);
    uint32_t host_size = static_cast<uint32_t>(zorv_host_page_size);
    uint64_t prot = 0;
    for (uint32_t a = host_page; a - host_page < host_size; a += GUEST_PAGE_SIZE) {
        PageEntry *q = page_descriptor_find(a >> GUEST_PAGE_BITS, 0);
        if (!q)
            continue;
        prot |= q->flags;
        if (q->flags & PAGE_FLAG_WRITE)
            q->protections++;
        q->flags &= ~static_cast<uint64_t>(PAGE_FLAG_WRITE);
    }
    mprotect(reinterpret_cast<void *>(guest_base + host_page), host_size,
             static_cast<int>(prot & (PAGE_FLAG_READ | PAGE_FLAG_EXEC)));
}

static void page_add_block(TranslatedBlock *tb, int n, uint32_t page_address)
{
    tb->page_addr[n] = page_address;
    PageEntry *p = page_descriptor_find(page_address >> GUEST_PAGE_BITS, 1);
    tb->page_next[n] = p->first_tb;
    p->first_tb = tag(tb, n);
    g_free(p->code_bitmap);
    p->code_bitmap = nullptr;
    p->write_count = 0;
    if (p->flags & PAGE_FLAG_WRITE)
        page_protect_for_code(page_address);
}

bool tb_protect_code_page(uint32_t page_address)
{
    PageEntry *p = page_descriptor_find(page_address >> GUEST_PAGE_BITS, 0);
    if (!p || !(p->flags & PAGE_FLAG_WRITE))
        return false;
    page_protect_for_code(page_address);
    return true;
}

extern "C" void tb_link_pages(TranslatedBlock *tb, uint32_t pc, uint32_t second_page)
{
    tb_lock_acquire();
    uint32_t bucket = tb_phys_hash_index(pc);
    tb->hash_next = tb_phys_hash[bucket];
    tb_phys_hash[bucket] = tb;
    page_add_block(tb, 0, pc & GUEST_PAGE_MASK);
    tb->page_addr[1] = second_page;
    if (second_page != TB_NO_PAGE)
        page_add_block(tb, 1, second_page);
    tb->jmp_first = tag(tb, 2);
    for (int n : TB_JUMP_SLOTS) {
        tb->jmp_next[n] = 0;
        if (tb->next_offset[n] != TB_NO_JUMP)
            jump_reset(tb, n);
    }
    tb_lock_release();
}

// ---------------------------------------------------------------------------
// Invalidation

static void page_list_remove(PageEntry *p, TranslatedBlock *tb)
{
    uintptr_t *link = &p->first_tb;
    while (*link) {
        uintptr_t element = *link;
        TranslatedBlock *b = tagged_block(element);
        int k = static_cast<int>(element & 3);
        if (b == tb) {
            *link = b->page_next[k];
            return;
        }
        link = &b->page_next[k];
    }
}

static void page_forget_block(uint32_t page_address, TranslatedBlock *tb)
{
    PageEntry *p = page_descriptor_find(page_address >> GUEST_PAGE_BITS, 0);
    if (!p)
        return;
    page_list_remove(p, tb);
    g_free(p->code_bitmap);
    p->code_bitmap = nullptr;
    p->write_count = 0;
}

extern "C" void tb_invalidate(TranslatedBlock *tb, uint32_t spared_page)
{
    tb_lock_acquire();
    TranslatedBlock **link =
        &tb_phys_hash[tb_phys_hash_index(tb->page_addr[0] + (tb->pc & ~GUEST_PAGE_MASK))];
    while (*link) {
        if (*link == tb) {
            *link = tb->hash_next;
            break;
        }
        link = &(*link)->hash_next;
    }
    if (tb->page_addr[0] != spared_page)
        page_forget_block(tb->page_addr[0], tb);
    if (tb->page_addr[1] != TB_NO_PAGE && tb->page_addr[1] != spared_page)
        page_forget_block(tb->page_addr[1], tb);
    tb_invalidated_flag = 1;
    // No target cache enters it from now on.
    __atomic_store_n(&tb->cs_base, 1u, __ATOMIC_RELAXED);

    uint32_t index = tb_jump_cache_index(tb->pc, tb->flags);
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        if (cpu->jump_cache[index] == tb)
            cpu->jump_cache[index] = &tb_jump_cache_empty;
        // No jump leads back into a loop inside the block: a back edge that
        // tests the requests at each pass ends it instead.
        if (tb->loop_flags & TB_LOOP_USED)
            __atomic_or_fetch(&cpu->interrupt_request, INTERRUPT_EXIT_BLOCK, __ATOMIC_SEQ_CST);
    }
    // And its cut back edges (put back for a live block only) end it.
    if (tb->loop_jumps[0])
        loop_jumps_cut(tb);
    uint32_t site_index = tb_site_cache_index(tb->pc);
    for (uint32_t i = 0; i < tb_site_cache_count; i++) {
        TbSiteCache &site = tb_site_caches[i];
        if (site.key[site_index] == tb->pc && site.block[site_index] == tb)
            __atomic_store_n(&site.key[site_index], tb_site_cache_empty_key(site_index), __ATOMIC_RELAXED);
    }
    for (int n : TB_JUMP_SLOTS)
        jump_list_remove(tb, n);

    uintptr_t element = tb->jmp_first;
    for (;;) {
        int k = static_cast<int>(element & TB_TAG_MASK);
        if (k == 2)
            break;
        TranslatedBlock *b = tagged_block(element);
        element = b->jmp_next[k];
        jump_reset(b, k);
        b->jmp_next[k] = 0;
    }
    tb->jmp_first = tag(tb, 2);
    tb_lock_release();
}

extern "C" void tb_invalidate_page(uint32_t address)
{
    tb_lock_acquire();
    uint32_t page_address = address & GUEST_PAGE_MASK;
    PageEntry *p = page_descriptor_find(address >> GUEST_PAGE_BITS, 0);
    if (p) {
        uintptr_t element = p->first_tb;
        while (element) {
            TranslatedBlock *b = tagged_block(element);
            element = b->page_next[element & 3];
            tb_invalidate(b, page_address);
        }
        p->first_tb = 0;
        g_free(p->code_bitmap);
        p->code_bitmap = nullptr;
        p->write_count = 0;
    }
    tb_lock_release();
}

static void page_build_code_bitmap(PageEntry *p)
{
    p->code_bitmap = static_cast<uint8_t *>(g_malloc0(GUEST_PAGE_SIZE / 8));
    for (uintptr_t element = p->first_tb; element;) {
        TranslatedBlock *b = tagged_block(element);
        int n = static_cast<int>(element & 3);
        element = b->page_next[n];
        uint32_t from, to;
        if (n == 0) {
            from = (b->pc & ~GUEST_PAGE_MASK) - b->below;
            to = (b->pc & ~GUEST_PAGE_MASK) + b->size;
            if (to > GUEST_PAGE_SIZE)
                to = GUEST_PAGE_SIZE;
        } else {
            from = 0;
            to = (b->pc + b->size) & ~GUEST_PAGE_MASK;
        }
        for (uint32_t k = from; k < to; k++)
            p->code_bitmap[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
    }
}

// end 0 stands for the top of the 4 GiB space (a range ending on its last page).
static uint64_t range_stop(uint32_t end) { return end ? end : uint64_t(1) << 32; }

extern "C" void tb_invalidate_page_range(uint32_t start, uint32_t end, int from_guest_store)
{
    const uint64_t stop = range_stop(end);
    tb_lock_acquire();
    PageEntry *p = page_descriptor_find(start >> GUEST_PAGE_BITS, 0);
    if (!p) {
        tb_lock_release();
        return;
    }
    M68kCpuState *env = current_cpu;
    if (!p->code_bitmap) {
        if (++p->write_count > 9 && from_guest_store)
            page_build_code_bitmap(p);
    }
    TranslatedBlock *running = env ? env->current_tb : nullptr;
    uint32_t page_address = start & GUEST_PAGE_MASK;
    bool removed = false;
    // Each block is unlinked from this page's list where the walk finds it,
    // so that removing blocks costs no walks past the blocks that stay.
    for (uintptr_t *link = &p->first_tb; *link;) {
        uintptr_t element = *link;
        TranslatedBlock *b = tagged_block(element);
        int n = static_cast<int>(element & 3);
        uint64_t from, to;
        if (n == 0) {
            from = b->page_addr[0] + (b->pc & ~GUEST_PAGE_MASK) - b->below;
            to = uint64_t(b->page_addr[0]) + (b->pc & ~GUEST_PAGE_MASK) + b->size;
        } else {
            from = b->page_addr[1];
            to = from + ((b->pc + b->size) & ~GUEST_PAGE_MASK);
        }
        if (!(from < stop && to > start)) {
            link = &b->page_next[n];
            continue;
        }
        *link = b->page_next[n];
        removed = true;
        if (env)
            env->current_tb = nullptr;
        tb_invalidate(b, page_address);
        if (env)
            env->current_tb = running;
    }
    if (removed) {
        g_free(p->code_bitmap);
        p->code_bitmap = nullptr;
        p->write_count = 0;
    }
    if (env && running && env->interrupt_request)
        cpu_raise_interrupt(env, env->interrupt_request);
    tb_lock_release();
}

// One lock for the whole range. A stretch of the space whose page descriptors
// were never made holds no block and is stepped over whole, and a page without
// blocks only counts the write (a new stack or heap mapping is thousands of
// pages, nearly all such).
extern "C" void tb_invalidate_range(uint32_t start, uint32_t end, int from_guest_store)
{
    const uint64_t end_of_range = range_stop(end);
    if (start >= end_of_range)
        return;
    constexpr uint64_t L2_SPAN = uint64_t(PAGE_L2_ENTRIES) << GUEST_PAGE_BITS;
    tb_lock_acquire();
    uint64_t address = start;
    while (address < end_of_range) {
        uint64_t span_end = (address & ~(L2_SPAN - 1)) + L2_SPAN;
        PageEntry *p = page_descriptor_find(uint32_t(address >> GUEST_PAGE_BITS), 0);
        if (!p) {
            address = span_end;
            continue;
        }
        // The descriptors of one span lie side by side.
        for (uint64_t stop = span_end < end_of_range ? span_end : end_of_range; address < stop;
             p++) {
            if (p->first_tb)
                tb_invalidate_page_range(uint32_t(address), end, from_guest_store);
            else if (!p->code_bitmap)
                ++p->write_count;
            address = (address & GUEST_PAGE_MASK) + GUEST_PAGE_SIZE;
        }
    }
    tb_lock_release();
}

// ---------------------------------------------------------------------------
// Full flush

// Exclusive: every other CPU is asked to leave generated code and the flush
// waits until none runs it, so that no thread executes code that is about to be
// overwritten. The lock is let go while waiting so that those CPUs can finish a
// fault handled under it.
static void tb_wait_until_others_stopped(M68kCpuState *self)
{
    for (;;) {
        bool running = false;
        for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
            if (cpu == self || !__atomic_load_n(&cpu->in_generated_code, __ATOMIC_SEQ_CST))
                continue;
            running = true;
            __atomic_or_fetch(&cpu->interrupt_request, INTERRUPT_EXIT_BLOCK, __ATOMIC_SEQ_CST);
            tb_unchain_for_exit(__atomic_load_n(&cpu->current_tb, __ATOMIC_RELAXED));
        }
        if (!running)
            return;
        int depth = tb_lock_depth;
        tb_lock_depth = 0;
        pthread_mutex_unlock(&tb_lock);
        sched_yield();
        pthread_mutex_lock(&tb_lock);
        tb_lock_depth = depth;
    }
}

extern "C" void tb_flush_all(M68kCpuState *env)
{
    tb_lock_acquire();
    if (static_cast<size_t>(code_buffer_cursor - code_buffer_start) > CODE_BUFFER_SIZE)
        cpu_fatal(env, "Internal error: code buffer overflow\n");
    tb_flush_pending.store(1, std::memory_order_seq_cst);
    tb_wait_until_others_stopped(current_cpu);

    tb_record_count = 0;
    tb_site_cache_count = 0;
    tb_target_cache_count = 0;
    memset(tb_target_cache_last, 0, sizeof tb_target_cache_last);
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu)
        tb_jump_cache_clear(cpu);
    memset(tb_phys_hash, 0, sizeof tb_phys_hash);
    page_table_clear_all_blocks();
    code_buffer_cursor = code_buffer_start;
    tb_flush_generation++;
    tb_invalidated_flag = 1;
    tb_flush_pending.store(0, std::memory_order_seq_cst);
    tb_lock_release();
}
