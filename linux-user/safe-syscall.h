// Host calls for the guest calls that may block, and how a guest signal
// interrupts them.
//
// The host handlers run with SA_RESTART, so the host kernel never hands the
// emulator's own calls an EINTR for a call it restarts, and it decides for
// every call exactly as the guest's kernel would: a call that Linux restarts
// is one whose pc the host kernel moves back onto its syscall instruction
// before it runs the handler; a call that Linux never restarts (poll, the
// sleeps, sigsuspend, timed socket calls...) comes back with EINTR. Guest
// calls that may block are made through safe_syscall instead of the C
// library: it tests the thread's signal-pending word just before its syscall
// instruction, and the host handler, once it has queued a guest signal, moves
// a pc that lies between that test and the syscall instruction (included)
// to an exit that returns HOST_ERESTARTSYS. So a signal that comes just
// before the call starts, or while a restartable call blocks, ends the host
// call at once; the CPU loop then delivers the guest signal and restarts the
// guest's call (its TRAP #0 again, D0 the call number) when the handler has
// SA_RESTART or no handler runs, and gives -EINTR otherwise.
//
// A test-then-call in C could not close the gap between the test and the
// syscall instruction, and a call with a mask argument exists only for the
// waits; the pc check covers every call alike.
#pragma once

#include <cstdint>
#include <type_traits>

// Host errno values of a call that a guest signal stopped (never returned by
// the host kernel to user space); as guest results they are minus the same
// numbers. RESTARTSYS: restart the call after the handler when it has
// SA_RESTART; NOHAND: the calls that Linux never restarts once a handler has
// run.
constexpr int HOST_ERESTARTSYS = 512;
constexpr int HOST_ERESTARTNOHAND = 514;
constexpr uint32_t GUEST_ERESTARTSYS = static_cast<uint32_t>(-HOST_ERESTARTSYS);
constexpr uint32_t GUEST_ERESTARTNOHAND = static_cast<uint32_t>(-HOST_ERESTARTNOHAND);

extern "C" {
long safe_syscall_base(const int32_t *pending, long number, long a1, long a2, long a3, long a4,
                       long a5, long a6);

struct SafeSyscallRange {
    uintptr_t start, end, resume;
};
extern const SafeSyscallRange safe_syscall_range;

// In a host handler: when the context's pc lies in safe_syscall before or at
// its syscall instruction, moves it to the interrupted exit.
void safe_syscall_interrupt(void *host_context);
}

// The host call number with up to six arguments (integers or pointers), as
// the C library's syscall does: -1 with errno on failure, errno
// HOST_ERESTARTSYS when a guest signal came before or during a call the host
// would restart.
long safe_syscall_words(long number, long a1, long a2, long a3, long a4, long a5, long a6);

template <typename T> inline long safe_syscall_word(T v)
{
    if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<long>(v);
    else
        return static_cast<long>(v);
}

template <typename... Args> inline long safe_syscall(long number, Args... args)
{
    static_assert(sizeof...(Args) <= 6);
    long w[6] = {safe_syscall_word(args)...};
    return safe_syscall_words(number, w[0], w[1], w[2], w[3], w[4], w[5]);
}

// The guest result of a call that Linux does not restart once a handler has
// run: stopped by a signal (EINTR from the host, or stopped before it began),
// it becomes -EINTR when a handler is delivered and runs again otherwise.
inline uint32_t never_restarted(uint32_t guest_result)
{
    constexpr uint32_t guest_eintr = static_cast<uint32_t>(-4);
    return guest_result == GUEST_ERESTARTSYS || guest_result == guest_eintr ? GUEST_ERESTARTNOHAND
                                                                             : guest_result;
}
