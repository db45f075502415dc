/*
 * Reports a failed check on stderr and aborts; stdout is flushed first because abort need not
 * write out buffered output.
 */
#include "util/zorv-assert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void zorv_assert_fail(const char *condition, const char *source, int line,
                                 const char *function)
{
    fflush(stdout);
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", source, line, function, condition);
    abort();
}

extern "C" void zorv_codegen_fatal(const char *source, int line)
{
    fflush(stdout);
    fprintf(stderr, "%s:%d: tcg fatal error\n", source, line);
    abort();
}
