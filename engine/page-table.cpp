// Guest page table: two levels, 512 pointers to blocks of 1024 PageEntry records
// taken from the host on demand and never given back.
#define ZORV_ASSERT_SOURCE "exec"

#include "engine/page-table.h"

#include <glib.h>
#include <sys/mman.h>

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "engine/translation-cache.h"
#include "util/zorv-assert.h"

extern "C" {
uintptr_t guest_base;
unsigned long reserved_va = 0xf7000000ul;
unsigned long zorv_host_page_size;
unsigned long zorv_host_page_mask;
unsigned long zorv_real_host_page_size;
}

static std::atomic<PageEntry *> page_l1_map[PAGE_L1_ENTRIES];

// The guest mapping lock. Nested by one thread as often as it likes, so that a
// fault taken while it is held (a store into a page of translated code during
// a mapping call) nests instead of waiting for itself. It is always taken
// before tb_lock, never with tb_lock held: no holder of tb_lock stores into
// guest memory, so the fault path that takes it is never reached under tb_lock.
static pthread_mutex_t page_mapping_mutex = PTHREAD_MUTEX_INITIALIZER;
static thread_local int page_mapping_depth;

extern "C" void page_mapping_lock(void)
{
    if (page_mapping_depth++ == 0) {
        zorv_assert(!tb_lock_held_by_this_thread());
        pthread_mutex_lock(&page_mapping_mutex);
    }
}

extern "C" void page_mapping_unlock(void)
{
    zorv_assert(page_mapping_depth > 0);
    if (--page_mapping_depth == 0)
        pthread_mutex_unlock(&page_mapping_mutex);
}

static PageEntry *page_l2_block_create(uint32_t l1_index)
{
    void *block = mmap(nullptr, sizeof(PageEntry) * PAGE_L2_ENTRIES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        fprintf(stderr, "zorv: out of memory for the guest page table\n");
        abort();
    }
    PageEntry *expected = nullptr;
    auto *fresh = static_cast<PageEntry *>(block);
    if (!page_l1_map[l1_index].compare_exchange_strong(expected, fresh)) {
        // Another thread made it first.
        munmap(block, sizeof(PageEntry) * PAGE_L2_ENTRIES);
        return expected;
    }
    return fresh;
}

extern "C" PageEntry *page_descriptor_find(uint32_t page_number, int create)
{
    uint32_t l1_index = (page_number >> 10) & (PAGE_L1_ENTRIES - 1);
    PageEntry *block = page_l1_map[l1_index].load(std::memory_order_acquire);
    if (!block) {
        if (!create)
            return nullptr;
        block = page_l2_block_create(l1_index);
    }
    return &block[page_number & (PAGE_L2_ENTRIES - 1)];
}

static inline PageEntry *page_find(uint32_t address)
{
    return page_descriptor_find(address >> GUEST_PAGE_BITS, 0);
}

extern "C" uint64_t page_get_flags(uint32_t address)
{
    PageEntry *p = page_find(address);
    return p ? p->flags : 0;
}

// end 0 stands for the top of the 4 GiB space (a range ending on its last page).
extern "C" void page_set_flags(uint32_t start, uint32_t end, int flags)
{
    zorv_assert(start < end || (end == 0 && start != 0));
    uint64_t new_flags = static_cast<uint32_t>(flags);
    if (new_flags & PAGE_FLAG_WRITE)
        new_flags |= PAGE_FLAG_WRITE_ORIG;
    uint32_t address = start & GUEST_PAGE_MASK;
    uint32_t stop = (end + GUEST_PAGE_SIZE - 1) & GUEST_PAGE_MASK; // 0 at the top of the space
    do {
        PageEntry *p = page_descriptor_find(address >> GUEST_PAGE_BITS, 1);
        if (!(p->flags & PAGE_FLAG_WRITE) && (new_flags & PAGE_FLAG_WRITE) && p->first_tb)
            tb_invalidate_page(address);
        p->flags = new_flags;
        address += GUEST_PAGE_SIZE;
    } while (address != stop);
}

