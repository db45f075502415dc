// File I/O and offset calls: read and write in place, positioned I/O,
// seeking, truncation, synchronisation, advice and the splicing calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "linux-user/dir-offsets.h"
#include "linux-user/mmap.h"
#include "linux-user/descriptor-kinds.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-descriptor.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

// A host result of -1 stands for a failure whose reason is in errno; other values are passed on as
// the call's result.
uint32_t R(long r) { return host_result_to_guest(r); }

// A call that may have changed the size of the file at fd: mappings of the
// file's last page follow it.
uint32_t noting_size(uint32_t fd, uint32_t result)
{
    // An error skips the note. A success is noted even when the size stayed the same, as after a
    // write in the middle of the file, because the result alone does not show which it was.
    if (!is_guest_error(result))
        mmap_note_file_size(static_cast<int>(fd));
    return result;
}

uint32_t sys_read(F &f)
{
    // A zero count ends here, before the buffer address is checked, so a null address with no
    // bytes to read is not a fault.
    if (f.a3 == 0)
        return 0;
    // A non-zero kind is served by its own reader, which takes the guest address itself, so this
    // branch comes before the address is turned into a host pointer.
    if (int kind = descriptor_kind(f.a1))
        return read_of_kind(kind, static_cast<int>(f.a1), f.a2, f.a3);
    // Reading stores into guest memory, hence the check for write access; sys_write asks for the
    // opposite.
    void *buf = checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE);
    if (!buf)
        return GUEST_EFAULT;
    // The count is widened with its sign, so 0xffffffff reaches the host as -1 and not as nearly 4
    // GiB.
    return R(safe_syscall(SYS_read, static_cast<int>(f.a1), buf, sext32(f.a3)));
}

uint32_t sys_write(F &f)
{
    if (int kind = descriptor_kind(f.a1))
        return write_of_kind(kind, static_cast<int>(f.a1), f.a2, f.a3);
    void *buf = checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_READ);
    if (!buf)
        return GUEST_EFAULT;
    return noting_size(f.a1, R(safe_syscall(SYS_write, static_cast<int>(f.a1), buf, sext32(f.a3))));
}

// A seek of fd, with a directory's offsets as the guest holds them.
off64_t guest_seek(int fd, off64_t offset, int whence)
{
    // Only an absolute seek carries a position the guest may have got from an earlier call;
    // relative distances are passed as they are. A negative offset stays untranslated so that
    // lseek64 itself rejects it.
    if (whence == SEEK_SET && offset >= 0)
        offset = static_cast<off64_t>(dir_offset_to_host(fd, static_cast<uint64_t>(offset)));
    off64_t r = lseek64(fd, offset, whence);
    // A failure is returned before translation, since both callers test for exactly -1.
    return r < 0 ? r : static_cast<off64_t>(dir_offset_to_guest(fd, static_cast<uint64_t>(r)));
}

// The one-word result cannot hold an offset of 2 GiB or more.
uint32_t sys_lseek(F &f)
{
    // The one-word offset is signed: 0xfffffff0 with SEEK_CUR moves back 16 bytes.
    off64_t r = guest_seek(static_cast<int>(f.a1), sext32(f.a2), static_cast<int>(f.a3));
    if (r == -1)
        return R(-1);
    // 0x7fffffff is still returned, 0x80000000 gives EOVERFLOW. The test comes after the seek, so
    // the descriptor has already moved when the error is reported.
    if (r > 0x7fffffff)
        return guest_error(EOVERFLOW);
    return static_cast<uint32_t>(r);
}

uint32_t sys_sync(F &)
{
    sync();
    return 0;
}

uint32_t sys_truncate(F &f)
{
    char p[PATH_MAX];
    if (uint32_t e = read_guest_path(p, f.a1))
        return e;
    // The length is signed, so 0xffffffff becomes -1, which the host refuses, instead of growing
    // the file to almost 4 GiB.
    uint32_t r = R(truncate64(p, sext32(f.a2)));
    // There is no descriptor here, so the mappings are found by path instead of through
    // noting_size.
    if (!is_guest_error(r))
        mmap_note_path_size(p);
    return r;
}

