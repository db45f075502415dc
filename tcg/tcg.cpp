// Code-generator context: op buffers, temps and globals, labels, the per-block
// pool, the helper registry and the text dump of the op stream.
#include "tcg/tcg.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "util/debug-log.h"
#include "tcg/op-stream.h"
#include "tcg/codegen-fatal.h"

extern "C" {
// Builds the op stream in one shared context: an op number goes to gen_opc_buf, its argument words
// go to gen_opparam_buf, and ops_dump walks both in step. codegen_context_reset comes first, then
// the globals and helpers, which outlast a block. codegen_block_start then drops the temps, labels
// and pool memory of the block before. Handles are indices into one temp array with the globals at
// the low end.
__attribute__((used)) TcgContext tcg_ctx;
__attribute__((used)) uint16_t gen_opc_buf[OPC_BUF_SIZE];
__attribute__((used)) uint64_t gen_opparam_buf[OPPARAM_BUF_SIZE];
__attribute__((used)) uint16_t *gen_opc_ptr = gen_opc_buf;
__attribute__((used)) uint64_t *gen_opparam_ptr = gen_opparam_buf;
__attribute__((used)) uint32_t gen_opc_pc[OPC_BUF_SIZE];
__attribute__((used)) uint16_t gen_opc_icount[OPC_BUF_SIZE];
__attribute__((used)) uint8_t gen_opc_instr_start[OPC_BUF_SIZE];
}

// ---------------------------------------------------------------------------
// Per-block pool
// ---------------------------------------------------------------------------
static_assert(sizeof(TcgPoolChunk) == 16);

// Header and data share one allocation, so a single g_free releases both. g_malloc ends the
// process when memory runs out, so callers get no null.
static TcgPoolChunk *pool_new_chunk(size_t size)
{
    auto *c = static_cast<TcgPoolChunk *>(g_malloc(sizeof(TcgPoolChunk) + size));
    c->next = nullptr;
    c->size = size;
    return c;
}

static uint8_t *chunk_data(TcgPoolChunk *c) { return reinterpret_cast<uint8_t *>(c + 1); }

// Bump allocator for data that dies with the block. The bytes are not zeroed and cannot be freed
// singly. A size of 0 returns the current position without moving it.
extern "C" void *pool_alloc(size_t size)
{
    TcgContext *s = &tcg_ctx;
    // Rounds up to 8 so that the next allocation stays aligned: 13 becomes 20 & ~7 = 16.
    size = (size + 7) & ~size_t(7);
    // Tested after the rounding, so exactly 32768 bytes still take a regular chunk. Larger
    // requests get a chunk of their own on a separate list, which keeps every regular chunk the
    // same size.
    if (size > size_t(TCG_POOL_CHUNK_SIZE)) {
        TcgPoolChunk *c = pool_new_chunk(size);
        c->next = s->pool_large;
        s->pool_large = c;
        return chunk_data(c);
    }
    // The rest of the current chunk is given up when the request does not fit. The next chunk has
    // room for it, as the size is at most TCG_POOL_CHUNK_SIZE here.
    if (s->pool_next == nullptr || s->pool_next + size > s->pool_limit) {
        // After pool_reset there is no current chunk, so the walk starts again at the head of the
        // kept list. New memory is taken only past that list's end.
        TcgPoolChunk *next = s->pool_chunk ? s->pool_chunk->next : s->pool_chunks;
        if (next == nullptr) {
            next = pool_new_chunk(TCG_POOL_CHUNK_SIZE);
            if (s->pool_chunk)
                s->pool_chunk->next = next;
            else
                s->pool_chunks = next;
        }
        s->pool_chunk = next;
        s->pool_next = chunk_data(next);
        s->pool_limit = s->pool_next + next->size;
    }
    void *p = s->pool_next;
    s->pool_next += size;
    return p;
}

// Frees the large chunks but keeps the regular ones for the next block. Pointers from pool_alloc
// must not be used afterwards, as their bytes are handed out again.
extern "C" void pool_reset(void)
{
    TcgContext *s = &tcg_ctx;
    for (TcgPoolChunk *c = s->pool_large, *next; c; c = next) {
        next = c->next;
        g_free(c);
    }
    s->pool_large = nullptr;
    s->pool_chunk = nullptr;
    // With pool_next null, the next pool_alloc has to pick a chunk before it hands out memory.
    s->pool_next = s->pool_limit = nullptr;
}

