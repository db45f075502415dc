// Descriptor calls with structured arguments: fcntl and its lock records,
// select with guest descriptor bitmaps, pipe, readv and writev.
#include "linux-user/syscall-descriptor.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux-user/dir-offsets.h"
#include "linux-user/descriptor-kinds.h"
#include "linux-user/guest-time.h"
#include "linux-user/mmap.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/thunk.h"

namespace {

using F = SyscallFrame;

// Turns a host call's result into the value the guest gets; handlers here pass it raw results,
// failures included.
uint32_t R(long r) { return host_result_to_guest(r); }

// Guest command numbers. 5 to 7 use the 16-byte lock record and 12 to 14 the 24-byte one, yet both
// groups end up at the same three host commands.
enum {
    GUEST_F_GETLK = 5,
    GUEST_F_SETLK = 6,
    GUEST_F_SETLKW = 7,
    GUEST_F_GETLK64 = 12,
    GUEST_F_SETLK64 = 13,
    GUEST_F_SETLKW64 = 14,
    GUEST_F_DUPFD = 0,
    GUEST_F_DUPFD_CLOEXEC = 1030,
    GUEST_F_GETFL = 3,
    GUEST_F_SETFL = 4,
};

constexpr int FD_BITS = 1024;
constexpr uint32_t FD_WORDS = FD_BITS / 32;

// Needs words <= FD_WORDS, since g holds 128 bytes and the count is not checked here. The set is
// cleared only after the copy succeeds, and descriptors beyond the given words stay clear. Guest
// word 1 with value 8 has bit 3 set, so descriptor 32 + 3 = 35 is added.
bool read_guest_set(uint32_t address, uint32_t words, fd_set *set)
{
    unsigned char g[4 * FD_WORDS];
    if (copy_from_guest(g, address, words * 4) != 0)
        return false;
    FD_ZERO(set);
    for (uint32_t j = 0; j < words; j++) {
        uint32_t w = load_be32(g + 4 * j);
        for (int k = 0; k < 32; k++)
            if (w & (1u << k))
                FD_SET(static_cast<int>(32 * j + k), set);
    }
    return true;
}

// The reverse of read_guest_set, with the same limit on words. Whole words are written, so bits
// above n in the last word are overwritten too.
bool write_guest_set(uint32_t address, uint32_t words, const fd_set *set)
{
    unsigned char g[4 * FD_WORDS];
    for (uint32_t j = 0; j < words; j++) {
        uint32_t w = 0;
        for (int k = 0; k < 32; k++)
            if (FD_ISSET(static_cast<int>(32 * j + k), set))
                w |= 1u << k;
        store_be32(g + 4 * j, w);
    }
    return copy_to_guest(address, g, words * 4) == 0;
}

uint32_t sys_fcntl(F &f) { return translate_fcntl(static_cast<int>(f.a1), f.a2, f.a3); }

// The single argument points to a block of five big-endian words: n, the three set addresses and
// the timeout address. sys_newselect takes the same five values straight from the frame.
uint32_t sys_select(F &f)
{
    unsigned char b[20];
    if (copy_from_guest(b, f.a1, 20) != 0)
        return GUEST_EFAULT;
    return do_select(load_be32(b), load_be32(b + 4), load_be32(b + 8), load_be32(b + 12),
                     load_be32(b + 16));
}

uint32_t sys_newselect(F &f) { return do_select(f.a1, f.a2, f.a3, f.a4, f.a5); }
uint32_t sys_pipe(F &f) { return do_pipe(f.a1, 0); }
// Guest flag bits are renumbered to host ones first; if none remain, do_pipe uses plain pipe().
uint32_t sys_pipe2(F &f)
{
    return do_pipe(f.a1, static_cast<int>(bitmask_guest_to_host(f.a2, open_flags_table)));
}

uint32_t readv_writev(F &f, bool is_read)
{
    int count = static_cast<int32_t>(f.a3);
    // A nonzero kind is served by its own helper, which receives the guest array address and the
    // count before any range check.
    if (int kind = descriptor_kind(f.a1)) {
        int fd = static_cast<int>(f.a1);
        return is_read ? readv_of_kind(kind, fd, f.a2, count) : writev_of_kind(kind, fd, f.a2, count);
    }
    // Keeps the count within vec; negative counts pass this test and are handled below.
    if (count > GUEST_IOV_MAX)
        return GUEST_EINVAL;
    struct iovec vec[GUEST_IOV_MAX];
    // A negative count becomes 0 for the conversion, so the guest array is not touched, but the
    // original count still goes to the host call, which rejects it.
    int n = count > 0 ? count : 0;
    // The direction is reversed for memory: a read on the descriptor makes the host write into the
    // guest buffers.
    if (guest_iovec_to_host(is_read, vec, f.a2, n) != 0)
        return GUEST_EFAULT;
    long r = safe_syscall(is_read ? SYS_readv : SYS_writev, static_cast<int>(f.a1), vec, count);
    uint32_t result = R(r);
    release_guest_iovec(f.a2, n);
    // Only a successful write can have made the file longer, so reads and failures skip this.
    if (!is_read && !is_guest_error(result))
        mmap_note_file_size(static_cast<int>(f.a1));
    return result;
}

uint32_t sys_readv(F &f) { return readv_writev(f, true); }
uint32_t sys_writev(F &f) { return readv_writev(f, false); }

} // namespace

