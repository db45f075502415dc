// The toy front end: the engine's front-end hooks for a made-up instruction set.
#include "tests/engine/toy-frontend.h"

#include <glib.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "tcg/tcg-op.h"

// Runs a made-up guest instruction set on the engine's hooks, so that tests can drive translation
// with small programs. toy_engine_init comes first: it sets guest_base, through which guest memory
// is reached, and makes the TCG globals that translation emits ops on. A test then resets the CPU,
// maps pages and stores assembled bytes, and the engine calls back through the hook table to
// translate them. One routine serves both the normal translation and the pass that maps op indexes
// back to guest pcs. Fake blocks bypass translation and only exercise the block bookkeeping.
ToyCounters toy_counters;
// Declared extern first because a const object at namespace scope otherwise has internal linkage,
// and toy_engine_init needs it before its definition.
extern const FrontendOps toy_frontend_ops; // the hooks, below
void (*toy_probe_action)(M68kCpuState *env);

static TcgI64 cpu_env;
static TcgI32 cpu_pc, cpu_cc_op, cpu_cc_dest, cpu_d[8], cpu_a[8];
// Filled only by a recording pass, and meaningful only at indexes where gen_opc_instr_start is 1.
static uint32_t toy_op_cc_op[OPC_BUF_SIZE]; // per op index: the kind at that instruction

// toy_gen_raise emits no block exit after this call, so generated code counts on cpu_leave_loop
// not returning. PC and CC_OP are already stored by then.
extern "C" __attribute__((noinline)) void toy_raise_helper(M68kCpuState *env, uint32_t number)
{
    env->exception_index = static_cast<int32_t>(number);
    cpu_leave_loop(env);
}

extern "C" __attribute__((noinline)) void toy_probe_helper(M68kCpuState *env)
{
    toy_counters.probe_calls++;
    if (toy_probe_action)
        toy_probe_action(env);
    // A compiler barrier: memory accesses are not moved across it, and the action call above
    // cannot become a tail call.
    __asm__ volatile("" ::: "memory");
}

static void toy_host_fault(int sig, siginfo_t *info, void *uc)
{
    if (host_fault_handler(sig, info, uc))
        return;
    // Returning reruns the faulting instruction, which now meets the default action and ends the
    // process with the original signal.
    signal(sig, SIG_DFL); // an ordinary host fault: die by it when it recurs
}

M68kCpuState *toy_engine_init()
{
    // Later calls return the same CPU, so each test's set-up can call this without repeating the
    // process-wide work.
    static M68kCpuState *first;
    if (first)
        return first;
    // Only address space is taken: with PROT_NONE an access faults until toy_map opens its pages.
    void *space = mmap(nullptr, TOY_GUEST_SIZE, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED)
        abort();
    frontend_ops_register(&toy_frontend_ops);
    // Set before codegen_prologue, which takes it as an argument.
    guest_base = reinterpret_cast<uintptr_t>(space);
    reserved_va = TOY_GUEST_SIZE;
    code_buffer_init();
    codegen_prologue(&tcg_ctx, guest_base);

    cpu_env = global_reg_new_i64(TCG_AREG0, "env");
    cpu_pc = global_mem_new_i32(TCG_AREG0, offsetof(M68kCpuState, PC), "PC");
    cpu_cc_op = global_mem_new_i32(TCG_AREG0, offsetof(M68kCpuState, CC_OP), "CC_OP");
    cpu_cc_dest = global_mem_new_i32(TCG_AREG0, offsetof(M68kCpuState, CC_DEST), "CC_DEST");
    static const char *dnames[8] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    static const char *anames[8] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"};
    for (int i = 0; i < 8; i++) {
        cpu_d[i] = global_mem_new_i32(TCG_AREG0, offsetof(M68kCpuState, dregs) + 4 * i, dnames[i]);
        cpu_a[i] = global_mem_new_i32(TCG_AREG0, offsetof(M68kCpuState, aregs) + 4 * i, anames[i]);
    }
    helper_register(reinterpret_cast<const void *>(toy_raise_helper), "toy_raise");
    helper_register(reinterpret_cast<const void *>(toy_probe_helper), "toy_probe");

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = toy_host_fault;
    // Selects the three-argument handler form; host_fault_handler needs the fault information and
    // the machine context.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);

    first = toy_cpu_create("toy");
    return first;
}

