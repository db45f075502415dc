// Helpers of the ColdFire MAC/EMAC unit called from generated code. They keep
// their C names and are exported so that they appear in the dynamic symbol
// table. n names an accumulator (0-3); p names the pair ACCp, ACCp+1 (0 or 2).
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

// MACSR bits.
enum : uint32_t {
    MACSR_EV = 0x1,
    MACSR_V = 0x2,
    MACSR_Z = 0x4,
    MACSR_N = 0x8,
    MACSR_FLAGS = 0xF,
    MACSR_RT = 0x10,  // round the dropped fraction bits
    MACSR_FI = 0x20,  // fractional mode
    MACSR_SU = 0x40,  // signed mode
    MACSR_OMC = 0x80, // saturate on overflow
    MACSR_PAV0 = 0x100,
    MACSR_PAV_ALL = 0xF00,
};

constexpr uint32_t macsr_pav(int n) { return MACSR_PAV0 << n; }

extern "C" {
int64_t helper_macmuls(M68kCpuState *env, uint32_t a, uint32_t b);
int64_t helper_macmulu(M68kCpuState *env, uint32_t a, uint32_t b);
int64_t helper_macmulf(M68kCpuState *env, uint32_t a, uint32_t b);
void helper_macsats(M68kCpuState *env, uint32_t n);
void helper_macsatf(M68kCpuState *env, uint32_t n);
void helper_macsatu(M68kCpuState *env, uint32_t n);
void helper_mac_set_flags(M68kCpuState *env, uint32_t n);
void helper_mac_move(M68kCpuState *env, uint32_t d, uint32_t s);
void helper_set_macsr(M68kCpuState *env, uint32_t value);
uint32_t helper_get_macf(M68kCpuState *env, int64_t v);
uint32_t helper_get_macs(int64_t v);
uint32_t helper_get_macu(int64_t v);
uint32_t helper_get_mac_exti(M68kCpuState *env, uint32_t p);
uint32_t helper_get_mac_extf(M68kCpuState *env, uint32_t p);
void helper_set_mac_exts(M68kCpuState *env, uint32_t value, uint32_t p);
void helper_set_mac_extu(M68kCpuState *env, uint32_t value, uint32_t p);
void helper_set_mac_extf(M68kCpuState *env, uint32_t value, uint32_t p);
}

// Registers the MAC helpers with the code generator (names for op dumps).
void m68k_mac_helpers_register();
