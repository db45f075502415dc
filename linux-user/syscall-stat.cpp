// Stat, statfs and directory-entry calls: host records written field by
// field into the guest's m68k Linux layouts.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux-user/dir-offsets.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

constexpr uint32_t GUEST_STAT_SIZE = 64;
constexpr uint32_t GUEST_STAT64_SIZE = 92;
constexpr uint32_t GUEST_STATFS_SIZE = 64;
constexpr uint32_t GUEST_STATFS64_SIZE = 88;
// A directory read never needs more than this much at once.
constexpr uint32_t GETDENTS_MAX = 1u << 20;

uint16_t id16(uint32_t id) { return id > 65535 ? 65534 : static_cast<uint16_t>(id); }

// The old record, as a 32-bit kernel fills it: sizes and inode numbers that
// do not fit are an overflow; ids above 65535 read as 65534.
uint32_t write_guest_stat(uint32_t address, const struct stat64 &st)
{
    if (st.st_ino > 0xffffffffull || static_cast<uint64_t>(st.st_size) > 0x7fffffffull)
        return guest_error(EOVERFLOW);
    unsigned char g[GUEST_STAT_SIZE] = {};
    store_be16(g + 0, static_cast<uint16_t>(st.st_dev));
    store_be32(g + 4, static_cast<uint32_t>(st.st_ino));
    store_be16(g + 8, static_cast<uint16_t>(st.st_mode));
    store_be16(g + 10, static_cast<uint16_t>(st.st_nlink));
    store_be16(g + 12, id16(st.st_uid));
    store_be16(g + 14, id16(st.st_gid));
    store_be16(g + 16, static_cast<uint16_t>(st.st_rdev));
    store_be32(g + 20, static_cast<uint32_t>(st.st_size));
    store_be32(g + 24, static_cast<uint32_t>(st.st_blksize));
    store_be32(g + 28, static_cast<uint32_t>(st.st_blocks));
    store_be32(g + 32, static_cast<uint32_t>(st.st_atime));
    store_be32(g + 40, static_cast<uint32_t>(st.st_mtime));
    store_be32(g + 48, static_cast<uint32_t>(st.st_ctime));
    return copy_to_guest(address, g, GUEST_STAT_SIZE) == 0 ? 0 : GUEST_EFAULT;
}

uint32_t write_guest_stat64(uint32_t address, const struct stat64 &st)
{
    unsigned char g[GUEST_STAT64_SIZE] = {};
    store_be64(g + 0, st.st_dev);
    store_be32(g + 10, static_cast<uint32_t>(st.st_ino));
    store_be32(g + 14, st.st_mode);
    store_be32(g + 18, static_cast<uint32_t>(st.st_nlink));
    store_be32(g + 22, st.st_uid);
    store_be32(g + 26, st.st_gid);
    store_be64(g + 30, st.st_rdev);
    store_be64(g + 40, static_cast<uint64_t>(st.st_size));
    store_be32(g + 48, static_cast<uint32_t>(st.st_blksize));
    store_be32(g + 56, static_cast<uint32_t>(st.st_blocks));
    store_be32(g + 60, static_cast<uint32_t>(st.st_atime));
    store_be32(g + 68, static_cast<uint32_t>(st.st_mtime));
    store_be32(g + 76, static_cast<uint32_t>(st.st_ctime));
    store_be64(g + 84, st.st_ino);
    return copy_to_guest(address, g, GUEST_STAT64_SIZE) == 0 ? 0 : GUEST_EFAULT;
}

// The whole record is written: fragment size and mount flags filled, the
// spare words zero.
uint32_t write_guest_statfs(uint32_t address, const struct statfs64 &s)
{
    unsigned char g[GUEST_STATFS_SIZE] = {};
    int fsid[2];
    memcpy(fsid, &s.f_fsid, sizeof fsid);
    store_be32(g + 0, static_cast<uint32_t>(s.f_type));
    store_be32(g + 4, static_cast<uint32_t>(s.f_bsize));
    store_be32(g + 8, static_cast<uint32_t>(s.f_blocks));
    store_be32(g + 12, static_cast<uint32_t>(s.f_bfree));
    store_be32(g + 16, static_cast<uint32_t>(s.f_bavail));
    store_be32(g + 20, static_cast<uint32_t>(s.f_files));
    store_be32(g + 24, static_cast<uint32_t>(s.f_ffree));
    store_be32(g + 28, static_cast<uint32_t>(fsid[0]));
    store_be32(g + 32, static_cast<uint32_t>(fsid[1]));
    store_be32(g + 36, static_cast<uint32_t>(s.f_namelen));
    store_be32(g + 40, static_cast<uint32_t>(s.f_frsize));
    store_be32(g + 44, static_cast<uint32_t>(s.f_flags));
    return copy_to_guest(address, g, GUEST_STATFS_SIZE) == 0 ? 0 : GUEST_EFAULT;
}

