// Error reporting with a location stack.
#define ZORV_ASSERT_SOURCE "zorv-error"
#include "util/error-report.h"

#include <cstdio>
#include <cstring>
#include <glib.h>

#include "util/zorv-assert.h"

// Bottom of the location stack. Its prev stays null, so loc_pop refuses to remove it and cur_loc
// always has a record to point to.
static Location std_loc = {LOC_NONE, 0, nullptr, nullptr};
static Location *cur_loc = &std_loc;
static const char *progname;

extern "C" {

Monitor *cur_mon;

int monitor_current_is_json(void) { return 0; }

void monitor_print_va(Monitor *mon, const char *fmt, va_list ap) {}

void monitor_set_error(Monitor *mon, ZError *zerror) {}

void error_vprintf(const char *fmt, va_list ap)
{
    if (cur_mon)
        monitor_print_va(cur_mon, fmt, ap);
    else
        vfprintf(stderr, fmt, ap);
}

void error_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    error_vprintf(fmt, ap);
    va_end(ap);
}

// monitor_current_is_json returns 0 here, so this prints the same as error_printf.
void error_printf_unless_zmp(const char *fmt, ...)
{
    if (monitor_current_is_json())
        return;
    va_list ap;
    va_start(ap, fmt);
    error_vprintf(fmt, ap);
    va_end(ap);
}

void error_set_progname(const char *argv0)
{
    const char *slash = strrchr(argv0, '/');
    // Points into argv0, which must outlive the reports; /usr/bin/zorv gives zorv.
    progname = slash ? slash + 1 : argv0;
}

const char *error_get_progname(void) { return progname; }

void error_print_loc(void)
{
    const char *sep = "";
    if (!cur_mon && progname) {
        fprintf(stderr, "%s:", progname);
        sep = " ";
    }
    switch (cur_loc->kind) {
    case LOC_CMDLINE: {
        const char *const *argp = static_cast<const char *const *>(cur_loc->ptr);
        for (int i = 0; i < cur_loc->num; i++) {
            error_printf("%s%s", sep, argp[i]);
            sep = " ";
        }
        error_printf(": ");
        break;
    }
    case LOC_FILE:
        error_printf("%s:", static_cast<const char *>(cur_loc->ptr));
        if (cur_loc->num)
            error_printf("%d:", cur_loc->num);
        error_printf(" ");
        break;
    default:
        error_printf("%s", sep);
        break;
    }
}

void error_report(const char *fmt, ...)
{
    error_print_loc();
    va_list ap;
    va_start(ap, fmt);
    error_vprintf(fmt, ap);
    va_end(ap);
    error_printf("\n");
}

Location *loc_push_restore(Location *loc)
{
    // A non-null prev marks a record that is already stacked; pushing it again would overwrite its
    // link.
    zorv_assert(!loc->prev);
    loc->prev = cur_loc;
    cur_loc = loc;
    return loc;
}

Location *loc_push_none(Location *loc)
{
    loc->kind = LOC_NONE;
    return loc_push_restore(loc);
}

Location *loc_pop(Location *loc)
{
    zorv_assert(cur_loc == loc && loc->prev);
    cur_loc = loc->prev;
    // Marks the record as off the stack, so that it can be pushed again.
    loc->prev = nullptr;
    return loc;
}

void loc_save(Location *loc)
{
    *loc = *cur_loc;
    // The copy is not on the stack, and loc_restore and loc_push_restore both insist on a null
    // prev.
    loc->prev = nullptr;
}

void loc_restore(Location *loc)
{
    zorv_assert(!loc->prev);
    // Only the contents of the top record are replaced. Its own link must survive the struct copy,
    // or the records below would be lost.
    Location *prev = cur_loc->prev;
    *cur_loc = *loc;
    cur_loc->prev = prev;
}

void loc_set_none(void) { cur_loc->kind = LOC_NONE; }

void loc_set_cmdline(char **argv, int idx, int cnt)
{
    cur_loc->kind = LOC_CMDLINE;
    cur_loc->num = cnt;
    cur_loc->ptr = argv + idx;
}

void loc_set_file(const char *fname, int lno)
{
    // A null fname keeps the present file name and updates just the line, so the record must
    // already be a file location.
    zorv_assert(fname || cur_loc->kind == LOC_FILE);
    cur_loc->kind = LOC_FILE;
    cur_loc->num = lno;
    if (fname)
        cur_loc->ptr = fname;
}
}
