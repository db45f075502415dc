// Float helpers of the ColdFire FPU.
#include "guest-m68k/fpu-helpers.h"

#include "softfloat/softfloat.h"
#include "tcg/tcg.h"

#define ZORV_EXPORT __attribute__((visibility("default"), used))

namespace {

constexpr uint64_t F64_SIGN = 0x8000000000000000ull;

bool f64_is_nan(uint64_t a) { return (a & ~F64_SIGN) > 0x7FF0000000000000ull; }

// FPSR accrued-exception bits and the soft-float flags they stand for.
struct FpsrFlag {
    uint32_t fpsr_bit;
    uint8_t float_flag;
};
constexpr FpsrFlag kFpsrFlags[] = {
    {0x80, float_flag_invalid},   {0x40, float_flag_overflow}, {0x20, float_flag_underflow},
    {0x10, float_flag_divbyzero}, {0x08, float_flag_inexact},
};

// The host's SSE2 arithmetic gives the same correctly rounded double as the
// soft-float operations when rounding is to nearest-even, nothing is flushed
// to zero, and the result is finite and normal with an exponent of at least
// 2^-1021: then no NaN rule, overflow or underflow (under either tininess
// rule) is involved, and the only flag the operation can raise is inexact,
// which the host reports in MXCSR. Everything else (and any other status
// setting) goes to soft-float. Returns false when the soft-float path must
// compute the result.
enum HostOp { HOST_ADD, HOST_SUB, HOST_MUL, HOST_DIV, HOST_SQRT };

bool host_fast_path_usable(const FloatStatus &status)
{
    return status.rounding_mode == float_round_nearest_even && !status.flush_to_zero &&
           !status.flush_inputs_to_zero;
}

template <HostOp op>
bool host_f64(FloatStatus &status, uint64_t a, uint64_t b, uint64_t *out)
{
    if (!host_fast_path_usable(status)) {
        return false;
    }
    constexpr uint32_t kDefaultMxcsr = 0x1F80; // all exceptions masked, nearest, no FTZ/DAZ
    constexpr uint32_t kInexact = 0x20;
    uint32_t saved;
    uint32_t after;
    uint32_t clean = kDefaultMxcsr;
    double x;
    double y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    asm volatile("stmxcsr %0" : "=m"(saved));
    asm volatile("ldmxcsr %0" : : "m"(clean));
    switch (op) {
    case HOST_ADD:
        asm volatile("addsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case HOST_SUB:
        asm volatile("subsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case HOST_MUL:
        asm volatile("mulsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case HOST_DIV:
        asm volatile("divsd %1, %0" : "+x"(x) : "x"(y));
        break;
    case HOST_SQRT:
        asm volatile("sqrtsd %0, %0" : "+x"(x));
        break;
    }
    asm volatile("stmxcsr %0" : "=m"(after));
    asm volatile("ldmxcsr %0" : : "m"(saved));
    uint64_t r;
    __builtin_memcpy(&r, &x, sizeof r);
    uint32_t exponent = static_cast<uint32_t>(r >> 52) & 0x7FF;
    if (exponent < 2 || exponent == 0x7FF) {
        return false;
    }
    if (after & kInexact) {
        status.exception_flags |= float_flag_inexact;
    }
    *out = r;
    return true;
}

} // namespace

extern "C" {

ZORV_EXPORT uint32_t helper_f64_to_i32(M68kCpuState *env, uint64_t a)
{
    return static_cast<uint32_t>(float64_to_int32(a, &env->float_status));
}

ZORV_EXPORT uint32_t helper_f64_to_f32(M68kCpuState *env, uint64_t a)
{
    return float64_to_float32(a, &env->float_status);
}

ZORV_EXPORT uint64_t helper_i32_to_f64(M68kCpuState *, uint32_t n)
{
    return int32_to_float64(static_cast<int32_t>(n));
}

ZORV_EXPORT uint64_t helper_f32_to_f64(M68kCpuState *env, uint32_t a)
{
    return float32_to_float64(a, &env->float_status);
}

ZORV_EXPORT uint64_t helper_iround_f64(M68kCpuState *env, uint64_t a)
{
    return float64_round_to_int(a, &env->float_status);
}

ZORV_EXPORT uint64_t helper_itrunc_f64(M68kCpuState *env, uint64_t a)
{
    return float64_trunc_to_int(a, &env->float_status);
}

ZORV_EXPORT uint64_t helper_sqrt_f64(M68kCpuState *env, uint64_t a)
{
    uint64_t r;
    if (host_f64<HOST_SQRT>(env->float_status, a, 0, &r)) {
        return r;
    }
    return float64_sqrt(a, &env->float_status);
}

ZORV_EXPORT uint64_t helper_abs_f64(uint64_t a) { return a & ~F64_SIGN; }

ZORV_EXPORT uint64_t helper_chs_f64(uint64_t a) { return a ^ F64_SIGN; }

ZORV_EXPORT uint64_t helper_add_f64(M68kCpuState *env, uint64_t a, uint64_t b)
{
    uint64_t r;
    if (host_f64<HOST_ADD>(env->float_status, a, b, &r)) {
        return r;
    }
    return float64_add(a, b, &env->float_status);
}

ZORV_EXPORT uint64_t helper_sub_f64(M68kCpuState *env, uint64_t a, uint64_t b)
{
    uint64_t r;
    if (host_f64<HOST_SUB>(env->float_status, a, b, &r)) {
        return r;
    }
    return float64_sub(a, b, &env->float_status);
}

ZORV_EXPORT uint64_t helper_mul_f64(M68kCpuState *env, uint64_t a, uint64_t b)
{
    uint64_t r;
    if (host_f64<HOST_MUL>(env->float_status, a, b, &r)) {
        return r;
    }
    return float64_mul(a, b, &env->float_status);
}

ZORV_EXPORT uint64_t helper_div_f64(M68kCpuState *env, uint64_t a, uint64_t b)
{
    uint64_t r;
    if (host_f64<HOST_DIV>(env->float_status, a, b, &r)) {
        return r;
    }
    return float64_div(a, b, &env->float_status);
}

// The difference that FBcc tests against zero. Equal infinities give a zero
// (-0 when a is negative) instead of the invalid-operation NaN, so they
// compare equal without raising invalid. A NaN operand, signalling or quiet, leaves the NaN: the
// comparison is unordered (the subtraction raises invalid for a signalling
// one).
ZORV_EXPORT uint64_t helper_sub_cmp_f64(M68kCpuState *env, uint64_t a, uint64_t b)
{
    uint8_t flags = env->float_status.exception_flags;
    uint64_t r = float64_sub(a, b, &env->float_status);
    if (f64_is_nan(r) && !f64_is_nan(a) && !f64_is_nan(b)) {
        env->float_status.exception_flags = flags;
        r = float64_lt_quiet(a, 0, &env->float_status) ? F64_SIGN : 0;
    }
    return r;
}

// -1 less than zero, 0 equal, 1 greater, 2 unordered.
ZORV_EXPORT uint32_t helper_compare_f64(M68kCpuState *env, uint64_t a)
{
    return static_cast<uint32_t>(float64_compare_quiet(a, 0, &env->float_status));
}

ZORV_EXPORT uint32_t helper_get_fpsr(M68kCpuState *env)
{
    uint32_t fpsr = 0;
    for (const FpsrFlag &f : kFpsrFlags) {
        if (env->float_status.exception_flags & f.float_flag) {
            fpsr |= f.fpsr_bit;
        }
    }
    return fpsr;
}

ZORV_EXPORT void helper_set_fpsr(M68kCpuState *env, uint32_t value)
{
    uint8_t flags = 0;
    for (const FpsrFlag &f : kFpsrFlags) {
        if (value & f.fpsr_bit) {
            flags = static_cast<uint8_t>(flags | f.float_flag);
        }
    }
    env->float_status.exception_flags = flags;
}

} // extern "C"

void m68k_fpu_helpers_register()
{
    struct Row {
        const void *function;
        const char *name;
    };
    static const Row kRows[] = {
        {reinterpret_cast<const void *>(helper_f64_to_i32), "f64_to_i32"},
        {reinterpret_cast<const void *>(helper_f64_to_f32), "f64_to_f32"},
        {reinterpret_cast<const void *>(helper_i32_to_f64), "i32_to_f64"},
        {reinterpret_cast<const void *>(helper_f32_to_f64), "f32_to_f64"},
        {reinterpret_cast<const void *>(helper_iround_f64), "iround_f64"},
        {reinterpret_cast<const void *>(helper_itrunc_f64), "itrunc_f64"},
        {reinterpret_cast<const void *>(helper_sqrt_f64), "sqrt_f64"},
        {reinterpret_cast<const void *>(helper_abs_f64), "abs_f64"},
        {reinterpret_cast<const void *>(helper_chs_f64), "chs_f64"},
        {reinterpret_cast<const void *>(helper_add_f64), "add_f64"},
        {reinterpret_cast<const void *>(helper_sub_f64), "sub_f64"},
        {reinterpret_cast<const void *>(helper_mul_f64), "mul_f64"},
        {reinterpret_cast<const void *>(helper_div_f64), "div_f64"},
        {reinterpret_cast<const void *>(helper_sub_cmp_f64), "sub_cmp_f64"},
        {reinterpret_cast<const void *>(helper_compare_f64), "compare_f64"},
        {reinterpret_cast<const void *>(helper_get_fpsr), "get_fpsr"},
        {reinterpret_cast<const void *>(helper_set_fpsr), "set_fpsr"},
    };
    for (const Row &r : kRows) {
        helper_register(r.function, r.name);
    }
}
