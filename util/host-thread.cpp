// POSIX thread wrappers.
#include "util/host-thread.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Takes the error number as an argument because pthread functions return it instead of setting
// errno.
[[noreturn]] static void error_exit(int err, const char *msg)
{
    fprintf(stderr, "zorv: %s: %s\n", msg, strerror(err));
    abort();
}

static void check(int err, const char *msg)
{
    if (err)
        error_exit(err, msg);
}

extern "C" {

// Makes an error-checking mutex: a second lock by the owner, or an unlock by another thread,
// returns an error that check turns into an abort instead of a silent hang or corruption.
void zorv_mutex_init(ZorvMutex *mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    const int err = pthread_mutex_init(&mutex->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    check(err, __func__);
}

void zorv_mutex_destroy(ZorvMutex *mutex) { check(pthread_mutex_destroy(&mutex->lock), __func__); }

void zorv_mutex_lock(ZorvMutex *mutex) { check(pthread_mutex_lock(&mutex->lock), __func__); }

// Returns the raw result: 0 when the lock was taken, EBUSY when it is already held, even by the
// caller.
int zorv_mutex_trylock(ZorvMutex *mutex) { return pthread_mutex_trylock(&mutex->lock); }

void zorv_mutex_unlock(ZorvMutex *mutex) { check(pthread_mutex_unlock(&mutex->lock), __func__); }

void zorv_cond_init(ZorvCond *cond) { check(pthread_cond_init(&cond->cond, nullptr), __func__); }

void zorv_cond_destroy(ZorvCond *cond) { check(pthread_cond_destroy(&cond->cond), __func__); }

void zorv_cond_signal(ZorvCond *cond) { check(pthread_cond_signal(&cond->cond), __func__); }

void zorv_cond_broadcast(ZorvCond *cond) { check(pthread_cond_broadcast(&cond->cond), __func__); }

// The caller must hold the mutex and retest its condition in a loop, since a wait can wake without
// a signal.
void zorv_cond_wait(ZorvCond *cond, ZorvMutex *mutex)
{
    check(pthread_cond_wait(&cond->cond, &mutex->lock), __func__);
}

void zorv_thread_create(ZorvThread *thread, void *(*start_routine)(void *), void *arg, int mode)
{
    pthread_attr_t attr;
    check(pthread_attr_init(&attr), __func__);
    if (mode == ZORV_THREAD_DETACHED)
        check(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED), __func__);
    // A new thread inherits its creator's signal mask, so all signals are blocked around
    // pthread_create and the creator's own mask is put back afterwards.
    sigset_t set, oldset;
    sigfillset(&set);
    pthread_sigmask(SIG_SETMASK, &set, &oldset);
    const int err = pthread_create(&thread->thread, &attr, start_routine, arg);
    pthread_sigmask(SIG_SETMASK, &oldset, nullptr);
    pthread_attr_destroy(&attr);
    // Checked last, so that the mask is already restored when a failure is reported.
    check(err, __func__);
}

void *zorv_thread_join(ZorvThread *thread)
{
    void *ret = nullptr;
    check(pthread_join(thread->thread, &ret), __func__);
    return ret;
}

void zorv_thread_get_self(ZorvThread *thread) { thread->thread = pthread_self(); }

bool zorv_thread_is_self(ZorvThread *thread)
{
    return pthread_equal(pthread_self(), thread->thread);
}

void zorv_thread_exit(void *retval) { pthread_exit(retval); }
}
