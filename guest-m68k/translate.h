// ColdFire front end: translation context, TCG globals over the CPU state,
// the decode table and the emitters shared by every instruction generator.
#pragma once

#include <cstdint>

#include "guest-m68k/cpu-state.h"
#include "guest-m68k/translate-entry.h"
#include "tcg/tcg-op.h"

struct TranslatedBlock;

enum : uint32_t {
    BLOCK_END_NONE = 0,
    BLOCK_END_JUMP = 1,
    BLOCK_END_UPDATE = 2,
    BLOCK_END_CHAINED = 3,
    BLOCK_END_LOOKUP = 4, // PC computed: look the next block up from the block
};

// Operand sizes.
enum : int {
    SIZE_BYTE = 0,
    SIZE_WORD = 1,
    SIZE_LONG = 2,
    SIZE_SINGLE = 4,
    SIZE_DOUBLE = 5,
};

// Access kinds of gen_ea_operand / gen_load_store.
enum : int {
    EA_STORE = 0,
    EA_LOAD_ZERO = 1,
    EA_LOAD_SIGNED = 2,
};

// Temps created for one guest instruction; freed when it is done.
constexpr int INSN_TEMPS_MAX = 48;

// Side exits of a block (see gen_side_exit_branch).
constexpr int SIDE_EXITS_MAX = 3;

// Exception raises placed after the block's exit (see gen_cold_raise).
constexpr int COLD_RAISES_MAX = 16;

// Jumps to a fixed target that one block's translation goes on through (see
// gen_direct_jump).
constexpr int CONTINUES_MAX = 8;

// How X is found again while its write is dropped: X = a cond b, unsigned,
// b being the operand (a second source) or, when operand is -1, the
// constant, and a the source's value, plus b when plus_operand is set (the
// minuend of a subtract whose difference the source keeps). A move of a
// carry kept by CC_SRC is CC_SRC != 0; the setcond of an add or subtract
// whose result a register keeps compares that register with the constant
// or register operand.
struct XRebuild {
    uint8_t cond; // TCG_COND_LTU, TCG_COND_GTU or TCG_COND_NE
    bool plus_operand;
    int8_t operand;
    uint32_t constant;
};

// A write of a flag field that a later write of the field may drop: its op
// index or -1, its arguments, the state field that keeps its value
// (FLAG_SOURCE_*), for X how it is rebuilt from there, and the op index
// where the next instruction starts.
struct FlagMove {
    int op;
    uint64_t *args;
    int source;
    XRebuild x;
    int window;
};
enum : int {
    FLAG_MOVE_DEST = 0,      // CC_DEST, kept by a guest register
    FLAG_MOVE_X = 1,         // CC_X, kept by CC_SRC or guest registers (see XRebuild)
    FLAG_MOVE_FP_RESULT = 2, // FP_RESULT, kept by an FP register (sources 0-7 FP0-FP7)
    FLAG_MOVE_FIELDS = 3,
    // Sources: 0-7 D0-D7, 8-15 A0-A7, then CC_SRC; for CC_DEST also
    // FLAG_SOURCE_DIFFERENCE + r: register r minus CC_SRC (a compare's result).
    FLAG_SOURCE_CC_SRC = 16,
    FLAG_SOURCE_DIFFERENCE = 32,
};

// The condition field of EQ (Bcc, Scc).
constexpr int COND_EQ = 7;

// The operands of a compare whose flags are set from them alone: CC_DEST :=
// minuend - source, CC_SRC := source, the source being a global or, when
// source is no_value_marker, the constant.
struct CompareFlags {
    TcgI32 minuend;
    TcgI32 source;
    uint32_t constant;
    // On the way of an equal long compare: CC_DEST is 0, whatever the operands.
    bool equal = false;
};

struct ColdRaise {
    int label;
    uint32_t pc;
    uint32_t cc_op;
    int number;
};

struct TranslateContext {
    M68kCpuState *env;
    uint32_t insn_pc;
    uint32_t pc;
    uint32_t block_end;
    uint32_t cc_op;
    uint32_t fpcr;
    bool fp_status_usual; // the block runs only under the usual float status (TB_FLAG_FP_USUAL)
    TranslatedBlock *tb;
    uint32_t single_step;
    bool single_insn; // one instruction a block, nothing across them (the block's single_insn)
    TcgI64 mac_temp;
    uint32_t mac_temp_ready;

    // Instruction fetch: the page last found fetchable, whose words are read
    // without a check (1 for none: after a failed fetch, and while the
    // block reads kept code), and whether a word of the current instruction
    // could not be fetched (and where).
    uint32_t fetch_ok_page;
    bool fetch_failed;
    uint32_t fetch_fault_address;

