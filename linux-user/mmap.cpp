// Guest mmap, munmap, mprotect, mremap and msync.
//
// Guest pages are 8 KiB; host mappings are made in units of
// zorv_host_page_size (at least 8 KiB). A host page may hold several guest
// pages of different protection; such a page is kept mapped with the union of
// their protections and is filled by pread when a file is mapped into part of it.
#include "linux-user/mmap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/translation-cache.h"
#include "linux-user/guest-memory.h"
#include "util/zorv-assert.h"

uint32_t mmap_next_start = 0x40000000;

namespace {

uint32_t guest_space_start;
uint64_t guest_space_size;

constexpr int PROT_BITS = PROT_READ | PROT_WRITE | PROT_EXEC;

uint64_t host_page() { return zorv_host_page_size; }
uint64_t host_align_down(uint64_t a) { return a & ~(host_page() - 1); }
uint64_t host_align_up(uint64_t a) { return (a + host_page() - 1) & ~(host_page() - 1); }
uint64_t target_align_up(uint64_t a) { return (a + TARGET_PAGE_SIZE - 1) & ~uint64_t(TARGET_PAGE_SIZE - 1); }

void *host_address(uint64_t guest) { return reinterpret_cast<void *>(guest_base + guest); }

// Protection union of the guest pages of [start, end) (target-page steps).
int flags_of_range(uint64_t start, uint64_t end)
{
    int prot = 0;
    for (uint64_t a = start; a < end; a += TARGET_PAGE_SIZE)
        prot |= static_cast<int>(page_get_flags(static_cast<uint32_t>(a)));
    return prot;
}

bool range_has_flags(uint64_t start, uint64_t end) { return flags_of_range(start, end) != 0; }

void set_flags(uint64_t start, uint64_t end, int flags)
{
    if (start < end)
        page_set_flags(static_cast<uint32_t>(start), static_cast<uint32_t>(end), flags);
}

void invalidate(uint64_t start, uint64_t end)
{
    if (start < end)
        tb_invalidate_range(static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0);
}

// Whether a fixed mapping of [start, end) may replace what the host has there:
// inside the reservation always; without one only over pages the guest owns
// or inside the probed guest space, so that the emulator's own mappings are
// never replaced.
bool fixed_range_allowed(uint64_t start, uint64_t end)
{
    if (reserved_va)
        return end <= reserved_va;
    if (end > 0x100000000ull)
        return false;
    for (uint64_t a = host_align_down(start); a < end; a += host_page()) {
        if (a >= guest_space_start && a + host_page() <= guest_space_start + guest_space_size)
            continue;
        if (range_has_flags(a, a + host_page()))
            continue;
        void *p = mmap(host_address(a), host_page(), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED)
            return false;
        if (p != host_address(a)) {
            munmap(p, host_page());
            return false;
        }
        // Leave the probe in place: the fixed mapping below replaces it.
    }
    return true;
}

// One host page of which [start, end) is being mapped.
int map_partial_host_page(uint64_t real_start, uint64_t start, uint64_t end, int prot, int flags,
                          int fd, uint64_t offset)
{
    uint64_t real_end = real_start + host_page();
    void *host_start = host_address(real_start);
    int prot1 = flags_of_range(real_start, start) | flags_of_range(end, real_end);
    if (prot1 == 0) {
        void *p = mmap(host_start, host_page(), prot, flags | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED)
            return -1;
        prot1 = prot;
    }
    prot1 &= PROT_BITS;
    int prot_new = prot1 | prot;
    if (!(flags & MAP_ANONYMOUS)) {
        if ((flags & MAP_TYPE) == MAP_SHARED && (prot & PROT_WRITE)) {
            errno = EINVAL;
            return -1;
        }
        if (!(prot1 & PROT_WRITE))
            mprotect(host_start, host_page(), prot1 | PROT_WRITE);
        if (pread(fd, host_address(start), end - start, static_cast<off_t>(offset)) == -1)
            return -1;
        if (prot_new != (prot1 | PROT_WRITE))
            mprotect(host_start, host_page(), prot_new);
    } else if (prot_new != prot1) {
        mprotect(host_start, host_page(), prot_new);
    }
    return 0;
}

// The guest page that holds the end of a mapped file is the file's last page
// on Linux: past the end it reads as zeros, and stores there reach no file.
// With host pages smaller than the guest's, the host pages of that guest page
// wholly past the end would give SIGBUS; they are anonymous memory instead
// (shared for a shared mapping), a host mapping of their own, recorded here.
// A shared mapping follows the guest's later changes of the file's size:
// once the file reaches into those host pages they are the file's again, and
// when it is cut back into the guest page they are anonymous again (zeros,
// as truncation leaves them on Linux). The records change under the mapping
// lock.
struct FileTail {
    uint32_t page;        // the guest page
    uint32_t tail;        // where its host pages past the end of the file begin
    uint64_t page_offset; // the file offset of the guest page
    uint64_t dev, ino;
    bool shared;
    bool anonymous;       // the tail is anonymous memory now
};

std::vector<FileTail> file_tails;
std::atomic<int> shared_tail_count{0};

uint64_t tail_offset(const FileTail &t) { return t.page_offset + (t.tail - t.page); }
uint64_t tail_length(const FileTail &t) { return t.page + TARGET_PAGE_SIZE - t.tail; }

// Whether the tail should be anonymous for a file of size bytes: the file
// ends inside the guest page but before the tail.
bool tail_past_end(const FileTail &t, uint64_t size)
{
    return t.page_offset < size && size <= tail_offset(t);
}

// Makes the tail anonymous (zeros) or the file's pages again. A shared page
// is given back to the file by a second host mapping of the page's file pages
// (mremap of a shared mapping with old size 0), moved over the whole page.
// prot is the host protection of the page.
bool set_tail_anonymous(FileTail &t, bool anonymous, int prot)
{
    if (anonymous) {
        int sharing = t.shared ? MAP_SHARED : MAP_PRIVATE;
        if (mmap(host_address(t.tail), tail_length(t), prot, MAP_FIXED | MAP_ANONYMOUS | sharing, -1,
                 0) == MAP_FAILED)
            return false;
    } else {
        void *copy = mremap(host_address(t.page), 0, TARGET_PAGE_SIZE, MREMAP_MAYMOVE);
        if (copy == MAP_FAILED)
            return false;
        if (mremap(copy, TARGET_PAGE_SIZE, TARGET_PAGE_SIZE, MREMAP_MAYMOVE | MREMAP_FIXED,
                   host_address(t.page)) == MAP_FAILED) {
            munmap(copy, TARGET_PAGE_SIZE);
            return false;
        }
    }
    t.anonymous = anonymous;
    invalidate(t.page, t.page + TARGET_PAGE_SIZE);
    return true;
}

void drop_tail(std::vector<FileTail>::iterator it)
{
    if (it->shared)
        shared_tail_count.fetch_sub(1, std::memory_order_relaxed);
    file_tails.erase(it);
}

// Forgets the tails of the guest pages in [start, end), whose mapping is
// being replaced or removed.
void forget_tails(uint64_t start, uint64_t end)
{
    for (auto it = file_tails.begin(); it != file_tails.end();)
        if (it->page >= start && it->page < end)
            drop_tail(it);
        else
            ++it;
}

// After [start, start + len) was mapped from fd at offset: gives the guest
// page that holds the end of a regular file its anonymous tail.
void add_file_tail(uint64_t start, uint64_t len, int prot, int flags, int fd, uint64_t offset)
{
    uint64_t real = zorv_real_host_page_size;
    if (real >= TARGET_PAGE_SIZE)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size <= offset || size >= offset + len)
        return;
    uint64_t in_map = size - offset;
    uint64_t page = start + (in_map & ~uint64_t(TARGET_PAGE_SIZE - 1));
    uint64_t tail = start + ((in_map + real - 1) & ~(real - 1));
    if (tail == page || tail >= page + TARGET_PAGE_SIZE)
        return;
    FileTail t = {static_cast<uint32_t>(page), static_cast<uint32_t>(tail), offset + (page - start),
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  (flags & MAP_TYPE) != MAP_PRIVATE, false};
    // Should the anonymous memory be refused, the tail stays the file's.
    if (!set_tail_anonymous(t, true, prot & PROT_BITS))
        return;
    file_tails.push_back(t);
    if (t.shared)
        shared_tail_count.fetch_add(1, std::memory_order_relaxed);
}

