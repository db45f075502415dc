// Creating blocks: the front end fills the op buffers, the code generator
// compiles them into the code buffer; and the reverse, finding the guest
// instruction of a host pc by translating the block again.
#include <cstring>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/jit-debug-image.h"
#include "engine/log-disassembly.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cpu-state.h"
#include "tcg/tcg.h"
#include "util/debug-log.h"

// The record this thread is building (between allocation and linking).
static thread_local TranslatedBlock *tb_being_translated;

extern "C" void translator_init(void)
{
    codegen_context_init(&tcg_ctx);
}

extern "C" void code_buffer_init(void)
{
    translator_init();
    code_buffer_setup();
    host_memory_make_executable(code_gen_prologue, sizeof code_gen_prologue);
    jit_debug_register_image(code_gen_buffer, CODE_BUFFER_SIZE);
}

// The block's loop back edges are patchable jumps, whose way out names the
// block (see TranslatedBlock::loop_jumps); a state search generates them
// alike.
static_assert(TB_LOOP_JUMPS == TCG_LOOP_JUMPS, "one pair per back edge");
static void loop_jumps_begin(TranslatedBlock *tb, uint16_t *out)
{
    memset(out, 0, 2 * TB_LOOP_JUMPS * sizeof *out);
    tcg_ctx.loop_jumps_out = out;
    tcg_ctx.loop_exit_value = reinterpret_cast<uintptr_t>(tb) | TB_TAG_LOOP;
}

extern "C" int translate_block_code(M68kCpuState *env, TranslatedBlock *tb, int *out_size)
{
    codegen_block_start(&tcg_ctx);
    tcg_ctx.fold_access_offsets = tb->access_offsets_folded = guest_access_folding();
    frontend_ops->translate_block(env, tb);
    for (uint16_t &offset : tb->next_offset)
        offset = TB_NO_JUMP;
    for (uint64_t &left : tb->jump_left)
        left = 0;
    tcg_ctx.goto_table = nullptr;
    tcg_ctx.next_offsets_out = tb->next_offset;
    tcg_ctx.jump_offsets_out = tb->jmp_offset;
    tcg_ctx.jump_left_out = tb->jump_left;
    loop_jumps_begin(tb, tb->loop_jumps);
    tcg_ctx.code_end = code_gen_buffer + CODE_BUFFER_SIZE;
    tcg_ctx.code_origin_delta = 0;
    int size = codegen_generate(&tcg_ctx, tb->tc_ptr);
    tcg_ctx.jump_left_out = nullptr;
    tcg_ctx.loop_jumps_out = nullptr;
    if (size < 0)
        return -1;
    *out_size = size;
    tb->entry_dead = tcg_ctx.entry_dead;
    tb->guard_probe = tcg_ctx.lookup_guard_probe;
    tb->target_at[0] = tcg_ctx.lookup_targets_at[0];
    tb->target_at[1] = tcg_ctx.lookup_targets_at[1];
    if ((zorv_loglevel & LOG_ITEM_OUT_ASM) && zorv_logfile) {
        log_printf("OUT: [size=%d]\n", size);
        log_host_disassembly(zorv_logfile, tb->tc_ptr, static_cast<size_t>(size));
        log_printf("\n");
        fflush(zorv_logfile);
    }
    return 0;
}

extern "C" TranslatedBlock *tb_translate(M68kCpuState *env, uint32_t pc, uint32_t cs_base,
                                         uint64_t flags, uint16_t cflags)
{
    tb_lock_acquire();
    TranslatedBlock *tb = tb_allocate(pc);
    if (!tb) {
        tb_flush_all(env);
        tb = tb_allocate(pc);
        tb_invalidated_flag = 1;
    }
    tb->tc_ptr = code_buffer_cursor;
    tb->cs_base = cs_base;
    tb->flags = flags;
    tb->cflags = cflags;
    tb->single_insn = singlestep != 0;
    tb_being_translated = tb;
    // Code is read only from pages write-protected for it: a store that
    // completes before the read is in the bytes read, and a later one faults
    // and, since the fault handler waits for tb_lock, drops the block once it
    // is linked. The page of pc is protected before the front end reads it;
    // a block found to reach a page that is still writable (its second page,
    // or one that a mapping call made writable meanwhile) is translated again
    // with that page protected too.
    const uint32_t first_page = pc & GUEST_PAGE_MASK;
    tb_protect_code_page(first_page);
    int size = 0;
    uint32_t second_page;
    for (;;) {
        // The generator refuses a block whose code would not fit its 16-bit
        // jump offsets (or the buffer): translate it again with fewer
        // instructions.
        while (translate_block_code(env, tb, &size) != 0) {
            if (tb->icount <= 1)
                cpu_fatal(env, "no room for the code of the block at %08x", pc);
            tb->cflags = static_cast<uint16_t>((tb->cflags & CF_LAST_IO) | (tb->icount / 2));
        }
        second_page = TB_NO_PAGE;
        if (tb->size != 0 && ((pc + tb->size - 1) & GUEST_PAGE_MASK) != first_page)
            second_page = (pc + tb->size - 1) & GUEST_PAGE_MASK;
        const bool first_written = tb_protect_code_page(first_page);
        const bool second_written = second_page != TB_NO_PAGE && tb_protect_code_page(second_page);
        if (!first_written && !second_written)
            break;
    }
    tb_being_translated = nullptr;
    code_buffer_cursor = reinterpret_cast<uint8_t *>(
        (reinterpret_cast<uintptr_t>(code_buffer_cursor) + size + 15) & ~static_cast<uintptr_t>(15));
    tb_link_pages(tb, pc, second_page);
    tb_lock_release();
    return tb;
}

