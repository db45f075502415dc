// Signal calls: sending, actions, masks, waits, pending sets, the
// alternate stack and the returns from handlers.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux-user/signal-emulation.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

const unsigned char *readable(uint32_t address, uint32_t length)
{
    return static_cast<const unsigned char *>(
        checked_guest_buffer(address, length, GUEST_ACCESS_READ));
}

unsigned char *writable(uint32_t address, uint32_t length)
{
    return static_cast<unsigned char *>(checked_guest_buffer(address, length, GUEST_ACCESS_WRITE));
}

// A guest set at address in the one-word or two-word form; false when the
// 8 bytes are not readable.
bool read_guest_set(uint32_t address, bool one_word, sigset_t *set)
{
    const unsigned char *p = readable(address, 8);
    if (!p)
        return false;
    uint32_t words[2];
    memcpy(words, p, 8);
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
    unsigned char *p = writable(address, 8);
    if (!p)
        return false;
    uint32_t words[2];
    host_sigset_to_guest(words, set);
    memcpy(p, words, one_word ? 4 : 8);
    return true;
}

// The guest mask as a number with bit n - 1 for guest signal n (1 to 32).
uint32_t guest_mask_word()
{
    sigset_t mask;
    guest_mask_get(&mask);
    uint32_t words[2];
    host_sigset_to_guest_words(words, &mask);
    return words[0];
}

uint32_t sys_pause(F &) { return R(pause()); }

uint32_t sys_kill(F &f) { return R(kill(static_cast<pid_t>(f.a1), guest_signal_to_host(static_cast<int>(f.a2)))); }

uint32_t sys_sigaction(F &f)
{
    GuestSigaction act, old;
    if (f.a2) {
        const unsigned char *p = readable(f.a2, 16);
        if (!p)
            return GUEST_EFAULT;
        uint32_t w[4];
        memcpy(w, p, 16);
        act = {w[0], w[2], w[3], {w[1], 0}};
    }
    uint32_t r = R(guest_sigaction(static_cast<int>(f.a1), f.a2 ? &act : nullptr, &old));
    if (is_guest_error(r) || f.a3 == 0)
        return r;
    unsigned char *p = writable(f.a3, 16);
    if (!p)
        return GUEST_EFAULT;
    uint32_t w[4] = {old.handler, old.mask[0], old.flags, old.restorer};
    memcpy(p, w, 16);
    return r;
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
    uint32_t r = ready ? guest_error(EINTR) : R(sigsuspend(&host));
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
    GuestSigaction act;
    if (f.a2) {
        const unsigned char *p = readable(f.a2, sizeof act);
        if (!p)
            return GUEST_EFAULT;
        memcpy(&act, p, sizeof act);
    }
    GuestSigaction *old = nullptr;
    if (f.a3) {
        old = static_cast<GuestSigaction *>(checked_guest_buffer(f.a3, sizeof *old,
                                                                 GUEST_ACCESS_WRITE));
        if (!old)
            return GUEST_EFAULT;
    }
    return R(guest_sigaction(static_cast<int>(f.a1), f.a2 ? &act : nullptr, old));
}

uint32_t sys_rt_sigtimedwait(F &f)
{
    sigset_t set;
    if (!read_guest_set(f.a1, false, &set))
        return GUEST_EFAULT;
    struct timespec timeout;
    if (f.a3) {
        const unsigned char *p = readable(f.a3, 8);
        if (!p)
            return GUEST_EFAULT;
        // Seconds are signed (a negative timeout is refused by the host).
        timeout.tv_sec = static_cast<int32_t>(load_be32(p));
        timeout.tv_nsec = load_be32(p + 4);
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    uint32_t r = R(sigtimedwait(&set, &info, f.a3 ? &timeout : nullptr));
    if (is_guest_error(r))
        return r;
    if (f.a2) {
        unsigned char *p = writable(f.a2, 128);
        if (!p)
            return GUEST_EFAULT;
        host_siginfo_to_guest(p, &info);
    }
    return static_cast<uint32_t>(host_signal_to_guest(static_cast<int>(r)));
}

uint32_t sys_rt_sigqueueinfo(F &f)
{
    const unsigned char *p = readable(f.a3, 128);
    if (!p)
        return GUEST_EFAULT;
    GuestSiginfo g;
    memcpy(&g, p, sizeof g);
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
