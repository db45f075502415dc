// Process, identity, wait, execve and exit calls.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gdbstub/gdbstub.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"

// The guest's resource-usage record: 18 big-endian words.
bool write_guest_rusage(uint32_t address, const struct rusage &ru)
{
    // The order is that of the guest's record and must not change: two times as seconds and
    // microseconds, then the counters.
    const long fields[18] = {
        ru.ru_utime.tv_sec, ru.ru_utime.tv_usec, ru.ru_stime.tv_sec, ru.ru_stime.tv_usec,
        ru.ru_maxrss, ru.ru_ixrss, ru.ru_idrss, ru.ru_isrss, ru.ru_minflt, ru.ru_majflt,
        ru.ru_nswap, ru.ru_inblock, ru.ru_oublock, ru.ru_msgsnd, ru.ru_msgrcv, ru.ru_nsignals,
        ru.ru_nvcsw, ru.ru_nivcsw,
    };
    unsigned char g[GUEST_RUSAGE_SIZE];
    // Each value is cut to its low 32 bits. Field i lands at byte 4 * i, so the last one fills
    // bytes 68 to 71 and g needs 72 bytes.
    for (int i = 0; i < 18; i++)
        store_be32(g + 4 * i, static_cast<uint32_t>(fields[i]));
    return copy_to_guest(address, g, GUEST_RUSAGE_SIZE) == 0;
}

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

// 270336 bytes: the limit for the argument and environment strings together, their terminating
// zeros included.
constexpr uint32_t EXECVE_STRINGS_MAX = 0x42000;
// Checked before a list is allocated, so the guest's count cannot ask for an arbitrary amount of
// memory; 65536 itself is still accepted.
constexpr uint32_t GROUPS_MAX = 65536;

// Starts at 1 for the first thread. sys_exit reads it to choose between ending one thread and
// ending the process, and several threads change it, hence the atomic.
std::atomic<int> running_threads{1};

// Signal numbers inside a wait status are the host's and have to be replaced by the guest's; the
// rest of the layout is the same.
uint32_t waitstatus_host_to_guest(int w)
{
    // The low seven bits are 0 for a normal exit, 0x7f for a stop and otherwise the fatal signal.
    // 0x8b is signal 11 with the core-dump bit 0x80: s is 11, and that bit is kept beside the
    // guest's number.
    int s = w & 0x7f;
    if (s >= 1 && s <= 126)
        return static_cast<uint32_t>((w & ~0x7f) | host_signal_to_guest(s));
    // A stopped child has its signal in the second byte: in 0x137f it is 0x13, or 19. A continued
    // child's 0xffff has the low byte 0xff, fails this test and passes unchanged.
    if ((w & 0xff) == 0x7f)
        return static_cast<uint32_t>((host_signal_to_guest((w >> 8) & 0xff) << 8) | 0x7f);
    // A normal exit holds no signal: exit code 3 is 0x0300 on both sides.
    return static_cast<uint32_t>(w);
}

uint32_t store_status(uint32_t result, uint32_t address, int w)
{
    // A result of 0 means that WNOHANG found no child to report, so the guest's status word is
    // left alone.
    if (is_guest_error(result) || result == 0 || address == 0)
        return result;
    // By now the host's wait is over, so a child that has exited is gone even though the guest
    // sees GUEST_EFAULT.
    if (!put_guest_u32(address, waitstatus_host_to_guest(w)))
        return GUEST_EFAULT;
    return result;
}

[[noreturn]] uint32_t sys_exit(F &f)
{
    // With other guest threads alive only the calling one ends: the process
    // goes on, so the debugger hears of no exit.
    if (running_threads.load() > 1) {
        // The count and the debugger are dealt with first, since nothing after SYS_exit runs. The
        // raw call ends just this thread, where _exit would end the whole process.
        running_threads.fetch_sub(1);
        gdb_thread_exit(f.cpu);
        for (;;)
            syscall(SYS_exit, static_cast<int>(f.a1));
    }
    // The last thread takes the process with it, so the debugger must be told before _exit.
    gdb_report_exit(f.cpu, static_cast<int>(f.a1));
    _exit(static_cast<int>(f.a1));
}

