// Reading and rewriting the op stream: what kind of op an opcode is, which
// temps an op names, how many argument words it takes, and turning an op
// into a nop in place. The passes over the stream, the allocator and the
// front end share these; they know nothing else of the code generator.
#pragma once

#include "tcg/tcg.h"

static inline bool is_label_branch(int opc)
{
    return opc == INDEX_op_br || opc == INDEX_op_brcond_i32 || opc == INDEX_op_brcond_i64;
}

// The op never falls through to the next one: a jump, a block exit, or the
// jump-cache probe, which jumps to the next block or back to the loop.
static inline bool op_never_falls_through(int opc)
{
    return opc == INDEX_op_br || opc == INDEX_op_exit_tb || opc == INDEX_op_jmp || opc == INDEX_op_zorv_lookup_tb;
}

static inline bool is_mov(int opc) { return opc == INDEX_op_mov_i32 || opc == INDEX_op_mov_i64; }

static inline bool is_guest_access(int opc) { return opc >= INDEX_op_zorv_ld8u && opc <= INDEX_op_zorv_st64; }

// An op that does nothing to any temp (a walk over the stream steps over it).
static inline bool is_filler_op(int opc)
{
    return opc == INDEX_op_nop || opc == INDEX_op_nopn || opc == INDEX_op_debug_insn_start;
}

// Whether the op (not a call) reads, or writes, temp.
static inline bool op_reads(const TcgOpDefinition *def, const uint64_t *a, int temp)
{
    for (int i = def->n_out; i < def->n_out + def->n_in; i++)
        if (int(a[i]) == temp)
            return true;
    return false;
}
static inline bool op_writes(const TcgOpDefinition *def, const uint64_t *a, int temp)
{
    for (int i = 0; i < def->n_out; i++)
        if (int(a[i]) == temp)
            return true;
    return false;
}

// A call's argument words: the counts of its outputs (high 16 bits) and
// inputs (low 16 bits), the outputs, the inputs (the helper last), the
// flags, and the number of words again (for a walk backward).
static inline int call_outputs(const uint64_t *args) { return int(args[0] >> 16); }
static inline int call_inputs(const uint64_t *args) { return int(args[0] & 0xffff); }
static inline int call_words(const uint64_t *args) { return call_outputs(args) + call_inputs(args) + 3; }

// The number of argument words of the op whose arguments start at args.
static inline int op_words(int opc, const uint64_t *args)
{
    if (opc == INDEX_op_nopn)
        return int(args[0]);
    if (opc == INDEX_op_call)
        return call_words(args);
    return tcg_op_defs[opc].n_args;
}

// Turns the op at *opc, whose words argument words start at args, into the
// nop that steps over the same words: nop without words, else nopn, which
// holds its length in its first and last word.
static inline void op_make_nop(uint16_t *opc, uint64_t *args, int words)
{
    if (words == 0) {
        *opc = INDEX_op_nop;
        return;
    }
    *opc = INDEX_op_nopn;
    args[0] = uint64_t(words);
    args[words - 1] = uint64_t(words);
}
