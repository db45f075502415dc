// Pinned globals: guest registers kept in callee-saved host registers across
// blocks. Within a block a pinned global is a fixed register global; its
// memory is brought up to date only for helper calls that may read the
// globals (and reloaded after them, as they may write them) and by the
// epilogue. TEMP_MEM_SYNCED tells that memory already holds the register's
// value, so that a second call stores only what changed since the first.
// Homed globals share the prologue's loads and the epilogue's stores, but
// are the allocator's within a block (see homed_globals_request).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tcg/codegen-internal.h"

// Callee-saved registers a pinned global may take, in this order; RSP, the
// CPU state's R14 and a guest_base kept in R15 are reserved before.
static const int kPinnableRegs[] = {TCG_REG_RBX, TCG_REG_RBP, TCG_REG_R12, TCG_REG_R13, TCG_REG_R15};
static_assert(sizeof kPinnableRegs / sizeof kPinnableRegs[0] == TCG_MAX_PINNED);

// The homes, call-clobbered registers that no op and no block exit takes by
// name (the jump-cache probe leaves them too). The allocator hands out R10
// first and spills it first when none is free: the first homed global, most
// used, comes last.
static const int kHomeRegs[] = {TCG_REG_R8, TCG_REG_R9, TCG_REG_R11, TCG_REG_R10};
static_assert(sizeof kHomeRegs / sizeof kHomeRegs[0] == TCG_MAX_HOMED);

// A count from the environment variable name when it is a number, else
// default_count; at most max.
static int count_setting(const char *name, int default_count, int max)
{
    int count = default_count;
    if (const char *text = getenv(name)) {
        char *end;
        long value = strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 0)
            count = value > max ? max : int(value);
    }
    return count < 0 ? 0 : count > max ? max : count;
}

extern "C" int pinned_globals_setting(int default_count)
{
    return count_setting("ZORV_PINNED_REGS", default_count, TCG_MAX_PINNED);
}

extern "C" int homed_globals_setting(int default_count)
{
    return count_setting("ZORV_PINNED_DREGS", default_count, TCG_MAX_HOMED);
}

extern "C" void pinned_globals_request(TcgContext *s, const int *temps, int count)
{
    zorv_assert(count >= 0 && count <= TCG_MAX_PINNED);
    for (int i = 0; i < count; i++) {
        zorv_assert(temps[i] < s->global_count && !(s->temps[temps[i]].flags & (TEMP_IS_FIXED | TEMP_BOOLEAN)));
        s->pinned_wanted[i] = temps[i];
    }
    s->pinned_wanted_count = count;
    const char *borrow = getenv("ZORV_PINNED_BORROW");
    s->pinned_borrow = borrow && strcmp(borrow, "1") == 0;
}

extern "C" void homed_globals_request(TcgContext *s, const int *temps, int count)
{
    zorv_assert(count >= 0 && count <= TCG_MAX_HOMED);
    for (int i = 0; i < count; i++) {
        zorv_assert(temps[i] < s->global_count && !(s->temps[temps[i]].flags & (TEMP_IS_FIXED | TEMP_BOOLEAN)) &&
                    s->temps[temps[i]].value_type == TCG_TYPE_I32);
        for (int k = 0; k < s->pinned_wanted_count; k++)
            zorv_assert(s->pinned_wanted[k] != temps[i]);
        s->homed_wanted[i] = temps[i];
    }
    s->homed_wanted_count = count;
}

static bool is_homed(const TcgTemp *ts) { return (ts->flags & TEMP_IS_HOMED) != 0; }

// pinned_temps holds the pinned globals first, then the homed ones, from
// homed_first on (set where the assignment is made and undone).
static int homed_first;

static int homed_begin(const TcgContext *) { return homed_first; }

// Undoes an assignment: the prologue may be generated again, after
// guest_base moved.
void pinned_globals_release(TcgContext *s)
{
    for (int i = 0; i < s->pinned_count; i++) {
        TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        const int reg = s->pinned_regs[i];
        if (!is_homed(ts))
            s->reserved_regs &= ~(1u << reg);
        if (s->reg_owner[reg] == s->pinned_temps[i])
            s->reg_owner[reg] = -1;
        ts->flags = uint8_t(ts->flags & ~(TEMP_IS_FIXED | TEMP_IS_PINNED | TEMP_IS_HOMED | TEMP_MEM_SYNCED));
        ts->val_kind = VAL_MEM;
    }
    s->pinned_count = 0;
    s->homed_regs = 0;
    homed_first = 0;
}

