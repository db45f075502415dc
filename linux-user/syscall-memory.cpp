// Memory calls: the program break, the guest mmap family, and the calls that
// hand a guest range to the host.
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "engine/translation-cache.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"
#include "linux-user/thunk.h"

uint32_t guest_brk;
uint32_t guest_initial_brk;
uint32_t guest_brk_page;

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

uint32_t align_up(uint32_t x)
{
    return static_cast<uint32_t>((x + zorv_host_page_size - 1) & zorv_host_page_mask);
}

constexpr uint32_t GUEST_PROT_GROWSDOWN = 0x01000000;

uint32_t mmap_result(long r) { return r == -1 ? R(-1) : static_cast<uint32_t>(r); }

uint32_t sys_brk(F &f) { return do_brk(f.a1); }

uint32_t sys_mmap(F &f)
{
    unsigned char b[24];
    if (copy_from_guest(b, f.a1, 24) != 0)
        return GUEST_EFAULT;
    int flags = static_cast<int>(bitmask_guest_to_host(load_be32(b + 12), mmap_flags_table));
    return mmap_result(target_mmap(load_be32(b), load_be32(b + 4), static_cast<int>(load_be32(b + 8)),
                                   flags, static_cast<int>(load_be32(b + 16)), load_be32(b + 20)));
}

uint32_t sys_mmap2(F &f)
{
    int flags = static_cast<int>(bitmask_guest_to_host(f.a4, mmap_flags_table));
    return mmap_result(target_mmap(f.a1, f.a2, static_cast<int>(f.a3), flags,
                                   static_cast<int>(f.a5), uint64_t(f.a6) << 12));
}

uint32_t sys_munmap(F &f) { return R(target_munmap(f.a1, f.a2)); }

uint32_t sys_mprotect(F &f)
{
    uint32_t start = f.a1, len = f.a2, prot = f.a3;
    LoadedImageInfo *info = guest_task(f.cpu)->image;
    if ((prot & GUEST_PROT_GROWSDOWN) && info && info->stack_limit <= start &&
        start <= info->start_stack) {
        len += start - info->stack_limit;
        start = info->stack_limit;
        prot &= ~GUEST_PROT_GROWSDOWN;
    }
    return R(target_mprotect(start, len, static_cast<int>(prot)));
}

uint32_t sys_mremap(F &f)
{
    return mmap_result(target_mremap(f.a1, f.a2, f.a3, static_cast<int>(f.a4), f.a5));
}

// Ranges handed to the host must lie in guest memory.
void *guest_range(uint32_t start, uint32_t len)
{
    uint64_t end = uint64_t(start) + len;
    if (end > (reserved_va ? reserved_va : 0x100000000ull))
        return nullptr;
    return checked_guest_buffer(start, len, GUEST_ACCESS_READ) ? g2h(start) : nullptr;
}

uint32_t sys_msync(F &f) { return R(target_msync(f.a1, f.a2, static_cast<int>(f.a3))); }

uint32_t sys_mlock(F &f)
{
    void *p = guest_range(f.a1, f.a2);
    if (!p)
        return guest_error(ENOMEM);
    return R(mlock(p, f.a2));
}

uint32_t sys_munlock(F &f)
{
    void *p = guest_range(f.a1, f.a2);
    if (!p)
        return guest_error(ENOMEM);
    return R(munlock(p, f.a2));
}

uint32_t sys_mlockall(F &f) { return R(mlockall(static_cast<int>(f.a1))); }
uint32_t sys_munlockall(F &) { return R(munlockall()); }
uint32_t sys_zero(F &) { return 0; }
uint32_t sys_getpagesize(F &) { return TARGET_PAGE_SIZE; }

// The instruction cache the guest flushes is the translation cache: the
// blocks made from the range (whole pages for FLUSH_SCOPE_PAGE, the whole
// space for FLUSH_SCOPE_ALL) are dropped, so that no CPU runs their code once
// the call has returned, even where the code was written through another
// mapping of its memory. They are invalidated rather than flushed, which
// costs what the blocks there cost and needs no stop of the other CPUs. The
// answer is 0 whatever the arguments.
uint32_t sys_cacheflush(F &f)
{
    constexpr uint32_t FLUSH_SCOPE_PAGE = 2, FLUSH_SCOPE_ALL = 3;
    constexpr uint64_t space_end = uint64_t(1) << 32;
    uint64_t start = f.a1, end = start + f.a4;
    if (f.a2 == FLUSH_SCOPE_ALL) {
        start = 0;
        end = space_end;
    } else if (f.a2 == FLUSH_SCOPE_PAGE) {
        start &= TARGET_PAGE_MASK;
        end = (end + TARGET_PAGE_SIZE - 1) & ~uint64_t(TARGET_PAGE_SIZE - 1);
    }
    if (end > space_end)
        end = space_end;
    // An end of 0 stands for the top of the space.
    if (start < end)
        tb_invalidate_range(static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0);
    return 0;
}

