// Weak stand-in for the debugger stub's gdb_add_register_set, so that CPU
// creation links before the stub lands. The stub's definition overrides it;
// delete this file (and cpu-pending-hooks.h) when the stub lands.
#include "guest-m68k/cpu-pending-hooks.h"

extern "C" __attribute__((weak)) void gdb_add_register_set(M68kCpuState *env,
                                                           GdbRegisterAccessor read_register,
                                                           GdbRegisterAccessor write_register,
                                                           int num_regs, const char *xml_name,
                                                           int expected_first)
{
}
