// Block translation of ColdFire code: the instruction stream, the common
// emitters, the block loop with its pc-recording variant and the state
// restore after a host fault.
#include "guest-m68k/translate-internal.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/log-disassembly.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cc-flags.h"
#include "guest-m68k/fpu-helpers.h"
#include "guest-m68k/helpers.h"
#include "guest-m68k/mac-helpers.h"
#include "util/debug-log.h"
#include "util/zorv-assert.h"

namespace {

// Lazy condition-code kind known at the start of each instruction, recorded by
// the pc-recording translation beside gen_opc_pc.
uint8_t gen_opc_cc_op[OPC_BUF_SIZE];
// Per flag field and instruction start: the source (FLAG_SOURCE_*) that keeps
// the field's value there while its move was dropped, or -1.
int8_t gen_opc_flag_source[FLAG_MOVE_FIELDS][OPC_BUF_SIZE];
// Per instruction start where X's source is set: how X is rebuilt from it.
XRebuild gen_opc_x_rebuild[OPC_BUF_SIZE];

} // namespace

// ---------------------------------------------------------------------------
// Per-instruction temps
// ---------------------------------------------------------------------------

static void remember_temp(TranslateContext *s, int index)
{
    zorv_assert(s->insn_temp_count < INSN_TEMPS_MAX);
    s->insn_temps[s->insn_temp_count++] = index;
}

TcgI32 new_tmp(TranslateContext *s)
{
    TcgI32 t = temp_new_i32(0);
    remember_temp(s, t.index);
    return t;
}

TcgI32 new_const(TranslateContext *s, uint32_t value)
{
    TcgI32 t = const_i32(static_cast<int32_t>(value));
    remember_temp(s, t.index);
    return t;
}

TcgI64 new_tmp64(TranslateContext *s)
{
    TcgI64 t = temp_new_i64(0);
    remember_temp(s, -2 - t.index);
    return t;
}

void free_insn_temps(TranslateContext *s)
{
    for (int i = 0; i < s->insn_temp_count; i++) {
        int index = s->insn_temps[i];
        if (index >= 0) {
            temp_free_i32(TcgI32{index});
        } else {
            temp_free_i64(TcgI64{-2 - index});
        }
    }
    s->insn_temp_count = 0;
}

// ---------------------------------------------------------------------------
// Instruction stream
// ---------------------------------------------------------------------------

// Reads the big-endian word at pc. The bytes are checked first: an
// unfetchable word marks the instruction as failed (it is then dropped and
// the block ends before it) and reads as 0.
uint16_t read_insn_word(TranslateContext *s)
{
    uint32_t pc = s->pc;
    s->pc += 2;
    if (s->fetch_failed) {
        return 0;
    }
    uint32_t page = pc & GUEST_PAGE_MASK;
    if (page != s->fetch_ok_page || ((pc + 1) & GUEST_PAGE_MASK) != page) {
        // A block that went on through a jump keeps to the target's page.
        bool off_page = s->continue_count > 0 &&
                        (page != s->continue_page || ((pc + 1) & GUEST_PAGE_MASK) != page);
        if (off_page || !page_code_fetchable(pc, 2)) {
            s->fetch_failed = true;
            s->fetch_fault_address = pc;
            return 0;
        }
        if (((pc + 1) & GUEST_PAGE_MASK) == page) {
            s->fetch_ok_page = page;
        }
    }
    if (tb_code_kept) {
        return tb_kept_code_word(pc);
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + pc);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read_insn_long(TranslateContext *s)
{
    uint32_t high = read_insn_word(s);
    return (high << 16) | read_insn_word(s);
}

void translate_one_insn(TranslateContext *s)
{
    uint16_t insn = read_insn_word(s);
    insn_generator(insn)(s, insn);
    gen_areg_writebacks(s);
    free_insn_temps(s);
}

// ---------------------------------------------------------------------------
// Common emitters
// ---------------------------------------------------------------------------

void gen_helper_call(const void *fn, unsigned flags, int result, int nargs, const int *args)
{
    tcg_gen_call(fn, flags, result, nargs, args);
}

static bool extend_kind(uint32_t cc_op) { return cc_op == CC_OP_ADDXZ || cc_op == CC_OP_SUBXZ; }

void gen_flush_block_local_flags(TranslateContext *s)
{
    if (extend_kind(s->cc_op)) {
        gen_flush_flags(s);
        tcg_gen_discard_i32(QREG_CC_XIN);
        tcg_gen_discard_i32(QREG_CC_ZIN);
    }
}

void gen_sync_cc_op(TranslateContext *s)
{
    if (s->cc_op != CC_OP_UNKNOWN) {
        tcg_gen_movi_i32(QREG_CC_OP, static_cast<int32_t>(s->cc_op));
    }
}

void gen_set_cc_dest_src(TcgI32 result, TcgI32 source)
{
    tcg_gen_mov_i32(QREG_CC_DEST, result);
    tcg_gen_mov_i32(QREG_CC_SRC, source);
}

void gen_logic_flags(TranslateContext *s, TcgI32 value)
{
    tcg_gen_mov_i32(QREG_CC_DEST, value);
    s->cc_op = CC_OP_LOGIC;
}

bool known_dreg(const TranslateContext *s, int n, uint32_t *value)
{
    if (!((s->dreg_known >> n) & 1)) {
        return false;
    }
    *value = s->dreg_value[n];
    return true;
}

void gen_note_minuend(TranslateContext *s, TcgI32 reg)
{
    s->cc_minuend = reg;
    s->cc_minuend_pc = s->pc;
}

void gen_note_compare_source(TranslateContext *s, TcgI32 source, uint32_t constant)
{
    // gen_arith_flags' two moves end the stream: mov CC_DEST, r; mov CC_SRC, source.
    s->compare_moves = nullptr;
    if (gen_opc_ptr - gen_opc_buf < 2 || gen_opc_ptr[-2] != INDEX_op_mov_i32 ||
        gen_opc_ptr[-1] != INDEX_op_mov_i32 ||
        gen_opparam_ptr[-4] != static_cast<uint64_t>(QREG_CC_DEST.index) ||
        gen_opparam_ptr[-2] != static_cast<uint64_t>(QREG_CC_SRC.index)) {
        return;
    }
    s->compare_moves = gen_opc_ptr - 2;
    s->compare_pc = s->pc;
    s->compare = {s->cc_minuend, source, constant};
}

void note_pushed_constant(TranslateContext *s, uint32_t imm)
{
    if (s->push_end_pc != s->insn_pc) {
        s->push_count = 0;
    }
    s->pushed[0] = s->pushed[1];
    s->pushed[1] = imm;
    s->push_count = s->push_count < 2 ? s->push_count + 1 : 2;
    s->push_end_pc = s->pc;
}

bool pushed_double(const TranslateContext *s, uint64_t *bits)
{
    // The stores just made are read back: the last push is the high half.
    if (s->push_end_pc != s->insn_pc || s->push_count < 2) {
        return false;
    }
    *bits = uint64_t{s->pushed[1]} << 32 | s->pushed[0];
    return true;
}

void gen_compare_flags(const CompareFlags &f)
{
    if (is_no_value(f.source)) {
        tcg_gen_movi_i32(QREG_CC_SRC, static_cast<int32_t>(f.constant));
    } else {
        tcg_gen_mov_i32(QREG_CC_SRC, f.source);
    }
    tcg_gen_sub_i32(QREG_CC_DEST, f.minuend, QREG_CC_SRC);
}

void gen_jump_imm(TranslateContext *s, uint32_t address)
{
    gen_sync_cc_op(s);
    tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(address));
    s->block_end = BLOCK_END_JUMP;
}

