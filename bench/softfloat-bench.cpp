// Double-precision add, mul, div, sqrt and fused multiply-add: the soft-float
// operations against the host's SSE/FMA instructions, in operations per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "softfloat/softfloat.h"

namespace {

// Measures each operation twice over the same 1024 operands, once through the soft-float function
// and once through a single host instruction. Each benchmark builds its operands from fixed seeds
// before the timed loop, and the soft and host versions of an operation use the same seeds, so
// their rates are comparable. No operation takes the result of an earlier one as an operand, so
// the host figures show throughput rather than latency.
constexpr size_t count = 1024;

// Normal operands between 2^-64 and 2^64 of either sign, from a fixed seed.
std::vector<uint64_t> operands(uint64_t seed)
{
    std::vector<uint64_t> v(count);
    uint64_t s = seed;
    for (uint64_t &x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The biased exponent runs from 959 to 1086, so no operand is zero, subnormal, infinite or
        // NaN, and sums, products and quotients stay well inside the normal range, apart from
        // exact cancellation.
        uint64_t exp = 1023 - 64 + ((s >> 33) % 128);
        // The mask keeps the sign and the 52 fraction bits of s and clears the exponent field for
        // the new one.
        x = (s & 0x800FFFFFFFFFFFFFULL) | (exp << 52);
    }
    return v;
}

// Clears the sign bit, since the square root of a negative operand would be an invalid operation
// giving NaN and would time a special case.
std::vector<uint64_t> positive(std::vector<uint64_t> v)
{
    for (uint64_t &x : v) {
        x &= ~0x8000000000000000ULL;
    }
    return v;
}

// Reinterprets the bits instead of converting the integer: 0x3FF0000000000000 becomes 1.0.
double as_double(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

template <class Op> void soft_binary(benchmark::State &state, Op op)
{
    auto a = operands(1), b = operands(2);
    FloatStatus st{};
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(op(a[i], b[i], &st));
        }
    }
    // One iteration covers the whole array, so the count is multiplied in to make the reported
    // rate one of single operations.
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}

// A macro, because the instruction name has to be a string literal in the asm template. The
// operands are in AT&T order, source first, so x becomes x op y; for divsd that is a[i] / b[i].
// The volatile asm keeps the compiler from folding or vectorising the operation.
#define HOST_BINARY(name, insn)                                                                    \
    void name(benchmark::State &state)                                                             \
    {                                                                                              \
        auto a = operands(1), b = operands(2);                                                     \
        for (auto _ : state) {                                                                     \
            for (size_t i = 0; i < count; ++i) {                                                   \
                double x = as_double(a[i]), y = as_double(b[i]);                                   \
                asm volatile(insn " %[y], %[x]" : [x] "+x"(x) : [y] "x"(y));                      \
                benchmark::DoNotOptimize(x);                                                       \
            }                                                                                      \
        }                                                                                          \
        state.SetItemsProcessed((int64_t)state.iterations() * count);                              \
    }

HOST_BINARY(host_add, "addsd")
HOST_BINARY(host_mul, "mulsd")
HOST_BINARY(host_div, "divsd")

void soft_add(benchmark::State &state) { soft_binary(state, float64_add); }
void soft_mul(benchmark::State &state) { soft_binary(state, float64_mul); }
void soft_div(benchmark::State &state) { soft_binary(state, float64_div); }

void soft_sqrt(benchmark::State &state)
{
    auto a = positive(operands(3));
    FloatStatus st{};
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(float64_sqrt(a[i], &st));
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}

void host_sqrt(benchmark::State &state)
{
    auto a = positive(operands(3));
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            double x = as_double(a[i]), r = 0;
            // sqrtsd leaves the upper half of its destination unchanged, so r is declared as read
            // and written; setting it to 0 each time avoids a dependency on the previous result.
            asm volatile("sqrtsd %[x], %[r]" : [r] "+x"(r) : [x] "x"(x));
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}

void soft_muladd(benchmark::State &state)
{
    auto a = operands(4), b = operands(5), c = operands(6);
    FloatStatus st{};
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(float64_muladd(a[i], b[i], c[i], 0, &st));
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}

void host_muladd(benchmark::State &state)
{
    auto a = operands(4), b = operands(5), c = operands(6);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            double x = as_double(a[i]), y = as_double(b[i]), z = as_double(c[i]);
            // The 231 form computes z = x * y + z. It needs a host with FMA; elsewhere the
            // instruction faults.
            asm volatile("vfmadd231sd %[y], %[x], %[z]" : [z] "+x"(z) : [x] "x"(x), [y] "x"(y));
            benchmark::DoNotOptimize(z);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}

} // namespace

BENCHMARK(soft_add);
BENCHMARK(host_add);
BENCHMARK(soft_mul);
BENCHMARK(host_mul);
BENCHMARK(soft_div);
BENCHMARK(host_div);
BENCHMARK(soft_sqrt);
BENCHMARK(host_sqrt);
BENCHMARK(soft_muladd);
BENCHMARK(host_muladd);

BENCHMARK_MAIN();
