#include "linux-user/start-up-hooks.h"

#include <cstdarg>
#include <cstdio>

#include "gdbstub/gdbstub.h"
#include "linux-user/mmap.h"
#include "linux-user/zorv-settings.h"

extern "C" void log_stderr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

extern "C" void before_fork(void) {}

extern "C" void after_fork(int child)
{
    if (child)
        gdb_stub_after_fork(thread_env);
}

extern "C" void lock_cpu_list(void) {}
extern "C" void unlock_cpu_list(void) {}
// Before a core is written: the dying thread takes the mapping lock and never
// gives it back (a mapping call in progress ends first), so that no other
// guest thread changes a mapping, or the page flags that describe it, while
// the mappings are walked and dumped and the process ends.
extern "C" void stop_other_tasks(void) { lock_guest_mmap(); }