// ---------------------------------------------------------------------------
// Context and block start
// ---------------------------------------------------------------------------
extern "C" void codegen_context_reset(TcgContext *s)
{
    // Forgets the globals, helper rows and pool chunks without freeing them, so this has to run
    // before they are set up.
    memset(s, 0, sizeof(*s));
    // Points into the context itself, so a bytewise copy of the context would still use the temps
    // of the first one.
    s->temps = s->temp_store;
    // Counts the outputs and inputs of all ops, so that two arrays can serve them all. Constants
    // have no constraints and are left out.
    int total = 0;
    for (int op = 0; op < NB_OPS; op++)
        total += tcg_op_defs[op].n_out + tcg_op_defs[op].n_in;
    auto *constraints = static_cast<TcgArgConstraint *>(g_malloc0(sizeof(TcgArgConstraint) * total));
    auto *sorted = static_cast<int *>(g_malloc0(sizeof(int) * total));
    for (int op = 0; op < NB_OPS; op++) {
        // Each op gets the next slice: one with 1 output and 2 inputs takes 3 entries, and the
        // following op starts right behind them. The slices are not separate allocations and
        // cannot be freed alone.
        tcg_op_defs[op].args_ct = constraints;
        tcg_op_defs[op].sorted_args = sorted;
        int n = tcg_op_defs[op].n_out + tcg_op_defs[op].n_in;
        constraints += n;
        sorted += n;
    }
}

extern "C" void codegen_block_start(TcgContext *s)
{
    // Must precede the allocation of the labels below, which would otherwise be handed out a
    // second time.
    pool_reset();
    // The lists link temps of the previous block. Left in place, they would hand out indices that
    // the lowered temp_count no longer covers.
    for (int32_t &head : s->free_temp_heads)
        head = -1;
    s->temp_count = s->global_count;
    // Not initialised here: label_new sets up each entry as it hands it out.
    s->labels = static_cast<TcgLabel *>(pool_alloc(sizeof(TcgLabel) * TCG_MAX_LABELS));
    s->label_count = 0;
    s->frame_cursor = s->frame_start;
    gen_opc_ptr = gen_opc_buf;
    gen_opparam_ptr = gen_opparam_buf;
    s->lookup_site = nullptr;
    s->lookup_env = nullptr;
    s->lookup_targets = nullptr;
    s->lookup_targets_bytes = 0;
    s->lookup_targets_at[0] = s->lookup_targets_at[1] = 0;
    s->lookup_left = 0;
    s->lookup_guard_probe = TCG_GUARD_MISS_TO_PROBE;
    s->entry_dead_known = 0;
    s->self_jump_slots = 0;
}

// ---------------------------------------------------------------------------
// Globals and temps
// ---------------------------------------------------------------------------
static int global_alloc(TcgContext *s)
{
    if (s->global_count >= TCG_MAX_TEMPS)
        codegen_fatal();
    int idx = s->global_count++;
    // Puts the end of the temps right after the new global, so globals have to be made before a
    // block's temps; a temp already at this index would be overwritten.
    s->temp_count = s->global_count;
    TcgTemp *t = &s->temps[idx];
    memset(t, 0, sizeof(*t));
    t->next_free = -1;
    return idx;
}

static int global_reg_new(uint32_t type, int reg, const char *name)
{
    TcgContext *s = &tcg_ctx;
    // A host register can back only one global. A first global in register 14 sets bit 0x4000, and
    // a second request for 14 finds that bit and stops.
    if (s->reserved_regs & (1u << reg))
        codegen_fatal();
    int idx = global_alloc(s);
    TcgTemp *t = &s->temps[idx];
    t->created_type = t->value_type = type;
    t->val_kind = VAL_REG;
    t->reg = reg;
    // Fixed and without a memory slot: the value lives in the register alone.
    t->flags = TEMP_IS_FIXED | TEMP_IN_USE;
    // Only the pointer is kept, and temp_name reads it later, so the string must live as long as
    // the global.
    t->name = name;
    s->reserved_regs |= 1u << reg;
    s->reg_owner[reg] = idx;
    return idx;
}

