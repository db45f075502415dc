// The op definition table: one row per op number; and the operand
// constraints of the ops, read from the back end's rows and ordered for the
// allocator.
#include "tcg/tcg.h"

#include <cstdio>
#include <cstdlib>

#include "tcg/tcg-internal.h"

namespace {
// Gives the op-stream walkers, the optimiser and the allocator their per-op facts: operand counts,
// flags and operand constraints. The counts and flags are fixed at build time, while the
// constraint and order arrays start as null pointers, so storage must be attached before
// target_op_defs_load writes through them. That function fills the constraints, ties inputs to
// outputs and resets each order to 0, 1, 2 and so on. op_constraints_sort must run after it,
// because an output's priority can still change while the op's later inputs are read.
constexpr uint8_t B = OPF_BLOCK_END, C = OPF_CALL_CLOBBER, S = OPF_SIDE_EFFECTS, W = OPF_64BIT,
                  N = OPF_NOT_PRESENT;
}

// The fourth count is the sum of the other three. op_words steps over an op's arguments by it,
// except for nopn and call, whose lengths are read from the stream itself.
#define DEF(name, oargs, iargs, cargs, flags)                                            \
    {name, oargs, iargs, cargs, (oargs) + (iargs) + (cargs), (uint8_t)(flags), nullptr, nullptr},

