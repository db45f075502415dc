// The debugger stub's side of CPU creation: an FPU model offers its FPU
// registers to the debugger as an extra register set. The stub has not landed
// yet; its header takes this declaration over when it does, and the weak
// stand-in in cpu-pending-hooks.cpp goes away.
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"

typedef int (*GdbRegisterAccessor)(M68kCpuState *env, uint8_t *buf, int n);
extern "C" void gdb_add_register_set(M68kCpuState *env, GdbRegisterAccessor read_register,
                                     GdbRegisterAccessor write_register, int num_regs,
                                     const char *xml_name, int expected_first);
