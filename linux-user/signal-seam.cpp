// Signal and debugger seam of the CPU loop and the system calls.
//
// This is the behaviour without guest signal actions and without a debugger:
// a queued guest signal ends the process by the same host signal (no core
// file of the emulator itself) and the debugger hooks do nothing. Guest
// signal actions, frames and the debugger fill these functions in.
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

namespace {

[[noreturn]] void die_by_host_signal(int host_sig)
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(host_sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, host_sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(host_sig);
    _exit(128 + host_sig);
}

} // namespace

int host_signal_to_guest(int sig)
{
    if (sig == 32)
        return 64;
    if (sig == 64)
        return 32;
    return sig;
}

int guest_signal_to_host(int sig) { return host_signal_to_guest(sig); }

int enqueue_guest_signal(M68kCpuState *env, int sig, GuestSiginfo *info)
{
    if (sig < 1 || sig > GUEST_NSIG)
        return 0;
    GuestTaskState *task = guest_task(env);
    SignalSlot *slot = &task->sigtab[sig - 1];
    if (slot->pending)
        return 0;
    slot->inline_entry.next = nullptr;
    slot->inline_entry.info = *info;
    slot->first = &slot->inline_entry;
    slot->pending = 1;
    task->signal_pending = 1;
    return 1;
}

void deliver_pending_signals(M68kCpuState *env)
{
    GuestTaskState *task = guest_task(env);
    if (!task->signal_pending)
        return;
    for (int sig = 1; sig <= GUEST_NSIG; sig++) {
        if (task->sigtab[sig - 1].pending)
            die_by_host_signal(guest_signal_to_host(sig));
    }
    task->signal_pending = 0;
}

int gdb_report_stop(M68kCpuState *env, int sig) { return sig; }

void gdb_report_exit(M68kCpuState *env, int code) {}

void after_fork(int child) {}

// A host siginfo in the guest's big-endian layout: number, error and code,
// then the fields of the signal's kind.
void host_siginfo_to_guest(void *guest, const siginfo_t *info)
{
    unsigned char *g = static_cast<unsigned char *>(guest);
    memset(g, 0, 128);
    auto put = [g](int offset, uint32_t v) {
        v = __builtin_bswap32(v);
        memcpy(g + offset, &v, 4);
    };
    int sig = host_signal_to_guest(info->si_signo);
    put(0, static_cast<uint32_t>(sig));
    put(4, static_cast<uint32_t>(info->si_errno));
    put(8, static_cast<uint32_t>(info->si_code));
    switch (sig) {
    case 4: case 5: case 7: case 8: case 11:
        put(12, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr) - guest_base));
        break;
    case 17:
        put(12, static_cast<uint32_t>(info->si_pid));
        put(16, static_cast<uint32_t>(info->si_uid));
        put(20, static_cast<uint32_t>(info->si_status));
        break;
    case 29:
        put(16, static_cast<uint32_t>(info->si_fd));
        break;
    default:
        if (sig >= 32) {
            put(12, static_cast<uint32_t>(info->si_pid));
            put(16, static_cast<uint32_t>(info->si_uid));
            put(20, static_cast<uint32_t>(info->si_value.sival_int));
        }
    }
}
