// The execution loop and the host-fault handler.
#include "engine/execution-loop.h"

#include <signal.h>
#include <ucontext.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>

#include "tcg/tcg.h"
#include "engine/cpu-registry.h"
#include "engine/frontend-hooks.h"
#include "engine/guest-atomic.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cpu-state.h"
#include "util/debug-log.h"

extern "C" {
thread_local M68kCpuState *current_cpu;
int exit_request;
int use_icount;
int singlestep;
unsigned long guest_guard_size;
}

// Set once a folded guest access wrapped: no block folds from then on.
static bool access_folding_off;

extern "C" bool guest_access_folding(void)
{
    return guest_guard_size >= uint64_t(TCG_ACCESS_FOLD_LIMIT) + 8 &&
           !__atomic_load_n(&access_folding_off, __ATOMIC_RELAXED);
}

static void (*debug_exception_hook)(M68kCpuState *env);

extern "C" void cpu_set_debug_exception_hook(void (*hook)(M68kCpuState *env))
{
    debug_exception_hook = hook;
}

static int (*untranslated_code_hook)(M68kCpuState *env, uint32_t pc);

extern "C" void cpu_set_untranslated_code_hook(int (*hook)(M68kCpuState *env, uint32_t pc))
{
    untranslated_code_hook = hook;
}

extern "C" int cpu_has_work(M68kCpuState *env)
{
    return (env->interrupt_request & INTERRUPT_HARD) ? 1 : 0;
}

// A new bit here goes into TB_FLAGS_BITS and gets a slot bit in
// tb_jump_cache_flag_slot.
extern "C" uint64_t cpu_block_flags(const M68kCpuState *env)
{
    return (env->SR & SR_S) | (env->FPCR & 0x40) | ((env->MACSR >> 4) & 0xF) |
           (m68k_fp_status_usual(env->float_status) ? TB_FLAG_FP_USUAL : 0) |
           (env->single_step_flags ? TB_FLAG_SINGLE_STEP : 0);
}

static inline void cpu_sync_sr(M68kCpuState *env)
{
    frontend_ops->flags_flush(env, env->CC_OP);
    env->SR = (env->SR & 0xFFE0) | (env->CC_X << 4) | env->CC_DEST;
    env->CC_OP = CC_OP_CCR;
}

extern "C" void cpu_leave_loop(M68kCpuState *env)
{
    env->current_tb = nullptr;
    longjmp(env->loop_jump_buffer, 1);
}

extern "C" void cpu_resume_after_signal(M68kCpuState *env, void *ucontext)
{
    if (ucontext)
        sigprocmask(SIG_SETMASK, &static_cast<ucontext_t *>(ucontext)->uc_sigmask, nullptr);
    env->exception_index = -1;
    longjmp(env->loop_jump_buffer, 1);
}

