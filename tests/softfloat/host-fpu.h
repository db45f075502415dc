// The host's floating-point units as reference: every operation runs in one asm
// block that loads the control register, executes the instruction and reads the
// sticky flags back, so the compiler can neither fold nor reorder it.
#pragma once

#include <cstdint>
#include <cstring>

namespace host {

// Rounding-mode encodings of MXCSR.RC and the x87 RC field match the status
// record's (0 nearest, 1 down, 2 up, 3 toward zero); so do the five flag bits
// (the host's 0x02, denormal operand, is dropped).
constexpr uint32_t flag_mask = 0x3D;

// Result of a double-precision operation as a raw bit pattern, so signed zeros and NaN payloads
// can be compared exactly, which a floating-point == cannot do.
struct R64 {
    uint64_t v;
    // Sticky flags after flag_mask: 0x01 invalid, 0x04 divide by zero, 0x08 overflow, 0x10
    // underflow, 0x20 inexact. Several can be set at once, for example 0x28 for an overflow that
    // is also inexact.
    uint8_t flags;
};
struct R32 {
    uint32_t v;
    uint8_t flags;
};

// 0x1F80 masks all six exceptions and leaves the sticky flags clear, so flags read back afterwards
// come from the measured instruction. Flush-to-zero and denormals-are-zero are also off. Mode 3
// gives 0x1F80 | 0x6000 = 0x7F80. The mode must stay within 0 to 3, since 4 << 13 is 0x8000, the
// flush-to-zero bit.
inline uint32_t mxcsr_for(int mode) { return 0x1F80u | ((uint32_t)mode << 13); }
// memcpy reinterprets the bits without a numeric conversion and without breaking the aliasing
// rules.
inline double d(uint64_t b) { double x; std::memcpy(&x, &b, 8); return x; }
inline float f(uint32_t b) { float x; std::memcpy(&x, &b, 4); return x; }
// Overloaded on the floating type, so the macros can call bits() for either width. HOST_SSE_TO_INT
// also uses its return type to find the integer that matches the source format.
inline uint64_t bits(double x) { uint64_t b; std::memcpy(&b, &x, 8); return b; }
inline uint32_t bits(float x) { uint32_t b; std::memcpy(&b, &x, 4); return b; }

// Operands are in AT&T order, source first, so the instruction computes x = x op y, that is a op
// b. csr is both input and output: it carries the mode in and the flags out. MXCSR keeps the
// loaded mode and the raised flags after the block, but each SSE wrapper loads its own value
// first, so nothing carries over between them. For example, divsd of 1.0 by 3.0 with mode 2
// returns 0x3FD5555555555556 and flags 0x20.
#define HOST_SSE_BINARY(name, insn, T, B)                                                      \
    inline R##B name(uint##B##_t a, uint##B##_t b, int mode)                                   \
    {                                                                                          \
        uint32_t csr = mxcsr_for(mode);                                                        \
        T x = T##_of(a), y = T##_of(b);                                                        \
        asm volatile("ldmxcsr %[c]\n\t" insn " %[y], %[x]\n\tstmxcsr %[c]"                   \
                     : [x] "+x"(x), [c] "+m"(csr)                                              \
                     : [y] "x"(y));                                                            \
        return {bits(x), (uint8_t)(csr & flag_mask)};                                          \
    }

// The macros build these names by pasting _of onto the type argument, so both must keep that
// spelling and be declared before the first expansion.
inline double double_of(uint64_t b) { return d(b); }
inline float float_of(uint32_t b) { return f(b); }

// minsd and maxsd are not symmetric: when either operand is a NaN, or both are zeros, the
// instruction returns its source operand, here b. Swapping the operands in the macro would
// therefore change results even for min and max.
HOST_SSE_BINARY(addsd, "addsd", double, 64)
HOST_SSE_BINARY(subsd, "subsd", double, 64)
HOST_SSE_BINARY(mulsd, "mulsd", double, 64)
HOST_SSE_BINARY(divsd, "divsd", double, 64)
HOST_SSE_BINARY(minsd, "minsd", double, 64)
HOST_SSE_BINARY(maxsd, "maxsd", double, 64)
HOST_SSE_BINARY(addss, "addss", float, 32)
HOST_SSE_BINARY(subss, "subss", float, 32)
HOST_SSE_BINARY(mulss, "mulss", float, 32)
HOST_SSE_BINARY(divss, "divss", float, 32)
HOST_SSE_BINARY(minss, "minss", float, 32)
HOST_SSE_BINARY(maxss, "maxss", float, 32)
#undef HOST_SSE_BINARY

inline R64 sqrtsd(uint64_t a, int mode)
{
    uint32_t csr = mxcsr_for(mode);
    // r is a read-write operand because the scalar instruction writes only the low lane of its
    // destination and keeps the rest, so the register has to hold a defined value beforehand.
    double x = d(a), r = 0;
    asm volatile("ldmxcsr %[c]\n\tsqrtsd %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
inline R32 sqrtss(uint32_t a, int mode)
{
    // Single precision runs its own instruction instead of narrowing the double result, so value
    // and flags come from one rounding to 24 bits.
    uint32_t csr = mxcsr_for(mode);
    float x = f(a), r = 0;
    asm volatile("ldmxcsr %[c]\n\tsqrtss %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}

// roundsd/roundss immediate 4: the MXCSR mode, inexact reported; 3: truncation.
template <int imm> inline R64 roundsd(uint64_t a, int mode)
{
    // The immediate is part of the instruction encoding, hence the template parameter. Bit 2 of it
    // hands rounding to MXCSR, so mode matters for imm 4 and has no effect on the result for imm
    // 3. Bit 3 would suppress the inexact flag and is clear in both values.
    uint32_t csr = mxcsr_for(mode);
    double x = d(a), r = 0;
    asm volatile("ldmxcsr %[c]\n\troundsd %[i], %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x), [i] "i"(imm));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
template <int imm> inline R32 roundss(uint32_t a, int mode)
{
    // The same immediate rules as in roundsd apply. With imm 4, 2.5f becomes 2.0f in mode 0 (tie
    // to even) and 3.0f in mode 2, with flags 0x20 both times.
    uint32_t csr = mxcsr_for(mode);
    float x = f(a), r = 0;
    asm volatile("ldmxcsr %[c]\n\troundss %[i], %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x), [i] "i"(imm));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}

// Float to integer: cvt rounds by MXCSR, cvtt truncates. Out-of-range and NaN
// give the integer indefinite with the invalid flag.
#define HOST_SSE_TO_INT(name, insn, FT, IT)                                                    \
    inline IT name(uint64_t a, int mode, uint8_t *flags)                                       \
    {                                                                                          \
        uint32_t csr = mxcsr_for(mode);                                                        \
        FT x = FT##_of((decltype(bits(FT()))) a);                                              \
        IT r;                                                                                  \
        asm volatile("ldmxcsr %[c]\n\t" insn " %[x], %[r]\n\tstmxcsr %[c]"                   \
                     : [r] "=r"(r), [c] "+m"(csr)                                              \
                     : [x] "x"(x));                                                            \
        *flags = (uint8_t)(csr & flag_mask);                                                   \
        return r;                                                                              \
    }
// The mnemonic is the same for both integer widths; the assembler picks the form from the register
// that IT gives r. Thus 2147483648.0 converts exactly through cvtsd2si64, while cvtsd2si32 returns
// INT32_MIN with flag 0x01. The float versions also take a uint64_t, of which only the low 32 bits
// are used. In the cvtt versions mode does not affect the result.
HOST_SSE_TO_INT(cvtsd2si32, "cvtsd2si", double, int32_t)
HOST_SSE_TO_INT(cvttsd2si32, "cvttsd2si", double, int32_t)
HOST_SSE_TO_INT(cvtsd2si64, "cvtsd2si", double, int64_t)
HOST_SSE_TO_INT(cvttsd2si64, "cvttsd2si", double, int64_t)
HOST_SSE_TO_INT(cvtss2si32, "cvtss2si", float, int32_t)
HOST_SSE_TO_INT(cvttss2si32, "cvttss2si", float, int32_t)
HOST_SSE_TO_INT(cvtss2si64, "cvtss2si", float, int64_t)
HOST_SSE_TO_INT(cvttss2si64, "cvttss2si", float, int64_t)
#undef HOST_SSE_TO_INT

inline R64 cvtsi2sd64(int64_t a, int mode)
{
    // A 64-bit integer can need more than the 53 bits a double holds, so mode matters:
    // 9007199254740993 (2^53 + 1) gives 9007199254740992 in mode 0 and 9007199254740994 in mode 2,
    // both inexact.
    uint32_t csr = mxcsr_for(mode);
    double r = 0;
    asm volatile("ldmxcsr %[c]\n\tcvtsi2sdq %[a], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [a] "r"(a));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
inline R32 cvtsi2ss64(int64_t a, int mode)
{
    // Converts straight to single. Going through cvtsi2sd64 and cvtsd2ss would round twice and
    // could differ in the last bit.
    uint32_t csr = mxcsr_for(mode);
    float r = 0;
    asm volatile("ldmxcsr %[c]\n\tcvtsi2ssq %[a], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [a] "r"(a));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
inline R32 cvtsi2ss32(int32_t a, int mode)
{
    // Even 32-bit integers can exceed the 24-bit significand: 16777217 becomes 16777216 in mode 0
    // and 16777218 in mode 2, with the inexact flag. The l suffix fixes the source width at 32
    // bits.
    uint32_t csr = mxcsr_for(mode);
    float r = 0;
    asm volatile("ldmxcsr %[c]\n\tcvtsi2ssl %[a], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [a] "r"(a));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
inline R32 cvtsd2ss(uint64_t a, int mode)
{
    // Narrowing can raise overflow, underflow and inexact, and the direction of rounding decides
    // whether a value too large for single becomes infinity or the largest finite number.
    uint32_t csr = mxcsr_for(mode);
    double x = d(a);
    float r = 0;
    asm volatile("ldmxcsr %[c]\n\tcvtsd2ss %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}
inline R64 cvtss2sd(uint32_t a, int mode)
{
    // Widening is exact, so mode cannot change the result. Of the flags kept by flag_mask, only
    // invalid can appear, from a signalling NaN, which comes back quiet.
    uint32_t csr = mxcsr_for(mode);
    float x = f(a);
    double r = 0;
    asm volatile("ldmxcsr %[c]\n\tcvtss2sd %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "+x"(r), [c] "+m"(csr)
                 : [x] "x"(x));
    return {bits(r), (uint8_t)(csr & flag_mask)};
}

// Predicates through vcmpsd/vcmpss with an explicit predicate immediate:
// 0x00 EQ_OQ, 0x01 LT_OS, 0x02 LE_OS, 0x03 UNORD_Q, 0x10 EQ_OS, 0x11 LT_OQ,
// 0x12 LE_OQ, 0x13 UNORD_S.
template <int pred> inline int cmpsd(uint64_t a, uint64_t b, uint8_t *flags)
{
    // A comparison rounds nothing, so the mode is fixed at 0. The VEX form is needed because
    // predicates such as 0x10 do not fit the three-bit immediate of the legacy cmpsd. The operand
    // order makes it test a against b, so predicate 0x01 means a < b.
    uint32_t csr = mxcsr_for(0);
    double x = d(a), y = d(b), r;
    asm volatile("ldmxcsr %[c]\n\tvcmpsd %[p], %[y], %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "=x"(r), [c] "+m"(csr)
                 : [x] "x"(x), [y] "x"(y), [p] "i"(pred));
    *flags = (uint8_t)(csr & flag_mask);
    // The instruction yields a mask of all ones or all zeros. All ones is a NaN when seen as a
    // double, so the test is made on the integer bits.
    return bits(r) != 0;
}
template <int pred> inline int cmpss(uint32_t a, uint32_t b, uint8_t *flags)
{
    uint32_t csr = mxcsr_for(0);
    float x = f(a), y = f(b), r;
    asm volatile("ldmxcsr %[c]\n\tvcmpss %[p], %[y], %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "=x"(r), [c] "+m"(csr)
                 : [x] "x"(x), [y] "x"(y), [p] "i"(pred));
    *flags = (uint8_t)(csr & flag_mask);
    // As in cmpsd, the mask is reduced to 1 or 0. The quiet predicates set invalid only for a
    // signalling NaN, the signalling ones for a quiet NaN too.
    return bits(r) != 0;
}

// Three-way comparison through comisd (signalling) or ucomisd (quiet).
inline int three_way(bool z, bool p, bool c) { return p ? 2 : z ? 0 : c ? -1 : 1; }
template <bool signalling> inline int comisd(uint64_t a, uint64_t b, uint8_t *flags)
{
    uint32_t csr = mxcsr_for(0);
    double x = d(a), y = d(b);
    // Receive ZF, PF and CF directly through the compiler's flag-output constraints. This works
    // because stmxcsr, which runs after the comparison, does not change EFLAGS.
    bool z, p, c;
    if (signalling) {
        asm volatile("ldmxcsr %[c]\n\tcomisd %[y], %[x]\n\tstmxcsr %[c]"
                     : [c] "+m"(csr), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [x] "x"(x), [y] "x"(y));
    } else {
        asm volatile("ldmxcsr %[c]\n\tucomisd %[y], %[x]\n\tstmxcsr %[c]"
                     : [c] "+m"(csr), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [x] "x"(x), [y] "x"(y));
    }
    *flags = (uint8_t)(csr & flag_mask);
    // An unordered result sets all three flags, so three_way has to test parity first; otherwise a
    // NaN would look equal. For a = 1.0 and b = 2.0 only the carry is set, giving -1; with a NaN
    // on either side the answer is 2.
    return three_way(z, p, c);
}
template <bool signalling> inline int comiss(uint32_t a, uint32_t b, uint8_t *flags)
{
    uint32_t csr = mxcsr_for(0);
    float x = f(a), y = f(b);
    bool z, p, c;
    // Both branches give the same ordering and differ only in flags: comiss raises invalid for a
    // quiet NaN as well, ucomiss only for a signalling one.
    if (signalling) {
        asm volatile("ldmxcsr %[c]\n\tcomiss %[y], %[x]\n\tstmxcsr %[c]"
                     : [c] "+m"(csr), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [x] "x"(x), [y] "x"(y));
    } else {
        asm volatile("ldmxcsr %[c]\n\tucomiss %[y], %[x]\n\tstmxcsr %[c]"
                     : [c] "+m"(csr), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [x] "x"(x), [y] "x"(y));
    }
    *flags = (uint8_t)(csr & flag_mask);
    return three_way(z, p, c);
}

// Fused multiply-add, c = ±(a*b) ± c: negc selects vfmsub, negp vfnmadd.
#define HOST_FMA(name, insn, T, B)                                                             \
    inline R##B name(uint##B##_t a, uint##B##_t b, uint##B##_t c, int mode)                    \
    {                                                                                          \
        uint32_t csr = mxcsr_for(mode);                                                        \
        T x = T##_of(a), y = T##_of(b), z = T##_of(c);                                         \
        asm volatile("ldmxcsr %[c]\n\t" insn " %[y], %[x], %[z]\n\tstmxcsr %[c]"              \
                     : [z] "+x"(z), [c] "+m"(csr)                                              \
                     : [x] "x"(x), [y] "x"(y));                                                \
        return {bits(z), (uint8_t)(csr & flag_mask)};                                          \
    }
// The 231 form multiplies the two sources and adds the destination, so z starts as the addend c
// and ends as the result. Product and sum are rounded once, together, which a mulsd followed by an
// addsd would not reproduce.
HOST_FMA(fmadd_sd, "vfmadd231sd", double, 64)
HOST_FMA(fmsub_sd, "vfmsub231sd", double, 64)
HOST_FMA(fnmadd_sd, "vfnmadd231sd", double, 64)
HOST_FMA(fnmsub_sd, "vfnmsub231sd", double, 64)
HOST_FMA(fmadd_ss, "vfmadd231ss", float, 32)
HOST_FMA(fmsub_ss, "vfmsub231ss", float, 32)
HOST_FMA(fnmadd_ss, "vfnmadd231ss", float, 32)
HOST_FMA(fnmsub_ss, "vfnmsub231ss", float, 32)
#undef HOST_FMA

inline R64 fma_sd(uint64_t a, uint64_t b, uint64_t c, int negc, int negp, int mode)
{
    // The combined case must come first, or the negc test below would catch it and lose the
    // negated product. With a = 2, b = 3, c = 1 the results are 7 for neither flag, 5 for negc, -5
    // for negp and -7 for both. Each has its own instruction because negating a finished result
    // would reverse the upward and downward modes.
    if (negc && negp) {
        return fnmsub_sd(a, b, c, mode);
    }
    if (negc) {
        return fmsub_sd(a, b, c, mode);
    }
    if (negp) {
        return fnmadd_sd(a, b, c, mode);
    }
    return fmadd_sd(a, b, c, mode);
}
inline R32 fma_ss(uint32_t a, uint32_t b, uint32_t c, int negc, int negp, int mode)
{
    // Same selection order as fma_sd: both flags first, then each one alone.
    if (negc && negp) {
        return fnmsub_ss(a, b, c, mode);
    }
    if (negc) {
        return fmsub_ss(a, b, c, mode);
    }
    if (negp) {
        return fnmadd_ss(a, b, c, mode);
    }
    return fmadd_ss(a, b, c, mode);
}

// F16C: single to half with the rounding mode in the immediate, and back.
template <int mode> inline uint16_t cvtps2ph_imm(uint32_t a, uint8_t *flags)
{
    // Rounding comes from the immediate: its bit 2, which would defer to MXCSR, is clear for modes
    // 0 to 3. MXCSR is loaded here to clear the flags and mask exceptions.
    uint32_t csr = mxcsr_for(0);
    float x = f(a), r;
    asm volatile("ldmxcsr %[c]\n\tvcvtps2ph %[m], %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "=x"(r), [c] "+m"(csr)
                 : [x] "x"(x), [m] "i"(mode));
    *flags = (uint8_t)(csr & flag_mask);
    // The half-precision result of the first lane sits in the low 16 bits of the packed result, so
    // the mask isolates it. For example, 0x3F800000 (1.0f) gives 0x3C00.
    return (uint16_t)(bits(r) & 0xFFFF);
}
inline uint16_t cvtps2ph(uint32_t a, int mode, uint8_t *flags)
{
    // The instruction needs its rounding mode at compile time, so the run-time value is mapped to
    // one of four instantiations. Anything other than 0, 1 or 2 is treated as 3, toward zero.
    switch (mode) {
    case 0: return cvtps2ph_imm<0>(a, flags);
    case 1: return cvtps2ph_imm<1>(a, flags);
    case 2: return cvtps2ph_imm<2>(a, flags);
    default: return cvtps2ph_imm<3>(a, flags);
    }
}
inline uint32_t cvtph2ps(uint16_t a, uint8_t *flags)
{
    uint32_t csr = mxcsr_for(0);
    // a widens to 32 bits with a zero upper half, so the half-precision value lands in the lowest
    // lane and the lane next to it holds +0. Each half-precision number fits a single exactly, so
    // no mode parameter is needed.
    float x = f(a), r;
    asm volatile("ldmxcsr %[c]\n\tvcvtph2ps %[x], %[r]\n\tstmxcsr %[c]"
                 : [r] "=x"(r), [c] "+m"(csr)
                 : [x] "x"(x));
    *flags = (uint8_t)(csr & flag_mask);
    return bits(r);
}

// x87. Operands and results go through memory as 80-bit records; the control
// word selects precision (24, 53 or 64 bits) and rounding, all exceptions masked.
struct X80 {
    // The 64-bit significand, with its integer bit stored explicitly: 1.0 has low =
    // 0x8000000000000000 and high = 0x3FFF.
    uint64_t low;
    // Sign in bit 15, exponent with bias 16383 in the lower 15 bits.
    uint16_t high;
    // Fills the record to 16 bytes. fldt and fstpt access only the first 10, so a result keeps the
    // zeros its X80 r{} initialiser put here.
    uint16_t pad[3];
};
// x87 counterpart of R64 and R32; flags holds the low bits of the status word, masked in the same
// way.
struct RX80 {
    X80 v;
    uint8_t flags;
};

inline uint16_t x87_control(int precision_bits, int mode)
{
    // Precision-control field: 0 is 24 bits, 2 is 53 and 3 is 64, while 1 is reserved. Any
    // argument other than 24 or 53 selects the full 64 bits.
    int pc = precision_bits == 24 ? 0 : precision_bits == 53 ? 2 : 3;
    // 0x3F masks all six exceptions, precision goes to bits 8-9 and rounding to bits 10-11. For 53
    // bits and mode 1 this is 0x3F | 0x200 | 0x400 = 0x63F.
    return (uint16_t)(0x3F | (pc << 8) | (mode << 10));
}
// 64-bit precision, round to nearest, all exceptions masked. The x87 blocks reload it as their
// last step, so the precision and mode under test do not reach later x87 code such as long double
// arithmetic.
constexpr uint16_t x87_default_control = 0x037F;

// b is loaded before a, which leaves a in st(0) and b in st(1). fnclex then clears old flags, so
// the status word read after body describes that operation alone. fstpt stores and pops the result
// and the last fstp drops b: the register stack has only eight entries and must end each block as
// it began.
#define HOST_X87_BINARY(name, body)                                                            \
    inline RX80 name(X80 a, X80 b, int precision_bits, int mode)                               \
    {                                                                                          \
        uint16_t cw = x87_control(precision_bits, mode), cw0 = x87_default_control, sw;       \
        X80 r{};                                                                               \
        asm volatile("fldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\tfnclex\n\t" body               \
                     "\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[cw0]"          \
                     : [r] "=m"(r), [sw] "=m"(sw)                                              \
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw), [cw0] "m"(cw0)                    \
                     : "ax", "cc", "st", "st(1)");                                             \
        return {r, (uint8_t)(sw & flag_mask)};                                                 \
    }
// The arithmetic bodies compute st(0) op st(1), that is a op b. fprem1 may reduce only partly and
// then sets C2 (0x400 in the status word), so it loops until that bit clears; this is why ax is
// clobbered. fscale multiplies a by two to the truncated b, so a = 3 and b = 2.7 give 12.
// Precision control acts on the four arithmetic operations but not on fprem1 or fscale.
HOST_X87_BINARY(fadd, "fadd %%st(1), %%st")
HOST_X87_BINARY(fsub, "fsub %%st(1), %%st")
HOST_X87_BINARY(fmul, "fmul %%st(1), %%st")
HOST_X87_BINARY(fdiv, "fdiv %%st(1), %%st")
HOST_X87_BINARY(fprem1, "1: fprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b")
HOST_X87_BINARY(fscale, "fscale")
#undef HOST_X87_BINARY

#define HOST_X87_UNARY(name, body)                                                             \
    inline RX80 name(X80 a, int precision_bits, int mode)                                      \
    {                                                                                          \
        uint16_t cw = x87_control(precision_bits, mode), cw0 = x87_default_control, sw;       \
        X80 r{};                                                                               \
        asm volatile("fldcw %[cw]\n\tfldt %[a]\n\tfnclex\n\t" body                             \
                     "\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[cw0]"                          \
                     : [r] "=m"(r), [sw] "=m"(sw)                                              \
                     : [a] "m"(a), [cw] "m"(cw), [cw0] "m"(cw0)                                \
                     : "cc", "st");                                                            \
        return {r, (uint8_t)(sw & flag_mask)};                                                 \
    }
HOST_X87_UNARY(fsqrt, "fsqrt")
HOST_X87_UNARY(frndint, "frndint")
#undef HOST_X87_UNARY

// Stores of st(0) in a narrower format: fistp (rounding), fisttp (truncating),
// fstp m32 / m64. The 80-bit load itself raises nothing.
#define HOST_X87_STORE(name, insn, T)                                                          \
    inline T name(X80 a, int mode, uint8_t *flags)                                             \
    {                                                                                          \
        uint16_t cw = x87_control(64, mode), cw0 = x87_default_control, sw;                   \
        T r{};                                                                                 \
        asm volatile("fldcw %[cw]\n\tfldt %[a]\n\tfnclex\n\t" insn " %[r]"                     \
                     "\n\tfnstsw %[sw]\n\tfldcw %[cw0]"                                        \
                     : [r] "=m"(r), [sw] "=m"(sw)                                              \
                     : [a] "m"(a), [cw] "m"(cw), [cw0] "m"(cw0)                                \
                     : "cc", "st");                                                            \
        *flags = (uint8_t)(sw & flag_mask);                                                    \
        return r;                                                                              \
    }
HOST_X87_STORE(fistp32, "fistpl", int32_t)
HOST_X87_STORE(fistp64, "fistpll", int64_t)
HOST_X87_STORE(fisttp32, "fisttpl", int32_t)
HOST_X87_STORE(fisttp64, "fisttpll", int64_t)
HOST_X87_STORE(fstp32, "fstps", uint32_t)
HOST_X87_STORE(fstp64, "fstpl", uint64_t)
#undef HOST_X87_STORE

// Loads into the 80-bit format: fld m32 / m64 (a signalling NaN raises invalid).
#define HOST_X87_LOAD(name, insn, T)                                                           \
    inline RX80 name(T a)                                                                      \
    {                                                                                          \
        uint16_t cw = x87_control(64, 0), cw0 = x87_default_control, sw;                      \
        X80 r{};                                                                               \
        asm volatile("fldcw %[cw]\n\tfnclex\n\t" insn " %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]"   \
                     "\n\tfldcw %[cw0]"                                                        \
                     : [r] "=m"(r), [sw] "=m"(sw)                                              \
                     : [a] "m"(a), [cw] "m"(cw), [cw0] "m"(cw0)                                \
                     : "cc", "st");                                                            \
        return {r, (uint8_t)(sw & flag_mask)};                                                 \
    }
HOST_X87_LOAD(flds, "flds", uint32_t)
HOST_X87_LOAD(fldl, "fldl", uint64_t)
HOST_X87_LOAD(fild32, "fildl", int32_t)
HOST_X87_LOAD(fild64, "fildll", int64_t)
#undef HOST_X87_LOAD

// Ordered/unordered comparison of st(0) = a with st(1) = b.
template <bool signalling> inline int fcomi(X80 a, X80 b, uint8_t *flags)
{
    uint16_t cw = x87_control(64, 0), cw0 = x87_default_control, sw;
    // fcomip and fucomip report through ZF, PF and CF with the same encoding as comisd, so
    // three_way serves here too. The x87 instructions that follow the comparison leave EFLAGS
    // alone.
    bool z, p, c;
    // The comparison pops a and the following fstp drops b, leaving the stack balanced. The
    // signalling form raises invalid for a quiet NaN as well, the other one does not.
    if (signalling) {
        asm volatile("fldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\tfnclex\n\tfcomip %%st(1), %%st"
                     "\n\tfnstsw %[sw]\n\tfstp %%st(0)\n\tfldcw %[cw0]"
                     : [sw] "=m"(sw), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw), [cw0] "m"(cw0)
                     : "st", "st(1)");
    } else {
        asm volatile("fldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\tfnclex\n\tfucomip %%st(1), %%st"
                     "\n\tfnstsw %[sw]\n\tfstp %%st(0)\n\tfldcw %[cw0]"
                     : [sw] "=m"(sw), "=@ccz"(z), "=@ccp"(p), "=@ccc"(c)
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw), [cw0] "m"(cw0)
                     : "st", "st(1)");
    }
    *flags = (uint8_t)(sw & flag_mask);
    return three_way(z, p, c);
}

// MXCSR access for library code that reads and raises through it (the
// __float128 routines of libgcc).
inline void set_mxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v) : "memory"); }
// Returns the whole register, control bits included, so apply flag_mask before comparing flags. To
// measure a library call, load mxcsr_for(mode) with set_mxcsr first, which also clears the sticky
// flags, then read here. The memory clobbers keep the compiler from moving memory accesses across
// either step, but do not pin arithmetic held purely in registers.
inline uint32_t get_mxcsr()
{
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}

} // namespace host
