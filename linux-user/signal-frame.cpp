// Delivery of queued guest signals on m68k Linux signal frames, and the
// sigreturn and rt_sigreturn calls that restore the CPU from them.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/signal-emulation.h"

namespace {

// The plain frame: return address, signal number, code, sigcontext pointer,
// the sigreturn code, mask word 1 and the sigcontext (mask word 0, A7, D0,
// D1, A0, A1, SR, PC, format word).
constexpr uint32_t FRAME_SIZE = 60;
constexpr uint32_t FRAME_RETCODE = 16;
constexpr uint32_t FRAME_EXTRAMASK = 24;
constexpr uint32_t FRAME_SC = 28;

// The rt frame: return address, signal number, siginfo and ucontext
// pointers, the rt_sigreturn code, the siginfo, then the ucontext (flags,
// link, stack record, machine context version, general registers, FP
// registers, reserved words, mask).
constexpr uint32_t RT_FRAME_SIZE = 684;
constexpr uint32_t RT_RETCODE = 16;
constexpr uint32_t RT_INFO = 24;
constexpr uint32_t RT_UC = 152;
constexpr uint32_t RT_UC_STACK = RT_UC + 8;
constexpr uint32_t RT_UC_VERSION = RT_UC + 20;
constexpr uint32_t RT_UC_GREGS = RT_UC + 24;
constexpr uint32_t RT_UC_RESERVED = RT_UC + 204;
constexpr uint32_t RT_UC_MASK = RT_UC + 524;
constexpr uint32_t MCONTEXT_VERSION = 2;

// The code of a signal the kernel sends itself.
constexpr int32_t GUEST_SI_KERNEL = 0x80;

// The FPU and MAC state that a handler must not change for the interrupted
// code: F0-F7, the FP result, FPCR, FPSR, the float status record, ACC0-ACC3
// (with their extension bits), MACSR and MASK. It lies in the rt frame's
// reserved words and right after the plain frame.
constexpr uint32_t UNIT_SAVE_SIZE = 128;
constexpr uint32_t UNIT_FP_RESULT = 64;
constexpr uint32_t UNIT_FPCR = 72;
constexpr uint32_t UNIT_FPSR = 76;
constexpr uint32_t UNIT_FLOAT_STATUS = 80;
constexpr uint32_t UNIT_ACC = 88;
constexpr uint32_t UNIT_MACSR = 120;
constexpr uint32_t UNIT_MASK = 124;
static_assert(sizeof(FloatStatus) <= 8);
static_assert(RT_UC_RESERVED + UNIT_SAVE_SIZE <= RT_UC_MASK);

constexpr uint32_t PLAIN_FRAME_TOTAL = FRAME_SIZE + UNIT_SAVE_SIZE;

void save_units(unsigned char *p, const M68kCpuState *env)
{
    for (int i = 0; i < 8; i++)
        store_be64(p + 8 * i, env->fregs[i]);
    store_be64(p + UNIT_FP_RESULT, env->FP_RESULT);
    store_be32(p + UNIT_FPCR, env->FPCR);
    store_be32(p + UNIT_FPSR, env->FPSR);
    memset(p + UNIT_FLOAT_STATUS, 0, 8);
    memcpy(p + UNIT_FLOAT_STATUS, &env->float_status, sizeof env->float_status);
    for (int i = 0; i < 4; i++)
        store_be64(p + UNIT_ACC + 8 * i, static_cast<uint64_t>(env->macc[i]));
    store_be32(p + UNIT_MACSR, env->MACSR);
    store_be32(p + UNIT_MASK, env->MAC_MASK);
}

void restore_units(M68kCpuState *env, const unsigned char *p)
{
    for (int i = 0; i < 8; i++)
        env->fregs[i] = load_be64(p + 8 * i);
    env->FP_RESULT = load_be64(p + UNIT_FP_RESULT);
    env->FPCR = load_be32(p + UNIT_FPCR);
    env->FPSR = load_be32(p + UNIT_FPSR);
    memcpy(&env->float_status, p + UNIT_FLOAT_STATUS, sizeof env->float_status);
    for (int i = 0; i < 4; i++)
        env->macc[i] = static_cast<int64_t>(load_be64(p + UNIT_ACC + 8 * i));
    env->MACSR = load_be32(p + UNIT_MACSR);
    env->MAC_MASK = load_be32(p + UNIT_MASK);
}

// Between runs of translated code SR holds the condition codes (the
// execution loop folds the lazy flags into it on the way out and takes them
// from it on the way in).
uint32_t full_sr(const M68kCpuState *env) { return env->SR & 0xffff; }

// SR keeps its upper byte; the condition codes come from the saved word.
void restore_ccr(M68kCpuState *env, uint32_t saved_sr)
{
    env->SR = (env->SR & 0xff00) | (saved_sr & 0x1f);
    env->CC_DEST = saved_sr & 0xf;
    env->CC_X = (saved_sr >> 4) & 1;
    env->CC_OP = CC_OP_CCR;
}

void store_guest_mask(unsigned char *word0, unsigned char *word1, uint64_t mask)
{
    store_be32(word0, static_cast<uint32_t>(mask));
    store_be32(word1, static_cast<uint32_t>(mask >> 32));
}

void restore_guest_mask(const unsigned char *word0, const unsigned char *word1)
{
    guest_mask_set_bits(load_be32(word0) | uint64_t{load_be32(word1)} << 32);
}

// The frames' return codes: moveq #119,d0; trap #0 (sigreturn) and
// moveq #82,d0; not.b d0; trap #0 (rt_sigreturn). Their blocks leave D0, the
// condition codes of the last MOVEQ or NOT.B (X kept) and the PC of the TRAP.
struct ReturnCode {
    unsigned char bytes[6];
    uint32_t length;
    uint32_t d0;
    uint32_t nzvc;
};
constexpr ReturnCode RETURN_CODES[2] = {
    {{0x70, 0x77, 0x4e, 0x40}, 4, 119, 0},
    {{0x70, 0x52, 0x46, 0x00, 0x4e, 0x40}, 6, 173, CCF_N},
};

// Frames are built in a host buffer and copied out whole: a stack page that
// faults on the host fails the copy like an unmapped one.
bool setup_frame(M68kCpuState *env, int sig, uint32_t sp, uint64_t old_mask)
{
    uint32_t f = (sp - PLAIN_FRAME_TOTAL) & ~7u;
    unsigned char p[PLAIN_FRAME_TOTAL] = {};
    store_be32(p, f + FRAME_RETCODE);
    store_be32(p + 4, static_cast<uint32_t>(sig));
    store_be32(p + 12, f + FRAME_SC);
    memcpy(p + FRAME_RETCODE, RETURN_CODES[0].bytes, RETURN_CODES[0].length);
    unsigned char *sc = p + FRAME_SC;
    store_guest_mask(sc, p + FRAME_EXTRAMASK, old_mask);
    store_be32(sc + 4, env->aregs[7]);
    store_be32(sc + 8, env->dregs[0]);
    store_be32(sc + 12, env->dregs[1]);
    store_be32(sc + 16, env->aregs[0]);
    store_be32(sc + 20, env->aregs[1]);
    store_be16(sc + 24, static_cast<uint16_t>(full_sr(env)));
    store_be32(sc + 26, env->PC);
    save_units(p + FRAME_SIZE, env);
    if (copy_to_guest(f, p, sizeof p) != 0)
        return false;
    env->aregs[7] = f;
    return true;
}

bool setup_rt_frame(M68kCpuState *env, int sig, uint32_t sp, const GuestSiginfo *info,
                    uint64_t old_mask)
{
    uint32_t f = (sp - RT_FRAME_SIZE) & ~7u;
    unsigned char p[RT_FRAME_SIZE] = {};
    store_be32(p, f + RT_RETCODE);
    store_be32(p + 4, static_cast<uint32_t>(sig));
    store_be32(p + 8, f + RT_INFO);
    store_be32(p + 12, f + RT_UC);
    memcpy(p + RT_RETCODE, RETURN_CODES[1].bytes, RETURN_CODES[1].length);
    GuestSiginfo out;
    memset(&out, 0, sizeof out);
    swap_guest_siginfo(&out, info);
    memcpy(p + RT_INFO, &out, sizeof out);
    store_be32(p + RT_UC, 0);
    store_be32(p + RT_UC + 4, 0);
    store_be32(p + RT_UC_STACK, guest_altstack.sp);
    store_be32(p + RT_UC_STACK + 4, guest_altstack_flags(env->aregs[7]));
    store_be32(p + RT_UC_STACK + 8, guest_altstack.size);
    store_be32(p + RT_UC_VERSION, MCONTEXT_VERSION);
    unsigned char *g = p + RT_UC_GREGS;
    for (int i = 0; i < 8; i++) {
        store_be32(g + 4 * i, env->dregs[i]);
        store_be32(g + 32 + 4 * i, env->aregs[i]);
    }
    store_be32(g + 64, env->PC);
    store_be32(g + 68, full_sr(env));
    save_units(p + RT_UC_RESERVED, env);
    store_guest_mask(p + RT_UC_MASK, p + RT_UC_MASK + 4, old_mask);
    if (copy_to_guest(f, p, sizeof p) != 0)
        return false;
    env->aregs[7] = f;
    return true;
}

// Takes the first queued entry of the lowest deliverable signal; the host
// handler leaves the queue alone meanwhile (begin_queue_change).
// Returns the signal number, 0 when none is deliverable.
int take_pending_signal(GuestTaskState *task, GuestSiginfo *info)
{
    const uint64_t guest_mask = guest_mask_bits();
    begin_queue_change();
    const uint64_t queued = __atomic_load_n(&task->queued_signals, __ATOMIC_RELAXED);
    // A signal stays queued while the guest blocks it, unless it comes from
    // a fault of the guest's own code.
    uint64_t deliverable = queued & ~guest_mask;
    for (uint64_t blocked = queued & guest_mask; blocked; blocked &= blocked - 1) {
        const int sig = __builtin_ctzll(blocked) + 1;
        if (guest_signal_is_forced(&task->sigtab[sig - 1].first->info))
            deliverable |= guest_signal_bit(sig);
    }
    int found = 0;
    if (deliverable) {
        found = __builtin_ctzll(deliverable) + 1;
        SignalSlot *slot = &task->sigtab[found - 1];
        QueuedSignal *e = slot->first;
        *info = e->info;
        slot->first = e->next;
        if (!slot->first) {
            __atomic_fetch_and(&task->queued_signals, ~guest_signal_bit(found), __ATOMIC_RELAXED);
            deliverable &= ~guest_signal_bit(found);
        }
        if (e != &slot->inline_entry) {
            e->next = task->first_free;
            task->first_free = e;
        }
    }
    // Nothing else to deliver under this mask, which the delivery can only
    // add to: the next turns need not look until a new signal or a change of
    // the mask that lets a queued one through says so.
    if (!deliverable)
        task->signal_pending = 0;
    end_queue_change();
    return found;
}

// A SIGSEGV sent by the kernel itself (SI_KERNEL), its answer to a signal
// frame that it cannot write or read back. It is forced as a fault is: the
// guest cannot block or ignore it, either ends the process.
void force_sigsegv(M68kCpuState *env)
{
    uint32_t handler = guest_sigactions[GUEST_SIGSEGV_NUMBER - 1].handler;
    if (handler == GUEST_SIG_IGN || guest_mask_blocks(GUEST_SIGSEGV_NUMBER))
        die_by_signal(GUEST_SIGSEGV_NUMBER);
    GuestSiginfo info;
    memset(&info, 0, sizeof info);
    info.si_signo = GUEST_SIGSEGV_NUMBER;
    info.si_code = GUEST_SI_KERNEL;
    enqueue_guest_signal(env, GUEST_SIGSEGV_NUMBER, &info);
}

bool deliver_one_signal(M68kCpuState *env, GuestTaskState *task);

} // namespace

