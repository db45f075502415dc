// What every instruction generator stands on: the per-instruction temps, the
// instruction stream and the common emitters. The block loop is in
// translate-block.cpp.
#include "guest-m68k/translate-internal.h"

#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/helpers.h"
#include "util/debug-log.h"
#include "util/zorv-assert.h"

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
    TcgI32 t{temp_new_index(TCG_TYPE_I32, 0)};
    remember_temp(s, t.index);
    return t;
}

TcgI32 new_const(TranslateContext *s, uint32_t value)
{
    TcgI32 t = imm_const_i32(static_cast<int32_t>(value));
    remember_temp(s, t.index);
    return t;
}

TcgI64 new_tmp64(TranslateContext *s)
{
    TcgI64 t{temp_new_index(TCG_TYPE_I64, 0)};
    remember_temp(s, t.index);
    return t;
}

void free_insn_temps(TranslateContext *s)
{
    for (int i = 0; i < s->insn_temp_count; i++) {
        temp_free_index(s->insn_temps[i]);
    }
    s->insn_temp_count = 0;
}

// ---------------------------------------------------------------------------
// Instruction stream
// ---------------------------------------------------------------------------

static inline uint16_t guest_code_word(uint32_t pc)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + pc);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The word at pc when it is not on the page last found fetchable (or the
// block reads the code kept from before a store): the bytes are checked
// first, and an unfetchable word marks the instruction as failed (it is then
// dropped and the block ends before it) and reads as 0.
[[gnu::noinline]] static uint16_t read_insn_word_checked(TranslateContext *s, uint32_t pc)
{
    if (s->fetch_failed) {
        return 0;
    }
    // A block that went on through a jump keeps to the target's page.
    uint32_t page = pc & GUEST_PAGE_MASK;
    bool off_page = s->continue_count > 0 &&
                    (page != s->continue_page || ((pc + 1) & GUEST_PAGE_MASK) != page);
    if (off_page || !page_code_fetchable(pc, 2)) {
        s->fetch_failed = true;
        s->fetch_fault_address = pc;
        s->fetch_ok_page = 1; // the next word takes this way too
        return 0;
    }
    // Kept code is read through its copy: every word comes this way.
    if (((pc + 1) & GUEST_PAGE_MASK) == page && !tb_code_kept) {
        s->fetch_ok_page = page;
    }
    return tb_code_kept ? tb_kept_code_word(pc) : guest_code_word(pc);
}

// Reads the big-endian word at pc, straight from guest memory while it lies
// on the page last found fetchable.
uint16_t read_insn_word(TranslateContext *s)
{
    uint32_t pc = s->pc;
    s->pc = pc + 2;
    uint32_t page = pc & GUEST_PAGE_MASK;
    if (page == s->fetch_ok_page && ((pc + 1) & GUEST_PAGE_MASK) == page) {
        return guest_code_word(pc);
    }
    return read_insn_word_checked(s, pc);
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
    gen_compare_dest(f, QREG_CC_SRC);
}

void gen_compare_dest(const CompareFlags &f, TcgI32 source)
{
    if (f.equal) {
        tcg_gen_movi_i32(QREG_CC_DEST, 0);
    } else {
        tcg_gen_sub_i32(QREG_CC_DEST, f.minuend, source);
    }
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

void gen_call_raise(TranslateContext *s, int number)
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

void gen_address_error(TranslateContext *s)
{
    gen_raise_exception(s, s->insn_pc, EXC_ADDRESS_ERROR);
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