// Rows are found by position, so their order must match the INDEX_op_ numbering. A missing row
// shifts the later ones and leaves a zeroed entry at the end without a compile error. The constant
// count matters beyond length: bits_result uses it to tell a load from an extension.
__attribute__((used)) TcgOpDefinition tcg_op_defs[NB_OPS] = {
    DEF("end", 0, 0, 0, 0)
    DEF("nop", 0, 0, 0, 0)
    DEF("nop1", 0, 0, 1, 0)
    DEF("nop2", 0, 0, 2, 0)
    DEF("nop3", 0, 0, 3, 0)
    DEF("nopn", 0, 0, 1, 0)
    DEF("discard", 1, 0, 0, 0)
    DEF("set_label", 0, 0, 1, 0)
    DEF("call", 0, 1, 2, S)
    DEF("jmp", 0, 1, 0, B | S)
    DEF("br", 0, 0, 1, B | S)

    DEF("mov_i32", 1, 1, 0, 0)
    DEF("movi_i32", 1, 0, 1, 0)
    DEF("setcond_i32", 1, 2, 1, 0)
    DEF("ld8u_i32", 1, 1, 1, 0)
    DEF("ld8s_i32", 1, 1, 1, 0)
    DEF("ld16u_i32", 1, 1, 1, 0)
    DEF("ld16s_i32", 1, 1, 1, 0)
    DEF("ld_i32", 1, 1, 1, 0)
    DEF("st8_i32", 0, 2, 1, S)
    DEF("st16_i32", 0, 2, 1, S)
    DEF("st_i32", 0, 2, 1, S)
    DEF("add_i32", 1, 2, 0, 0)
    DEF("sub_i32", 1, 2, 0, 0)
    DEF("mul_i32", 1, 2, 0, 0)
    DEF("div_i32", 1, 2, 0, N)
    DEF("divu_i32", 1, 2, 0, N)
    DEF("rem_i32", 1, 2, 0, N)
    DEF("remu_i32", 1, 2, 0, N)
    DEF("div2_i32", 2, 3, 0, 0)
    DEF("divu2_i32", 2, 3, 0, 0)
    DEF("and_i32", 1, 2, 0, 0)
    DEF("or_i32", 1, 2, 0, 0)
    DEF("xor_i32", 1, 2, 0, 0)
    DEF("shl_i32", 1, 2, 0, 0)
    DEF("shr_i32", 1, 2, 0, 0)
    DEF("sar_i32", 1, 2, 0, 0)
    DEF("rotl_i32", 1, 2, 0, 0)
    DEF("rotr_i32", 1, 2, 0, 0)
    DEF("deposit_i32", 1, 2, 2, 0)
    DEF("brcond_i32", 0, 2, 2, B | S)
    DEF("add2_i32", 2, 4, 0, 0)
    DEF("sub2_i32", 2, 4, 0, 0)
    DEF("brcond2_i32", 0, 4, 2, B | S | N)
    DEF("mulu2_i32", 2, 2, 0, N)
    DEF("setcond2_i32", 1, 4, 1, 0)
    DEF("ext8s_i32", 1, 1, 0, 0)
    DEF("ext16s_i32", 1, 1, 0, 0)
    DEF("ext8u_i32", 1, 1, 0, 0)
    DEF("ext16u_i32", 1, 1, 0, 0)
    DEF("bswap16_i32", 1, 1, 0, 0)
    DEF("bswap32_i32", 1, 1, 0, 0)
    DEF("not_i32", 1, 1, 0, 0)
    DEF("neg_i32", 1, 1, 0, 0)
    DEF("andc_i32", 1, 2, 0, N)
    DEF("orc_i32", 1, 2, 0, N)
    DEF("eqv_i32", 1, 2, 0, N)
    DEF("nand_i32", 1, 2, 0, N)
    DEF("nor_i32", 1, 2, 0, N)

    DEF("mov_i64", 1, 1, 0, W)
    DEF("movi_i64", 1, 0, 1, W)
    DEF("setcond_i64", 1, 2, 1, W)
    DEF("ld8u_i64", 1, 1, 1, W)
    DEF("ld8s_i64", 1, 1, 1, W)
    DEF("ld16u_i64", 1, 1, 1, W)
    DEF("ld16s_i64", 1, 1, 1, W)
    DEF("ld32u_i64", 1, 1, 1, W)
    DEF("ld32s_i64", 1, 1, 1, W)
    DEF("ld_i64", 1, 1, 1, W)
    DEF("st8_i64", 0, 2, 1, S | W)
    DEF("st16_i64", 0, 2, 1, S | W)
    DEF("st32_i64", 0, 2, 1, S | W)
    DEF("st_i64", 0, 2, 1, S | W)
    DEF("add_i64", 1, 2, 0, W)
    DEF("sub_i64", 1, 2, 0, W)
    DEF("mul_i64", 1, 2, 0, W)
    DEF("div_i64", 1, 2, 0, N | W)
    DEF("divu_i64", 1, 2, 0, N | W)
    DEF("rem_i64", 1, 2, 0, N | W)
    DEF("remu_i64", 1, 2, 0, N | W)
    DEF("div2_i64", 2, 3, 0, W)
    DEF("divu2_i64", 2, 3, 0, W)
    DEF("and_i64", 1, 2, 0, W)
    DEF("or_i64", 1, 2, 0, W)
    DEF("xor_i64", 1, 2, 0, W)
    DEF("shl_i64", 1, 2, 0, W)
    DEF("shr_i64", 1, 2, 0, W)
    DEF("sar_i64", 1, 2, 0, W)
    DEF("rotl_i64", 1, 2, 0, W)
    DEF("rotr_i64", 1, 2, 0, W)
    DEF("deposit_i64", 1, 2, 2, W)
    DEF("brcond_i64", 0, 2, 2, B | S | W)
    DEF("ext8s_i64", 1, 1, 0, W)
    DEF("ext16s_i64", 1, 1, 0, W)
    DEF("ext32s_i64", 1, 1, 0, W)
    DEF("ext8u_i64", 1, 1, 0, W)
    DEF("ext16u_i64", 1, 1, 0, W)
    DEF("ext32u_i64", 1, 1, 0, W)
    DEF("bswap16_i64", 1, 1, 0, W)
    DEF("bswap32_i64", 1, 1, 0, W)
    DEF("bswap64_i64", 1, 1, 0, W)
    DEF("not_i64", 1, 1, 0, W)
    DEF("neg_i64", 1, 1, 0, W)
    DEF("andc_i64", 1, 2, 0, N | W)
    DEF("orc_i64", 1, 2, 0, N | W)
    DEF("eqv_i64", 1, 2, 0, N | W)
    DEF("nand_i64", 1, 2, 0, N | W)
    DEF("nor_i64", 1, 2, 0, N | W)

    DEF("debug_insn_start", 0, 0, 1, 0)
    DEF("exit_tb", 0, 0, 1, B | S)
    DEF("goto_tb", 0, 0, 1, B | S)
    DEF("zorv_ld8u", 1, 1, 1, C | S)
    DEF("zorv_ld8s", 1, 1, 1, C | S)
    DEF("zorv_ld16u", 1, 1, 1, C | S)
    DEF("zorv_ld16s", 1, 1, 1, C | S)
    DEF("zorv_ld32", 1, 1, 1, C | S)
    DEF("zorv_ld32u", 1, 1, 1, C | S)
    DEF("zorv_ld32s", 1, 1, 1, C | S)
    DEF("zorv_ld64", 1, 1, 1, C | S)
    DEF("zorv_st8", 0, 2, 1, C | S)
    DEF("zorv_st16", 0, 2, 1, C | S)
    DEF("zorv_st32", 0, 2, 1, C | S)
    DEF("zorv_st64", 0, 2, 1, C | S)
    DEF("zorv_f64_arith", 2, 2, 3, S | W)
    DEF("zorv_f64_convert", 1, 1, 3, S | W)
    DEF("zorv_lookup_tb", 0, 1, 2, B | S)
    DEF("zorv_loop_start", 0, 0, 3, S)
    DEF("zorv_lea", 1, 2, 2, 0)
    DEF("zorv_divs_i32", 2, 2, 1, 0)
    DEF("zorv_divsv_i32", 3, 2, 0, 0)
};
#undef DEF