extern "C" int page_check_access(uint32_t start, uint32_t length, int wanted)
{
    if (length == 0)
        return 0;
    uint32_t last = start + length - 1;
    if (last < start)
        return -1;
    uint32_t address = start & GUEST_PAGE_MASK;
    uint32_t last_page = last & GUEST_PAGE_MASK;
    for (;;) {
        PageEntry *p = page_find(address);
        if (!p || !(p->flags & PAGE_FLAG_VALID))
            return -1;
        if ((wanted & PAGE_FLAG_READ) && !(p->flags & PAGE_FLAG_READ))
            return -1;
        if (wanted & PAGE_FLAG_WRITE) {
            if (!(p->flags & PAGE_FLAG_WRITE_ORIG))
                return -1;
            if (!(p->flags & PAGE_FLAG_WRITE) && !page_restore_write(address, 0, nullptr))
                return -1;
        }
        if (address == last_page)
            return 0;
        address += GUEST_PAGE_SIZE;
    }
}

// The page, and its protection count, at which this thread last retried a
// faulting store into a page found writable already (see page_restore_write).
static thread_local struct {
    uint32_t page = 1;
    uint32_t protections = 0;
} store_retried;

// Only guest pages whose mapping allows writing get PAGE_FLAG_WRITE back; the
// host protection is the union of the guest pages sharing the host page, as the
// host granularity requires. A page found writable already was unprotected by
// another thread after this store faulted: the store is retried. A store may
// fault again if yet another thread translated code from the page and
// protected it in between, and is retried as often as that happens; a second
// fault on a writable page with no protection since it was last retried is no
// protection for code (the host page faults for another reason) and is not
// absorbed, nor is one whose unprotection fails.
static int page_restore_write_locked(uint32_t address, uintptr_t host_pc)
{
    PageEntry *p = page_find(address);
    if (!p || !(p->flags & PAGE_FLAG_WRITE_ORIG))
        return 0;
    uint32_t page = address & GUEST_PAGE_MASK;
    tb_lock_acquire();
    if (p->flags & PAGE_FLAG_WRITE) {
        bool retry = store_retried.page != page || store_retried.protections != p->protections;
        store_retried.page = page;
        store_retried.protections = p->protections;
        tb_lock_release();
        return retry;
    }
    uint32_t host_page = address & static_cast<uint32_t>(zorv_host_page_mask);
    uint32_t host_size = static_cast<uint32_t>(zorv_host_page_size);
    int prot = 0;
    if (host_pc)
        tb_keep_code_before_store(host_pc, host_page, host_size);
    for (uint32_t a = host_page; a - host_page < host_size; a += GUEST_PAGE_SIZE) {
        PageEntry *q = page_find(a);
        if (!q)
            continue;
        if (q->flags & PAGE_FLAG_WRITE_ORIG)
            q->flags |= PAGE_FLAG_WRITE;
        prot |= static_cast<int>(q->flags);
        tb_invalidate_page(a);
    }
    int done = mprotect(reinterpret_cast<void *>(guest_base + host_page), host_size, prot & 0x7);
    tb_lock_release();
    return done == 0;
}

// Under the mapping lock: a mapping call of another thread cannot unmap or
// protect the page between the look at its flags and the host protection.
extern "C" int page_restore_write(uint32_t address, uintptr_t host_pc, void *host_context)
{
    page_mapping_lock();
    int restored = page_restore_write_locked(address, host_pc);
    page_mapping_unlock();
    return restored;
}

