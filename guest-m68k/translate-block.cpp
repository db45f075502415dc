// Block translation of ColdFire code: the block loop with its pc-recording
// variant, which the engine calls (m68k_translate_block,
// m68k_translate_block_pcmap). Its exits are in block-exits.cpp, the
// analyses after each instruction in flag-moves.cpp.
#include "guest-m68k/translate-internal.h"

#include <cstddef>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/log-disassembly.h"
#include "engine/translation-cache.h"
#include "util/debug-log.h"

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

// What the block loop keeps beside the context: the instructions so far,
// the last pc-map entry written (pc-recording translation), the
// instruction-budget prologue's label and placeholder argument, and whether
// the block has a loop head; what each step tests, made once: the
// instructions after which the block ends (1 when stepping), the pc beyond
// which an instruction is the block's last, and whether breakpoints are set.
struct BlockLoop {
    uint32_t n;
    int j;
    bool icount;
    int icount_label;
    uint64_t *icount_arg;
    bool loop_head;
    uint32_t insn_limit;
    uint64_t far_pc;
    bool breakpoints;
};

// The context of a new block translation, before any op.
void translate_context_init(TranslateContext *s, M68kCpuState *env, TranslatedBlock *tb, bool record_pcs)
{
    uint32_t pc_start = tb->pc;
    s->env = env;
    s->tb = tb;
    s->pc = pc_start;
    s->block_end = BLOCK_END_NONE;
    s->cc_op = CC_OP_UNKNOWN;
    s->single_step = env->single_step_flags;
    s->single_insn = tb->single_insn;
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
    s->fp_alias_pc = 1;
    for (FlagMove &m : s->flag_moves) {
        m.op = -1;
    }
    s->record_pcs = record_pcs;
    s->dreg_known = 0;
    s->entry_cc = ENTRY_CC_OPEN;
    s->entry_cc_access = false;
    loop_head_compare_reset();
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
    s->read_ahead_end = pc_start;
}

// In the instruction-budget mode: the budget test at the block's start,
// whose placeholder count gen_block_close patches.
void gen_icount_prologue(BlockLoop *b)
{
    if (b->icount) {
        b->icount_label = label_new();
        TcgI32 count = temp_new_i32(0);
        tcg_gen_ld_i32(count, cpu_env, offsetof(M68kCpuState, icount_decr));
        TcgI32 placeholder = temp_new_i32(0);
        b->icount_arg = gen_opparam_ptr + 1;
        tcg_gen_movi_i32(placeholder, static_cast<int32_t>(0xDEADBEEF));
        tcg_gen_sub_i32(count, count, placeholder);
        tcg_gen_brcondi_i32(TCG_COND_LT, count, 0, b->icount_label);
        tcg_gen_st16_i32(count, cpu_env, offsetof(M68kCpuState, icount_decr));
        temp_free_i32(placeholder);
        temp_free_i32(count);
    }
}

// Whether the block may loop inside (with its loop head emitted) and go on
// through jumps.
void gen_region_start(TranslateContext *s, BlockLoop *b)
{
    M68kCpuState *env = s->env;
    TranslatedBlock *tb = s->tb;
    // A loop inside the block needs the requests test at its head, so not
    // with instruction counting, single steps, breakpoints or the per-block
    // CPU log; going on through jumps not with the first four (breakpoints
    // are looked for at every instruction). A state search regenerates
    // what the translation chose.
    s->loop_label = -1;
    s->loop_used = false;
    bool region = !b->icount && !(tb->cflags & CF_LAST_IO) && env->single_step_flags == 0 && !s->single_insn &&
                  !(zorv_loglevel & LOG_ITEM_CPU);
    b->loop_head = s->record_pcs ? (tb->loop_flags & TB_LOOP_HEAD) != 0
                                 : region && env->breakpoints.first == nullptr;
    s->may_continue = s->record_pcs ? (tb->loop_flags & TB_LOOP_CONTINUES) != 0 : region;
    if (b->loop_head) {
        static_assert(offsetof(M68kCpuState, exit_requested) == offsetof(M68kCpuState, interrupt_request) + 4,
                      "one 64-bit test covers both requests");
        s->loop_label = label_new();
        s->loop_op = gen_opc_ptr;
        s->loop_args = gen_opparam_ptr;
        tcg_gen_zorv_loop_start(s->loop_label, offsetof(M68kCpuState, interrupt_request),
                                offsetof(M68kCpuState, PC), tb->pc);
    }
}

// The pc-map entry of the instruction whose ops start at insn_start: the
// entries of the ops since the last one are no instruction starts.
void record_insn_start(TranslateContext *s, BlockLoop *b, int insn_start)
{
    int k = insn_start;
    if (b->j < k) {
        b->j++;
        while (b->j < k) {
            gen_opc_instr_start[b->j++] = 0;
        }
    }
    int j = b->j;
    gen_opc_instr_start[j] = 1;
    gen_opc_pc[j] = s->pc;
    gen_opc_icount[j] = static_cast<uint16_t>(b->n);
    gen_opc_cc_op[j] = static_cast<uint8_t>(s->cc_op);
    for (auto &sources : gen_opc_flag_source) {
        sources[j] = -1;
    }
}

