// Initialisation of a guest task's record.
#include "linux-user/task-state.h"

#include <unistd.h>

// Marks the task used and chains its signal-queue entries into a free list in array order, ending
// in null; set_task_tid fills only a zero tid.
void init_task(GuestTaskState *task)
{
    task->used = 1;
    task->queued_signals = 0;
    task->first_free = &task->sigqueue_pool[0];
    for (int i = 0; i < SIGNAL_QUEUE_POOL - 1; i++)
        task->sigqueue_pool[i].next = &task->sigqueue_pool[i + 1];
    task->sigqueue_pool[SIGNAL_QUEUE_POOL - 1].next = nullptr;
}

void set_task_tid(GuestTaskState *task)
{
    if (task->tid == 0)
        task->tid = static_cast<int32_t>(getpid());
}
