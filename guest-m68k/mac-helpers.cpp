// Helpers of the ColdFire MAC/EMAC unit.
//
// The accumulators are 48-bit values held in 64 bits. Integer modes keep the
// 32-bit result in bits 0-31 and the extension word in bits 32-47; fractional
// mode keeps a signed 1.31 fraction in bits 8-39, eight more fraction bits
// below it and the extension byte in bits 40-47.
#include "guest-m68k/mac-helpers.h"

#include "tcg/tcg.h"

#define ZORV_EXPORT __attribute__((visibility("default"), used))

namespace {

constexpr int64_t BIT40 = int64_t{1} << 40;
constexpr int64_t PRODUCT_SATURATED = int64_t{1} << 50;
constexpr uint64_t LOW48 = 0xFFFFFFFFFFFFull;

int64_t sign_extend(int64_t v, int bits)
{
    int shift = 64 - bits;
    return static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift;
}

bool fits_signed(int64_t v, int bits) { return sign_extend(v, bits) == v; }

// v with the k low bits dropped, rounded to nearest with ties to even.
int64_t round_shift(int64_t v, int k)
{
    int64_t r = v >> k;
    uint64_t dropped = static_cast<uint64_t>(v) & ((uint64_t{1} << k) - 1);
    uint64_t half = uint64_t{1} << (k - 1);
    if (dropped > half || (dropped == half && (r & 1) != 0)) {
        r++;
    }
    return r;
}

// Common tail of the saturation helpers: V set now (by the product or the
// accumulation) marks the accumulator's product overflow.
bool note_overflow(M68kCpuState *env, uint32_t n, bool overflow)
{
    if (overflow) {
        env->MACSR |= MACSR_V;
    }
    if ((env->MACSR & MACSR_V) == 0) {
        return false;
    }
    env->MACSR |= macsr_pav(static_cast<int>(n));
    return true;
}

void saturate_signed(M68kCpuState *env, uint32_t n, int64_t high, int64_t low)
{
    int64_t v = env->macc[n & 3];
    int64_t s = sign_extend(v, 48);
    if (note_overflow(env, n & 3, s != v) && (env->MACSR & MACSR_OMC) != 0) {
        s = v >= 0 ? high : low; // by the sign of the unwrapped value
    }
    env->macc[n & 3] = s;
}

void set_extension_words(M68kCpuState *env, uint32_t value, uint32_t p, bool sign)
{
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t half = (value >> (16 * i)) & 0xFFFF;
        int64_t ext = sign ? static_cast<int16_t>(half) : static_cast<int64_t>(half);
        int64_t &acc = env->macc[(p + i) & 3];
        acc = static_cast<int64_t>(static_cast<uint64_t>(acc) & 0xFFFFFFFFull) |
              static_cast<int64_t>(static_cast<uint64_t>(ext) << 32);
    }
}

} // namespace

extern "C" {

ZORV_EXPORT int64_t helper_macmuls(M68kCpuState *env, uint32_t a, uint32_t b)
{
    int64_t p = int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b);
    if (!fits_signed(p, 40)) {
        env->MACSR |= MACSR_V;
        if (env->MACSR & MACSR_OMC) {
            return p < 0 ? -PRODUCT_SATURATED - 1 : PRODUCT_SATURATED;
        }
    }
    return sign_extend(p, 40);
}

ZORV_EXPORT int64_t helper_macmulu(M68kCpuState *env, uint32_t a, uint32_t b)
{
    uint64_t p = uint64_t{a} * b;
    if (p >= static_cast<uint64_t>(BIT40)) {
        env->MACSR |= MACSR_V;
        return (env->MACSR & MACSR_OMC) ? PRODUCT_SATURATED
                                        : static_cast<int64_t>(p & (BIT40 - 1));
    }
    return static_cast<int64_t>(p);
}

// Signed 1.31 fractions: the 2.62 product is aligned to the accumulator's
// binary point above bit 39, dropping 23 bits.
ZORV_EXPORT int64_t helper_macmulf(M68kCpuState *env, uint32_t a, uint32_t b)
{
    int64_t p = int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b);
    return (env->MACSR & MACSR_RT) ? round_shift(p, 23) : p >> 23;
}