[[noreturn]] uint32_t sys_exit_group(F &f)
{
    // All threads end here, so running_threads plays no part and the exit is always reported.
    gdb_report_exit(f.cpu, static_cast<int>(f.a1));
    for (;;)
        syscall(SYS_exit_group, static_cast<int>(f.a1));
}

uint32_t sys_waitpid(F &f)
{
    int w = 0;
    // wait4 without a usage record does the work of waitpid. The cast turns a guest 0xffffffff
    // into -1, any child.
    uint32_t r = R(safe_syscall(SYS_wait4, static_cast<pid_t>(f.a1), &w, static_cast<int>(f.a3), nullptr));
    return store_status(r, f.a2, w);
}

uint32_t sys_wait4(F &f)
{
    int w = 0;
    struct rusage ru;
    // Usage is requested only when the guest gave an address, and ru is read under the same
    // condition.
    uint32_t r = R(safe_syscall(SYS_wait4, static_cast<pid_t>(f.a1), &w, static_cast<int>(f.a3),
                                f.a4 ? &ru : nullptr));
    if (is_guest_error(r))
        return r;
    r = store_status(r, f.a2, w);
    if (is_guest_error(r))
        return r;
    // An unwritable usage record is skipped.
    if (f.a4)
        write_guest_rusage(f.a4, ru);
    return r;
}

uint32_t sys_waitid(F &f)
{
    siginfo_t info;
    // waitid returns 0 both for a child found and for none under WNOHANG. Only si_pid tells them
    // apart, so it must not hold leftovers.
    memset(&info, 0, sizeof info);
    info.si_pid = 0;
    uint32_t r = R(safe_syscall(SYS_waitid, static_cast<idtype_t>(f.a1), static_cast<id_t>(f.a2), &info,
                                static_cast<int>(f.a4), nullptr));
    if (is_guest_error(r) || f.a3 == 0 || info.si_pid == 0)
        return r;
    // Zeroed in full, so bytes the conversion does not set reach the guest as 0 and not as stack
    // contents.
    unsigned char g[128] = {};
    host_siginfo_to_guest(g, &info);
    return copy_to_guest(f.a3, g, sizeof g) == 0 ? r : GUEST_EFAULT;
}

// Count a guest vector of string pointers; false on an unreadable word.
bool count_vector(uint32_t address, uint32_t *count)
{
    *count = 0;
    // A null vector counts as empty; collect_vector then adds just the closing null.
    if (!address)
        return true;
    for (uint32_t a = address;; a += 4) {
        uint32_t word;
        if (!get_guest_u32(a, &word))
            return false;
        // The second test stops at the last word of the address space, 0xfffffffc, where the next
        // step would wrap round to address 0.
        if (word == 0 || a + 4 == 0)
            return true;
        ++*count;
    }
}

// Appends host pointers to the guest's strings and adds their sizes to *total. The pointers lead
// into guest memory, so out owns none of them.
bool collect_vector(uint32_t address, uint32_t count, std::vector<char *> &out, uint32_t *total)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t word;
        if (!get_guest_u32(address + 4 * i, &word))
            return false;
        // The host reads the strings; the emulator only measures them.
        int32_t n = guest_strlen(word);
        // A negative length marks an unreadable string. The extra byte is the terminating zero,
        // which the host reads too.
        char *s = n < 0 ? nullptr : static_cast<char *>(checked_guest_buffer(
                                        word, static_cast<uint32_t>(n) + 1, GUEST_ACCESS_READ));
        if (!s)
            return false;
        out.push_back(s);
        *total += static_cast<uint32_t>(n) + 1;
    }
    // execve finds the end of a vector by its null entry; this is the one extra slot that
    // sys_execve reserves.
    out.push_back(nullptr);
    return true;
}