// Whether an anonymous tail splits [start, end) into several host mappings.
bool range_has_anonymous_tail(uint64_t start, uint64_t end)
{
    for (const FileTail &t : file_tails)
        if (t.anonymous && t.page >= start && t.page < end)
            return true;
    return false;
}

// Moves [old, old + old_len) to dest as new_len bytes when anonymous tails
// split it into several host mappings, which one host mremap cannot move:
// each piece is moved on its own, and the last piece of the file's pages
// before the new end grows to it (the tails after it are moved over it), so
// that the guest sees one mapping, as on Linux. Pieces past the new end stay
// where they were, for the caller to free.
void *mremap_pieces(uint64_t old, uint64_t old_len, uint64_t new_len, uint64_t dest)
{
    struct Piece {
        uint64_t start, len;
        bool tail;
    };
    std::vector<uint64_t> cuts;
    for (const FileTail &t : file_tails)
        if (t.anonymous && t.page >= old && t.page < old + old_len) {
            cuts.push_back(t.tail);
            cuts.push_back(t.page + TARGET_PAGE_SIZE);
        }
    std::sort(cuts.begin(), cuts.end());
    std::vector<Piece> pieces;
    uint64_t at = old;
    for (size_t i = 0; i < cuts.size(); i += 2) {
        if (cuts[i] > at)
            pieces.push_back({at, cuts[i] - at, false});
        pieces.push_back({cuts[i], cuts[i + 1] - cuts[i], true});
        at = cuts[i + 1];
    }
    if (at < old + old_len)
        pieces.push_back({at, old + old_len - at, false});
    uint64_t keep = std::min(old_len, new_len);
    size_t last_file = 0;
    for (size_t i = 0; i < pieces.size(); i++)
        if (!pieces[i].tail && pieces[i].start - old < keep)
            last_file = i;
    for (size_t i = 0; i < pieces.size() && pieces[i].start - old < keep; i++) {
        uint64_t rel = pieces[i].start - old;
        uint64_t len = i == last_file ? new_len - rel : std::min(pieces[i].len, keep - rel);
        if (mremap(host_address(pieces[i].start), pieces[i].len, len, MREMAP_MAYMOVE | MREMAP_FIXED,
                   host_address(dest + rel)) == MAP_FAILED)
            return MAP_FAILED;
    }
    return host_address(dest);
}

