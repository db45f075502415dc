// The stub's pieces that a guest program cannot reach yet: File-I/O requests
// and replies, the choice of File-I/O forwarding, register-set numbering,
// signal numbers in reports and resumptions. The debugger is the other end of
// a socket pair: its bytes are written before the stub reads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "engine/cpu-registry.h"
#include "gdbstub/gdbstub-internal.h"
#include "guest-m68k/cpu.h"
#include "util/init-registry.h"

namespace {

// Returns one CPU shared by the tests that call this, built on the first call by the static's
// initialiser. What a test leaves in it (breakpoints, single stepping, exception_index) is still
// there for the next, so tests clean up after themselves. It is null if the model cannot be
// created, which callers assert against.
M68kCpuState *fpu_cpu()
{
    static M68kCpuState *env = [] {
        run_init_callbacks(INIT_KIND_TYPES);
        M68kCpuState *cpu = m68k_cpu_create("cfv4e");
        if (cpu)
            gdb_add_cpu_register_sets(cpu);
        return cpu;
    }();
    return env;
}

// Wraps a body as a remote-protocol packet: "$", the body, "#", and the byte sum modulo 256 as two
// lowercase hex digits. For "OK", 0x4f + 0x4b = 0x9a, giving "$OK#9a".
std::string frame(const std::string &body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char digits[3];
    snprintf(digits, sizeof digits, "%02x", sum & 0xff);
    return "$" + body + "#" + digits;
}

// Global because the completion callback is a plain function whose arguments carry no pointer to
// the test.
struct Completion {
    int calls = 0;
    M68kCpuState *env = nullptr;
    uint32_t result = 0, error = 0;
} completion;

void record_completion(M68kCpuState *env, uint32_t result, uint32_t error)
{
    // Counted rather than flagged, so that a request completed twice shows; the other fields keep
    // the last call's values.
    completion.calls++;
    completion.env = env;
    completion.result = result;
    completion.error = error;
}

// Gives each test a fresh connected stub over a socket pair. A test queues the debugger's bytes,
// calls the stub on the same thread, then drains what it wrote, so every ack and answer the stub
// will wait for must be queued before the call.
class StubOverSocket : public ::testing::Test {
  protected:
    void SetUp() override
    {
        env = fpu_cpu();
        ASSERT_NE(env, nullptr);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // stub_sent reads until nothing is left; on a blocking socket its last read would hang.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        peer = fds[1];
        state = g_new0(GdbStubState, 1);
        state->fd = fds[0];
        state->c_cpu = state->g_cpu = env;
        gdbserver_state = state;
        completion = Completion{};
    }
    // Either end may already be closed: the stub sets fd to -1 when it drops the connection, and
    // tests that close peer set it to -1 themselves. The global pointer is cleared before the
    // state it points to is freed.
    void TearDown() override
    {
        if (state->fd >= 0)
            close(state->fd);
        if (peer >= 0)
            close(peer);
        gdbserver_state = nullptr;
        g_free(state);
    }
    void debugger_sends(const std::string &bytes)
    {
        // A failed ASSERT leaves this helper alone; the test that called it goes on.
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Drains the socket, so each call returns what the stub wrote since the previous one, acks
    // included.
    std::string stub_sent()
    {
        std::string all;
        char buf[8192];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    M68kCpuState *env = nullptr;
    GdbStubState *state = nullptr;
    int peer = -1;
};

TEST_F(StubOverSocket, FileIoRequestAndItsReply)
{
    // The debugger acknowledges the request, answers it, and then acks nothing more.
    debugger_sends("+" + frame("F-1,2"));
    // %s takes two arguments, an address and a length, and prints them as 00001000/6; %x pads to
    // eight digits. The reply "F-1,2" means result -1 and errno 2, and the final "+" expected
    // below is the stub's ack of that reply.
    gdb_file_io_request(record_completion, "open,%s,%x,%x", 0x1000u, 6u, 0u, 0x1a4u);
    EXPECT_EQ(stub_sent(), frame("Fopen,00001000/6,00000000,000001a4") + "+");
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.env, env);
    EXPECT_EQ(completion.result, 0xffffffffu);
    EXPECT_EQ(completion.error, 2u);
    EXPECT_EQ(state->current_syscall_cb, nullptr);
}

TEST_F(StubOverSocket, FileIoReplyWithCtrlCStopsBeforeResuming)
{
    // The ",C" in the reply reports a Ctrl-C. The stub then sends a stop with signal 2 and waits
    // again, so an ack for that stop and a "c" to resume are queued too.
    debugger_sends("+" + frame("F5,0,C") + "+" + frame("c"));
    gdb_file_io_request(record_completion, "write,%x,%x,%x", 1u, 0x2000u, 5u);
    EXPECT_EQ(stub_sent(), frame("Fwrite,00000001,00002000,00000005") + "+" + frame("T02") + "+");
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.result, 5u);
    EXPECT_EQ(completion.error, 0u);
}

TEST_F(StubOverSocket, FileIoFormats)
{
    debugger_sends("+" + frame("F10"));
    // %lx reads a 64-bit argument, so the value passed through the variable arguments must have
    // that width.
    gdb_file_io_request(record_completion, "lseek,%x,%lx,%x", 3u, uint64_t{0x100000000}, 0u);
    EXPECT_EQ(stub_sent(), frame("Flseek,00000003,100000000,00000000") + "+");
    // Numbers in replies are hex: F10 is 16.
    EXPECT_EQ(completion.result, 16u);

    debugger_sends("+" + frame("F0"));
    gdb_file_io_request(record_completion, "rename,%s,%s", 0x10u, 3u, 0x20u, 4u);
    EXPECT_EQ(stub_sent(), frame("Frename,00000010/3,00000020/4") + "+");

    // An unknown conversion is reported and skipped.
    testing::internal::CaptureStderr();
    debugger_sends("+" + frame("F0"));
    // %q takes no argument, so the 7 goes to the %x after it, and the request keeps an empty field
    // in its place.
    gdb_file_io_request(record_completion, "isatty,%q,%x", 7u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gdbstub: Bad syscall format string 'q,%x'\n");
    EXPECT_EQ(stub_sent(), frame("Fisatty,,00000007") + "+");

    // The expansion stops at the end of the 256-byte request text.
    std::string lengthy(300, 'a');
    debugger_sends("+" + frame("F0"));
    gdb_file_io_request(record_completion, (lengthy + "%x").c_str(), 1u);
    // "F" and 254 letters make 255 characters, which with the terminating NUL fill the 256 bytes;
    // the %x is not reached.
    EXPECT_EQ(stub_sent(), frame("F" + lengthy.substr(0, 254)) + "+");
}

TEST_F(StubOverSocket, FileIoRequestFailsWhenTheDebuggerIsGone)
{
    close(peer);
    peer = -1;
    gdb_file_io_request(record_completion, "close,%x", 4u);
    // The callback still runs once on failure, so a guest waiting for its result gets -1 and an
    // error.
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.result, 0xffffffffu);
    EXPECT_EQ(completion.error, 5u); // EIO
    EXPECT_EQ(gdb_connected(), 0);
}

TEST_F(StubOverSocket, FileIoGoesToTheDebuggerUntilItDetaches)
{
    EXPECT_EQ(gdb_forwards_file_io(), 1);
    EXPECT_EQ(gdb_forwards_file_io(), 1);
    // The ack for the "OK" below. The packet itself goes straight to gdb_execute_packet, past the
    // framing, so the stub sends no "+" of its own.
    debugger_sends("+");
    gdb_execute_packet(state, "D");
    EXPECT_EQ(stub_sent(), frame("OK"));
    EXPECT_EQ(state->running_state, 1);
    EXPECT_EQ(gdb_forwards_file_io(), 0);
}

// There is no fixture here: completion is not reset, and the counts below need it to be zero on
// entry.
TEST(FileIoMode, WithoutADebuggerAtTheFirstQuestionItStaysNative)
{
    EXPECT_EQ(gdb_forwards_file_io(), 0);
    GdbStubState later{};
    // Zero would be a valid descriptor; -1 stands for no connection.
    later.fd = -1;
    gdbserver_state = &later;
    EXPECT_EQ(gdb_forwards_file_io(), 0);
    // A stub whose debugger is gone fails the request; without a stub nothing happens.
    gdb_file_io_request(record_completion, "close,%x", 4u);
    EXPECT_EQ(completion.calls, 1);
    // later lives on this stack frame, so the global must let go of it before the test returns.
    gdbserver_state = nullptr;
    gdb_file_io_request(record_completion, "close,%x", 4u);
    EXPECT_EQ(completion.calls, 1);
}

// Reports carry GDB's signal numbers, not the guest's: guest 10 becomes 30, sent as "T1e", and
// guest 200 becomes 143, sent as "T8f".
TEST_F(StubOverSocket, SignalsInReports)
{
    struct Case {
        int guest;
        const char *stop;
    };
    // SIGSEGV, SIGUSR1, SIGBUS, a real-time signal, one GDB has no number for.
    for (Case c : std::vector<Case>{{11, "T0bthread:01;"},
                                             {10, "T1ethread:01;"},
                                             {7, "T0athread:01;"},
                                             {33, "T2dthread:01;"},
                                             {200, "T8fthread:01;"}}) {
        debugger_sends("+" + frame("c"));
        // Zero means that the guest resumes without a signal, as the plain "c" asks.
        EXPECT_EQ(gdb_report_stop(env, c.guest), 0) << c.guest;
        EXPECT_EQ(stub_sent(), frame(c.stop) + "+") << c.guest;
    }
    debugger_sends("+");
    // The exit status is cut to its low byte, so 256 is reported as 00. Exit and kill reports need
    // an ack but no resume command.
    gdb_report_exit(env, 256);
    EXPECT_EQ(stub_sent(), frame("W00"));
    debugger_sends("+");
    gdb_report_killed(env, 11);
    EXPECT_EQ(stub_sent(), frame("X0b"));
}

// Two guest threads stopping at once take turns: the debugger sees whole
// packets only, and answers each stop.
TEST_F(StubOverSocket, ThreadsReportingAtOnceTakeTurns)
{
    constexpr int stops_per_thread = 40;
    std::vector<std::string> seen;
    std::thread debugger([&] {
        std::string pending;
        while (seen.size() < 2 * stops_per_thread) {
            pollfd p{peer, POLLIN, 0};
            // Ten seconds of silence end this thread instead of blocking it for good.
            if (poll(&p, 1, 10000) <= 0)
                return;
            char buf[256];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                return;
            pending.append(buf, static_cast<size_t>(n));
            size_t hash;
            // A packet is complete once both checksum digits after the "#" have arrived. For
            // "$c#63" the "#" is at 2 and 2 + 2 < 5 holds; one byte fewer and the loop waits for
            // more.
            while ((hash = pending.find('#')) != std::string::npos && hash + 2 < pending.size()) {
                std::string packet = pending.substr(0, hash + 3);
                pending.erase(0, hash + 3);
                // The stub's ack of the previous "c" arrives in front of the next packet.
                while (!packet.empty() && packet[0] == '+')
                    packet.erase(0, 1);
                // The debugger thread alone touches seen until it is joined, so no lock is needed.
                seen.push_back(packet);
                std::string answer = "+" + frame("c");
                if (write(peer, answer.data(), answer.size()) < 0)
                    return;
            }
        }
    });
    auto stopper = [&](int sig) {
        for (int i = 0; i < stops_per_thread; i++)
            EXPECT_EQ(gdb_report_stop(env, sig), 0);
    };
    std::thread first(stopper, 11);
    std::thread second(stopper, 10);
    first.join();
    second.join();
    debugger.join();
    ASSERT_EQ(seen.size(), 2u * stops_per_thread);
    int segv = 0, usr1 = 0;
    for (const std::string &packet : seen) {
        // A packet mixed from two threads would equal neither text, and the counts would fall
        // short of 40 each.
        segv += packet == frame("T0bthread:01;");
        usr1 += packet == frame("T1ethread:01;");
    }
    EXPECT_EQ(segv, stops_per_thread);
    EXPECT_EQ(usr1, stops_per_thread);
}

TEST_F(StubOverSocket, SignalsOnResumption)
{
    struct Case {
        const char *packet;
        int guest;
    };
    for (Case c : std::vector<Case>{{"C1e", 10},
                                    {"C0b", 11},
                                    {"C07", 0},   // GDB's SIGEMT: no guest counterpart
                                    {"C97", 0},   // beyond GDB's numbers
                                    {"vCont;C1e", 10},
                                    {"vCont;S0a:1", 7},
                                    {"vCont;c;S0a", 0},
                                    {"c", 0}}) {
        // -1 tells a signal set to 0 by the packet from one the stub left alone.
        state->signal = -1;
        state->running_state = 0;
        gdb_execute_packet(state, c.packet);
        // C and S carry GDB's number in hex, translated back for the guest: 1e is 30, guest 10. In
        // "vCont;c;S0a" the first action decides, so no signal is passed.
        EXPECT_EQ(state->signal, c.guest) << c.packet;
        EXPECT_EQ(state->running_state, 1) << c.packet;
    }
    // The S action switches stepping on in the shared CPU.
    cpu_set_single_step(env, 0);
}

TEST_F(StubOverSocket, LostConnectionKeepsTheSignalAndTheBreakpointsGo)
{
    ASSERT_EQ(cpu_breakpoint_add(env, 0x1000, BREAKPOINT_DEBUGGER, nullptr), 0);
    // Same address without the debugger flag: this one must outlive the connection.
    ASSERT_EQ(cpu_breakpoint_add(env, 0x1000, 0, nullptr), 0);
    close(peer);
    peer = -1;
    // Not a debug stop, so the signal 5 below counts as the guest's own and is handed back for
    // delivery.
    env->exception_index = -1;
    EXPECT_EQ(gdb_report_stop(env, 5), 5);
    EXPECT_EQ(gdb_connected(), 0);
    EXPECT_EQ(gdb_report_stop(env, 10), 10);
    // -2 shows that no breakpoint with the debugger's flag is left, while the guest's own is still
    // there to be removed, which also cleans the shared CPU.
    EXPECT_EQ(cpu_breakpoint_remove_at(env, 0x1000, BREAKPOINT_DEBUGGER), -2);
    EXPECT_EQ(cpu_breakpoint_remove_at(env, 0x1000, 0), 0);
}

TEST_F(StubOverSocket, LostConnectionAtTheDebuggersOwnStopLetsTheGuestRunFree)
{
    // A debug stop (breakpoint or step) finds the debugger gone: its SIGTRAP
    // is the debugger's, not the guest's, and the step is switched off.
    ASSERT_EQ(cpu_breakpoint_add(env, 0x1000, BREAKPOINT_DEBUGGER, nullptr), 0);
    cpu_set_single_step(env, SSTEP_ENABLE);
    close(peer);
    peer = -1;
    env->exception_index = EXIT_DEBUG;
    EXPECT_EQ(gdb_report_stop(env, 5), 0);
    EXPECT_EQ(env->breakpoints.first, nullptr);
    EXPECT_EQ(env->single_step_flags, 0u);
    // The same holds when the connection was already gone before the stop.
    EXPECT_EQ(gdb_report_stop(env, 5), 0);
    // A signal of the guest's own is delivered as before.
    EXPECT_EQ(gdb_report_stop(env, 11), 11);
    env->exception_index = -1;
    // The same number is now delivered: exception_index decides whose SIGTRAP it is, not the
    // signal.
    EXPECT_EQ(gdb_report_stop(env, 5), 5);
}

TEST_F(StubOverSocket, ForkedChildRunsFree)
{
    ASSERT_EQ(cpu_breakpoint_add(env, 0x2000, BREAKPOINT_DEBUGGER, nullptr), 0);
    cpu_set_single_step(env, SSTEP_ENABLE);
    // Called here without a real fork; it closes the stub's descriptor, and peer is left for
    // TearDown.
    gdb_stub_after_fork(env);
    EXPECT_EQ(gdb_connected(), 0);
    EXPECT_EQ(state->fd, -1);
    EXPECT_EQ(env->breakpoints.first, nullptr);
    EXPECT_EQ(env->single_step_flags, 0u);
    EXPECT_EQ(gdb_report_stop(env, 5), 5);
}

TEST(SignalNumbers, EveryGuestSignalSurvivesTheRoundTrip)
{
    // All but SIGSTKFLT, which GDB has no number for.
    for (int sig = 1; sig <= 64; sig++) {
        if (sig != 16) {
            EXPECT_EQ(gdb_signal_to_guest(gdb_signal_from_guest(sig)), sig) << sig;
        }
    }
    // The same 143 that stands for guest 200 in the stop reports.
    EXPECT_EQ(gdb_signal_from_guest(16), 143);
    // Numbers without a guest counterpart or outside the table, -1 included, become 0, which means
    // no signal.
    for (int gdb : {7, 29, 33, 44, 76, 142, 150, 151, -1})
        EXPECT_EQ(gdb_signal_to_guest(gdb), 0) << gdb;
}

TEST(RegisterSets, NumberedAfterTheCoreRegistersOfEachCpu)
{
    M68kCpuState *first = fpu_cpu();
    ASSERT_NE(first, nullptr);
    testing::internal::CaptureStderr();
    M68kCpuState *second = m68k_cpu_create("cfv4e");
    ASSERT_NE(second, nullptr);
    gdb_add_cpu_register_sets(second);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (M68kCpuState *env : {first, second}) {
        ASSERT_NE(env->debug_register_sets, nullptr);
        // Numbering starts over for each CPU: the second one's set is at 18 too, not at 29 after
        // the first one's.
        EXPECT_EQ(env->debug_register_sets->base_reg, 18);
        EXPECT_EQ(env->debug_register_sets->num_regs, 11);
    }
    // 18 core registers and the 11 of the FPU set, numbered 18 to 28.
    EXPECT_EQ(gdb_num_g_regs, 29);

    second->fregs[0] = 0x4004000000000000ull;
    uint8_t buf[8];
    EXPECT_EQ(gdb_read_guest_register(second, buf, 18), 8);
    // Registers are sent in the guest's big-endian order, highest byte first.
    EXPECT_EQ(buf[0], 0x40);
    EXPECT_EQ(buf[1], 0x04);
    EXPECT_EQ(gdb_read_guest_register(second, buf, 26), 4); // fpcontrol
    EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
    // The return value is the register's size in bytes; 29 is one past the last, hence 0.
    EXPECT_EQ(gdb_read_guest_register(second, buf, 29), 0);

    // The same set again: nothing. A set whose expected number is taken: an error.
    gdb_add_register_set(second, m68k_fpu_gdb_read_register, m68k_fpu_gdb_write_register, 11,
                         "cf-fp.xml", 18);
    EXPECT_EQ(second->debug_register_sets->next, nullptr);
    testing::internal::CaptureStderr();
    gdb_add_register_set(second, m68k_fpu_gdb_read_register, m68k_fpu_gdb_write_register, 3,
                         "extra.xml", 18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Bad gdb register numbering for 'extra.xml'\nExpected 18 got 29\n");
    // Despite the error the set is added, at the next free number, 18 + 11 = 29. It shares the FPU
    // read function, so its register 0 is eight bytes wide.
    EXPECT_EQ(gdb_read_guest_register(second, buf, 29), 8); // extra.xml's register 0
    EXPECT_EQ(gdb_num_g_regs, 29);
}

// The front end's sets go to the CPUs whose features have what they need: the
// FPU set to a CPU with an FPU alone.
TEST(RegisterSets, OfferedByFeatures)
{
    for (uint32_t features : {0u, uint32_t(FEAT_ISA_A | FEAT_EMAC), uint32_t(FEAT_FPU)}) {
        // A zeroed state with features filled in replaces a CPU model, so that the choice rests on
        // the feature bits alone.
        M68kCpuState *env = g_new0(M68kCpuState, 1);
        env->features = features;
        gdb_add_cpu_register_sets(env);
        if (features & FEAT_FPU) {
            ASSERT_NE(env->debug_register_sets, nullptr);
            EXPECT_STREQ(env->debug_register_sets->xml_name, "cf-fp.xml");
            EXPECT_EQ(env->debug_register_sets->base_reg, 18);
            EXPECT_EQ(env->debug_register_sets->num_regs, 11);
            EXPECT_EQ(env->debug_register_sets->next, nullptr);
        } else {
            EXPECT_EQ(env->debug_register_sets, nullptr) << features;
        }
        g_free(env);
    }
}

} // namespace
