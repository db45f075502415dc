// Human-readable error messages with a location prefix. The "where" (a slice
// of the command line, or a file and line) is kept on a stack of Location
// records so that a parser can push its own, report against it and pop it.
// Errors that travel as structured values are ZError values carrying the
// location at which they were made (zobject/zerror.h). There is no monitor in
// this program, so every message goes to standard error.
//
// The report and print functions are printf-like: outside text must be passed
// as an argument, never as the format.
#pragma once

#include <cstdarg>

#include "util/error.h"

extern "C" {

typedef enum LocationKind {
    LOC_NONE = 0,
    LOC_CMDLINE = 1,
    LOC_FILE = 2,
} LocationKind;

struct Location {
    int32_t kind;
    int32_t num;          // argument count for LOC_CMDLINE, line for LOC_FILE (0: none)
    const void *ptr;      // first argument (LOC_CMDLINE) or file name (LOC_FILE), not copied
    Location *prev;       // null when not on the stack
};

struct Monitor;
// The current monitor; never set in this program.
extern Monitor *cur_mon;

struct ZError;

void error_vprintf(const char *fmt, va_list ap) G_GNUC_PRINTF(1, 0);
void error_printf(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
void error_printf_unless_zmp(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
void error_print_loc(void);
void error_report(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
void error_set_progname(const char *argv0);
const char *error_get_progname(void);

Location *loc_push_restore(Location *loc);
Location *loc_push_none(Location *loc);
Location *loc_pop(Location *loc);
void loc_save(Location *loc);
void loc_restore(Location *loc);
void loc_set_none(void);
void loc_set_cmdline(char **argv, int idx, int cnt);
void loc_set_file(const char *fname, int lno);

int monitor_current_is_json(void);
void monitor_print_va(Monitor *mon, const char *fmt, va_list ap) G_GNUC_PRINTF(2, 0);
void monitor_set_error(Monitor *mon, ZError *zerror);

}
