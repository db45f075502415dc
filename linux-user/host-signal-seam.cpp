// Host signal handling without guest signal actions: SIGSEGV and SIGBUS go
// to the engine's fault handler (code-page writes and guest access faults);
// any other fault takes the host's default action.
#include <csignal>
#include <cstring>

#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

namespace {

void on_fault_signal(int sig, siginfo_t *info, void *context)
{
    if (info->si_code > 0 && host_fault_handler(sig, info, context))
        return;
    signal(sig, SIG_DFL);
}

} // namespace

void init_signals(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault_signal;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}