void gen_jump_reg(TranslateContext *s, TcgI32 value)
{
    gen_sync_cc_op(s);
    tcg_gen_mov_i32(QREG_PC, value);
    s->block_end = BLOCK_END_LOOKUP;
}

// The end of a block that jumps to a computed address: straight into the next
// block when the jump cache has it and the loop has nothing to do first (the
// probe makes cpu_lookup_next_code's decisions inline), else back to the loop.
static void gen_lookup_and_jump(TranslateContext *s)
{
    bool guard = s->lookup_guard && !s->single_step;
    // The search translates the block again: the same site cache, never a new one.
    tcg_ctx.lookup_site = s->lookup_many && !s->single_step ? tb_site_cache(s->tb, !s->record_pcs) : nullptr;
    // The only CPU: no other runs this code before a flush.
    tcg_ctx.lookup_env = first_cpu == s->env && !s->env->next_cpu ? s->env : nullptr;
    // The guarded jump leaves the stores of the globals that the block at
    // its guessed target writes first to its ways past the guard.
    tcg_ctx.lookup_left = guard ? s->guard_left : 0;
    tcg_gen_zorv_lookup_tb(QREG_PC, s->tb->flags, guard ? reinterpret_cast<uintptr_t>(s->tb) : 0);
    if (!s->record_pcs) {
        s->tb->lookup_guard = guard;
    }
}

static void gen_call_raise(TranslateContext *s, int number)
{
    TcgI32 n = new_const(s, static_cast<uint32_t>(number));
    int args[1] = {n.index};
    gen_helper_call(reinterpret_cast<const void *>(helper_raise_exception), 0, -1, 1, args);
}

void gen_raise_exception(TranslateContext *s, uint32_t address, int number)
{
    // Raised at the instruction: its address registers stay as they were.
    s->areg_pending = 0;
    s->raised = number;
    gen_jump_imm(s, address);
    gen_call_raise(s, number);
}

void gen_cold_raise(TranslateContext *s, TcgCondition cond, TcgI32 a, int32_t imm, int number)
{
    forget_areg_values(s);
    int label = label_new();
    if (s->cold_count < COLD_RAISES_MAX) {
        s->cold[s->cold_count++] = ColdRaise{label, s->insn_pc, s->cc_op, number};
        tcg_gen_brcondi_i32(cond, a, imm, label);
        return;
    }
    // Out of room: raise in line, around a branch past it.
    tcg_gen_brcondi_i32(static_cast<TcgCondition>(cond ^ 1), a, imm, label);
    gen_sync_cc_op(s);
    tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(s->insn_pc));
    gen_call_raise(s, number);
    tcg_gen_set_label(label);
}

// The cold raises of the block, after its exit.
static void gen_cold_raises(TranslateContext *s)
{
    for (int i = 0; i < s->cold_count; i++) {
        const ColdRaise &c = s->cold[i];
        tcg_gen_set_label(c.label);
        if (c.cc_op != CC_OP_UNKNOWN) {
            tcg_gen_movi_i32(QREG_CC_OP, static_cast<int32_t>(c.cc_op));
        }
        tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(c.pc));
        gen_call_raise(s, c.number);
        free_insn_temps(s);
        tcg_gen_exit_tb(0);
    }
}

void gen_address_error(TranslateContext *s)
{
    gen_raise_exception(s, s->insn_pc, EXC_ADDRESS_ERROR);
}

constexpr uint32_t kLoopMaxInsns = 24;

// The furthest from the block's start that an instruction of it may begin:
// the block ends less than a page after its start, and what it covers before
// its start is on its first page, so it lies on two pages at most.
constexpr uint32_t kBlockMaxOffset = 0x1FDF;

void gen_chained_jump(TranslateContext *s, int slot, uint32_t target, const CompareFlags *flags)
{
    zorv_assert(s->areg_pending == 0);
    if (s->single_step) {
        if (flags) {
            gen_compare_flags(*flags);
        }
        gen_raise_exception(s, target, EXIT_DEBUG);
    } else {
        // Chained across pages too: unmapping or changing a page invalidates its
        // blocks, which resets every jump into them.
        if (target == s->tb->pc && s->loop_label >= 0 && s->insn_count <= kLoopMaxInsns) {
            // Back to the block's start: a loop inside the block (a short
            // one: in a long body, the registers held across the back edge
            // cost more than the block exit and entry they save). A side
            // exit leaves it with the registers as its branch found them.
            if (flags) {
                gen_compare_flags(*flags);
            }
            tcg_gen_br(s->loop_label);
            s->loop_used = true;
        } else {
            // Flags still to set go to the exit path when the next block
            // writes them first.
            uint64_t left = jump_left_globals(s, slot, target);
            bool leave = (left & cc_fields_mask()) == cc_fields_mask();
            if (flags && !leave) {
                gen_compare_flags(*flags);
            }
            tcg_gen_goto_tb_leaving(slot, left);
            if (flags && leave) {
                gen_compare_flags(*flags);
            }
            tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(target));
            tcg_gen_exit_tb(reinterpret_cast<uintptr_t>(s->tb) + static_cast<uintptr_t>(slot));
        }
    }
    s->block_end = BLOCK_END_CHAINED;
}

// Whether address lies in the code that the block translated so far.
static bool translated_before(const TranslateContext *s, uint32_t address)
{
    for (int k = 0; k <= s->continue_count; k++) {
        uint32_t end = k < s->continue_count ? s->code_end[k] : s->pc;
        if (address >= s->code_start[k] && address < end) {
            return true;
        }
    }
    return false;
}

