// Per-task state of a guest thread and its signal queues.
#pragma once

#include <csignal>
#include <cstdint>

#include "guest-m68k/cpu-state.h"

struct LoadedImageInfo;
struct ProgramLoadRequest;

constexpr int GUEST_NSIG = 64;
constexpr int SIGNAL_QUEUE_POOL = 1024;

// The guest's siginfo record, kept in host byte order while queued.
struct GuestSiginfo {
    int32_t si_signo;
    int32_t si_errno;
    int32_t si_code;
    int32_t field12; // fault address, or sending pid
    int32_t field16; // descriptor, or sending uid
    int32_t field20; // signal value
    int32_t rest[26];
};
static_assert(sizeof(GuestSiginfo) == 128);

struct QueuedSignal {
    QueuedSignal *next;
    GuestSiginfo info;
};

// A signal's queue: its first entry (the inline one or one of the pool),
// valid while the signal's bit in queued_signals is set.
struct SignalSlot {
    QueuedSignal *first;
    QueuedSignal inline_entry;
};

struct GuestTaskState {
    int32_t tid;
    int32_t sim_syscalls;
    uint32_t heap_base;
    uint32_t heap_limit;
    uint32_t stack_base;
    int32_t used;
    LoadedImageInfo *image;
    ProgramLoadRequest *request;
    SignalSlot sigtab[GUEST_NSIG];
    QueuedSignal sigqueue_pool[SIGNAL_QUEUE_POOL];
    QueuedSignal *first_free;
    // Bit s - 1 while guest signal s has queued entries. Changed only by
    // atomic operations: the host handler may queue a signal while the CPU
    // loop queues a fault signal.
    uint64_t queued_signals;
    int32_t signal_pending;
    // A system call that a signal stopped and that the CPU loop has set up to
    // run again (PC back on its TRAP #0, D0 its number): how delivery of a
    // handler turns that into -EINTR instead.
    int32_t interrupted_call;
};

enum : int32_t {
    CALL_NOT_INTERRUPTED = 0,
    CALL_RESTART_WITH_SA_RESTART = 1, // -EINTR for a handler without SA_RESTART
    CALL_RESTART_WITHOUT_HANDLER = 2, // -EINTR for any handler
};

inline GuestTaskState *guest_task(M68kCpuState *env) { return env->task_state; }

extern "C" {
void init_task(GuestTaskState *task);
void set_task_tid(GuestTaskState *task);
[[noreturn]] void run_cpu_loop(M68kCpuState *env);

// Signal emulation (queueing and delivery).
int enqueue_guest_signal(M68kCpuState *env, int sig, GuestSiginfo *info);
void deliver_pending_signals(M68kCpuState *env);
void init_signals(void);
// The host handler for SIGSEGV and SIGBUS alone, so that the loaders' copies
// into guest memory survive a host fault before init_signals runs.
void init_fault_signals(void);
int host_signal_to_guest(int sig);
int guest_signal_to_host(int sig);
void host_siginfo_to_guest(void *guest, const siginfo_t *host);

// Debugger hooks.
int gdb_report_stop(M68kCpuState *env, int sig);
void gdb_report_exit(M68kCpuState *env, int code);
void after_fork(int child);

// m68k simulator calls and semihosting.
void m68k_sim_syscall(M68kCpuState *env, int number);
void m68k_semihosting_call(M68kCpuState *env, uint32_t request);
// Whether m68k_semihosting_call serves request (an unknown one is fatal there).
bool semihosting_request_known(uint32_t request);
}
