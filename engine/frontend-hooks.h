// The guest front end's side of the engine: the few functions the engine calls
// in the guest CPU code, reached through a table that the front end registers
// at start-up, before it creates its first CPU. The ColdFire front end
// (guest-m68k/frontend-ops.cpp) registers it from the set-up of its CPU
// types; the engine's unit tests register a toy front end's table instead and
// do not link guest-m68k. The engine thus never names the front end's
// functions, and links below it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/cpu-runtime.h"

struct TranslatedBlock;

struct FrontendOps {
    // Fill the op buffers (gen_opc_buf, gen_opparam_buf) for the block that
    // starts at tb->pc; set tb->size and tb->below (guest bytes covered from
    // tb->pc on and before it) and tb->icount. Runs with tb_lock held. The front
    // end must not fault while fetching guest code: before reading an
    // instruction it checks its bytes with page_code_fetchable() and ends the
    // block before an unfetchable one; when the block's first instruction cannot
    // be fetched the engine has already raised the access fault and does not
    // call this.
    void (*translate_block)(M68kCpuState *env, TranslatedBlock *tb);

    // The same translation, recording per op index the guest pc (gen_opc_pc),
    // the instructions counted so far (gen_opc_icount) and 1 at the first op of
    // each guest instruction (gen_opc_instr_start). Must produce exactly the ops
    // of translate_block for the same code and block flags; tb->size and
    // tb->below are not changed. Runs with tb_lock held.
    void (*translate_block_pcmap)(M68kCpuState *env, TranslatedBlock *tb);

    // After a host fault: restore the guest state of the instruction whose first
    // op is op_index in the last pc-recording translation (PC, and the lazy
    // condition-code kind CC_OP as the front end knew it at that instruction).
    void (*restore_pc_at_op)(M68kCpuState *env, TranslatedBlock *tb, int op_index);

    // Fold the lazy condition codes of kind cc_op into CC_DEST; CC_OP := CC_OP_CCR.
    void (*flags_flush)(M68kCpuState *env, uint32_t cc_op);

    // Print the guest registers through print (fprintf-like) to stream.
    void (*dump_state)(M68kCpuState *env, FILE *stream, int (*print)(FILE *, const char *, ...),
                       int flags);

    // A host fault at guest address `address` inside generated code: below 0
    // when it is no guest fault, 0 when handled, above 0 when the access fault
    // is to be raised (exception_index := EXC_ACCESS_FAULT, fault_address :=
    // address).
    int (*mmu_fault_record)(M68kCpuState *env, uint32_t address, int is_write, int mmu_index);

    // Hardware interrupt entry (nothing to do in user mode).
    void (*hardirq)(M68kCpuState *env);

    // A new registered CPU of the named model, or null when there is no such
    // model (a new guest thread's CPU is made with its parent's model).
    M68kCpuState *(*cpu_create)(const char *model_name);
};

extern "C" {
// The registered table, never null. Until a front end registers its own,
// every entry prints which hook was called and aborts.
extern const FrontendOps *frontend_ops;

// Makes ops (kept, not copied; every entry set) the table the engine calls.
void frontend_ops_register(const FrontendOps *ops);
}
