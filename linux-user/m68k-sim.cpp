// m68k simulator calls: newlib-style bare-metal programs call the host with
// ILLEGAL followed by a call number, the arguments on the stack. The result
// goes to D0, the host error number to D1. A guest buffer that cannot be read
// or written (unmapped, or faulting on the host) gives D0 = -1 and D1 = EFAULT.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/cpu-registry.h"
#include "linux-user/guest-memory.h"
#include "linux-user/host-open-flags.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"

namespace {

// Serves one simulator call at a time: m68k_sim_syscall reads three argument words from the guest
// stack, selects a host operation by number, and hands its result and errno to set_result, which
// fills D0 and D1. Paths and read or write buffers are checked before the host call uses them,
// while a stat record is built in host memory and then copied out. The exit call ends the process,
// and a successful break call sets the registers itself.
enum SimCall {
    SIM_EXIT = 1,
    SIM_READ = 3,
    SIM_WRITE = 4,
    SIM_OPEN = 5,
    SIM_CLOSE = 6,
    SIM_BRK = 17,
    SIM_FSTAT = 28,
    SIM_ISATTY = 29,
    SIM_LSEEK = 199,
};

// The simulator's open flags beyond the access mode.
constexpr OpenFlagBit SIM_OPEN_FLAGS[] = {
    {0x8, O_APPEND},   {0x200, O_CREAT},     {0x400, O_TRUNC},   {0x800, O_EXCL},
    {0x2000, O_SYNC},  {0x4000, O_NONBLOCK}, {0x8000, O_NOCTTY},
};

constexpr uint32_t SIM_STAT_SIZE = 40;

// Fields are big-endian and packed without gaps, the last at offset 36, which gives the 40 bytes.
// Wider host values keep their low bits: inode 0x12345 is stored as 0x2345.
void store_sim_stat(unsigned char *p, const struct stat &st)
{
    store_be16(p, static_cast<uint16_t>(st.st_dev));
    store_be16(p + 2, static_cast<uint16_t>(st.st_ino));
    store_be32(p + 4, st.st_mode);
    store_be16(p + 8, static_cast<uint16_t>(st.st_nlink));
    store_be16(p + 10, static_cast<uint16_t>(st.st_uid));
    store_be16(p + 12, static_cast<uint16_t>(st.st_gid));
    store_be16(p + 14, static_cast<uint16_t>(st.st_rdev));
    store_be32(p + 16, static_cast<uint32_t>(st.st_size));
    store_be32(p + 20, static_cast<uint32_t>(st.st_atime));
    store_be32(p + 24, static_cast<uint32_t>(st.st_mtime));
    store_be32(p + 28, static_cast<uint32_t>(st.st_ctime));
    store_be32(p + 32, static_cast<uint32_t>(st.st_blksize));
    store_be32(p + 36, static_cast<uint32_t>(st.st_blocks));
}

void set_result(M68kCpuState *env, long result, int error)
{
    env->dregs[0] = static_cast<uint32_t>(result);
    // The error counts only for a result of -1, so an errno left by an earlier call does not reach
    // the guest after a success.
    env->dregs[1] = result == -1 ? static_cast<uint32_t>(error) : 0;
}

} // namespace

void m68k_sim_syscall(M68kCpuState *env, int number)
{
    uint32_t args[3] = {0, 0, 0};
    // The word at A7 itself is skipped: with A7 = 0x1000 the arguments are at 0x1004, 0x1008 and
    // 0x100c. All three must be readable, even for calls that use fewer.
    for (uint32_t i = 0; i < 3; i++) {
        if (!get_guest_u32(env->aregs[7] + 4 * (i + 1), &args[i])) {
            set_result(env, -1, EFAULT);
            return;
        }
    }
    int fd = static_cast<int>(args[0]);
    long result;
    switch (number) {
    case SIM_EXIT:
        exit(static_cast<int>(args[0]));
    case SIM_READ:
    case SIM_WRITE: {
        // The access is seen from guest memory: a read call stores into the buffer, a write call
        // loads from it.
        void *buffer = checked_guest_buffer(args[1], args[2],
                                            number == SIM_READ ? GUEST_ACCESS_WRITE
                                                               : GUEST_ACCESS_READ);
        if (!buffer) {
            set_result(env, -1, EFAULT);
            return;
        }
        result = number == SIM_READ ? read(fd, buffer, args[2]) : write(fd, buffer, args[2]);
        break;
    }
    case SIM_OPEN: {
        const char *path = checked_guest_string(args[0]);
        if (!path) {
            set_result(env, -1, EFAULT);
            return;
        }
        static constexpr int access_modes[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
        // The low two bits pick the access mode and the table converts the rest, dropping bits it
        // does not list. For example, 0x601 becomes O_WRONLY, O_CREAT and O_TRUNC.
        int flags = access_modes[args[1] & 3] | convert_open_flags(args[1], SIM_OPEN_FLAGS);
        result = open(path, flags, static_cast<mode_t>(args[2]));
        break;
    }
    case SIM_CLOSE:
        // The emulator's own standard streams stay open.
        result = fd <= 2 && fd >= 0 ? 0 : close(fd);
        break;
    case SIM_BRK: {
        uint32_t brk = do_brk(args[0]);
        // A failed do_brk returns -12, which is 0xfffffff4 in the unsigned result.
        if (brk == static_cast<uint32_t>(-12)) {
            set_result(env, -1, errno);
            return;
        }
        env->dregs[0] = brk;
        env->dregs[1] = 0;
        return;
    }
    case SIM_FSTAT: {
        struct stat st;
        result = fstat(fd, &st);
        // A failed fstat leaves guest memory untouched and reports its errno through set_result.
        if (result == 0) {
            unsigned char out[SIM_STAT_SIZE];
            store_sim_stat(out, st);
            if (copy_to_guest(args[1], out, sizeof out) != 0) {
                set_result(env, -1, EFAULT);
                return;
            }
        }
        break;
    }
    case SIM_ISATTY:
        result = isatty(fd);
        break;
    case SIM_LSEEK:
        // The offset is sign-extended, so 0xfffffff0 moves back by 16 bytes; D0 receives the low
        // 32 bits of the new position.
        result = lseek(fd, static_cast<int32_t>(args[1]), static_cast<int>(args[2]));
        break;
    default:
        cpu_fatal(env, "Unsupported m68k sim syscall %d", number);
    }
    set_result(env, result, errno);
}
