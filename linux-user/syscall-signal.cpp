// Signal calls: sending, actions, masks, waits, pending sets, the
// alternate stack and the returns from handlers.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux-user/guest-time.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/signal-emulation.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

// The kernel's signal-set size for the raw calls.
constexpr long HOST_SIGSET_BYTES = 8;

uint32_t R(long r) { return host_result_to_guest(r); }

// A guest set at address in the one-word or two-word form; false when the
// 8 bytes are not readable.
bool read_guest_set(uint32_t address, bool one_word, sigset_t *set)
{
    uint32_t words[2];
    if (copy_from_guest(words, address, 8) != 0)
        return false;
    if (one_word)
        guest_old_sigset_to_host(set, words);
    else
        guest_sigset_to_host(set, words);
    return true;
}

// Writes a set into 8 writable bytes at address: only the first word in the
// one-word form. False when they are not writable.
bool write_guest_set(uint32_t address, bool one_word, const sigset_t *set)
{
    if (!checked_guest_buffer(address, 8, GUEST_ACCESS_WRITE))
        return false;
    uint32_t words[2];
    host_sigset_to_guest(words, set);
    return copy_to_guest(address, words, one_word ? 4 : 8) == 0;
}

// The guest mask as a number with bit n - 1 for guest signal n (1 to 32).
uint32_t guest_mask_word() { return static_cast<uint32_t>(guest_mask_bits()); }

uint32_t sys_pause(F &) { return never_restarted(R(safe_syscall(SYS_pause))); }

uint32_t sys_kill(F &f) { return R(kill(static_cast<pid_t>(f.a1), guest_signal_to_host(static_cast<int>(f.a2)))); }

uint32_t sys_sigaction(F &f)
{
    GuestSigaction act, old;
    if (f.a2) {
        uint32_t w[4];
        if (copy_from_guest(w, f.a2, 16) != 0)
            return GUEST_EFAULT;
        act = {w[0], w[2], w[3], {w[1], 0}};
    }
    uint32_t r = R(guest_sigaction(static_cast<int>(f.a1), f.a2 ? &act : nullptr, &old));
    if (is_guest_error(r) || f.a3 == 0)
        return r;
    uint32_t w[4] = {old.handler, old.mask[0], old.flags, old.restorer};
    return copy_to_guest(f.a3, w, 16) == 0 ? r : GUEST_EFAULT;
}

uint32_t sys_sgetmask(F &) { return guest_mask_word(); }

// The one-word mask replaces the guest's mask (the kernel's ssetmask).
uint32_t sys_ssetmask(F &f)
{
    uint32_t previous = guest_mask_word();
    uint32_t words[2] = {f.a1, 0};
    sigset_t set;
    guest_words_to_host_sigset(&set, words);
    if (guest_mask_change(SIG_SETMASK, &set, nullptr) != 0)
        return R(-1);
    return previous;
}

uint32_t suspend(F &f, bool one_word)
{
    sigset_t set, host;
    if (!read_guest_set(f.a1, one_word, &set))
        return GUEST_EFAULT;
    guest_set_for_host(&host, &set);
    // A signal already caught (a fault signal the guest had blocked) that the
    // set lets through ends the wait at once.
    sigset_t queued;
    sigemptyset(&queued);
    guest_queued_signals(f.cpu, &queued);
    bool ready = false;
    for (int h = 1; h <= 64 && !ready; h++)
        ready = sigismember(&queued, h) == 1 && sigismember(&set, h) != 1;
    uint32_t r = ready ? guest_error(EINTR)
                       : never_restarted(R(safe_syscall(SYS_rt_sigsuspend, &host, HOST_SIGSET_BYTES)));
    guest_mask_after_suspend(f.cpu, &set);
    return r;
}

uint32_t sys_sigsuspend(F &f) { return suspend(f, true); }
uint32_t sys_rt_sigsuspend(F &f) { return suspend(f, false); }