void deliver_pending_signals(M68kCpuState *env)
{
    GuestTaskState *task = guest_task(env);
    if (!task->signal_pending)
        return;
    // The SIGSEGV forced by a frame that could not be written is delivered
    // before the guest runs again.
    while (!deliver_one_signal(env, task)) {
    }
    guest_mask_restore_after_delivery();
}

namespace {

// false when the signal's frame could not be written and a SIGSEGV was
// forced in its place.
bool deliver_one_signal(M68kCpuState *env, GuestTaskState *task)
{
    GuestSiginfo info;
    int sig = take_pending_signal(task, &info);
    if (!sig)
        return true;
    sig = gdb_report_stop(env, sig);
    if (sig < 1 || sig > GUEST_NSIG)
        return true;
    GuestSigaction *k = &guest_sigactions[sig - 1];
    // A fault of the guest's code that is blocked or ignored cannot be
    // delivered: the kernel ends the process instead of looping on it.
    if (guest_signal_is_forced(&info) && (k->handler == GUEST_SIG_IGN || guest_mask_blocks(sig)))
        die_by_signal(sig);
    if (k->handler == GUEST_SIG_DFL) {
        if (!guest_default_is_harmless(sig))
            die_by_signal(sig);
        if (sig >= 20 && sig <= 22)
            kill(getpid(), SIGSTOP);
        return true;
    }
    if (k->handler == GUEST_SIG_IGN)
        return true;
    if (k->handler == GUEST_SIG_ERR)
        die_by_signal(sig);

    // A call this signal stopped ends with EINTR rather than running again,
    // unless the handler asked for restarts and the call is one Linux
    // restarts. The frame keeps what the handler returns to.
    if (task->interrupted_call != CALL_NOT_INTERRUPTED) {
        if (task->interrupted_call == CALL_RESTART_WITHOUT_HANDLER || !(k->flags & GUEST_SA_RESTART)) {
            env->dregs[0] = static_cast<uint32_t>(-GUEST_EINTR);
            env->PC += 2;
        }
        task->interrupted_call = CALL_NOT_INTERRUPTED;
    }
    // The frame saves the mask from before a sigsuspend that this signal
    // ended, else the current one.
    uint64_t old_mask;
    if (!guest_mask_suspended(&old_mask))
        old_mask = guest_mask_bits();
    uint32_t sp = env->aregs[7];
    if ((k->flags & GUEST_SA_ONSTACK) && guest_altstack_flags(sp) == 0)
        sp = guest_altstack.sp + guest_altstack.size;
    bool ok = (k->flags & GUEST_SA_SIGINFO) ? setup_rt_frame(env, sig, sp, &info, old_mask)
                                             : setup_frame(env, sig, sp, old_mask);
    if (!ok) {
        // The kernel resets SIGSEGV to its default when SIGSEGV's own frame
        // fails, so the process ends.
        if (sig == GUEST_SIGSEGV_NUMBER)
            die_by_signal(GUEST_SIGSEGV_NUMBER);
        force_sigsegv(env);
        return false;
    }
    // Only a delivered signal blocks the action's mask and uses up
    // SA_RESETHAND.
    guest_mask_take_suspended(&old_mask);
    guest_mask_set_bits(guest_mask_bits() | guest_delivery_mask(sig));
    env->PC = k->handler;
    if (k->flags & GUEST_SA_RESETHAND)
        k->handler = GUEST_SIG_DFL;
    return true;
}

} // namespace