// Maps a guest command to the host's, or gives -22 for one that is not supported. Numbers up to 11
// are the same on both sides; 12, 13 and 14 become the plain lock commands, whose host record
// already has 64-bit offsets.
int fcntl_cmd_guest_to_host(uint32_t cmd)
{
    if (cmd <= 11)
        return static_cast<int>(cmd);
    switch (cmd) {
    case GUEST_F_GETLK64: return F_GETLK;
    case GUEST_F_SETLK64: return F_SETLK;
    case GUEST_F_SETLKW64: return F_SETLKW;
    case 1024: case 1025: case 1026: case 1030: return static_cast<int>(cmd);
    default: return -22;
    }
}

uint32_t translate_fcntl(int fd, uint32_t cmd, uint32_t arg)
{
    int host_cmd = fcntl_cmd_guest_to_host(cmd);
    if (host_cmd == -22)
        return GUEST_EINVAL;
    struct flock fl;
    // The switch is on the guest command, not host_cmd: 5 and 12 both become F_GETLK, and only cmd
    // still tells which record size the guest uses.
    switch (cmd) {
    case GUEST_F_GETLK:
    case GUEST_F_SETLK:
    case GUEST_F_SETLKW: {
        unsigned char g[16];
        if (copy_from_guest(g, arg, 16) != 0)
            return GUEST_EFAULT;
        // The guest's start and length are signed 32-bit values.
        fl.l_type = static_cast<short>(load_be16(g));
        fl.l_whence = static_cast<short>(load_be16(g + 2));
        // The signed cast extends the sign into the wider host field: 0xFFFFFFF0 becomes -16, not
        // 4294967280.
        fl.l_start = static_cast<int32_t>(load_be32(g + 4));
        fl.l_len = static_cast<int32_t>(load_be32(g + 8));
        fl.l_pid = static_cast<pid_t>(load_be32(g + 12));
        long r = safe_syscall(SYS_fcntl, fd, host_cmd, &fl);
        // Only a successful F_GETLK has a record to hand back; after setting a lock or failing,
        // guest memory stays as it was.
        if (r != 0 || cmd != GUEST_F_GETLK)
            return R(r);
        // The host may report a lock beyond the 32-bit range. A start of 0x80000000 would read
        // back as negative, so the guest gets EOVERFLOW and its record is not changed.
        if (fl.l_start != static_cast<int32_t>(fl.l_start) || fl.l_len != static_cast<int32_t>(fl.l_len))
            return guest_error(EOVERFLOW);
        store_be16(g, static_cast<uint16_t>(fl.l_type));
        store_be16(g + 2, static_cast<uint16_t>(fl.l_whence));
        store_be32(g + 4, static_cast<uint32_t>(fl.l_start));
        store_be32(g + 8, static_cast<uint32_t>(fl.l_len));
        store_be32(g + 12, static_cast<uint32_t>(fl.l_pid));
        return copy_to_guest(arg, g, 16) == 0 ? 0 : GUEST_EFAULT;
    }
    case GUEST_F_GETLK64:
    case GUEST_F_SETLK64:
    case GUEST_F_SETLKW64: {
        // The fields are packed without padding: type at 0, whence at 2, start at 4, length at 12
        // and pid at 20. No overflow test is needed, as the offsets are as wide as the host's.
        unsigned char g[24];
        if (copy_from_guest(g, arg, 24) != 0)
            return GUEST_EFAULT;
        fl.l_type = static_cast<short>(load_be16(g));
        fl.l_whence = static_cast<short>(load_be16(g + 2));
        fl.l_start = static_cast<off_t>(load_be64(g + 4));
        fl.l_len = static_cast<off_t>(load_be64(g + 12));
        fl.l_pid = static_cast<pid_t>(load_be32(g + 20));
        long r = safe_syscall(SYS_fcntl, fd, host_cmd, &fl);
        if (r != 0 || cmd != GUEST_F_GETLK64)
            return R(r);
        store_be16(g, static_cast<uint16_t>(fl.l_type));
        store_be16(g + 2, static_cast<uint16_t>(fl.l_whence));
        store_be64(g + 4, static_cast<uint64_t>(fl.l_start));
        store_be64(g + 12, static_cast<uint64_t>(fl.l_len));
        store_be32(g + 20, static_cast<uint32_t>(fl.l_pid));
        return copy_to_guest(arg, g, 24) == 0 ? 0 : GUEST_EFAULT;
    }
    case GUEST_F_GETFL: {
        long r = fcntl(fd, host_cmd);
        if (r < 0)
            return R(r);
        // The status flags are numbered differently on the two sides, so a successful result is
        // converted bit by bit rather than returned as a plain number.
        return bitmask_host_to_guest(static_cast<uint32_t>(r), open_flags_table);
    }
    case GUEST_F_SETFL:
        return R(fcntl(fd, host_cmd, bitmask_guest_to_host(arg, open_flags_table)));
    case GUEST_F_DUPFD:
    case GUEST_F_DUPFD_CLOEXEC:
        // Receives the source descriptor as well as the fcntl result, which is -1 if the
        // duplication failed.
        return copied_descriptor(static_cast<uint32_t>(fd), fcntl(fd, host_cmd, static_cast<long>(arg)));
    default:
        return R(fcntl(fd, host_cmd, static_cast<long>(arg)));
    }
}

