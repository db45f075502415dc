// Shared pieces of the soft-float oracle tests: a deterministic generator of
// operands weighted toward the edges, random status records, the model of the
// status options the host FPU lacks, and mismatch reporting.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "softfloat/softfloat.h"
#include "tests/softfloat/host-fpu.h"

namespace oracle {

// Cases per operation; every case runs in all four rounding modes.
constexpr int cases_per_op = 100000;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint64_t next()
    {
        // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
    bool chance(uint32_t one_in) { return below(one_in) == 0; }
};

// A significand pattern of `width` bits: random, sparse, dense, runs of ones or
// zeros, all ones, single bits; these reach exact, halfway and carry cases.
inline uint64_t pattern(Rng &r, int width)
{
    uint64_t mask = width >= 64 ? ~0ULL : ((1ULL << width) - 1);
    uint64_t v;
    switch (r.below(9)) {
    case 0: v = r.next(); break;
    case 1: v = 1ULL << r.below(width); break;
    case 2: v = (1ULL << r.below(width)) | (1ULL << r.below(width)); break;
    case 3: v = ~0ULL; break;
    case 4: v = ~(1ULL << r.below(width)); break;
    case 5: v = ~0ULL << r.below(width); break;
    case 6: v = ~0ULL >> (64 - width + r.below(width)); break;
    case 7: v = 0; break;
    default: v = r.next() & r.next() & r.next(); break;
    }
    if (r.chance(4)) {
        v ^= 1ULL << r.below(width);
    }
    return v & mask;
}

// Generic IEEE binary format description for the three packed formats.
struct Format {
    int exp_bits;
    int frac_bits;
};
constexpr Format f32_format{8, 23};
constexpr Format f64_format{11, 52};

inline uint64_t gen_ieee(Rng &r, Format fmt, int near_exp = -1)
{
    int emax = (1 << fmt.exp_bits) - 1;
    int bias = emax >> 1;
    uint64_t sign = r.below(2);
    uint64_t frac_mask = (1ULL << fmt.frac_bits) - 1;
    uint64_t quiet = 1ULL << (fmt.frac_bits - 1);
    uint64_t e, frac = pattern(r, fmt.frac_bits);
    switch (near_exp >= 0 && r.chance(2) ? 100 : r.below(18)) {
    case 0: e = 0; frac = 0; break;
    case 1: e = emax; frac = 0; break;
    case 2: e = emax; frac = quiet | (r.chance(3) ? 0 : frac); break;
    case 3: e = emax; frac &= quiet - 1; if (!frac) { frac = 1; } break;
    case 4: case 5: e = 0; if (!frac) { frac = 1; } break;
    case 6: e = 1 + r.below(2); break;
    case 7: e = emax - 1 - r.below(2); break;
    case 8: e = r.below(emax); frac = r.chance(2) ? 0 : frac_mask; break;
    case 9: e = bias - 2 + r.below(5); break;
    case 10: e = bias + fmt.frac_bits - 2 + r.below(14); break;
    case 100: {
        int delta = (int)r.below(fmt.frac_bits + 6) - (fmt.frac_bits + 6) / 2;
        int ne = near_exp + delta;
        e = ne < 0 ? 0 : ne >= emax ? emax - 1 : ne;
        break;
    }
    default: e = r.below(emax); break;
    }
    return (sign << (fmt.exp_bits + fmt.frac_bits)) | (e << fmt.frac_bits) | (frac & frac_mask);
}

inline uint64_t gen_f64(Rng &r, int near_exp = -1) { return gen_ieee(r, f64_format, near_exp); }
inline uint32_t gen_f32(Rng &r, int near_exp = -1) { return (uint32_t)gen_ieee(r, f32_format, near_exp); }

// Values around integer boundaries for the conversions to integers.
inline double gen_integral_double(Rng &r)
{
    int width = 1 + r.below(66);
    uint64_t k = pattern(r, width > 64 ? 64 : width);
    double v = (double)k;
    if (width > 64) {
        v *= 4.0;
    }
    static const double fractions[] = {0, 0.5, -0.5, 0.25, 0.75, -0.25, 1, -1, 0.4999, 0.5001};
    v += fractions[r.below(10)];
    return r.chance(2) ? -v : v;
}

// Status records: the options the host lacks are each switched on for a share
// of the cases.
struct StatusOptions {
    bool ftz, daz, before, dnan;
};
inline StatusOptions gen_options(Rng &r)
{
    return {r.chance(6), r.chance(6), r.chance(4), r.chance(8)};
}
inline FloatStatus make_status(StatusOptions o, int mode, uint8_t precision = 0)
{
    FloatStatus s{};
    s.tininess_before_rounding = o.before;
    s.rounding_mode = (uint8_t)mode;
    s.extended_precision = precision;
    s.flush_to_zero = o.ftz;
    s.flush_inputs_to_zero = o.daz;
    s.default_nan_mode = o.dnan;
    return s;
}
inline std::string describe(StatusOptions o, int mode)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "mode %d%s%s%s%s", mode, o.ftz ? " ftz" : "", o.daz ? " daz" : "",
                  o.before ? " tiny-before" : "", o.dnan ? " default-nan" : "");
    return buf;
}

