// CPU list, interrupt and exit requests, single step, breakpoints, clone, fatal.
#include "engine/cpu-registry.h"

#include <glib.h>
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cpu-state.h"
#include "util/debug-log.h"

extern "C" {
// Linked through next_cpu in order of registration. A second entry makes the execution loop
// publish its state with ordered stores and the probe of generated code fall back to
// cpu_lookup_next_code.
M68kCpuState *first_cpu;
}

template <typename T> static void list_init(TailQueueHead<T> &head)
{
    head.first = nullptr;
    // In an empty list last points at the head's own first, so an append through *last needs no
    // special case.
    head.last = &head.first;
}

// Appends env at the tail; its index is the number of CPUs passed on the way, so with two in the
// list the new one gets 2.
extern "C" void cpu_register(M68kCpuState *env)
{
    env->next_cpu = nullptr;
    int index = 0;
    M68kCpuState **link = &first_cpu;
    while (*link) {
        link = &(*link)->next_cpu;
        index++;
    }
    env->cpu_index = index;
    list_init(env->breakpoints);
    list_init(env->watchpoints);
    *link = env;
}

extern "C" M68kCpuState *cpu_find_by_index(int index)
{
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        if (cpu->cpu_index == index)
            return cpu;
    }
    return nullptr;
}

extern "C" void cpu_unchain_current_tb(M68kCpuState *env)
{
    // The exchange hands the block to one caller only: a second request finds null and has nothing
    // to unchain.
    TranslatedBlock *tb = __atomic_exchange_n(&env->current_tb, nullptr, __ATOMIC_SEQ_CST);
    if (tb && env == current_cpu)
        tb_unchain_for_own_exit(tb);
    else if (tb)
        tb_unchain_for_exit(tb);
}

extern "C" void cpu_raise_interrupt(M68kCpuState *env, uint32_t bits)
{
    // The bits are set before the unchaining: in the other order the block could return to the
    // loop, which would find no request and go on.
    __atomic_or_fetch(&env->interrupt_request, bits, __ATOMIC_SEQ_CST);
    cpu_unchain_current_tb(env);
}

extern "C" void cpu_clear_interrupt(M68kCpuState *env, uint32_t bits)
{
    __atomic_and_fetch(&env->interrupt_request, ~bits, __ATOMIC_SEQ_CST);
}

extern "C" void cpu_request_exit(M68kCpuState *env)
{
    // Stays set until cpu_run_blocks resets it and leaves with EXIT_INTERRUPTED, so requests made
    // before that merge into one exit.
    __atomic_store_n(&env->exit_requested, 1u, __ATOMIC_SEQ_CST);
    cpu_unchain_current_tb(env);
}

extern "C" void cpu_set_single_step(M68kCpuState *env, uint32_t flags)
{
    // Any change of value flushes, even 1 to 3, though cpu_block_flags tells only zero from
    // non-zero.
    if (env->single_step_flags != flags) {
        env->single_step_flags = flags;
        tb_flush_all(env);
    }
}

// Debugger breakpoints go to the front of the list, others to the end. Duplicates are kept as
// separate records, and out may be null.
extern "C" int cpu_breakpoint_add(M68kCpuState *env, uint32_t pc, uint32_t flags,
                                  BreakpointRecord **out)
{
    auto *bp = g_new0(BreakpointRecord, 1);
    bp->pc = pc;
    bp->flags = flags;
    // Under the translation lock: another thread may be translating for env,
    // reading its list.
    tb_lock_acquire();
    TailQueueHead<BreakpointRecord> &list = env->breakpoints;
    if (flags & BREAKPOINT_DEBUGGER) {
        bp->next = list.first;
        // In an empty list the tail pointer must move to the new record, or the next append would
        // overwrite list.first and lose it.
        if (bp->next)
            bp->next->link = &bp->next;
        else
            list.last = &bp->next;
        list.first = bp;
        bp->link = &list.first;
    } else {
        bp->next = nullptr;
        bp->link = list.last;
        *list.last = bp;
        list.last = &bp->next;
    }
    // Drops blocks translated at pc without the breakpoint. The record is already linked, so a new
    // translation finds it.
    tb_invalidate_page_range(pc, pc + 1, 0);
    tb_lock_release();
    if (out)
        *out = bp;
    return 0;
}