// The host's pending set and the signals caught but not yet delivered.
uint32_t pending(F &f, bool one_word)
{
    sigset_t set;
    uint32_t r = R(sigpending(&set));
    if (is_guest_error(r))
        return r;
    guest_queued_signals(f.cpu, &set);
    uint32_t address = f.a1;
    if (!write_guest_set(address, one_word, &set))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_sigpending(F &f) { return pending(f, true); }
uint32_t sys_rt_sigpending(F &f) { return pending(f, false); }

uint32_t procmask(F &f, bool one_word)
{
    sigset_t set, old;
    int how = SIG_BLOCK;
    if (f.a2) {
        if (f.a1 > 2)
            return GUEST_EINVAL;
        how = static_cast<int>(f.a1);
        if (!read_guest_set(f.a2, one_word, &set))
            return GUEST_EFAULT;
    }
    uint32_t r = R(guest_mask_change(how, f.a2 ? &set : nullptr, &old));
    if (is_guest_error(r) || f.a3 == 0)
        return r;
    if (!write_guest_set(f.a3, one_word, &old))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_sigprocmask(F &f) { return procmask(f, true); }
uint32_t sys_rt_sigprocmask(F &f) { return procmask(f, false); }

uint32_t sys_sigreturn(F &f) { return guest_sigreturn(f.cpu); }
uint32_t sys_rt_sigreturn(F &f) { return guest_rt_sigreturn(f.cpu); }

uint32_t sys_rt_sigaction(F &f)
{
    // The new action is read before the old one is written: both may be
    // the same record.
    GuestSigaction act, old;
    if (f.a2 && copy_from_guest(&act, f.a2, sizeof act) != 0)
        return GUEST_EFAULT;
    if (f.a3 && !checked_guest_buffer(f.a3, sizeof old, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    uint32_t r = R(guest_sigaction(static_cast<int>(f.a1), f.a2 ? &act : nullptr, f.a3 ? &old : nullptr));
    if (is_guest_error(r) || !f.a3)
        return r;
    return copy_to_guest(f.a3, &old, sizeof old) == 0 ? r : GUEST_EFAULT;
}

uint32_t sys_rt_sigtimedwait(F &f)
{
    sigset_t set;
    if (!read_guest_set(f.a1, false, &set))
        return GUEST_EFAULT;
    struct timespec timeout;
    // Seconds are signed (a negative timeout is refused by the host).
    if (f.a3 && !read_guest_timespec(f.a3, &timeout))
        return GUEST_EFAULT;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    uint32_t r = never_restarted(R(safe_syscall(SYS_rt_sigtimedwait, &set, &info,
                                                f.a3 ? &timeout : nullptr, HOST_SIGSET_BYTES)));
    if (is_guest_error(r))
        return r;
    if (f.a2) {
        unsigned char g[128] = {};
        host_siginfo_to_guest(g, &info);
        if (copy_to_guest(f.a2, g, sizeof g) != 0)
            return GUEST_EFAULT;
    }
    return static_cast<uint32_t>(host_signal_to_guest(static_cast<int>(r)));
}

uint32_t sys_rt_sigqueueinfo(F &f)
{
    GuestSiginfo g;
    if (!checked_guest_buffer(f.a3, 128, GUEST_ACCESS_READ) || copy_from_guest(&g, f.a3, sizeof g) != 0)
        return GUEST_EFAULT;
    siginfo_t info;
    guest_siginfo_to_host(&info, &g);
    int host_sig = guest_signal_to_host(static_cast<int>(f.a2));
    info.si_signo = host_sig;
    return R(syscall(SYS_rt_sigqueueinfo, static_cast<pid_t>(f.a1), host_sig, &info));
}

uint32_t sys_sigaltstack(F &f)
{
    return static_cast<uint32_t>(guest_sigaltstack(f.a1, f.a2, f.cpu->aregs[7]));
}

uint32_t sys_tkill(F &f)
{
    return R(syscall(SYS_tkill, static_cast<pid_t>(f.a1), guest_signal_to_host(static_cast<int>(f.a2))));
}

uint32_t sys_tgkill(F &f)
{
    return R(syscall(SYS_tgkill, static_cast<pid_t>(f.a1), static_cast<pid_t>(f.a2),
                     guest_signal_to_host(static_cast<int>(f.a3))));
}

} // namespace

void register_signal_calls(SyscallHandler *t)
{
    t[29] = sys_pause;
    t[37] = sys_kill;
    t[67] = sys_sigaction;
    t[68] = sys_sgetmask;
    t[69] = sys_ssetmask;
    t[72] = sys_sigsuspend;
    t[73] = sys_sigpending;
    t[119] = sys_sigreturn;
    t[126] = sys_sigprocmask;
    t[173] = sys_rt_sigreturn;
    t[174] = sys_rt_sigaction;
    t[175] = sys_rt_sigprocmask;
    t[176] = sys_rt_sigpending;
    t[177] = sys_rt_sigtimedwait;
    t[178] = sys_rt_sigqueueinfo;
    t[179] = sys_rt_sigsuspend;
    t[186] = sys_sigaltstack;
    t[222] = sys_tkill;
    t[265] = sys_tgkill;
}