// The guest says how long its record is (84 bytes in m68k's layout): no more
// than that is written, so the bytes after a shorter record stay the guest's.
uint32_t write_guest_statfs64(uint32_t address, uint32_t guest_size, const struct statfs64 &s)
{
    unsigned char g[GUEST_STATFS64_SIZE] = {};
    int fsid[2];
    memcpy(fsid, &s.f_fsid, sizeof fsid);
    store_be32(g + 0, static_cast<uint32_t>(s.f_type));
    store_be32(g + 4, static_cast<uint32_t>(s.f_bsize));
    store_be64(g + 8, s.f_blocks);
    store_be64(g + 16, s.f_bfree);
    store_be64(g + 24, s.f_bavail);
    store_be64(g + 32, s.f_files);
    store_be64(g + 40, s.f_ffree);
    store_be32(g + 48, static_cast<uint32_t>(fsid[0]));
    store_be32(g + 52, static_cast<uint32_t>(fsid[1]));
    store_be32(g + 56, static_cast<uint32_t>(s.f_namelen));
    store_be32(g + 60, static_cast<uint32_t>(s.f_frsize));
    store_be32(g + 64, static_cast<uint32_t>(s.f_flags));
    uint32_t size = guest_size < GUEST_STATFS64_SIZE ? guest_size : GUEST_STATFS64_SIZE;
    return copy_to_guest(address, g, size) == 0 ? 0 : GUEST_EFAULT;
}

enum StatKind { BY_PATH, BY_LINK, BY_FD };

uint32_t stat_call(F &f, StatKind kind, bool wide)
{
    struct stat64 st;
    long r;
    if (kind == BY_FD) {
        r = fstat64(static_cast<int>(f.a1), &st);
    } else {
        char p[PATH_MAX];
        if (uint32_t e = read_guest_path(p, f.a1))
            return e;
        r = kind == BY_LINK ? lstat64(guest_path(p), &st) : stat64(guest_path(p), &st);
    }
    if (r != 0)
        return R(r);
    return wide ? write_guest_stat64(f.a2, st) : write_guest_stat(f.a2, st);
}

uint32_t sys_stat(F &f) { return stat_call(f, BY_PATH, false); }
uint32_t sys_lstat(F &f) { return stat_call(f, BY_LINK, false); }
uint32_t sys_fstat(F &f) { return stat_call(f, BY_FD, false); }
uint32_t sys_stat64(F &f) { return stat_call(f, BY_PATH, true); }
uint32_t sys_lstat64(F &f) { return stat_call(f, BY_LINK, true); }
uint32_t sys_fstat64(F &f) { return stat_call(f, BY_FD, true); }

uint32_t sys_fstatat64(F &f)
{
    char p[PATH_MAX];
    if (uint32_t e = read_guest_path(p, f.a2))
        return e;
    struct stat64 st;
    long r = fstatat64(static_cast<int>(f.a1), guest_path(p), &st, static_cast<int>(f.a4));
    if (r != 0)
        return R(r);
    return write_guest_stat64(f.a3, st);
}

uint32_t statfs_call(F &f, bool by_fd, bool wide)
{
    struct statfs64 s;
    long r;
    if (by_fd) {
        r = fstatfs64(static_cast<int>(f.a1), &s);
    } else {
        char p[PATH_MAX];
        if (uint32_t e = read_guest_path(p, f.a1))
            return e;
        r = statfs64(guest_path(p), &s);
    }
    if (r != 0)
        return R(r);
    return wide ? write_guest_statfs64(f.a3, f.a2, s) : write_guest_statfs(f.a2, s);
}

uint32_t sys_statfs(F &f) { return statfs_call(f, false, false); }
uint32_t sys_fstatfs(F &f) { return statfs_call(f, true, false); }
uint32_t sys_statfs64(F &f) { return statfs_call(f, false, true); }
uint32_t sys_fstatfs64(F &f) { return statfs_call(f, true, true); }

