// Semihosting: host services the guest requests with HALT, D0 naming the
// request and D1 pointing to its argument block; each file request is served
// by the host or forwarded to an attached debugger as a GDB File-I/O request.
#pragma once

#include <cstdint>

#include "gdbstub/gdbstub.h"

struct stat;

extern "C" {
void m68k_semihosting_call(M68kCpuState *env, uint32_t request);
void semihosting_debugger_reply(M68kCpuState *env, uint32_t result, uint32_t error);
// The 64-byte GDB File-I/O stat record at address, when it is writable.
bool semihosting_store_stat(uint32_t address, const struct stat *st);
}