// Gives the wanted globals the pinnable registers not reserved.
void pinned_globals_assign(TcgContext *s)
{
    zorv_assert(s->pinned_count == 0);
    int next = 0;
    for (int i = 0; i < s->pinned_wanted_count; i++) {
        while (next < TCG_MAX_PINNED && (s->reserved_regs >> kPinnableRegs[next] & 1))
            next++;
        if (next == TCG_MAX_PINNED)
            break;
        const int reg = kPinnableRegs[next++];
        const int temp = s->pinned_wanted[i];
        TcgTemp *ts = &s->temps[temp];
        ts->flags = uint8_t(ts->flags | TEMP_IS_FIXED | TEMP_IS_PINNED);
        ts->val_kind = VAL_REG;
        ts->reg = uint32_t(reg);
        s->reserved_regs |= 1u << reg;
        s->reg_owner[reg] = temp;
        s->pinned_regs[s->pinned_count] = int8_t(reg);
        s->pinned_temps[s->pinned_count++] = temp;
    }
    // The homes stay the allocator's: no register is reserved.
    homed_first = s->pinned_count;
    for (int i = 0; i < s->homed_wanted_count; i++) {
        const int reg = kHomeRegs[i];
        zorv_assert(!(s->reserved_regs >> reg & 1));
        const int temp = s->homed_wanted[i];
        TcgTemp *ts = &s->temps[temp];
        ts->flags |= TEMP_IS_HOMED;
        ts->val_kind = VAL_REG;
        ts->reg = uint32_t(reg);
        s->homed_regs |= 1u << reg;
        s->pinned_regs[s->pinned_count] = int8_t(reg);
        s->pinned_temps[s->pinned_count++] = temp;
    }
}

// The prologue for guest memory at guest_base: the pinned globals give up
// their registers (it may be made again after guest_base moved), R15 is kept
// for a guest_base that is no displacement, the wanted globals take the
// callee-saved registers left, and the back end writes the code.
extern "C" void codegen_prologue(TcgContext *s, uintptr_t guest_base)
{
    s->guest_base = guest_base;
    // Pinned registers are given up first: guest_base may need R15 now.
    pinned_globals_release(s);
    if (x86_guest_base_is_displacement(s))
        s->reserved_regs &= ~(1u << TCG_REG_GUEST_BASE);
    else
        s->reserved_regs |= 1u << TCG_REG_GUEST_BASE;
    pinned_globals_assign(s);
    x86_emit_prologue(s);
}

// A block is entered with the registers of the block or prologue before it,
// whose stores it does not know of: the homed globals are in their homes,
// newer than memory.
void pinned_globals_block_begin(TcgContext *s)
{
    pinned_globals_forget_synced(s);
    for (int i = homed_begin(s); i < s->pinned_count; i++)
        temp_set_reg(s, s->pinned_temps[i], s->pinned_regs[i], false);
}

// A label may be reached from paths (a back edge among them) that wrote the
// registers after their memory was last brought up to date. (The allocator
// knows where the homed globals are at a label, as it knows of any global.)
void pinned_globals_forget_synced(TcgContext *s)
{
    for (int i = 0, end = homed_begin(s); i < end; i++)
        s->temps[s->pinned_temps[i]].flags &= uint8_t(~TEMP_MEM_SYNCED);
}

// The moves of homed_globals_go_home when a homed global is not home.
static void homed_globals_move_home(TcgContext *s)
{
    for (uint32_t m = s->homed_regs; m; m &= m - 1) {
        const int home = __builtin_ctz(m);
        const int owner = s->reg_owner[home];
        if (owner < 0 || is_homed(&s->temps[owner]))
            continue;
        for (int reg : tcg_target_reg_alloc_order) {
            const uint32_t bit = 1u << reg;
            if (tcg_is_vector_reg(reg) || (bit & (s->reserved_regs | s->homed_regs | s->pinned_lendable)) ||
                s->reg_owner[reg] >= 0)
                continue;
            TcgTemp *ts = &s->temps[owner];
            x86_emit_mov(s, ts->value_type, reg, home);
            s->reg_owner[home] = -1;
            temp_set_reg(s, owner, reg, (ts->flags & TEMP_MEM_SYNCED) != 0);
            break;
        }
    }
    const int begin = homed_begin(s);
    globals_move_list(s, &s->pinned_temps[begin], &s->pinned_regs[begin], s->pinned_count - begin);
}

