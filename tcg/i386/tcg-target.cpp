// x86-64 back end (being filled in).
#include "tcg/tcg-internal.h"

extern "C" {
__attribute__((used, aligned(32))) uint8_t code_gen_prologue[TCG_PROLOGUE_SIZE];
__attribute__((used)) uint8_t *prologue_return_address;
}

extern "C" void target_init(TcgContext *s) {}
extern "C" void codegen_set_frame(TcgContext *s, int reg, int64_t start, int64_t size)
{
    s->frame_start = start;
    s->frame_end = start + size;
    s->frame_reg = reg;
}
extern "C" void x86_emit_prologue(TcgContext *s) {}
