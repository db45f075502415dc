#include "linux-user/start-up-hooks.h"

#include <cstdarg>
#include <cstdio>

extern "C" void log_stderr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

extern "C" void before_fork(void) {}
extern "C" void lock_cpu_list(void) {}
extern "C" void unlock_cpu_list(void) {}
extern "C" void stop_other_tasks(void) {}
