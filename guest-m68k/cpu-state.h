// Register state of one emulated ColdFire CPU ("env").
//
// Generated code reaches these fields at offsetof() offsets through the fixed
// host register of the TCG global "env"; runtime helpers take the record as
// their first argument. Field order matters: reset zeroes everything from D0
// up to and including io_flag.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "engine/cpu-runtime.h"
#include "softfloat/softfloat-types.h"

struct TranslatedBlock;
struct BreakpointRecord;
struct WatchpointRecord;
struct GdbRegisterSet;
struct GuestTaskState;

// Guest exception numbers (stored in exception_index).
enum {
    EXC_ACCESS_FAULT = 2,
    EXC_ADDRESS_ERROR = 3,
    EXC_ILLEGAL_INSN = 4,
    EXC_ZERO_DIVIDE = 5,
    EXC_PRIVILEGE_VIOLATION = 8,
    EXC_LINE_1010 = 10,
    EXC_LINE_1111 = 11,
    EXC_TRAP_BASE = 32,
    EXC_UNDEFINED_OPCODE = 61,
    EXC_SEMIHOSTING = 257,
};

// Lazy condition-code kinds (CC_OP).
enum {
    CC_OP_UNKNOWN = 0,
    CC_OP_CCR = 1,
    CC_OP_LOGIC = 2,
    CC_OP_ADD = 3,
    CC_OP_SUB = 4,
    CC_OP_CMP8 = 5,
    CC_OP_CMP16 = 6,
    CC_OP_ADDX = 7,
    CC_OP_SUBX = 8,
    CC_OP_SHIFT = 9,
    // ADDX/SUBX/NEGX: CC_DEST the result, CC_SRC the source, CC_XIN the X
    // they read, CC_ZIN a value that is 0 exactly when Z was set before
    // them; C is X. Only within a block and in a fault's restore: every
    // block exit folds them into CCR form.
    CC_OP_ADDXZ = 10,
    CC_OP_SUBXZ = 11,
};

enum {
    CCF_C = 0x01,
    CCF_V = 0x02,
    CCF_Z = 0x04,
    CCF_N = 0x08,
    CCF_X = 0x10,
    SR_S = 0x2000,
    SR_I = 0x0700,
};

// Block flag: the float status lets the FPU's inline arithmetic skip its
// status test (rounding to nearest-even, nothing flushed, inexact accrued).
// Inside a block it can only come true (an operation accrues inexact): the
// one instruction that can make it false, FMOVE to FPSR, ends its block.
constexpr uint64_t TB_FLAG_FP_USUAL = 0x10000;

// Feature bits of the ColdFire models (features); they decide which
// instructions the decode table accepts.
enum : uint32_t {
    FEAT_ISA_A = 0x1,
    FEAT_ISA_B = 0x2,
    FEAT_ISA_APLUS = 0x4,
    FEAT_BRA_L = 0x8,
    FEAT_FPU = 0x10,
    FEAT_EMAC = 0x40,
    FEAT_EMAC_DUAL = 0x80,
    FEAT_USP = 0x100,
    FEAT_FULL_EXT_WORD = 0x200,
    FEAT_WORD_INDEX_REG = 0x400,
};

struct M68kCpuState {
    uint32_t dregs[8]; // D0-D7
    uint32_t aregs[8]; // aregs[7] is the active stack pointer
    uint32_t PC;
    uint32_t SR;
    int32_t current_stack_slot;
    uint32_t stack_slots[2]; // [0] supervisor, [1] user

    uint32_t CC_OP;
    uint32_t CC_DEST;
    uint32_t CC_SRC;
    uint32_t CC_X;
    uint32_t CC_XIN; // of CC_OP_ADDXZ / CC_OP_SUBXZ
    uint32_t CC_ZIN;

    uint64_t fregs[8]; // F0-F7, IEEE-754 double bit patterns
    uint64_t FP_RESULT;
    uint32_t FPCR;
    uint32_t FPSR;
    FloatStatus float_status;

    int64_t macc[4]; // ACC0-ACC3
    uint32_t MACSR;
    uint32_t MAC_MASK;

    uint32_t DIV1;
    uint32_t DIV2;
    uint32_t fault_address;
    uint32_t VBR;
    uint32_t CACR;
    uint32_t irq_vector;
    uint32_t irq_level;

    // Engine fields.
    TranslatedBlock *current_tb;
    uint32_t halted;
    uint32_t interrupt_request;
    uint32_t exit_requested;
    TranslatedBlock *jump_cache[TB_JMP_CACHE_SIZE + TB_JMP_CACHE_FLAG_SLOTS];
    int64_t icount_extra;
    uint32_t icount_decr;

    uint32_t io_flag; // last field cleared by reset

    TailQueueHead<BreakpointRecord> breakpoints;
    uint32_t single_step_flags;
    TailQueueHead<WatchpointRecord> watchpoints;
    WatchpointRecord *watchpoint_hit;
    GdbRegisterSet *debug_register_sets;

    jmp_buf loop_jump_buffer;
    int32_t exception_index;

    M68kCpuState *next_cpu;
    int32_t cpu_index;

    GuestTaskState *task_state;
    const char *model_name;
    uint32_t features;

    // Engine: non-zero while this CPU's thread may be running generated code
    // (a full flush on another thread waits for it to clear).
    uint32_t in_generated_code;
};

static inline bool m68k_fp_status_usual(const FloatStatus &status)
{
    return status.rounding_mode == float_round_nearest_even && !status.flush_to_zero &&
           !status.flush_inputs_to_zero && (status.exception_flags & float_flag_inexact);
}

// Bytes cleared by reset: from dregs up to and including io_flag.
constexpr size_t M68K_CPU_RESET_SIZE = offsetof(M68kCpuState, io_flag) + sizeof(uint32_t);
