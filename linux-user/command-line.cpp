/*
 * Turns the emulator's options into global settings, driven by one table that the environment
 * pass, the command-line pass and the usage text all walk. Both passes find a row and call its
 * handler, which parses the text and stores the result in a global or passes it to the environment
 * list or the log. Handlers return nothing: bad input or a request for a listing ends the process
 * inside the handler. Since a later call overwrites a plain setting, whichever pass runs last
 * wins.
 */
#include "linux-user/command-line.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "guest-m68k/cpu.h"
#include "linux-user/zorv-settings.h"
#include "util/debug-log.h"
#include "util/envlist.h"

// Each walk over the table stops at the null name, so a new row must go before the last one. Row
// order is also the order in which environment variables take effect. has_argument decides whether
// the parser consumes the next word and which usage layout is printed.
extern "C" const CommandLineOption command_line_options[] = {
    {"h", "", 0, option_help, "", "print this help"},
    {"g", "ZORV_GDB", 1, option_gdb, "port", "wait gdb connection to 'port'"},
    {"L", "ZORV_LD_PREFIX", 1, option_ld_prefix, "path", "set the elf interpreter prefix to 'path'"},
    {"s", "ZORV_STACK_SIZE", 1, option_stack_size, "size", "set the stack size to 'size' bytes"},
    {"cpu", "ZORV_CPU", 1, option_cpu, "model", "select CPU (-cpu help for list)"},
    {"E", "ZORV_SET_ENV", 1, option_set_env, "var=value",
     "sets targets environment variable (see below)"},
    {"U", "ZORV_UNSET_ENV", 1, option_unset_env, "var",
     "unsets targets environment variable (see below)"},
    {"0", "ZORV_ARGV0", 1, option_argv0, "argv0", "forces target process argv[0] to be 'argv0'"},
    {"r", "ZORV_UNAME", 1, option_uname, "uname", "set zorv uname release string to 'uname'"},
    {"B", "ZORV_GUEST_BASE", 1, option_guest_base, "address", "set guest_base address to 'address'"},
    {"R", "ZORV_RESERVED_VA", 1, option_reserved_va, "size",
     "reserve 'size' bytes for guest virtual address space"},
    {"d", "ZORV_LOG", 1, option_log, "options", "activate log"},
    {"D", "ZORV_LOG_FILENAME", 1, option_log_filename, "logfile", "override default logfile location"},
    {"p", "ZORV_PAGESIZE", 1, option_pagesize, "pagesize", "set the host page size to 'pagesize'"},
    {"singlestep", "ZORV_SINGLESTEP", 0, option_singlestep, "", "run in singlestep mode"},
    {"strace", "ZORV_STRACE", 0, option_strace, "", "log system calls"},
    {"version", "ZORV_VERSION", 0, option_version, "", "display version information and exit"},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

namespace {

const char version_line[] = "zorv-m68k version 0.1.0, Copyright (c) 2026 the zorv-m68k developers";

[[noreturn]] void fail(const char *message)
{
    // fputs adds no newline, so each message brings its own.
    fputs(message, stderr);
    exit(1);
}

// Applies set_or_unset to every piece of argument between commas. An empty
// piece, or one the list refuses, prints the usage text.
void apply_env_pieces(const char *argument, int (*set_or_unset)(EnvList *, const char *))
{
    // strsep writes a terminator over each comma, so it works on a copy. It also moves cursor,
    // which ends up null, so copy keeps the start for g_free. "A=1,B=2" gives the calls "A=1" and
    // "B=2"; a value therefore cannot contain a comma. "A=1," ends in an empty piece and prints
    // the usage text.
    char *copy = g_strdup(argument);
    char *cursor = copy;
    while (char *piece = strsep(&cursor, ",")) {
        if (*piece == '\0' || set_or_unset(envlist, piece) != 0)
            print_usage();
    }
    g_free(copy);
}

} // namespace

extern "C" [[noreturn]] void print_usage(void)
{
    puts("usage: zorv-m68k [options] program [arguments...]\n"
         "Linux CPU emulator (compiled for m68k emulation)\n"
         "\n"
         "Options and associated environment variables:\n");

    // Column widths come from the longest name and variable in the table, so a new row needs no
    // layout change.
    int name_width = 0, env_width = 0;
    for (const CommandLineOption *option = command_line_options; option->name; option++) {
        name_width = MAX(name_width, int(strlen(option->name)));
        env_width = MAX(env_width, int(strlen(option->env)));
    }
    printf("%-*s%-*sDescription\n", name_width + 3, "Argument", env_width + 1, "Env-variable");
    for (const CommandLineOption *option = command_line_options; option->name; option++) {
        // Both layouts fill name_width + 3 columns before the variable. With the longest name,
        // "singlestep", that is 13: "-s" takes 2, a space 1, the padded placeholder 9 and a space
        // 1; "-strace" takes a dash, 11 padded columns and a space.
        if (option->has_argument)
            printf("-%s %-*s %-*s %s\n", option->name, name_width - int(strlen(option->name)),
                   option->example, env_width, option->env, option->help);
        else
            printf("-%-*s %-*s %s\n", name_width + 1, option->name, env_width, option->env,
                   option->help);
    }
    // The prefix and stack size are the values at this moment, so "-s 1M -h" shows 1048576.
    printf("\nDefaults:\n"
           "ZORV_LD_PREFIX  = %s\n"
           "ZORV_STACK_SIZE = %ld byte\n"
           "ZORV_LOG        = %s\n",
           interpreter_prefix, long(guest_stack_size), "/tmp/zorv.log");
    puts("\nYou can use -E and -U options or the ZORV_SET_ENV and\n"
         "ZORV_UNSET_ENV environment variables to set and unset\n"
         "environment variables for the target process.\n"
         "It is possible to provide several variables by separating them\n"
         "by commas in getsubopt(3) style. Additionally it is possible to\n"
         "provide the -E and -U options multiple times.\n"
         "The following lines are equivalent:\n"
         "    -E var1=val2 -E var2=val2 -U LD_PRELOAD -U LD_DEBUG\n"
         "    -E var1=val2,var2=val2 -U LD_PRELOAD,LD_DEBUG\n"
         "    ZORV_SET_ENV=var1=val2,var2=val2 ZORV_UNSET_ENV=LD_PRELOAD,LD_DEBUG\n"
         "Note that if you provide several changes to a single variable\n"
         "the last change will stay in effect.");
    exit(1);
}

extern "C" void option_help(const char *)
{
    print_usage();
}

extern "C" void option_gdb(const char *argument)
{
    // Only a whole number from 1 to 65535 names a port.
    char *end;
    // strtol sets errno only on failure; a value left from an earlier call would reject a good
    // port.
    errno = 0;
    long port = strtol(argument, &end, 10);
    // end == argument catches text without digits, and *end catches a tail, as in "1234x".
    if (end == argument || *end != '\0' || errno || port < 1 || port > 65535)
        fail("gdb port must be a number from 1 to 65535\n");
    gdbstub_port = int(port);
}

extern "C" void option_ld_prefix(const char *argument)
{
    interpreter_prefix = g_strdup(argument);
}

extern "C" void option_stack_size(const char *argument)
{
    char *end;
    unsigned long size = strtoul(argument, &end, 0);
    // Zero also covers text that does not start with a number. Base 0 accepts decimal, 0x
    // hexadecimal and leading-0 octal.
    if (size == 0)
        print_usage();
    int shift = 0;
    if (*end == 'M')
        shift = 20;
    else if (*end == 'k' || *end == 'K')
        shift = 10;
    // The guest stack lives in the 32-bit guest space: a size that loses bits
    // in the shift or does not fit 32 bits is refused, not truncated.
    if (size > (0xfffffffful >> shift))
        fail("Stack size too big\n");
    // "8M" passes the check because 8 is at most 0xffffffff >> 20, which is 4095, and gives
    // 8388608; "4096M" is refused.
    guest_stack_size = size << shift;
}

extern "C" void option_cpu(const char *argument)
{
    cpu_model = g_strdup(argument);
    // The listing also appears when the name comes from ZORV_CPU, and the program does not run.
    if (strcmp(cpu_model, "?") == 0 || strcmp(cpu_model, "help") == 0) {
        m68k_cpu_print_models(stdout, fprintf);
        exit(1);
    }
}

extern "C" void option_set_env(const char *argument)
{
    apply_env_pieces(argument, envlist_set);
}

extern "C" void option_unset_env(const char *argument)
{
    apply_env_pieces(argument, envlist_unset);
}

extern "C" void option_argv0(const char *argument)
{
    argv0 = g_strdup(argument);
}

extern "C" void option_uname(const char *argument)
{
    zorv_uname_release = g_strdup(argument);
}

extern "C" void option_guest_base(const char *argument)
{
    guest_base = uintptr_t(strtol(argument, nullptr, 0));
    // Records that an address was given, even when it is 0.
    have_guest_base = 1;
}

extern "C" void option_reserved_va(const char *argument)
{
    // Shift counts of the suffix letters from 'G' to 'k'; 0: not a suffix.
    static constexpr std::array<uint8_t, 'k' - 'G' + 1> suffix_shifts = [] {
        std::array<uint8_t, 'k' - 'G' + 1> shifts{};
        shifts['G' - 'G'] = 30;
        shifts['K' - 'G'] = 10;
        shifts['M' - 'G'] = 20;
        shifts['k' - 'G'] = 10;
        return shifts;
    }();
    char *end;
    unsigned long size = strtoul(argument, &end, 0);
    // The range test keeps the index inside the 37-entry table. Letters in the range without a
    // shift, such as 'T', are refused here; other characters reach the check for leftover text
    // below.
    if (*end >= 'G' && *end <= 'k') {
        int shift = suffix_shifts[*end - 'G'];
        if (shift == 0) {
            fprintf(stderr, "Unrecognised -R size suffix '%s'\n", end);
            exit(1);
        }
        unsigned long shifted = size << shift;
        // Shifting back reveals bits lost off the top: 0x400000000G would wrap to 0. The limit
        // itself is allowed, so "4G" passes and "5G" does not.
        if ((shifted >> shift) != size || shifted > 0x100000000ul)
            fail("Reserved virtual address too big\n");
        size = shifted;
        end++;
    }
    // After an accepted suffix end has moved on, so "1Mb" is refused with "b" in the message.
    if (*end) {
        fprintf(stderr, "Unrecognised -R size suffix '%s'\n", end);
        exit(1);
    }
    reserved_va = size;
}

extern "C" void option_log(const char *argument)
{
    int32_t mask = log_parse_items(argument);
    // A zero mask selects nothing, and the item list is printed instead.
    if (mask) {
        log_set_flags(mask, true);
        return;
    }
    printf("Log items (comma separated):\n");
    for (const LogItem *item = cpu_log_items; item->mask; item++)
        printf("%-10s %s\n", item->name, item->help);
    exit(1);
}

extern "C" void option_log_filename(const char *argument)
{
    log_set_file_name(argument);
}

extern "C" void option_pagesize(const char *argument)
{
    long size = long(int32_t(strtol(argument, nullptr, 10)));
    zorv_host_page_size = (unsigned long)size;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 6144 & 6143 is
    // 4096. Zero would pass that test, so it is checked separately.
    if (zorv_host_page_size == 0 || (zorv_host_page_size & (zorv_host_page_size - 1)) != 0)
        fail("page size must be a power of two\n");
}

// The argument is ignored: it is null from the command line and the variable's value from the
// environment.
extern "C" void option_singlestep(const char *)
{
    singlestep = 1;
}

extern "C" void option_strace(const char *)
{
    do_strace = 1;
}

extern "C" void option_version(const char *)
{
    puts(version_line);
    // Status 0, unlike the usage text and the CPU and log listings, which exit with 1.
    exit(0);
}

extern "C" void apply_environment_options(void)
{
    // The E row precedes the U row, so ZORV_UNSET_ENV is applied after ZORV_SET_ENV.
    for (const CommandLineOption *option = command_line_options; option->name; option++) {
        if (option->env[0] == '\0')
            continue;
        if (const char *value = getenv(option->env))
            option->handler(value);
    }
}

extern "C" int parse_command_line(int argc, char **argv)
{
    int index = 1;
    for (;;) {
        if (index >= argc)
            print_usage();
        const char *word = argv[index];
        // The first word without a dash ends the options, and later words are left alone. For "-s
        // 8M -strace prog -x" the result is 4, the index of "prog".
        if (word[0] != '-')
            return index;
        index++;
        // "--" lets the program name itself start with a dash.
        if (strcmp(word, "--") == 0) {
            if (index >= argc)
                print_usage();
            return index;
        }
        const CommandLineOption *option = command_line_options;
        // Names must match whole, so "-s8M" finds no row and prints the usage text, as does a lone
        // "-".
        while (option->name && strcmp(option->name, word + 1) != 0)
            option++;
        if (!option->name)
            print_usage();
        if (option->has_argument) {
            if (index >= argc)
                print_usage();
            // The next word is taken as it is, even if it starts with a dash.
            option->handler(argv[index++]);
        } else {
            option->handler(nullptr);
        }
    }
}
