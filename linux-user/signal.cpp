// Guest signal emulation on top of host signals: the number maps, guest
// actions and the alternate stack, the host handler that queues guest
// signals, default actions and the guest's signal mask.
#include "linux-user/signal-emulation.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "linux-user/guest-copy.h"
#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/user-externs.h"

GuestSigaction guest_sigactions[GUEST_NSIG];
GuestSigaltstack guest_altstack = {0, GUEST_SS_DISABLE, 0};

namespace {

// Host and guest numbers are the same except that 32 and 64 trade places.
constexpr std::array<uint8_t, GUEST_NSIG + 1> make_signal_map()
{
    std::array<uint8_t, GUEST_NSIG + 1> m{};
    for (int i = 0; i <= GUEST_NSIG; i++)
        m[i] = static_cast<uint8_t>(i);
    m[32] = 64;
    m[64] = 32;
    return m;
}
constexpr std::array<uint8_t, GUEST_NSIG + 1> signal_map = make_signal_map();

// The guest's signal mask of this thread (bit s - 1 for guest signal s),
// taken from the host mask at the first use on a thread (a new thread
// inherits its creator's host mask).
thread_local uint64_t guest_mask;
thread_local bool guest_mask_loaded;

// The mask to restore once the signal that ended a sigsuspend is delivered.
thread_local bool suspend_mask_saved;
thread_local uint64_t suspend_saved_mask;

// Set while the CPU loop of this thread takes an entry off its task's
// queue (see begin_queue_change).
thread_local volatile sig_atomic_t queue_in_use;

// Host signals (host bits) the host handler blocked ahead of a delivery
// (block_ahead), outside the guest's part of the host mask; set while the
// CPU loop changes the host mask, when the handler blocks nothing ahead.
thread_local uint64_t blocked_ahead;
thread_local volatile sig_atomic_t host_mask_changing;

// The CPU of this host thread's CPU loop.
thread_local M68kCpuState *signal_thread_cpu;

// Host signals (bit h - 1 for host signal h) that arrived when the queue pool
// was full or while the CPU loop was changing the queue: the handler blocked
// them in this thread and queued them again to the thread, so that the
// kernel keeps them until the CPU loop releases them. The guest does not see
// them in its mask.
thread_local uint64_t held_host_signals;

void hold_host_signal(int host_sig, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    sigaddset(&uc->uc_sigmask, host_sig);
    held_host_signals |= uint64_t{1} << (host_sig - 1);
    syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), host_sig, info);
}

bool is_emulator_signal(int host_sig) { return host_sig == SIGSEGV || host_sig == SIGBUS; }

bool host_signal_is_fault(int host_sig)
{
    return host_sig == SIGSEGV || host_sig == SIGBUS || host_sig == SIGILL ||
           host_sig == SIGFPE || host_sig == SIGTRAP;
}

void write_text(const char *s) { ssize_t r = write(2, s, strlen(s)); (void)r; }

void write_hex(uintptr_t v)
{
    char buf[2 + 16 + 1];
    int n = sizeof buf - 1;
    buf[n] = 0;
    do {
        buf[--n] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    buf[--n] = 'x';
    buf[--n] = '0';
    write_text(buf + n);
}

// A synchronous host fault that is not a guest-memory fault of generated
// code is the emulator's own crash: say so and end by the same signal
// (returning re-executes the faulting instruction under the default action,
// and the raised signal covers the case where it does not fault again).
void emulator_fault(int host_sig, const siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    write_text("zorv: emulator fault: host signal ");
    char num[4] = {static_cast<char>('0' + host_sig / 10), static_cast<char>('0' + host_sig % 10),
                   0, 0};
    write_text(host_sig >= 10 ? num : num + 1);
    write_text(" at host pc ");
    write_hex(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]));
    write_text(", address ");
    write_hex(reinterpret_cast<uintptr_t>(info->si_addr));
    write_text("\n");
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(host_sig, &dfl, nullptr);
    raise(host_sig);
}

void stop_emulator() { kill(getpid(), SIGSTOP); }

// Host and guest sets differ only in signals 32 and 64, which trade
// places: bits 31 and 63 of the first word of a host set.
constexpr uint64_t swap_32_and_64(uint64_t bits)
{
    constexpr uint64_t both = guest_signal_bit(32) | guest_signal_bit(64);
    return (bits & ~both) | ((bits & guest_signal_bit(32)) << 32) | ((bits & guest_signal_bit(64)) >> 32);
}

