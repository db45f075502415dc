// The debugger connection: listening and accepting, packet framing in both
// directions and the stop, exit and kill reports.
//
// All reports take one process-wide lock, so that two guest threads reporting
// at once take turns on the one connection. The lock is recursive: a File-I/O
// request serves its reply through the stop report, and a packet's completion
// may report again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "engine/cpu-registry.h"
#include "engine/translation-cache.h"
#include "gdbstub/gdbstub-internal.h"

GdbStubState *gdbserver_state;
pthread_mutex_t gdb_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int sstep_flags = SSTEP_ENABLE | SSTEP_NOIRQ | SSTEP_NOTIMER;

namespace {

// A debugger that keeps answering "-" gets the packet this many times, then
// the stub goes on as if it had been acknowledged.
constexpr int GDB_MAX_SENDS = 8;

bool connection_open(const GdbStubState *s) { return s != nullptr && s->fd >= 0; }

// The debugger went away: close our end and let the guest run free of the
// debugger's breakpoints and single steps, on every CPU.
void gdb_connection_lost(GdbStubState *s)
{
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    s->input_length = s->input_position = 0;
    gdb_remove_all_breakpoints();
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        cpu_watchpoints_clear(cpu, BREAKPOINT_DEBUGGER);
        cpu_set_single_step(cpu, 0);
    }
}

// What a stop returns once the debugger is gone: a stop the debugger made
// (its breakpoint or single step) is its own SIGTRAP, which must not reach
// the guest; any other signal goes on to the guest.
int signal_without_debugger(const M68kCpuState *env, int sig, bool debugger_stop)
{
    constexpr int GUEST_SIGTRAP = 5;
    if (debugger_stop || (sig == GUEST_SIGTRAP && env->exception_index == EXIT_DEBUG))
        return 0;
    return sig;
}

// Waits for the connection to become readable (or writable).
void gdb_wait(int fd, short events)
{
    pollfd p{fd, events, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// The next byte from the debugger, waiting for it; -1 once the connection is
// gone.
int gdb_next_byte(GdbStubState *s)
{
    while (s->input_position == s->input_length) {
        if (s->fd < 0)
            return -1;
        ssize_t n = recv(s->fd, s->input, sizeof s->input, 0);
        if (n > 0) {
            s->input_length = static_cast<int>(n);
            s->input_position = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            gdb_wait(s->fd, POLLIN);
        } else {
            gdb_connection_lost(s);
        }
    }
    return s->input[s->input_position++];
}

// A checksum digit; anything that is not one counts as 0.
int checksum_digit(int c) { return gdb_hex_digit(c) < 0 ? 0 : gdb_hex_digit(c); }

void gdb_receive_byte(GdbStubState *s, uint8_t ch)
{
    switch (s->state) {
    case RS_IDLE:
        // Acknowledgements and anything outside a packet are ignored.
        if (ch == '$') {
            s->line_buf_index = 0;
            s->state = RS_GETLINE;
        }
        break;
    case RS_GETLINE:
        if (ch == '#') {
            s->state = RS_CHKSUM1;
        } else if (s->line_buf_index >= GDB_PACKET_SIZE - 1) {
            s->state = RS_IDLE; // too long: dropped
        } else {
            s->line_buf[s->line_buf_index++] = static_cast<char>(ch);
        }
        break;
    case RS_CHKSUM1:
        s->line_buf[s->line_buf_index] = '\0';
        s->line_csum = checksum_digit(ch) << 4;
        s->state = RS_CHKSUM2;
        break;
    case RS_CHKSUM2: {
        s->line_csum |= checksum_digit(ch);
        unsigned sum = 0;
        for (int i = 0; i < s->line_buf_index; i++)
            sum += static_cast<uint8_t>(s->line_buf[i]);
        if (s->line_csum != static_cast<int>(sum & 0xff)) {
            gdb_send_all(s->fd, "-", 1);
            s->state = RS_IDLE;
        } else {
            gdb_send_all(s->fd, "+", 1);
            s->state = gdb_execute_packet(s, s->line_buf);
        }
        break;
    }
    default:
        s->state = RS_IDLE;
    }
}

// Serves packets until one resumes the guest: 0, or -1 when the connection
// was lost. Bytes after the resuming packet wait for the next stop.
int gdb_serve_until_resumed(GdbStubState *s)
{
    s->state = RS_IDLE;
    s->running_state = 0;
    while (!s->running_state) {
        int c = gdb_next_byte(s);
        if (c < 0)
            return -1;
        gdb_receive_byte(s, static_cast<uint8_t>(c));
        if (s->fd < 0)
            return -1;
    }
    return 0;
}

int listen_on(int family, const sockaddr *address, socklen_t length, bool report)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (report)
            perror("socket");
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, address, length) < 0) {
        if (report)
            perror("bind");
        close(fd);
        return -1;
    }
    if (listen(fd, 0) < 0) {
        if (report)
            perror("listen");
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Writes everything; 0, or -1 when the connection refused it. MSG_NOSIGNAL: a
// debugger that went away must not raise SIGPIPE, which would reach the guest.
extern "C" int gdb_send_all(int fd, const void *data, size_t length)
{
    auto *p = static_cast<const uint8_t *>(data);
    while (length > 0 && fd >= 0) {
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            gdb_wait(fd, POLLOUT);
        } else {
            return -1;
        }
    }
    return length == 0 ? 0 : -1;
}