// The global's home is the memory at offset from base_reg, and its value starts there. Unlike
// global_reg_new, this reserves no register, so many globals can share one base.
static int global_mem_new(uint32_t type, int base_reg, intptr_t offset, const char *name)
{
    TcgContext *s = &tcg_ctx;
    int idx = global_alloc(s);
    TcgTemp *t = &s->temps[idx];
    t->created_type = t->value_type = type;
    t->val_kind = VAL_MEM;
    t->mem_base = base_reg;
    t->mem_offset = offset;
    t->flags = TEMP_HAS_SLOT | TEMP_IN_USE;
    t->name = name;
    return idx;
}

extern "C" TcgI32 global_reg_new_i32(int reg, const char *name) { return {global_reg_new(TCG_TYPE_I32, reg, name)}; }
extern "C" TcgI64 global_reg_new_i64(int reg, const char *name) { return {global_reg_new(TCG_TYPE_I64, reg, name)}; }
extern "C" TcgI32 global_mem_new_i32(int base_reg, intptr_t offset, const char *name)
{
    return {global_mem_new(TCG_TYPE_I32, base_reg, offset, name)};
}
extern "C" TcgI64 global_mem_new_i64(int base_reg, intptr_t offset, const char *name)
{
    return {global_mem_new(TCG_TYPE_I64, base_reg, offset, name)};
}

extern "C" void global_mark_boolean(TcgI32 global)
{
    TcgTemp *t = &tcg_ctx.temps[global.index];
    // A fixed global has no memory for the promise to apply to.
    zorv_assert(global.index < tcg_ctx.global_count && !(t->flags & TEMP_IS_FIXED));
    t->flags |= TEMP_BOOLEAN;
}

// The slow path of temp_new_index, taken when the matching free list is empty. The caller fills in
// type and flags.
extern "C" int temp_new_record(void)
{
    TcgContext *s = &tcg_ctx;
    if (s->temp_count >= TCG_MAX_TEMPS)
        codegen_fatal();
    int idx = s->temp_count++;
    // Clears what an earlier block left in the record, which also makes its val_kind VAL_DEAD.
    // Records reused from a free list do not pass through here.
    memset(&s->temps[idx], 0, sizeof(TcgTemp));
    return idx;
}

// A non-zero local picks a separate free list, so local and plain temps never trade records: a
// local I64 uses list 1 + 2 = 3.
extern "C" TcgI32 temp_new_i32(int local) { return {temp_new_index(TCG_TYPE_I32, local)}; }
extern "C" TcgI64 temp_new_i64(int local) { return {temp_new_index(TCG_TYPE_I64, local)}; }
// The list it returns to follows from the type and local flag in the record, not from the handle.
// Globals must not be passed.
extern "C" void temp_free_i32(TcgI32 t) { temp_free_index(t.index); }
extern "C" void temp_free_i64(TcgI64 t) { temp_free_index(t.index); }

// Appends two argument words, the temp's index and the value. The caller has to leave room in both
// buffers.
static void emit_movi(uint16_t op, int idx, uint64_t value)
{
    *gen_opc_ptr++ = op;
    gen_opparam_ptr[0] = uint64_t(idx);
    gen_opparam_ptr[1] = value;
    gen_opparam_ptr += 2;
}

// Each call takes a temp of its own and emits an op to load it, even for a repeated value; the
// caller frees the temp.
extern "C" TcgI32 const_i32(int32_t value)
{
    int t = temp_new_index(TCG_TYPE_I32, 0);
    // The cast keeps the upper half of the argument word zero: -1 is stored as 0xffffffff, not as
    // 64 one bits.
    emit_movi(INDEX_op_movi_i32, t, uint32_t(value));
    return {t};
}
extern "C" TcgI64 const_i64(int64_t value)
{
    int t = temp_new_index(TCG_TYPE_I64, 0);
    emit_movi(INDEX_op_movi_i64, t, uint64_t(value));
    return {t};
}
extern "C" TcgI32 const_local_i32(int32_t value)
{
    int t = temp_new_index(TCG_TYPE_I32, 1);
    emit_movi(INDEX_op_movi_i32, t, uint32_t(value));
    return {t};
}
extern "C" TcgI64 const_local_i64(int64_t value)
{
    int t = temp_new_index(TCG_TYPE_I64, 1);
    emit_movi(INDEX_op_movi_i64, t, uint64_t(value));
    return {t};
}