// Guest signals the host mask never blocks: SIGBUS and SIGSEGV, which the
// emulator needs for itself, and 33 and 64 (host 33 and 32), which the host
// C library keeps for itself. The guest's bits for them live in guest_mask
// alone; such a signal sent while the guest blocks it stays queued.
constexpr uint64_t GUEST_ONLY_SIGNALS =
    guest_signal_bit(7) | guest_signal_bit(11) | guest_signal_bit(33) | guest_signal_bit(64);
// SIGKILL and SIGSTOP, which no mask blocks.
constexpr uint64_t UNBLOCKABLE_SIGNALS = guest_signal_bit(9) | guest_signal_bit(19);

// The host mask (first word of a host set) that carries a guest mask.
constexpr uint64_t host_mask_for(uint64_t guest_bits) { return swap_32_and_64(guest_bits & ~GUEST_ONLY_SIGNALS); }

long host_mask_call(int how, const uint64_t *set, uint64_t *old)
{
    return syscall(SYS_rt_sigprocmask, how, set, old, sizeof(uint64_t));
}

} // namespace

// ---------------------------------------------------------------------------
// Numbers, sets and siginfo records
// ---------------------------------------------------------------------------

int host_signal_to_guest(int sig)
{
    if (sig < 0 || sig > GUEST_NSIG)
        return sig;
    return signal_map[sig];
}

int guest_signal_to_host(int sig) { return host_signal_to_guest(sig); }

uint64_t guest_bits_from_host_set(const sigset_t *set) { return swap_32_and_64(set->__val[0]); }

void guest_bits_to_host_set(sigset_t *set, uint64_t bits)
{
    sigemptyset(set);
    set->__val[0] = swap_32_and_64(bits);
}

void host_sigset_to_guest_words(uint32_t words[2], const sigset_t *set)
{
    uint64_t bits = guest_bits_from_host_set(set);
    words[0] = static_cast<uint32_t>(bits);
    words[1] = static_cast<uint32_t>(bits >> 32);
}

void guest_words_to_host_sigset(sigset_t *set, const uint32_t words[2])
{
    guest_bits_to_host_set(set, words[0] | uint64_t{words[1]} << 32);
}

void host_sigset_to_guest(uint32_t words[2], const sigset_t *set)
{
    host_sigset_to_guest_words(words, set);
    words[0] = __builtin_bswap32(words[0]);
    words[1] = __builtin_bswap32(words[1]);
}

void guest_sigset_to_host(sigset_t *set, const uint32_t words[2])
{
    uint32_t w[2] = {__builtin_bswap32(words[0]), __builtin_bswap32(words[1])};
    guest_words_to_host_sigset(set, w);
}

void host_sigset_to_guest_old(uint32_t *word, const sigset_t *set)
{
    uint32_t w[2];
    host_sigset_to_guest(w, set);
    *word = w[0];
}

void guest_old_sigset_to_host(sigset_t *set, const uint32_t *word)
{
    uint32_t w[2] = {*word, 0};
    guest_sigset_to_host(set, w);
}

void swap_guest_siginfo(GuestSiginfo *dest, const GuestSiginfo *src)
{
    int sig = src->si_signo;
    GuestSiginfo s = *src;
    auto put = [dest](int32_t *field, int32_t v) {
        *field = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
    };
    put(&dest->si_signo, s.si_signo);
    put(&dest->si_errno, s.si_errno);
    put(&dest->si_code, s.si_code);
    switch (sig) {
    case 4: case 5: case 7: case 8: case 11:
        put(&dest->field12, s.field12);
        break;
    case 29:
        put(&dest->field16, s.field16);
        break;
    default:
        if (sig >= 32) {
            put(&dest->field12, s.field12);
            put(&dest->field16, s.field16);
            put(&dest->field20, s.field20);
        }
    }
}