// Collects mismatches and reports the first few.
struct Report {
    const char *op;
    long cases = 0;
    long mismatches = 0;
    void check(bool same, const std::string &what)
    {
        ++cases;
        if (!same) {
            if (++mismatches <= 12) {
                ADD_FAILURE() << op << ": " << what;
            }
        }
    }
    ~Report()
    {
        EXPECT_EQ(mismatches, 0) << op << " mismatched in " << mismatches << " of " << cases << " cases";
        std::printf("[ oracle   ] %s: %ld cases\n", op, cases);
    }
};

inline std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// Packed-format helpers of the model.
template <Format F> struct Ieee {
    static constexpr int frac_bits = F.frac_bits;
    static constexpr int exp_bits = F.exp_bits;
    static constexpr uint64_t frac_mask = (1ULL << F.frac_bits) - 1;
    static constexpr uint64_t exp_max = (1ULL << F.exp_bits) - 1;
    static constexpr uint64_t sign_bit = 1ULL << (F.exp_bits + F.frac_bits);
    static constexpr uint64_t quiet_bit = 1ULL << (F.frac_bits - 1);
    static constexpr uint64_t default_nan = sign_bit | (exp_max << F.frac_bits) | quiet_bit;
    static uint64_t exp(uint64_t a) { return (a >> F.frac_bits) & exp_max; }
    static bool is_nan(uint64_t a) { return exp(a) == exp_max && (a & frac_mask); }
    static bool is_snan(uint64_t a) { return is_nan(a) && !(a & quiet_bit); }
    static bool is_subnormal(uint64_t a) { return exp(a) == 0 && (a & frac_mask); }
    static bool is_zero(uint64_t a) { return (a & ~sign_bit) == 0; }
    static uint64_t magnitude(uint64_t a) { return a & ~sign_bit; }
    static uint64_t min_normal() { return 1ULL << F.frac_bits; }
};
using F64 = Ieee<f64_format>;
using F32 = Ieee<f32_format>;

// The NaN result of a two-operand operation, from the NaN rule: signalling
// operands first (the larger payload of two), then quiet ones (the larger of
// two, the positive one on a tie), always quietened; the default NaN in
// default-NaN mode.
template <class T> inline uint64_t model_nan2(uint64_t a, uint64_t b, bool dnan)
{
    if (dnan) {
        return T::default_nan;
    }
    auto cls = [](uint64_t x) { return T::is_snan(x) ? 2 : T::is_nan(x) ? 1 : 0; };
    int ca = cls(a), cb = cls(b);
    uint64_t pick;
    if (ca == 0) {
        pick = b;
    } else if (cb == 0) {
        pick = a;
    } else if (ca != cb) {
        // One signalling and one quiet: the quiet one wins.
        pick = ca == 1 ? a : b;
    } else {
        uint64_t ma = T::magnitude(a), mb = T::magnitude(b);
        pick = ma > mb ? a : mb > ma ? b : (a < b ? a : b);
    }
    return pick | T::quiet_bit;
}

// The flush and tininess options applied to a host result computed without
// them. `rz` is the same operation rounded toward zero (for the tininess before
// rounding), `result`/`flags` the host's.
template <class T> struct Modelled {
    uint64_t v;
    uint8_t flags;
};
template <class T>
inline Modelled<T> model_tiny(uint64_t result, uint8_t flags, uint64_t rz, StatusOptions o)
{
    if (o.before && (flags & 0x20) && T::magnitude(rz) < T::min_normal()) {
        flags |= 0x10;
    }
    bool subnormal = T::is_subnormal(result) || (T::is_zero(result) && (flags & 0x10));
    if (o.ftz && subnormal) {
        return {result & T::sign_bit, (uint8_t)((flags & ~0x30) | 0x80)};
    }
    return {result, flags};
}

} // namespace oracle