// The tails of a remapped range: those kept move with it, the rest go.
void move_tails(uint64_t old, uint64_t old_len, uint64_t new_len, uint64_t dest)
{
    uint64_t keep = std::min(old_len, new_len);
    for (auto it = file_tails.begin(); it != file_tails.end();) {
        if (it->page < old || it->page >= old + old_len) {
            ++it;
        } else if (it->page - old < keep) {
            uint64_t delta = it->tail - it->page;
            it->page = static_cast<uint32_t>(dest + (it->page - old));
            it->tail = static_cast<uint32_t>(it->page + delta);
            ++it;
        } else {
            drop_tail(it);
        }
    }
}

long find_vma_reserved(uint64_t start, uint64_t size, bool from_next)
{
    if (size > reserved_va)
        return -1;
    uint64_t end = start + size;
    if (end > reserved_va)
        end = reserved_va;
    int64_t addr = static_cast<int64_t>(end) - static_cast<int64_t>(host_page());
    bool restarted = false;
    for (;;) {
        if (addr < 0) {
            if (restarted)
                return -1;
            restarted = true;
            end = reserved_va;
            addr = static_cast<int64_t>(end) - static_cast<int64_t>(host_page());
            continue;
        }
        if (page_get_flags(static_cast<uint32_t>(addr)))
            end = static_cast<uint64_t>(addr);
        if (static_cast<uint64_t>(addr) + size == end)
            break;
        addr -= static_cast<int64_t>(host_page());
    }
    if (from_next)
        mmap_next_start = static_cast<uint32_t>(addr);
    return addr;
}