// Before a way out of the block: every homed global into its home, where it
// stays put, as a fixed global does, until homed_globals_release after the
// way out's write-backs. A value of another temp there moves to a free
// register (a global there may be one whose store the way out leaves to
// its exit path), or to memory when none is free.
void homed_globals_go_home(TcgContext *s)
{
    const int begin = homed_begin(s);
    for (int i = begin; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        if (ts->val_kind != VAL_REG || int(ts->reg) != s->pinned_regs[i]) {
            homed_globals_move_home(s);
            break;
        }
    }
    for (int i = begin; i < s->pinned_count; i++)
        s->temps[s->pinned_temps[i]].flags |= TEMP_IS_FIXED;
}

// Per pinned_temps entry, the last op of the block being generated that
// names it (a loop's branch back for one named in the loop), or -1; and
// the ops that name it in order (homed_uses[i][0..homed_use_count[i]),
// a loop's branch back among them), with the first not behind the current
// op at homed_use_cursor[i]. Made when the allocator first asks (most
// blocks spill nothing).
static int homed_last_use[TCG_MAX_PINNED + TCG_MAX_HOMED];
static int *homed_uses[TCG_MAX_PINNED + TCG_MAX_HOMED];
static int homed_use_count[TCG_MAX_PINNED + TCG_MAX_HOMED];
static int homed_use_cursor[TCG_MAX_PINNED + TCG_MAX_HOMED];
static uint64_t *const *homed_scan_args;

static void homed_note_use(int i, int op)
{
    homed_last_use[i] = op;
    if (homed_use_count[i] == 0 || homed_uses[i][homed_use_count[i] - 1] != op)
        homed_uses[i][homed_use_count[i]++] = op;
}

void homed_globals_scan(TcgContext *, uint64_t *const *op_args) { homed_scan_args = op_args; }

static void homed_last_uses(const TcgContext *s)
{
    uint64_t *const *op_args = homed_scan_args;
    homed_scan_args = nullptr;
    const int nb_ops = int(gen_opc_ptr - gen_opc_buf);
    for (int i = 0; i < s->pinned_count; i++) {
        homed_last_use[i] = -1;
        homed_use_count[i] = homed_use_cursor[i] = 0;
        homed_uses[i] = i >= homed_begin(s) ? static_cast<int *>(pool_alloc(sizeof(int) * size_t(nb_ops + 1)))
                                            : nullptr;
    }
    auto *label_at = static_cast<int *>(pool_alloc(sizeof(int) * size_t(s->label_count + 1)));
    for (int k = 0; k <= s->label_count; k++)
        label_at[k] = -1;
    for (int j = 0; j < nb_ops; j++) {
        const int opc = gen_opc_buf[j];
        const uint64_t *a = op_args[j];
        if (opc == INDEX_op_set_label || opc == INDEX_op_zorv_loop_start) {
            label_at[a[0]] = j;
            continue;
        }
        if (is_filler_op(opc))
            continue;
        const OpNamedArgs named = op_named_args(opc, a);
        for (int k = named.first; k < named.first + named.count; k++) {
            const auto t = int64_t(a[k]);
            if (t < 0 || t >= s->global_count || !is_homed(&s->temps[t]))
                continue;
            for (int i = homed_begin(s); i < s->pinned_count; i++)
                if (t == s->pinned_temps[i])
                    homed_note_use(i, j);
        }
        // A branch back: what its loop names is named again up to here.
        if (is_label_branch(opc)) {
            const int head = label_at[a[tcg_op_defs[opc].n_args - 1]];
            if (head >= 0)
                for (int i = homed_begin(s); i < s->pinned_count; i++)
                    if (homed_last_use[i] >= head)
                        homed_note_use(i, j);
        }
    }
}

// How many ops from the current one the next that names temp is, a homed
// global (a large number when none does).
int homed_next_use_distance(const TcgContext *s, int temp)
{
    if (temp < 0 || !is_homed(&s->temps[temp]))
        return 0;
    if (homed_scan_args)
        homed_last_uses(s);
    for (int i = homed_begin(s); i < s->pinned_count; i++)
        if (s->pinned_temps[i] == temp) {
            // Mostly forward: a peeled loop goes back to its head.
            int &k = homed_use_cursor[i];
            while (k > 0 && homed_uses[i][k - 1] >= current_op_index)
                k--;
            while (k < homed_use_count[i] && homed_uses[i][k] < current_op_index)
                k++;
            return k < homed_use_count[i] ? homed_uses[i][k] - current_op_index : 1 << 30;
        }
    return 0;
}

