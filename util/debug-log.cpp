/*
 * Keeps one debug log stream whose state follows the log mask: a mask change opens or closes it, a
 * rename closes and reopens it, and a hold puts the opening off. Each of these opens through
 * log_set_flags, so buffering and append mode are decided in one place. Item names become mask
 * bits by a scan of the item table. The print functions write through the same stream pointer and
 * do nothing while it is null.
 */
#include "util/debug-log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

extern "C" {
int32_t zorv_loglevel;
FILE *zorv_logfile;

// Rows follow the listing order, not the bit order: cpu (0x100) stands before pcall (0x40). The
// scans stop at mask 0, so a new row must go above the last one and have a non-zero mask.
const LogItem cpu_log_items[] = {
    {LOG_ITEM_OUT_ASM, "out_asm", "show generated host assembly code for each compiled TB"},
    {LOG_ITEM_IN_ASM, "in_asm", "show target assembly code for each compiled TB"},
    {LOG_ITEM_OP, "op", "show micro ops for each compiled TB"},
    {LOG_ITEM_OP_OPT, "op_opt",
     "show micro ops (x86 only: before eflags optimization) and\nafter liveness analysis"},
    {LOG_ITEM_INT, "int", "show interrupts/exceptions in short format"},
    {LOG_ITEM_EXEC, "exec", "show trace before each executed TB (lots of logs)"},
    {LOG_ITEM_CPU, "cpu", "show CPU state before block translation"},
    {LOG_ITEM_PCALL, "pcall", "x86 only: show protected mode far calls/returns/exceptions"},
    {LOG_ITEM_CPU_RESET, "cpu_reset", "x86 only: show CPU state before CPU resets"},
    {LOG_ITEM_IOPORT, "ioport", "show all i/o ports accesses"},
    {LOG_ITEM_UNIMP, "unimp", "log unimplemented functionality"},
    {0, nullptr, nullptr},
};
}

namespace {

const char *log_file_name = "/tmp/zorv.log";
// Set by an open in the default-buffer mode: every later open appends.
bool log_append;
char log_own_buffer[4096];

bool log_held;
bool log_held_own_buffer;

[[noreturn]] void log_open_failed(const char *reason)
{
    if (reason)
        fprintf(stderr, "%s: %s\n", log_file_name, reason);
    else
        perror(log_file_name);
    _exit(1);
}

// Opens the log file without following a symbolic link, creating it private to
// the user, and refuses anything but a regular file that the user owns (the
// default name lies in a world-writable directory). Truncates only after the
// checks, unless appending.
FILE *log_open_file(bool append)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                (append ? O_APPEND : 0);
    int fd = open(log_file_name, flags, 0600);
    if (fd < 0)
        log_open_failed(nullptr);
    struct stat st;
    // Checks the open descriptor, not the path, so the name cannot come to mean another file
    // between check and use.
    if (fstat(fd, &st) != 0)
        log_open_failed(nullptr);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        log_open_failed("not a regular file owned by the user");
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        log_open_failed(nullptr);
    if (!append && ftruncate(fd, 0) != 0)
        log_open_failed(nullptr);
    FILE *stream = fdopen(fd, append ? "a" : "w");
    if (!stream)
        log_open_failed(nullptr);
    return stream;
}

void log_vprint(const char *format, va_list args)
{
    vfprintf(zorv_logfile, format, args);
}

} // namespace

extern "C" void log_printf(const char *format, ...)
{
    if (!zorv_logfile)
        return;
    va_list args;
    va_start(args, format);
    log_vprint(format, args);
    va_end(args);
}

extern "C" void log_printf_mask(int32_t mask, const char *format, ...)
{
    if (!(mask & zorv_loglevel) || !zorv_logfile)
        return;
    va_list args;
    va_start(args, format);
    log_vprint(format, args);
    va_end(args);
}

extern "C" void log_set_flags(int32_t mask, bool own_buffer)
{
    zorv_loglevel = mask;
    // Under a hold the stream is left as it is, even for mask 0; log_hold_open passes the recorded
    // values back in here on release.
    if (log_held) {
        log_held_own_buffer = own_buffer;
        return;
    }
    if (mask && !zorv_logfile) {
        zorv_logfile = log_open_file(log_append);
        if (own_buffer) {
            setvbuf(zorv_logfile, log_own_buffer, _IOLBF, sizeof log_own_buffer);
        } else {
            setvbuf(zorv_logfile, nullptr, _IOLBF, 0);
            // Turning the log off and on again then adds to the old text instead of truncating it.
            log_append = true;
        }
    }
    if (!mask && zorv_logfile) {
        fclose(zorv_logfile);
        zorv_logfile = nullptr;
    }
}

extern "C" void log_set_file_name(const char *name)
{
    log_file_name = g_strdup(name);
    if (zorv_logfile) {
        fclose(zorv_logfile);
        zorv_logfile = nullptr;
    }
    // The null pointer set above makes log_set_flags open the new name; with mask 0 it opens
    // nothing.
    log_set_flags(zorv_loglevel, false);
}

extern "C" int32_t log_parse_items(const char *list)
{
    // "in_asm,cpu" gives 0x2 | 0x100 = 0x102 and "all" gives 0x7ff; "cpu," ends in an empty item,
    // which matches no row, and gives 0.
    int32_t mask = 0;
    const char *item = list;
    for (;;) {
        const char *end = strchr(item, ',');
        size_t length = end ? size_t(end - item) : strlen(item);
        if (length == 3 && memcmp(item, "all", 3) == 0) {
            for (const LogItem *row = cpu_log_items; row->mask; row++)
                mask |= row->mask;
        } else {
            const LogItem *row = cpu_log_items;
            // Lengths are compared first, so "op" does not match "op_opt" and memcmp stays inside
            // both strings.
            while (row->mask && !(strlen(row->name) == length && memcmp(row->name, item, length) == 0))
                row++;
            if (!row->mask)
                return 0;
            mask |= row->mask;
        }
        if (!end)
            return mask;
        item = end + 1;
    }
}

extern "C" void log_hold_open(bool hold)
{
    if (log_held == hold)
        return;
    // Changed before the call below, which would otherwise only record the mask again and open
    // nothing.
    log_held = hold;
    if (!hold)
        log_set_flags(zorv_loglevel, log_held_own_buffer);
}
