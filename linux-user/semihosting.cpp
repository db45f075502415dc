// Semihosting requests (HALT): served by the host C library, or forwarded to
// the attached debugger as GDB File-I/O requests. The argument block holds
// ARG0..ARG3 at D1; the result goes back to ARG0 and the error number to
// ARG1 (for lseek the 64-bit result to ARG0 and ARG1, the error to ARG2).
// A guest buffer that a request cannot read or write (unmapped, or faulting on
// the host) gives -1 with EFAULT.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/cpu-registry.h"
#include "linux-user/guest-memory.h"
#include "linux-user/host-open-flags.h"
#include "linux-user/semihosting.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"

namespace {

enum SemihostRequest : uint32_t {
    SEMIHOST_EXIT = 0,
    SEMIHOST_INIT_SIM = 1,
    SEMIHOST_OPEN = 2,
    SEMIHOST_CLOSE = 3,
    SEMIHOST_READ = 4,
    SEMIHOST_WRITE = 5,
    SEMIHOST_LSEEK = 6,
    SEMIHOST_RENAME = 7,
    SEMIHOST_UNLINK = 8,
    SEMIHOST_STAT = 9,
    SEMIHOST_FSTAT = 10,
    SEMIHOST_GETTIMEOFDAY = 11,
    SEMIHOST_ISATTY = 12,
    SEMIHOST_SYSTEM = 13,
};

// GDB File-I/O open flags beyond the access mode.
constexpr OpenFlagBit FILE_IO_OPEN_FLAGS[] = {
    {0x8, O_APPEND}, {0x200, O_CREAT}, {0x400, O_TRUNC}, {0x800, O_EXCL}};

constexpr uint32_t FILE_IO_STAT_SIZE = 64;
constexpr uint32_t FILE_IO_TIMEVAL_SIZE = 12;
constexpr uint32_t INITIAL_HEAP_SIZE = 0x8000000;

// Set while a forwarded lseek waits for its reply, whose result fills two words.
bool lseek_reply_pending;

struct ArgumentBlock {
    uint32_t address;
    uint32_t arg[4];
};

ArgumentBlock read_block(const M68kCpuState *env)
{
    ArgumentBlock b{env->dregs[1], {0, 0, 0, 0}};
    for (uint32_t i = 0; i < 4; i++)
        if (!get_guest_u32(b.address + 4 * i, &b.arg[i]))
            b.arg[i] = 0;
    return b;
}

// The result and error number, each word stored only where the guest may
// write; a wide (lseek) result fills two words, the high one first.
void store_result(uint32_t block, bool wide, int64_t result, int error)
{
    uint32_t words[3] = {static_cast<uint32_t>(static_cast<uint64_t>(result) >> 32),
                         static_cast<uint32_t>(result), static_cast<uint32_t>(error)};
    for (uint32_t i = wide ? 0 : 1; i < 3; i++, block += 4)
        put_guest_u32(block, words[i]);
}

uint32_t heap_limit(GuestTaskState *task)
{
    if (task->heap_limit)
        return task->heap_limit;
    uint32_t base = do_brk(0);
    uint64_t size = INITIAL_HEAP_SIZE;
    for (;;) {
        uint64_t limit = uint64_t(base) + size;
        if (limit <= 0xffffffffu && do_brk(static_cast<uint32_t>(limit)) >= limit) {
            task->heap_limit = static_cast<uint32_t>(limit);
            return task->heap_limit;
        }
        size /= 2;
    }
}

// The request with its debugger text, or false when it is served here.
bool forward(uint32_t request, const ArgumentBlock &b)
{
    const uint32_t *a = b.arg;
    GdbFileIoCompletion done = semihosting_debugger_reply;
    switch (request) {
    case SEMIHOST_OPEN:
        gdb_file_io_request(done, "open,%s,%x,%x", a[0], a[1], a[2], a[3]);
        return true;
    case SEMIHOST_CLOSE:
        gdb_file_io_request(done, "close,%x", a[0]);
        return true;
    case SEMIHOST_READ:
        gdb_file_io_request(done, "read,%x,%x,%x", a[0], a[1], a[2]);
        return true;
    case SEMIHOST_WRITE:
        gdb_file_io_request(done, "write,%x,%x,%x", a[0], a[1], a[2]);
        return true;
    case SEMIHOST_LSEEK:
        lseek_reply_pending = true;
        gdb_file_io_request(done, "lseek,%x,%lx,%x", a[0], uint64_t(a[1]) << 32 | a[2], a[3]);
        return true;
    case SEMIHOST_RENAME:
        gdb_file_io_request(done, "rename,%s,%s", a[0], a[1], a[2], a[3]);
        return true;
    case SEMIHOST_UNLINK:
        gdb_file_io_request(done, "unlink,%s", a[0], a[1]);
        return true;
    case SEMIHOST_STAT:
        gdb_file_io_request(done, "stat,%s,%x", a[0], a[1], a[2]);
        return true;
    case SEMIHOST_FSTAT:
        gdb_file_io_request(done, "fstat,%x,%x", a[0], a[1]);
        return true;
    case SEMIHOST_GETTIMEOFDAY:
        gdb_file_io_request(done, "gettimeofday,%x,%x", a[0], a[1]);
        return true;
    case SEMIHOST_ISATTY:
        gdb_file_io_request(done, "isatty,%x", a[0]);
        return true;
    case SEMIHOST_SYSTEM:
        gdb_file_io_request(done, "system,%s", a[0], a[1]);
        return true;
    default:
        return false;
    }
}

// A host string of the guest, or null with errno EFAULT.
const char *guest_path(uint32_t address)
{
    const char *s = checked_guest_string(address);
    if (!s)
        errno = EFAULT;
    return s;
}

long efault()
{
    errno = EFAULT;
    return -1;
}

long stat_result(int result, const struct stat &st, uint32_t address)
{
    if (result != 0)
        return result;
    return semihosting_store_stat(address, &st) ? 0 : efault();
}

long serve_natively(uint32_t request, const ArgumentBlock &b)
{
    const uint32_t *a = b.arg;
    int fd = static_cast<int>(a[0]);
    struct stat st;
    switch (request) {
    case SEMIHOST_OPEN: {
        const char *path = guest_path(a[0]);
        if (!path)
            return -1;
        int access = (a[2] & 1) ? O_WRONLY : (a[2] & 2) ? O_RDWR : O_RDONLY;
        return open(path, access | convert_open_flags(a[2], FILE_IO_OPEN_FLAGS),
                    static_cast<mode_t>(a[3]));
    }
    case SEMIHOST_CLOSE:
        return close(fd);
    case SEMIHOST_READ:
    case SEMIHOST_WRITE: {
        void *buffer = checked_guest_buffer(
            a[1], a[2], request == SEMIHOST_READ ? GUEST_ACCESS_WRITE : GUEST_ACCESS_READ);
        if (!buffer)
            return efault();
        return request == SEMIHOST_READ ? read(fd, buffer, a[2]) : write(fd, buffer, a[2]);
    }
    case SEMIHOST_RENAME: {
        const char *from = guest_path(a[0]), *to = from ? guest_path(a[2]) : nullptr;
        return to ? rename(from, to) : -1;
    }
    case SEMIHOST_UNLINK: {
        const char *path = guest_path(a[0]);
        return path ? unlink(path) : -1;
    }
    case SEMIHOST_STAT: {
        const char *path = guest_path(a[0]);
        return path ? stat_result(stat(path, &st), st, a[2]) : -1;
    }
    case SEMIHOST_FSTAT:
        return stat_result(fstat(fd, &st), st, a[1]);
    case SEMIHOST_GETTIMEOFDAY: {
        struct timeval tv;
        if (gettimeofday(&tv, nullptr) != 0)
            return -1;
        unsigned char out[FILE_IO_TIMEVAL_SIZE];
        store_be32(out, static_cast<uint32_t>(tv.tv_sec));
        store_be64(out + 4, static_cast<uint64_t>(tv.tv_usec));
        return copy_to_guest(a[0], out, sizeof out) == 0 ? 0 : efault();
    }
    case SEMIHOST_ISATTY:
        return isatty(fd);
    case SEMIHOST_SYSTEM: {
        const char *command = guest_path(a[0]);
        return command ? system(command) : -1;
    }
    default:
        return -1;
    }
}

} // namespace