long find_vma_probe(uint64_t start, uint64_t size, bool from_next)
{
    uint64_t addr = start;
    int repeat = 0;
    int restarts = 0;
    bool wrapped = false;
    void *previous = nullptr;
    for (;;) {
        void *p = mmap(host_address(addr), size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return -1;
        repeat = (p == previous) ? repeat + 1 : 0;
        previous = p;
        uint64_t h = reinterpret_cast<uint64_t>(p);
        bool low_restart = false;
        if (h >= guest_base && h - guest_base + size - 1 <= 0xffffffffull) {
            uint64_t g = h - guest_base;
            if (g % TARGET_PAGE_SIZE == 0) {
                if (from_next && g >= 0x40000000)
                    mmap_next_start = static_cast<uint32_t>(g + size);
                return static_cast<long>(g);
            }
            munmap(p, size);
            if (repeat == 0)
                addr = target_align_up(g);
            else if (repeat == 1)
                addr = g & TARGET_PAGE_MASK;
            else if (repeat == 2)
                low_restart = true;
            else
                return -1;
            if (!low_restart) {
                if (addr == 0)
                    low_restart = true;
                else if (wrapped && addr >= start)
                    return -1;
            }
        } else {
            munmap(p, size);
            if (repeat)
                return -1;
            low_restart = true;
        }
        if (low_restart) {
            if (++restarts > 1)
                return -1;
            wrapped = true;
            addr = mmap_min_addr <= TARGET_PAGE_SIZE ? TARGET_PAGE_SIZE : target_align_up(mmap_min_addr);
        }
    }
}

} // namespace