namespace {

// The queued form of a host siginfo (host order).
void guest_siginfo_from_host(GuestSiginfo *g, const siginfo_t *info)
{
    memset(g, 0, sizeof *g);
    int sig = host_signal_to_guest(info->si_signo);
    g->si_signo = sig;
    g->si_code = info->si_code;
    if (sig == 29)
        g->field16 = info->si_fd;
    else if (sig >= 32) {
        g->field12 = info->si_pid;
        g->field16 = static_cast<int32_t>(info->si_uid);
        g->field20 = static_cast<int32_t>(reinterpret_cast<uintptr_t>(info->si_value.sival_ptr));
    }
}

} // namespace

void host_siginfo_to_guest(void *guest, const siginfo_t *info)
{
    GuestSiginfo g;
    guest_siginfo_from_host(&g, info);
    swap_guest_siginfo(&g, &g);
    // A child's state (waitid) keeps its pid, uid and status.
    if (g.si_signo == static_cast<int32_t>(__builtin_bswap32(17))) {
        g.field12 = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(info->si_pid)));
        g.field16 = static_cast<int32_t>(__builtin_bswap32(info->si_uid));
        g.field20 = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(info->si_status)));
    }
    memcpy(guest, &g, sizeof g);
}

void guest_siginfo_to_host(siginfo_t *dest, const GuestSiginfo *src)
{
    memset(dest, 0, sizeof *dest);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(src);
    dest->si_signo = static_cast<int>(load_be32(p));
    dest->si_errno = static_cast<int>(load_be32(p + 4));
    dest->si_code = static_cast<int>(load_be32(p + 8));
    dest->si_pid = static_cast<pid_t>(load_be32(p + 12));
    dest->si_uid = static_cast<uid_t>(load_be32(p + 16));
    dest->si_value.sival_ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(load_be32(p + 20)));
}

// ---------------------------------------------------------------------------
// The guest's signal mask
// ---------------------------------------------------------------------------

uint64_t guest_mask_bits()
{
    if (__builtin_expect(!guest_mask_loaded, 0)) {
        uint64_t host = 0;
        host_mask_call(SIG_BLOCK, nullptr, &host);
        guest_mask = swap_32_and_64(host & ~held_host_signals);
        guest_mask_loaded = true;
    }
    return guest_mask;
}

int guest_mask_set_bits(uint64_t next)
{
    next &= ~UNBLOCKABLE_SIGNALS;
    const uint64_t previous = guest_mask_bits();
    const uint64_t host = host_mask_for(next);
    long r = 0;
    host_mask_changing = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    guest_mask = next;
    const uint64_t ahead = __atomic_exchange_n(&blocked_ahead, 0, __ATOMIC_RELAXED);
    // The new mask replaces the held signals' blocking: the kernel delivers
    // them again now and they are held anew if the pool is still full. What
    // was blocked ahead is either part of the new mask or let through again.
    if (held_host_signals || (host_mask_for(previous) | ahead) != host) {
        held_host_signals = 0;
        r = host_mask_call(SIG_SETMASK, &host, nullptr);
    }
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    host_mask_changing = 0;
    // Signals queued while the guest blocked them may be deliverable now
    // (those the host kept back are queued by the time the call returns).
    const uint64_t opened = previous & ~next;
    M68kCpuState *env = signal_thread_cpu ? signal_thread_cpu : thread_env;
    if (opened && env && (__atomic_load_n(&guest_task(env)->queued_signals, __ATOMIC_RELAXED) & opened))
        guest_task(env)->signal_pending = 1;
    return static_cast<int>(r);
}

void guest_mask_get(sigset_t *guest_set) { guest_bits_to_host_set(guest_set, guest_mask_bits()); }

void guest_set_for_host(sigset_t *host, const sigset_t *guest)
{
    *host = *guest;
    sigdelset(host, SIGSEGV);
    sigdelset(host, SIGBUS);
}

int guest_mask_change(int how, const sigset_t *set, sigset_t *old)
{
    const uint64_t previous = guest_mask_bits();
    if (old)
        guest_bits_to_host_set(old, previous);
    if (!set)
        return 0;
    const uint64_t bits = guest_bits_from_host_set(set);
    switch (how) {
    case SIG_SETMASK:
        return guest_mask_set_bits(bits);
    case SIG_BLOCK:
        return guest_mask_set_bits(previous | bits);
    case SIG_UNBLOCK:
        return guest_mask_set_bits(previous & ~bits);
    default:
        errno = EINVAL;
        return -1;
    }
}