// One byte per guest page: the host's per-host-page answers are folded.
uint32_t sys_mincore(F &f)
{
    if (f.a1 % TARGET_PAGE_SIZE)
        return GUEST_EINVAL;
    if (!checked_guest_buffer(f.a1, f.a2, GUEST_ACCESS_READ))
        return GUEST_EFAULT;
    uint64_t pages = (uint64_t(f.a2) + TARGET_PAGE_SIZE - 1) / TARGET_PAGE_SIZE;
    if (!checked_guest_buffer(f.a3, static_cast<uint32_t>(pages), GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    uint64_t per_page = TARGET_PAGE_SIZE / zorv_real_host_page_size;
    std::vector<unsigned char> host(pages * per_page + 1);
    long r = mincore(g2h(f.a1), pages * TARGET_PAGE_SIZE, host.data());
    if (r != 0)
        return R(r);
    // Folded in place: guest page i's byte lies at or before its host bytes.
    for (uint64_t i = 0; i < pages; i++) {
        unsigned char v = 0;
        for (uint64_t j = 0; j < per_page; j++)
            v |= host[i * per_page + j] & 1;
        host[i] = v;
    }
    return copy_to_guest(f.a3, host.data(), static_cast<uint32_t>(pages)) == 0 ? 0 : GUEST_EFAULT;
}

// Clears the bytes of [start, end) that lie on writable guest pages: the
// guest may have unmapped or protected part of its heap, and the break moves
// over such pages as on Linux, leaving them as the guest made them.
const unsigned char zero_page[TARGET_PAGE_SIZE] = {};

void clear_writable(uint32_t start, uint32_t end)
{
    while (start < end) {
        uint32_t page_end = (start & TARGET_PAGE_MASK) + TARGET_PAGE_SIZE;
        uint32_t stop = page_end - 1 < end - 1 ? page_end : end;
        // A page of translated code is writable for the guest (the store
        // fault unprotects it).
        uint32_t flags = page_get_flags(start);
        // A page that faults on the host (a shared file mapping past its
        // end) keeps what it has.
        if ((flags & PAGE_FLAG_VALID) && (flags & (PAGE_FLAG_WRITE | PAGE_FLAG_WRITE_ORIG)))
            copy_to_guest(start, zero_page, stop - start);
        start = stop;
        if (start == 0)
            break;
    }
}

} // namespace

void set_initial_brk(uint32_t b)
{
    b = align_up(b);
    guest_initial_brk = guest_brk = b;
    guest_brk_page = align_up(b);
}

namespace {

uint32_t brk_locked(uint32_t n)
{
    if (n == 0 || n < guest_initial_brk)
        return guest_brk;
    if (n <= guest_brk_page) {
        if (n > guest_brk)
            clear_writable(guest_brk, n);
        guest_brk = n;
        return n;
    }
    uint32_t size = align_up(n - guest_brk_page);
    long m = target_mmap(guest_brk_page, size, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE,
                         0, 0);
    if (m == guest_brk_page) {
        clear_writable(guest_brk, guest_brk_page);
        guest_brk = n;
        guest_brk_page = align_up(n);
        return n;
    }
    if (m != -1)
        target_munmap(static_cast<uint32_t>(m), size);
    return guest_brk;
}

} // namespace

// Under the mapping lock: the break and the heap's mapping change together,
// and no other thread's mapping takes the pages above the heap between the
// look and the growth.
uint32_t do_brk(uint32_t n)
{
    lock_guest_mmap();
    uint32_t r = brk_locked(n);
    unlock_guest_mmap();
    return r;
}

void register_memory_calls(SyscallHandler *t)
{
    t[45] = sys_brk;
    t[90] = sys_mmap;
    t[91] = sys_munmap;
    t[123] = sys_cacheflush;
    t[125] = sys_mprotect;
    t[144] = sys_msync;
    t[150] = sys_mlock;
    t[151] = sys_munlock;
    t[152] = sys_mlockall;
    t[153] = sys_munlockall;
    t[163] = sys_mremap;
    t[166] = sys_getpagesize;
    t[192] = sys_mmap2;
    t[237] = sys_mincore;
    t[238] = sys_zero;
}
