// Start-up steps of `main` that read the settings and prepare the guest's
// argument and environment vectors.
#pragma once

// Creates envlist from the host environment, takes the guest stack size from
// the host stack limit, applies the options of the environment and then of the
// command line, and checks their combination; opens the log once all are read.
// Returns the index of the guest program word.
int read_settings(int argc, char **argv);

// The guest's environment from envlist, newest entry first; envlist is freed.
char **build_guest_environ();

// mmap_min_addr from the host's /proc/sys/vm/mmap_min_addr, when readable.
void read_mmap_min_addr();

// The guest's argv: the program word and the words after it, or with -0 argv0
// in place of the program word; null-terminated, never freed.
char **build_guest_argv(int argc, char **argv, int program);
