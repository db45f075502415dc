// Code-generator context: the op stream written by the guest front end, the
// op definitions, temps and globals, labels, helper registry, and the entry
// points that turn one block's ops into x86-64 host code.
//
// The op buffers and the context are single process-wide instances; one
// translation (or state restoration) uses them at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/zorv-assert.h"

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------
constexpr int TCG_MAX_TEMPS = 512;           // temps and globals together
constexpr int TCG_MAX_LABELS = 512;          // per block
constexpr int OPC_BUF_SIZE = 640;            // op numbers per block
constexpr int OPPARAM_BUF_SIZE = 5760;       // argument words per block
constexpr int OPC_MAX_SIZE = 432;            // no new guest instruction once this many ops are used
constexpr int TCG_MAX_BLOCK_CODE_SIZE = 65534; // host bytes of one block (jump offsets are 16 bits)
constexpr int TCG_TARGET_NB_REGS = 32; // 16 general registers, then XMM0-XMM15
constexpr int TCG_POOL_CHUNK_SIZE = 32768;
constexpr int TCG_PROLOGUE_SIZE = 1024;
constexpr int TCG_MAX_PINNED = 5; // globals kept in host registers across blocks
constexpr int TCG_MAX_HOMED = 4;  // globals in host registers at block ends only

// ---------------------------------------------------------------------------
// Op numbers (the row index in tcg_op_defs)
// ---------------------------------------------------------------------------
enum TcgOpcode : uint16_t {
    INDEX_op_end = 0,
    INDEX_op_nop,
    INDEX_op_nop1,
    INDEX_op_nop2,
    INDEX_op_nop3,
    INDEX_op_nopn,
    INDEX_op_discard,
    INDEX_op_set_label,
    INDEX_op_call,
    INDEX_op_jmp,
    INDEX_op_br,

    INDEX_op_mov_i32, // 11
    INDEX_op_movi_i32,
    INDEX_op_setcond_i32,
    INDEX_op_ld8u_i32,
    INDEX_op_ld8s_i32,
    INDEX_op_ld16u_i32,
    INDEX_op_ld16s_i32,
    INDEX_op_ld_i32,
    INDEX_op_st8_i32,
    INDEX_op_st16_i32,
    INDEX_op_st_i32,
    INDEX_op_add_i32,
    INDEX_op_sub_i32,
    INDEX_op_mul_i32,
    INDEX_op_div_i32,
    INDEX_op_divu_i32,
    INDEX_op_rem_i32,
    INDEX_op_remu_i32,
    INDEX_op_div2_i32,
    INDEX_op_divu2_i32,
    INDEX_op_and_i32,
    INDEX_op_or_i32,
    INDEX_op_xor_i32,
    INDEX_op_shl_i32,
    INDEX_op_shr_i32,
    INDEX_op_sar_i32,
    INDEX_op_rotl_i32,
    INDEX_op_rotr_i32,
    INDEX_op_deposit_i32,
    INDEX_op_brcond_i32,
    INDEX_op_add2_i32,
    INDEX_op_sub2_i32,
    INDEX_op_brcond2_i32,
    INDEX_op_mulu2_i32,
    INDEX_op_setcond2_i32,
    INDEX_op_ext8s_i32,
    INDEX_op_ext16s_i32,
    INDEX_op_ext8u_i32,
    INDEX_op_ext16u_i32,
    INDEX_op_bswap16_i32,
    INDEX_op_bswap32_i32,
    INDEX_op_not_i32,
    INDEX_op_neg_i32,
    INDEX_op_andc_i32,
    INDEX_op_orc_i32,
    INDEX_op_eqv_i32,
    INDEX_op_nand_i32,
    INDEX_op_nor_i32, // 58