// Hands n bytes of converted entries to the guest. When they cannot be
// written the directory is put back where it stood before the read, so that
// no entry is lost (the kernel stops before the entry it cannot copy).
uint32_t hand_out_entries(int fd, off64_t before, uint32_t guest, const unsigned char *h, uint32_t n)
{
    if (copy_to_guest(guest, h, n) == 0)
        return n;
    if (before >= 0)
        lseek64(fd, before, SEEK_SET);
    return GUEST_EFAULT;
}

// Host entries (8-byte inode and offset) become guest entries with 4-byte
// ones, each 8 bytes shorter, converted in the host buffer (each guest entry
// lies at or before its host one) and copied out. The guest buffer is
// checked before the host read so that no entries are consumed on a fault.
uint32_t sys_getdents(F &f)
{
    int32_t count = static_cast<int32_t>(f.a3);
    if (count < 0)
        return GUEST_EINVAL;
    if (!checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    uint32_t host_count = static_cast<uint32_t>(count) < GETDENTS_MAX ? static_cast<uint32_t>(count)
                                                                        : GETDENTS_MAX;
    unsigned char *h = static_cast<unsigned char *>(malloc(host_count ? host_count : 1));
    if (!h)
        return guest_error(ENOMEM);
    int fd = static_cast<int>(f.a1);
    off64_t before = lseek64(fd, 0, SEEK_CUR);
    long n = syscall(SYS_getdents, fd, h, host_count);
    uint32_t result;
    if (n < 0) {
        result = R(-1);
    } else {
        dir_entries_to_guest(fd, h, n);
        long remaining = n;
        uint32_t total = 0;
        const unsigned char *hp = h;
        unsigned char *gp = h;
        while (remaining > 0) {
            uint64_t ino, off;
            uint16_t reclen;
            memcpy(&ino, hp, 8);
            memcpy(&off, hp + 8, 8);
            memcpy(&reclen, hp + 16, 2);
            if (reclen < 18 || reclen > remaining)
                break;
            uint16_t treclen = static_cast<uint16_t>(reclen - 8);
            store_be32(gp, static_cast<uint32_t>(ino));
            store_be32(gp + 4, static_cast<uint32_t>(off));
            store_be16(gp + 8, treclen);
            memmove(gp + 10, hp + 18, reclen - 18u);
            total += treclen;
            hp += reclen;
            gp += treclen;
            remaining -= reclen;
        }
        result = hand_out_entries(fd, before, f.a2, h, total);
    }
    free(h);
    return result;
}

// The host's entries, byte-swapped in a host buffer and copied out.
uint32_t sys_getdents64(F &f)
{
    if (!checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    uint32_t host_count = f.a3 < GETDENTS_MAX ? f.a3 : GETDENTS_MAX;
    unsigned char *h = static_cast<unsigned char *>(malloc(host_count ? host_count : 1));
    if (!h)
        return guest_error(ENOMEM);
    int fd = static_cast<int>(f.a1);
    off64_t before = lseek64(fd, 0, SEEK_CUR);
    long n = syscall(SYS_getdents64, fd, h, host_count);
    uint32_t result = n < 0 ? R(-1) : static_cast<uint32_t>(n);
    dir_entries_to_guest(fd, h, n);
    long remaining = n;
    unsigned char *p = h;
    while (remaining > 0) {
        uint16_t reclen;
        memcpy(&reclen, p + 16, 2);
        if (reclen > remaining || reclen < 19)
            break;
        uint64_t ino, off;
        memcpy(&ino, p, 8);
        memcpy(&off, p + 8, 8);
        store_be64(p, ino);
        store_be64(p + 8, off);
        store_be16(p + 16, reclen);
        p += reclen;
        remaining -= reclen;
    }
    if (n > 0)
        result = hand_out_entries(fd, before, f.a2, h, static_cast<uint32_t>(n));
    free(h);
    return result;
}

} // namespace

void register_stat_calls(SyscallHandler *t)
{
    t[99] = sys_statfs;
    t[100] = sys_fstatfs;
    t[106] = sys_stat;
    t[107] = sys_lstat;
    t[108] = sys_fstat;
    t[141] = sys_getdents;
    t[195] = sys_stat64;
    t[196] = sys_lstat64;
    t[197] = sys_fstat64;
    t[220] = sys_getdents64;
    t[263] = sys_statfs64;
    t[264] = sys_fstatfs64;
    t[293] = sys_fstatat64;
}
