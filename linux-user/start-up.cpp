/*
 * Gathers the settings a guest starts with and builds the vectors handed to it. read_settings
 * comes first: it fills the shared envlist, puts host-derived defaults in place, applies the
 * options and rejects combinations that cannot work, ending the process with status 1.
 * build_guest_environ consumes envlist, so it runs once and after read_settings. build_guest_argv
 * needs the program index that read_settings returned.
 */
#include "linux-user/start-up.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include "linux-user/command-line.h"
#include "linux-user/zorv-settings.h"
#include "util/debug-log.h"
#include "util/envlist.h"

extern char **environ;

namespace {

void build_guest_environment_list()
{
    envlist = envlist_create();
    if (!envlist) {
        fprintf(stderr, "Unable to allocate envlist\n");
        exit(1);
    }
    for (char **variable = environ; *variable; variable++)
        envlist_set(envlist, *variable);
}

void take_stack_size_from_host_limit()
{
    struct rlimit limit;
    // The cast accepts a limit that survives truncation to a signed 32-bit number: 8 MiB is taken,
    // while 4 GiB truncates to 0, differs from the original and leaves guest_stack_size as it was.
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur == rlim_t(int32_t(limit.rlim_cur)))
        guest_stack_size = limit.rlim_cur;
}

// Combinations of settings that no single option can judge.
void check_settings()
{
    if (reserved_va != 0 && guest_stack_size >= reserved_va) {
        fprintf(stderr,
                "Stack size 0x%lx does not fit the reserved guest address space of 0x%lx "
                "bytes\n",
                guest_stack_size, reserved_va);
        exit(1);
    }
    // Without a reservation a given guest base would map the guest over
    // whatever the host has there.
    if (have_guest_base && reserved_va == 0) {
        fprintf(stderr, "A guest base (-B) needs a reserved guest address space (-R above 0)\n");
        exit(1);
    }
}

} // namespace

int read_settings(int argc, char **argv)
{
    build_guest_environment_list();
    take_stack_size_from_host_limit();
    cpu_model = nullptr;
    log_set_file_name("/tmp/zorv.log");
    // Only the log file named last is opened, once every option is read.
    log_hold_open(true);
    apply_environment_options();
    int program = parse_command_line(argc, argv);
    check_settings();
    log_hold_open(false);
    return program;
}

char **build_guest_environ()
{
    char **guest_environ = envlist_to_environ(envlist, nullptr);
    envlist_free(envlist);
    envlist = nullptr;
    return guest_environ;
}

void read_mmap_min_addr()
{
    FILE *file = fopen("/proc/sys/vm/mmap_min_addr", "r");
    if (!file)
        return;
    unsigned long value;
    if (fscanf(file, "%lu", &value) == 1) {
        mmap_min_addr = value;
        log_printf("host mmap_min_addr=0x%lx\n", mmap_min_addr);
    }
    fclose(file);
}

char **build_guest_argv(int argc, char **argv, int program)
{
    int count = argc - program;
    char **guest_argv = static_cast<char **>(calloc(size_t(count) + 1, sizeof(char *)));
    if (!guest_argv) {
        fprintf(stderr, "Unable to allocate memory for target_argv\n");
        exit(1);
    }
    // With argc 5, program 2 and argv0 set, slot 0 takes argv0, slots 1 and 2 take words 3 and 4,
    // and slot 3 stays null from calloc as the terminator.
    int i = 0;
    if (argv0)
        guest_argv[i++] = strdup(argv0);
    for (int word = program + (argv0 ? 1 : 0); word < argc; word++)
        guest_argv[i++] = strdup(argv[word]);
    return guest_argv;
}
