// Integer runtime helpers called from generated ColdFire code. They keep their
// C names and are exported so that they appear in the dynamic symbol table.
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

extern "C" {
void helper_flush_flags(M68kCpuState *env, uint32_t cc_op);
uint32_t helper_xflag_lt(uint32_t a, uint32_t b);
uint32_t helper_addx_cc(M68kCpuState *env, uint32_t a, uint32_t b);
uint32_t helper_subx_cc(M68kCpuState *env, uint32_t a, uint32_t b);
uint32_t helper_shl_cc(M68kCpuState *env, uint32_t value, uint32_t count);
uint32_t helper_shr_cc(M68kCpuState *env, uint32_t value, uint32_t count);
uint32_t helper_sar_cc(M68kCpuState *env, uint32_t value, uint32_t count);
uint32_t helper_bitrev(uint32_t value);
uint32_t helper_ff1(uint32_t value);
uint32_t helper_sats(uint32_t value, uint32_t ccr);
void helper_divu(M68kCpuState *env, uint32_t word_form);
void helper_divs(M68kCpuState *env, uint32_t word_form);
void helper_set_sr(M68kCpuState *env, uint32_t value);
void helper_movec(M68kCpuState *env, uint32_t reg, uint32_t value);
[[noreturn]] void helper_raise_exception(uint32_t number);
// TAS on memory: sets bit 7 of the byte at address as one host atomic
// operation and returns the old byte sign-extended; an inaccessible byte
// raises the access fault.
uint32_t helper_tas(M68kCpuState *env, uint32_t address);
}

// Raise path of the helpers: exception_index := number of the running CPU,
// then leave the execution loop. Only valid from generated code.
[[noreturn]] void m68k_raise_exception_index(int32_t number);

// Engine hooks.
extern "C" {
int m68k_mmu_fault_record(M68kCpuState *env, uint32_t address, int is_write, int mmu_index);
void m68k_hardirq_user_stub(M68kCpuState *env);
void m68k_interrupt_user_stub(M68kCpuState *env);
}