// Whether the translation may go on at target instead of ending the block
// with a jump there: to code not in the block yet (so that it ends, and no
// code comes twice into one block; a jump back to the block's start closes
// a loop inside it instead), on the page of the block's start or of the
// jump's last byte (so that the block keeps its pages: one that spans two
// is not chained to), within the block's length and the number of times.
// The block covers all the code from the lowest to the furthest byte it
// translated, [pc - below, pc + size), so that a write or a breakpoint in
// the code it steps over drops it too; since the choice depends on the
// code and on may_continue alone, a state search makes it again.
static bool continue_at(TranslateContext *s, uint32_t target)
{
    uint32_t pc_start = s->tb->pc;
    uint32_t page = target & GUEST_PAGE_MASK;
    if (!s->may_continue || s->fetch_failed || s->continue_count == CONTINUES_MAX || (target & 1) != 0 ||
        (page != (pc_start & GUEST_PAGE_MASK) && page != ((s->pc - 1) & GUEST_PAGE_MASK)) ||
        (target > pc_start && target - pc_start > kBlockMaxOffset) || translated_before(s, target) ||
        s->insn_count >= s->max_insns || gen_opc_ptr - gen_opc_buf >= OPC_MAX_SIZE) {
        return false;
    }
    s->code_end[s->continue_count++] = s->pc;
    s->code_start[s->continue_count] = target;
    s->continue_page = page;
    s->fetch_ok_page = 1; // words come from continue_page alone now
    s->pc = target;
    // What an instruction may take from the one just before it (a compare's
    // operands, pushed constants) is not for the instruction at target.
    s->cc_minuend_pc = 1;
    s->compare_moves = nullptr;
    s->push_end_pc = 1;
    return true;
}

void gen_direct_jump(TranslateContext *s, uint32_t target)
{
    if (!continue_at(s, target)) {
        gen_flush_block_local_flags(s);
        gen_sync_cc_op(s);
        gen_chained_jump(s, 0, target);
    }
}

// -singlestep of the command line (absent when the start-up layer is not
// linked, as in unit tests).
extern "C" {
extern int singlestep __attribute__((weak));
}

bool side_exit_free(const TranslateContext *s, uint32_t target)
{
    // Forward branches only: a backward one is mostly taken (a loop), and
    // one back to the block's start closes a loop inside it instead.
    return s->side_count < SIDE_EXITS_MAX && !s->single_step && !(&singlestep != nullptr && singlestep != 0) &&
           target > s->insn_pc;
}

// Turns the op at opc (two or three argument words) into the nop that steps
// over the same words.
static void drop_op(uint16_t *opc)
{
    *opc = tcg_op_defs[*opc].n_args == 3 ? INDEX_op_nop3 : INDEX_op_nop2;
}

// The same for an op of two or more arguments, which are at args.
static void drop_op_with_args(uint16_t *opc, uint64_t *args)
{
    int n = tcg_op_defs[*opc].n_args;
    if (n <= 3) {
        drop_op(opc);
        return;
    }
    *opc = INDEX_op_nopn;
    args[0] = static_cast<uint64_t>(n);
    args[n - 1] = static_cast<uint64_t>(n);
}

bool gen_take_back_compare(TranslateContext *s, int cond, CompareFlags *flags)
{
    // Right after a compare, a branch may test its operands (VC and VS need
    // the flags) and set the flags on each way after it.
    if (s->compare_moves == nullptr || s->compare_pc != s->insn_pc || s->cc_minuend_pc != s->insn_pc ||
        cond == 8 || cond == 9 ||
        (s->cc_op != CC_OP_SUB && s->cc_op != CC_OP_CMP8 && s->cc_op != CC_OP_CMP16)) {
        return false;
    }
    // What the fields held before the compare stays dead.
    for (int i = 0; i < 2; i++) {
        drop_op(&s->compare_moves[i]);
    }
    s->compare_moves = nullptr;
    tcg_gen_discard_i32(QREG_CC_DEST);
    tcg_gen_discard_i32(QREG_CC_SRC);
    *flags = s->compare;
    s->compare_taken_back = true;
    return true;
}

// The furthest ahead of a branch's next instruction, in bytes, that its
// target may lie for its taken way to join the fall-through in the block.
constexpr uint32_t kJoinMaxBytes = 12;

// Whether the taken way of a branch to target may join the fall-through
// there: a short way forward on the same page, in a block that may go on
// through jumps (so that a state search chooses the same). A fall-through
// that ends the block before the target (a jump, a fetch fault, the block's
// limits) leaves the branch a side exit.
static bool join_free(const TranslateContext *s, uint32_t target)
{
    return s->may_continue && target > s->pc && target - s->pc <= kJoinMaxBytes &&
           (target & GUEST_PAGE_MASK) == ((s->pc - 1) & GUEST_PAGE_MASK);
}

// The fall-through reaches the target of pending joins: the kind of the
// flags is made the same on both ways (stored on this one when it differs,
// then known only at run time), the joins' labels are placed and their side
// exits freed, and what the instructions just before left for the next one
// is forgotten.
static void gen_joins(TranslateContext *s)
{
    bool joined = false;
    for (int k = 0; k < s->side_count;) {
        if (!s->side_join[k] || s->side_target[k] != s->pc) {
            k++;
            continue;
        }
        if (s->cc_op != s->side_cc_op[k]) {
            gen_flush_block_local_flags(s);
            gen_sync_cc_op(s);
            if (s->cc_op != s->side_cc_op[k]) {
                s->cc_op = CC_OP_UNKNOWN;
            }
        }
        tcg_gen_set_label(s->side_label[k]);
        s->side_count--;
        for (int i = k; i < s->side_count; i++) {
            s->side_label[i] = s->side_label[i + 1];
            s->side_target[i] = s->side_target[i + 1];
            s->side_compare[i] = s->side_compare[i + 1];
            s->side_compare_flags[i] = s->side_compare_flags[i + 1];
            s->side_join[i] = s->side_join[i + 1];
            s->side_cc_op[i] = s->side_cc_op[i + 1];
        }
        joined = true;
    }
    if (joined) {
        s->cc_minuend_pc = 1;
        s->z_bit_pc = 1;
        s->compare_moves = nullptr;
        s->push_end_pc = 1;
        s->dreg_known = 0;
        for (FlagMove &m : s->flag_moves) {
            m.op = -1;
        }
    }
}

void gen_side_exit_branch(TranslateContext *s, int cond, uint32_t target)
{
    int label = label_new();
    int k = s->side_count++;
    s->side_label[k] = label;
    s->side_target[k] = target;
    // A compare's flags left to the ways after the branch make the taken way
    // a side exit: its exit sets them.
    bool take_back = gen_take_back_compare(s, cond, &s->side_compare_flags[k]);
    s->side_join[k] = !take_back && join_free(s, target);
    if (s->side_join[k]) {
        s->side_compare[k] = false;
        gen_cond_branch(s, cond, label);
        s->side_cc_op[k] = s->cc_op; // the test may have flushed the flags
        return;
    }
    s->side_compare[k] = take_back;
    gen_cond_branch(s, cond, label);
    if (take_back) {
        s->compare_taken_back = false;
        // A branch right after this one may take the moves back again.
        s->compare_moves = gen_opc_ptr;
        s->compare_pc = s->pc;
        gen_compare_flags(s->side_compare_flags[k]);
    }
    if (s->cc_minuend_pc == s->insn_pc) {
        s->cc_minuend_pc = s->pc; // the branch leaves the registers as they were
    }
}

