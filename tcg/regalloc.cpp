// Register allocation: where each temp is (register, memory, constant),
// spills, write-backs at branches and block ends.
#include <cstring>

#include "tcg/codegen-internal.h"

extern "C" void regalloc_block_begin(TcgContext *s)
{
    // (The counts and the array in locals: the stores to the temps could
    // alias the context's fields.)
    TcgTemp *const temps = s->temps;
    const int global_count = s->global_count, temp_count = s->temp_count;
    for (int i = 0; i < global_count; i++)
        temps[i].val_kind = (temps[i].flags & TEMP_IS_FIXED) ? VAL_REG : VAL_MEM;
    for (int i = global_count; i < temp_count; i++) {
        temps[i].val_kind = VAL_DEAD;
        temps[i].flags &= uint8_t(~(TEMP_IS_FIXED | TEMP_HAS_SLOT));
    }
    for (int32_t &owner : s->reg_owner)
        owner = -1;
    memset(loop_reg_of, -1, size_t(s->temp_count));
    loop_hints = {0, 0, nullptr, nullptr};
    loop_regs_mask = 0;
    for (int i = 0; i < s->label_count; i++) {
        label_entries[i].regs = nullptr;
        label_entries[i].loop_regs = nullptr;
        label_entries[i].state = nullptr;
    }
    pinned_globals_block_begin(s);
    loop_peel_block_begin();
    code_reachable = true;
}

extern "C" void temp_alloc_frame_slot(TcgContext *s, int temp)
{
    TcgTemp *ts = &s->temps[temp];
    s->frame_cursor = (s->frame_cursor + 7) & ~int64_t(7);
    if (s->frame_cursor + 8 > s->frame_end)
        codegen_fatal();
    ts->mem_base = uint32_t(s->frame_reg);
    ts->mem_offset = s->frame_cursor;
    ts->flags |= TEMP_HAS_SLOT;
    s->frame_cursor += 8;
}

extern "C" void reg_spill(TcgContext *s, int reg)
{
    int t = s->reg_owner[reg];
    if (t < 0)
        return;
    TcgTemp *ts = &s->temps[t];
    if (!(ts->flags & TEMP_MEM_SYNCED)) {
        if (!(ts->flags & TEMP_HAS_SLOT))
            temp_alloc_frame_slot(s, t);
        x86_emit_store(s, ts->value_type, reg, int(ts->mem_base), ts->mem_offset);
    }
    ts->val_kind = VAL_MEM;
    s->reg_owner[reg] = -1;
}

// Ops to a homed global's next use beyond which the allocator spills it
// rather than a temp.
constexpr int kHomedFarUse = 16;

// A register mask by rank in tcg_target_reg_alloc_order (bit k: the k-th
// register there), a byte of the mask at a time, so that a walk in that
// order steps over the registers a request does not allow at once.
static uint32_t rank_bits[4][256];

void regalloc_note_order()
{
    uint32_t rank_bit[TCG_TARGET_NB_REGS] = {};
    for (int k = 0; k < int(sizeof tcg_target_reg_alloc_order / sizeof tcg_target_reg_alloc_order[0]); k++)
        rank_bit[tcg_target_reg_alloc_order[k]] = 1u << k;
    for (int byte = 0; byte < 4; byte++)
        for (int v = 1; v < 256; v++)
            rank_bits[byte][v] = rank_bits[byte][v & (v - 1)] | rank_bit[8 * byte + __builtin_ctz(unsigned(v))];
}

static uint32_t by_rank(uint32_t regs)
{
    return rank_bits[0][regs & 0xff] | rank_bits[1][(regs >> 8) & 0xff] | rank_bits[2][(regs >> 16) & 0xff] |
           rank_bits[3][regs >> 24];
}

extern "C" int reg_alloc(TcgContext *s, uint32_t wanted, uint32_t excluded)
{
    uint32_t candidates = wanted & ~excluded;
    // A free register that no loop global keeps comes first: the global
    // then finds its own free when it comes back to it. A pinned global's
    // register lent to the block, and a homed global's home that it has
    // left, come before a spill only (the way out needs the home back).
    // Without such registers the third pass would repeat the second.
    const uint32_t last = s->pinned_lendable | s->homed_regs;
    for (int pass = loop_regs_mask ? 0 : 1, passes = last ? 3 : 2; pass < passes; pass++) {
        const uint32_t allowed = pass == 2   ? candidates
                                 : pass == 1 ? candidates & ~last
                                             : candidates & ~(loop_regs_mask | last);
        for (uint32_t m = by_rank(allowed); m; m &= m - 1) {
            const int reg = tcg_target_reg_alloc_order[__builtin_ctz(m)];
            if (s->reg_owner[reg] < 0) {
                pinned_note_taken(s, reg);
                return reg;
            }
        }
    }
    // A homed global that the rest of the block does not name goes first,
    // then the one named again last if that is far: a spilled temp is
    // mostly read again soon, and would cost as much (a store and a load).
    if (s->homed_regs) {
        int far_reg = -1, far = kHomedFarUse - 1;
        for (int reg : tcg_target_reg_alloc_order) {
            if (!((candidates >> reg) & 1))
                continue;
            // A loop's global is named again at the branch back.
            const int owner = s->reg_owner[reg];
            const int distance = owner >= 0 && loop_reg_of[owner] >= 0 ? 0 : homed_next_use_distance(s, owner);
            if (distance > far)
                far = distance, far_reg = reg;
        }
        if (far_reg >= 0) {
            reg_spill(s, far_reg);
            return far_reg;
        }
    }
    for (int reg : tcg_target_reg_alloc_order)
        if ((candidates >> reg) & 1) {
            reg_spill(s, reg);
            pinned_note_taken(s, reg);
            return reg;
        }
    codegen_fatal();
}