// The return code lies on the stack, where the next frame's store throws its
// block away: it is carried out here instead of being translated for each
// signal.
int run_signal_return_code(M68kCpuState *env, uint32_t pc)
{
    for (const ReturnCode &code : RETURN_CODES) {
        unsigned char p[sizeof code.bytes];
        if (!page_code_fetchable(pc, code.length) || copy_from_guest(p, pc, code.length) != 0 ||
            memcmp(p, code.bytes, code.length) != 0)
            continue;
        env->dregs[0] = code.d0;
        env->CC_OP = CC_OP_CCR;
        env->CC_DEST = code.nzvc;
        env->PC = pc + code.length - 2;
        return EXC_TRAP_BASE;
    }
    return -1;
}

// A frame that cannot be read back (for rt_sigreturn also one of another
// version) changes no register, D0 keeps the call number, and forces a
// SIGSEGV.
uint32_t guest_sigreturn(M68kCpuState *env)
{
    uint32_t f = env->aregs[7] - 4;
    unsigned char p[PLAIN_FRAME_TOTAL];
    if (copy_from_guest(p, f, sizeof p) != 0) {
        force_sigsegv(env);
        return env->dregs[0];
    }
    const unsigned char *sc = p + FRAME_SC;
    restore_guest_mask(sc, p + FRAME_EXTRAMASK);
    env->aregs[7] = load_be32(sc + 4);
    env->dregs[1] = load_be32(sc + 12);
    env->aregs[0] = load_be32(sc + 16);
    env->aregs[1] = load_be32(sc + 20);
    restore_ccr(env, load_be16(sc + 24));
    env->PC = load_be32(sc + 26);
    restore_units(env, p + FRAME_SIZE);
    return load_be32(sc + 8);
}

uint32_t guest_rt_sigreturn(M68kCpuState *env)
{
    uint32_t f = env->aregs[7] - 4;
    unsigned char p[RT_FRAME_SIZE];
    if (copy_from_guest(p, f, sizeof p) != 0) {
        force_sigsegv(env);
        return env->dregs[0];
    }
    // The mask is taken before the version is looked at, as the kernel does.
    restore_guest_mask(p + RT_UC_MASK, p + RT_UC_MASK + 4);
    if (load_be32(p + RT_UC_VERSION) != MCONTEXT_VERSION) {
        force_sigsegv(env);
        return env->dregs[0];
    }
    const unsigned char *g = p + RT_UC_GREGS;
    for (int i = 0; i < 8; i++) {
        env->dregs[i] = load_be32(g + 4 * i);
        env->aregs[i] = load_be32(g + 32 + 4 * i);
    }
    env->PC = load_be32(g + 64);
    restore_ccr(env, load_be32(g + 68));
    restore_units(env, p + RT_UC_RESERVED);
    if (guest_sigaltstack(f + RT_UC_STACK, 0, env->aregs[7]) == -14)
        force_sigsegv(env);
    return env->dregs[0];
}