// After an instruction whose ops start at opc_mark and param_mark (cc_op_mark
// the kind before it): the scans of its ops and the fields it makes dead.
void analyse_insn(TranslateContext *s, uint32_t cc_op_mark, uint16_t *opc_mark, uint64_t *param_mark,
                  int insn_start)
{
    if (s->entry_cc == ENTRY_CC_OPEN) {
        note_entry_cc(s, cc_op_mark, opc_mark, param_mark);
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
    scan_insn_ops(s, opc_mark, param_mark, insn_start);
}

// The next instruction of the block; false when the block ends before it
// (code translated already, a breakpoint, bytes that cannot be fetched) or
// after it.
bool translate_step(TranslateContext *s, BlockLoop *b)
{
    gen_joins(s);
    // The last instruction of the block when it starts too far ahead
    // (code before the block's start, after a jump back, is near).
    bool far = s->pc > b->far_pc;
    if (s->continue_count > 0 && translated_before(s, s->pc)) {
        return false; // ran into code translated already: jump there
    }
    if (b->breakpoints && has_breakpoint_at(s->env, s->pc)) {
        gen_raise_exception(s, s->pc, EXIT_DEBUG);
        free_insn_temps(s);
        s->block_end = BLOCK_END_JUMP;
        // The block covers the instruction's first word, so that removing
        // the breakpoint (which invalidates the blocks holding its pc)
        // drops this block as well.
        s->pc += 2;
        return false;
    }
    int insn_start = static_cast<int>(gen_opc_ptr - gen_opc_buf);
    if (s->record_pcs) {
        record_insn_start(s, b, insn_start);
    }
    b->n++;
    s->insn_count = b->n;
    if (b->n == s->max_insns && (s->tb->cflags & CF_LAST_IO)) {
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
        if (b->n == 1) {
            gen_fetch_fault(s, fault);
        } else {
            b->n--;
        }
        return false;
    }
    analyse_insn(s, cc_op_mark, opc_mark, param_mark, insn_start);
    if (s->block_end != BLOCK_END_NONE) {
        return false;
    }
    return gen_opc_ptr - gen_opc_buf < OPC_MAX_SIZE && !far && b->n < b->insn_limit;
}

// The block's way out after its last instruction (by block_end, or the debug
// stop of a single step), then the taken ways of its side exits and its cold
// raises.
void gen_block_end(TranslateContext *s)
{
    if (s->tb->cflags & CF_LAST_IO) {
        gen_set_io_flag(0);
    }

    if (s->env->single_step_flags != 0) {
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
}

// The op stream's end: the budget exit, the loop head kept or dropped, what
// the block records of its choices, and the end op.
void gen_block_close(TranslateContext *s, BlockLoop *b)
{
    TranslatedBlock *tb = s->tb;
    if (b->icount) {
        *b->icount_arg = b->n;
        tcg_gen_set_label(b->icount_label);
        tcg_gen_exit_tb(reinterpret_cast<uintptr_t>(tb) + 2);
    }
    if (b->loop_head && !s->loop_used) {
        *s->loop_op = INDEX_op_nop3;
    } else if (b->loop_head && s->side_count > 0) {
        tcg_set_loop_side_exits(s->loop_args);
    }
    if (!s->record_pcs) {
        tb->loop_flags = uint8_t((b->loop_head ? TB_LOOP_HEAD : 0) | (s->loop_used ? TB_LOOP_USED : 0) |
                                 (s->may_continue ? TB_LOOP_CONTINUES : 0));
    }
    // The flag fields count as written once their kind is known: a fault
    // restores the kind of the faulting instruction.
    if (s->entry_cc == ENTRY_CC_WRITTEN && !b->icount) {
        tcg_ctx.entry_dead_known = cc_fields_mask();
    }
    *gen_opc_ptr = INDEX_op_end;
    if (m68k_op_checks) {
        m68k_check_op_arguments();
    }
}

// After the ops: the rest of the pc map, or the in_asm log and the code that
// the block covers.
void finish_block(TranslateContext *s, BlockLoop *b)
{
    TranslatedBlock *tb = s->tb;
    uint32_t pc_start = tb->pc;
    if (s->record_pcs) {
        int k = static_cast<int>(gen_opc_ptr - gen_opc_buf);
        for (b->j++; b->j <= k; b->j++) {
            gen_opc_instr_start[b->j] = 0;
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
    uint32_t low = pc_start, high = s->pc > s->read_ahead_end ? s->pc : s->read_ahead_end;
    for (int k = 0; k < s->continue_count; k++) {
        low = s->code_start[k + 1] < low ? s->code_start[k + 1] : low;
        high = s->code_end[k] > high ? s->code_end[k] : high;
    }
    tb->size = static_cast<uint16_t>(high - pc_start);
    tb->below = static_cast<uint16_t>(pc_start - low);
    tb->icount = b->n;
}

void translate_block(M68kCpuState *env, TranslatedBlock *tb, bool record_pcs)
{
    TranslateContext ctx{};
    TranslateContext *s = &ctx;
    translate_context_init(s, env, tb, record_pcs);
    BlockLoop b{};
    b.j = -1;
    b.icount = use_icount != 0;
    b.icount_label = -1;
    b.insn_limit = env->single_step_flags != 0 || s->single_insn ? 1 : s->max_insns;
    b.far_pc = uint64_t{tb->pc} + kBlockMaxOffset;
    b.breakpoints = env->breakpoints.first != nullptr;
    gen_icount_prologue(&b);
    gen_region_start(s, &b);
    while (translate_step(s, &b)) {
    }
    gen_block_end(s);
    gen_block_close(s, &b);
    finish_block(s, &b);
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
