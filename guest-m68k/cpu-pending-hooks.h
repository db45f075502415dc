// Functions that CPU creation and reset call in other parts of the program
// (the translator, the debugger stub) which have not landed yet. Each
// declaration here goes away, in favour of its owner's header, when the
// owner's definition lands; cpu-pending-hooks.cpp holds weak stand-ins (also
// for the CPU registry's and the translator's functions declared in engine/).
#pragma once

#include <cstdint>
#include <cstdio>

#include "guest-m68k/cpu-state.h"

// Translator (landed).
#include "guest-m68k/cc-flags.h"
#include "guest-m68k/translate-entry.h"

// Debugger stub: an extra register set offered to the debugger.
typedef int (*GdbRegisterAccessor)(M68kCpuState *env, uint8_t *buf, int n);
extern "C" void gdb_add_register_set(M68kCpuState *env, GdbRegisterAccessor read_register,
                                     GdbRegisterAccessor write_register, int num_regs,
                                     const char *xml_name, int expected_first);
