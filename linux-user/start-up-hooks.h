// Small hooks of start-up that other subsystems call.
#pragma once

extern "C" {
// printf to standard error, for the system-call trace and the system-call
// layer's warnings.
void log_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Around a host fork. In the child, after_fork hands the debugger stub over.
void before_fork(void);
// Around walks of the CPU list; the list is not locked in this build.
void lock_cpu_list(void);
void unlock_cpu_list(void);
// Before a core dump of the fatal-signal path; nothing to stop in this build.
void stop_other_tasks(void);
}