    INDEX_op_mov_i64, // 59
    INDEX_op_movi_i64,
    INDEX_op_setcond_i64,
    INDEX_op_ld8u_i64,
    INDEX_op_ld8s_i64,
    INDEX_op_ld16u_i64,
    INDEX_op_ld16s_i64,
    INDEX_op_ld32u_i64,
    INDEX_op_ld32s_i64,
    INDEX_op_ld_i64,
    INDEX_op_st8_i64,
    INDEX_op_st16_i64,
    INDEX_op_st32_i64,
    INDEX_op_st_i64,
    INDEX_op_add_i64,
    INDEX_op_sub_i64,
    INDEX_op_mul_i64,
    INDEX_op_div_i64,
    INDEX_op_divu_i64,
    INDEX_op_rem_i64,
    INDEX_op_remu_i64,
    INDEX_op_div2_i64,
    INDEX_op_divu2_i64,
    INDEX_op_and_i64,
    INDEX_op_or_i64,
    INDEX_op_xor_i64,
    INDEX_op_shl_i64,
    INDEX_op_shr_i64,
    INDEX_op_sar_i64,
    INDEX_op_rotl_i64,
    INDEX_op_rotr_i64,
    INDEX_op_deposit_i64,
    INDEX_op_brcond_i64,
    INDEX_op_ext8s_i64,
    INDEX_op_ext16s_i64,
    INDEX_op_ext32s_i64,
    INDEX_op_ext8u_i64,
    INDEX_op_ext16u_i64,
    INDEX_op_ext32u_i64,
    INDEX_op_bswap16_i64,
    INDEX_op_bswap32_i64,
    INDEX_op_bswap64_i64,
    INDEX_op_not_i64,
    INDEX_op_neg_i64,
    INDEX_op_andc_i64,
    INDEX_op_orc_i64,
    INDEX_op_eqv_i64,
    INDEX_op_nand_i64,
    INDEX_op_nor_i64, // 107

    INDEX_op_debug_insn_start, // 108
    INDEX_op_exit_tb,
    INDEX_op_goto_tb,
    INDEX_op_zorv_ld8u, // 111
    INDEX_op_zorv_ld8s,
    INDEX_op_zorv_ld16u,
    INDEX_op_zorv_ld16s,
    INDEX_op_zorv_ld32,
    INDEX_op_zorv_ld32u,
    INDEX_op_zorv_ld32s,
    INDEX_op_zorv_ld64,
    INDEX_op_zorv_st8, // 119
    INDEX_op_zorv_st16,
    INDEX_op_zorv_st32,
    INDEX_op_zorv_st64, // 122
    INDEX_op_zorv_f64_arith,
    INDEX_op_zorv_f64_convert,
    INDEX_op_zorv_lookup_tb,
    INDEX_op_zorv_loop_start,
    INDEX_op_zorv_lea, // out := base + (index << shift) + offset, 32 bits
    // quot, rem := num / den, num % den, signed, den not 0; INT_MIN / -1
    // gives INT_MIN and 0. A constant word that nothing reads.
    INDEX_op_zorv_divs_i32,
    // The same and ovf := 1 for INT_MIN / -1, else 0. Liveness makes it the
    // above when nothing reads ovf.
    INDEX_op_zorv_divsv_i32,

    NB_OPS
};
static_assert(INDEX_op_call == 8 && INDEX_op_nor_i32 == 58 && INDEX_op_nor_i64 == 107 &&
              INDEX_op_zorv_st64 == 122 && NB_OPS == 130);

// The constant of a guest access: the memory index in its low 32 bits, and
// above them a signed displacement that the access adds to its address in
// the host's address arithmetic (not wrapped at 2^32): the optimiser folds a
// constant offset of the address there, by at most TCG_ACCESS_FOLD_LIMIT
// either way, when the context's fold_access_offsets allows it (guard
// regions then lie below and above the guest's 4 GiB).
constexpr int TCG_ACCESS_DISP_SHIFT = 32;
constexpr int32_t TCG_ACCESS_FOLD_LIMIT = 0x10000;
static inline int32_t tcg_access_displacement(uint64_t constant)
{
    return int32_t(constant >> TCG_ACCESS_DISP_SHIFT);
}

// In the memory index of a 16-bit guest load: the value is read only in its
// low 16 bits, and the upper bits of its register may be anything.
constexpr uint64_t TCG_ACCESS_LOW_HALF = uint64_t(1) << 31;

// Above the pc word of zorv_loop_start: the loop has side exits; a back
// edge leaves TcgContext::loop_exit_sub to its request exit; the loop's
// first pass must have code of its own (a fault in it is told apart from
// one in the loop, see codegen_fault_loop_access), or else each back edge
// makes loop_exit_sub.
constexpr uint64_t TCG_LOOP_SIDE_EXITS = uint64_t(1) << 32;
constexpr uint64_t TCG_LOOP_EXIT_SUB = uint64_t(1) << 33;
constexpr uint64_t TCG_LOOP_PEEL_NEEDED = uint64_t(1) << 34;
// Above the pc word too: a back edge leaves TcgContext::loop_exit_counter to
// the loop's request exit, with TCG_LOOP_PEEL_NEEDED.
constexpr uint64_t TCG_LOOP_EXIT_COUNTER = uint64_t(1) << 35;

