// Debug-log access of the code generator.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// Temporary stand-in until the support library's debug log is available.
static inline int32_t tcg_log_mask() { return 0; }
__attribute__((format(printf, 1, 2))) static inline void tcg_log_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}