bool tb_abandon_translation()
{
    TranslatedBlock *tb = tb_being_translated;
    if (!tb)
        return false;
    tb_being_translated = nullptr;
    tb_release_last(tb);
    while (tb_lock_held_by_this_thread())
        tb_lock_release();
    return true;
}

// The bytes of the block that a store of its own rewrote, as it was made from
// them (one block per thread: the one that runs on after the store).
namespace {
struct KeptCode {
    const TranslatedBlock *tb;
    uint32_t generation;
    uint32_t start, length;
    uint8_t bytes[2 * GUEST_PAGE_SIZE];
};
thread_local KeptCode kept_code;
} // namespace

extern "C" {
thread_local bool tb_code_kept;
}

extern "C" void tb_keep_code_before_store(uintptr_t host_pc, uint32_t page_address, uint32_t page_size)
{
    const TranslatedBlock *tb = tb_find_by_host_pc(host_pc);
    if (!tb)
        return;
    const uint32_t start = tb->pc - tb->below, length = uint32_t(tb->below) + tb->size;
    const uint64_t end = uint64_t(start) + length;
    if (length > sizeof kept_code.bytes || end <= page_address ||
        start >= uint64_t(page_address) + page_size || !page_code_fetchable(start, length))
        return;
    memcpy(kept_code.bytes, reinterpret_cast<const void *>(guest_base + start), length);
    kept_code.tb = tb;
    kept_code.generation = tb_flush_generation;
    kept_code.start = start;
    kept_code.length = length;
}

extern "C" uint16_t tb_kept_code_word(uint32_t pc)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(guest_base + pc);
    if (uint64_t(pc - kept_code.start) + 2 <= kept_code.length)
        p = kept_code.bytes + (pc - kept_code.start);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The search regenerates the code into the code generator's scratch buffer with
// the block's address as its logical origin; the live code is never written, and
// the lock keeps the shared op buffers away from a translation on another thread.
extern "C" int restore_state_at_host_pc(TranslatedBlock *tb, M68kCpuState *env, uintptr_t host_pc)
{
    return restore_state_at_host_fault(tb, env, host_pc, nullptr);
}

// Guest memory accesses do not write the guest registers back first: with the
// fault's register file, those the code kept in host registers are recovered.
extern "C" int restore_state_at_host_fault(TranslatedBlock *tb, M68kCpuState *env, uintptr_t host_pc,
                                           const uint64_t *host_regs)
{
    tb_lock_acquire();
    codegen_block_start(&tcg_ctx);
    // Unless the search finds the block's code, it lent no register.
    tcg_ctx.pinned_lent = 0;
    tcg_ctx.fold_access_offsets = tb->access_offsets_folded;
    tb_code_kept = kept_code.tb == tb && kept_code.generation == tb_flush_generation;
    frontend_ops->translate_block_pcmap(env, tb);
    tb_code_kept = false;
    if (use_icount) {
        env->icount_decr = (env->icount_decr & 0xFFFF0000u) |
                           ((env->icount_decr + tb->icount) & 0xFFFFu);
        env->io_flag = 0;
    }
    int op = -1;
    if (host_pc >= reinterpret_cast<uintptr_t>(tb->tc_ptr)) {
        uint16_t next_offset[6] = {TB_NO_JUMP, TB_NO_JUMP, TB_NO_JUMP, TB_NO_JUMP, TB_NO_JUMP, TB_NO_JUMP};
        uint16_t jmp_offset[6] = {};
        tcg_ctx.goto_table = nullptr;
        tcg_ctx.next_offsets_out = next_offset;
        tcg_ctx.jump_offsets_out = jmp_offset;
        uint16_t loop_jumps[2 * TB_LOOP_JUMPS];
        loop_jumps_begin(tb, loop_jumps);
        op = codegen_search_pc(&tcg_ctx, tb->tc_ptr,
                               static_cast<long>(host_pc - reinterpret_cast<uintptr_t>(tb->tc_ptr)));
        tcg_ctx.loop_jumps_out = nullptr;
    }
    // All registers before the restore, which may take flags from them.
    if (host_regs) {
        codegen_recover_pinned(&tcg_ctx, host_regs, tcg_ctx.pinned_lent);
        if (op >= 0)
            codegen_recover_globals(&tcg_ctx, op, host_regs);
    }
    int result = -1;
    if (op >= 0) {
        while (op > 0 && !gen_opc_instr_start[op])
            op--;
        env->icount_decr = (env->icount_decr & 0xFFFF0000u) |
                           ((env->icount_decr - gen_opc_icount[op]) & 0xFFFFu);
        frontend_ops->restore_pc_at_op(env, tb, op);
        result = 0;
    }
    tb_lock_release();
    return result;
}

extern "C" void cpu_io_recompile(M68kCpuState *env, uintptr_t host_pc)
{
    TranslatedBlock *tb = tb_find_by_host_pc(host_pc);
    if (!tb)
        cpu_fatal(env, "cpu_io_recompile: could not find TB for pc=%p",
                  reinterpret_cast<void *>(host_pc));
    uint32_t n = (env->icount_decr & 0xFFFF) + tb->icount;
    restore_state_at_host_pc(tb, env, host_pc);
    n = n - (env->icount_decr & 0xFFFF) + 1;
    if (n > CF_COUNT_MASK)
        cpu_fatal(env, "TB too big during recompile");
    // Not the block's cs_base: an invalidated block has 1 there.
    uint32_t pc = tb->pc, cs_base = 0;
    uint64_t flags = tb->flags;
    tb_invalidate(tb, TB_NO_PAGE);
    tb_translate(env, pc, cs_base, flags, static_cast<uint16_t>(n | CF_LAST_IO));
    cpu_resume_after_signal(env, nullptr);
}
