/*
 * Wraps the host's own integer division, remainder and 64-bit shifts as C functions, each a single
 * expression that keeps no state.
 */
#include "engine/integer-helpers.h"

extern "C" {
int32_t helper_div_i32(int32_t a, int32_t b) { return a / b; }
int32_t helper_rem_i32(int32_t a, int32_t b) { return a % b; }
uint32_t helper_divu_i32(uint32_t a, uint32_t b) { return a / b; }
uint32_t helper_remu_i32(uint32_t a, uint32_t b) { return a % b; }
// The mask keeps the count within 0 to 63, since a C++ shift by 64 or more is undefined: 65 shifts
// by 1.
uint64_t helper_shl_i64(uint64_t a, uint64_t count) { return a << (count & 63); }
uint64_t helper_shr_i64(uint64_t a, uint64_t count) { return a >> (count & 63); }
int64_t helper_sar_i64(int64_t a, uint64_t count) { return a >> (count & 63); }
int64_t helper_div_i64(int64_t a, int64_t b) { return a / b; }
int64_t helper_rem_i64(int64_t a, int64_t b) { return a % b; }
uint64_t helper_divu_i64(uint64_t a, uint64_t b) { return a / b; }
uint64_t helper_remu_i64(uint64_t a, uint64_t b) { return a % b; }
}
