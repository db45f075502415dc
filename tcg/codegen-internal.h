// State and steps shared by the code generator's passes: liveness, register
// allocation, labels, loops inside a block and the driver.
#pragma once

#include "tcg/i386/tcg-target.h"
#include "tcg/op-stream.h"
#include "tcg/tcg-internal.h"

static inline bool arg_dead(uint16_t mask, int k) { return (mask >> k) & 1; }

// Mask bit of a move (or setcond) into a global that no later op of the
// block reads before writing it again.
constexpr uint16_t MOV_DEST_UNREAD = 0x8000;
// Mask bit of a move from a global that no later op reads before writing it.
constexpr uint16_t MOV_SRC_UNREAD = 0x4000;
// Mask bits of an add, sub, and, or or xor of a global into itself that
// pays done on the global's memory field (see mark_memory_updates): when
// the global is in memory, and also when its register is a synced copy.
constexpr uint16_t UPDATE_IN_MEMORY = 0x2000;
constexpr uint16_t UPDATE_FROM_SYNCED = 0x1000;

// Labels of the block being generated. A label that only forward branches and
// the fall-through reach keeps the registers on which all its incoming edges
// agree; one reached by a backward branch starts with every value in memory.
// Where a temp is, as a label that one branch reaches takes it over.
struct TempState {
    uint32_t val_kind;
    uint32_t reg;
    int64_t val;
    uint8_t synced;
};
struct LabelEntry {
    uint8_t back_edge; // a branch to it follows it in the op stream
    uint8_t placed;    // liveness: its set_label has been seen (walking backward)
    // Per temp, the register that holds it on every edge recorded so far
    // (its memory is synced) or -1; null until the first forward edge.
    int8_t *regs;
    // A loop head: per temp, the register it has at the head (its memory
    // may be older) or -1; else null. Per global, whether the body writes
    // it. The back edge's test of the requests (the field's offset), the
    // head's pc and its field, and the head's code.
    int8_t *loop_regs;
    const uint8_t *loop_written;
    int64_t loop_request_offset, loop_pc_offset;
    uint32_t loop_pc;
    const uint8_t *loop_body;
    bool loop_swap_mask; // the byte-swap control is loaded at the head
    // Liveness: the branches to it, and whether the op before it can fall
    // through. A forward label that one branch alone reaches takes the
    // state of that branch as it is (values newer than memory included).
    uint16_t branches;
    uint8_t fall_through;
    // That state, recorded at the branch.
    TempState *state;
    // Liveness of a label that no backward branch reaches: per global,
    // whether it is dead there (null until its set_label is seen).
    uint8_t *dead_globals;
};
extern LabelEntry label_entries[TCG_MAX_LABELS];
// Per temp, the register of the loop that keeps it, or -1.
extern int8_t loop_reg_of[TCG_MAX_TEMPS];
// The op being generated can be reached (no br or block exit since the last label).
extern bool code_reachable;
// Per global, whether an op of the block asks for it in a vector register.
extern uint8_t global_vector_use[TCG_MAX_TEMPS];
// The globals that an op of the block names (an output, an input, a call's
// argument, a discard), found by liveness: bit i for global i. Any other
// global stays in memory or in its fixed register while the block is
// allocated: the walks over the globals there need only visit these.
extern uint64_t named_globals;

// f(i) for each global i that the block names, in ascending order (every
// global when there are more than the mask has bits).
template <typename F> inline void for_each_named_global(const TcgContext *s, F &&f)
{
    if (s->global_count > 64) {
        for (int i = 0; i < s->global_count; i++)
            f(i);
        return;
    }
    const uint64_t all = s->global_count == 64 ? ~uint64_t(0) : (uint64_t(1) << s->global_count) - 1;
    for (uint64_t m = named_globals & all; m; m &= m - 1)
        f(__builtin_ctzll(m));
}
// The registers of the globals of the loop being generated.
extern uint32_t loop_regs_mask;
// The registers that loop body ops' outputs are hinted to (see loop_plan_hints).
struct OutputHint {
    int8_t reg;     // or -1
    int16_t global; // the global moved into, or -1
};
struct LoopHints {
    int first_op, count; // the ops covered, from the first op of the body
    OutputHint *hints;
    const uint64_t *const *args; // of the ops covered
};
extern LoopHints loop_hints;
// The op being generated.
extern int current_op_index;

// The argument takes a vector register only.
static inline bool asks_vector(const TcgArgConstraint *ct)
{
    return (ct->kind & CT_REG) && !(ct->regs & ~TCG_TARGET_VECTOR_REGS);
}

static inline bool const_accepted(const TcgArgConstraint *ct, int64_t value)
{
    if (ct->kind & CT_CONST)
        return true;
    if ((ct->kind & CT_CONST_S32) && value == int32_t(value))
        return true;
    if ((ct->kind & CT_CONST_U32) && value == int64_t(uint32_t(value)))
        return true;
    return false;
}

// Temps and registers.
void temp_load_as(TcgContext *s, int temp, uint32_t type, int reg);
void temp_load_from_memory(TcgContext *s, int temp, int reg);
// (These two inline: the allocator calls them for nearly every argument.)
static inline void temp_set_reg(TcgContext *s, int temp, int reg, bool synced)
{
    TcgTemp *ts = &s->temps[temp];
    ts->val_kind = VAL_REG;
    ts->reg = uint32_t(reg);
    ts->flags = uint8_t(synced ? (ts->flags | TEMP_MEM_SYNCED) : (ts->flags & ~TEMP_MEM_SYNCED));
    s->reg_owner[reg] = temp;
}
static inline void temp_release(TcgContext *s, int temp)
{
    TcgTemp *ts = &s->temps[temp];
    if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == temp)
        s->reg_owner[ts->reg] = -1;
    ts->val_kind = VAL_DEAD;
}
void regalloc_sync(TcgContext *s, uint32_t allocated);
void regalloc_sync_temp(TcgContext *s, int temp);
void load_constant(TcgContext *s, uint32_t type, int reg, int64_t value, uint32_t allocated);