    // Exception number of the last raise emitted (-1 none).
    int32_t raised;

    // A compare leaves the register it compared (a global it does not write)
    // for a condition test in the instruction that starts at cc_minuend_pc,
    // so that the test need not rebuild the minuend from CC_DEST and CC_SRC.
    uint32_t cc_minuend_pc;
    TcgI32 cc_minuend;
    // A bit test leaves the bit it tested (0 or 1: Z is its inverse) for a
    // condition test in the instruction that starts at z_bit_pc, in a temp
    // of the block (not freed with the instruction's temps).
    uint32_t z_bit_pc;
    TcgI32 z_bit;

    // The compare just before (ending at compare_pc) set CC_DEST and CC_SRC
    // by the two moves at compare_moves from operands that outlive it: a
    // branch to a side exit right after it may take the moves back, test the
    // operands and set the flags on each way after the branch, where the
    // fall-through's next flag write mostly makes them dead.
    uint16_t *compare_moves;
    uint32_t compare_pc;
    CompareFlags compare;
    bool compare_taken_back; // the moves are taken back while the branch tests

    // Constants pushed by MOVE.L #imm,-(A7) in the instructions just before
    // push_end_pc (up to two, the last in pushed[1]): a load of the double
    // they make reads them without a load from memory.
    uint32_t pushed[2];
    int push_count;
    uint32_t push_end_pc;

    // FPU registers that the FMOVEs just before fp_alias_pc left equal to
    // another (fp_alias[n]: the register whose value Fn holds, or -1), while
    // no label has come since the ops up to fp_alias_ops: an operand is read
    // from that register, so the copy is often dead.
    int8_t fp_alias[8];
    uint32_t fp_alias_pc;
    const uint16_t *fp_alias_ops;

    int insn_temp_count;
    int insn_temps[INSN_TEMPS_MAX];

    // The address registers that the current instruction's (An)+ and -(An)
    // operands change (bit n: An), written back once its last guest access
    // is done, so that a fault finds them as they were before it: An's new
    // value is An + areg_step[n], also held by the temp areg_next[n] unless
    // that is no_value_marker.
    uint8_t areg_pending;
    int8_t areg_step[8];
    TcgI32 areg_next[8];

    int cold_count;
    ColdRaise cold[COLD_RAISES_MAX];

    // Per flag field (FLAG_MOVE_*), a move into it that a later write of the
    // field may drop (see drop_overwritten_flag_move).
    FlagMove flag_moves[FLAG_MOVE_FIELDS];
    bool fp_result_written; // the current instruction writes FP_RESULT
    bool record_pcs;

    // Data registers known to hold a constant at the current instruction.
    uint8_t dreg_known;
    uint32_t dreg_value[8];

    // The head of the loop that a jump back to the block's start closes (-1
    // when the block may not loop inside), its op (made a no-op when no jump
    // comes back), and whether one does.
    int loop_label;
    uint16_t *loop_op;
    uint64_t *loop_args;
    bool loop_used;
    uint32_t insn_count; // instructions of the block so far, the current one included

    // How the instructions so far leave CC_OP, CC_DEST and CC_SRC as the block
    // found them (ENTRY_CC_*), and the direct jumps (bit n: slot n) that leave
    // those fields to their exit path for a next block that writes them first.
    int entry_cc;
    // The instruction that decided entry_cc: its ops and first argument, the
    // kinds before and after it; whether its scan stopped at a guest access
    // that came first, and its flag writes dropped since (see
    // entry_cc_written_after_access).
    int entry_cc_first_op, entry_cc_end_op, entry_cc_first_param;
    uint8_t entry_cc_kinds[2];
    bool entry_cc_access;
    uint8_t entry_cc_dropped;

    // The block's computed jump (BLOCK_END_LOOKUP) goes mostly to one place
    // (a return, a call or jump through an address register): a guarded
    // direct jump to its last target comes before the jump-cache probe.
    bool lookup_guard;
    // The globals its guarded jump leaves to its ways past the guard (see
    // gen_guard_leaves).
    uint64_t guard_left;
    // It goes to many places (a switch's indexed jump): the site cache of
    // the block comes before the probe.
    bool lookup_many;