uint8_t *toy_host(uint32_t guest_address)
{
    return reinterpret_cast<uint8_t *>(guest_base + guest_address);
}

void toy_map(uint32_t address, uint32_t length, int page_flags)
{
    // The range grows outwards to whole pages. With the 8 KiB pages the tests expect, address
    // 0x3ffc and length 8 give start 0x2000 and end 0x6000, so both touched pages are mapped.
    uint32_t start = address & GUEST_PAGE_MASK;
    uint32_t end = (address + length + GUEST_PAGE_SIZE - 1) & GUEST_PAGE_MASK;
    // The low three flag bits are passed directly as PROT_ values, so the two encodings must
    // agree. The remaining bits matter only to the page table.
    mprotect(toy_host(start), end - start, page_flags & 7);
    page_set_flags(start, end, page_flags | PAGE_FLAG_VALID);
    // Blocks translated under the earlier mapping must not outlive it.
    tb_invalidate_range(start, end, 0);
}

void toy_unmap(uint32_t address, uint32_t length)
{
    uint32_t start = address & GUEST_PAGE_MASK;
    uint32_t end = (address + length + GUEST_PAGE_SIZE - 1) & GUEST_PAGE_MASK;
    mprotect(toy_host(start), end - start, PROT_NONE);
    page_set_flags(start, end, 0);
    tb_invalidate_range(start, end, 0);
}

void toy_reset(M68kCpuState *env, uint32_t pc)
{
    tb_flush_all(env);
    toy_unmap(0, TOY_GUEST_SIZE);
    // Only fields in front of current_tb are zeroed. Those from there on keep their values, so the
    // ones a test depends on are cleared one by one below.
    size_t engine_start = offsetof(M68kCpuState, current_tb);
    memset(env, 0, engine_start);
    env->halted = 0;
    env->interrupt_request = 0;
    env->exit_requested = 0;
    env->single_step_flags = 0;
    env->exception_index = -1;
    env->PC = pc;
    // Counters and probe action are cleared too, so a test installs its action after the reset,
    // not before.
    toy_counters = ToyCounters{};
    toy_probe_action = nullptr;
}

uint32_t toy_sr_flags(const M68kCpuState *env)
{
    return env->SR & 0x1F;
}