// Labels.
void label_record_edge(TcgContext *s, int label);
void label_enter(TcgContext *s, int label);
bool label_single_edge(const LabelEntry *l);
void label_record_state(TcgContext *s, int label);
void label_enter_state(TcgContext *s, const TempState *state);
bool label_join_edge(const LabelEntry *l);
void label_record_join(TcgContext *s, int label, uint32_t allocated);
void label_enter_join(TcgContext *s, int label);

// Loops.
// The ops of a loop body, from the op after its head up to the branch back:
// their indexes from first on, and where each one's arguments start.
struct LoopBody {
    int first, count;
    const uint64_t **args;
};
LoopBody loop_body(int op_index, const uint64_t *args);
void regalloc_loop_start(TcgContext *s, int op_index, const uint64_t *args);
void loop_back_edge(TcgContext *s, int label);
void globals_move_to_regs(TcgContext *s, const int8_t *regs);
void globals_move_list(TcgContext *s, const int *temps, const int8_t *regs, int count);
int take_output_hint(TcgContext *s, int opc, const uint64_t *args, uint32_t wanted,
                     uint32_t excluded);
// Inside a loop: the register of the loop global into which a move soon
// after the op being generated copies temp, when that register is free;
// else -1.
int loop_reg_of_next_move(const TcgContext *s, int temp);

// The first pass of a loop peeled off (see loop-peel.cpp): begun at the
// loop's head op when the loop has invariant writes; the first pass's
// branch back starts the loop; ops the loop leaves out; the label a first
// pass's branch goes to; the stubs after the block's last op.
void loop_peel_block_begin(void);
bool loop_peel_begin(TcgContext *s, int op_index, const uint64_t *args);
bool loop_peel_first_pass(void);
bool loop_peel_first_pass_done(void);
bool loop_peel_is_back_edge(int opc, const uint64_t *args);
void loop_peel_loop_begins(TcgContext *s, int *op_index, const uint64_t **args);
bool loop_peel_skips(int op_index);
void loop_peel_skip(TcgContext *s, int opc, const uint64_t *args);
void loop_peel_first_pass_write(TcgContext *s, int op_index, const uint64_t *args);
int loop_peel_stub_label(TcgContext *s, int label);
bool loop_peel_emit_stubs(TcgContext *s, const uint8_t *limit, long reserve);

// Where the argument words of each op start, the end op included: made
// once after the folding, since the passes up to the allocation rewrite ops
// in place and keep every op's length.
uint64_t **op_starts_index(TcgContext *s);

// Globals changed in place in memory (see memory-updates.cpp): the ops
// marked after liveness, and their code.
void mark_memory_updates(TcgContext *s, uint64_t *const *op_args);
bool regalloc_memory_update(TcgContext *s, int opc, const uint64_t *args, uint16_t mask);
bool regalloc_memory_carry(TcgContext *s, const uint64_t *args, uint16_t mask);

// Where the globals are at each guest access, for a state search.
void access_places_begin(void);
// op_index: the op the search found (a loop access before it is not the fault's).
void access_places_end(int op_index);
void access_places_note(TcgContext *s);
// Whether the places recorded are those of the op.
bool access_places_at(int op_index);

// Pinned globals (see pinned_globals_request).
void pinned_globals_block_begin(TcgContext *s);
void pinned_globals_forget_synced(TcgContext *s);
void pinned_globals_store(TcgContext *s);
void pinned_globals_reload(TcgContext *s);
void pinned_outputs_direct(TcgContext *s, uint64_t *const *op_args);
uint32_t pinned_lendable_regs(const TcgContext *s);
void pinned_lent_store(TcgContext *s);
void pinned_lent_reload(TcgContext *s);
void pinned_lendable_vacate(TcgContext *s);
void homed_globals_go_home(TcgContext *s);
void homed_globals_release(TcgContext *s);
void homed_globals_fetch(TcgContext *s, uint32_t allocated);
void homed_globals_scan(TcgContext *s, uint64_t *const *op_args);
int homed_next_use_distance(const TcgContext *s, int temp);
void homed_loop_regs(const TcgContext *s, int8_t *regs, uint8_t *written, uint32_t *taken);
int homed_home_choice(const TcgContext *s, int temp, uint32_t wanted, uint32_t excluded);
// The home of a homed global that is to get a register in wanted outside
// excluded, when no other value is there; else -1.
static inline int homed_reg_choice(const TcgContext *s, int temp, uint32_t wanted, uint32_t excluded)
{
    return (s->temps[temp].flags & TEMP_IS_HOMED) ? homed_home_choice(s, temp, wanted, excluded) : -1;
}
// The allocator gives reg a value (a lendable register becomes taken).
static inline void pinned_note_taken(TcgContext *s, int reg) { s->pinned_taken |= s->pinned_lendable & (1u << reg); }
// A pinned global's register now holds a value its memory does not.
static inline void pinned_note_write(TcgTemp *ts)
{
    if (ts->flags & TEMP_IS_PINNED)
        ts->flags &= uint8_t(~TEMP_MEM_SYNCED);
}

// Ops.
void regalloc_movi(TcgContext *s, const uint64_t *args);
void regalloc_mov(TcgContext *s, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask);
void regalloc_op(TcgContext *s, int opc, const TcgOpDefinition *def, const uint64_t *args, uint16_t mask);
int regalloc_call(TcgContext *s, const uint64_t *args, uint16_t mask);