extern "C" uintptr_t cpu_lookup_next_code(M68kCpuState *env)
{
    uint32_t pc = env->PC;
    const uint64_t flags = cpu_block_flags(env);
    TranslatedBlock *tb = env->jump_cache[tb_jump_cache_index(pc, flags)];
    if (!tb || tb->pc != pc || tb->cs_base != 0 || tb->flags != flags ||
        (zorv_loglevel & LOG_ITEM_CPU))
        return 0;
    // Published before the requests are read: a request made meanwhile either
    // is seen here or unchains this block (cpu_unchain_current_tb). With one
    // CPU the only other writer is a signal handler of this thread, for which
    // program order is enough.
    if (first_cpu && first_cpu->next_cpu) {
        __atomic_store_n(&env->current_tb, tb, __ATOMIC_SEQ_CST);
    } else {
        env->current_tb = tb;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
    if (__atomic_load_n(&env->interrupt_request, __ATOMIC_SEQ_CST) ||
        __atomic_load_n(&env->exit_requested, __ATOMIC_SEQ_CST) ||
        tb_flush_pending.load(std::memory_order_seq_cst))
        return 0;
    return reinterpret_cast<uintptr_t>(tb->tc_ptr);
}

// The same decisions, made by generated code (zorv_lookup_tb). The probe
// reads the entry of the flags of the block that ends, which are the CPU's
// (an instruction that changes them ends its block by another way), so that
// one compare of pc and cs_base finds the block. Code generated while
// cpu_lookup_in_c is set leaves the decision to cpu_lookup_next_code; other
// code needs neither the flush test nor an ordered store: with one CPU a
// flush runs on this thread outside generated code, and the only other writer
// of the requests is a signal handler of this thread.
static_assert(offsetof(TranslatedBlock, pc) == 0 && offsetof(TranslatedBlock, cs_base) == 4 &&
                  sizeof(TranslatedBlock::flags) == 8,
              "the probe compares pc and cs_base as one word");
static_assert(offsetof(M68kCpuState, exit_requested) ==
                  offsetof(M68kCpuState, interrupt_request) + 4,
              "the probe tests both request words at once");

// Non-zero while more than one CPU exists or the cpu log item is on. Both
// change only outside generated code (a clone is a system call; the log mask
// is set at start-up), so every entry to cpu_execute brings it up to date;
// a change flushes the code, whose probes were made for the old value.
static int32_t cpu_lookup_in_c;

extern "C" void cpu_lookup_probe_refresh(void)
{
    int32_t in_c = (first_cpu && first_cpu->next_cpu) || (zorv_loglevel & LOG_ITEM_CPU);
    if (__atomic_load_n(&cpu_lookup_in_c, __ATOMIC_RELAXED) != in_c) {
        __atomic_store_n(&cpu_lookup_in_c, in_c, __ATOMIC_RELAXED);
        tb_flush_all(current_cpu);
    }
}

extern "C" void cpu_lookup_probe_setup(void)
{
    TcgLookupProbe &p = tcg_lookup_probe;
    p.cache_offset = offsetof(M68kCpuState, jump_cache);
    p.hash_multiplier = TB_JUMP_CACHE_MULTIPLIER;
    p.hash_shift = TB_JUMP_CACHE_SHIFT;
    p.current_tb_offset = offsetof(M68kCpuState, current_tb);
    p.requests_offset = offsetof(M68kCpuState, interrupt_request);
    p.flag_slot = [](uint64_t flags) { return tb_jump_cache_flag_slot(flags); };
    p.block_code_offset = offsetof(TranslatedBlock, tc_ptr);
    p.use_fallback = &cpu_lookup_in_c;
    p.fallback = reinterpret_cast<const void *>(cpu_lookup_next_code);
}

typedef uintptr_t (*PrologueFunction)(M68kCpuState *env, const uint8_t *code);

// Marks this CPU as (possibly) running generated code, or publishes the block it
// is about to run. With more than one CPU the store is ordered before the loads
// that follow it, so that a flush or an exit request from another thread is
// either seen here or sees this CPU.
static inline void cpu_publish(uint32_t *field, uint32_t value, bool several_cpus)
{
    if (several_cpus)
        __atomic_store_n(field, value, __ATOMIC_SEQ_CST);
    else
        *field = value;
}

// Whether code may be carried out without a block: not where a block shows
// (the log, a breakpoint, single steps).
static inline bool untranslated_code_allowed(const M68kCpuState *env)
{
    return zorv_loglevel == 0 && env->breakpoints.first == nullptr && env->single_step_flags == 0;
}

// The exit came through a guarded direct jump, which goes on sending its
// passes to the loop until the jump is chained or refused.
static inline bool candidate_is_guarded(uintptr_t candidate)
{
    return (candidate & TB_TAG_MASK) == 0 && reinterpret_cast<TranslatedBlock *>(candidate)->lookup_guard;
}

// Lookup under tb_lock: hash chain, translation, jump cache, chaining.
static TranslatedBlock *tb_find_slow(M68kCpuState *env, uint32_t pc, uint64_t flags,
                                     uintptr_t candidate, uint32_t candidate_generation)
{
    __atomic_store_n(&env->in_generated_code, 0u, __ATOMIC_SEQ_CST);
    tb_lock_acquire();
    while (tb_flush_pending.load(std::memory_order_seq_cst)) {
        tb_lock_release();
        sched_yield();
        tb_lock_acquire();
    }
    uint32_t index = tb_jump_cache_index(pc, flags);
    TranslatedBlock *tb = env->jump_cache[index];
    if (!tb || tb->pc != pc || tb->cs_base != 0 || tb->flags != flags) {
        tb_invalidated_flag = 0;
        TranslatedBlock **link = tb_hash_find(pc, flags);
        tb = link ? *link : nullptr;
        if (tb) {
            if (link != &tb_phys_hash[tb_phys_hash_index(pc)]) {
                *link = tb->hash_next;
                tb->hash_next = tb_phys_hash[tb_phys_hash_index(pc)];
                tb_phys_hash[tb_phys_hash_index(pc)] = tb;
            }
        } else {
            if (!page_code_fetchable(pc, 2)) {
                // Nothing to translate: a jump to unmapped or unreadable memory.
                tb_lock_release();
                env->fault_address = pc;
                env->exception_index = EXC_ACCESS_FAULT;
                cpu_leave_loop(env);
            }
            if (untranslated_code_hook && untranslated_code_allowed(env)) {
                int n = untranslated_code_hook(env, pc);
                if (n >= 0) {
                    tb_lock_release();
                    env->exception_index = n;
                    cpu_leave_loop(env);
                }
            }
            tb = tb_translate(env, pc, 0, flags, 0);
        }
        env->jump_cache[index] = tb;
    }
    if (tb_invalidated_flag) {
        tb_invalidated_flag = 0;
    } else if (candidate && candidate_generation == tb_flush_generation && (candidate & TB_TAG_MASK) == TB_TAG_LOOP) {
        // The block's loop was cut for a request, now seen.
        tb_relink_loop(reinterpret_cast<TranslatedBlock *>(candidate & ~TB_TAG_MASK));
    } else if (candidate && candidate_generation == tb_flush_generation && candidate_is_guarded(candidate) &&
               tb_guard_missed(reinterpret_cast<TranslatedBlock *>(candidate), tb)) {
        // A guarded jump's miss: its probe takes the next ones.
    } else if (candidate && candidate_generation == tb_flush_generation &&
               tb->page_addr[1] != TB_NO_PAGE) {
        tb_chain_refused(reinterpret_cast<TranslatedBlock *>(candidate & ~TB_TAG_MASK),
                         static_cast<int>(candidate & TB_TAG_MASK));
    } else if (candidate && candidate_generation == tb_flush_generation) {
        auto *from = reinterpret_cast<TranslatedBlock *>(candidate & ~TB_TAG_MASK);
        int n = static_cast<int>(candidate & TB_TAG_MASK);
        if (!(from->flags & TB_FLAG_FP_USUAL) && (tb->flags & TB_FLAG_FP_USUAL)) {
            // A block made for any float status may end without the usual one
            // another time: it is never chained to a block that needs it.
            tb_chain_refused(from, n);
        } else if (from->jump_left[n] & ~tb->entry_dead) {
            // The jump skips stores (of flag fields or registers) whose values
            // this block needs. The block it leaves is made again, which finds
            // this one to jump to (when both have one flags word), and chains
            // it then; a guarded jump (of a return, whose target the block
            // guessed) sends every pass to the probe, past the stores, instead.
            if (n == 0 && from->lookup_guard)
                tb_chain_refused(from, n);
            else if (from != tb && from->flags == tb->flags)
                tb_invalidate(from, TB_NO_PAGE);
        } else {
            tb_chain_jump(from, n, tb);
        }
    }
    __atomic_store_n(&env->in_generated_code, 1u, __ATOMIC_SEQ_CST);
    tb_lock_release();
    return tb;
}

[[noreturn]] static void cpu_run_blocks(M68kCpuState *env)
{
    auto prologue = reinterpret_cast<PrologueFunction>(
        reinterpret_cast<uintptr_t>(code_gen_prologue));
    uintptr_t candidate = 0;
    uint32_t candidate_generation = 0;
    for (;;) {
        if (__builtin_expect(env->interrupt_request != 0, 0)) {
            uint32_t request = env->interrupt_request;
            if (env->single_step_flags & STEP_FLAG_NOIRQ)
                request &= 0xFFFFEDA5;
            if (request & INTERRUPT_DEBUG) {
                cpu_clear_interrupt(env, INTERRUPT_DEBUG);
                env->exception_index = EXIT_DEBUG;
                cpu_leave_loop(env);
            }
            if ((request & INTERRUPT_HARD) && ((env->SR & SR_I) >> 8) < env->irq_level) {
                env->exception_index = static_cast<int32_t>(env->irq_vector);
                frontend_ops->hardirq(env);
                candidate = 0;
            }
            if (env->interrupt_request & INTERRUPT_EXIT_BLOCK) {
                cpu_clear_interrupt(env, INTERRUPT_EXIT_BLOCK);
                candidate = 0;
            }
        }
        if (__builtin_expect(env->exit_requested != 0, 0)) {
            env->exit_requested = 0;
            env->exception_index = EXIT_INTERRUPTED;
            cpu_leave_loop(env);
        }
        if (__builtin_expect(zorv_loglevel & LOG_ITEM_CPU, 0)) {
            cpu_sync_sr(env);
            if (zorv_logfile)
                frontend_ops->dump_state(env, zorv_logfile, fprintf, 0);
        }

        bool several_cpus = first_cpu && first_cpu->next_cpu;
        uint32_t pc = env->PC;
        uint64_t flags = cpu_block_flags(env);
        cpu_publish(&env->in_generated_code, 1, several_cpus);
        TranslatedBlock *tb = env->jump_cache[tb_jump_cache_index(pc, flags)];
        if (__builtin_expect(!tb || tb->pc != pc || tb->cs_base != 0 || tb->flags != flags ||
                                 tb_flush_pending.load(std::memory_order_relaxed) ||
                                 (candidate && candidate_generation == tb_flush_generation &&
                                  (tb->page_addr[1] == TB_NO_PAGE || candidate_is_guarded(candidate) ||
                                   (candidate & TB_TAG_MASK) == TB_TAG_LOOP)),
                             0))
            tb = tb_find_slow(env, pc, flags, candidate, candidate_generation);
        if (several_cpus)
            __atomic_store_n(&env->current_tb, tb, __ATOMIC_SEQ_CST);
        else
            env->current_tb = tb;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        candidate = 0;
        if (__builtin_expect(!__atomic_load_n(&env->exit_requested, __ATOMIC_RELAXED), 1)) {
            candidate_generation = tb_flush_generation;
            candidate = prologue(env, tb->tc_ptr);
            if (__builtin_expect((candidate & TB_TAG_MASK) == 2, 0))
                cpu_fatal(env, "instruction budget mode is not supported");
        }
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        env->current_tb = nullptr;
        __atomic_store_n(&env->in_generated_code, 0u, __ATOMIC_RELEASE);
    }
}

extern "C" int cpu_execute(M68kCpuState *env)
{
    if (env->halted) {
        if (!(env->interrupt_request & INTERRUPT_HARD))
            return EXIT_HALTED;
        env->halted = 0;
    }
    current_cpu = env;
    // A reset leaves the entries null; generated code's probe wants the empty record.
    if (!env->jump_cache[0])
        tb_jump_cache_clear(env);
    cpu_lookup_probe_refresh();
    tb_relink_after_exit();
    if (exit_request)
        env->exit_requested = 1;
    env->CC_OP = CC_OP_CCR;
    env->exception_index = -1;
    env->CC_DEST = env->SR & 0xF;
    env->CC_X = (env->SR >> 4) & 1;

    // Every long jump back lands here; env is reloaded from current_cpu, so no
    // local needs to survive the jump.
    setjmp(env->loop_jump_buffer);
    env = current_cpu;
    __atomic_store_n(&env->in_generated_code, 0u, __ATOMIC_SEQ_CST);
    env->current_tb = nullptr;
    if (env->exception_index < 0)
        cpu_run_blocks(env);

    if (env->exception_index == EXIT_DEBUG) {
        if (!env->watchpoint_hit) {
            for (WatchpointRecord *wp = env->watchpoints.first; wp; wp = wp->next)
                wp->flags &= ~WATCHPOINT_HIT;
        }
        if (debug_exception_hook)
            debug_exception_hook(env);
    }
    cpu_sync_sr(env);
    current_cpu = nullptr;
    return env->exception_index;
}

// ---------------------------------------------------------------------------
// Host faults

static bool host_pc_in_generated_code(uintptr_t host_pc)
{
    return host_pc >= reinterpret_cast<uintptr_t>(code_gen_buffer) &&
           host_pc < reinterpret_cast<uintptr_t>(code_buffer_cursor);
}

// The saved general registers in x86 register-number order.
static void host_registers_from_context(const ucontext_t *uc, uint64_t regs[TCG_TARGET_NB_REGS])
{
    static constexpr int by_number[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                          REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                          REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; i++)
        regs[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[by_number[i]]);
    // The low 64 bits of each XMM register, where generated code keeps doubles.
    for (int i = 0; i < 16; i++)
        regs[TCG_REG_XMM0 + i] = uc->uc_mcontext.fpregs
                                     ? uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[0]) |
                                           uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[1]) << 32
                                     : 0;
}