extern "C" int label_new(void)
{
    TcgContext *s = &tcg_ctx;
    if (s->label_count >= TCG_MAX_LABELS)
        codegen_fatal();
    int idx = s->label_count++;
    // The label has no address yet, so target holds the list of pending relocations, empty at
    // first. The index is valid for this block only.
    s->labels[idx].resolved = 0;
    s->labels[idx].target.pending = nullptr;
    return idx;
}

// ---------------------------------------------------------------------------
// Helpers and calls
// ---------------------------------------------------------------------------
extern "C" void helper_register(const void *function, const char *name)
{
    TcgContext *s = &tcg_ctx;
    if (s->helper_count >= s->helper_capacity) {
        // Capacity goes 4, 8, 16 and so on, so registering many helpers seldom copies the table.
        int capacity = s->helper_capacity ? s->helper_capacity * 2 : 4;
        auto *rows = static_cast<TcgHelperEntry *>(realloc(s->helper_rows, sizeof(TcgHelperEntry) * capacity));
        if (rows == nullptr) {
            fprintf(stderr, "tcg: cannot grow the helper table\n");
            abort();
        }
        s->helper_rows = rows;
        s->helper_capacity = capacity;
    }
    s->helper_rows[s->helper_count++] = {function, name};
    // Sorting waits for the next lookup by helper_name_of, so a run of registrations costs one
    // sort at most.
    s->helper_rows_sorted = 0;
}

extern "C" void emit_call_op(TcgContext *s, int function_temp, unsigned flags, unsigned spare, int result,
                             int nargs, const int *args)
{
    int n_out = result >= 0 ? 1 : 0;
    // The temp holding the function's address counts as the last input.
    int n_in = nargs + 1;
    *gen_opc_ptr++ = INDEX_op_call;
    // For result 7, args 3 and -1, function temp 9 and flags 0, the words are 0x10003, 7, 3, -1,
    // 9, 0, 7. The last is the op's length in words, 1 + 3 + 3.
    uint64_t *p = gen_opparam_ptr;
    *p++ = (uint64_t(n_out) << 16) | uint64_t(n_in);
    if (n_out)
        *p++ = uint64_t(result);
    // Sign extension keeps a dummy argument at -1, which ops_dump recognises when it narrows the
    // word again.
    for (int i = 0; i < nargs; i++)
        *p++ = uint64_t(int64_t(args[i]));
    *p++ = uint64_t(function_temp);
    *p++ = flags;
    *p++ = uint64_t(n_out + n_in + 3);
    gen_opparam_ptr = p;
}

// ---------------------------------------------------------------------------
// Names and dump
// ---------------------------------------------------------------------------
extern "C" char *temp_name(TcgContext *s, char *buf, int buf_size, int index)
{
    // Globals fill the low indices, so this comparison tells them from temps. With 20 globals,
    // index 23 prints as tmp3, or loc3 if local.
    if (index < s->global_count) {
        g_strlcpy(buf, s->temps[index].name ? s->temps[index].name : "", buf_size);
    } else {
        const TcgTemp *t = &s->temps[index];
        snprintf(buf, buf_size, (t->flags & TEMP_IS_LOCAL) ? "loc%d" : "tmp%d", index - s->global_count);
    }
    return buf;
}
extern "C" char *temp_name_i32(TcgContext *s, char *buf, int buf_size, TcgI32 t) { return temp_name(s, buf, buf_size, t.index); }
extern "C" char *temp_name_i64(TcgContext *s, char *buf, int buf_size, TcgI64 t) { return temp_name(s, buf, buf_size, t.index); }

static int helper_compare(const void *a, const void *b)
{
    auto x = uintptr_t(static_cast<const TcgHelperEntry *>(a)->function);
    auto y = uintptr_t(static_cast<const TcgHelperEntry *>(b)->function);
    // Compares instead of subtracting, as the difference of two 64-bit addresses need not fit in
    // an int.
    return x < y ? -1 : x > y ? 1 : 0;
}