    // Conditional branches whose taken way leaves through jump slot 3 + k
    // (placed after the block's exit) while the block goes on with the
    // fall-through: their labels and targets.
    int side_count;
    int side_label[SIDE_EXITS_MAX];
    uint32_t side_target[SIDE_EXITS_MAX];
    bool side_compare[SIDE_EXITS_MAX]; // the taken way sets the compare's flags
    CompareFlags side_compare_flags[SIDE_EXITS_MAX];
    // A short forward branch's taken way joins the fall-through at its
    // target once the translation gets there (see gen_joins), and is a side
    // exit only when the block ends before: side_join[k], with the kind of
    // the flags that the taken way leaves.
    bool side_join[SIDE_EXITS_MAX];
    uint32_t side_cc_op[SIDE_EXITS_MAX];

    // Going on through jumps to fixed targets (gen_direct_jump): whether the
    // block may, its instruction limit, and the stretches of guest code it
    // translated, in their order: stretch k from code_start[k] to
    // code_end[k], the last one (k == continue_count) to pc. Once it has
    // gone on, the only page that its words may come from is continue_page.
    bool may_continue;
    uint32_t max_insns;
    int continue_count;
    uint32_t continue_page;
    uint32_t code_start[CONTINUES_MAX + 1];
    uint32_t code_end[CONTINUES_MAX];
    // The furthest guest byte that a choice of the translation read ahead
    // of pc: the block covers it, so that changing it drops the block.
    uint32_t read_ahead_end;
};

typedef void (*InsnGenerator)(TranslateContext *s, uint16_t insn);

// TCG globals (created once per process).
extern TcgI64 cpu_env;
extern TcgI64 QREG_FP_RESULT;
extern TcgI32 QREG_PC, QREG_SR, QREG_CC_OP, QREG_CC_DEST, QREG_CC_SRC, QREG_CC_X;
extern TcgI32 QREG_CC_XIN, QREG_CC_ZIN;
extern TcgI32 QREG_DIV1, QREG_DIV2, QREG_EXCEPTION, QREG_HALTED, QREG_MACSR, QREG_MAC_MASK;
extern TcgI32 cpu_dregs[8];
extern TcgI32 cpu_aregs[8];
extern TcgI64 cpu_fregs[8];
extern TcgI64 cpu_macc[4];
// Returned by the effective-address functions when there is no such address
// or operand, and by a store. Never an op argument.
extern TcgI32 no_value_marker;
extern TcgI32 discard_target;

static inline bool is_no_value(TcgI32 v) { return v.index == no_value_marker.index; }

// The decode table: the generator of each first instruction word, as an index
// into insn_generators (a byte a word keeps the table small).
extern uint8_t insn_generator_index[65536];
extern InsnGenerator insn_generators[256];
static inline InsnGenerator insn_generator(uint16_t word)
{
    return insn_generators[insn_generator_index[word]];
}

// Makes generator the one of every word w with (w & mask) == opcode.
void register_insn_pattern(InsnGenerator generator, uint16_t opcode, uint16_t mask);

// Instruction stream.
uint16_t read_insn_word(TranslateContext *s);
uint32_t read_insn_long(TranslateContext *s);
void translate_one_insn(TranslateContext *s);

// Per-instruction temps.
TcgI32 new_tmp(TranslateContext *s);
TcgI32 new_const(TranslateContext *s, uint32_t value);
TcgI64 new_tmp64(TranslateContext *s);