// ---------------------------------------------------------------------------
// Operand constraints
// ---------------------------------------------------------------------------
extern "C" void target_op_defs_load(const TcgConstraintRow *rows, TcgConstraintLetters *parse_letters)
{
    // A negative op number ends the back end's list.
    for (; rows->op >= 0; rows++) {
        TcgOpDefinition *def = &tcg_op_defs[rows->op];
        int nb_args = def->n_out + def->n_in;
        for (int i = 0; i < nb_args; i++) {
            // The digit test below reads through str, so a null entry must become a real string
            // first.
            const char *str = rows->args[i] ? rows->args[i] : "";
            TcgArgConstraint *ct = &def->args_ct[i];
            def->sorted_args[i] = i;
            // A leading digit ties this input to the output of that number. For div2_i32 (2
            // outputs, 3 inputs), "0" on argument 2 gives output 0 alias_index 2 and argument 2
            // alias_index 0.
            if (*str >= '0' && *str <= '9') {
                int out = *str - '0';
                // Outputs come first in the argument order, so the output's constraint has already
                // been parsed when an input copies it.
                zorv_assert(out < def->n_out && i >= def->n_out);
                *ct = def->args_ct[out];
                // This must follow the copy: it replaces the output's whole kind, and the input
                // needs the original one. For the same reason an output can be tied to only one
                // input.
                def->args_ct[out].kind = CT_OUTPUT_ALIAS;
                def->args_ct[out].alias_index = uint8_t(i);
                ct->kind |= CT_INPUT_ALIAS;
                ct->alias_index = uint8_t(out);
                str++;
            }
            // The parser gets str by address, so the message prints from wherever it stopped.
            if (!parse_letters(ct, &str)) {
                fprintf(stderr, "Invalid constraint '%s' for arg %d of operation '%s'\n", str, i, def->name);
                exit(1);
            }
        }
    }
}

// A higher result means the operand is placed earlier. With 16 registers, an operand limited to
// one register scores 16, one that accepts all 16 scores 1, and a non-register operand scores 0.
extern "C" int constraint_priority(const TcgArgConstraint *constraints, int arg)
{
    const TcgArgConstraint *ct = &constraints[arg];
    // Tested before CT_REG, since the loader overwrote the kind of a tied output. It ranks level
    // with a single-register operand.
    if (ct->kind & CT_OUTPUT_ALIAS)
        return TCG_TARGET_NB_REGS;
    if (!(ct->kind & CT_REG))
        return 0;
    return TCG_TARGET_NB_REGS + 1 - __builtin_popcount(ct->regs);
}

// Sorts count entries of sorted_args from first, highest priority first, by exchanging pairs.
// Equal priorities may change places: 1, 1, 2 ends as the third, second, then first operand.
extern "C" void constraint_sort_args(TcgOpDefinition *def, int first, int count)
{
    int *a = def->sorted_args + first;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (constraint_priority(def->args_ct, a[j]) > constraint_priority(def->args_ct, a[i])) {
                // The entries are argument numbers within the whole op, not offsets from first, so
                // they index args_ct directly.
                int t = a[i];
                a[i] = a[j];
                a[j] = t;
            }
}

extern "C" void op_constraints_sort(void)
{
    for (TcgOpDefinition &def : tcg_op_defs) {
        // Outputs and inputs are sorted apart, so the first n_out entries still name outputs and
        // the next n_in name inputs. Constant arguments have no entry.
        constraint_sort_args(&def, 0, def.n_out);
        constraint_sort_args(&def, def.n_out, def.n_in);
    }
}