// Return a freed host range to the inaccessible reservation, keeping the
// partial host pages at either end that still hold live guest pages.
void rereserve_guest_range(uint64_t start, uint64_t size)
{
    uint64_t end = start + size;
    uint64_t real_start = host_align_down(start);
    uint64_t real_end = host_align_up(end);
    if (real_start < start) {
        uint64_t limit = real_start + host_page();
        if (range_has_flags(real_start, start) || (limit >= end && range_has_flags(end, limit))) {
            real_start += host_page();
            if (limit >= end)
                end = real_end;
        }
    }
    if (end < real_end && real_start < real_end && range_has_flags(end, real_end))
        real_end -= host_page();
    if (real_start < real_end)
        mmap(host_address(real_start), real_end - real_start, PROT_NONE,
             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

namespace {

// The end of the guest's space: the reservation's size, or 4 GiB without one.
uint64_t guest_space_end() { return reserved_va ? reserved_va : 0x100000000ull; }

// Without a reservation the host pages of [start, end) that hold no guest page
// may be the emulator's own: only the runs of pages the guest owns are unmapped.
int unmap_owned_host_pages(uint64_t start, uint64_t end)
{
    uint64_t run = start;
    for (uint64_t a = start; a <= end; a += host_page()) {
        bool owned = a < end && range_has_flags(a, a + host_page());
        if (owned)
            continue;
        if (run < a && munmap(host_address(run), a - run) != 0)
            return -1;
        run = a + host_page();
    }
    return 0;
}

// Whether every guest page of [start, end) is mapped by the guest.
bool range_is_mapped(uint64_t start, uint64_t end)
{
    for (uint64_t a = start; a < end; a += TARGET_PAGE_SIZE)
        if (!(page_get_flags(static_cast<uint32_t>(a)) & PAGE_FLAG_VALID))
            return false;
    return true;
}

} // namespace

void lock_guest_mmap(void) { page_mapping_lock(); }
void unlock_guest_mmap(void) { page_mapping_unlock(); }

void mmap_note_guest_space(uint32_t guest_start, uint64_t size)
{
    guest_space_start = guest_start;
    guest_space_size = size;
}

unsigned long guest_window_size(void) { return 0x100000000ul + zorv_host_page_size; }

long mmap_find_vma(uint32_t start, uint32_t size)
{
    bool from_next = start == 0;
    uint64_t s = from_next ? mmap_next_start : host_align_down(start);
    uint64_t sz = host_align_up(size);
    if (reserved_va)
        return find_vma_reserved(s, sz, from_next);
    return find_vma_probe(s, sz, from_next);
}

namespace {

long mmap_locked(uint32_t start_in, uint32_t length, int prot, int flags, int fd, uint64_t offset)
{
    if (offset % TARGET_PAGE_SIZE) {
        errno = EINVAL;
        return -1;
    }
    // An empty mapping is an error, as on Linux: returning the hint would
    // hand the guest address 0 as a success.
    if (length == 0) {
        errno = EINVAL;
        return -1;
    }
    uint64_t len = target_align_up(length);
    uint64_t start = start_in;
    uint64_t real_start = host_align_down(start);
    uint64_t host_offset = offset & ~(host_page() - 1);
    bool anonymous = flags & MAP_ANONYMOUS;

    if (!(flags & MAP_FIXED)) {
        uint64_t want = host_align_up(len + offset - host_offset);
        if (want > 0xffffffffull) {
            errno = ENOMEM;
            return -1;
        }
        long found = mmap_find_vma(static_cast<uint32_t>(real_start), static_cast<uint32_t>(want));
        if (found == -1) {
            errno = ENOMEM;
            return -1;
        }
        start = static_cast<uint64_t>(found);
    }

    // A file mapping covers the whole length asked for, also past the end of
    // the file: the host pages there give SIGBUS (a guest SIGBUS) until the
    // file grows, and then they are the file's, as every other page is; only
    // the rest of the guest page that holds the end reads as zeros (tails).

    if (!(flags & MAP_FIXED)) {
        uint64_t host_len = host_align_up(len + offset - host_offset);
        // An anonymous mapping keeps the guest's sharing type, so that a
        // shared one stays shared with the children of a fork.
        int sharing = anonymous ? (flags & MAP_TYPE) : MAP_PRIVATE;
        void *p = mmap(host_address(start), host_len, prot, MAP_FIXED | sharing | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED)
            return -1;
        if (!anonymous) {
            void *f = mmap(host_address(start), len + offset - host_offset, prot,
                           (flags & ~MAP_ANONYMOUS) | MAP_FIXED, fd, static_cast<off_t>(host_offset));
            if (f == MAP_FAILED) {
                int saved = errno;
                if (reserved_va)
                    rereserve_guest_range(start, host_len);
                else
                    munmap(host_address(start), host_len);
                errno = saved;
                return -1;
            }
            add_file_tail(start, len + offset - host_offset, prot, flags, fd, host_offset);
        }
        start += offset - host_offset;
        zorv_assert(start + len <= 0x100000000ull);
        set_flags(start, start + len, prot | PAGE_FLAG_VALID);
        invalidate(start, start + len);
        return static_cast<long>(start);
    }

    if (start % TARGET_PAGE_SIZE || start + len - 1 > 0xffffffffull) {
        errno = EINVAL;
        return -1;
    }
    uint64_t end = start + len;
    if (!fixed_range_allowed(start, end)) {
        errno = ENOMEM;
        return -1;
    }
    forget_tails(start, end);

    if (!anonymous && (offset & (host_page() - 1)) != (start & (host_page() - 1))) {
        if ((flags & MAP_TYPE) == MAP_SHARED && (prot & PROT_WRITE)) {
            errno = EINVAL;
            return -1;
        }
        long r = target_mmap(static_cast<uint32_t>(start), static_cast<uint32_t>(len),
                             prot | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (r == -1)
            return -1;
        if (pread(fd, host_address(start), len, static_cast<off_t>(offset)) == -1)
            return -1;
        if (!(prot & PROT_WRITE)) {
            int m = target_mprotect(static_cast<uint32_t>(start), static_cast<uint32_t>(len), prot);
            if (m != 0)
                return m;
        }
        return static_cast<long>(start);
    }

    uint64_t real_end = host_align_up(end);
    if (start > real_start) {
        if (real_end == real_start + host_page()) {
            if (map_partial_host_page(real_start, start, end, prot, flags, fd, offset) == -1)
                return -1;
            set_flags(start, end, prot | PAGE_FLAG_VALID);
            invalidate(start, end);
            return static_cast<long>(start);
        }
        if (map_partial_host_page(real_start, start, real_start + host_page(), prot, flags, fd,
                                  offset) == -1)
            return -1;
        real_start += host_page();
    }
    if (end < real_end) {
        if (map_partial_host_page(real_end - host_page(), real_end - host_page(), real_end, prot,
                                  flags, fd, offset + real_end - host_page() - start) == -1)
            return -1;
        real_end -= host_page();
    }
    if (real_start < real_end) {
        uint64_t file_offset = anonymous ? 0 : offset + real_start - start;
        void *p = mmap(host_address(real_start), real_end - real_start, prot, flags, fd,
                       static_cast<off_t>(file_offset));
        if (p == MAP_FAILED)
            return -1;
        if (!anonymous)
            add_file_tail(real_start, real_end - real_start, prot, flags, fd, file_offset);
    }
    set_flags(start, end, prot | PAGE_FLAG_VALID);
    invalidate(start, end);
    return static_cast<long>(start);
}

int mprotect_locked(uint32_t start_in, uint32_t length, int prot)
{
    if (start_in % TARGET_PAGE_SIZE)
        return -22;
    uint64_t start = start_in;
    uint64_t len = target_align_up(length);
    uint64_t end = start + len;
    if (end > 0x100000000ull || (length && len == 0))
        return -22;
    prot &= PROT_BITS;
    if (len == 0)
        return 0;
    // Every page must be mapped: protecting unmapped (or merely reserved)
    // memory would make it usable.
    if (!range_is_mapped(start, end))
        return -12;

    uint64_t host_start = host_align_down(start);
    uint64_t host_end = host_align_up(end);
    if (host_start < start) {
        int prot1 = prot | flags_of_range(host_start, start);
        if (host_end == host_start + host_page()) {
            prot1 |= flags_of_range(end, host_end);
            end = host_end;
        }
        if (mprotect(host_address(host_start), host_page(), prot1 & PROT_BITS) != 0)
            return -1;
        host_start += host_page();
    }
    if (end < host_end) {
        int prot1 = prot | flags_of_range(end, host_end);
        if (mprotect(host_address(host_end - host_page()), host_page(), prot1 & PROT_BITS) != 0)
            return -1;
        host_end -= host_page();
    }
    if (host_start < host_end)
        if (mprotect(host_address(host_start), host_end - host_start, prot) != 0)
            return -1;
    set_flags(start_in, start_in + len, prot | PAGE_FLAG_VALID);
    invalidate(start_in, start_in + len);
    return 0;
}

int munmap_locked(uint32_t start_in, uint32_t length)
{
    if (start_in % TARGET_PAGE_SIZE)
        return -22;
    uint64_t start = start_in;
    uint64_t len = target_align_up(length);
    if (len == 0)
        return -22;
    uint64_t end = start + len;
    if (end > guest_space_end())
        return -22;
    uint64_t real_start = host_align_down(start);
    uint64_t real_end = host_align_up(end);
    if (start > real_start) {
        uint64_t limit = real_start + host_page();
        int prot = flags_of_range(real_start, start);
        if (real_end == limit) {
            prot |= flags_of_range(end, real_end);
            end = real_end;
        }
        if (prot)
            real_start += host_page();
    }
    if (end < real_end && range_has_flags(end, real_end))
        real_end -= host_page();
    if (real_start < real_end) {
        if (reserved_va)
            rereserve_guest_range(real_start, real_end - real_start);
        else if (unmap_owned_host_pages(real_start, real_end) != 0)
            return -1;
    }
    forget_tails(start_in, start_in + len);
    page_set_flags(start_in, static_cast<uint32_t>(start_in + len), 0);
    invalidate(start_in, start_in + len);
    return 0;
}

long mremap_locked(uint32_t old_address, uint32_t old_size, uint32_t new_size, int flags,
                   uint32_t new_address)
{
    void *host_old = host_address(old_address);
    void *result;
    uint64_t new_len = target_align_up(new_size);
    uint64_t old_end = uint64_t(old_address) + target_align_up(old_size);
    if (old_address % TARGET_PAGE_SIZE || old_size == 0 || new_len == 0 ||
        (flags & ~(MREMAP_MAYMOVE | MREMAP_FIXED))) {
        errno = EINVAL;
        return -1;
    }
    // The old range must be the guest's own memory: anything else is the
    // reservation or, above the guest's space, the host's.
    if (old_end > guest_space_end() || !range_is_mapped(old_address, old_end)) {
        errno = EFAULT;
        return -1;
    }
    uint64_t old_len = old_end - old_address;
    bool pieces = range_has_anonymous_tail(old_address, old_end);
    // A move in pieces leaves what lies past the new end in place: without a
    // reservation it is unmapped here (with one the caller re-reserves it).
    auto move_to = [&](uint64_t dest) {
        forget_tails(dest, dest + new_len);
        if (!pieces)
            return mremap(host_old, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED,
                          host_address(dest));
        void *moved = mremap_pieces(old_address, old_len, new_len, dest);
        if (moved != MAP_FAILED && !reserved_va && new_len < old_len)
            munmap(host_address(old_address + new_len), old_len - new_len);
        return moved;
    };
    if (flags & MREMAP_FIXED) {
        // The destination is the guest's choice: it must be a guest page
        // inside the guest space and must not replace host mappings.
        if (new_address % TARGET_PAGE_SIZE) {
            errno = EINVAL;
            return -1;
        }
        if (new_len == 0 || !fixed_range_allowed(new_address, uint64_t(new_address) + new_len)) {
            errno = ENOMEM;
            return -1;
        }
        if (!(flags & MREMAP_MAYMOVE) ||
            (new_address < old_end && old_address < uint64_t(new_address) + new_len)) {
            errno = EINVAL;
            return -1;
        }
        result = move_to(new_address);
        if (result != MAP_FAILED && reserved_va)
            rereserve_guest_range(old_address, pieces ? old_len : old_size);
    } else if (flags & MREMAP_MAYMOVE) {
        long dest = mmap_find_vma(0, new_size);
        if (dest == -1) {
            errno = ENOMEM;
            return -1;
        }
        result = move_to(static_cast<uint64_t>(dest));
        if (result != MAP_FAILED && reserved_va)
            rereserve_guest_range(old_address, pieces ? old_len : old_size);
    } else {
        if (reserved_va && new_size > old_size &&
            range_has_flags(uint64_t(old_address) + old_size, uint64_t(old_address) + new_size)) {
            errno = ENOMEM;
            return -1;
        }
        // The file's pages cannot grow in place past a tail of their own.
        if (pieces && new_len > old_len) {
            errno = ENOMEM;
            return -1;
        }
        if (uint64_t(old_address) + new_size > (reserved_va ? reserved_va : 0x100000000ull)) {
            errno = ENOMEM;
            return -1;
        }
        result = mremap(host_old, old_size, new_size, flags);
        if (result != MAP_FAILED && reserved_va && new_size < old_size)
            rereserve_guest_range(uint64_t(old_address) + new_size, old_size - new_size);
    }
    if (result == MAP_FAILED)
        return -1;
    uint64_t g = reinterpret_cast<uint64_t>(result) - guest_base;
    zorv_assert(g + new_size <= 0x100000000ull);
    move_tails(old_address, old_len, new_len, g);
    int old_flags = static_cast<int>(page_get_flags(old_address));
    if (old_size)
        page_set_flags(old_address, static_cast<uint32_t>(uint64_t(old_address) + old_size), 0);
    set_flags(g, g + new_size, (old_flags & ~PAGE_FLAG_VALID) | PAGE_FLAG_VALID);
    invalidate(g, g + new_size);
    return static_cast<long>(g);
}

} // namespace

// Each call holds the mapping lock throughout, so that the free range one
// thread finds is still free when it maps it, and the host mappings and the
// page flags change together. tb_lock is held too (after the mapping lock):
// translation write-protects pages that hold code under it, and must not do
// so between a call's host protection and its page flags.
void begin_mapping_change(void)
{
    lock_guest_mmap();
    tb_lock_acquire();
}

void end_mapping_change(void)
{
    tb_lock_release();
    unlock_guest_mmap();
}

long target_mmap(uint32_t start, uint32_t length, int prot, int flags, int fd, uint64_t offset)
{
    begin_mapping_change();
    long r = mmap_locked(start, length, prot, flags, fd, offset);
    end_mapping_change();
    return r;
}

int target_mprotect(uint32_t start, uint32_t length, int prot)
{
    begin_mapping_change();
    int r = mprotect_locked(start, length, prot);
    end_mapping_change();
    return r;
}

int target_munmap(uint32_t start, uint32_t length)
{
    begin_mapping_change();
    int r = munmap_locked(start, length);
    end_mapping_change();
    return r;
}

long target_mremap(uint32_t old_address, uint32_t old_size, uint32_t new_size, int flags,
                   uint32_t new_address)
{
    begin_mapping_change();
    long r = mremap_locked(old_address, old_size, new_size, flags, new_address);
    end_mapping_change();
    return r;
}

namespace {

void follow_file_size(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    begin_mapping_change();
    for (FileTail &t : file_tails)
        if (t.shared && t.dev == static_cast<uint64_t>(st.st_dev) &&
            t.ino == static_cast<uint64_t>(st.st_ino) && tail_past_end(t, size) != t.anonymous)
            set_tail_anonymous(t, !t.anonymous,
                               static_cast<int>(page_get_flags(t.page)) & PROT_BITS);
    end_mapping_change();
}

} // namespace

void mmap_note_file_size(int fd)
{
    struct stat st;
    if (shared_tail_count.load(std::memory_order_relaxed) != 0 && fstat(fd, &st) == 0)
        follow_file_size(st);
}

void mmap_note_path_size(const char *path)
{
    struct stat st;
    if (shared_tail_count.load(std::memory_order_relaxed) != 0 && stat(path, &st) == 0)
        follow_file_size(st);
}

void mmap_forget_file_tails(uint32_t start, uint32_t end)
{
    forget_tails(start, end);
}

int target_msync(uint32_t start, uint32_t length, int flags)
{
    if (start % TARGET_PAGE_SIZE)
        return -22;
    uint64_t end = target_align_up(uint64_t(start) + length);
    if (end > 0x100000000ull || end < start)
        return -22;
    if (end == start)
        return 0;
    uint64_t s = host_align_down(start);
    return msync(host_address(s), end - s, flags);
}