// Common emitters.
void gen_sync_cc_op(TranslateContext *s);
void gen_flush_flags(TranslateContext *s);
// The flush for an instruction that then sets Z itself: Z of the result is
// left 0 (the kind's Z is not computed).
void gen_flush_flags_but_z(TranslateContext *s);
// Before the block's way out to another block: the kinds that live only
// within a block (CC_OP_ADDXZ, CC_OP_SUBXZ) are folded into CCR form.
void gen_flush_block_local_flags(TranslateContext *s);
// A value that is 0 exactly when Z of the flags at this point is set,
// without the rest of the flush when the kind is known: for instructions
// whose flags read Z alone.
TcgI32 gen_zero_test(TranslateContext *s);
void gen_set_cc_dest_src(TcgI32 result, TcgI32 source);
void gen_logic_flags(TranslateContext *s, TcgI32 value);
// Whether D<n> holds a constant (into *value) when the instruction starts: set
// in this block by an earlier instruction and not written since.
bool known_dreg(const TranslateContext *s, int n, uint32_t *value);
// After a compare's flags: the compared register, for the next instruction.
void gen_note_minuend(TranslateContext *s, TcgI32 reg);
// After gen_note_minuend, for a compare whose flags came from a global source
// (or a constant, with source no_value_marker) by gen_arith_flags.
void gen_note_compare_source(TranslateContext *s, TcgI32 source, uint32_t constant);
// After MOVE.L #imm,-(A7).
void note_pushed_constant(TranslateContext *s, uint32_t imm);
// Whether the double at A7 is the two constants just pushed (into *bits).
bool pushed_double(const TranslateContext *s, uint64_t *bits);
// When the compare just before may leave its flags to the ways of a branch on
// cond right after it (see gen_side_exit_branch): takes its flag moves back,
// lets the condition test its operands until compare_taken_back is cleared,
// and gives its flags, which each way sets with gen_compare_flags.
bool gen_take_back_compare(TranslateContext *s, int cond, CompareFlags *flags);
// f := N and Z of the low `bits` bits of r, in CCR positions.
void gen_nz_flags(TranslateContext *s, TcgI32 f, TcgI32 r, int bits);
void gen_jump_imm(TranslateContext *s, uint32_t address);
void gen_jump_reg(TranslateContext *s, TcgI32 value);
void gen_raise_exception(TranslateContext *s, uint32_t address, int number);
// When cond (a, imm) holds, raise number at the instruction. The raise sits
// after the block's exit: the fall-through keeps its registers and joins no
// other path.
void gen_cold_raise(TranslateContext *s, TcgCondition cond, TcgI32 a, int32_t imm, int number);
// Whether direct jump slot to target leaves the flag fields to its exit path
// (the block there writes them first).
bool jump_leaves_flags(TranslateContext *s, int slot, uint32_t target);
// Before the load of a return's target from A7: the globals that the block
// at the target read from the stack writes first (guard_left), which the
// return's guarded jump may leave to its ways past the guard; the chaining
// checks them against the block it reaches.
void gen_guard_leaves(TranslateContext *s);
// Whether a branch to target closes the loop inside the block with the
// compare's flags f left to the back edge's request exit: the loop's next
// pass writes the flag fields before anything can read or see them (as
// the block's entry does), or after guest accesses alone that leave f's
// operands as they were; f's operands are registers or a constant.
bool loop_edge_leaves_compare(const TranslateContext *s, uint32_t target, const CompareFlags &f);
// The branch with condition cond to target that closes the block's loop
// right after a step of a counter, which leaves its CC_DEST and X to the
// loop's ways out (see take_counter_step_flags); false: nothing generated.
bool gen_counter_loop_edge(TranslateContext *s, int cond, uint32_t target);
// flags: a compare's flags that the jump's way sets first (see gen_side_exit_branch).
void gen_chained_jump(TranslateContext *s, int slot, uint32_t target, const CompareFlags *flags = nullptr);
// The end of an instruction that jumps to target (BRA, JMP to a fixed
// address): the translation goes on at target when it may, else the block
// ends with a chained jump there.
void gen_direct_jump(TranslateContext *s, uint32_t target);
// Whether a conditional branch to target may leave through the side exit
// (gen_side_exit_branch) and the block go on after it.
bool side_exit_free(TranslateContext *s, uint32_t target);
// Branches to the side exit, to target, when the condition holds (gen_cond_branch's cond).
void gen_side_exit_branch(TranslateContext *s, int cond, uint32_t target);
// The same for a branch that the caller makes (its flags untouched): the
// label for it to branch to.
int gen_side_exit_label(TranslateContext *s, uint32_t target);
void gen_undefined_insn(TranslateContext *s, uint16_t insn);
void gen_address_error(TranslateContext *s);

// Asserts that no op of the stream uses a placeholder global as an argument.
void m68k_check_op_arguments();
// Whether every translated block gets that check: on in builds without
// NDEBUG, elsewhere when ZORV_CHECK_OPS is set to anything but 0 (the guest
// tests set it). It is a whole walk of every block's ops.
extern bool m68k_op_checks;

// Helper calls (flags 0 unless the helper touches no state).
void gen_helper_call(const void *fn, unsigned flags, int result, int nargs, const int *args);

// Effective addresses and operands.
TcgI32 gen_load_store(TranslateContext *s, int size, TcgI32 address, TcgI32 value, int kind);
void gen_partial_reg_write(TranslateContext *s, int size, TcgI32 reg, TcgI32 value);
TcgI32 gen_ea_address(TranslateContext *s, uint16_t insn, int size);
// The address of an absolute or (d16,PC) mode, known at translation time:
// reads its extension words and returns true; false (reading nothing) for any
// other mode.
bool gen_ea_constant_address(TranslateContext *s, uint16_t insn, uint32_t *address);
TcgI32 gen_ea_operand(TranslateContext *s, uint16_t insn, int size, TcgI32 value,
                      TcgI32 *address_cache, int kind);
