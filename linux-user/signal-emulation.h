// Guest signal emulation: actions, the alternate stack, number, set and
// siginfo conversions, the host handler and the guest's signal mask.
#pragma once

#include <csignal>
#include <cstdint>

#include "linux-user/task-state.h"

// Guest flag bits of a signal action.
enum : uint32_t {
    GUEST_SA_SIGINFO = 4,
    GUEST_SA_ONSTACK = 0x08000000,
    GUEST_SA_RESTART = 0x10000000,
    GUEST_SA_NODEFER = 0x40000000,
    GUEST_SA_RESETHAND = 0x80000000,
};

// Guest handler values with a meaning of their own.
enum : uint32_t {
    GUEST_SIG_DFL = 0,
    GUEST_SIG_IGN = 1,
    GUEST_SIG_ERR = 0xffffffff,
};

enum {
    GUEST_SIGSEGV_NUMBER = 11,
    GUEST_EINTR = 4,
    GUEST_SS_ONSTACK = 1,
    GUEST_SS_DISABLE = 2,
    GUEST_MINSIGSTKSZ = 2048,
};

// A guest signal action: handler, flags and restorer in host order, the mask
// words in guest (big-endian) byte order.
struct GuestSigaction {
    uint32_t handler;
    uint32_t flags;
    uint32_t restorer;
    uint32_t mask[2];
};
static_assert(sizeof(GuestSigaction) == 20);

// The process-wide alternate signal stack, host order.
struct GuestSigaltstack {
    uint32_t sp;
    uint32_t flags;
    uint32_t size;
};

extern GuestSigaction guest_sigactions[GUEST_NSIG];
extern GuestSigaltstack guest_altstack;

// The signals that delivering sig to its handler adds to the guest's mask:
// the action's mask, and sig itself unless SA_NODEFER.
inline uint64_t guest_delivery_mask(int sig)
{
    const GuestSigaction &k = guest_sigactions[sig - 1];
    uint64_t mask = __builtin_bswap32(k.mask[0]) | uint64_t{__builtin_bswap32(k.mask[1])} << 32;
    return k.flags & GUEST_SA_NODEFER ? mask : mask | (uint64_t{1} << (sig - 1));
}

// 1 when the signal's default action does not end the process.
inline bool guest_default_is_harmless(int sig)
{
    return sig >= 1 && sig <= 28 && ((0x10fe0000u >> sig) & 1);
}
// A guest signal's bit in a guest set or mask held as one word.
constexpr uint64_t guest_signal_bit(int sig) { return uint64_t{1} << (sig - 1); }

inline bool guest_signal_dumps_core(int sig) { return sig >= 1 && sig <= 11 && ((0x9f8u >> sig) & 1); }

// Where the stack pointer lies relative to the alternate stack: flags for an
// old-stack record (disabled, on it, or 0).
uint32_t guest_altstack_flags(uint32_t sp);

extern "C" {
void on_host_signal(int host_sig, siginfo_t *info, void *context);
// Unblocks the host signals this thread held back while the queue pool was
// full, once an entry is free again (called by the CPU loop after delivery).
void release_held_host_signals(M68kCpuState *env);
// The host handler, when it interrupts the execution loop, blocks in the host
// what the delivery of the signal it queues will block (the host mask its
// return restores), so that the delivery that follows need not change the
// host mask. What the delivery did not take over is unblocked by this, which
// the CPU loop calls before it serves anything else than the delivery (a
// system call, which might fork or exec) and at the end of its turn.
void settle_blocked_ahead(void);
[[noreturn]] void die_by_signal(int sig);
int guest_sigaction(int sig, const GuestSigaction *act, GuestSigaction *oldact);
int guest_sigaltstack(uint32_t uss, uint32_t uoss, uint32_t sp);

// A host set (host numbers) as a guest set word (bit s - 1 for guest signal
// s), and back.
uint64_t guest_bits_from_host_set(const sigset_t *set);
void guest_bits_to_host_set(sigset_t *set, uint64_t bits);
void host_sigset_to_guest_words(uint32_t words[2], const sigset_t *set);
void guest_words_to_host_sigset(sigset_t *set, const uint32_t words[2]);
void host_sigset_to_guest(uint32_t words[2], const sigset_t *set);
void guest_sigset_to_host(sigset_t *set, const uint32_t words[2]);
void host_sigset_to_guest_old(uint32_t *word, const sigset_t *set);
void guest_old_sigset_to_host(sigset_t *set, const uint32_t *word);

void swap_guest_siginfo(GuestSiginfo *dest, const GuestSiginfo *src);
void guest_siginfo_to_host(siginfo_t *dest, const GuestSiginfo *src);

uint32_t guest_sigreturn(M68kCpuState *env);
uint32_t guest_rt_sigreturn(M68kCpuState *env);
// The engine's hook for the frames' return codes (cpu_set_untranslated_code_hook).
int run_signal_return_code(M68kCpuState *env, uint32_t pc);

// Debugger hooks of the fatal-signal path.
int gdb_connected(void);
void gdb_report_killed(M68kCpuState *env, int sig);
}

// The guest's signal mask of the calling thread, as a guest set word. The
// host mask carries it, except for the signals the emulator or the host C
// library needs itself (SIGSEGV, SIGBUS, and guest 33 and 64), which the host
// mask never blocks; SIGKILL and SIGSTOP are never in it. Every change of the
// guest mask goes through guest_mask_set_bits, which changes the host mask
// only when its part of the mask changes.
uint64_t guest_mask_bits();
// Returns the host result.
int guest_mask_set_bits(uint64_t mask);
// The same for host sets (host numbers) of guest signals.
void guest_mask_get(sigset_t *guest_set);
// sigprocmask for guest masks (how: SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK);
// old receives the previous guest mask. Returns the host result.
int guest_mask_change(int how, const sigset_t *set, sigset_t *old);
// The host set to pass to sigsuspend and the like for a guest set.
void guest_set_for_host(sigset_t *host, const sigset_t *guest);

// After a host sigsuspend: the suspend set stays the guest's mask until the
// signal that ended the wait has been delivered (its frame saves the mask
// from before the call, as the kernel's does).
void guest_mask_after_suspend(M68kCpuState *env, const sigset_t *suspend_set);
// The mask saved by guest_mask_after_suspend; false when none. The take
// form gives it once.
bool guest_mask_suspended(uint64_t *mask);
bool guest_mask_take_suspended(uint64_t *mask);
void guest_mask_restore_after_delivery();
// Adds the signals queued on the CPU's task (caught but not yet delivered).
void guest_queued_signals(M68kCpuState *env, sigset_t *set);

// 1 when the guest's mask blocks guest signal s on the calling thread.
bool guest_mask_blocks(int guest_sig);
// Around a change of the calling thread's task queue outside the host
// handler (the CPU loop taking an entry): a host signal caught meanwhile on
// this thread is held back (blocked and sent again to the thread) rather
// than queued under the change; the CPU loop releases it after the delivery
// (release_held_host_signals).
void begin_queue_change();
void end_queue_change();
// A fault of the guest's own code (kernel code of a fault signal): it cannot
// be blocked or ignored, which end the process instead.
bool guest_signal_is_forced(const GuestSiginfo *info);

// The CPU that the calling host thread runs, for the host handler.
void set_signal_thread_cpu(M68kCpuState *env);
// The signal-pending word of the task that the host handler queues on for
// the calling thread (a word that stays 0 on a thread without a CPU).
const int32_t *thread_signal_pending_word();