// Operations of zorv_f64_arith and zorv_f64_convert (their first constant).
enum TcgF64Op : uint32_t {
    TCG_F64_ADD = 0,
    TCG_F64_SUB,
    TCG_F64_MUL,
    TCG_F64_DIV,
    TCG_F64_SQRT,
    TCG_F64_FROM_I32, // of a's low 32 bits, signed: always exact
    TCG_F64_TO_I32,   // to a signed 32-bit integer (upper half zero)
    TCG_F64_CMP_ZERO, // a against +0: -1 less, 0 equal, 1 greater, 2 unordered
};
// Or'ed into zorv_f64_arith's operation (and TCG_F64_CMP_ZERO): the block runs only under the usual
// status (rounding to nearest-even, nothing flushed, inexact accrued), which
// its operations cannot change, so the inline path need not test it.
constexpr uint32_t TCG_F64_STATUS_KNOWN = 0x100;

// Op definition flags.
enum : uint8_t {
    OPF_BLOCK_END = 0x1,
    OPF_CALL_CLOBBER = 0x2,
    OPF_SIDE_EFFECTS = 0x4,
    OPF_64BIT = 0x8,
    OPF_NOT_PRESENT = 0x10,
};

// Helper call flags (last constant but one of a call op).
enum : uint32_t {
    CALL_FLAG_PURE = 0x10,       // no side effects: dropped when the result is dead
    CALL_FLAG_NO_GLOBALS = 0x20, // neither reads nor writes the globals
};

enum TcgCondition : uint32_t {
    TCG_COND_EQ = 0,
    TCG_COND_NE = 1,
    TCG_COND_LT = 2,
    TCG_COND_GE = 3,
    TCG_COND_LE = 4,
    TCG_COND_GT = 5,
    TCG_COND_LTU = 6,
    TCG_COND_GEU = 7,
    TCG_COND_LEU = 8,
    TCG_COND_GTU = 9,
};

// Value types of temps.
enum : uint32_t {
    TCG_TYPE_I32 = 0,
    TCG_TYPE_I64 = 1,
};

// Argument constraint kinds.
enum : uint16_t {
    CT_REG = 0x1,
    CT_CONST = 0x2,
    CT_INPUT_ALIAS = 0x40,
    CT_OUTPUT_ALIAS = 0x80,
    CT_CONST_S32 = 0x100,
    CT_CONST_U32 = 0x200,
    CT_NEW_REG = 0x400, // an output in none of the op's input registers
};

// Where a temp's value currently is.
enum : uint32_t {
    VAL_DEAD = 0,
    VAL_REG = 1,
    VAL_MEM = 2,
    VAL_CONST = 3,
};

// TcgTemp flag bits.
enum : uint8_t {
    TEMP_IS_FIXED = 0x1,
    TEMP_MEM_SYNCED = 0x2,
    TEMP_HAS_SLOT = 0x4,
    TEMP_IS_LOCAL = 0x8,
    TEMP_IN_USE = 0x10,
    // A global whose memory only ever holds 0 or 1: a setcond into it may
    // store the low byte alone.
    TEMP_BOOLEAN = 0x20,
    TEMP_IS_PINNED = 0x40, // fixed in a callee-saved register across blocks, with a home in memory
    TEMP_IS_HOMED = 0x80,  // in its home register at every block entry and exit (see homed_globals_request)
};

// Relocation types (ELF i386 numbers).
enum : int {
    R_386_PC32 = 2,
    R_386_PC8 = 23,
};

// Host registers, numbered as in x86-64 encodings.
enum : int {
    TCG_REG_RAX = 0,
    TCG_REG_RCX,
    TCG_REG_RDX,
    TCG_REG_RBX,
    TCG_REG_RSP,
    TCG_REG_RBP,
    TCG_REG_RSI,
    TCG_REG_RDI,
    TCG_REG_R8,
    TCG_REG_R9,
    TCG_REG_R10,
    TCG_REG_R11,
    TCG_REG_R12,
    TCG_REG_R13,
    TCG_REG_R14,
    TCG_REG_R15,
    TCG_REG_XMM0 = 16,
};
constexpr int TCG_AREG0 = TCG_REG_R14; // holds the CPU state pointer ("env") in generated code

