// What the files of the block translator share beside translate.h: the
// tables and analyses that the block loop, its exits and the pc-map reader
// use and that no instruction generator needs.
#pragma once

#include <cstdint>

#include "guest-m68k/translate.h"

// Per flag field and temp: the source (FLAG_SOURCE_*) that the global is for
// the field, or -1 (see flag_source_of).
extern int8_t global_flag_source[FLAG_MOVE_FIELDS][TCG_MAX_TEMPS];
// Per temp: what the per-instruction scans track in a write of it, bit
// 1 << FLAG_MOVE_* for a flag field's own global, SCAN_DREG for a data
// register, and bit SCAN_SOURCE_SHIFT + n for flag source n of CC_DEST and X
// (the guest registers and CC_SRC); 0 for the rest.
enum : uint32_t { SCAN_DREG = 1u << FLAG_MOVE_FIELDS };
constexpr int SCAN_SOURCE_SHIFT = 8;
extern uint32_t global_scan_class[TCG_MAX_TEMPS];
// The per-opcode table of those scans, made once the op definitions are.
void scan_opcodes_init();

// How the instructions so far leave the flag fields for the block's entry
// (TranslateContext::entry_cc).
enum : int {
    ENTRY_CC_OPEN = 0,    // not touched yet
    ENTRY_CC_WRITTEN = 1, // written before any read, guest access or barrier
    ENTRY_CC_READ = 2,    // anything else
    // Written as for ENTRY_CC_WRITTEN, but after guest accesses of the same
    // instruction, which may fault and show the fields as they were (see
    // entry_cc_written_after_access; entry_cc itself is read then).
    ENTRY_CC_WRITTEN_AFTER_ACCESS = 3,
};

// Frees the temps of the instruction (new_tmp, new_const, new_tmp64).
void free_insn_temps(TranslateContext *s);
// CC_SRC := the compare's source, CC_DEST := minuend - CC_SRC.
void gen_compare_flags(const CompareFlags &f);
// CC_DEST of a compare's flags, the source given (a global or CC_SRC).
void gen_compare_dest(const CompareFlags &f, TcgI32 source);

// The globals CC_OP, CC_DEST and CC_SRC as a mask of global indices (made
// with the globals).
extern uint64_t cc_fields;
static inline uint64_t cc_fields_mask()
{
    return cc_fields;
}

// The globals that direct jump slot to target leaves to its exit path (see
// next-block-guess.cpp).
uint64_t jump_left_globals(TranslateContext *s, int slot, uint32_t target);

// The furthest from the block's start that an instruction of it may begin:
// the block ends less than a page after its start, and what it covers before
// its start is on its first page, so it lies on two pages at most.
constexpr uint32_t kBlockMaxOffset = 0x1FDF;

// Turns the op at opc (two or three argument words) into the nop that steps
// over the same words.
static inline void drop_op(uint16_t *opc)
{
    *opc = tcg_op_defs[*opc].n_args == 3 ? INDEX_op_nop3 : INDEX_op_nop2;
}

// The kinds of the flags that live only within a block.
static inline bool extend_kind(uint32_t cc_op) { return cc_op == CC_OP_ADDXZ || cc_op == CC_OP_SUBXZ; }

// A call of helper_raise_exception (number).
void gen_call_raise(TranslateContext *s, int number);

// Block exits (block-exits.cpp).
// The end of a block whose jump goes to a computed address (BLOCK_END_LOOKUP).
void gen_lookup_and_jump(TranslateContext *s);
// The cold raises of the block (gen_cold_raise), placed after its exit.
void gen_cold_raises(TranslateContext *s);
// Whether address lies in the code that the block translated so far.
bool translated_before(const TranslateContext *s, uint32_t address);
// At each instruction: the joins of earlier branches whose target it is.
void gen_joins(TranslateContext *s);

// Whether the compare f's operands are registers that stay unchanged up to
// the end of the head's flag write (ENTRY_CC_WRITTEN_AFTER_ACCESS), so that
// a fault in the head's accesses after the loop's first pass may take the
// flags from them; once the back edge leaves f to the loop's ways out, the
// pc-recording translation notes it for the restore.
bool loop_head_keeps_compare(const TranslateContext *s, const CompareFlags &f);
void note_loop_head_compare(const TranslateContext *s, const CompareFlags &f);
void loop_head_compare_reset();
// At the branch that closes the block's loop right after a step of a data
// register by a constant, in a body that leaves X to it: drops the step's
// writes of CC_DEST and X, which the loop's ways out then make as
// CC_DEST := reg, X := reg x_cond x_constant, and notes them for the restore
// (see m68k_restore_pc_at_op). False: the step's flags stay as they are.
struct CounterStep {
    TcgI32 reg;
    uint8_t x_cond;
    uint32_t x_constant;
};
bool take_counter_step_flags(TranslateContext *s, CounterStep *step);

// Flag moves (flag-moves.cpp). Side tables of the pc-recording translation,
// per instruction start: the kind of the flags there, and per flag field the
// source that keeps its value while its move was dropped (-1 none).
extern uint8_t gen_opc_cc_op[OPC_BUF_SIZE];
extern int8_t gen_opc_flag_source[FLAG_MOVE_FIELDS][OPC_BUF_SIZE];
// After each instruction, with its ops from first_op and first_param: how it
// leaves the flag fields for the block's entry (ENTRY_CC_*), cc_op_before
// being the kind before it.
void note_entry_cc(TranslateContext *s, uint32_t cc_op_before, const uint16_t *first_op, const uint64_t *first_param);
// The instruction that note_entry_cc saw (stopping at a guest access) has its
// flag writes in fields (bit 0 CC_DEST, bit 1 CC_SRC) at op op_index dropped.
static inline void note_entry_cc_drop(TranslateContext *s, int op_index, unsigned fields)
{
    if (s->entry_cc_access && op_index >= s->entry_cc_first_op && op_index < s->entry_cc_end_op) {
        s->entry_cc_dropped = static_cast<uint8_t>(s->entry_cc_dropped | fields);
    }
}
// Whether that instruction writes the flag fields after its guest accesses
// alone (as ENTRY_CC_WRITTEN otherwise): scanned again only when asked.
bool entry_cc_written_after_access(const TranslateContext *s);
// Also after each instruction: the data registers it leaves holding
// constants (dreg_known), and per flag field the drop of an earlier flag
// write that it makes dead (insn_start: its index in the pc map), each run
// only where the instruction's ops touch what it tracks.
void scan_insn_ops(TranslateContext *s, const uint16_t *first_op, const uint64_t *first_param, int insn_start);