ZORV_EXPORT void helper_macsats(M68kCpuState *env, uint32_t n)
{
    saturate_signed(env, n, 0x7FFFFFFF, -int64_t{0x80000000});
}

ZORV_EXPORT void helper_macsatf(M68kCpuState *env, uint32_t n)
{
    saturate_signed(env, n, 0x7FFFFFFFFFFF, -int64_t{0x800000000000});
}

ZORV_EXPORT void helper_macsatu(M68kCpuState *env, uint32_t n)
{
    uint64_t u = static_cast<uint64_t>(env->macc[n & 3]);
    if (note_overflow(env, n & 3, (u >> 48) != 0)) {
        if (env->MACSR & MACSR_OMC) {
            u = u > (uint64_t{1} << 53) ? 0 : LOW48;
        } else {
            u &= LOW48;
        }
    }
    env->macc[n & 3] = static_cast<int64_t>(u);
}

// EV: the value leaves the mode's result field (bits 0-31 in integer modes,
// bits 0-39 in fractional mode) and reaches into the extension bits.
ZORV_EXPORT void helper_mac_set_flags(M68kCpuState *env, uint32_t n)
{
    int64_t v = env->macc[n & 3];
    uint32_t m = env->MACSR;
    if (v == 0) {
        m |= MACSR_Z;
    } else if (v & (int64_t{1} << 47)) {
        m |= MACSR_N;
    }
    if (m & macsr_pav(static_cast<int>(n & 3))) {
        m |= MACSR_V;
    }
    bool extension;
    if (m & MACSR_FI) {
        extension = !fits_signed(v, 40);
    } else if (m & MACSR_SU) {
        extension = !fits_signed(v, 32);
    } else {
        extension = (static_cast<uint64_t>(v) >> 32) != 0;
    }
    if (extension) {
        m |= MACSR_EV;
    }
    env->MACSR = m;
}

ZORV_EXPORT void helper_mac_move(M68kCpuState *env, uint32_t d, uint32_t s)
{
    env->macc[d & 3] = env->macc[s & 3];
    uint32_t pav_d = macsr_pav(static_cast<int>(d & 3));
    bool pav_s = (env->MACSR & macsr_pav(static_cast<int>(s & 3))) != 0;
    env->MACSR = (env->MACSR & ~pav_d) | (pav_s ? pav_d : 0);
}

// A change between the signed or fractional modes and unsigned integer mode
// re-extends the accumulators' 48 bits the new mode's way: sign-extended for
// the signed and fractional modes, zero-extended for unsigned integers.
ZORV_EXPORT void helper_set_macsr(M68kCpuState *env, uint32_t value)
{
    uint32_t old = env->MACSR;
    if ((old ^ value) & (MACSR_FI | MACSR_SU)) {
        for (int64_t &acc : env->macc) {
            if (value & (MACSR_FI | MACSR_SU)) {
                acc = sign_extend(acc, 48);
            } else {
                acc = static_cast<int64_t>(static_cast<uint64_t>(acc) & LOW48);
            }
        }
    }
    env->MACSR = value;
}

// A fractional accumulator as a register value: with SU the 16-bit result
// rounded on 24 bits, otherwise the 32-bit result, rounded on 8 bits when RT
// is set. With OMC a value beyond the field saturates by its sign.
ZORV_EXPORT uint32_t helper_get_macf(M68kCpuState *env, int64_t v)
{
    uint32_t m = env->MACSR;
    bool saturate = (m & MACSR_OMC) != 0;
    if (m & MACSR_SU) {
        int64_t r = round_shift(v, 24);
        if (saturate && !fits_signed(r, 16)) {
            return r < 0 ? 0x8000 : 0x7FFF;
        }
        return static_cast<uint32_t>(r) & 0xFFFF;
    }
    int64_t r = (m & MACSR_RT) ? round_shift(v, 8) : v >> 8;
    if (saturate && !fits_signed(r, 32)) {
        return r < 0 ? 0x80000000u : 0x7FFFFFFFu;
    }
    return static_cast<uint32_t>(r);
}