bool guest_mask_blocks(int guest_sig) { return guest_mask_bits() & guest_signal_bit(guest_sig); }

void guest_mask_after_suspend(M68kCpuState *env, const sigset_t *suspend_set)
{
    const uint64_t old = guest_mask_bits();
    guest_mask_set_bits(guest_bits_from_host_set(suspend_set));
    suspend_saved_mask = old;
    suspend_mask_saved = true;
    if (!guest_task(env)->signal_pending)
        guest_mask_restore_after_delivery();
}

bool guest_mask_suspended(uint64_t *mask)
{
    if (!suspend_mask_saved)
        return false;
    *mask = suspend_saved_mask;
    return true;
}

bool guest_mask_take_suspended(uint64_t *mask)
{
    if (!guest_mask_suspended(mask))
        return false;
    suspend_mask_saved = false;
    return true;
}

void guest_mask_restore_after_delivery()
{
    uint64_t mask;
    if (guest_mask_take_suspended(&mask))
        guest_mask_set_bits(mask);
}

void settle_blocked_ahead()
{
    // No handler blocks ahead outside the execution loop.
    if (!blocked_ahead)
        return;
    const uint64_t ahead = __atomic_exchange_n(&blocked_ahead, 0, __ATOMIC_RELAXED) & ~held_host_signals;
    host_mask_call(SIG_UNBLOCK, &ahead, nullptr);
}

void begin_queue_change()
{
    queue_in_use = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void end_queue_change()
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    queue_in_use = 0;
}

void guest_queued_signals(M68kCpuState *env, sigset_t *set)
{
    const uint64_t queued = __atomic_load_n(&guest_task(env)->queued_signals, __ATOMIC_RELAXED);
    for (int sig = 1; sig <= GUEST_NSIG; sig++)
        if (queued & guest_signal_bit(sig))
            sigaddset(set, guest_signal_to_host(sig));
}

void set_signal_thread_cpu(M68kCpuState *env) { signal_thread_cpu = env; }

namespace {

// The CPU whose task the host handler queues a signal on when it runs on
// this host thread.
M68kCpuState *host_signal_target()
{
    M68kCpuState *env = current_cpu ? current_cpu : signal_thread_cpu;
    return env ? env : thread_env;
}

// The handler queued sig on env: while it interrupts env's execution loop on
// env's own thread (which delivers before it serves anything else, or
// settles the blocking), for a handler that the guest mask lets sig reach,
// the host mask its return restores blocks what the delivery will. Not with
// a debugger, which may change the signal at delivery.
void block_ahead(M68kCpuState *env, int sig, void *context)
{
    if (env != current_cpu || host_mask_changing || !guest_mask_loaded || (guest_mask & guest_signal_bit(sig)))
        return;
    const uint32_t handler = guest_sigactions[sig - 1].handler;
    if (handler == GUEST_SIG_DFL || handler == GUEST_SIG_IGN || handler == GUEST_SIG_ERR || gdb_connected())
        return;
    const uint64_t host = host_mask_for(guest_mask | guest_delivery_mask(sig)) & ~host_mask_for(guest_mask);
    static_cast<ucontext_t *>(context)->uc_sigmask.__val[0] |= host;
    blocked_ahead |= host;
}

} // namespace

const int32_t *thread_signal_pending_word()
{
    static const int32_t never = 0;
    M68kCpuState *env = host_signal_target();
    return env ? &guest_task(env)->signal_pending : &never;
}

// ---------------------------------------------------------------------------
// Actions, queueing and the host handler
// ---------------------------------------------------------------------------