ToyAssembler &ToyAssembler::op(ToyOp op, int a, int b, int imm)
{
    // For example, ADDI with a = 1 and imm = -2 gives 0x0210FFFE, stored as 02 10 FF FE. The
    // immediate is cut to 16 bits and sign-extended on translation, so it must lie in
    // -32768..32767.
    uint32_t word = (static_cast<uint32_t>(op) << 24) | ((a & 0xF) << 20) | ((b & 0xF) << 16) |
                    (static_cast<uint32_t>(imm) & 0xFFFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
    return *this;
}

ToyAssembler &ToyAssembler::li(ToyOp kind, int a, uint32_t value)
{
    op(kind, a);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

ToyAssembler &ToyAssembler::jmp_to(uint32_t target)
{
    // here() is read before the word is appended, so the displacement counts from the jump itself,
    // as the translator expects. A jump at 0x104 to 0x100 encodes -4.
    return op(TOY_JMP, 0, 0, static_cast<int>(target - here()));
}

ToyAssembler &ToyAssembler::bnz_to(int a, uint32_t target)
{
    return op(TOY_BNZ, a, 0, static_cast<int>(target - here()));
}

void ToyAssembler::store()
{
    // A plain host write: the pages must already be mapped writable, and blocks translated from
    // the old bytes are not dropped here.
    memcpy(toy_host(pc), bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Translation

namespace {
// State of one translation. pc is the next guest byte to read; ended means the exit code is
// already emitted, so toy_translate must not add a closing jump.
struct ToyContext {
    M68kCpuState *env;
    TranslatedBlock *tb;
    uint32_t pc;
    uint32_t cc_op; // CC_OP_UNKNOWN: the one in the state
    bool ended;
    bool record; // a state search: no new site cache
};
} // namespace

static uint32_t toy_fetch32(uint32_t address)
{
    // Built byte by byte, so the result is big-endian on any host. Callers check that the bytes
    // are fetchable first.
    const uint8_t *p = toy_host(address);
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

static void toy_sync_cc_op(ToyContext &s)
{
    // With an unknown kind this block has not changed the flags, so the CC_OP in the state still
    // holds and no store is needed.
    if (s.cc_op != CC_OP_UNKNOWN)
        tcg_gen_movi_i32(cpu_cc_op, static_cast<int32_t>(s.cc_op));
}

static void toy_gen_raise(ToyContext &s, uint32_t pc, uint32_t number)
{
    toy_sync_cc_op(s);
    // The helper leaves with the state as it stands, so PC must be stored before the call.
    tcg_gen_movi_i32(cpu_pc, static_cast<int32_t>(pc));
    TcgI32 n = const_i32(static_cast<int32_t>(number));
    int args[2] = {cpu_env.index, n.index};
    tcg_gen_call(reinterpret_cast<const void *>(toy_raise_helper), 0, -1, 2, args);
    temp_free_i32(n);
    s.ended = true;
}

static void toy_gen_chained_jump(ToyContext &s, int slot, uint32_t target)
{
    // A patched jump goes straight to its target without a lookup by pc, so it is used only within
    // the page where the block starts. With 8 KiB pages, a block at 0x3f00 may chain to 0x3ff0 but
    // not to 0x4000.
    if ((target & GUEST_PAGE_MASK) == (s.tb->pc & GUEST_PAGE_MASK)) {
        // Must precede the PC store: once patched, the jump skips that store and the exit, so PC
        // in the state can lag behind while chained blocks run.
        tcg_gen_goto_tb(slot);
        tcg_gen_movi_i32(cpu_pc, static_cast<int32_t>(target));
        // The slot number travels in the low bits of the block's address, telling the loop which
        // jump of which block it may patch.
        tcg_gen_exit_tb(reinterpret_cast<uintptr_t>(s.tb) + static_cast<uintptr_t>(slot));
    } else {
        tcg_gen_movi_i32(cpu_pc, static_cast<int32_t>(target));
        tcg_gen_exit_tb(0);
    }
}

static void toy_gen_flags(ToyContext &s, TcgI32 result)
{
    // The result is copied because the register may change later without touching the flags, for
    // example by a load.
    tcg_gen_mov_i32(cpu_cc_dest, result);
    s.cc_op = TOY_CC_LOGIC;
}

static void toy_translate_one(ToyContext &s, uint32_t word)
{
    // Kept because displacements and exceptions refer to this instruction, while s.pc has already
    // moved past it.
    uint32_t insn_pc = s.pc;
    s.pc += 4;
    int a = (word >> 20) & 0xF, b = (word >> 16) & 0xF;
    int32_t imm = static_cast<int16_t>(word & 0xFFFF);
    switch (word >> 24) {
    case TOY_INC:
    case TOY_ADDI:
    case TOY_DEC: {
        int32_t delta = (word >> 24) == TOY_INC ? 1 : (word >> 24) == TOY_DEC ? -1 : imm;
        tcg_gen_addi_i32(cpu_d[a & 7], cpu_d[a & 7], delta);
        toy_gen_flags(s, cpu_d[a & 7]);
        break;
    }
    case TOY_LD:
        tcg_gen_zorv_ld32(cpu_d[a & 7], cpu_a[b & 7], 0);
        break;
    case TOY_ST:
        tcg_gen_zorv_st32(cpu_d[a & 7], cpu_a[b & 7], 0);
        break;
    case TOY_JMP:
        toy_sync_cc_op(s);
        toy_gen_chained_jump(s, 0, insn_pc + imm);
        s.ended = true;
        break;
    case TOY_BNZ: {
        // Emitted ahead of the branch so that one store serves both paths.
        toy_sync_cc_op(s);
        int taken = label_new();
        tcg_gen_brcondi_i32(TCG_COND_NE, cpu_d[a & 7], 0, taken);
        toy_gen_chained_jump(s, 0, s.pc);
        tcg_gen_set_label(taken);
        toy_gen_chained_jump(s, 1, insn_pc + imm);
        s.ended = true;
        break;
    }
    case TOY_JMPR:
        toy_sync_cc_op(s);
        tcg_gen_mov_i32(cpu_pc, cpu_a[b & 7]);
        tcg_gen_exit_tb(0);
        s.ended = true;
        break;
    case TOY_JMPS:
        // As the front end does: the table is read relative to the CPU
        // state when this is the only CPU.
        tcg_ctx.lookup_site = tb_site_cache(s.tb, !s.record);
        tcg_ctx.lookup_env = first_cpu == s.env && !s.env->next_cpu ? s.env : nullptr;
        // The lookup fields set above are inputs to the probe emitted below, so they must be
        // assigned before it.
        [[fallthrough]];
    case TOY_JMPL:
        toy_sync_cc_op(s);
        tcg_gen_mov_i32(cpu_pc, cpu_a[b & 7]);
        tcg_gen_zorv_lookup_tb(cpu_pc, s.tb->flags);
        s.ended = true;
        break;
    case TOY_JMPG:
        // As the front end does for a return.
        tcg_ctx.lookup_targets = tb_target_caches;
        tcg_ctx.lookup_targets_bytes = sizeof tb_target_caches;
        tcg_ctx.lookup_env = first_cpu == s.env && !s.env->next_cpu ? s.env : nullptr;
        toy_sync_cc_op(s);
        tcg_gen_mov_i32(cpu_pc, cpu_a[b & 7]);
        tcg_gen_zorv_lookup_tb(cpu_pc, s.tb->flags, reinterpret_cast<uintptr_t>(s.tb));
        // The recording pass repeats an already translated block and leaves its record unchanged.
        if (!s.record)
            s.tb->lookup_guard = true;
        s.ended = true;
        break;
    case TOY_RAISE:
        toy_gen_raise(s, insn_pc, static_cast<uint32_t>(imm));
        break;
    case TOY_CALL: {
        // Neither PC nor CC_OP is stored before this call, so the probe action may find older
        // values in the state. The block goes on after it.
        int args[1] = {cpu_env.index};
        tcg_gen_call(reinterpret_cast<const void *>(toy_probe_helper), 0, -1, 1, args);
        break;
    }
    case TOY_LIA:
    case TOY_LID: {
        // toy_translate has already checked all 8 bytes. The value becomes a constant in the
        // generated code.
        uint32_t value = toy_fetch32(s.pc);
        s.pc += 4;
        tcg_gen_movi_i32((word >> 24) == TOY_LIA ? cpu_a[a & 7] : cpu_d[a & 7],
                         static_cast<int32_t>(value));
        break;
    }
    default:
        toy_gen_raise(s, insn_pc, EXC_ILLEGAL_INSN);
        break;
    }
}

static uint32_t toy_insn_length(uint32_t word)
{
    uint32_t op = word >> 24;
    // Must agree with how far toy_translate_one advances. The caller checks 4 bytes before reading
    // the word, then the full length, so an 8-byte form whose second half is unfetchable is not
    // translated.
    return (op == TOY_LIA || op == TOY_LID) ? 8 : 4;
}

static void toy_translate(M68kCpuState *env, TranslatedBlock *tb, bool record)
{
    // The flags kind starts unknown, since a block can be entered from different predecessors.
    ToyContext s{env, tb, tb->pc, CC_OP_UNKNOWN, false, record};
    uint32_t limit = tb->cflags & CF_COUNT_MASK;
    // A count of zero means no requested limit, so the largest count the field can hold applies.
    if (limit == 0)
        limit = CF_COUNT_MASK;
    uint32_t n = 0;
    int j = -1;
    for (;;) {
        uint32_t offset = s.pc - tb->pc;
        bool breakpoint = false;
        for (BreakpointRecord *bp = env->breakpoints.first; bp; bp = bp->next)
            breakpoint |= bp->pc == s.pc;
        if (breakpoint) {
            // Raised in place of the instruction, which is neither translated nor counted.
            toy_gen_raise(s, s.pc, EXIT_DEBUG);
            break;
        }
        // Only instructions whose bytes can be fetched are translated.
        if (!page_code_fetchable(s.pc, 4) ||
            !page_code_fetchable(s.pc, toy_insn_length(toy_fetch32(s.pc)))) {
            // Only an unfetchable first instruction faults here. Further on, the block just ends
            // before it, and the fault comes when control reaches that pc, after the earlier
            // instructions have run.
            if (n == 0)
                toy_gen_raise(s, s.pc, EXC_ACCESS_FAULT);
            break;
        }
        if (record) {
            int k = static_cast<int>(gen_opc_ptr - gen_opc_buf);
            // j is the last entry written. If it is 0 and the next instruction starts at op 3,
            // entries 1 and 2 are zeroed and 3 is marked. If no op was emitted in between, the
            // entry is overwritten.
            if (j < k) {
                j++;
                while (j < k)
                    gen_opc_instr_start[j++] = 0;
            }
            gen_opc_instr_start[j] = 1;
            gen_opc_pc[j] = s.pc;
            // The number of instructions before this one, as n is raised only afterwards.
            gen_opc_icount[j] = static_cast<uint16_t>(n);
            toy_op_cc_op[j] = s.cc_op;
        }
        n++;
        toy_translate_one(s, toy_fetch32(s.pc));
        // offset is where this instruction began. The last one can start at 0x1FE0 and take 8
        // bytes, ending at 0x1FE8, so a block stays shorter than an 8 KiB page and touches at most
        // two.
        if (s.ended || gen_opc_ptr - gen_opc_buf >= OPC_MAX_SIZE || offset > 0x1FDF || n >= limit)
            break;
    }
    // Reached when a limit or an unfetchable later instruction stopped the block: it continues at
    // the next pc through slot 0.
    if (!s.ended) {
        toy_sync_cc_op(s);
        toy_gen_chained_jump(s, 0, s.pc);
    }
    *gen_opc_ptr = INDEX_op_end;
    if (record) {
        int k = static_cast<int>(gen_opc_ptr - gen_opc_buf);
        // Clears the marks after the last instruction's first op, up to and including the end op,
        // so that none from an earlier search remain.
        for (j++; j <= k && j < OPC_BUF_SIZE; j++)
            gen_opc_instr_start[j] = 0;
    } else {
        tb->size = static_cast<uint16_t>(s.pc - tb->pc);
        tb->icount = n;
    }
}

// ---------------------------------------------------------------------------
// The hooks

static void toy_translate_block(M68kCpuState *env, TranslatedBlock *tb)
{
    toy_counters.translations++;
    toy_translate(env, tb, false);
}

static void toy_translate_block_pcmap(M68kCpuState *env, TranslatedBlock *tb)
{
    toy_counters.pcmap_translations++;
    toy_translate(env, tb, true);
}

static void toy_restore_pc_at_op(M68kCpuState *env, TranslatedBlock *tb, int op_index)
{
    // op_index must be an instruction's first op. An unknown kind leaves CC_OP alone, because the
    // state's own value was still valid there.
    env->PC = gen_opc_pc[op_index];
    if (toy_op_cc_op[op_index] != CC_OP_UNKNOWN)
        env->CC_OP = toy_op_cc_op[op_index];
}

static void toy_flags_flush(M68kCpuState *env, uint32_t cc_op)
{
    toy_counters.flags_flushes++;
    // Turns the lazy result into flag bits in the same field: 0xFFFFFFFF becomes CCF_N, 0 becomes
    // CCF_Z and 5 becomes 0. Other kinds leave CC_DEST as it is.
    if (cc_op == TOY_CC_LOGIC) {
        int32_t r = static_cast<int32_t>(env->CC_DEST);
        env->CC_DEST = (r < 0 ? CCF_N : 0) | (r == 0 ? CCF_Z : 0);
    }
    env->CC_OP = CC_OP_CCR;
}

static void toy_dump_state(M68kCpuState *env, FILE *stream,
                           int (*print)(FILE *, const char *, ...), int flags)
{
    print(stream, "PC = %08x   D0 = %08x\n", env->PC, env->dregs[0]);
}

static int toy_mmu_fault_record(M68kCpuState *env, uint32_t address, int is_write,
                                int mmu_index)
{
    // Only records the fault; leaving the loop is up to the caller.
    env->exception_index = EXC_ACCESS_FAULT;
    env->fault_address = address;
    return 1;
}

static void toy_hardirq(M68kCpuState *env)
{
    toy_counters.hardirq_calls++;
}

M68kCpuState *toy_cpu_create(const char *model_name)
{
    // g_malloc0 aborts when memory runs out, so no null check is needed. The name is kept by
    // pointer and must outlive the CPU.
    auto *env = static_cast<M68kCpuState *>(g_malloc0(sizeof(M68kCpuState)));
    env->model_name = model_name;
    env->exception_index = -1;
    cpu_register(env);
    return env;
}

const FrontendOps toy_frontend_ops = {
    .translate_block = toy_translate_block,
    .translate_block_pcmap = toy_translate_block_pcmap,
    .restore_pc_at_op = toy_restore_pc_at_op,
    .flags_flush = toy_flags_flush,
    .dump_state = toy_dump_state,
    .mmu_fault_record = toy_mmu_fault_record,
    .hardirq = toy_hardirq,
    .cpu_create = toy_cpu_create,
};

TranslatedBlock *toy_fake_block(uint32_t pc, uint16_t size, int jumps)
{
    // Held from allocation until the block is linked to its pages.
    tb_lock_acquire();
    TranslatedBlock *tb = tb_allocate(pc);
    tb->tc_ptr = code_buffer_cursor;
    tb->size = size;
    tb->icount = 1;
    memset(tb->tc_ptr, 0x90, 32);
    for (int k = 0; k < 3; k++) {
        // k places the code while n is the slot number, and the two can differ. For k = 2 the
        // opcode is at byte 19, the displacement at 20 and the exit at 24.
        int n = TB_JUMP_SLOTS[k];
        tb->next_offset[n] = k < jumps ? static_cast<uint16_t>(8 * k + 8) : TB_NO_JUMP;
        tb->jmp_offset[n] = static_cast<uint16_t>(8 * k + 4);
        if (k < jumps)
            tb->tc_ptr[8 * k + 3] = 0xE9;
    }
    code_buffer_cursor += 32;
    uint32_t second = TB_NO_PAGE;
    // Tests the last byte, not the end: 8 bytes at 0x3ff8 stay on one page, while 8 at 0x3ffc also
    // reach 0x4000. An empty block has no last byte, hence the size check.
    if (size && ((pc + size - 1) & GUEST_PAGE_MASK) != (pc & GUEST_PAGE_MASK))
        second = (pc + size - 1) & GUEST_PAGE_MASK;
    tb_link_pages(tb, pc, second);
    tb_lock_release();
    return tb;
}

const uint8_t *toy_jump_destination(const TranslatedBlock *tb, int n)
{
    int32_t displacement;
    memcpy(&displacement, tb->tc_ptr + tb->jmp_offset[n], 4);
    // A rel32 jump counts from the end of its 4-byte displacement, so displacement 0 lands on the
    // jump's own exit code.
    return tb->tc_ptr + tb->jmp_offset[n] + 4 + displacement;
}