// bp must be in env's list; it is freed here, so the caller's pointer is dead afterwards.
extern "C" void cpu_breakpoint_delete(M68kCpuState *env, BreakpointRecord *bp)
{
    tb_lock_acquire();
    if (bp->next)
        bp->next->link = bp->link;
    else
        env->breakpoints.last = bp->link;
    *bp->link = bp->next;
    tb_invalidate_page_range(bp->pc, bp->pc + 1, 0);
    tb_lock_release();
    g_free(bp);
}

// Removes the first record whose pc and flags both match exactly; a duplicate stays. Returns -2 if
// there is none.
extern "C" int cpu_breakpoint_remove_at(M68kCpuState *env, uint32_t pc, uint32_t flags)
{
    for (BreakpointRecord *bp = env->breakpoints.first; bp; bp = bp->next) {
        if (bp->pc == pc && bp->flags == flags) {
            cpu_breakpoint_delete(env, bp);
            return 0;
        }
    }
    return -2;
}

extern "C" void cpu_breakpoints_clear(M68kCpuState *env, uint32_t mask)
{
    for (BreakpointRecord *bp = env->breakpoints.first; bp;) {
        // Read first, because the delete frees bp.
        BreakpointRecord *next = bp->next;
        // One shared bit is enough, unlike the exact match of cpu_breakpoint_remove_at.
        if (bp->flags & mask)
            cpu_breakpoint_delete(env, bp);
        bp = next;
    }
}

extern "C" int cpu_watchpoint_add(M68kCpuState *env, uint32_t address, uint32_t length,
                                  uint32_t flags, WatchpointRecord **out)
{
    return -38;
}

extern "C" void cpu_watchpoints_clear(M68kCpuState *env, uint32_t mask) {}

extern "C" M68kCpuState *cpu_clone_state(M68kCpuState *env)
{
    M68kCpuState *clone = frontend_ops->cpu_create(env->model_name);
    if (!clone)
        return nullptr;
    // The new record's own link and index are kept aside, since the memcpy overwrites them with
    // env's.
    M68kCpuState *next = clone->next_cpu;
    int index = clone->cpu_index;
    memcpy(clone, env, sizeof *clone);
    clone->next_cpu = next;
    clone->cpu_index = index;
    clone->current_tb = nullptr;
    clone->in_generated_code = 0;
    // The copied heads point at env's records; the clone starts with empty lists, and env's
    // breakpoints are not inherited.
    list_init(clone->breakpoints);
    list_init(clone->watchpoints);
    clone->watchpoint_hit = nullptr;
    return clone;
}

extern "C" void cpu_fatal(M68kCpuState *env, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The first vfprintf uses up ap, so the log file needs its own copy.
    va_copy(copy, ap);
    fprintf(stderr, "zorv: fatal: ");
    vfprintf(stderr, format, ap);
    fprintf(stderr, "\n");
    if (env)
        frontend_ops->dump_state(env, stderr, fprintf, 0);
    if (zorv_logfile) {
        log_printf("zorv: fatal: ");
        vfprintf(zorv_logfile, format, copy);
        log_printf("\n");
        if (env)
            frontend_ops->dump_state(env, zorv_logfile, fprintf, 0);
        fflush(zorv_logfile);
        fclose(zorv_logfile);
        zorv_logfile = nullptr;
    }
    va_end(copy);
    va_end(ap);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // With the default action restored, abort ends the process without entering an installed
    // SIGABRT handler.
    action.sa_handler = SIG_DFL;
    sigfillset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    abort();
}
