// Checked access to guest memory for the system-call layer and the loaders.
#include "linux-user/guest-memory.h"

void *checked_guest_buffer(uint32_t address, uint32_t length, int access)
{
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
        uint32_t max = TARGET_PAGE_SIZE - (a % TARGET_PAGE_SIZE);
        if (page_check_access(a, max, GUEST_ACCESS_READ) != 0)
            return -14;
        if (guest_base + a == 0)
            return -14;
        size_t n = strnlen(static_cast<const char *>(g2h(a)), max);
        a += static_cast<uint32_t>(n);
        if (a == 0 || static_cast<int32_t>(a - start) < 0)
            return -14;
        if (n != max)
            return static_cast<int32_t>(a - start);
    }
}

char *checked_guest_string(uint32_t address)
{
    int32_t n = guest_strlen(address);
    if (n < 0)
        return nullptr;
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
    memcpy(dest, g2h(src), length);
    return 0;
}

int copy_to_guest(uint32_t dest, const void *src, uint32_t length)
{
    if (page_check_access(dest, length, GUEST_ACCESS_WRITE) != 0 || guest_base + dest == 0)
        return -14;
    memcpy(g2h(dest), src, length);
    return 0;
}

int32_t copy_string_from_guest(char *dest, uint32_t capacity, uint32_t src)
{
    int32_t n = guest_strlen(src);
    if (n < 0)
        return -14;
    if (static_cast<uint32_t>(n) >= capacity)
        return -36;
    if (copy_from_guest(dest, src, static_cast<uint32_t>(n) + 1) != 0)
        return -14;
    dest[n] = 0;
    return n;
}