// What a guest access of unfolded code reaches above guest_base: 4 GiB and
// the bytes past the top that an access there touches (the reserved window's
// last host page). Between reserved_va and 4 GiB lie guest addresses too.
static uint64_t guest_window_bytes()
{
    return (uint64_t(1) << 32) + (zorv_host_page_size > 8 ? zorv_host_page_size : 8);
}

// In a guard region: where only a folded access whose address wrapped goes.
static bool host_address_in_guard(uintptr_t address)
{
    const uintptr_t top = guest_base + (uintptr_t(1) << 32);
    return (address < guest_base && guest_base - address <= guest_guard_size) ||
           (address >= top && address - top < guest_guard_size);
}

extern "C" int host_fault_handler(int signal_number, siginfo_t *info, void *ucontext)
{
    auto *uc = static_cast<ucontext_t *>(ucontext);
    uintptr_t host_pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    int is_write = uc->uc_mcontext.gregs[REG_TRAPNO] == 14 && (uc->uc_mcontext.gregs[REG_ERR] & 2);
    M68kCpuState *env = current_cpu;
    uintptr_t guest = address - guest_base;

    // Only a protection fault can be a store into a page protected for its
    // translated code; a SIGBUS is a host page that cannot be backed.
    if (is_write && signal_number == SIGSEGV && info->si_code == SEGV_ACCERR &&
        guest < (static_cast<uintptr_t>(1) << 32) && (reserved_va == 0 || guest < reserved_va)) {
        if (page_restore_write(static_cast<uint32_t>(guest), host_pc, ucontext))
            return 1;
    }
    if (!env)
        return 0;

    if (tb_abandon_translation()) {
        // The front end faulted reading guest code (it checks the pages first, so
        // only a concurrent unmapping or a page the host cannot back gets here):
        // the block's start is the pc.
        env->fault_address = static_cast<uint32_t>(guest);
        env->exception_index = signal_number == SIGBUS ? EXC_HOST_BUS_ERROR : EXC_ACCESS_FAULT;
        sigprocmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
        cpu_leave_loop(env);
    }
    // A helper's guest access through the guest atomics has the guest state
    // of its instruction already written back, as for any helper that raises
    // an exception: it needs no restore.
    const bool in_generated_code = host_pc_in_generated_code(host_pc);
    if (!in_generated_code && !host_pc_in_guest_atomic(host_pc)) {
        cpu_fatal(env, "host signal %d at host pc %p (address %p) outside translated code",
                  signal_number, reinterpret_cast<void *>(host_pc), info->si_addr);
    }

    TranslatedBlock *tb = in_generated_code ? tb_find_by_host_pc(host_pc) : nullptr;
    uint64_t host_regs[TCG_TARGET_NB_REGS];
    if (in_generated_code)
        host_registers_from_context(uc, host_regs);
    if (tb && tb->access_offsets_folded && host_address_in_guard(address) &&
        restore_state_at_host_fault(tb, env, host_pc, host_regs) == 0) {
        // A folded access whose guest address wrapped at 0 or 2^32: the
        // instruction runs again from its start in code that wraps.
        __atomic_store_n(&access_folding_off, true, __ATOMIC_RELAXED);
        tb_flush_all(env);
        cpu_resume_after_signal(env, uc);
    }
    if (in_generated_code && guest >= guest_window_bytes()) {
        cpu_fatal(env, "host signal %d at host pc %p (address %p) outside guest memory", signal_number,
                  reinterpret_cast<void *>(host_pc), info->si_addr);
    }

    int record = frontend_ops->mmu_fault_record(env, static_cast<uint32_t>(guest), is_write, 1);
    if (record < 0)
        return 0;
    if (record == 0)
        return 1;
    if (signal_number == SIGBUS)
        env->exception_index = EXC_HOST_BUS_ERROR;
    // Generated code keeps the pinned registers in host registers; a helper
    // was called with them written back, and its own code uses those host
    // registers for itself.
    if (in_generated_code) {
        if (tb)
            restore_state_at_host_fault(tb, env, host_pc, host_regs);
        else
            codegen_recover_pinned(&tcg_ctx, host_regs, 0);
    }
    sigprocmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
    cpu_leave_loop(env);
}