ZORV_EXPORT uint32_t helper_get_macs(int64_t v)
{
    if (fits_signed(v, 32)) {
        return static_cast<uint32_t>(v);
    }
    return v < 0 ? 0x80000000u : 0x7FFFFFFFu;
}

ZORV_EXPORT uint32_t helper_get_macu(int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    return (u >> 32) == 0 ? static_cast<uint32_t>(u) : 0xFFFFFFFFu;
}

ZORV_EXPORT uint32_t helper_get_mac_exti(M68kCpuState *env, uint32_t p)
{
    uint64_t a = static_cast<uint64_t>(env->macc[p & 3]);
    uint64_t b = static_cast<uint64_t>(env->macc[(p + 1) & 3]);
    return static_cast<uint32_t>(((a >> 32) & 0xFFFF) | (((b >> 32) & 0xFFFF) << 16));
}

ZORV_EXPORT uint32_t helper_get_mac_extf(M68kCpuState *env, uint32_t p)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < 2; i++) {
        uint64_t acc = static_cast<uint64_t>(env->macc[(p + i) & 3]);
        uint32_t bytes = static_cast<uint32_t>((acc & 0xFF) | (((acc >> 40) & 0xFF) << 8));
        r |= bytes << (16 * i);
    }
    return r;
}

ZORV_EXPORT void helper_set_mac_exts(M68kCpuState *env, uint32_t value, uint32_t p)
{
    set_extension_words(env, value, p, true);
}

ZORV_EXPORT void helper_set_mac_extu(M68kCpuState *env, uint32_t value, uint32_t p)
{
    set_extension_words(env, value, p, false);
}

ZORV_EXPORT void helper_set_mac_extf(M68kCpuState *env, uint32_t value, uint32_t p)
{
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t half = (value >> (16 * i)) & 0xFFFF;
        int64_t &acc = env->macc[(p + i) & 3];
        uint64_t kept = static_cast<uint64_t>(acc) & 0xFFFFFFFF00ull;
        uint64_t high = static_cast<uint64_t>(int64_t{static_cast<int8_t>(half >> 8)}) << 40;
        acc = static_cast<int64_t>(kept | (half & 0xFF) | high);
    }
}

} // extern "C"

void m68k_mac_helpers_register()
{
    struct Row {
        const void *function;
        const char *name;
    };
    static const Row kRows[] = {
        {reinterpret_cast<const void *>(helper_macmuls), "macmuls"},
        {reinterpret_cast<const void *>(helper_macmulu), "macmulu"},
        {reinterpret_cast<const void *>(helper_macmulf), "macmulf"},
        {reinterpret_cast<const void *>(helper_macsats), "macsats"},
        {reinterpret_cast<const void *>(helper_macsatf), "macsatf"},
        {reinterpret_cast<const void *>(helper_macsatu), "macsatu"},
        {reinterpret_cast<const void *>(helper_mac_set_flags), "mac_set_flags"},
        {reinterpret_cast<const void *>(helper_mac_move), "mac_move"},
        {reinterpret_cast<const void *>(helper_set_macsr), "set_macsr"},
        {reinterpret_cast<const void *>(helper_get_macf), "get_macf"},
        {reinterpret_cast<const void *>(helper_get_macs), "get_macs"},
        {reinterpret_cast<const void *>(helper_get_macu), "get_macu"},
        {reinterpret_cast<const void *>(helper_get_mac_exti), "get_mac_exti"},
        {reinterpret_cast<const void *>(helper_get_mac_extf), "get_mac_extf"},
        {reinterpret_cast<const void *>(helper_set_mac_exts), "set_mac_exts"},
        {reinterpret_cast<const void *>(helper_set_mac_extu), "set_mac_extu"},
        {reinterpret_cast<const void *>(helper_set_mac_extf), "set_mac_extf"},
    };
    for (const Row &r : kRows) {
        helper_register(r.function, r.name);
    }
}