extern "C" int gdb_send_packet_binary(GdbStubState *s, const uint8_t *data, int length)
{
    if (length > GDB_PACKET_SIZE)
        length = GDB_PACKET_SIZE;
    uint8_t *p = s->last_packet;
    *p++ = '$';
    memcpy(p, data, static_cast<size_t>(length));
    p += length;
    unsigned sum = 0;
    for (int i = 0; i < length; i++)
        sum += data[i];
    static const char hex[] = "0123456789abcdef";
    *p++ = '#';
    *p++ = static_cast<uint8_t>(hex[(sum >> 4) & 0xf]);
    *p++ = static_cast<uint8_t>(hex[sum & 0xf]);
    s->last_packet_len = static_cast<int>(p - s->last_packet);

    for (int sends = 1;; sends++) {
        if (s->fd < 0)
            return -1;
        if (gdb_send_all(s->fd, s->last_packet, static_cast<size_t>(s->last_packet_len)) <
            0) {
            gdb_connection_lost(s);
            return -1;
        }
        for (;;) {
            int reply = gdb_next_byte(s);
            if (reply < 0)
                return -1;
            if (reply == '+')
                return 0;
            if (reply == '$') {
                // The debugger went on to its next packet: take ours as received.
                s->input_position--;
                return 0;
            }
            if (reply == '-')
                break;
            // Anything else is not an answer to this packet.
        }
        if (sends >= GDB_MAX_SENDS)
            return 0;
    }
}

extern "C" int gdb_send_packet(GdbStubState *s, const char *text)
{
    return gdb_send_packet_binary(s, reinterpret_cast<const uint8_t *>(text),
                                  static_cast<int>(strlen(text)));
}

extern "C" int gdb_stub_start(int port)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listeners[2];
    listeners[0] = listen_on(AF_INET, reinterpret_cast<sockaddr *>(&v4), sizeof v4, true);
    if (listeners[0] < 0)
        return -1;
    // IPv6 loopback too, for a debugger that resolves "localhost" to ::1; a
    // host without it (or with the port taken there) is served on IPv4 only.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    listeners[1] = listen_on(AF_INET6, reinterpret_cast<sockaddr *>(&v6), sizeof v6, false);

    pollfd waiting[2] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}};
    int count = listeners[1] >= 0 ? 2 : 1;
    int fd = -1;
    for (;;) {
        if (poll(waiting, static_cast<nfds_t>(count), -1) >= 0) {
            int which = (waiting[0].revents & POLLIN) ? 0 : 1;
            fd = accept4(listeners[which], nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                break;
        }
        if (errno != EINTR) {
            perror("accept");
            break;
        }
    }
    // One debugger only: nobody else may connect afterwards.
    close(listeners[0]);
    if (listeners[1] >= 0)
        close(listeners[1]);
    if (fd < 0)
        return 0;

    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto *s = g_new0(GdbStubState, 1);
    s->fd = fd;
    s->c_cpu = first_cpu;
    s->g_cpu = first_cpu;
    gdb_has_xml = 0;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    gdbserver_state = s;
    return 0;
}

