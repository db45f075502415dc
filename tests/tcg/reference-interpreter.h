// Reference interpreter of op semantics: runs an op stream directly, with the
// globals read from and written to the env record and guest memory at
// guest_mem. Independent of the optimiser and the back end.
#pragma once

#include <cstdint>

#include "tests/tcg/harness.h"

namespace tcgtest {

// Returns the exit value of the block's exit_tb. A guest access that reaches
// guest_limit or beyond faults: the run stops before it, returns 0 and stores
// the access's op index in *fault_op (left alone when nothing faults).
uintptr_t interpret(const OpStream &stream, HarnessEnv *env, uint8_t *guest_mem,
                    uint64_t guest_limit = UINT64_MAX, int *fault_op = nullptr);

// Signed divisions of INT_MIN by -1 that interpret has run.
extern long interpreted_wrapped_divides;

} // namespace tcgtest
