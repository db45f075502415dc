// POSIX thread wrappers: any failure but trylock's ends the process with
// "zorv: <function>: <reason>".
#pragma once

#include <pthread.h>

extern "C" {

struct ZorvMutex {
    pthread_mutex_t lock;
};

struct ZorvCond {
    pthread_cond_t cond;
};

struct ZorvThread {
    pthread_t thread;
};

enum { ZORV_THREAD_JOINABLE = 0, ZORV_THREAD_DETACHED = 1 };

void zorv_mutex_init(ZorvMutex *mutex);
void zorv_mutex_destroy(ZorvMutex *mutex);
void zorv_mutex_lock(ZorvMutex *mutex);
int zorv_mutex_trylock(ZorvMutex *mutex);
void zorv_mutex_unlock(ZorvMutex *mutex);
void zorv_cond_init(ZorvCond *cond);
void zorv_cond_destroy(ZorvCond *cond);
void zorv_cond_signal(ZorvCond *cond);
void zorv_cond_broadcast(ZorvCond *cond);
void zorv_cond_wait(ZorvCond *cond, ZorvMutex *mutex);
// The new thread starts with every signal blocked.
void zorv_thread_create(ZorvThread *thread, void *(*start_routine)(void *), void *arg, int mode);
void *zorv_thread_join(ZorvThread *thread);
void zorv_thread_get_self(ZorvThread *thread);
bool zorv_thread_is_self(ZorvThread *thread);
[[noreturn]] void zorv_thread_exit(void *retval);
}