// An opcode word that decodes to nothing: raise the undefined-opcode
// exception at the instruction (the CPU loop turns it into SIGILL) and note
// it in the log.
void gen_undefined_insn(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_UNDEFINED_OPCODE);
    if (!s->fetch_failed) {
        log_printf_mask(LOG_ITEM_UNIMP, "Illegal instruction: %04x @ %08x\n", insn, s->insn_pc);
    }
}

void gen_undefined(TranslateContext *s, uint16_t insn)
{
    gen_undefined_insn(s, insn);
}

// ---------------------------------------------------------------------------
// Block translation
// ---------------------------------------------------------------------------


namespace {

bool has_breakpoint_at(M68kCpuState *env, uint32_t pc)
{
    for (BreakpointRecord *bp = env->breakpoints.first; bp != nullptr; bp = bp->next) {
        if (bp->pc == pc) {
            return true;
        }
    }
    return false;
}

void gen_set_io_flag(int value)
{
    TcgI32 t = const_i32(value);
    tcg_gen_st_i32(t, cpu_env, offsetof(M68kCpuState, io_flag));
    temp_free_i32(t);
}

// Raises the access fault for an instruction whose bytes cannot be fetched.
void gen_fetch_fault(TranslateContext *s, uint32_t address)
{
    TcgI32 t = new_const(s, address);
    tcg_gen_st_i32(t, cpu_env, offsetof(M68kCpuState, fault_address));
    gen_raise_exception(s, s->insn_pc, EXC_ACCESS_FAULT);
    free_insn_temps(s);
}

// Guest register number (0-7 D0-D7, 8-15 A0-A7) of a temp, or -1: CC_DEST's
// flag sources are the guest registers.
int guest_reg_number(uint64_t temp) { return global_flag_source[FLAG_MOVE_DEST][temp]; }

bool is_guest_access_op(int opc) { return opc >= INDEX_op_zorv_ld8u && opc <= INDEX_op_zorv_st64; }

// One op of the stream: opcode, argument words, and the numbers of output and
// input temps among them (0 for calls and nopn, which are seen only whole).
struct OpView {
    int opc;
    const uint64_t *args;
    int n_out;
    int n_in;
};

// The op opc with arguments at *args; *args moves past them.
OpView op_view(int opc, const uint64_t **args)
{
    const uint64_t *a = *args;
    OpView v{opc, a, 0, 0};
    if (opc == INDEX_op_call) {
        *args += (a[0] >> 16) + (a[0] & 0xFFFF) + 3;
    } else if (opc == INDEX_op_nopn) {
        *args += a[0];
    } else {
        v.n_out = tcg_op_defs[opc].n_out;
        v.n_in = tcg_op_defs[opc].n_in;
        *args += tcg_op_defs[opc].n_args;
    }
    return v;
}

// Data registers whose value the instruction that ends at gen_opc_ptr leaves
// as a constant (a MOVEQ, a MOVE of an immediate, a copy of a known register):
// bit n of dreg_known says D<n> holds dreg_value[n]. A write of anything else,
// a call that may write the globals and a label forget what they touch.
void note_known_dregs(TranslateContext *s, const uint16_t *first_op, const uint64_t *first_param)
{
    // Constants put into temps by the instruction: (temp, value).
    uint64_t consts[8][2];
    int const_count = 0;
    const uint64_t *args = first_param;
    for (const uint16_t *op = first_op; op < gen_opc_ptr; op++) {
        OpView v = op_view(*op, &args);
        if (v.opc == INDEX_op_set_label ||
            (v.opc == INDEX_op_call && !(v.args[1 + (v.args[0] >> 16) + (v.args[0] & 0xFFFF)] &
                                         CALL_FLAG_NO_GLOBALS))) {
            s->dreg_known = 0;
            const_count = 0;
            continue;
        }
        int n_out = v.n_out;
        if (v.opc == INDEX_op_call) {
            n_out = static_cast<int>(v.args[0] >> 16);
            v.args++;
        }
        for (int i = 0; i < n_out; i++) {
            uint64_t out = v.args[i];
            bool known = false;
            uint64_t value = 0;
            if (v.opc == INDEX_op_movi_i32) {
                known = true;
                value = v.args[1];
            } else if (v.opc == INDEX_op_mov_i32) {
                int src = guest_reg_number(v.args[1]);
                if (src >= 0 && src < 8 && (s->dreg_known >> src) & 1) {
                    known = true;
                    value = s->dreg_value[src];
                }
                for (int c = 0; c < const_count; c++) {
                    if (consts[c][0] == v.args[1]) {
                        known = true;
                        value = consts[c][1];
                    }
                }
            }
            for (int c = 0; c < const_count;) {
                if (consts[c][0] == out) {
                    consts[c][0] = consts[const_count - 1][0];
                    consts[c][1] = consts[const_count - 1][1];
                    const_count--;
                } else {
                    c++;
                }
            }
            int reg = guest_reg_number(out);
            if (reg >= 0 && reg < 8) {
                s->dreg_known = static_cast<uint8_t>(known ? s->dreg_known | (1u << reg)
                                                           : s->dreg_known & ~(1u << reg));
                s->dreg_value[reg] = static_cast<uint32_t>(value);
            } else if (known && reg < 0 && const_count < 8) {
                consts[const_count][0] = out;
                consts[const_count][1] = value;
                const_count++;
            }
        }
    }
}

// Ops after which a flag field must hold its value in the state's sense:
// calls, labels, branches and exits, direct loads and stores of state fields,
// and any other op with side effects but the guest accesses and the inline
// float arithmetic (which touches the float status only).
bool is_cc_barrier_op(int opc)
{
    if (opc == INDEX_op_call || opc == INDEX_op_set_label) {
        return true;
    }
    if ((opc >= INDEX_op_ld8u_i32 && opc <= INDEX_op_ld_i32) ||
        (opc >= INDEX_op_ld8u_i64 && opc <= INDEX_op_ld_i64)) {
        return true;
    }
    return (tcg_op_defs[opc].flags & (OPF_SIDE_EFFECTS | OPF_BLOCK_END)) != 0 &&
           !is_guest_access_op(opc) && opc != INDEX_op_zorv_f64_arith && opc != INDEX_op_zorv_f64_convert;
}

// How the instruction whose ops start at first_op leaves CC_OP, CC_DEST and
// CC_SRC for the block's entry: written (its kind known, CC_DEST set, and
// CC_SRC too for a kind that reads it) with no read of them before, no guest
// access and no barrier op; open when it touches none of that; else read.
int entry_cc_after_insn(const TranslateContext *s, uint32_t cc_op_before, const uint16_t *first_op,
                        const uint64_t *first_param)
{
    const uint64_t op_field = static_cast<uint64_t>(QREG_CC_OP.index);
    const uint64_t dest_field = static_cast<uint64_t>(QREG_CC_DEST.index);
    const uint64_t src_field = static_cast<uint64_t>(QREG_CC_SRC.index);
    bool dest = false, src = false;
    const uint64_t *args = first_param;
    for (const uint16_t *op = first_op; op < gen_opc_ptr; op++) {
        OpView v = op_view(*op, &args);
        if (v.opc == INDEX_op_discard) {
            continue;
        }
        // Barriers and guest accesses (which have side effects).
        if ((tcg_op_defs[v.opc].flags & (OPF_SIDE_EFFECTS | OPF_BLOCK_END)) || v.opc == INDEX_op_set_label ||
            (v.opc >= INDEX_op_ld8u_i32 && v.opc <= INDEX_op_ld_i32) ||
            (v.opc >= INDEX_op_ld8u_i64 && v.opc <= INDEX_op_ld_i64)) {
            return ENTRY_CC_READ;
        }
        for (int i = v.n_out; i < v.n_out + v.n_in; i++) {
            if (v.args[i] == op_field || v.args[i] == dest_field || v.args[i] == src_field) {
                return ENTRY_CC_READ;
            }
        }
        for (int i = 0; i < v.n_out; i++) {
            dest |= v.args[i] == dest_field;
            src |= v.args[i] == src_field;
        }
    }
    if (!dest && !src && s->cc_op == cc_op_before) {
        return ENTRY_CC_OPEN;
    }
    bool src_unread = s->cc_op == CC_OP_LOGIC || s->cc_op == CC_OP_CCR;
    return dest && s->cc_op != CC_OP_UNKNOWN && (src || src_unread) ? ENTRY_CC_WRITTEN : ENTRY_CC_READ;
}

// Removes the rows of table[0, *count) that match, each replaced by the last.
template <size_t N, typename Match> void drop_rows(uint64_t (*table)[N], int *count, Match match)
{
    for (int c = 0; c < *count;) {
        if (match(table[c])) {
            memcpy(table[c], table[*count - 1], sizeof(table[c]));
            (*count)--;
        } else {
            c++;
        }
    }
}

// The flag-move source (FLAG_SOURCE_*) that a global is for a field, or -1.
int flag_source_of(int field, uint64_t temp) { return global_flag_source[field][temp]; }

// Flags are often set from a value that the instruction also leaves elsewhere
// and overwritten by a later instruction before anything reads them: CC_DEST
// from the value written to a register (MVZ, MOVE, ADD, a shift into Dn), X
// from the carry that also goes to CC_SRC (a shift by a constant) or from the
// compare of an add's, subtract's or negation's result, which a register
// keeps, with its constant or register operand (ADDQ, SUBQ, ADDI, SUBI, ADD
// and SUB of Dm or An, NEG), FP_RESULT from the result an FPU instruction writes to its FP register.
// Their write is then needed only for a fault in a guest access in between;
// while the other places keep the values, the restore after such a fault
// takes the field from them (m68k_restore_pc_at_op), and the write is
// dropped.
//
// Called per field after each instruction with its ops from first_op. The
// write of an earlier instruction is dropped when this one writes the field
// before any barrier op and any read of the field, with no guest access
// after a write of a source and before that write of the field, and with no
// guest access or barrier after it. A write of this instruction becomes the
// candidate when it is the instruction's last write of the field, a move
// (or for X an unsigned below, above or not-equal setcond with a constant or
// a source) from a source or from a temp copied into a source before or
// after it (for a borrow, below, also from the minuend of a subtract whose
// difference is), with no guest access, barrier or other write of its
// sources after it.
void drop_overwritten_flag_move(TranslateContext *s, int field, const uint16_t *first_op,
                                const uint64_t *first_param, int insn_start)
{
    FlagMove &m = s->flag_moves[field];
    const uint64_t target = static_cast<uint64_t>(
        field == FLAG_MOVE_DEST ? QREG_CC_DEST.index
        : field == FLAG_MOVE_X  ? QREG_CC_X.index
                                : QREG_FP_RESULT.index);
    // The field's moves: FP_RESULT is 64 bits wide.
    const int mov = field == FLAG_MOVE_FP_RESULT ? INDEX_op_mov_i64 : INDEX_op_mov_i32;
    constexpr uint64_t kNone = ~uint64_t{0};
    constexpr XRebuild kFromSource{TCG_COND_NE, false, -1, 0}; // X = source != 0
    const uint64_t cc_src = static_cast<uint64_t>(QREG_CC_SRC.index);
    // Whether writing out (flag source out_source) changes what source or
    // the operand source holds.
    auto source_holds = [cc_src](int source, int operand, int out_source, uint64_t out) {
        if (source >= FLAG_SOURCE_DIFFERENCE) {
            return out_source == source - FLAG_SOURCE_DIFFERENCE || out == cc_src;
        }
        return out_source >= 0 && (out_source == source || out_source == operand);
    };
    // The earlier candidate's sources, and whether this instruction wrote one.
    int source = m.op >= 0 ? m.source : -1;
    int operand = m.op >= 0 ? m.x.operand : -1;
    bool source_written = false;
    // The source of the earlier write that this instruction's first write
    // of the field makes dead, or -1.
    int drop_source = -1;
    // This instruction's last write of the field; the source that holds its
    // value, or the temp it came from while no source is known to; how X
    // is rebuilt; and whether it may still become the candidate.
    int write_op = -1;
    const uint64_t *write_args = nullptr;
    int write_source = -1;
    XRebuild write_x = kFromSource;
    uint64_t write_temp = kNone;
    bool clean = false;
    // Temps that hold what a source holds, as this instruction copied one
    // into the other: (temp, source); for X also from a source into a temp.
    constexpr int kCopiesMax = 8;
    uint64_t copies[kCopiesMax][2];
    int copy_count = 0;
    // For X, temps that this instruction set to a constant: (temp, value),
    // and its subtracts whose operands are still as they were: (difference,
    // minuend, subtrahend).
    constexpr int kConstantsMax = 4;
    uint64_t constants[kConstantsMax][2];
    int constant_count = 0;
    constexpr int kDifferencesMax = 2;
    uint64_t differences[kDifferencesMax][3];
    int difference_count = 0;
    auto source_of = [&](uint64_t temp) {
        int found = flag_source_of(field, temp);
        for (int c = 0; c < copy_count && found < 0; c++) {
            if (copies[c][0] == temp) {
                found = static_cast<int>(copies[c][1]);
            }
        }
        return found;
    };
    auto is_temp = [](uint64_t temp) { return static_cast<int>(temp) >= tcg_ctx.global_count; };

    const uint64_t *args = first_param;
    for (const uint16_t *op = first_op; op < gen_opc_ptr; op++) {
        OpView v = op_view(*op, &args);
        int opc = v.opc;
        const uint64_t *a = v.args;
        if (is_cc_barrier_op(opc)) {
            source = -1;
            drop_source = -1;
            clean = false;
            continue;
        }
        if (is_guest_access_op(opc)) {
            // A fault here must find the sources unchanged, and this
            // instruction's own value of the field once it has set it.
            if (source_written) {
                source = -1;
            }
            drop_source = -1;
            clean = false;
        }
        for (int i = v.n_out; i < v.n_out + v.n_in; i++) {
            if (a[i] == target) {
                source = -1;
                clean = false;
            }
        }
        for (int i = 0; i < v.n_out; i++) {
            uint64_t out = a[i];
            if (out == target) {
                if (write_op < 0) {
                    drop_source = source;
                }
                source = -1;
                write_op = static_cast<int>(op - gen_opc_buf);
                write_args = a;
                write_source = -1;
                write_x = kFromSource;
                write_temp = kNone;
                clean = false;
                if (field == FLAG_MOVE_DEST && opc == INDEX_op_sub_i32 && a[2] == cc_src &&
                    guest_reg_number(a[1]) >= 0) {
                    // A compare's result: its register minus CC_SRC.
                    write_source = FLAG_SOURCE_DIFFERENCE + guest_reg_number(a[1]);
                    clean = true;
                } else if (opc == mov || (field == FLAG_MOVE_X && opc == INDEX_op_setcond_i32 &&
                                          (a[3] == TCG_COND_LTU || a[3] == TCG_COND_GTU ||
                                           a[3] == TCG_COND_NE))) {
                    // A borrow, minuend below subtrahend, from the difference.
                    uint64_t from = a[1];
                    for (int c = 0; c < difference_count && opc != mov; c++) {
                        if (a[3] == TCG_COND_LTU && differences[c][1] == a[1] && differences[c][2] == a[2]) {
                            from = differences[c][0];
                            write_x.plus_operand = true;
                        }
                    }
                    write_source = source_of(from);
                    if (write_source < 0 && is_temp(from)) {
                        write_temp = from;
                    }
                    bool operand_known = true;
                    if (opc != mov) {
                        write_x.cond = static_cast<uint8_t>(a[3]);
                        operand_known = false;
                        for (int c = 0; c < constant_count && !operand_known; c++) {
                            if (constants[c][0] == a[2]) {
                                write_x.constant = static_cast<uint32_t>(constants[c][1]);
                                operand_known = true;
                            }
                        }
                        if (!operand_known) {
                            write_x.operand = static_cast<int8_t>(source_of(a[2]));
                            operand_known = write_x.operand >= 0;
                        }
                    }
                    clean = operand_known && (write_source >= 0 || write_temp != kNone);
                }
                continue;
            }
            int out_source = flag_source_of(field, out);
            if (source_holds(source, operand, out_source, out)) {
                source_written = true;
            }
            if (write_op >= 0) {
                if (out_source >= 0 && out_source == write_x.operand) {
                    clean = false;
                } else if (opc == mov && out_source >= 0 && write_source < 0 && a[1] == write_temp) {
                    write_source = out_source;
                } else if (source_holds(write_source, write_x.operand, out_source, out)) {
                    clean = false;
                } else if (out == write_temp && write_source < 0) {
                    clean = false;
                }
            }
            // A write ends the copies, constants and differences that
            // involve its target.
            drop_rows(copies, &copy_count, [out, out_source](const uint64_t *row) {
                return row[0] == out || (out_source >= 0 && row[1] == static_cast<uint64_t>(out_source));
            });
            drop_rows(constants, &constant_count, [out](const uint64_t *row) { return row[0] == out; });
            drop_rows(differences, &difference_count,
                      [out](const uint64_t *row) { return row[0] == out || row[1] == out || row[2] == out; });
            if (opc == mov && copy_count < kCopiesMax) {
                if (out_source >= 0 && is_temp(a[1])) {
                    copies[copy_count][0] = a[1];
                    copies[copy_count][1] = static_cast<uint64_t>(out_source);
                    copy_count++;
                } else if (field == FLAG_MOVE_X && is_temp(out) && flag_source_of(field, a[1]) >= 0) {
                    copies[copy_count][0] = out;
                    copies[copy_count][1] = static_cast<uint64_t>(flag_source_of(field, a[1]));
                    copy_count++;
                }
            }
            if (field == FLAG_MOVE_X && opc == INDEX_op_movi_i32 && is_temp(out) &&
                constant_count < kConstantsMax) {
                constants[constant_count][0] = out;
                constants[constant_count][1] = a[1];
                constant_count++;
            }
            if (field == FLAG_MOVE_X && opc == INDEX_op_sub_i32 && out != a[1] && out != a[2] &&
                difference_count < kDifferencesMax) {
                memcpy(differences[difference_count], a, sizeof(differences[0]));
                difference_count++;
            }
        }
    }
    if (drop_source >= 0) {
        drop_op_with_args(&gen_opc_buf[m.op], m.args);
        if (s->record_pcs) {
            for (int j = m.window; j <= insn_start; j++) {
                if (gen_opc_instr_start[j]) {
                    gen_opc_flag_source[field][j] = static_cast<int8_t>(drop_source);
                    gen_opc_x_rebuild[j] = m.x;
                }
            }
        }
    }
    if (write_op >= 0) {
        m.op = clean && write_source >= 0 ? write_op : -1;
        m.args = gen_opparam_buf + (write_args - gen_opparam_buf);
        m.source = write_source;
        m.x = write_x;
        m.window = static_cast<int>(gen_opc_ptr - gen_opc_buf);
    } else if (source < 0 || source_written) {
        m.op = -1;
    }
}

void translate_block(M68kCpuState *env, TranslatedBlock *tb, bool record_pcs)
{
    TranslateContext ctx{};
    TranslateContext *s = &ctx;
    uint32_t pc_start = tb->pc;
    s->env = env;
    s->tb = tb;
    s->pc = pc_start;
    s->block_end = BLOCK_END_NONE;
    s->cc_op = CC_OP_UNKNOWN;
    s->single_step = env->single_step_flags;
    s->fpcr = env->FPCR;
    s->fp_status_usual = (tb->flags & TB_FLAG_FP_USUAL) != 0;
    s->mac_temp_ready = 0;
    s->raised = -1;
    s->fetch_ok_page = 1; // no page (pages are 8 KiB aligned)
    s->cc_minuend_pc = 1; // no instruction (instructions are word aligned)
    s->z_bit_pc = 1;
    s->z_bit = no_value_marker;
    s->compare_moves = nullptr;
    s->compare_taken_back = false;
    s->push_count = 0;
    s->push_end_pc = 1;
    for (FlagMove &m : s->flag_moves) {
        m.op = -1;
    }
    s->record_pcs = record_pcs;
    s->dreg_known = 0;
    s->entry_cc = ENTRY_CC_OPEN;
    s->lookup_guard = false;
    s->guard_left = 0;
    s->lookup_many = false;
    s->side_count = 0;
    uint32_t max_insns = tb->cflags & CF_COUNT_MASK;
    if (max_insns == 0) {
        max_insns = CF_COUNT_MASK;
    }
    s->max_insns = max_insns;
    s->continue_count = 0;
    s->code_start[0] = pc_start;
    bool icount = use_icount != 0;
    int icount_label = -1;
    uint64_t *icount_arg = nullptr;
    if (icount) {
        icount_label = label_new();
        TcgI32 count = temp_new_i32(0);
        tcg_gen_ld_i32(count, cpu_env, offsetof(M68kCpuState, icount_decr));
        TcgI32 placeholder = temp_new_i32(0);
        icount_arg = gen_opparam_ptr + 1;
        tcg_gen_movi_i32(placeholder, static_cast<int32_t>(0xDEADBEEF));
        tcg_gen_sub_i32(count, count, placeholder);
        tcg_gen_brcondi_i32(TCG_COND_LT, count, 0, icount_label);
        tcg_gen_st16_i32(count, cpu_env, offsetof(M68kCpuState, icount_decr));
        temp_free_i32(placeholder);
        temp_free_i32(count);
    }

    // A loop inside the block needs the requests test at its head, so not
    // with instruction counting, single steps, breakpoints or the per-block
    // CPU log; going on through jumps not with the first four (breakpoints
    // are looked for at every instruction). A state search regenerates
    // what the translation chose.
    s->loop_label = -1;
    s->loop_used = false;
    bool region = !icount && !(tb->cflags & CF_LAST_IO) && env->single_step_flags == 0 &&
                  !(&singlestep != nullptr && singlestep != 0) && !(zorv_loglevel & LOG_ITEM_CPU);
    bool loop_head = record_pcs ? (tb->loop_flags & TB_LOOP_HEAD) != 0
                                : region && env->breakpoints.first == nullptr;
    s->may_continue = record_pcs ? (tb->loop_flags & TB_LOOP_CONTINUES) != 0 : region;
    if (loop_head) {
        static_assert(offsetof(M68kCpuState, exit_requested) == offsetof(M68kCpuState, interrupt_request) + 4,
                      "one 64-bit test covers both requests");
        s->loop_label = label_new();
        s->loop_op = gen_opc_ptr;
        s->loop_args = gen_opparam_ptr;
        tcg_gen_zorv_loop_start(s->loop_label, offsetof(M68kCpuState, interrupt_request),
                                offsetof(M68kCpuState, PC), pc_start);
    }

    uint32_t n = 0;
    int j = -1;
    for (;;) {
        gen_joins(s);
        // The last instruction of the block when it starts too far ahead
        // (code before the block's start, after a jump back, is near).
        bool far = s->pc > pc_start && s->pc - pc_start > kBlockMaxOffset;
        if (s->continue_count > 0 && translated_before(s, s->pc)) {
            break; // ran into code translated already: jump there
        }
        if (env->breakpoints.first != nullptr && has_breakpoint_at(env, s->pc)) {
            gen_raise_exception(s, s->pc, EXIT_DEBUG);
            free_insn_temps(s);
            s->block_end = BLOCK_END_JUMP;
            // The block covers the instruction's first word, so that removing
            // the breakpoint (which invalidates the blocks holding its pc)
            // drops this block as well.
            s->pc += 2;
            break;
        }
        int insn_start = static_cast<int>(gen_opc_ptr - gen_opc_buf);
        if (record_pcs) {
            int k = insn_start;
            if (j < k) {
                j++;
                while (j < k) {
                    gen_opc_instr_start[j++] = 0;
                }
            }
            gen_opc_instr_start[j] = 1;
            gen_opc_pc[j] = s->pc;
            gen_opc_icount[j] = static_cast<uint16_t>(n);
            gen_opc_cc_op[j] = static_cast<uint8_t>(s->cc_op);
            for (auto &sources : gen_opc_flag_source) {
                sources[j] = -1;
            }
        }
        n++;
        s->insn_count = n;
        if (n == max_insns && (tb->cflags & CF_LAST_IO)) {
            gen_set_io_flag(1);
        }
        s->insn_pc = s->pc;

        // The instruction is dropped again when one of its words cannot be
        // fetched.
        uint16_t *opc_mark = gen_opc_ptr;
        uint64_t *param_mark = gen_opparam_ptr;
        uint32_t cc_op_mark = s->cc_op;
        int cold_mark = s->cold_count;
        int side_mark = s->side_count;
        s->fetch_failed = false;
        s->fp_result_written = false;
        translate_one_insn(s);
        if (s->fetch_failed) {
            gen_opc_ptr = opc_mark;
            gen_opparam_ptr = param_mark;
            s->cc_op = cc_op_mark;
            s->cold_count = cold_mark;
            s->side_count = side_mark;
            s->block_end = BLOCK_END_NONE;
            uint32_t fault = s->fetch_fault_address;
            s->pc = s->insn_pc;
            s->fetch_failed = false;
            if (n == 1) {
                gen_fetch_fault(s, fault);
            } else {
                n--;
            }
            break;
        }
        if (s->entry_cc == ENTRY_CC_OPEN) {
            s->entry_cc = entry_cc_after_insn(s, cc_op_mark, opc_mark, param_mark);
        }
        // Kinds that leave CC_SRC unread make its value dead: the block need
        // not store it at its exit (a fault inside the instruction restores
        // the kind before it, and finds CC_SRC as it was). Not while X may
        // yet be restored from CC_SRC.
        const FlagMove &xm = s->flag_moves[FLAG_MOVE_X];
        if ((s->cc_op == CC_OP_LOGIC || s->cc_op == CC_OP_CCR) && cc_op_mark != s->cc_op &&
            (xm.op < 0 || (xm.source != FLAG_SOURCE_CC_SRC && xm.x.operand != FLAG_SOURCE_CC_SRC))) {
            tcg_gen_discard_i32(QREG_CC_SRC);
        }
        // Likewise the fields that only ADDX and SUBX kinds read.
        if (extend_kind(cc_op_mark) && !extend_kind(s->cc_op)) {
            tcg_gen_discard_i32(QREG_CC_XIN);
            tcg_gen_discard_i32(QREG_CC_ZIN);
        }
        for (int field = 0; field < FLAG_MOVE_FIELDS; field++) {
            // Blocks without FPU instructions skip the FP_RESULT scan.
            if (field != FLAG_MOVE_FP_RESULT || s->fp_result_written || s->flag_moves[field].op >= 0) {
                drop_overwritten_flag_move(s, field, opc_mark, param_mark, insn_start);
            }
        }
        note_known_dregs(s, opc_mark, param_mark);
        if (s->block_end != BLOCK_END_NONE) {
            break;
        }
        if (gen_opc_ptr - gen_opc_buf >= OPC_MAX_SIZE || env->single_step_flags != 0 ||
            (&singlestep != nullptr && singlestep != 0) || far || n >= max_insns) {
            break;
        }
    }
    if (tb->cflags & CF_LAST_IO) {
        gen_set_io_flag(0);
    }

    if (env->single_step_flags != 0) {
        if (s->block_end == BLOCK_END_NONE) {
            gen_sync_cc_op(s);
            tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(s->pc));
        }
        gen_call_raise(s, EXIT_DEBUG);
        free_insn_temps(s);
    } else {
        if (s->block_end == BLOCK_END_NONE || s->block_end == BLOCK_END_JUMP ||
            s->block_end == BLOCK_END_UPDATE || s->block_end == BLOCK_END_LOOKUP) {
            gen_flush_block_local_flags(s);
        }
        switch (s->block_end) {
        case BLOCK_END_NONE:
            gen_sync_cc_op(s);
            gen_chained_jump(s, 0, s->pc);
            break;
        case BLOCK_END_JUMP:
        case BLOCK_END_UPDATE:
            gen_sync_cc_op(s);
            tcg_gen_exit_tb(0);
            break;
        case BLOCK_END_LOOKUP:
            gen_sync_cc_op(s);
            gen_lookup_and_jump(s);
            break;
        default:
            break;
        }
    }
    for (int k = 0; k < s->side_count; k++) {
        // The taken way of a side exit's branch, with the registers as the
        // branch left them.
        tcg_gen_set_label(s->side_label[k]);
        gen_chained_jump(s, 3 + k, s->side_target[k], s->side_compare[k] ? &s->side_compare_flags[k] : nullptr);
    }
    gen_cold_raises(s);
    if (icount) {
        *icount_arg = n;
        tcg_gen_set_label(icount_label);
        tcg_gen_exit_tb(reinterpret_cast<uintptr_t>(tb) + 2);
    }
    if (loop_head && !s->loop_used) {
        *s->loop_op = INDEX_op_nop3;
    } else if (loop_head && s->side_count > 0) {
        tcg_set_loop_side_exits(s->loop_args);
    }
    if (!record_pcs) {
        tb->loop_flags = uint8_t((loop_head ? TB_LOOP_HEAD : 0) | (s->loop_used ? TB_LOOP_USED : 0) |
                                 (s->may_continue ? TB_LOOP_CONTINUES : 0));
    }
    // The flag fields count as written once their kind is known: a fault
    // restores the kind of the faulting instruction.
    if (s->entry_cc == ENTRY_CC_WRITTEN && !icount) {
        tcg_ctx.entry_dead_known = cc_fields_mask();
    }
    *gen_opc_ptr = INDEX_op_end;
    if (m68k_op_checks) {
        m68k_check_op_arguments();
    }

