// The CPU loop: run translated code and act on each exception as the m68k
// Linux kernel would, then deliver at most one pending guest signal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/execution-loop.h"
#include "gdbstub/gdbstub.h"
#include "linux-user/guest-memory.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/signal-emulation.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"

namespace {

// Guest signal numbers and codes (the m68k Linux values).
enum {
    GUEST_SIGILL = 4,
    GUEST_SIGTRAP = 5,
    GUEST_SIGBUS = 7,
    GUEST_SIGFPE = 8,
    GUEST_SIGSEGV = 11,
    GUEST_ILL_ILLOPC = 1,
    GUEST_ILL_ILLOPN = 2,
    GUEST_ILL_ILLTRP = 4,
    GUEST_ILL_PRVOPC = 5,
    GUEST_FPE_INTDIV = 1,
    GUEST_SEGV_MAPERR = 1,
    GUEST_SEGV_ACCERR = 2,
    GUEST_BUS_ADRALN = 1,
    GUEST_BUS_ADRERR = 2,
    GUEST_TRAP_BRKPT = 1,
};

void queue_signal(M68kCpuState *env, int sig, int code, uint32_t address)
{
    GuestSiginfo info;
    memset(&info, 0, sizeof info);
    info.si_signo = sig;
    info.si_code = code;
    info.field12 = static_cast<int32_t>(address);
    enqueue_guest_signal(env, sig, &info);
}

// The simulator call numbers that m68k_sim_syscall serves.
bool is_sim_call(int number)
{
    switch (number) {
    case 1: case 3: case 4: case 5: case 6: case 17: case 28: case 29: case 199:
        return true;
    default:
        return false;
    }
}

// A stop the debugger made; the signal it gives back goes to the guest.
void debug_stop(M68kCpuState *env)
{
    int sig = gdb_report_debug_stop(env);
    if (sig)
        queue_signal(env, sig, GUEST_TRAP_BRKPT, 0);
}

// A call that a guest signal stopped is set up to run again; delivery of a
// handler may turn it into -EINTR (Linux's -ERESTARTSYS and -ERESTARTNOHAND).
// The sigreturn calls return the interrupted code's D0, which may hold any
// value.
void note_interrupted_call(M68kCpuState *env, uint32_t number)
{
    uint32_t r = env->dregs[0];
    if ((r != GUEST_ERESTARTSYS && r != GUEST_ERESTARTNOHAND) || number == 119 || number == 173)
        return;
    guest_task(env)->interrupted_call =
        r == GUEST_ERESTARTSYS ? CALL_RESTART_WITH_SA_RESTART : CALL_RESTART_WITHOUT_HANDLER;
    env->dregs[0] = number;
    env->PC -= 2;
}

[[noreturn]] void unhandled_exception(M68kCpuState *env, int n)
{
    // The emulator's own abort must not leave a core file of the guest.
    signal(SIGABRT, SIG_DFL);
    fprintf(stderr, "zorv: unhandled CPU exception 0x%x - aborting\n", n);
    m68k_cpu_dump_state(env, stderr, fprintf, 0);
    abort();
}

} // namespace

void run_cpu_loop(M68kCpuState *env)
{
    GuestTaskState *task = guest_task(env);
    set_signal_thread_cpu(env);
    for (;;) {
        gdb_wait_for_turn(env);
        int n = cpu_execute(env);
        if (n != EXIT_INTERRUPTED)
            settle_blocked_ahead();
        // A call served here completes the instruction that made it: a single
        // step ends after it.
        bool call_served = false;
        switch (n) {
        case EXC_TRAP_BASE: {
            task->sim_syscalls = 0;
            uint32_t number = env->dregs[0];
            env->PC += 2;
            gdb_call_starts(env);
            env->dregs[0] = do_syscall(env, number, env->dregs[1], env->dregs[2], env->dregs[3],
                                       env->dregs[4], env->dregs[5], env->aregs[0], 0, 0);
            note_interrupted_call(env, number);
            call_served = true;
            break;
        }
        case EXC_ACCESS_FAULT: {
            bool mapped = page_get_flags(env->fault_address) & PAGE_FLAG_VALID;
            queue_signal(env, GUEST_SIGSEGV, mapped ? GUEST_SEGV_ACCERR : GUEST_SEGV_MAPERR,
                         env->fault_address);
            break;
        }
        case EXC_ILLEGAL_INSN:
            if (task->sim_syscalls) {
                uint16_t number;
                if (copy_from_guest(&number, env->PC + 2, 2) == 0 &&
                    is_sim_call(__builtin_bswap16(number))) {
                    env->PC += 4;
                    gdb_call_starts(env);
                    m68k_sim_syscall(env, __builtin_bswap16(number));
                    call_served = true;
                    break;
                }
                queue_signal(env, GUEST_SIGILL, GUEST_ILL_ILLOPC, env->PC);
                break;
            }
            queue_signal(env, GUEST_SIGILL, GUEST_ILL_ILLOPN, env->PC);
            break;
        case EXC_LINE_1010:
        case EXC_LINE_1111:
        case EXC_UNDEFINED_OPCODE:
            queue_signal(env, GUEST_SIGILL, GUEST_ILL_ILLOPN, env->PC);
            break;
        case EXC_ZERO_DIVIDE:
            queue_signal(env, GUEST_SIGFPE, GUEST_FPE_INTDIV, env->PC);
            break;
        case EXC_PRIVILEGE_VIOLATION:
            queue_signal(env, GUEST_SIGILL, GUEST_ILL_PRVOPC, env->PC);
            break;
        case EXC_ADDRESS_ERROR:
            queue_signal(env, GUEST_SIGBUS, GUEST_BUS_ADRALN, env->fault_address);
            break;
        case EXC_HOST_BUS_ERROR:
            queue_signal(env, GUEST_SIGBUS, GUEST_BUS_ADRERR, env->fault_address);
            break;
        case EXC_SEMIHOSTING:
            // An unknown request is an illegal instruction, as an unknown
            // simulator call is: the signal is at the HALT (PC is past it).
            if (!semihosting_request_known(env->dregs[0])) {
                env->PC -= 2;
                queue_signal(env, GUEST_SIGILL, GUEST_ILL_ILLOPC, env->PC);
                break;
            }
            env->PC += 4;
            gdb_call_starts(env);
            m68k_semihosting_call(env, env->dregs[0]);
            call_served = true;
            break;
        case EXIT_INTERRUPTED:
            break;
        case EXIT_DEBUG:
            debug_stop(env);
            break;
        default:
            if (n > EXC_TRAP_BASE && n <= EXC_TRAP_BASE + 15) {
                // The trap instruction has completed: the handler returns after it.
                uint32_t trap_pc = env->PC;
                env->PC += 2;
                if (n == EXC_TRAP_BASE + 15)
                    queue_signal(env, GUEST_SIGTRAP, GUEST_TRAP_BRKPT, trap_pc);
                else
                    queue_signal(env, GUEST_SIGILL, GUEST_ILL_ILLTRP, trap_pc);
                break;
            }
            unhandled_exception(env, n);
        }
        if (__builtin_expect(call_served && env->single_step_flags != 0, 0))
            debug_stop(env);
        deliver_pending_signals(env);
        task->interrupted_call = CALL_NOT_INTERRUPTED;
        release_held_host_signals(env);
        settle_blocked_ahead();
    }
}
