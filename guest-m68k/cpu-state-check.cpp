// Compile-time checks of the CPU state layout that generated code relies on.
#include "guest-m68k/cpu-state.h"

#include "engine/translation-cache.h"

// The block flags the front end puts into a flags word are those the jump
// cache gives a slot bit.
static_assert((SR_S | 0x40 | 0xF | TB_FLAG_FP_USUAL | TB_FLAG_SINGLE_STEP) == TB_FLAGS_BITS,
              "block flags of the front end");

static_assert(offsetof(M68kCpuState, dregs) == 0, "reset clears from D0");
static_assert(sizeof(FloatStatus) == 7, "seven one-byte fields");
