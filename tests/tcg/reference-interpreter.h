// Reference interpreter of op semantics: runs an op stream directly, with the
// globals read from and written to the env record and guest memory at
// guest_mem. Independent of the optimiser and the back end.
#pragma once

#include <cstdint>

#include "tests/tcg/harness.h"

namespace tcgtest {

// Returns the exit value of the block's exit_tb.
uintptr_t interpret(const OpStream &stream, HarnessEnv *env, uint8_t *guest_mem);

} // namespace tcgtest
