// The system-call dispatcher, the error-number tables and the id conversions.
#include "linux-user/syscall-layer.h"

#include <cstring>

#include "linux-user/user-externs.h"

// Routes each guest system call by number through one table of handlers and turns host results
// into guest ones. init_syscall_table fills the table, and a slot that is still null makes
// do_syscall answer GUEST_ENOSYS. Handlers such as the time calls pass host results through
// host_result_to_guest, whose negated error numbers is_guest_error then recognises.
SyscallHandler syscall_table[GUEST_SYSCALL_COUNT];

namespace {

constexpr std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> make_host_errno_table()
{
    std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> t{};
    // Entries outside 35 to 131, and the four gaps, stay 0, which host_result_to_guest takes as
    // the same number on both sides.
    for (int i = 35; i <= 131; i++)
        if (i != 41 && i != 42 && i != 58 && i != 122)
            t[i] = static_cast<uint16_t>(i);
    return t;
}

} // namespace

const std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> host_errno_to_guest = make_host_errno_table();
std::array<uint16_t, GUEST_ERRNO_TABLE_SIZE> guest_errno_to_host;

uint32_t host_result_to_guest(long r)
{
    // errno must still be the one the host call left. EAGAIN, 11 on Linux, has a zero entry, so it
    // stays 11 and returns 0xfffffff5.
    if (r == -1) {
        int e = errno;
        int g = (e >= 0 && e < GUEST_ERRNO_TABLE_SIZE) ? host_errno_to_guest[e] : 0;
        if (g == 0)
            g = e;
        return static_cast<uint32_t>(-g);
    }
    return static_cast<uint32_t>(r);
}

// The top 4096 values, -4096 to -1, count as errors.
int is_guest_error(uint32_t result) { return result >= 0xfffff000u; }

const char *guest_strerror(int e)
{
    if (static_cast<unsigned>(e) >= GUEST_ERRNO_TABLE_SIZE)
        return nullptr;
    int h = guest_errno_to_host[e] ? guest_errno_to_host[e] : e;
    return strerror(h);
}

long low16_id_to_host(uint32_t word)
{
    // The upper half is ignored here: 0x1234ffff also gives -1.
    if ((word & 0xffff) == 0xffff)
        return -1;
    return static_cast<long>(word);
}

uint32_t host_id_to_low16(long id)
{
    // The compare is signed, so -1 passes through as 0xffffffff, while 70000 becomes 65534.
    if (static_cast<int32_t>(id) > 65535)
        return 65534;
    return static_cast<uint32_t>(id);
}

const char *guest_path(const char *p) { return map_guest_path(p); }

uint32_t do_syscall(M68kCpuState *cpu, uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3,
                    uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8)
{
    if (do_strace)
        trace_syscall_call(number, a1, a2, a3, a4, a5, a6);
    uint32_t result;
    SyscallHandler handler = number < GUEST_SYSCALL_COUNT ? syscall_table[number] : nullptr;
    if (!handler) {
        log_stderr("zorv: Unsupported syscall: %d\n", static_cast<int>(number));
        result = GUEST_ENOSYS;
    } else {
        SyscallFrame frame = {cpu, number, a1, a2, a3, a4, a5, a6};
        result = handler(frame);
    }
    if (do_strace)
        trace_syscall_result(number, result);
    return result;
}

void init_syscall_table(void)
{
    register_path_calls(syscall_table);
    register_file_io_calls(syscall_table);
    register_stat_calls(syscall_table);
    register_process_calls(syscall_table);
    register_memory_calls(syscall_table);
    register_descriptor_calls(syscall_table);
    register_fork_calls(syscall_table);
    register_signal_calls(syscall_table);
    register_time_calls(syscall_table);
    register_system_calls(syscall_table);
    register_ioctl_calls(syscall_table);
    register_socket_calls(syscall_table);
    register_ipc_calls(syscall_table);
    register_poll_calls(syscall_table);
}