// Loads a temp kept in memory into reg (a slot is made for a temp that has
// none, so that a read of a never-written local stays inside the frame).
void temp_load_as(TcgContext *s, int temp, uint32_t type, int reg)
{
    TcgTemp *ts = &s->temps[temp];
    if (!(ts->flags & TEMP_HAS_SLOT))
        temp_alloc_frame_slot(s, temp);
    x86_emit_load(s, type, reg, int(ts->mem_base), ts->mem_offset);
}

void temp_load_from_memory(TcgContext *s, int temp, int reg)
{
    temp_load_as(s, temp, s->temps[temp].value_type, reg);
}

extern "C" void temp_save(TcgContext *s, int temp, uint32_t allocated)
{
    TcgTemp *ts = &s->temps[temp];
    if (ts->flags & TEMP_IS_FIXED)
        return;
    switch (ts->val_kind) {
    case VAL_REG:
        reg_spill(s, int(ts->reg));
        break;
    case VAL_MEM:
        break;
    case VAL_CONST: {
        if (!(ts->flags & TEMP_HAS_SLOT))
            temp_alloc_frame_slot(s, temp);
        if (!x86_emit_store_imm(s, ts->value_type, ts->val, int(ts->mem_base), ts->mem_offset)) {
            int reg = reg_alloc(s, tcg_target_available_regs[ts->value_type], allocated);
            x86_emit_movi(s, ts->value_type, reg, ts->val);
            x86_emit_store(s, ts->value_type, reg, int(ts->mem_base), ts->mem_offset);
        }
        ts->val_kind = VAL_MEM;
        break;
    }
    case VAL_DEAD:
        ts->val_kind = VAL_MEM;
        break;
    default:
        codegen_fatal();
    }
}

extern "C" void globals_save(TcgContext *s, uint32_t allocated)
{
    for_each_named_global(s, [s, allocated](int i) {
        const TcgTemp *ts = &s->temps[i];
        if (ts->val_kind != VAL_MEM && !(ts->flags & TEMP_IS_FIXED))
            temp_save(s, i, allocated);
    });
}

extern "C" void regalloc_block_end(TcgContext *s, uint32_t allocated)
{
    // (The array and the count in locals, as in regalloc_block_begin; a
    // temp already dead needs no store.)
    TcgTemp *const temps = s->temps;
    for (int i = s->global_count, n = s->temp_count; i < n; i++) {
        TcgTemp *ts = &temps[i];
        if (ts->flags & TEMP_IS_LOCAL) {
            temp_save(s, i, allocated);
        } else if (ts->val_kind != VAL_DEAD) {
            if (ts->val_kind == VAL_REG)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    globals_save(s, allocated);
}

// Memory gets the value of a temp held newer in its register.
void regalloc_sync_temp(TcgContext *s, int temp)
{
    TcgTemp *ts = &s->temps[temp];
    if (!(ts->flags & TEMP_HAS_SLOT))
        temp_alloc_frame_slot(s, temp);
    x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    ts->flags |= TEMP_MEM_SYNCED;
}

// At a branch: every global and local temp whose register or constant is newer
// than its memory is written back, so that memory is right on every path; the
// registers stay valid copies on the fall-through. Ordinary temps die.
void regalloc_sync(TcgContext *s, uint32_t allocated)
{
    TcgTemp *const temps = s->temps;
    for (int i = s->global_count, n = s->temp_count; i < n; i++) {
        TcgTemp *ts = &temps[i];
        if (!(ts->flags & TEMP_IS_LOCAL) && ts->val_kind != VAL_DEAD) {
            if (ts->val_kind == VAL_REG && s->reg_owner[ts->reg] == i)
                s->reg_owner[ts->reg] = -1;
            ts->val_kind = VAL_DEAD;
        }
    }
    auto sync = [s, allocated](int i) {
        TcgTemp *ts = &s->temps[i];
        if (ts->flags & TEMP_IS_FIXED)
            return;
        if (ts->val_kind != VAL_REG)
            temp_save(s, i, allocated);
        else if (!(ts->flags & TEMP_MEM_SYNCED))
            regalloc_sync_temp(s, i);
    };
    for_each_named_global(s, sync);
    for (int i = s->global_count; i < s->temp_count; i++)
        if (s->temps[i].flags & TEMP_IS_LOCAL)
            sync(i);
}

// A constant into reg: a vector register takes any but zero through a
// general register outside allocated.
void load_constant(TcgContext *s, uint32_t type, int reg, int64_t value, uint32_t allocated)
{
    if (tcg_is_vector_reg(reg) && value != 0) {
        int scratch = reg_alloc(s, tcg_target_available_regs[type], allocated | (1u << reg));
        x86_emit_movi(s, type, scratch, value);
        x86_emit_mov(s, type, reg, scratch);
        return;
    }
    x86_emit_movi(s, type, reg, value);
}