uint32_t sys_ftruncate(F &f)
{
    return noting_size(f.a1, R(ftruncate64(static_cast<int>(f.a1), sext32(f.a2))));
}
uint32_t sys_fsync(F &f) { return R(fsync(static_cast<int>(f.a1))); }
uint32_t sys_fdatasync(F &f) { return R(fdatasync(static_cast<int>(f.a1))); }
uint32_t sys_flock(F &f) { return R(safe_syscall(SYS_flock, static_cast<int>(f.a1), static_cast<int>(f.a2))); }

uint32_t sys_llseek(F &f)
{
    // The high word comes first: a2 = 1 and a3 = 0 is an offset of 4 GiB. The result address sits
    // in a4, between the offset and whence.
    off64_t r = guest_seek(static_cast<int>(f.a1), static_cast<off64_t>(pair64(f.a2, f.a3)),
                           static_cast<int>(f.a5));
    if (r == -1)
        return R(-1);
    // The position goes back through guest memory in big-endian order and the call itself returns
    // 0, so no EOVERFLOW test is needed. A bad result address is found only after the seek has
    // taken effect.
    unsigned char out[8];
    store_be64(out, static_cast<uint64_t>(r));
    return copy_to_guest(f.a4, out, 8) == 0 ? 0 : GUEST_EFAULT;
}

uint32_t sys_pread64(F &f)
{
    void *buf = checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE);
    if (!buf)
        return GUEST_EFAULT;
    // The offset pair directly follows the count in a4 and a5, with no padding word between them.
    return R(safe_syscall(SYS_pread64, static_cast<int>(f.a1), buf, sext32(f.a3),
                          static_cast<off64_t>(pair64(f.a4, f.a5))));
}

uint32_t sys_pwrite64(F &f)
{
    void *buf = checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_READ);
    if (!buf)
        return GUEST_EFAULT;
    return noting_size(f.a1, R(safe_syscall(SYS_pwrite64, static_cast<int>(f.a1), buf, sext32(f.a3),
                                            static_cast<off64_t>(pair64(f.a4, f.a5)))));
}

uint32_t sys_truncate64(F &f)
{
    char p[PATH_MAX];
    if (uint32_t e = read_guest_path(p, f.a1))
        return e;
    // The length is a full pair, so unlike sys_truncate this can set sizes of 2 GiB and above.
    uint32_t r = R(truncate64(p, static_cast<off64_t>(pair64(f.a2, f.a3))));
    if (!is_guest_error(r))
        mmap_note_path_size(p);
    return r;
}

uint32_t sys_ftruncate64(F &f)
{
    return noting_size(f.a1, R(ftruncate64(static_cast<int>(f.a1), static_cast<off64_t>(pair64(f.a2, f.a3)))));
}

uint32_t sys_readahead(F &f)
{
    return R(readahead(static_cast<int>(f.a1), static_cast<off64_t>(pair64(f.a2, f.a3)),
                       static_cast<size_t>(sext32(f.a4))));
}

// fadvise64 is (fd, offset pair, 32-bit length, advice); fadvise64_64 is
// (fd, offset pair, length pair, advice).
uint32_t sys_fadvise64(F &f)
{
    off64_t offset = static_cast<off64_t>(pair64(f.a2, f.a3));
    off64_t length;
    int advice;
    // The one-word length moves the advice forward by one argument, from a6 to a5, so the call
    // number has to be tested before either is read.
    if (f.number == 246) {
        length = sext32(f.a4);
        advice = static_cast<int>(f.a5);
    } else {
        length = static_cast<off64_t>(pair64(f.a4, f.a5));
        advice = static_cast<int>(f.a6);
    }
    // posix_fadvise64 returns the error number and leaves errno alone, so R does not fit: EINVAL,
    // 22, is negated to 0xffffffea, and 0 stays 0.
    return static_cast<uint32_t>(-posix_fadvise64(static_cast<int>(f.a1), offset, length, advice));
}