// A loop without calls that a peeled first pass enters keeps the homed
// globals in their homes there as its own globals: else the way in would
// store them and each way out load them again. Taken as written by the
// body (the way in may have them newer than memory).
void homed_loop_regs(const TcgContext *s, int8_t *regs, uint8_t *written, uint32_t *taken)
{
    for (int i = homed_begin(s); i < s->pinned_count; i++) {
        const int t = s->pinned_temps[i], home = s->pinned_regs[i];
        const TcgTemp *ts = &s->temps[t];
        if (ts->val_kind != VAL_REG || int(ts->reg) != home || (*taken >> home & 1))
            continue;
        regs[t] = int8_t(home);
        written[t] = 1;
        *taken |= 1u << home;
    }
}

// See homed_reg_choice.
int homed_home_choice(const TcgContext *s, int temp, uint32_t wanted, uint32_t excluded)
{
    for (int i = homed_begin(s); i < s->pinned_count; i++)
        if (s->pinned_temps[i] == temp) {
            const int reg = s->pinned_regs[i];
            const int owner = s->reg_owner[reg];
            return ((wanted & ~excluded) >> reg & 1) && (owner < 0 || owner == temp) ? reg : -1;
        }
    return -1;
}

// A branch into a join (see label_record_join): the homed globals that a
// call left in memory go home, when their homes are free and no operand of
// the branch's, so that the join takes them in their homes: else the way
// through would store them for the join, and the way out load them again.
void homed_globals_fetch(TcgContext *s, uint32_t allocated)
{
    for (int i = homed_begin(s); i < s->pinned_count; i++) {
        const int temp = s->pinned_temps[i], reg = s->pinned_regs[i];
        if (s->temps[temp].val_kind != VAL_MEM || s->reg_owner[reg] >= 0 || (allocated >> reg & 1))
            continue;
        temp_load_from_memory(s, temp, reg);
        temp_set_reg(s, temp, reg, true);
    }
}

void homed_globals_release(TcgContext *s)
{
    for (int i = homed_begin(s); i < s->pinned_count; i++)
        s->temps[s->pinned_temps[i]].flags &= uint8_t(~TEMP_IS_FIXED);
}

// A helper call stores and reloads the pinned globals but those whose
// registers are lent: memory holds their values, and the registers the
// allocator's, which the callee preserves. (A first pass lends none: its code
// is kept only when the allocator took no lendable register.)
void pinned_globals_store(TcgContext *s)
{
    for (int i = 0, end = homed_begin(s); i < end; i++) {
        TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        if ((ts->flags & TEMP_MEM_SYNCED) || (s->pinned_lent >> ts->reg & 1))
            continue;
        x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
        ts->flags |= TEMP_MEM_SYNCED;
    }
}

