// What the x86 back end's files share and nothing outside them sees: jumps
// patched once their target is known, the stubs that ops leave for after the
// block's last op, and the entry points of one emitter family that another
// calls.
#pragma once

#include "tcg/i386/tcg-target.h"
#include "tcg/i386/x86-known.h"

// Jcc (cond >= 0) or JMP with a 32-bit displacement to be patched; returns the field.
uint8_t *out_jump32(TcgContext *s, int cond);
// A jump target: another path joins there.
void patch_jump32(uint8_t *field, const uint8_t *target);
// The same with an 8-bit displacement.
uint8_t *out_jump8(TcgContext *s, int cond);
void patch_jump8(uint8_t *field, const uint8_t *target);

// A stub whose way back is st.done: with the block's deferred code while the
// table has room, else inline, jumped over.
template <typename Stub, int N>
void defer_or_inline(TcgContext *s, Stub st, Stub (&table)[N], int &count, long bound,
                     void (*out_stub)(TcgContext *, const Stub &))
{
    st.done = s->emit_ptr;
    if (count < N) {
        table[count++] = st;
        deferred_bytes += bound;
        return;
    }
    uint8_t *over = out_jump32(s, -1);
    out_stub(s, st);
    patch_jump32(over, s->emit_ptr);
}

// The byte-swap control into XMM15.
void out_load_swap_mask(TcgContext *s);

// The floating-point stubs of the block: forgotten when it starts, emitted
// with its deferred code.
void f64_stubs_begin();
void out_f64_stubs(TcgContext *s);

// The jump-cache probe of zorv_lookup_tb.
void x86_emit_lookup_tb(TcgContext *s, int pc, int64_t flags, uint64_t guarded_exit);
