// The prologue and epilogue through which every block is entered and left:
// the callee-saved registers pushed, the CPU state's register, guest_base
// and the pinned globals loaded as codegen_prologue decided, the frame of
// generated code, and the way back that stores the pinned globals.
#include "tcg/i386/x86-internal.h"

// Frame of generated code: return address and six pushed registers, then
// FRAME_SIZE bytes: outgoing stack arguments, the spill area, alignment.
constexpr int PUSHED_REGS_SIZE = 56;
constexpr int FRAME_SIZE = 1160;
constexpr int SPILL_AREA_START = TCG_TARGET_STACK_ARG_AREA;
constexpr int SPILL_AREA_SIZE = 1024;
static_assert((PUSHED_REGS_SIZE + FRAME_SIZE) % 16 == 0, "RSP is 16-byte aligned at calls");

static const int prologue_saved_regs[6] = {TCG_REG_RBP, TCG_REG_RBX, TCG_REG_R12,
                                           TCG_REG_R13, TCG_REG_R14, TCG_REG_R15};

extern "C" void x86_emit_prologue(TcgContext *s)
{
    uint8_t *saved_ptr = s->emit_ptr;
    intptr_t saved_delta = s->code_origin_delta;
    s->emit_ptr = code_gen_prologue;
    s->code_origin_delta = 0;

    for (int reg : prologue_saved_regs)
        out_opc(s, OPC_PUSH_r32 + (reg & 7), -1, reg, -1);
    x86_emit_mov(s, TCG_TYPE_I64, TCG_AREG0, tcg_target_call_iarg_regs[0]);
    if (!x86_guest_base_is_displacement(s))
        x86_emit_movi(s, TCG_TYPE_I64, TCG_REG_GUEST_BASE, int64_t(s->guest_base));
    for (int i = 0; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_load(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
    x86_emit_arith_imm(s, ARITH_ADD | P_REXW, TCG_REG_RSP, -FRAME_SIZE);
    out_modrm(s, OPC_GRP5, EXT5_JMPN_Ev, tcg_target_call_iarg_regs[1]);

    // Every way back to the loop comes here: the pinned globals go home.
    prologue_return_address = s->emit_ptr;
    for (int i = 0; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
    x86_emit_arith_imm(s, ARITH_ADD | P_REXW, TCG_REG_RSP, FRAME_SIZE);
    for (int i = 5; i >= 0; i--)
        out_opc(s, OPC_POP_r32 + (prologue_saved_regs[i] & 7), -1, prologue_saved_regs[i], -1);
    out8(s, OPC_RET);

    codegen_set_frame(s, TCG_REG_RSP, SPILL_AREA_START, SPILL_AREA_SIZE);
    s->emit_ptr = saved_ptr;
    s->code_origin_delta = saved_delta;
}
