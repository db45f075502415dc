// The system-call layer: the dispatcher, its call frame and the conventions
// shared by every family of calls.
#pragma once

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "linux-user/guest-memory.h"

struct M68kCpuState;
struct rusage;

constexpr uint32_t GUEST_SYSCALL_COUNT = 340;
constexpr int GUEST_ERRNO_TABLE_SIZE = 1200;

// One guest call: the calling CPU, the number and the six argument words.
struct SyscallFrame {
    M68kCpuState *cpu;
    uint32_t number;
    uint32_t a1, a2, a3, a4, a5, a6;
};

// A case of the dispatcher: returns the 32-bit guest result.
using SyscallHandler = uint32_t (*)(SyscallFrame &f);

extern "C" {
uint32_t do_syscall(M68kCpuState *cpu, uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3,
                    uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8);
uint32_t host_result_to_guest(long result);
int is_guest_error(uint32_t result);
const char *guest_strerror(int guest_errno);
long low16_id_to_host(uint32_t word);
uint32_t host_id_to_low16(long id);

void syscall_layer_init(void);
void init_syscall_table(void);

// System-call trace.
void trace_syscall_call(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                        uint32_t a5, uint32_t a6);
void trace_syscall_result(uint32_t number, uint32_t result);
}

// Host-to-guest error numbers (0: the same number) and the inverse table.
extern const std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> host_errno_to_guest;
extern std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> guest_errno_to_host;

// Minus a guest error number, as a result word.
constexpr uint32_t guest_error(int e) { return static_cast<uint32_t>(-e); }

constexpr uint32_t GUEST_EFAULT = static_cast<uint32_t>(-14);
constexpr uint32_t GUEST_EINVAL = static_cast<uint32_t>(-22);
constexpr uint32_t GUEST_ENOSYS = static_cast<uint32_t>(-38);

// The 64-bit value of an argument pair, high word first.
inline uint64_t pair64(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }
inline long sext32(uint32_t v) { return static_cast<int32_t>(v); }

// The host path of a guest path argument under the guest path prefix.
const char *guest_path(const char *p);

// A guest path or name copied into a host buffer, which the emulator may
// read (prefix lookup) and hand to the host: 0, or the call's result for a
// string that cannot be read (-14) or does not fit (-36, ENAMETOOLONG).
inline uint32_t read_guest_path(char (&dest)[PATH_MAX], uint32_t address)
{
    int32_t n = copy_string_from_guest(dest, PATH_MAX, address);
    return n < 0 ? static_cast<uint32_t>(n) : 0;
}

// The cases of every family, indexed by guest number; null means the number
// is unsupported. Each family fills its own rows once at start-up.
extern SyscallHandler syscall_table[GUEST_SYSCALL_COUNT];

void register_path_calls(SyscallHandler *table);
void register_file_io_calls(SyscallHandler *table);
void register_stat_calls(SyscallHandler *table);
void register_process_calls(SyscallHandler *table);
void register_memory_calls(SyscallHandler *table);
void register_descriptor_calls(SyscallHandler *table);
void register_fork_calls(SyscallHandler *table);
void register_signal_calls(SyscallHandler *table);
void register_time_calls(SyscallHandler *table);
void register_system_calls(SyscallHandler *table);
void register_ioctl_calls(SyscallHandler *table);
void register_socket_calls(SyscallHandler *table);
void register_ipc_calls(SyscallHandler *table);
void register_poll_calls(SyscallHandler *table);

// The guest resource-usage record at address from a host one; false when it
// cannot be written.
constexpr uint32_t GUEST_RUSAGE_SIZE = 72;
bool write_guest_rusage(uint32_t address, const struct rusage &ru);

extern "C" {
// The machine name uname reports, the host's utsname in the guest's 390-byte
// layout (0, or -1 with errno), and the kernel release packed as a number.
const char *uname_machine(M68kCpuState *cpu);
int copy_host_uname(void *destination);
uint32_t parse_os_version(void);
extern uint32_t os_version_cache;
}

// The program break.
extern "C" {
extern uint32_t guest_brk;
extern uint32_t guest_initial_brk;
extern uint32_t guest_brk_page;
void set_initial_brk(uint32_t address);
uint32_t do_brk(uint32_t requested);
void resolve_exec_path(void);
extern char resolved_exec_path[4096];
void note_guest_thread_started(void);
void note_guest_thread_ended(void);
void note_guest_fork_child(void);

// fork, vfork and clone: the host fork's or thread's id, 0 in a forked child,
// -1 with errno set, or -22 for flags that are refused.
int do_fork(M68kCpuState *env, uint32_t flags, uint32_t newsp);
}
