// Open flags of the simulator calls and semihosting requests, which number
// them differently from the guest's Linux, converted to host flags.
#pragma once

#include <cstdint>

struct OpenFlagBit {
    uint32_t guest;
    int host;
};

template <std::size_t N>
constexpr int convert_open_flags(uint32_t flags, const OpenFlagBit (&table)[N])
{
    int host = 0;
    for (const OpenFlagBit &bit : table)
        if (flags & bit.guest)
            host |= bit.host;
    return host;
}
