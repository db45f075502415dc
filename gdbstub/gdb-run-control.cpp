// Which guest threads run while the debugger is in control.
//
// The debugger sees the whole program stopped (its all-stop model): while one
// thread serves the debugger, every other thread is asked to leave generated
// code and waits at its next turn of the CPU loop. A resumption lets all of
// them run again, or only the thread a vCont steps alone (as when the debugger
// steps one thread past a breakpoint). A call of that thread may wait for the
// others (a read of a pipe another thread fills), so they run too once it
// makes one. A thread that stopped meanwhile (its own breakpoint, a signal)
// reports when its turn comes, one at a time.
//
// The run lock is taken with no other lock held (by the CPU loops, system
// calls and the clone path); under it only the clone path takes another lock,
// the translation lock, which no thread holds while it waits for the run lock.
// A thread waits here only at a loop turn or a report, outside generated code
// and holding nothing the serving thread needs.
#include <pthread.h>

#include "engine/cpu-registry.h"
#include "gdbstub/gdbstub-internal.h"

int gdb_threads_held;

namespace {

pthread_mutex_t run_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t run_changed = PTHREAD_COND_INITIALIZER;
bool serving;                  // a thread serves the debugger
pthread_t serving_thread;
int serving_depth;             // nested reports of that thread
M68kCpuState *running_alone;   // the only CPU resumed, or null for all

bool served_by_me() { return serving && pthread_equal(serving_thread, pthread_self()); }

bool may_run(const M68kCpuState *env)
{
    return (!serving || served_by_me()) && (!running_alone || running_alone == env);
}

void publish_held() { __atomic_store_n(&gdb_threads_held, serving || running_alone, __ATOMIC_SEQ_CST); }

// With the run lock held: env no longer runs alone, the others run too.
void end_running_alone(const M68kCpuState *env)
{
    if (running_alone == env) {
        running_alone = nullptr;
        publish_held();
        pthread_cond_broadcast(&run_changed);
    }
}

bool has_breakpoint_at(const M68kCpuState *env, uint32_t pc)
{
    for (const BreakpointRecord *bp = env->breakpoints.first; bp; bp = bp->next) {
        if (bp->pc == pc)
            return true;
    }
    return false;
}

} // namespace

extern "C" void gdb_stop_enter(M68kCpuState *env)
{
    pthread_mutex_lock(&run_lock);
    if (served_by_me()) {
        serving_depth++;
        pthread_mutex_unlock(&run_lock);
        return;
    }
    while (!may_run(env))
        pthread_cond_wait(&run_changed, &run_lock);
    serving = true;
    serving_thread = pthread_self();
    serving_depth = 1;
    running_alone = nullptr;
    publish_held();
    pthread_mutex_unlock(&run_lock);
    // The others stop at their next block boundary; the stop report's flush
    // waits until none runs generated code.
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        if (cpu != env)
            cpu_request_exit(cpu);
    }
}

extern "C" void gdb_stop_leave(M68kCpuState *env)
{
    pthread_mutex_lock(&run_lock);
    if (--serving_depth == 0) {
        GdbStubState *s = gdbserver_state;
        M68kCpuState *alone = s && s->fd >= 0 ? s->resume_alone : nullptr;
        serving = false;
        running_alone = alone && !alone->halted ? alone : nullptr;
        publish_held();
        pthread_cond_broadcast(&run_changed);
    }
    pthread_mutex_unlock(&run_lock);
}

extern "C" void gdb_wait_for_turn_slow(M68kCpuState *env)
{
    pthread_mutex_lock(&run_lock);
    while (!may_run(env))
        pthread_cond_wait(&run_changed, &run_lock);
    pthread_mutex_unlock(&run_lock);
}

extern "C" int gdb_report_debug_stop(M68kCpuState *env)
{
    constexpr int GUEST_SIGTRAP = 5;
    if (!gdbserver_state)
        return GUEST_SIGTRAP;
    gdb_stop_enter(env);
    // While this thread waited for its turn the debugger may have removed the
    // breakpoint it stopped at: then it was no stop, and the instruction runs.
    bool stale = env->single_step_flags == 0 && !has_breakpoint_at(env, env->PC);
    int sig = stale ? 0 : gdb_report_stop_made(env, GUEST_SIGTRAP, true);
    gdb_stop_leave(env);
    return sig;
}

extern "C" M68kCpuState *gdb_clone_cpu(M68kCpuState *env)
{
    // Not while the debugger is served: it changes the breakpoint lists and
    // walks the CPU list.
    pthread_mutex_lock(&run_lock);
    while (serving && !served_by_me())
        pthread_cond_wait(&run_changed, &run_lock);
    M68kCpuState *cpu = cpu_clone_state(env);
    if (cpu) {
        // The copy shares env's register sets; this adds any it lacks.
        gdb_add_cpu_register_sets(cpu);
        // A new thread does not inherit the debugger's single step (as a
        // traced Linux thread does not), but it stops at its breakpoints.
        cpu->single_step_flags = 0;
        for (const BreakpointRecord *bp = env->breakpoints.first; bp; bp = bp->next) {
            if (bp->flags & BREAKPOINT_DEBUGGER)
                cpu_breakpoint_add(cpu, bp->pc, bp->flags, nullptr);
        }
    }
    pthread_mutex_unlock(&run_lock);
    return cpu;
}

extern "C" void gdb_thread_exit(M68kCpuState *env)
{
    pthread_mutex_lock(&run_lock);
    env->halted = 1;
    // The debugger let only this thread run: the others must not wait for it.
    end_running_alone(env);
    pthread_mutex_unlock(&run_lock);
}

extern "C" void gdb_call_starts_slow(M68kCpuState *env)
{
    pthread_mutex_lock(&run_lock);
    end_running_alone(env);
    pthread_mutex_unlock(&run_lock);
}

extern "C" void gdb_run_control_after_fork(void)
{
    // Only the forking thread lives on in the child, which runs free.
    pthread_mutex_t fresh_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t fresh_cond = PTHREAD_COND_INITIALIZER;
    run_lock = fresh_lock;
    run_changed = fresh_cond;
    serving = false;
    serving_depth = 0;
    running_alone = nullptr;
    publish_held();
}