// A splice offset: read from the guest when address is not 0 (it must be
// writable too); false when it cannot be.
bool read_splice_offset(uint32_t address, loff_t *offset, loff_t **pointer)
{
    *pointer = nullptr;
    // With no address the pointer stays null, which makes the host use the descriptor's own
    // position; *offset is then left unset and must not be read.
    if (!address)
        return true;
    unsigned char b[8];
    // Write access is tested before the splice, because bytes already moved could not be put back
    // if storing the new offset failed.
    if (!writable_guest_bytes(address, 8) || copy_from_guest(b, address, 8) != 0)
        return false;
    *offset = static_cast<loff_t>(load_be64(b));
    *pointer = offset;
    return true;
}

bool write_splice_offset(uint32_t address, const loff_t *pointer)
{
    // The pointer is null exactly when the guest gave no address, so there is nothing to store.
    if (!pointer)
        return true;
    unsigned char b[8];
    store_be64(b, static_cast<uint64_t>(*pointer));
    return copy_to_guest(address, b, 8) == 0;
}

// splice: the guest's offsets are read and, after the call, written back
// with what the host advanced them to.
uint32_t sys_splice(F &f)
{
    loff_t in_off, out_off, *in_p, *out_p;
    if (!read_splice_offset(f.a2, &in_off, &in_p) || !read_splice_offset(f.a4, &out_off, &out_p))
        return GUEST_EFAULT;
    // The host advances in_off and out_off through these pointers, and the write-back below reads
    // them there.
    long r = safe_syscall(SYS_splice, static_cast<int>(f.a1), in_p, static_cast<int>(f.a3), out_p,
                          sext32(f.a5), f.a6);
    if (r == -1)
        return R(-1);
    if (!write_splice_offset(f.a2, in_p) || !write_splice_offset(f.a4, out_p))
        return GUEST_EFAULT;
    return static_cast<uint32_t>(r);
}

uint32_t sys_sync_file_range(F &f)
{
    return R(sync_file_range(static_cast<int>(f.a1), static_cast<off64_t>(pair64(f.a2, f.a3)),
                             static_cast<off64_t>(pair64(f.a4, f.a5)), f.a6));
}

uint32_t sys_tee(F &f)
{
    return R(safe_syscall(SYS_tee, static_cast<int>(f.a1), static_cast<int>(f.a2), sext32(f.a3), f.a4));
}

uint32_t sys_vmsplice(F &f)
{
    int count = static_cast<int32_t>(f.a3);
    // The bound must hold before the conversion fills vec, which has GUEST_IOV_MAX entries; a
    // count of 0 goes on to the host.
    if (count < 0 || count > GUEST_IOV_MAX)
        return GUEST_EINVAL;
    struct iovec vec[GUEST_IOV_MAX];
    if (guest_iovec_to_host(0, vec, f.a2, count) != 0)
        return GUEST_EFAULT;
    long r = safe_syscall(SYS_vmsplice, static_cast<int>(f.a1), vec, count, f.a4);
    // Releases what guest_iovec_to_host set up, with the same address and count, whether or not
    // the call succeeded.
    release_guest_iovec(f.a2, count);
    return R(r);
}

uint32_t sys_fallocate(F &f)
{
    // All six argument words are in use: descriptor, mode, then the offset and length pairs.
    return noting_size(f.a1, R(fallocate64(static_cast<int>(f.a1), static_cast<int>(f.a2),
                                           static_cast<off64_t>(pair64(f.a3, f.a4)),
                                           static_cast<off64_t>(pair64(f.a5, f.a6)))));
}

} // namespace

void register_file_io_calls(SyscallHandler *t)
{
    t[3] = sys_read;
    t[4] = sys_write;
    t[19] = sys_lseek;
    t[36] = sys_sync;
    t[92] = sys_truncate;
    t[93] = sys_ftruncate;
    t[118] = sys_fsync;
    t[140] = sys_llseek;
    t[143] = sys_flock;
    t[148] = sys_fdatasync;
    t[180] = sys_pread64;
    t[181] = sys_pwrite64;
    t[193] = sys_truncate64;
    t[194] = sys_ftruncate64;
    t[240] = sys_readahead;
    // Both numbers share one handler, which tells their argument layouts apart by f.number.
    t[246] = t[267] = sys_fadvise64;
    t[306] = sys_splice;
    t[307] = sys_sync_file_range;
    t[308] = sys_tee;
    t[309] = sys_vmsplice;
    t[320] = sys_fallocate;
}