// Callers must have limited n to 1024 before this. The word count rounds up: n = 33 gives 64 / 32
// = 2 words, or 8 bytes per set, and n = 0 gives none.
bool read_select_sets(SelectSets *s, uint32_t n, uint32_t readfds, uint32_t writefds,
                      uint32_t exceptfds)
{
    s->words = (n + 31) / 32;
    const uint32_t addresses[3] = {readfds, writefds, exceptfds};
    for (int i = 0; i < 3; i++) {
        s->addresses[i] = addresses[i];
        s->host[i] = nullptr;
        if (!addresses[i])
            continue;
        if (!read_guest_set(addresses[i], s->words, &s->sets[i]))
            return false;
        // Points into the structure itself, so a SelectSets must not be copied or moved while its
        // host pointers are in use.
        s->host[i] = &s->sets[i];
    }
    return true;
}

// Stops at the first set that cannot be written; sets before it have already been stored.
bool write_select_sets(const SelectSets *s)
{
    for (int i = 0; i < 3; i++)
        if (s->host[i] && !write_guest_set(s->addresses[i], s->words, s->host[i]))
            return false;
    return true;
}

uint32_t do_select(uint32_t n, uint32_t readfds, uint32_t writefds, uint32_t exceptfds,
                   uint32_t timeout)
{
    // n is unsigned, so a negative guest value arrives as a huge one and is refused here too,
    // before it can size the bitmap copies.
    if (n > FD_BITS)
        return GUEST_EINVAL;
    SelectSets sets;
    if (!read_select_sets(&sets, n, readfds, writefds, exceptfds))
        return GUEST_EFAULT;
    struct timeval tv, *tvp = nullptr;
    if (timeout) {
        if (!read_guest_timeval(timeout, &tv))
            return GUEST_EFAULT;
        tvp = &tv;
    }
    uint32_t r = never_restarted(
        R(safe_syscall(SYS_select, static_cast<int>(n), sets.host[0], sets.host[1], sets.host[2], tvp)));
    // On failure the guest's sets and timeout keep their old contents.
    if (is_guest_error(r))
        return r;
    if (!write_select_sets(&sets))
        return GUEST_EFAULT;
    // Linux's select call updates the timeval to the time left, so the guest sees that as well. A
    // null timeout waits without limit and has nothing to write.
    if (tvp && !write_guest_timeval(timeout, tv))
        return GUEST_EFAULT;
    return r;
}

uint32_t do_pipe(uint32_t address, int host_flags)
{
    int fds[2];
    long r = host_flags ? pipe2(fds, host_flags) : pipe(fds);
    if (r == -1)
        return R(-1);
    if (!put_guest_u32(address, static_cast<uint32_t>(fds[0])) ||
        !put_guest_u32(address + 4, static_cast<uint32_t>(fds[1])))
        return GUEST_EFAULT;
    return 0;
}

// Returns 0, or -14 if the array is too long or unreadable. Each guest entry is 8 bytes, a
// big-endian address and then a length; for a count of 0 or less neither vec nor the array is
// touched.
int guest_iovec_to_host(int host_writes, struct iovec *vec, uint32_t guest_array, int count)
{
    if (count <= 0)
        return 0;
    unsigned char g[8 * GUEST_IOV_MAX];
    // The length test comes first, so an oversized count never reaches the copy into g.
    if (count > GUEST_IOV_MAX ||
        copy_from_guest(g, guest_array, static_cast<uint32_t>(count) * 8) != 0)
        return -14;
    for (int i = 0; i < count; i++) {
        uint32_t base = load_be32(g + 8 * i);
        uint32_t len = load_be32(g + 8 * i + 4);
        vec[i].iov_len = len;
        // An empty entry gets a null base and its address is not checked, so a meaningless address
        // with length 0 does no harm.
        vec[i].iov_base = len ? checked_guest_buffer(base, len, host_writes ? GUEST_ACCESS_WRITE
                                                                            : GUEST_ACCESS_READ)
                              : nullptr;
    }
    return 0;
}

void release_guest_iovec(uint32_t guest_array, int count)
{
    if (count > 0)
        checked_guest_buffer(guest_array, static_cast<uint32_t>(count) * 8, GUEST_ACCESS_READ);
}

// The table needs at least 328 entries. Slots 55 and 239 can share one handler because the command
// number, not the call number, selects the lock record layout.
void register_descriptor_calls(SyscallHandler *t)
{
    t[42] = sys_pipe;
    t[55] = t[239] = sys_fcntl;
    t[82] = sys_select;
    t[142] = sys_newselect;
    t[145] = sys_readv;
    t[146] = sys_writev;
    t[327] = sys_pipe2;
}
