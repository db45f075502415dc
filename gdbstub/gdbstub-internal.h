// The stub's own state and the pieces its files share.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "gdbstub/gdbstub.h"

constexpr int GDB_PACKET_SIZE = 4096;       // largest packet body we send or accept
constexpr int GDB_MAX_MEMORY_READ = 2048;   // its hex fills a whole reply
constexpr int GDB_MAX_MEMORY_WRITE = 2047;  // its hex and header fit the line buffer
constexpr int GDB_CORE_REGISTERS = 18;      // D0-D7, A0-A7, SR, PC
constexpr int GDB_FILE_IO_TEXT_SIZE = 256;

// Value of a hex digit of either case, -1 for any other character.
inline int gdb_hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum GdbReceiveState {
    RS_IDLE = 1,
    RS_GETLINE = 2,
    RS_CHKSUM1 = 3,
    RS_CHKSUM2 = 4,
};

// Debugger step flags (the qzorv.sstep query): what a single step does.
enum {
    SSTEP_ENABLE = 0x1,
    SSTEP_NOIRQ = 0x2,
    SSTEP_NOTIMER = 0x4,
};

struct GdbStubState {
    M68kCpuState *c_cpu;             // the CPU that c, s and resumption act on
    M68kCpuState *g_cpu;             // the CPU whose registers and memory packets reach
    M68kCpuState *query_cpu;         // next CPU of a thread-list query
    int state;                       // GdbReceiveState
    char line_buf[GDB_PACKET_SIZE];  // body of the packet being received
    int line_buf_index;
    int line_csum;
    uint8_t last_packet[GDB_PACKET_SIZE + 4]; // "$" body "#" two digits
    int last_packet_len;
    int signal;                      // guest signal to deliver on resumption
    int fd;                          // the connection, -1 once closed
    int running_state;               // set by a packet that resumes the guest
    M68kCpuState *resume_alone;      // the one thread a resumption lets run, or null for all
    uint8_t input[256];              // bytes received and not yet taken
    int input_length;
    int input_position;
    char syscall_buf[GDB_FILE_IO_TEXT_SIZE];
    GdbFileIoCompletion current_syscall_cb;
};

extern GdbStubState *gdbserver_state;

// Held by every report: guest threads take turns on the one connection. It is
// recursive, since a File-I/O request serves its reply through a stop report.
extern pthread_mutex_t gdb_lock;
struct GdbLockGuard {
    GdbLockGuard() { pthread_mutex_lock(&gdb_lock); }
    ~GdbLockGuard() { pthread_mutex_unlock(&gdb_lock); }
    GdbLockGuard(const GdbLockGuard &) = delete;
    GdbLockGuard &operator=(const GdbLockGuard &) = delete;
};
extern int sstep_flags;
extern int gdb_has_xml;
extern int gdb_num_g_regs;
extern int gdb_file_io_mode;

enum {
    GDB_SYS_UNKNOWN = 0,
    GDB_SYS_ENABLED = 1,
    GDB_SYS_DISABLED = 2,
};

extern "C" {
int gdb_execute_packet(GdbStubState *s, const char *line_buf);
int gdb_send_packet(GdbStubState *s, const char *text);
int gdb_send_packet_binary(GdbStubState *s, const uint8_t *data, int length);
int gdb_send_all(int fd, const void *data, size_t length);
void gdb_remove_all_breakpoints(void);
void gdb_bytes_to_hex(char *out, const uint8_t *bytes, int length);
void gdb_hex_to_bytes(uint8_t *out, const char *text, int length);
int gdb_escape_binary(uint8_t *out, const uint8_t *data, int length);
// The assembled "target.xml" (built on first use) or a built-in document by
// name; null when there is none.
const char *gdb_target_document(const char *annex, size_t annex_length);
// The calling thread becomes the one that serves the debugger, once no other
// does and the debugger lets it run; the other threads stop. Nested calls of
// that thread count. Leaving resumes the threads the debugger resumed.
void gdb_stop_enter(M68kCpuState *env);
void gdb_stop_leave(M68kCpuState *env);
void gdb_run_control_after_fork(void);
// gdb_report_stop; a stop the debugger made (debugger_stop) gives the guest no
// signal once the debugger is gone.
int gdb_report_stop_made(M68kCpuState *env, int sig, bool debugger_stop);
// Hands a File-I/O reply ("F" packet body after the F) to the waiting request.
void gdb_file_io_reply(GdbStubState *s, const char *text);
}
