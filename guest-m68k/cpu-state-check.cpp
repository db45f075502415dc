// Compile-time checks of the CPU state layout that generated code relies on.
#include "guest-m68k/cpu-state.h"

static_assert(offsetof(M68kCpuState, dregs) == 0, "reset clears from D0");
static_assert(sizeof(FloatStatus) == 7, "seven one-byte fields");