uint32_t sys_execve(F &f)
{
    uint32_t argc, envc;
    // Both vectors are counted before anything is allocated, so the size check below can refuse
    // huge ones early.
    if (!count_vector(f.a2, &argc) || !count_vector(f.a3, &envc))
        return GUEST_EFAULT;
    // Every string takes at least one byte, so longer vectors cannot fit.
    if (uint64_t(argc) + envc > EXECVE_STRINGS_MAX)
        return guest_error(E2BIG);
    std::vector<char *> argv, envp;
    argv.reserve(argc + 1);
    envp.reserve(envc + 1);
    uint32_t total = 0;
    // Both vectors add to one total, because the limit applies to arguments and environment
    // together.
    if (!collect_vector(f.a2, argc, argv, &total) || !collect_vector(f.a3, envc, envp, &total))
        return GUEST_EFAULT;
    if (total > EXECVE_STRINGS_MAX)
        return guest_error(E2BIG);
    char path[PATH_MAX];
    // The path is read last, so a fault in a vector or an oversized list is reported before a bad
    // path.
    if (uint32_t e = read_guest_path(path, f.a1))
        return e;
    // Returns only on failure: when it succeeds the emulator itself has been replaced.
    return R(execve(path, argv.data(), envp.data()));
}

// getpid cannot fail, so its value goes back without R; the same holds for the plain id getters
// further down.
uint32_t sys_getpid(F &) { return static_cast<uint32_t>(getpid()); }
uint32_t sys_getppid(F &) { return static_cast<uint32_t>(getppid()); }
uint32_t sys_getpgrp(F &) { return static_cast<uint32_t>(getpgrp()); }
uint32_t sys_setsid(F &) { return R(setsid()); }
uint32_t sys_setpgid(F &f) { return R(setpgid(static_cast<pid_t>(f.a1), static_cast<pid_t>(f.a2))); }
uint32_t sys_getpgid(F &f) { return R(getpgid(static_cast<pid_t>(f.a1))); }
uint32_t sys_getsid(F &f) { return R(getsid(static_cast<pid_t>(f.a1))); }
uint32_t sys_personality(F &f) { return R(personality(f.a1)); }
uint32_t sys_gettid(F &) { return R(syscall(SYS_gettid)); }

