// Code-generation driver (being filled in).
#include "tcg/tcg-internal.h"

extern "C" int codegen_generate(TcgContext *s, uint8_t *code) { codegen_fatal("tcg/tcg"); }
extern "C" int codegen_search_pc(TcgContext *s, uint8_t *code, long offset) { return -1; }
extern "C" void profiler_dump(FILE *f, int (*print)(FILE *f, const char *format, ...))
{
    print(f, "[TCG profiler not compiled]\n");
}
