// GDB's own signal numbers in packets and the guest's (Linux) numbers.
#include <array>

#include "gdbstub/gdbstub.h"

namespace {

constexpr int GDB_SIGNAL_LAST = 150;
constexpr int GDB_SIGNAL_UNKNOWN = 143;

// Guest signal of each GDB signal number, -1 where there is none.
constexpr std::array<int, GDB_SIGNAL_LAST + 1> make_gdb_to_guest()
{
    std::array<int, GDB_SIGNAL_LAST + 1> t{};
    for (int &v : t)
        v = -1;
    for (int g = 0; g <= 6; g++)
        t[g] = g;
    t[8] = 8;
    t[9] = 9;
    t[10] = 7;   // SIGBUS
    t[11] = 11;  // SIGSEGV
    t[12] = 31;  // SIGSYS
    t[13] = 13;
    t[14] = 14;
    t[15] = 15;
    t[16] = 23;  // SIGURG
    t[17] = 19;  // SIGSTOP
    t[18] = 20;  // SIGTSTP
    t[19] = 18;  // SIGCONT
    t[20] = 17;  // SIGCHLD
    t[21] = 21;
    t[22] = 22;
    t[23] = 29;  // SIGIO
    for (int g = 24; g <= 28; g++)
        t[g] = g;
    t[30] = 10;  // SIGUSR1
    t[31] = 12;  // SIGUSR2
    t[32] = 30;  // SIGPWR
    for (int g = 45; g <= 75; g++)
        t[g] = g - 12; // real-time signals 33..63
    t[77] = 32;
    for (int g = 78; g <= 141; g++)
        t[g] = g - 14; // real-time signals 64..127
    return t;
}

constexpr auto gdb_to_guest = make_gdb_to_guest();

} // namespace

// 0 for a GDB number without a guest counterpart.
extern "C" int gdb_signal_to_guest(int gdb_sig)
{
    if (gdb_sig < 0 || gdb_sig > GDB_SIGNAL_LAST || gdb_to_guest[gdb_sig] < 0)
        return 0;
    return gdb_to_guest[gdb_sig];
}

extern "C" int gdb_signal_from_guest(int sig)
{
    for (int g = 1; g <= GDB_SIGNAL_LAST; g++) {
        if (gdb_to_guest[g] == sig)
            return g;
    }
    return GDB_SIGNAL_UNKNOWN;
}