extern "C" {

// Typed handles of temps and globals: the index of the TcgTemp record.
struct TcgI32 {
    int index;
};
struct TcgI64 {
    int index;
};

struct TcgArgConstraint {
    uint16_t kind;
    uint8_t alias_index;
    uint32_t regs;
};

// One op's operand constraint strings, outputs first, as the back end gives
// them (a table ends with op -1); see target_op_defs_load.
struct TcgConstraintRow {
    int op;
    const char *args[6];
};
// The back end's reader of the letters of one constraint string into ct,
// from *str on; stops at a letter it does not know (false) or the end.
typedef bool TcgConstraintLetters(TcgArgConstraint *ct, const char **str);

struct TcgOpDefinition {
    const char *name;
    uint8_t n_out;
    uint8_t n_in;
    uint8_t n_const;
    uint8_t n_args;
    uint8_t flags;
    TcgArgConstraint *args_ct;
    int *sorted_args;
};

struct TcgTemp {
    uint32_t created_type;
    uint32_t value_type;
    uint32_t val_kind;
    uint32_t reg;
    int64_t val;
    uint32_t mem_base;
    int64_t mem_offset;
    uint8_t flags;
    int32_t next_free;
    const char *name;
    // To 64 bytes: a temp's address is then its index shifted, which the
    // passes over the temps compute for nearly every argument.
    uint8_t padding[8];
};
static_assert(sizeof(TcgTemp) == 64);

struct TcgRelocation {
    TcgRelocation *next;
    int type;
    uint8_t *field;
    int64_t addend;
};

struct TcgLabel {
    uint32_t resolved;
    union {
        uint8_t *address;        // once resolved
        TcgRelocation *pending;  // until then
    } target;
};

struct TcgHelperEntry {
    const void *function;
    const char *name;
};

struct TcgPoolChunk {
    TcgPoolChunk *next;
    size_t size;
    // followed by the chunk's bytes (16-byte header)
};

// At most this many stores are left to the ways past a lookup guard (the
// guard's jne reaches the probe with an 8-bit displacement).
constexpr int TCG_LOOKUP_LEFT_MAX = 6;
// Patchable back edges of one block (see loop_jumps_out).
constexpr int TCG_LOOP_JUMPS = 4;

struct TcgContext {
    uint8_t *pool_next;
    uint8_t *pool_limit;
    TcgPoolChunk *pool_chunks;
    TcgPoolChunk *pool_chunk;
    TcgPoolChunk *pool_large;

    TcgLabel *labels;
    int label_count;

    TcgTemp *temps;
    int global_count;
    int temp_count;
    int32_t free_temp_heads[4]; // index: type + 2 if local

    uint8_t *code_start;
    // No block jumps through a table: nothing reads goto_table, which the
    // engine sets to null before each generation.
    uintptr_t *goto_table;
    // Or null: per direct jump slot, the offset from code_start of the code
    // after the jump (a goto_tb, or the guarded jump of zorv_lookup_tb in
    // slot 0) and that of its 32-bit displacement: the block's next_offset[]
    // and jmp_offset[].
    uint16_t *next_offsets_out;
    uint16_t *jump_offsets_out;
    // Or null: per back edge of a loop inside the block, the offsets from
    // code_start of its jump's 32-bit displacement and of the loop's head,
    // TCG_LOOP_JUMPS pairs at most (a pair of zeros ends them). Such a jump
    // goes straight to the head; the engine patches it to the code after it
    // (displacement 0), the way out for a request, to make a running loop
    // leave the block, which it then does with exit value loop_exit_value.
    // Without room (or the outputs), a back edge tests the requests.
    uint16_t *loop_jumps_out;
    int loop_jump_count;
    uintptr_t loop_exit_value;
    // The site cache (TcgLookupProbe) of the block's zorv_lookup_tb, or null;
    // the front end sets it, codegen_block_start clears it. With it, the CPU
    // state that the code runs with (see TcgLookupProbe).
    void *lookup_site;
    const void *lookup_env;
    // Or the target caches of the block's guarded zorv_lookup_tb, all of
    // them, lookup_targets_bytes from the first (see TcgLookupProbe): the
    // front end sets them, codegen_block_start clears them. Out: the offsets
    // from code_start of the probe's two 32-bit displacements that reach the
    // first table, which the engine moves to the block's own, or 0.
    void *lookup_targets;
    int64_t lookup_targets_bytes;
    uint16_t lookup_targets_at[2];
    // The pc global of zorv_lookup_tb, when the allocator left it to the
    // probe (its register newer than its memory): the probe stores it at
    // this offset from the CPU state on its ways to the loop and to the
    // fallback only, as a block it enters needs no pc in memory.
    bool lookup_pc_left;
    int8_t lookup_pc_offset;
    // The globals that the guarded jump of zorv_lookup_tb may leave to its
    // ways past the guard (the exit and the probe), like a goto_tb's (the
    // front end sets it, codegen_block_start clears it); the allocator
    // leaves those newer than their memory (in a general register or a
    // constant) and lists their stores here for the back end. Out: the
    // guard's jne displacement to the probe, which the engine patches in.
    uint64_t lookup_left;
    struct LeftStore {
        int reg; // -1: the constant value
        int64_t value;
        int base;
        int64_t offset;
    } lookup_left_stores[TCG_LOOKUP_LEFT_MAX];
    int lookup_left_count;
    uint8_t lookup_guard_probe;
    // Whether guest accesses of the block may take constant offsets of
    // their addresses into their host addresses (TCG_ACCESS_DISP_SHIFT): set
    // for each translation and state search.
    bool fold_access_offsets;
    // Entry-dead globals (bit i: global i, below 61): those whose value at
    // the block's entry nothing can read or see, as the block writes them
    // first. In: those the front end knows of beyond what entry_dead_globals
    // finds, and the goto_tb slots that jump to the block's own start, which
    // leave the block's entry-dead globals to their exit path. Out: the
    // block's set, and per slot the globals the goto_tb left (when
    // jump_left_out is set). codegen_block_start clears the inputs.
    uint64_t entry_dead_known;
    uint8_t self_jump_slots;
    // A subtraction that the back edge of the block's loop (the br op at
    // index op) leaves to the request exit there, as the loop's other exits
    // make it with their own ops: out_source := source (the constant when
    // source is -1), out := minuend - out_source, all globals. Only for a
    // loop head marked TCG_LOOP_EXIT_SUB.
    struct {
        int op, out, out_source, minuend, source;
        uint32_t constant;
    } loop_exit_sub;
    // The flags of a step of a counter that the back edge of the block's
    // loop (the br op at index op) leaves to the request exit there: dest :=
    // counter, x := counter cond constant (a TcgCondition), all globals. Only
    // for a loop head marked TCG_LOOP_EXIT_COUNTER.
    struct {
        int op, dest, x, counter, cond;
        uint32_t constant;
    } loop_exit_counter;
    uint64_t entry_dead;
    uint64_t *jump_left_out;

    uint16_t *dead_arg_masks;

    int32_t reg_owner[TCG_TARGET_NB_REGS];
    uint32_t reserved_regs;

    // Globals kept in host registers at every block entry and exit (see
    // pinned_globals_request): those asked for, in order of priority, and
    // those the prologue's generator gave a register.
    int pinned_wanted_count;
    int32_t pinned_wanted[TCG_MAX_PINNED];
    int homed_wanted_count;
    int32_t homed_wanted[TCG_MAX_HOMED];
    int pinned_count;
    int32_t pinned_temps[TCG_MAX_PINNED + TCG_MAX_HOMED];
    // The register of each (a homed global's home; within a block the
    // global may be anywhere), and the homes together.
    int8_t pinned_regs[TCG_MAX_PINNED + TCG_MAX_HOMED];
    uint32_t homed_regs;
    // The block being generated: the registers of the pinned globals that no
    // op of it names, which the allocator may borrow (pinned_lendable), those
    // it took, and those the code stores at its start and reloads before
    // each way out (pinned_lent; their globals are in memory in between).
    uint32_t pinned_lendable, pinned_taken, pinned_lent;
    // Whether a block may borrow pinned registers (ZORV_PINNED_BORROW=1).
    int pinned_borrow;

    int64_t frame_cursor;
    int64_t frame_start;
    int64_t frame_end;
    int32_t frame_reg;

    uint8_t *emit_ptr;

    TcgTemp temp_store[TCG_MAX_TEMPS];

    TcgHelperEntry *helper_rows;
    int helper_count;
    int helper_capacity;
    int helper_rows_sorted;

    // Code emission bounds and logical origin. code_end is the first byte that
    // generation may not write (set by the caller before codegen_generate; null
    // means the caller guarantees TCG_MAX_BLOCK_CODE_SIZE plus the per-op reserve).
    // code_origin_delta is added to emit_ptr wherever an absolute host address of
    // the code is encoded (pc-relative calls and jumps): non-zero only while a
    // block is regenerated into the scratch buffer for a state search.
    uint8_t *code_end;
    intptr_t code_origin_delta;

    // The host address of guest address 0 (the start-up's guest_base), which
    // every guest access adds: given to codegen_prologue, constant after.
    uintptr_t guest_base;
};

// The process-wide context and op buffers.
extern TcgContext tcg_ctx;
extern TcgOpDefinition tcg_op_defs[NB_OPS];

extern uint16_t gen_opc_buf[OPC_BUF_SIZE];
extern uint64_t gen_opparam_buf[OPPARAM_BUF_SIZE];
extern uint16_t *gen_opc_ptr;
extern uint64_t *gen_opparam_ptr;
extern uint32_t gen_opc_pc[OPC_BUF_SIZE];
extern uint16_t gen_opc_icount[OPC_BUF_SIZE];
extern uint8_t gen_opc_instr_start[OPC_BUF_SIZE];

// Host code of the prologue and epilogue; made executable by the code buffer.
extern uint8_t code_gen_prologue[TCG_PROLOGUE_SIZE];
// Where a block jumps with its exit value in RAX to return to the caller.
extern uint8_t *prologue_return_address;

// What the block exit zorv_lookup_tb reads; the engine fills it before the
// first block is generated. The op takes the next guest pc (32 bits, upper
// half zero) and the flags word of the block it ends. Code generated while
// *use_fallback is non-zero jumps to the code that fallback (CPU state)
// returns, if any. Other code finds the block in
// cache[((pc * hash_multiplier) >> hash_shift) + flag_slot(flags)] of the CPU
// state and, when that block's 64-bit key at offset 0 is the zero-extended pc
// (no entry is null; one slot per flags word, so that the pc alone decides),
// publishes it at current_tb_offset and, when both 32-bit request words at
// requests_offset are zero, jumps to its code. Every other way ends the block
// with exit value 0.
struct TcgLookupProbe {
    int32_t cache_offset; // in the CPU state: the block pointers
    uint32_t hash_multiplier;
    uint32_t hash_shift;
    int32_t current_tb_offset; // in the CPU state
    int32_t requests_offset;   // in the CPU state
    int32_t block_code_offset;
    uint32_t (*flag_slot)(uint64_t flags);
    const int32_t *use_fallback; // read when a probe is generated (a change flushes all code)
    const void *fallback;
};
// A probe with a site cache (lookup_site of the context), when no fallback
// is used, first compares the pc with the 32-bit key at 4 * (the pc's low
// byte) in the table and, when they are equal, jumps to the 64-bit code
// address at TCG_SITE_CODE_OFFSET + 8 * (that byte), with no other test; the
// probe above fills that entry (its block at TCG_SITE_BLOCK_OFFSET +
// 8 * (that byte), its code, then the key) before it jumps. Code that uses site caches runs
// only on the CPU that made it (lookup_env: it is the only CPU, and a change
// of that flushes the code), so that the probe reaches the table at its
// distance from the CPU state, when that fits in 32 bits.
constexpr int32_t TCG_SITE_CODE_OFFSET = 1024, TCG_SITE_BLOCK_OFFSET = 3072;
// A probe with target caches (lookup_targets) instead, on the same terms
// and when all of them lie at a 32-bit distance from the CPU state, reads
// the 64-bit block pointer at 8 * (the pc's low byte) in the first table
// and, when that block's key is the pc (as for the jump cache), jumps to its
// code with no other test; the probe above fills that entry with its block.
// Both accesses reach the table by a 32-bit displacement from the CPU
// state, which the engine moves to the block's own table before the guard
// lets a pass reach the probe.
extern TcgLookupProbe tcg_lookup_probe;

// With a non-zero exit value (a block address | jump slot 0), zorv_lookup_tb
// first tries one guarded direct jump, an inline cache of the last target:
//     cmp pc32, imm32 (guard) ; jne rel8 (with a hint prefix) ;
//     jmp rel32 (jump slot 0) ;
//     store of the pc global left to the probe, or a nop (4 bytes) ;
//     mov rax, exit value (10 bytes) ; jmp rel32 (to the prologue's return) ;
//     the probe.
// The engine chains slot 0 like a goto_tb and then sets the guard to the
// target's pc and the jne to the probe; until then the jne leads to the exit
// with that value, so the first pass goes to the loop, which chains it.
// DS prefixes before the cmp align its imm32 and so the rel32 (8 bytes on) to
// 4 bytes: the engine patches both with single stores while the code runs.
// Offsets relative to the slot's rel32 field (jmp_offset[0]):
constexpr int TCG_GUARD_VALUE_OFFSET = -8; // the imm32 of the cmp
constexpr int TCG_GUARD_MISS_OFFSET = -2;  // the rel8 of the jne
constexpr uint8_t TCG_GUARD_MISS_TO_EXIT = 5, TCG_GUARD_MISS_TO_PROBE = 5 + 19;

// The prologue as a host function: (CPU state, block code) -> block exit value.
typedef uintptr_t (*TcgPrologueEntry)(void *env, const void *code);

// ---------------------------------------------------------------------------
// Context and block lifecycle
// ---------------------------------------------------------------------------
// The code generator's start-up, once: the context (codegen_context_reset,
// which leaves the operand constraints empty), then the back end's
// registers, host features and constraints.
void codegen_context_init(TcgContext *s);
void codegen_context_reset(TcgContext *s);
void codegen_block_start(TcgContext *s);

// Generates the host code of the op stream at code. Returns the size in bytes,
// or -1 when the code would pass TCG_MAX_BLOCK_CODE_SIZE or s->code_end: the
// block must then be translated again with fewer guest instructions.
int codegen_generate(TcgContext *s, uint8_t *code);
// Regenerates the block whose code is at code (into a scratch buffer, with code
// as the logical origin; the live code is not touched) and returns the index of
// the op whose host code contains code + offset, or -1.
int codegen_search_pc(TcgContext *s, uint8_t *code, long offset);
// After a host fault inside a guest memory access: when op_index (the result of
// the last codegen_search_pc) is that access, writes every global that the code
// kept in a host register or as a constant at that point into its memory slot,
// reading registers from host_regs (the fault's register file, indexed by x86
// register number) and returns 1; otherwise returns 0 and writes nothing.
int codegen_recover_globals(TcgContext *s, int op_index, const uint64_t host_regs[TCG_TARGET_NB_REGS]);
// After a state search and the recovery of the globals at the guest access
// it found: the access's op index when it lay in a loop after the loop's
// first pass (of code of its own), else -1.
int codegen_fault_loop_access(void);
// Writes the pinned and homed globals (see pinned_globals_request) from
// host_regs, the register file of a fault anywhere in generated code, to the
// CPU state, but for those whose registers are in in_memory: the pinned_lent
// of the faulting block's search (the block keeps them in memory; a search
// that finds the faulting guest access adds the homes, whose globals
// codegen_recover_globals takes from where that access had them), or 0.
void codegen_recover_pinned(const TcgContext *s, const uint64_t host_regs[TCG_TARGET_NB_REGS], uint32_t in_memory);

void profiler_dump(FILE *f, int (*print)(FILE *f, const char *format, ...));

// Spill frame of generated code (the prologue generator sets the same fields).
void codegen_set_frame(TcgContext *s, int reg, int64_t start, int64_t size);
// Gives the pinned globals their registers and writes the prologue and
// epilogue into code_gen_prologue (x86_emit_prologue), for guest memory at
// guest_base. Called once, after guest_base is final and after the front
// end's pinned_globals_request.
void codegen_prologue(TcgContext *s, uintptr_t guest_base);

// Pinned globals: the front end names up to TCG_MAX_PINNED globals (32-bit
// guest registers), most used first; the prologue's generator gives as many
// as callee-saved host registers allow (those left by the CPU state pointer
// and guest_base) a register of their own. A pinned global is in its
// register at every block entry and exit, across chained jumps and the
// jump-cache probe: the prologue loads them from the CPU state, the epilogue
// (every way back to the execution loop) stores them, a helper call that may
// touch the globals gets them stored before and loaded after, and a host
// fault in generated code takes them from the fault's register file. With
// ZORV_PINNED_BORROW=1, a block that names a pinned global in no op lends its
// register to the allocator: when the allocator takes it, the block stores
// the global at its start and loads it again before each way out.
void pinned_globals_request(TcgContext *s, const int *temps, int count);
// How many globals to pin: ZORV_PINNED_REGS from the environment when it is a
// number (0 gives the code of a block that keeps every global in memory at
// its ends), else default_count; at most TCG_MAX_PINNED.
int pinned_globals_setting(int default_count);
// Homed globals: up to TCG_MAX_HOMED more globals (32-bit guest registers),
// each given a call-clobbered host register as its home. A homed global is
// in its home at every block entry and exit, as a pinned one is (loaded by
// the prologue, stored by the epilogue, taken from the register file of a
// host fault outside a block's guest accesses), but within a block it is an
// ordinary global: the allocator may store it and lend its home to other
// values when registers run short, a call writes it back as it spills the
// call-clobbered registers, and each way out of the block puts it back home.
void homed_globals_request(TcgContext *s, const int *temps, int count);
// How many globals to home: ZORV_PINNED_DREGS from the environment when it is
// a number, else default_count; at most TCG_MAX_HOMED.
int homed_globals_setting(int default_count);

// ---------------------------------------------------------------------------
// Globals, temps, constants, labels
// ---------------------------------------------------------------------------
TcgI32 global_reg_new_i32(int reg, const char *name);
TcgI64 global_reg_new_i64(int reg, const char *name);
TcgI32 global_mem_new_i32(int base_reg, intptr_t offset, const char *name);
TcgI64 global_mem_new_i64(int base_reg, intptr_t offset, const char *name);
// The front end writes nothing but 0 and 1 into the memory global.
void global_mark_boolean(TcgI32 global);

TcgI32 temp_new_i32(int local);
TcgI64 temp_new_i64(int local);
void temp_free_i32(TcgI32 t);
void temp_free_i64(TcgI64 t);

TcgI32 const_i32(int32_t value);
TcgI64 const_i64(int64_t value);
TcgI32 const_local_i32(int32_t value);
TcgI64 const_local_i64(int64_t value);

// The bookkeeping of the calls above, inline for the front end's hot paths
// (its per-instruction temps, the constants of tcg-op.h's immediate forms):
// the head of the free list of (type, local), else a new record (zeroed).
int temp_new_record(void);
static inline int temp_new_index(uint32_t type, int local)
{
    TcgContext *s = &tcg_ctx;
    int list = int(type) + (local ? 2 : 0);
    int idx = s->free_temp_heads[list];
    TcgTemp *t;
    if (idx >= 0) {
        t = &s->temps[idx];
        s->free_temp_heads[list] = t->next_free;
    } else {
        idx = temp_new_record();
        t = &s->temps[idx];
    }
    t->created_type = t->value_type = type;
    t->flags = TEMP_IN_USE | (local ? TEMP_IS_LOCAL : 0);
    t->next_free = -1;
    t->name = nullptr;
    return idx;
}
static inline void temp_free_index(int idx)
{
    TcgContext *s = &tcg_ctx;
    zorv_assert(idx >= s->global_count && idx < s->temp_count);
    TcgTemp *t = &s->temps[idx];
    zorv_assert(t->flags & TEMP_IN_USE);
    t->flags &= ~TEMP_IN_USE;
    int list = int(t->created_type) + ((t->flags & TEMP_IS_LOCAL) ? 2 : 0);
    t->next_free = s->free_temp_heads[list];
    s->free_temp_heads[list] = idx;
}

int label_new(void);

// ---------------------------------------------------------------------------
// Helpers and calls
// ---------------------------------------------------------------------------
void helper_register(const void *function, const char *name);
// Appends a call op: result is a temp index or -1; args are temp indices
// (-1 for a dummy argument).
void emit_call_op(TcgContext *s, int function_temp, unsigned flags, unsigned spare, int result,
                  int nargs, const int *args);

// ---------------------------------------------------------------------------
// Dump and names
// ---------------------------------------------------------------------------
void ops_dump(TcgContext *s);
char *temp_name(TcgContext *s, char *buf, int buf_size, int index);
char *temp_name_i32(TcgContext *s, char *buf, int buf_size, TcgI32 t);
char *temp_name_i64(TcgContext *s, char *buf, int buf_size, TcgI64 t);

// ---------------------------------------------------------------------------
// Per-block pool
// ---------------------------------------------------------------------------
void *pool_alloc(size_t size);
void pool_reset(void);

} // extern "C"

constexpr bool operator==(TcgI32 a, TcgI32 b) { return a.index == b.index; }
constexpr bool operator==(TcgI64 a, TcgI64 b) { return a.index == b.index; }
