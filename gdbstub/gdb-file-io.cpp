// File-I/O requests to the debugger: the "F" request packet, serving the
// debugger while it carries the call out, and its "F" reply.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gdbstub/gdbstub-internal.h"

namespace {

// GDB's File-I/O error number for an input/output error: what a request gets
// when the debugger goes away before answering it.
constexpr uint32_t GDB_FILE_IO_EIO = 5;

// A hex number with an optional minus sign, as the F reply writes them.
uint64_t parse_signed_hex(const char **p)
{
    bool negative = **p == '-';
    if (negative)
        (*p)++;
    uint64_t v = 0;
    for (; gdb_hex_digit(**p) >= 0; (*p)++)
        v = (v << 4) | static_cast<uint64_t>(gdb_hex_digit(**p));
    return negative ? 0 - v : v;
}

// Appends formatted text without ever passing end (which stays a NUL).
void append(char **cursor, char *end, const char *format, ...)
{
    if (*cursor >= end)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(*cursor, static_cast<size_t>(end - *cursor + 1), format, args);
    va_end(args);
    if (n > 0)
        *cursor += n < end - *cursor ? n : end - *cursor;
}

void complete_request(GdbStubState *s, uint32_t result, uint32_t error)
{
    GdbFileIoCompletion completion = s->current_syscall_cb;
    s->current_syscall_cb = nullptr;
    if (completion)
        completion(s->c_cpu, result, error);
}

} // namespace

extern "C" int gdb_forwards_file_io(void)
{
    if (gdb_file_io_mode == GDB_SYS_UNKNOWN)
        gdb_file_io_mode = gdbserver_state ? GDB_SYS_ENABLED : GDB_SYS_DISABLED;
    return gdb_file_io_mode == GDB_SYS_ENABLED;
}

namespace {

void send_request(GdbStubState *s, GdbFileIoCompletion completion, const char *format,
                  va_list args)
{
    GdbLockGuard guard;
    s->current_syscall_cb = completion;

    char *cursor = s->syscall_buf;
    char *end = s->syscall_buf + sizeof s->syscall_buf - 1;
    *cursor++ = 'F';
    for (const char *f = format; *f;) {
        if (*f != '%') {
            if (cursor < end)
                *cursor++ = *f;
            f++;
            continue;
        }
        f++;
        if (f[0] == 'x') {
            append(&cursor, end, "%08x", va_arg(args, uint32_t));
            f++;
        } else if (f[0] == 'l' && f[1] == 'x') {
            append(&cursor, end, "%" PRIx64, va_arg(args, uint64_t));
            f += 2;
        } else if (f[0] == 's') {
            uint32_t address = va_arg(args, uint32_t);
            uint32_t length = va_arg(args, uint32_t);
            append(&cursor, end, "%08x/%x", address, length);
            f++;
        } else {
            fprintf(stderr, "gdbstub: Bad syscall format string '%s'\n", f);
            if (*f)
                f++;
        }
    }
    *cursor = '\0';

    if (s->fd >= 0 && gdb_send_packet(s, s->syscall_buf) == 0)
        gdb_report_stop(s->c_cpu, 0);
    // The debugger went away without answering: the request failed.
    if (s->current_syscall_cb)
        complete_request(s, static_cast<uint32_t>(-1), GDB_FILE_IO_EIO);
}

} // namespace

extern "C" void gdb_file_io_request(GdbFileIoCompletion completion, const char *format, ...)
{
    GdbStubState *s = gdbserver_state;
    if (!s)
        return;
    // The other threads stop first, as for any stop, then the connection is ours.
    M68kCpuState *env = s->c_cpu;
    gdb_stop_enter(env);
    va_list args;
    va_start(args, format);
    send_request(s, completion, format, args);
    va_end(args);
    gdb_stop_leave(env);
}

// F result[,errno[,C]]
extern "C" void gdb_file_io_reply(GdbStubState *s, const char *p)
{
    uint32_t result = static_cast<uint32_t>(parse_signed_hex(&p));
    uint32_t error = 0;
    bool interrupted = false;
    if (*p == ',') {
        p++;
        error = static_cast<uint32_t>(parse_signed_hex(&p));
        if (p[0] == ',' && p[1] == 'C')
            interrupted = true;
    }
    complete_request(s, result, error);
    if (interrupted)
        gdb_send_packet(s, "T02");
    else
        s->running_state = 1;
}