void pinned_globals_reload(TcgContext *s)
{
    for (int i = 0, end = homed_begin(s); i < end; i++) {
        TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        if (s->pinned_lent >> ts->reg & 1)
            continue;
        x86_emit_load(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
        ts->flags |= TEMP_MEM_SYNCED;
    }
}

// Borrowed registers. The registers of the pinned globals that no op names
// (not a call's argument either: a helper that touches the globals finds
// them in memory, as it does every global).
uint32_t pinned_lendable_regs(const TcgContext *s)
{
    if (s->pinned_count == 0 || !s->pinned_borrow)
        return 0;
    bool named[TCG_MAX_PINNED + TCG_MAX_HOMED] = {};
    const uint64_t *a = gen_opparam_buf;
    for (const uint16_t *op = gen_opc_buf; *op != INDEX_op_end; a += op_words(*op, a), op++) {
        const int opc = *op;
        const OpNamedArgs op_named = op_named_args(opc, a);
        for (int k = op_named.first; k < op_named.first + op_named.count; k++)
            for (int i = 0; i < s->pinned_count; i++)
                named[i] |= int64_t(a[k]) == s->pinned_temps[i];
    }
    uint32_t regs = 0;
    for (int i = 0, end = homed_begin(s); i < end; i++)
        if (!named[i])
            regs |= 1u << s->pinned_regs[i];
    return regs;
}

// At the block's start: the lent globals go to memory.
void pinned_lent_store(TcgContext *s)
{
    if (!s->pinned_lent)
        return;
    for (int i = 0, end = homed_begin(s); i < end; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        if (s->pinned_lent >> ts->reg & 1)
            x86_emit_store(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
}

// Before a way out of the block (the allocator gives the registers no value
// that the exit reads): the lent globals back into their registers.
void pinned_lent_reload(TcgContext *s)
{
    if (!s->pinned_lent)
        return;
    for (int i = 0, end = homed_begin(s); i < end; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        if (s->pinned_lent >> ts->reg & 1)
            x86_emit_load(s, ts->value_type, int(ts->reg), int(ts->mem_base), ts->mem_offset);
    }
}

// Before a way out: no value the exit reads stays in a lendable register.
void pinned_lendable_vacate(TcgContext *s)
{
    for (uint32_t m = s->pinned_lendable; m; m &= m - 1)
        reg_spill(s, __builtin_ctz(m));
}

// An op that writes a temp which the next op moves into a pinned global, and
// which nothing reads later, writes the global instead: the global's fixed
// register cannot take over the temp's as another global's would, and the
// move would stay. So does one into a homed global, whose output then goes
// to its home (see homed_reg_choice) instead of a register that the way out
// of the block would move it from. Nothing comes between the two that reads the global or
// may fault, so the register takes the new value no earlier than the move
// gave it.
static bool is_marker(int opc) { return is_filler_op(opc) || opc == INDEX_op_nop1 || opc == INDEX_op_nop2; }

static bool read_later(const TcgContext *s, const uint64_t *const *op_args, int nb_ops, int from, int temp)
{
    for (int k = from; k < nb_ops; k++) {
        const int opc = gen_opc_buf[k];
        const uint64_t *a = op_args[k];
        if (is_marker(opc))
            continue;
        if (opc == INDEX_op_end || opc == INDEX_op_set_label || opc == INDEX_op_zorv_loop_start)
            return false;
        if (opc == INDEX_op_discard || opc == INDEX_op_movi_i32) { // ops that read nothing
            if (int(a[0]) == temp)
                return false;
            continue;
        }
        if (opc == INDEX_op_call) {
            const int n = call_outputs(a) + call_inputs(a);
            for (int i = 1; i <= n; i++)
                if (int64_t(a[i]) == temp)
                    return true;
            continue;
        }
        const TcgOpDefinition *def = &tcg_op_defs[opc];
        if (op_reads(def, a, temp))
            return true;
        if (op_writes(def, a, temp) || is_label_branch(opc) || (def->flags & OPF_BLOCK_END))
            return false;
    }
    return false;
}

void pinned_outputs_direct(TcgContext *s, uint64_t *const *op_args)
{
    if (s->pinned_count == 0)
        return;
    const int nb_ops = int(gen_opc_ptr - gen_opc_buf) + 1;
    // The op before a move is the last that was no marker when the walk
    // passed it: a move this made a nop2 still counts (and makes nothing).
    int dropped = -1;
    for (int j = 0;; j++) {
        const uint16_t *move = std::find(gen_opc_buf + j, gen_opc_buf + nb_ops, uint16_t(INDEX_op_mov_i32));
        j = int(move - gen_opc_buf);
        if (j == nb_ops)
            break;
        auto *m = const_cast<uint64_t *>(op_args[j]);
        const int global = int(m[0]), temp = int(m[1]);
        if (global >= s->global_count || !(s->temps[global].flags & (TEMP_IS_PINNED | TEMP_IS_HOMED)) ||
            temp < s->global_count ||
            (s->temps[temp].flags & TEMP_IS_LOCAL) || s->temps[temp].value_type != TCG_TYPE_I32)
            continue;
        int before = j - 1;
        while (before >= 0 && before != dropped && is_marker(gen_opc_buf[before]))
            before--;
        if (before < 0 || before == dropped)
            continue;
        const int popc = gen_opc_buf[before];
        if (popc == INDEX_op_call || popc == INDEX_op_discard || popc == INDEX_op_set_label ||
            popc == INDEX_op_zorv_loop_start || popc == INDEX_op_end)
            continue;
        const TcgOpDefinition *def = &tcg_op_defs[popc];
        auto *p = const_cast<uint64_t *>(op_args[before]);
        if (def->n_out != 1 || int(p[0]) != temp || (def->flags & OPF_64BIT) || is_label_branch(popc) ||
            (def->flags & OPF_BLOCK_END) || read_later(s, op_args, nb_ops, j + 1, temp))
            continue;
        p[0] = uint64_t(global);
        gen_opc_buf[j] = INDEX_op_nop2;
        dropped = j;
    }
}