int enqueue_guest_signal(M68kCpuState *env, int sig, GuestSiginfo *info)
{
    if (sig < 1 || sig > GUEST_NSIG)
        return 0;
    if (!gdb_connected()) {
        uint32_t handler = guest_sigactions[sig - 1].handler;
        if (handler == GUEST_SIG_IGN && !guest_signal_is_forced(info))
            return 0;
        if (handler == GUEST_SIG_DFL && guest_default_is_harmless(sig)) {
            if (sig >= 20 && sig <= 22)
                stop_emulator();
            return 0;
        }
        // A fatal default action is queued too: the CPU loop ends the process,
        // since this may run inside the host handler.
    }
    GuestTaskState *task = guest_task(env);
    SignalSlot *slot = &task->sigtab[sig - 1];
    QueuedSignal *entry;
    const uint64_t bit = guest_signal_bit(sig);
    if (!(__atomic_load_n(&task->queued_signals, __ATOMIC_RELAXED) & bit)) {
        entry = &slot->inline_entry;
        slot->first = entry;
    } else if (sig < 32) {
        return 0;
    } else {
        entry = task->first_free;
        if (!entry)
            return -11;
        task->first_free = entry->next;
        QueuedSignal *last = slot->first;
        while (last->next)
            last = last->next;
        last->next = entry;
    }
    entry->next = nullptr;
    entry->info = *info;
    __atomic_fetch_or(&task->queued_signals, bit, __ATOMIC_RELAXED);
    task->signal_pending = 1;
    return 1;
}

bool guest_signal_is_forced(const GuestSiginfo *info)
{
    switch (info->si_signo) {
    case 4: case 5: case 7: case 8: case 11:
        return info->si_code > 0;
    default:
        return false;
    }
}

void on_host_signal(int host_sig, siginfo_t *info, void *context)
{
    if (host_signal_is_fault(host_sig) && info->si_code > 0) {
        // A fault inside a guest-memory copy is the copy's failure; it is
        // recognised by the pc alone, before anything that takes a lock.
        if ((host_sig == SIGSEGV || host_sig == SIGBUS) &&
            (guest_copy_fault_resume(context) || host_fault_handler(host_sig, info, context)))
            return;
        emulator_fault(host_sig, info, context);
        return;
    }
    int sig = host_signal_to_guest(host_sig);
    if (sig < 1 || sig > GUEST_NSIG)
        return;
    M68kCpuState *env = host_signal_target();
    if (!env)
        return;
    // The CPU loop of this thread is taking an entry off the queue: the
    // signal waits in the kernel until the loop is done.
    if (queue_in_use) {
        hold_host_signal(host_sig, info, context);
        return;
    }
    GuestSiginfo g;
    guest_siginfo_from_host(&g, info);
    int queued = enqueue_guest_signal(env, sig, &g);
    if (queued == 1) {
        block_ahead(env, sig, context);
        cpu_request_exit(env);
    }
    else if (queued == -11)
        hold_host_signal(host_sig, info, context);
    // A blocking call of the guest that has not begun, or that the host is
    // about to restart, ends now so that the signal is delivered.
    if (guest_task(env)->signal_pending)
        safe_syscall_interrupt(context);
}

void release_held_host_signals(M68kCpuState *env)
{
    if (!held_host_signals || !guest_task(env)->first_free)
        return;
    const uint64_t set = held_host_signals;
    // Cleared first: a signal held again while unblocking stays marked.
    held_host_signals = 0;
    host_mask_call(SIG_UNBLOCK, &set, nullptr);
}

