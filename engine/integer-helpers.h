// Integer runtime helpers for operations that generated code could delegate
// to the host. The back end emits division, remainder and 64-bit shifts
// inline, so no op stream calls these; they stay as plain host functions.
//
// Division: a zero divisor, and for the signed forms the most negative value
// divided by -1, are outside the domain (the caller checks).
#pragma once

#include <cstdint>

extern "C" {
int32_t helper_div_i32(int32_t a, int32_t b);
int32_t helper_rem_i32(int32_t a, int32_t b);
uint32_t helper_divu_i32(uint32_t a, uint32_t b);
uint32_t helper_remu_i32(uint32_t a, uint32_t b);
uint64_t helper_shl_i64(uint64_t a, uint64_t count);
uint64_t helper_shr_i64(uint64_t a, uint64_t count);
int64_t helper_sar_i64(int64_t a, uint64_t count);
int64_t helper_div_i64(int64_t a, int64_t b);
int64_t helper_rem_i64(int64_t a, int64_t b);
uint64_t helper_divu_i64(uint64_t a, uint64_t b);
uint64_t helper_remu_i64(uint64_t a, uint64_t b);
}