uint32_t sys_set_tid_address(F &f)
{
    // The host writes there when the thread ends.
    if (f.a1 && !checked_guest_buffer(f.a1, 4, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    // A guest 0 stays null and is not translated, which tells the host to clear nothing at thread
    // end. The result is the caller's thread id.
    return R(syscall(SYS_set_tid_address, f.a1 ? g2h(f.a1) : nullptr));
}

// Serves group ids as well: on Linux both types are 32-bit unsigned numbers.
uid_t id16(uint32_t w) { return static_cast<uid_t>(low16_id_to_host(w)); }

uint32_t sys_setuid16(F &f) { return R(setuid(id16(f.a1))); }
uint32_t sys_setgid16(F &f) { return R(setgid(id16(f.a1))); }
uint32_t sys_getuid16(F &) { return host_id_to_low16(getuid()); }
uint32_t sys_getgid16(F &) { return host_id_to_low16(getgid()); }
uint32_t sys_geteuid16(F &) { return host_id_to_low16(geteuid()); }
uint32_t sys_getegid16(F &) { return host_id_to_low16(getegid()); }
uint32_t sys_setreuid16(F &f) { return R(setreuid(id16(f.a1), id16(f.a2))); }
uint32_t sys_setregid16(F &f) { return R(setregid(id16(f.a1), id16(f.a2))); }
uint32_t sys_setresuid16(F &f) { return R(setresuid(id16(f.a1), id16(f.a2), id16(f.a3))); }
uint32_t sys_setresgid16(F &f) { return R(setresgid(id16(f.a1), id16(f.a2), id16(f.a3))); }
// The result is the previous id even when the change is refused, so there is no error to convert.
uint32_t sys_setfsuid(F &f) { return static_cast<uint32_t>(setfsuid(f.a1)); }
uint32_t sys_setfsgid(F &f) { return static_cast<uint32_t>(setfsgid(f.a1)); }

uint32_t sys_getuid32(F &) { return getuid(); }
uint32_t sys_getgid32(F &) { return getgid(); }
uint32_t sys_geteuid32(F &) { return geteuid(); }
uint32_t sys_getegid32(F &) { return getegid(); }
// The guest's 0xffffffff is the host's -1, which leaves that id unchanged.
uint32_t sys_setreuid32(F &f) { return R(setreuid(f.a1, f.a2)); }
uint32_t sys_setregid32(F &f) { return R(setregid(f.a1, f.a2)); }
uint32_t sys_setresuid32(F &f) { return R(setresuid(f.a1, f.a2, f.a3)); }
uint32_t sys_setresgid32(F &f) { return R(setresgid(f.a1, f.a2, f.a3)); }
uint32_t sys_setuid32(F &f) { return R(setuid(f.a1)); }
uint32_t sys_setgid32(F &f) { return R(setgid(f.a1)); }

uint32_t getresid(F &f, bool group, bool wide)
{
    unsigned ids[3];
    // All three ids are fetched before the first is stored, so a host error leaves guest memory
    // untouched.
    long r = group ? getresgid(&ids[0], &ids[1], &ids[2]) : getresuid(&ids[0], &ids[1], &ids[2]);
    if (r != 0)
        return R(r);
    const uint32_t addresses[3] = {f.a1, f.a2, f.a3};
    // Stored in the order real, effective, saved. A fault at one address ends the call, but ids
    // already stored remain.
    for (int i = 0; i < 3; i++) {
        unsigned char g[4];
        if (wide)
            store_be32(g, ids[i]);
        else
            store_be16(g, static_cast<uint16_t>(host_id_to_low16(ids[i])));
        if (copy_to_guest(addresses[i], g, wide ? 4 : 2) != 0)
            return GUEST_EFAULT;
    }
    return 0;
}

uint32_t sys_getresuid16(F &f) { return getresid(f, false, false); }
uint32_t sys_getresgid16(F &f) { return getresid(f, true, false); }
uint32_t sys_getresuid32(F &f) { return getresid(f, false, true); }
uint32_t sys_getresgid32(F &f) { return getresid(f, true, true); }

uint32_t getgroups_call(F &f, bool wide)
{
    int32_t size = static_cast<int32_t>(f.a1);
    if (size < 0 || static_cast<uint32_t>(size) > GROUPS_MAX)
        return GUEST_EINVAL;
    // At least one element, so data() points to storage even for size 0, which only asks how many
    // groups there are.
    std::vector<gid_t> list(size ? size : 1);
    uint32_t r = R(getgroups(size, list.data()));
    if (size == 0 || is_guest_error(r))
        return r;
    uint32_t width = wide ? 4 : 2;
    // The room for the whole size the guest named is checked, not just for the r ids that came
    // back.
    if (!checked_guest_buffer(f.a2, static_cast<uint32_t>(size) * width, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    // Converted in place: each guest id is no wider than a host one.
    unsigned char *g = reinterpret_cast<unsigned char *>(list.data());
    // Going forward works because writing never overtakes reading: 16-bit id 1 goes to bytes 2 and
    // 3, inside host entry 0, which has already been read.
    for (uint32_t i = 0; i < r; i++) {
        if (wide)
            store_be32(g + 4 * i, list[i]);
        else
            store_be16(g + 2 * i, static_cast<uint16_t>(host_id_to_low16(list[i])));
    }
    if (copy_to_guest(f.a2, g, r * width) != 0)
        return GUEST_EFAULT;
    return r;
}

uint32_t setgroups_call(F &f, bool wide)
{
    int32_t count = static_cast<int32_t>(f.a1);
    if (count < 0 || static_cast<uint32_t>(count) > GROUPS_MAX)
        return GUEST_EINVAL;
    uint32_t width = wide ? 4 : 2;
    std::vector<gid_t> list(count ? count : 1);
    // Read into the host list and widened in place from the back.
    unsigned char *g = reinterpret_cast<unsigned char *>(list.data());
    if (copy_from_guest(g, f.a2, static_cast<uint32_t>(count) * width) != 0)
        return GUEST_EFAULT;
    // 16-bit ids grow to 32 bits, so the order matters. Starting at the front, writing entry 0 to
    // bytes 0 to 3 would destroy guest id 1 in bytes 2 and 3. From the back, each write covers
    // only ids already loaded.
    for (int32_t i = count - 1; i >= 0; i--) {
        if (wide) {
            list[i] = load_be32(g + 4 * i);
        } else {
            uint16_t v = load_be16(g + 2 * i);
            // The 16-bit -1 must become the 32-bit -1, and not the ordinary id 65535.
            list[i] = v == 0xffff ? static_cast<gid_t>(-1) : v;
        }
    }
    // A count of 0 is valid and removes all supplementary groups.
    return R(setgroups(static_cast<size_t>(count), list.data()));
}

uint32_t sys_getgroups16(F &f) { return getgroups_call(f, false); }
uint32_t sys_getgroups32(F &f) { return getgroups_call(f, true); }
uint32_t sys_setgroups16(F &f) { return setgroups_call(f, false); }
uint32_t sys_setgroups32(F &f) { return setgroups_call(f, true); }

} // namespace

// A memory-sharing clone counts its thread here while it runs.
extern "C" void note_guest_thread_started(void) { running_threads.fetch_add(1); }
// Pairs with note_guest_thread_started. A thread that leaves through sys_exit has been subtracted
// there and must not be counted down again.
extern "C" void note_guest_thread_ended(void) { running_threads.fetch_sub(1); }
// The child of a fork has one thread, whatever ran in the parent.
extern "C" void note_guest_fork_child(void) { running_threads.store(1); }

// Indexed by the guest's call number, so the table must reach at least 283 entries less six: the
// highest slot set here is 277.
void register_process_calls(SyscallHandler *t)
{
    t[1] = sys_exit;
    t[7] = sys_waitpid;
    t[11] = sys_execve;
    t[20] = sys_getpid;
    t[23] = sys_setuid16;
    t[24] = sys_getuid16;
    t[46] = sys_setgid16;
    t[47] = sys_getgid16;
    t[49] = sys_geteuid16;
    t[50] = sys_getegid16;
    t[57] = sys_setpgid;
    t[64] = sys_getppid;
    t[65] = sys_getpgrp;
    t[66] = sys_setsid;
    t[70] = sys_setreuid16;
    t[71] = sys_setregid16;
    t[80] = sys_getgroups16;
    t[81] = sys_setgroups16;
    t[114] = sys_wait4;
    t[132] = sys_getpgid;
    t[136] = sys_personality;
    t[138] = sys_setfsuid;
    t[139] = sys_setfsgid;
    t[147] = sys_getsid;
    t[164] = sys_setresuid16;
    t[165] = sys_getresuid16;
    t[170] = sys_setresgid16;
    t[171] = sys_getresgid16;
    t[199] = sys_getuid32;
    t[200] = sys_getgid32;
    t[201] = sys_geteuid32;
    t[202] = sys_getegid32;
    t[203] = sys_setreuid32;
    t[204] = sys_setregid32;
    t[205] = sys_getgroups32;
    t[206] = sys_setgroups32;
    t[208] = sys_setresuid32;
    t[209] = sys_getresuid32;
    t[210] = sys_setresgid32;
    t[211] = sys_getresgid32;
    t[213] = sys_setuid32;
    t[214] = sys_setgid32;
    t[215] = sys_setfsuid;
    t[216] = sys_setfsgid;
    t[221] = sys_gettid;
    t[247] = sys_exit_group;
    t[253] = sys_set_tid_address;
    t[277] = sys_waitid;
}