void die_by_signal(int sig)
{
    gdb_report_killed(thread_env, sig);
    int host_sig = guest_signal_to_host(sig);
    M68kCpuState *env = signal_thread_cpu ? signal_thread_cpu : thread_env;
    ProgramLoadRequest *request = env ? guest_task(env)->request : nullptr;
    if (guest_signal_dumps_core(sig) && request && request->core_dump) {
        stop_other_tasks();
        if (request->core_dump(sig, env) == 0) {
            struct rlimit lim;
            getrlimit(RLIMIT_CORE, &lim);
            lim.rlim_cur = 0;
            setrlimit(RLIMIT_CORE, &lim);
            fprintf(stderr, "zorv: uncaught target signal %d (%s) - %s\n", sig,
                    strsignal(host_sig), "core dumped");
        }
    }
    fflush(nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    sigfillset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    sigaction(host_sig, &dfl, nullptr);
    // The kernel does not let a namespace's init (PID 1) end by its own
    // signal: it ends with the status a shell shows for that signal.
    if (getpid() == 1)
        _exit(128 + host_sig);
    kill(getpid(), host_sig);
    sigset_t wait_set;
    sigfillset(&wait_set);
    sigdelset(&wait_set, host_sig);
    sigsuspend(&wait_set);
    abort();
}

int guest_sigaction(int sig, const GuestSigaction *act, GuestSigaction *oldact)
{
    if (sig < 1 || sig > GUEST_NSIG || sig == 9 || sig == 19)
        return -22;
    GuestSigaction *k = &guest_sigactions[sig - 1];
    if (oldact) {
        oldact->handler = __builtin_bswap32(k->handler);
        oldact->flags = __builtin_bswap32(k->flags);
        oldact->restorer = __builtin_bswap32(k->restorer);
        oldact->mask[0] = k->mask[0];
        oldact->mask[1] = k->mask[1];
    }
    if (!act)
        return 0;
    k->handler = __builtin_bswap32(act->handler);
    k->flags = __builtin_bswap32(act->flags);
    k->restorer = __builtin_bswap32(act->restorer);
    k->mask[0] = act->mask[0];
    k->mask[1] = act->mask[1];
    int host_sig = guest_signal_to_host(sig);
    if (is_emulator_signal(host_sig))
        return 0;
    struct sigaction host;
    memset(&host, 0, sizeof host);
    sigfillset(&host.sa_mask);
    // Always SA_RESTART: the guest's flag is applied when its handler is
    // delivered (see safe-syscall.h), and the emulator's own calls are
    // restarted by the host.
    host.sa_flags = SA_SIGINFO | SA_RESTART;
    if (k->handler == GUEST_SIG_IGN) {
        host.sa_flags &= ~SA_SIGINFO;
        host.sa_handler = SIG_IGN;
    } else if (k->handler == GUEST_SIG_DFL && guest_default_is_harmless(sig)) {
        host.sa_flags &= ~SA_SIGINFO;
        host.sa_handler = SIG_DFL;
    } else {
        host.sa_sigaction = on_host_signal;
    }
    return sigaction(host_sig, &host, nullptr);
}

uint32_t guest_altstack_flags(uint32_t sp)
{
    if (guest_altstack.size == 0)
        return GUEST_SS_DISABLE;
    return sp - guest_altstack.sp < guest_altstack.size ? GUEST_SS_ONSTACK : 0;
}

int guest_sigaltstack(uint32_t uss, uint32_t uoss, uint32_t sp)
{
    uint32_t old[3] = {guest_altstack.sp, guest_altstack_flags(sp), guest_altstack.size};
    if (uss) {
        unsigned char p[12];
        if (copy_from_guest(p, uss, sizeof p) != 0)
            return -14;
        if (guest_altstack_flags(sp) == GUEST_SS_ONSTACK)
            return -1;
        uint32_t new_sp = load_be32(p), flags = load_be32(p + 4), size = load_be32(p + 8);
        if (flags > GUEST_SS_DISABLE)
            return -22;
        if (flags == GUEST_SS_DISABLE) {
            guest_altstack.sp = 0;
            guest_altstack.size = 0;
        } else {
            if (size < GUEST_MINSIGSTKSZ)
                return -12;
            guest_altstack.sp = new_sp;
            guest_altstack.size = size;
        }
    }
    if (uoss) {
        unsigned char p[12];
        for (int i = 0; i < 3; i++)
            store_be32(p + 4 * i, old[i]);
        if (copy_to_guest(uoss, p, sizeof p) != 0)
            return -14;
    }
    return 0;
}

namespace {

void host_handler_record(struct sigaction *act)
{
    memset(act, 0, sizeof *act);
    sigfillset(&act->sa_mask);
    act->sa_flags = SA_SIGINFO | SA_RESTART;
    act->sa_sigaction = on_host_signal;
}

} // namespace

void init_fault_signals(void)
{
    struct sigaction act;
    host_handler_record(&act);
    sigaction(SIGSEGV, &act, nullptr);
    sigaction(SIGBUS, &act, nullptr);
}

void init_signals(void)
{
    cpu_set_untranslated_code_hook(run_signal_return_code);
    memset(guest_sigactions, 0, sizeof guest_sigactions);
    struct sigaction act;
    host_handler_record(&act);
    for (int sig = 1; sig <= GUEST_NSIG; sig++) {
        int host_sig = guest_signal_to_host(sig);
        struct sigaction current;
        if (sigaction(host_sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            guest_sigactions[sig - 1].handler = GUEST_SIG_IGN;
        if (!guest_default_is_harmless(sig))
            sigaction(host_sig, &act, nullptr);
    }
}