    if (record_pcs) {
        int k = static_cast<int>(gen_opc_ptr - gen_opc_buf);
        for (j++; j <= k; j++) {
            gen_opc_instr_start[j] = 0;
        }
        return;
    }
    if (zorv_loglevel & LOG_ITEM_IN_ASM) {
        log_printf("----------------\n");
        log_printf("IN: %s\n", symbol_lookup(pc_start));
        // The instructions translated, not the code stepped over.
        for (int k = 0; k <= s->continue_count; k++) {
            uint32_t end = k < s->continue_count ? s->code_end[k] : s->pc;
            log_guest_disassembly(zorv_logfile, s->code_start[k], end - s->code_start[k], 0);
        }
        log_printf("\n");
    }
    uint32_t low = pc_start, high = s->pc;
    for (int k = 0; k < s->continue_count; k++) {
        low = s->code_start[k + 1] < low ? s->code_start[k + 1] : low;
        high = s->code_end[k] > high ? s->code_end[k] : high;
    }
    tb->size = static_cast<uint16_t>(high - pc_start);
    tb->below = static_cast<uint16_t>(pc_start - low);
    tb->icount = n;
}

} // namespace

extern "C" void m68k_translate_block(M68kCpuState *env, TranslatedBlock *tb)
{
    translate_block(env, tb, false);
}

