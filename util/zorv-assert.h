// Internal invariants of the emulator.
//
// zorv_assert(cond) aborts with the source name, line and condition when cond is
// false. A translation unit may define ZORV_ASSERT_SOURCE before including this
// header to print a short source name ("zorv-error", "zjson", ...) instead of
// the path of the file.
#pragma once

#include <cstdarg>

#ifndef ZORV_ASSERT_SOURCE
#define ZORV_ASSERT_SOURCE __FILE__
#endif

extern "C" {
[[noreturn]] void zorv_assert_fail(const char *condition, const char *source, int line,
                                   const char *function);
// Prints "<source>:<line>: tcg fatal error\n" on stderr and aborts.
[[noreturn]] void zorv_codegen_fatal(const char *source, int line);
}

#define zorv_assert(cond)                                                            \
    ((cond) ? static_cast<void>(0)                                                   \
            : zorv_assert_fail(#cond, ZORV_ASSERT_SOURCE, __LINE__, __func__))

#define zorv_unreachable() zorv_assert_fail("unreachable", ZORV_ASSERT_SOURCE, __LINE__, __func__)
