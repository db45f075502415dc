/*
 * Defines process-wide settings with their start-up defaults; those without an initializer begin
 * as zero or null through static storage.
 */
#include "linux-user/zorv-settings.h"

extern "C" {
unsigned long guest_stack_size = 8ul * 1024 * 1024;
int have_guest_base;
const char *interpreter_prefix = "/usr/gnemul/zorv-m68k";
const char *zorv_uname_release = "";
const char *argv0;
const char *cpu_model;
int gdbstub_port;
int do_strace;
const char *filename;
const char *exec_path;
EnvList *envlist;
M68kCpuState *thread_env;
unsigned long mmap_min_addr;
}
