// The option table of zorv-m68k and its two passes: the environment pass (every
// option whose environment variable is set) and the command-line pass.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*OptionHandler)(const char *argument);

struct CommandLineOption {
    const char *name; // without the leading "-"
    const char *env;  // environment variable; empty for "h"
    uint8_t has_argument;
    OptionHandler handler; // gets the argument, the variable's value, or null
    const char *example;   // argument placeholder of the usage text
    const char *help;
};

// 17 rows in usage order, then an all-zero row.
extern const CommandLineOption command_line_options[];

void option_help(const char *argument);
void option_gdb(const char *argument);
void option_ld_prefix(const char *argument);
void option_stack_size(const char *argument);
void option_cpu(const char *argument);
void option_set_env(const char *argument);
void option_unset_env(const char *argument);
void option_argv0(const char *argument);
void option_uname(const char *argument);
void option_guest_base(const char *argument);
void option_reserved_va(const char *argument);
void option_log(const char *argument);
void option_log_filename(const char *argument);
void option_pagesize(const char *argument);
void option_singlestep(const char *argument);
void option_strace(const char *argument);
void option_version(const char *argument);

// The usage text on standard output; exits with status 1.
[[noreturn]] void print_usage(void);

// Calls the handler of every option whose environment variable is set, in
// table order; presence counts, not the value.
void apply_environment_options(void);
// Runs the handlers of the options in argv and returns the index of the guest
// program word; anything else prints the usage text.
int parse_command_line(int argc, char **argv);
}
