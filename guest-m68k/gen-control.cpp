// Generators of branches, jumps, calls and returns, stack frames, traps and
// the supervisor-only instructions (which raise the privilege exception).
#include "guest-m68k/translate.h"

#include "engine/translation-cache.h"

void gen_branch(TranslateContext *s, uint16_t insn)
{
    uint32_t base = s->insn_pc + 2;
    uint32_t disp;
    switch (insn & 0xFF) {
    case 0x00:
        disp = static_cast<uint32_t>(static_cast<int16_t>(read_insn_word(s)));
        break;
    case 0xFF:
        disp = read_insn_long(s);
        break;
    default:
        disp = static_cast<uint32_t>(static_cast<int8_t>(insn & 0xFF));
        break;
    }
    uint32_t target = base + disp;
    int cond = (insn >> 8) & 0xF;
    if (cond == 1) {
        gen_push_long(s, new_const(s, s->pc));
    }
    if (cond == 0) {
        gen_direct_jump(s, target);
        return;
    }
    gen_flush_block_local_flags(s);
    gen_sync_cc_op(s);
    if (cond >= 2 && side_exit_free(s, target)) {
        gen_side_exit_branch(s, cond, target);
    } else if (cond >= 2 && gen_counter_loop_edge(s, cond, target)) {
        // A loop closed by a counter's step: its flags left to the ways out.
    } else if (cond >= 2) {
        // Both ways leave the block. Right after a compare, when the blocks
        // of both write the flags first, each way sets the compare's flags on
        // its exit path only; so does the branch that closes a loop inside
        // the block whose head writes them first.
        CompareFlags flags;
        bool leave = !s->single_step && target != s->tb->pc && jump_leaves_flags(s, 1, target) &&
                     jump_leaves_flags(s, 0, s->pc);
        leave |= s->compare_moves != nullptr && s->compare_pc == s->insn_pc &&
                 loop_edge_leaves_compare(s, target, s->compare);
        const CompareFlags *compare = leave && gen_take_back_compare(s, cond ^ 1, &flags) ? &flags : nullptr;
        int label = label_new();
        gen_cond_branch(s, cond ^ 1, label);
        s->compare_taken_back = false;
        gen_chained_jump(s, 1, target, compare);
        tcg_gen_set_label(label);
        gen_chained_jump(s, 0, s->pc, compare);
    } else {
        gen_chained_jump(s, 0, target);
    }
}

void gen_scc(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = cpu_dregs[insn & 7];
    TcgI32 t = new_tmp(s);
    gen_cond_set(s, (insn >> 8) & 0xF, t);
    tcg_gen_neg_i32(t, t);
    tcg_gen_deposit_i32(reg, reg, t, 0, 8);
}

void gen_tpf(TranslateContext *s, uint16_t insn)
{
    switch (insn & 7) {
    case 2:
        read_insn_word(s);
        break;
    case 3:
        read_insn_long(s);
        break;
    case 4:
        break;
    default:
        gen_undefined_insn(s, insn);
        break;
    }
}

void gen_jump(TranslateContext *s, uint16_t insn)
{
    uint32_t target;
    if (gen_ea_constant_address(s, insn, &target)) {
        // A fixed target: JMP goes like BRA, JSR is chained like BSR.
        if ((insn & 0x40) != 0) {
            gen_direct_jump(s, target);
            return;
        }
        gen_push_long(s, new_const(s, s->pc));
        gen_flush_block_local_flags(s);
        gen_sync_cc_op(s);
        gen_chained_jump(s, 0, target);
        return;
    }
    TcgI32 address = gen_ea_address(s, insn, SIZE_LONG);
    if (is_no_value(address)) {
        gen_address_error(s);
        return;
    }
    if ((insn & 0x40) == 0) {
        // JSR: the target must not move with the push (JSR (A7)).
        TcgI32 target = new_tmp(s);
        tcg_gen_mov_i32(target, address);
        gen_push_long(s, new_const(s, s->pc));
        address = target;
    }
    // Through (An) or (d16,An): mostly one target (a function pointer); an
    // indexed address is mostly a jump table with many.
    int mode = (insn >> 3) & 7;
    s->lookup_guard = mode == 2 || mode == 5;
    s->lookup_many = mode == 6 || (insn & 0x3F) == 0x3B;
    gen_jump_reg(s, address);
}

void gen_rts(TranslateContext *s, uint16_t insn)
{
    gen_guard_leaves(s);
    TcgI32 t = new_tmp(s);
    tcg_gen_zorv_ld32(t, cpu_aregs[7], 1);
    tcg_gen_addi_i32(cpu_aregs[7], cpu_aregs[7], 4);
    s->lookup_guard = true;
    gen_jump_reg(s, t);
}

void gen_link(TranslateContext *s, uint16_t insn)
{
    int16_t d = static_cast<int16_t>(read_insn_word(s));
    int n = insn & 7;
    TcgI32 reg = cpu_aregs[n];
    TcgI32 t = new_tmp(s);
    tcg_gen_subi_i32(t, cpu_aregs[7], 4);
    tcg_gen_zorv_st32(reg, t, 1);
    if (n != 7) {
        tcg_gen_mov_i32(reg, t);
    }
    tcg_gen_addi_i32(cpu_aregs[7], t, d);
}

void gen_unlk(TranslateContext *s, uint16_t insn)
{
    TcgI32 reg = cpu_aregs[insn & 7];
    TcgI32 t = new_tmp(s);
    tcg_gen_mov_i32(t, reg);
    tcg_gen_zorv_ld32(reg, t, 1);
    tcg_gen_addi_i32(cpu_aregs[7], t, 4);
}

void gen_nop(TranslateContext *s, uint16_t insn)
{
}

void gen_trap(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_TRAP_BASE + (insn & 0xF));
}

void gen_illegal(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_ILLEGAL_INSN);
}

void gen_halt(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->pc, EXC_SEMIHOSTING);
}

void gen_line_a(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_LINE_1010);
}

void gen_line_f(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_LINE_1111);
}

// MOVE SR,Dn; MOVE <ea>,SR; MOVE USP; STOP; RTE; MOVEC; INTOUCH; CPUSHL;
// WDDATA; WDEBUG: user mode only, so always the privilege exception. No
// extension word is read.
void gen_privileged(TranslateContext *s, uint16_t insn)
{
    gen_raise_exception(s, s->insn_pc, EXC_PRIVILEGE_VIOLATION);
}

void gen_strldsr(TranslateContext *s, uint16_t insn)
{
    uint16_t next = read_insn_word(s);
    if (next == 0x46FC) {
        read_insn_word(s);
        gen_raise_exception(s, s->insn_pc, EXC_PRIVILEGE_VIOLATION);
    } else {
        gen_raise_exception(s, s->insn_pc, EXC_UNDEFINED_OPCODE);
    }
}