// Binary search by address, or null when the value is no registered helper. Sorting reorders the
// rows, so a row's position is not a lasting handle.
static const char *helper_name_of(TcgContext *s, uint64_t value)
{
    if (s->helper_count == 0)
        return nullptr;
    if (!s->helper_rows_sorted) {
        qsort(s->helper_rows, s->helper_count, sizeof(TcgHelperEntry), helper_compare);
        s->helper_rows_sorted = 1;
    }
    int lo = 0, hi = s->helper_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) >> 1;
        auto f = uint64_t(uintptr_t(s->helper_rows[mid].function));
        if (f == value)
            return s->helper_rows[mid].name;
        if (f < value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Indexed by TcgCondition, so the order must follow that enum.
static const char *const cond_names[] = {"eq", "ne", "lt", "ge", "le", "gt", "ltu", "geu", "leu", "gtu"};

// Each branch must advance args by exactly the words its op owns; one word off would garble the
// rest of the dump.
extern "C" void ops_dump(TcgContext *s)
{
    // temp_name returns this buffer, so one log_printf call can take only one name; a second would
    // overwrite the first.
    char buf[128];
    bool first_insn = true;
    const uint64_t *args = gen_opparam_buf;
    for (const uint16_t *opc = gen_opc_buf; opc < gen_opc_ptr; opc++) {
        int op = *opc;
        const TcgOpDefinition *def = &tcg_op_defs[op];
        if (op == INDEX_op_debug_insn_start) {
            if (!first_insn)
                log_printf("\n");
            first_insn = false;
            log_printf(" ---- 0x%lx\n", (unsigned long)args[0]);
            args += def->n_args;
            continue;
        }
        if (op == INDEX_op_call) {
            int n_out = call_outputs(args), n_in = call_inputs(args);
            // Skips the word with the counts. Outputs come first, then the inputs ending with the
            // function temp at n_out + n_in - 1, then the flags.
            const uint64_t *a = args + 1;
            log_printf(" %s %s", def->name, temp_name(s, buf, sizeof buf, int(a[n_out + n_in - 1])));
            log_printf(",$0x%lx,$%d", (unsigned long)a[n_out + n_in], n_out);
            for (int i = 0; i < n_out; i++)
                log_printf(",%s", temp_name(s, buf, sizeof buf, int(a[i])));
            for (int i = 0; i < n_in - 1; i++) {
                int t = int(int64_t(a[n_out + i]));
                log_printf(",%s", t < 0 ? "<dummy>" : temp_name(s, buf, sizeof buf, t));
            }
            log_printf("\n");
            args += call_words(args);
            continue;
        }
        if (op == INDEX_op_movi_i32 || op == INDEX_op_movi_i64) {
            log_printf(" %s %s,$", def->name, temp_name(s, buf, sizeof buf, int(args[0])));
            // A constant equal to a helper's address prints as its name, which makes the target of
            // a later call readable.
            const char *helper = helper_name_of(s, args[1]);
            if (helper)
                log_printf("%s", helper);
            else if (op == INDEX_op_movi_i32)
                log_printf("0x%x", unsigned(args[1]));
            else
                log_printf("0x%lx", (unsigned long)args[1]);
            log_printf("\n");
            args += 2;
            continue;
        }
        log_printf(" %s ", def->name);
        int n_out = def->n_out, n_in = def->n_in, n_const = def->n_const;
        // This op varies in length, so its first argument word gives the count, not the
        // definition.
        if (op == INDEX_op_nopn)
            n_const = int(args[0]);
        int k = 0;
        for (int i = 0; i < n_out + n_in; i++, k++)
            log_printf("%s%s", k ? "," : "", temp_name(s, buf, sizeof buf, int(args[k])));
        int ci = 0;
        if ((op == INDEX_op_setcond_i32 || op == INDEX_op_brcond_i32 || op == INDEX_op_setcond_i64 ||
             op == INDEX_op_brcond_i64 || op == INDEX_op_setcond2_i32) &&
            n_const > 0) {
            // The condition is the first constant after the operands. It prints by name, so 6
            // gives ltu, and a value outside the table prints in hex. Setting ci to 1 keeps the
            // loop below from printing it again.
            uint64_t c = args[k];
            if (c < 10)
                log_printf(",%s", cond_names[c]);
            else
                log_printf(",$0x%lx", (unsigned long)c);
            k++;
            ci = 1;
        }
        for (; ci < n_const; ci++, k++)
            log_printf("%s$0x%lx", k ? "," : "", (unsigned long)args[k]);
        log_printf("\n");
        // k has counted operands and constants alike, so it is the op's length in words.
        args += k;
    }
}
