// Guest time records: timeval and timespec, 8 bytes each, two big-endian
// 32-bit fields. Seconds are signed on the guest (times before 1970, negative
// intervals), so they are sign-extended on the way in; microseconds are too,
// nanoseconds are taken unsigned. Host values written back keep their low
// 32 bits.
#pragma once

#include <cstdint>
#include <sys/time.h>
#include <ctime>

#include "linux-user/guest-memory.h"

constexpr uint32_t GUEST_TIME_RECORD_SIZE = 8;

// The two words of a guest time record, or false when it is unreadable.
inline bool read_guest_time_words(uint32_t address, uint32_t *first, uint32_t *second)
{
    unsigned char b[GUEST_TIME_RECORD_SIZE];
    if (copy_from_guest(b, address, GUEST_TIME_RECORD_SIZE) != 0)
        return false;
    *first = load_be32(b);
    *second = load_be32(b + 4);
    return true;
}

inline bool read_guest_timeval(uint32_t address, struct timeval *tv)
{
    uint32_t seconds, microseconds;
    if (!read_guest_time_words(address, &seconds, &microseconds))
        return false;
    tv->tv_sec = static_cast<int32_t>(seconds);
    tv->tv_usec = static_cast<int32_t>(microseconds);
    return true;
}

inline bool read_guest_timespec(uint32_t address, struct timespec *ts)
{
    uint32_t seconds, nanoseconds;
    if (!read_guest_time_words(address, &seconds, &nanoseconds))
        return false;
    ts->tv_sec = static_cast<int32_t>(seconds);
    ts->tv_nsec = nanoseconds;
    return true;
}

// Both fields of a timeval or timespec, or of any pair of 32-bit counts.
inline bool write_guest_time_pair(uint32_t address, long first, long second)
{
    unsigned char b[GUEST_TIME_RECORD_SIZE];
    store_be32(b, static_cast<uint32_t>(first));
    store_be32(b + 4, static_cast<uint32_t>(second));
    return copy_to_guest(address, b, GUEST_TIME_RECORD_SIZE) == 0;
}

inline bool write_guest_timeval(uint32_t address, const struct timeval &tv)
{
    return write_guest_time_pair(address, tv.tv_sec, tv.tv_usec);
}

inline bool write_guest_timespec(uint32_t address, const struct timespec &ts)
{
    return write_guest_time_pair(address, ts.tv_sec, ts.tv_nsec);
}
