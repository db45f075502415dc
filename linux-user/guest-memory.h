// Guest memory as the system-call layer sees it: checked host addresses of
// guest ranges and strings, copies in and out, and big-endian load/store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "linux-user/user-externs.h"

enum {
    GUEST_ACCESS_READ = PAGE_FLAG_READ,
    GUEST_ACCESS_WRITE = PAGE_FLAG_READ | PAGE_FLAG_WRITE,
};

constexpr uint32_t TARGET_PAGE_SIZE = 8192;
constexpr uint32_t TARGET_PAGE_MASK = ~(TARGET_PAGE_SIZE - 1);

// The emulator reads and writes guest memory on the guest's behalf only
// through the copies below: a page that is mapped in the guest's view may
// still fault on the host (a shared file mapping past its end, a page another
// thread unmapped), and they answer -14 (EFAULT) for it instead of dying.
// checked_guest_buffer and checked_guest_string give host pointers for
// handing to the host kernel, which reports such faults itself; the emulator
// must not dereference them.
extern "C" {
void *checked_guest_buffer(uint32_t address, uint32_t length, int access);
char *checked_guest_string(uint32_t address);
int32_t guest_strlen(uint32_t address);
// 0, or -14 when any byte of the range cannot be read or written.
int copy_from_guest(void *dest, uint32_t src, uint32_t length);
int copy_to_guest(uint32_t dest, const void *src, uint32_t length);
// length bytes of value from dest on: 0, or -14.
int fill_guest(uint32_t dest, int value, uint32_t length);
// The guest's NUL-terminated string at src into dest (capacity bytes, NUL
// included): its length, -14 when it cannot be read, -36 (ENAMETOOLONG) when
// it does not fit.
int32_t copy_string_from_guest(char *dest, uint32_t capacity, uint32_t src);
}

inline void *g2h(uint32_t address)
{
    return reinterpret_cast<void *>(guest_base + address);
}

inline uint16_t load_be16(const void *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
inline uint32_t load_be32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline uint64_t load_be64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void store_be16(void *p, uint16_t v)
{
    v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}
inline void store_be32(void *p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
inline void store_be64(void *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// A big-endian 32-bit guest word stored only when its page is writable;
// returns false when it is not.
inline bool put_guest_u32(uint32_t address, uint32_t value)
{
    unsigned char b[4];
    store_be32(b, value);
    return copy_to_guest(address, b, 4) == 0;
}
inline bool get_guest_u32(uint32_t address, uint32_t *value)
{
    unsigned char b[4];
    if (copy_from_guest(b, address, 4) != 0)
        return false;
    *value = load_be32(b);
    return true;
}

// The host bytes of a checked guest range, or null.
inline const unsigned char *readable_guest_bytes(uint32_t address, uint32_t length)
{
    return static_cast<const unsigned char *>(checked_guest_buffer(address, length, GUEST_ACCESS_READ));
}
inline unsigned char *writable_guest_bytes(uint32_t address, uint32_t length)
{
    return static_cast<unsigned char *>(checked_guest_buffer(address, length, GUEST_ACCESS_WRITE));
}
