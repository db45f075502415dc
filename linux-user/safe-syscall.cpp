// The C side of safe_syscall: the pending word it tests and the handler's pc
// check (see safe-syscall.h).
#include "linux-user/safe-syscall.h"

#include <cerrno>
#include <csignal>
#include <ucontext.h>

#include "linux-user/signal-emulation.h"

long safe_syscall_words(long number, long a1, long a2, long a3, long a4, long a5, long a6)
{
    long r = safe_syscall_base(thread_signal_pending_word(), number, a1, a2, a3, a4, a5, a6);
    if (r < 0 && r > -4096) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

void safe_syscall_interrupt(void *host_context)
{
    auto *uc = static_cast<ucontext_t *>(host_context);
    auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (pc >= safe_syscall_range.start && pc < safe_syscall_range.end)
        uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(safe_syscall_range.resume);
}