// Writes the address-register steps of the instruction's (An)+ and -(An)
// operands: after its last guest access, and before the generator reads or
// writes an address register itself.
void gen_pending_areg_writebacks(TranslateContext *s);
static inline void gen_areg_writebacks(TranslateContext *s)
{
    if (s->areg_pending != 0) {
        gen_pending_areg_writebacks(s);
    }
}
// Before a branch, where the temps of the pending values die: the write-back
// then adds the steps.
void forget_areg_values(TranslateContext *s);
void gen_push_long(TranslateContext *s, TcgI32 value);
// A load of several registers (MOVEM, FMOVEM) of the bytes at address loads
// its first value into a temp, then touches the range's last host page
// (that of its first value or the next one): a fault then comes before any
// register is written, at the address that the in-order transfer faults at,
// and the transfers between cannot fault.
void gen_touch_last_page(TranslateContext *s, TcgI32 address, int bytes);

// Generators of the decode rows.
#define DECLARE_GEN(name) void name(TranslateContext *s, uint16_t insn)
DECLARE_GEN(gen_undefined);
DECLARE_GEN(gen_movem);
// Integer instructions.
DECLARE_GEN(gen_arith_imm);
DECLARE_GEN(gen_bitrev);
DECLARE_GEN(gen_byterev);
DECLARE_GEN(gen_ff1);
DECLARE_GEN(gen_bitop_reg);
DECLARE_GEN(gen_bitop_imm);
DECLARE_GEN(gen_move);
DECLARE_GEN(gen_negx);
DECLARE_GEN(gen_lea);
DECLARE_GEN(gen_clr);
DECLARE_GEN(gen_move_from_ccr);
DECLARE_GEN(gen_neg);
DECLARE_GEN(gen_move_to_ccr);
DECLARE_GEN(gen_not);
DECLARE_GEN(gen_not_byte);
DECLARE_GEN(gen_pea);
DECLARE_GEN(gen_swap);
DECLARE_GEN(gen_ext);
DECLARE_GEN(gen_tst);
DECLARE_GEN(gen_tas);
DECLARE_GEN(gen_mull);
DECLARE_GEN(gen_divl);
DECLARE_GEN(gen_sats);
DECLARE_GEN(gen_addsubq);
DECLARE_GEN(gen_moveq);
DECLARE_GEN(gen_mvzs);
DECLARE_GEN(gen_or);
DECLARE_GEN(gen_divw);
DECLARE_GEN(gen_addsub);
DECLARE_GEN(gen_addsubx);
DECLARE_GEN(gen_suba);
DECLARE_GEN(gen_adda);
DECLARE_GEN(gen_mov3q);
DECLARE_GEN(gen_cmp);
DECLARE_GEN(gen_cmpa);
DECLARE_GEN(gen_eor);
DECLARE_GEN(gen_and);
DECLARE_GEN(gen_mulw);
DECLARE_GEN(gen_shift_imm);
DECLARE_GEN(gen_shift_reg);
// Control flow, traps and privileged instructions.
DECLARE_GEN(gen_strldsr);
DECLARE_GEN(gen_privileged);
DECLARE_GEN(gen_halt);
DECLARE_GEN(gen_nop);
DECLARE_GEN(gen_illegal);
DECLARE_GEN(gen_trap);
DECLARE_GEN(gen_link);
DECLARE_GEN(gen_unlk);
DECLARE_GEN(gen_rts);
DECLARE_GEN(gen_jump);
DECLARE_GEN(gen_scc);
DECLARE_GEN(gen_tpf);
DECLARE_GEN(gen_branch);
DECLARE_GEN(gen_line_a);
DECLARE_GEN(gen_line_f);
// FPU and MAC unit rows (their generators come with those units).
DECLARE_GEN(gen_fpu);
DECLARE_GEN(gen_fbcc);
DECLARE_GEN(gen_frestore);
DECLARE_GEN(gen_fsave);
DECLARE_GEN(gen_mac);
DECLARE_GEN(gen_from_mac);
DECLARE_GEN(gen_mac_move);
DECLARE_GEN(gen_from_macsr);
DECLARE_GEN(gen_from_mask);
DECLARE_GEN(gen_from_mext);
DECLARE_GEN(gen_macsr_to_ccr);
DECLARE_GEN(gen_to_mac);
DECLARE_GEN(gen_to_macsr);
DECLARE_GEN(gen_to_mext);
DECLARE_GEN(gen_to_mask);
#undef DECLARE_GEN

// Bcc/Scc condition 0-15: branch to label when it holds; value := 1 when it
// holds, else 0.
void gen_cond_branch(TranslateContext *s, int cond, int label);
void gen_cond_set(TranslateContext *s, int cond, TcgI32 value);