extern "C" int gdb_connected(void) { return connection_open(gdbserver_state) ? 1 : 0; }

namespace {

// Serves one stop of env's thread, which serves the debugger now.
int serve_stop(GdbStubState *s, M68kCpuState *env, int sig, bool debugger_stop)
{
    GdbLockGuard guard;
    if (!connection_open(s))
        return signal_without_debugger(env, sig, debugger_stop);
    cpu_set_single_step(env, 0);
    // Breakpoints may change while stopped; the next translations must see them.
    tb_flush_all(env);
    // The stopping thread is the one the debugger looks at and resumes.
    s->c_cpu = env;
    s->g_cpu = env;
    s->resume_alone = nullptr;
    if (sig != 0) {
        char buf[32];
        snprintf(buf, sizeof buf, "T%02xthread:%02x;", gdb_signal_from_guest(sig),
                 env->cpu_index + 1);
        if (gdb_send_packet(s, buf) < 0)
            return signal_without_debugger(env, sig, debugger_stop);
    }
    // The debugger went away: the guest's own signal is not lost.
    if (gdb_serve_until_resumed(s) < 0)
        return signal_without_debugger(env, sig, debugger_stop);
    int result = s->signal;
    s->signal = 0;
    return result;
}

} // namespace

extern "C" int gdb_report_stop_made(M68kCpuState *env, int sig, bool debugger_stop)
{
    GdbStubState *s = gdbserver_state;
    if (!s)
        return sig;
    if (!connection_open(s))
        return signal_without_debugger(env, sig, debugger_stop);
    gdb_stop_enter(env);
    int result = serve_stop(s, env, sig, debugger_stop);
    gdb_stop_leave(env);
    return result;
}

extern "C" int gdb_report_stop(M68kCpuState *env, int sig) { return gdb_report_stop_made(env, sig, false); }

namespace {

// A report that ends the run (exit or death): one packet, no packets served.
void report_end(const char *format, int value)
{
    GdbStubState *s = gdbserver_state;
    if (!connection_open(s))
        return;
    GdbLockGuard guard;
    char buf[8];
    snprintf(buf, sizeof buf, format, value);
    if (connection_open(s))
        gdb_send_packet(s, buf);
}

} // namespace

extern "C" void gdb_report_exit(M68kCpuState *env, int code) { report_end("W%02x", code & 0xff); }

extern "C" void gdb_report_killed(M68kCpuState *env, int sig)
{
    report_end("X%02x", sig == 0 ? 0 : gdb_signal_from_guest(sig));
}

extern "C" void gdb_stub_after_fork(M68kCpuState *env)
{
    // The child is single-threaded now; the parent's holder of the lock (if
    // any) does not exist here.
    pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    gdb_lock = fresh;
    gdb_run_control_after_fork();
    GdbStubState *s = gdbserver_state;
    if (!s)
        return;
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    s->input_length = s->input_position = 0;
    cpu_breakpoints_clear(env, BREAKPOINT_DEBUGGER);
    cpu_watchpoints_clear(env, BREAKPOINT_DEBUGGER);
    // A fork made while the debugger was stepping must not stop the child.
    cpu_set_single_step(env, 0);
}

extern "C" void gdb_select_cpu(M68kCpuState *env)
{
    GdbStubState *s = gdbserver_state;
    if (!s)
        return;
    s->c_cpu = env;
    s->g_cpu = env;
}

extern "C" void gdb_remove_all_breakpoints(void)
{
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu)
        cpu_breakpoints_clear(cpu, BREAKPOINT_DEBUGGER);
}
