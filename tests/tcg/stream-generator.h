// The random op streams of the code generator's differential tests
// (random-stream-test.cpp): one block per seed over the harness's globals,
// locals and temps, the same for the same seed and settings.
#pragma once

#include <cstdint>

#include "tests/tcg/harness.h"

namespace tcgtest {

// The compares mode that also writes merges of low bits followed by
// extensions, and compares of equal operands or with a constant first.
constexpr int kBitPatterns = 3;

// Settings of the streams, which a test sets before it generates them.

// The 32-bit global that streams treat as a 0/1 flag (TEMP_BOOLEAN), or -1:
// setconds into it are frequent, every other write of it goes to the global
// before it instead (see retarget_flag_writes), and it starts as 0 or 1.
extern int flag_global;

// Set while a test runs streams whose guest addresses are often a value plus
// a constant, which the code generator folds into the accesses.
extern bool folded_addresses;

// Whether streams are full of signed divisions that wrap (see wrapping_divide).
extern bool wrapping_divides;

// Whether streams are full of register lists moved to or from guest memory
// (see register_list), and of copies that an op then changes in place (see
// copied_operand).
extern bool register_lists;
extern bool copied_operands;
// Whether streams are full of globals changed by one op (see update_global).
extern bool global_updates;

// Writes the stream of seed into the op buffers (the block started).
// With faults, some guest accesses go to the guard page above guest memory.
// With compares, results of ops are also compared with 0 right after them;
// with 2, 32-bit sums and differences with a constant are also compared
// with the bound that their carry or borrow answers (or a near one).
// With side_exit, a conditional branch before the end jumps past it.
// With copy_chains, many temps are copies of globals (see copies).
// With address_chains, many values are sums of shifted values, other
// values and constants (see address_chain).
void generate_stream(Harness &h, uint64_t seed, bool faults, int compares, bool side_exit, bool copy_chains,
                     bool address_chains);

} // namespace tcgtest