bool semihosting_store_stat(uint32_t address, const struct stat *st)
{
    unsigned char p[FILE_IO_STAT_SIZE] = {};
    const uint32_t words[7] = {
        static_cast<uint32_t>(st->st_dev),  static_cast<uint32_t>(st->st_ino),
        st->st_mode,                        static_cast<uint32_t>(st->st_nlink),
        st->st_uid,                         st->st_gid,
        static_cast<uint32_t>(st->st_rdev),
    };
    for (int i = 0; i < 7; i++)
        store_be32(p + 4 * i, words[i]);
    store_be64(p + 28, static_cast<uint64_t>(st->st_size));
    store_be64(p + 36, static_cast<uint64_t>(st->st_blksize));
    store_be64(p + 44, static_cast<uint64_t>(st->st_blocks));
    store_be32(p + 52, static_cast<uint32_t>(st->st_atime));
    store_be32(p + 56, static_cast<uint32_t>(st->st_mtime));
    store_be32(p + 60, static_cast<uint32_t>(st->st_ctime));
    return copy_to_guest(address, p, sizeof p) == 0;
}

void semihosting_debugger_reply(M68kCpuState *env, uint32_t result, uint32_t error)
{
    // The reply's result is sign-extended into the two words of an lseek
    // result: a failure stays -1 in both.
    store_result(env->dregs[1], lseek_reply_pending, static_cast<int32_t>(result),
                 static_cast<int>(error));
    lseek_reply_pending = false;
}

bool semihosting_request_known(uint32_t request) { return request <= SEMIHOST_SYSTEM; }

void m68k_semihosting_call(M68kCpuState *env, uint32_t request)
{
    ArgumentBlock b = read_block(env);
    switch (request) {
    case SEMIHOST_EXIT:
        gdb_report_exit(env, static_cast<int>(b.arg[0]));
        exit(static_cast<int>(b.arg[0]));
    case SEMIHOST_INIT_SIM: {
        GuestTaskState *task = guest_task(env);
        env->dregs[1] = heap_limit(task);
        env->aregs[7] = task->stack_base;
        return;
    }
    case SEMIHOST_CLOSE:
        // The emulator's own standard streams are never closed (an unreadable
        // ARG0 reads as 0).
        if (b.arg[0] <= 2) {
            store_result(b.address, false, 0, errno);
            return;
        }
        break;
    default:
        if (!semihosting_request_known(request))
            cpu_fatal(env, "Unsupported semihosting syscall %d", static_cast<int>(request));
    }
    if (gdb_forwards_file_io() && forward(request, b))
        return;
    if (request == SEMIHOST_LSEEK) {
        int64_t offset = static_cast<int64_t>(uint64_t(b.arg[1]) << 32 | b.arg[2]);
        errno = 0;
        int64_t result = lseek(static_cast<int>(b.arg[0]), offset, static_cast<int>(b.arg[3]));
        store_result(b.address, true, result, errno);
        return;
    }
    // The error number written back is errno after this request alone.
    errno = 0;
    long result = serve_natively(request, b);
    store_result(b.address, false, result, errno);
}
