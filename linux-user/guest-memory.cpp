// Checked access to guest memory for the system-call layer and the loaders.
#include "linux-user/guest-memory.h"

#include <ucontext.h>

#include "linux-user/guest-copy.h"

int guest_copy_fault_resume(void *host_context)
{
    auto *uc = static_cast<ucontext_t *>(host_context);
    auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    // A match sets the saved pc to the routine's failure exit, so returning from the signal
    // handler continues there instead of running the faulting instruction again.
    for (uint32_t i = 0; i < guest_copy_fault_entries; i++) {
        const GuestCopyFaultRange &r = guest_copy_fault_table[i];
        if (pc >= r.start && pc < r.end) {
            uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(r.resume);
            return 1;
        }
    }
    return 0;
}

void *checked_guest_buffer(uint32_t address, uint32_t length, int access)
{
    // This check must come first: g2h only adds guest_base and gives a pointer for an unmapped
    // address too.
    if (page_check_access(address, length, access) != 0)
        return nullptr;
    void *p = g2h(address);
    return p ? p : nullptr;
}

int32_t guest_strlen(uint32_t address)
{
    uint32_t start = address;
    uint32_t a = address;
    for (;;) {
        // The scan goes page by page, so a string that ends just before an unreadable page never
        // touches that page. From 0x3ffe the first step covers 2 bytes, the next a full page from
        // 0x4000.
        uint32_t max = TARGET_PAGE_SIZE - (a % TARGET_PAGE_SIZE);
        if (page_check_access(a, max, GUEST_ACCESS_READ) != 0)
            return -14;
        if (guest_base + a == 0)
            return -14;
        long n = guest_strnlen_bytes(static_cast<const char *>(g2h(a)), max);
        if (n < 0)
            return -14;
        a += static_cast<uint32_t>(n);
        // Running off the top of the 32-bit space wraps a to 0, and a length above 0x7fffffff
        // would come out negative and read as an error.
        if (a == 0 || static_cast<int32_t>(a - start) < 0)
            return -14;
        if (static_cast<uint32_t>(n) != max)
            return static_cast<int32_t>(a - start);
    }
}

char *checked_guest_string(uint32_t address)
{
    int32_t n = guest_strlen(address);
    if (n < 0)
        return nullptr;
    // The extra byte is the NUL, which guest_strlen does not count.
    if (page_check_access(address, static_cast<uint32_t>(n) + 1, GUEST_ACCESS_READ) != 0)
        return nullptr;
    if (guest_base + address == 0)
        return nullptr;
    return static_cast<char *>(g2h(address));
}

int copy_from_guest(void *dest, uint32_t src, uint32_t length)
{
    if (page_check_access(src, length, GUEST_ACCESS_READ) != 0 || guest_base + src == 0)
        return -14;
    return guest_copy_bytes(dest, g2h(src), length) == 0 ? 0 : -14;
}

namespace {

// A write into guest memory by one of the byte routines. A page that another
// thread write-protected for translated code between the access check and the
// write faults too: it is made writable again and the write goes on from the
// byte that faulted. Any other fault is the guest's -14.
template <typename Write>
int write_guest(uint32_t dest, uint32_t length, Write write)
{
    if (page_check_access(dest, length, GUEST_ACCESS_WRITE) != 0 || guest_base + dest == 0)
        return -14;
    uint32_t done = 0;
    for (;;) {
        size_t left = write(g2h(dest + done), done, length - done);
        if (left == 0)
            return 0;
        // If 60 of 100 bytes are left, done becomes 40 and the next pass starts at dest + 40.
        done = length - static_cast<uint32_t>(left);
        uint32_t at = dest + done;
        uint64_t flags = page_get_flags(at);
        // Another try makes sense only if the page lost its write flag after the first check but
        // the guest may still write it. With the flag still set, the fault has another cause and
        // retrying could loop forever.
        if ((flags & PAGE_FLAG_WRITE) || !(flags & PAGE_FLAG_WRITE_ORIG) ||
            page_check_access(at, 1, GUEST_ACCESS_WRITE) != 0)
            return -14;
    }
}

} // namespace

int copy_to_guest(uint32_t dest, const void *src, uint32_t length)
{
    auto *bytes = static_cast<const unsigned char *>(src);
    // After a retry the source must advance by done as the destination does.
    return write_guest(dest, length, [bytes](void *to, uint32_t done, uint32_t n) {
        return guest_copy_bytes(to, bytes + done, n);
    });
}

int fill_guest(uint32_t dest, int value, uint32_t length)
{
    return write_guest(dest, length, [value](void *to, uint32_t, uint32_t n) {
        return guest_fill_bytes(to, value, n);
    });
}

int32_t copy_string_from_guest(char *dest, uint32_t capacity, uint32_t src)
{
    int32_t n = guest_strlen(src);
    if (n < 0)
        return -14;
    // A length equal to capacity leaves no room for the NUL: capacity 4 takes 3 characters.
    if (static_cast<uint32_t>(n) >= capacity)
        return -36;
    if (copy_from_guest(dest, src, static_cast<uint32_t>(n) + 1) != 0)
        return -14;
    // Another guest thread may change the string between measuring and copying, so the terminator
    // is set here.
    dest[n] = 0;
    return n;
}
