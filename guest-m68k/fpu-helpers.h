// Float helpers of the ColdFire FPU. Values are IEEE double bit patterns in
// 64-bit arguments, singles and integers in 32-bit ones; every operation gives
// the soft-float library's result and flags under the CPU state's
// float_status (add, sub, mul, div and sqrt take the host's SSE2 arithmetic
// where that is the same).
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

extern "C" {
uint32_t helper_f64_to_i32(M68kCpuState *env, uint64_t a);
uint32_t helper_f64_to_f32(M68kCpuState *env, uint64_t a);
uint64_t helper_i32_to_f64(M68kCpuState *env, uint32_t n);
uint64_t helper_f32_to_f64(M68kCpuState *env, uint32_t a);
uint64_t helper_iround_f64(M68kCpuState *env, uint64_t a);
uint64_t helper_itrunc_f64(M68kCpuState *env, uint64_t a);
uint64_t helper_sqrt_f64(M68kCpuState *env, uint64_t a);
uint64_t helper_abs_f64(uint64_t a);
uint64_t helper_chs_f64(uint64_t a);
uint64_t helper_add_f64(M68kCpuState *env, uint64_t a, uint64_t b);
uint64_t helper_sub_f64(M68kCpuState *env, uint64_t a, uint64_t b);
uint64_t helper_mul_f64(M68kCpuState *env, uint64_t a, uint64_t b);
uint64_t helper_div_f64(M68kCpuState *env, uint64_t a, uint64_t b);
uint64_t helper_sub_cmp_f64(M68kCpuState *env, uint64_t a, uint64_t b);
uint32_t helper_compare_f64(M68kCpuState *env, uint64_t a);
uint32_t helper_get_fpsr(M68kCpuState *env);
void helper_set_fpsr(M68kCpuState *env, uint32_t value);
}

// Registers the float helpers with the code generator (names for op dumps).
void m68k_fpu_helpers_register();