extern "C" int guest_memory_rw(M68kCpuState *env, uint32_t address, void *buffer,
                               uint32_t length, int is_write)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        uint32_t piece = GUEST_PAGE_SIZE - (address & (GUEST_PAGE_SIZE - 1));
        if (piece > length)
            piece = length;
        uint64_t flags = page_get_flags(address);
        if (!(flags & PAGE_FLAG_VALID))
            return -1;
        if (is_write) {
            // A page write-protected for translated code is writable for the
            // guest: the access check unprotects it (invalidating its blocks).
            if (!(flags & PAGE_FLAG_WRITE_ORIG) ||
                page_check_access(address, piece, PAGE_FLAG_READ | PAGE_FLAG_WRITE) != 0)
                return -1;
        } else if (!(flags & PAGE_FLAG_READ) ||
                   page_check_access(address, piece, PAGE_FLAG_READ) != 0) {
            return -1;
        }
        auto *host = reinterpret_cast<uint8_t *>(guest_base + address);
        if (!host)
            return -1;
        if (is_write)
            memcpy(host, bytes, piece);
        else
            memcpy(bytes, host, piece);
        bytes += piece;
        address += piece;
        length -= piece;
    }
    return 0;
}

extern "C" int page_code_fetchable(uint32_t address, uint32_t length)
{
    if (length == 0)
        return 1;
    uint32_t last = address + length - 1;
    if (last < address)
        return 0;
    for (uint32_t a = address & GUEST_PAGE_MASK;; a += GUEST_PAGE_SIZE) {
        uint64_t flags = page_get_flags(a);
        if (!(flags & PAGE_FLAG_VALID) || !(flags & (PAGE_FLAG_READ | PAGE_FLAG_EXEC)))
            return 0;
        if (a == (last & GUEST_PAGE_MASK))
            return 1;
    }
}

extern "C" int page_walk_regions(PageRegionCallback callback, void *opaque)
{
    bool open = false;
    uint32_t region_start = 0;
    uint64_t region_flags = 0;
    auto close_at = [&](uint32_t end) -> int {
        int result = 0;
        if (open)
            result = callback(opaque, region_start, end, region_flags);
        open = false;
        return result;
    };
    for (uint32_t i = 0; i < PAGE_L1_ENTRIES; i++) {
        PageEntry *block = page_l1_map[i].load(std::memory_order_acquire);
        if (!block) {
            if (int rc = close_at(i << 23))
                return rc;
            region_flags = 0;
            continue;
        }
        for (uint32_t j = 0; j < PAGE_L2_ENTRIES; j++) {
            uint64_t flags = block[j].flags;
            if (flags == region_flags)
                continue;
            uint32_t address = (i << 23) | (j << GUEST_PAGE_BITS);
            if (int rc = close_at(address))
                return rc;
            region_flags = flags;
            if (flags) {
                open = true;
                region_start = address;
            }
        }
    }
    return close_at(0);
}

static int page_dump_region(void *opaque, uint32_t start, uint32_t end, uint64_t flags)
{
    fprintf(static_cast<FILE *>(opaque), "%08x-%08x %08x %c%c%c\n", start, end, end - start,
            (flags & PAGE_FLAG_READ) ? 'r' : '-', (flags & PAGE_FLAG_WRITE) ? 'w' : '-',
            (flags & PAGE_FLAG_EXEC) ? 'x' : '-');
    return 0;
}

extern "C" void page_dump_map(FILE *stream)
{
    fprintf(stream, "%-8s %-8s %-8s %s\n", "start", "end", "size", "prot");
    page_walk_regions(page_dump_region, stream);
}

extern "C" void page_table_clear_blocks(int level, PageEntry *block)
{
    for (int j = 0; j < PAGE_L2_ENTRIES; j++) {
        PageEntry *p = &block[j];
        p->first_tb = 0;
        g_free(p->code_bitmap);
        p->code_bitmap = nullptr;
        p->write_count = 0;
    }
}

void page_table_clear_all_blocks()
{
    for (uint32_t i = 0; i < PAGE_L1_ENTRIES; i++) {
        PageEntry *block = page_l1_map[i].load(std::memory_order_acquire);
        if (block)
            page_table_clear_blocks(1, block);
    }
}