extern "C" void m68k_translate_block_pcmap(M68kCpuState *env, TranslatedBlock *tb)
{
    translate_block(env, tb, true);
}

// Memory accesses of an instruction come before it changes CC_DEST, CC_SRC or
// CC_X, so at a faulting access those hold what the kind recorded at the
// instruction's start describes.
extern "C" void m68k_restore_pc_at_op(M68kCpuState *env, TranslatedBlock *tb, int op_index)
{
    env->PC = gen_opc_pc[op_index];
    if (gen_opc_cc_op[op_index] != CC_OP_UNKNOWN) {
        env->CC_OP = gen_opc_cc_op[op_index];
    }
    // The value of a source: a guest register or CC_SRC.
    auto value = [env](int source) {
        return source < 8 ? env->dregs[source] : source < 16 ? env->aregs[source - 8] : env->CC_SRC;
    };
    int dest = gen_opc_flag_source[FLAG_MOVE_DEST][op_index];
    if (dest >= FLAG_SOURCE_DIFFERENCE) {
        env->CC_DEST = value(dest - FLAG_SOURCE_DIFFERENCE) - env->CC_SRC;
    } else if (dest >= 0) {
        env->CC_DEST = value(dest);
    }
    int x = gen_opc_flag_source[FLAG_MOVE_X][op_index];
    if (x >= 0) {
        const XRebuild &r = gen_opc_x_rebuild[op_index];
        uint32_t b = r.operand >= 0 ? value(r.operand) : r.constant;
        uint32_t a = value(x) + (r.plus_operand ? b : 0);
        bool set = r.cond == TCG_COND_LTU ? a < b : r.cond == TCG_COND_GTU ? a > b : a != b;
        env->CC_X = set ? 1 : 0;
    }
    int fp = gen_opc_flag_source[FLAG_MOVE_FP_RESULT][op_index];
    if (fp >= 0) {
        env->FP_RESULT = env->fregs[fp];
    }
    // Blocks start from kinds of CC_DEST and CC_SRC alone.
    if (env->CC_OP == CC_OP_ADDXZ || env->CC_OP == CC_OP_SUBXZ) {
        m68k_flags_flush(env, env->CC_OP);
    }
}
