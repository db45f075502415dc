// fork, vfork and clone: one operation, do_fork. A clone that shares memory
// and joins the caller's thread group is a guest thread; a vfork, or a clone
// without CLONE_VM, is a host fork, whose child continues in the same CPU
// loop with the call's result 0. A process that shares memory without being
// a thread is refused: as a host thread it could not be waited for and would
// share what it asked not to, and as a host process sharing memory it would
// share the emulator's own state (translation cache, thread-local CPU, C
// library locks) with a process it cannot synchronise with.
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/cpu-registry.h"
#include "engine/translation-cache.h"
#include "gdbstub/gdbstub.h"

#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

namespace {

constexpr uint32_t GUEST_CSIGNAL = 0xff;
constexpr uint32_t GUEST_CLONE_VM = 0x100;
constexpr uint32_t GUEST_CLONE_VFORK = 0x4000;
constexpr uint32_t GUEST_CLONE_THREAD = 0x10000;
constexpr uint32_t GUEST_SIGCHLD = 17;
// Requests that need the guest's tid pointers or TLS value, which this
// layer does not pass on.
constexpr uint32_t GUEST_CLONE_POINTER_FLAGS = 0x80000 | 0x100000 | 0x200000 | 0x1000000;

// What a new thread needs until it runs; it reports its host thread id.
struct ThreadStart {
    M68kCpuState *cpu;
    sem_t started;
    pid_t tid;
};

void *clone_thread_entry(void *arg)
{
    ThreadStart *start = static_cast<ThreadStart *>(arg);
    M68kCpuState *cpu = start->cpu;
    guest_task(cpu)->tid = static_cast<int32_t>(gettid());
    start->tid = guest_task(cpu)->tid;
    sem_post(&start->started);
    run_cpu_loop(cpu);
}

// A guest thread: a copy of the calling CPU on its own host thread (made by
// the host C library, so that the host's own thread state is its own),
// sharing the guest memory and the loaded-image records.
int clone_guest_thread(M68kCpuState *env, uint32_t flags, uint32_t newsp)
{
    if (flags & GUEST_CLONE_POINTER_FLAGS)
        return -22;
    GuestTaskState *parent = guest_task(env);
    GuestTaskState *task = static_cast<GuestTaskState *>(calloc(1, sizeof(GuestTaskState)));
    M68kCpuState *cpu = task ? gdb_clone_cpu(env) : nullptr;
    if (!cpu) {
        free(task);
        errno = ENOMEM;
        return -1;
    }
    init_task(task);
    if (newsp)
        cpu->aregs[7] = newsp;
    cpu->dregs[0] = 0;
    cpu->task_state = task;
    task->image = parent->image;
    task->request = parent->request;

    ThreadStart start;
    start.cpu = cpu;
    sem_init(&start.started, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    note_guest_thread_started();
    pthread_t thread;
    int r = pthread_create(&thread, &attr, clone_thread_entry, &start);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        note_guest_thread_ended();
        sem_destroy(&start.started);
        errno = r;
        return -1;
    }
    while (sem_wait(&start.started) != 0)
        ;
    sem_destroy(&start.started);
    return start.tid;
}

// In the child of a fork only the calling thread lives on: the other CPUs
// leave the CPU list (a full flush would wait for them forever) and this one
// becomes the first CPU, which host signals are queued on.
void forget_other_threads(M68kCpuState *env)
{
    first_cpu = env;
    env->next_cpu = nullptr;
    thread_env = env;
    note_guest_fork_child();
}

// A child that ends with a signal other than SIGCHLD, or with none, is what
// Linux calls a clone child: only a wait with __WCLONE or __WALL sees it, and
// its parent gets the signal it was given. The C library's fork always asks
// for SIGCHLD, so such a child comes from the raw call (which, unlike fork,
// runs no fork handlers of the C library: another host thread holding one of
// its locks at this moment would leave it held in the child).
pid_t fork_process(uint32_t guest_signal)
{
    if (guest_signal == GUEST_SIGCHLD)
        return fork();
    if (guest_signal > 64) {
        errno = EINVAL;
        return -1;
    }
    int host_signal = guest_signal ? guest_signal_to_host(static_cast<int>(guest_signal)) : 0;
    return static_cast<pid_t>(syscall(SYS_clone, static_cast<unsigned long>(host_signal), nullptr,
                                      nullptr, nullptr, 0));
}

uint32_t fork_result(int r) { return r == -1 ? host_result_to_guest(-1) : static_cast<uint32_t>(r); }

uint32_t sys_fork(SyscallFrame &f) { return fork_result(do_fork(f.cpu, GUEST_SIGCHLD, 0)); }

uint32_t sys_vfork(SyscallFrame &f)
{
    return fork_result(do_fork(f.cpu, GUEST_CLONE_VFORK | GUEST_CLONE_VM | GUEST_SIGCHLD, 0));
}

uint32_t sys_clone(SyscallFrame &f) { return fork_result(do_fork(f.cpu, f.a1, f.a2)); }

} // namespace

int do_fork(M68kCpuState *env, uint32_t flags, uint32_t newsp)
{
    // A vfork is carried out as a fork: the parent does not wait.
    if (flags & GUEST_CLONE_VFORK)
        flags &= ~(GUEST_CLONE_VFORK | GUEST_CLONE_VM);
    if (flags & GUEST_CLONE_VM) {
        if (!(flags & GUEST_CLONE_THREAD))
            return -22;
        return clone_guest_thread(env, flags, newsp);
    }
    if (flags & ~GUEST_CSIGNAL)
        return -22;
    before_fork();
    // The mapping and translation locks are held across the fork so that no
    // other guest thread holds them in the child, where that thread does not
    // exist (the mapping lock first, as everywhere).
    lock_guest_mmap();
    tb_lock_acquire();
    pid_t pid = fork_process(flags & GUEST_CSIGNAL);
    tb_lock_release();
    unlock_guest_mmap();
    if (pid != 0) {
        after_fork(0);
        return pid;
    }
    forget_other_threads(env);
    if (newsp)
        env->aregs[7] = newsp;
    env->dregs[0] = 0;
    after_fork(1);
    return 0;
}

void register_fork_calls(SyscallHandler *t)
{
    t[2] = sys_fork;
    t[120] = sys_clone;
    t[190] = sys_vfork;
}
