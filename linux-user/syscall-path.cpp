// Path, directory and descriptor calls: open and create, links and renames,
// directories, permissions and owners, mounts, extended attributes, inotify,
// eventfd, duplication, and readlink with its answer for /proc/self/exe.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "linux-user/dir-offsets.h"
#include "linux-user/descriptor-kinds.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/thunk.h"

// Carries out the guest's path and descriptor calls on the host. A handler takes the guest's
// registers from a SyscallFrame, copies path strings into host buffers, makes the matching host
// call and turns its result into the guest's with R or a descriptor helper. register_path_calls
// puts the handlers into the table by call number, and some of them read that number back to tell
// two variants apart. The state kept here is resolved_exec_path: resolve_exec_path has to fill it
// before the guest runs, and sys_readlink answers from it.
extern "C" int open_fake_proc_file(M68kCpuState *cpu, const char *path, int *fd);


namespace {

using F = SyscallFrame;

// Only the return value is passed, so for a libc call that gave -1 the cause has to come from
// errno. Nothing that may change errno belongs between the host call and R.
uint32_t R(long r) { return host_result_to_guest(r); }

// Guest paths are copied into host buffers before the emulator looks at
// them. Of two, a failure of the second is reported before that of the first.
uint32_t two_paths(uint32_t first, uint32_t second, char (&p1)[PATH_MAX], char (&p2)[PATH_MAX])
{
    // Both reads happen before either result is tested. The buffers may be used only when 0 comes
    // back, and the array references make a buffer of another size fail to compile.
    uint32_t e1 = read_guest_path(p1, first);
    uint32_t e2 = read_guest_path(p2, second);
    return e2 ? e2 : e1;
}

// Declares the buffer and returns from the enclosing handler when the path cannot be read. It
// expands to a declaration followed by an if, so it must stand as a statement of its own and never
// as the body of an unbraced if. For p the error variable is p_error.
#define PATH_OR_ERROR(var, addr)                                                         \
    char var[PATH_MAX];                                                                 \
    if (uint32_t var##_error = read_guest_path(var, addr))                              \
        return var##_error

uint32_t sys_open(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    // The guest numbers some open flags differently from the host, so they are translated bit by
    // bit before any host constant is tested against them.
    int flags = static_cast<int>(bitmask_guest_to_host(f.a2, open_flags_table));
    int fd;
    // A nonzero answer means the path was dealt with there. fd is then returned as it stands,
    // without R, and it is read in no other case.
    if (open_fake_proc_file(f.cpu, p, &fd))
        return static_cast<uint32_t>(fd);
    // Opening a FIFO blocks until its other end opens.
    return R(safe_syscall(SYS_openat, AT_FDCWD, guest_path(p), flags, f.a3));
}

uint32_t sys_openat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    int flags = static_cast<int>(bitmask_guest_to_host(f.a3, open_flags_table));
    int fd;
    if (open_fake_proc_file(f.cpu, p, &fd))
        return static_cast<uint32_t>(fd);
    // The mode counts only when a file may be created; otherwise 0 is passed in place of whatever
    // the register holds. The bare __O_TMPFILE bit is tested because O_TMPFILE also contains
    // O_DIRECTORY, and a plain directory open would match it.
    uint32_t mode = (flags & (O_CREAT | __O_TMPFILE)) ? f.a4 : 0;
    // The cast to int restores negative descriptors: the guest's AT_FDCWD arrives as 0xffffff9c
    // and becomes -100 again. The other calls with a directory descriptor rely on the same cast.
    return R(safe_syscall(SYS_openat, static_cast<int>(f.a1), guest_path(p), flags, mode));
}

uint32_t sys_close(F &f)
{
    // The records kept under this number are dropped before the number is freed. After close,
    // another thread could open a file and be given the same number, and a late cleanup would wipe
    // the records of that new descriptor.
    dir_offsets_close(static_cast<int>(f.a1));
    forget_descriptor_kind(f.a1);
    return R(close(static_cast<int>(f.a1)));
}

uint32_t sys_creat(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(creat64(p, f.a2));
}

uint32_t sys_link(F &f)
{
    char a[PATH_MAX], b[PATH_MAX];
    if (uint32_t e = two_paths(f.a1, f.a2, a, b))
        return e;
    // Reached only when both buffers are filled: f.a1 names the existing file, f.a2 the new name.
    return R(link(a, b));
}

uint32_t sys_unlink(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(unlink(p));
}

uint32_t sys_chdir(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(chdir(p));
}

uint32_t sys_mknod(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(mknod(p, f.a2, static_cast<dev_t>(sext32(f.a3))));
}

uint32_t sys_chmod(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(chmod(p, f.a2));
}

uint32_t sys_chown16(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    // The 16-bit ids are widened first, since the host's chown takes 32-bit ones.
    return R(chown(p, static_cast<uid_t>(low16_id_to_host(f.a2)),
                   static_cast<gid_t>(low16_id_to_host(f.a3))));
}

uint32_t sys_lchown16(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    // Acts on a symbolic link itself, where chown follows it.
    return R(lchown(p, static_cast<uid_t>(low16_id_to_host(f.a2)),
                    static_cast<gid_t>(low16_id_to_host(f.a3))));
}

uint32_t sys_fchown16(F &f)
{
    return R(fchown(static_cast<int>(f.a1), static_cast<uid_t>(low16_id_to_host(f.a2)),
                    static_cast<gid_t>(low16_id_to_host(f.a3))));
}

uint32_t sys_chown32(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    // A full 32-bit id needs no conversion: 0xffffffff already is the -1 that tells the host to
    // leave that id unchanged.
    return R(chown(p, f.a2, f.a3));
}

uint32_t sys_lchown32(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(lchown(p, f.a2, f.a3));
}

uint32_t sys_fchown32(F &f) { return R(fchown(static_cast<int>(f.a1), f.a2, f.a3)); }

// The source, the type and the data may each be 0, passed on as null as
// Linux does: a bind, a remount, a move or a change of propagation needs no
// type, and most of them no source.
uint32_t sys_mount(F &f)
{
    char source[PATH_MAX], target[PATH_MAX], type[PATH_MAX];
    // Without a source only the target is read. source and type stay unfilled when their address
    // is 0, so they must not be used without testing the address again.
    uint32_t e = f.a1 ? two_paths(f.a1, f.a2, source, target) : read_guest_path(target, f.a2);
    // The type is read only after the earlier paths succeeded, so their error is the one reported.
    if (!e && f.a3)
        e = read_guest_path(type, f.a3);
    if (e)
        return e;
    // The host reads the data block; it must at least begin in readable memory.
    const void *data = nullptr;
    if (f.a5) {
        // The call carries no length for the data, so the check covers the bytes up to the end of
        // its page. With 4096-byte pages, 0x1f00 lies 3840 bytes into its page, which leaves 256;
        // an address at the start of a page gives the full 4096.
        uint32_t in_page = TARGET_PAGE_SIZE - (f.a5 % TARGET_PAGE_SIZE);
        data = checked_guest_buffer(f.a5, in_page, GUEST_ACCESS_READ);
        if (!data)
            return GUEST_EFAULT;
    }
    return R(mount(f.a1 ? source : nullptr, target, f.a3 ? type : nullptr, f.a4, data));
}

uint32_t sys_umount(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(umount(p));
}

uint32_t sys_umount2(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(umount2(p, static_cast<int>(f.a2)));
}

uint32_t sys_access(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(access(guest_path(p), static_cast<int>(f.a2)));
}

uint32_t sys_rename(F &f)
{
    char a[PATH_MAX], b[PATH_MAX];
    if (uint32_t e = two_paths(f.a1, f.a2, a, b))
        return e;
    return R(rename(a, b));
}

uint32_t sys_mkdir(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(mkdir(p, f.a2));
}

uint32_t sys_rmdir(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(rmdir(p));
}

// The source descriptor goes in together with the host's result, because the helper has to know
// which descriptor was copied.
uint32_t sys_dup(F &f) { return copied_descriptor(f.a1, dup(static_cast<int>(f.a1))); }
uint32_t sys_dup2(F &f)
{
    return copied_descriptor(f.a1, dup2(static_cast<int>(f.a1), static_cast<int>(f.a2)));
}
uint32_t sys_dup3(F &f)
{
    // Differs from dup2 when both numbers are equal: the host then fails with EINVAL, where dup2
    // just returns the number.
    return copied_descriptor(f.a1,
                             dup3(static_cast<int>(f.a1), static_cast<int>(f.a2), static_cast<int>(f.a3)));
}

uint32_t sys_acct(F &f)
{
    // A null name switches accounting off, so address 0 has to be caught before it is read as a
    // path.
    if (f.a1 == 0)
        return R(acct(nullptr));
    PATH_OR_ERROR(p, f.a1);
    return R(acct(guest_path(p)));
}

// umask cannot fail: the result is the previous mask and needs no error conversion.
uint32_t sys_umask(F &f) { return umask(f.a1); }

uint32_t sys_chroot(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(chroot(p));
}

uint32_t sys_symlink(F &f)
{
    char a[PATH_MAX], b[PATH_MAX];
    if (uint32_t e = two_paths(f.a1, f.a2, a, b))
        return e;
    // The first string is only the text stored in the link and need not name an existing file.
    return R(symlink(a, b));
}

uint32_t sys_readlink(F &f)
{
    char p[PATH_MAX];
    uint32_t e = read_guest_path(p, f.a1);
    // The buffer is checked before a path error is returned, so a call with both a bad path and a
    // bad buffer gets GUEST_EFAULT. The path's error waits in e.
    void *buf = checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE);
    if (!buf)
        return GUEST_EFAULT;
    if (e)
        return e;
    // On the host this link names the emulator's own binary, so the guest's program is answered
    // instead. An empty resolved_exec_path means it could not be resolved, and the guest gets
    // ENOENT.
    if (strncmp(p, "/proc/self/exe", 14) == 0) {
        if (!resolved_exec_path[0])
            return guest_error(ENOENT);
        // Like the kernel: at most the buffer's size, no terminating zero.
        size_t len = strlen(resolved_exec_path);
        // A 12-byte path and a 5-byte buffer give n = 5: five bytes are copied and 5 is returned.
        // With a 100-byte buffer both are 12.
        size_t n = len < f.a3 ? len : f.a3;
        if (copy_to_guest(f.a2, resolved_exec_path, static_cast<uint32_t>(n)) != 0)
            return GUEST_EFAULT;
        return static_cast<uint32_t>(n);
    }
    // The host writes the link's text straight into guest memory through buf; plain bytes need no
    // conversion.
    return R(readlink(guest_path(p), static_cast<char *>(buf), static_cast<size_t>(sext32(f.a3))));
}

uint32_t sys_readlinkat(F &f)
{
    char p[PATH_MAX];
    uint32_t e = read_guest_path(p, f.a2);
    // Same order as in sys_readlink: a bad buffer is reported ahead of a bad path.
    void *buf = checked_guest_buffer(f.a3, f.a4, GUEST_ACCESS_WRITE);
    if (!buf)
        return GUEST_EFAULT;
    if (e)
        return e;
    return R(readlinkat(static_cast<int>(f.a1), guest_path(p), static_cast<char *>(buf),
                        static_cast<size_t>(sext32(f.a4))));
}

uint32_t sys_swapon(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(swapon(p, static_cast<int>(f.a2)));
}

uint32_t sys_swapoff(F &f)
{
    PATH_OR_ERROR(p, f.a1);
    return R(swapoff(p));
}

uint32_t sys_fchmod(F &f) { return R(fchmod(static_cast<int>(f.a1), f.a2)); }
uint32_t sys_vhangup(F &) { return R(vhangup()); }
uint32_t sys_fchdir(F &f) { return R(fchdir(static_cast<int>(f.a1))); }

// The kernel's answer: the length with the terminating zero, or ERANGE when
// the guest's buffer is shorter; the directory goes through a host buffer.
uint32_t sys_getcwd(F &f)
{
    // The whole size the guest names must be writable, even if the directory turns out shorter.
    if (!checked_guest_buffer(f.a1, f.a2, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    char cwd[PATH_MAX];
    // The raw call is used because it returns the length, where the library's getcwd returns a
    // pointer.
    long n = syscall(SYS_getcwd, cwd, sizeof cwd);
    if (n < 0)
        return R(-1);
    // For "/tmp" n is 5, the zero included: a 4-byte buffer gives ERANGE and a 5-byte one just
    // fits.
    if (static_cast<uint64_t>(n) > f.a2)
        return guest_error(ERANGE);
    if (copy_to_guest(f.a1, cwd, static_cast<uint32_t>(n)) != 0)
        return GUEST_EFAULT;
    return static_cast<uint32_t>(n);
}

// Extended attributes: value buffer first, then the path, then the name.
enum XattrKind { XATTR_SET, XATTR_GET, XATTR_LIST, XATTR_REMOVE };

// Shared body of the twelve attribute calls. kind picks the operation, link the variant that acts
// on a symbolic link itself, and by_fd takes f.a1 as a descriptor instead of a path address.
uint32_t xattr_call(F &f, XattrKind kind, int link, bool by_fd)
{
    uint32_t name_arg = f.a2;
    // A list call has no name, so its arguments move up by one: getxattr has the name in a2, the
    // buffer in a3 and the size in a4, while listxattr has the buffer in a2 and the size in a3.
    uint32_t value_arg = kind == XATTR_LIST ? f.a2 : f.a3;
    uint32_t size_arg = kind == XATTR_LIST ? f.a3 : f.a4;
    void *value = nullptr;
    // A zero address stays null and goes to the host unchecked: with size 0, get and list then
    // return the size they would need.
    if (kind != XATTR_REMOVE && value_arg) {
        // The access is seen from the host's side: a set reads the guest's buffer, a get or a list
        // writes it.
        value = checked_guest_buffer(value_arg, size_arg,
                                     kind == XATTR_SET ? GUEST_ACCESS_READ : GUEST_ACCESS_WRITE);
        if (!value)
            return GUEST_EFAULT;
    }
    char path[PATH_MAX], name[PATH_MAX];
    // The path's error is held back until the name is read, so a bad name is reported first. With
    // by_fd path stays unfilled, and a list leaves name unfilled.
    uint32_t path_error = by_fd ? 0 : read_guest_path(path, f.a1);
    if (kind != XATTR_LIST) {
        if (uint32_t e = read_guest_path(name, name_arg))
            return e;
    }
    if (path_error)
        return path_error;
    // Meaningful only with by_fd; otherwise f.a1 is the address of the path.
    int fd = static_cast<int>(f.a1);
    size_t size = static_cast<size_t>(sext32(size_arg));
    switch (kind) {
    case XATTR_SET:
        if (by_fd)
            return R(fsetxattr(fd, name, value, size, static_cast<int>(f.a5)));
        return R(link ? lsetxattr(path, name, value, size, static_cast<int>(f.a5))
                      : setxattr(path, name, value, size, static_cast<int>(f.a5)));
    case XATTR_GET:
        if (by_fd)
            return R(fgetxattr(fd, name, value, size));
        return R(link ? lgetxattr(path, name, value, size) : getxattr(path, name, value, size));
    case XATTR_LIST: {
        char *list = static_cast<char *>(value);
        if (by_fd)
            return R(flistxattr(fd, list, size));
        return R(link ? llistxattr(path, list, size) : listxattr(path, list, size));
    }
    case XATTR_REMOVE:
        if (by_fd)
            return R(fremovexattr(fd, name));
        return R(link ? lremovexattr(path, name) : removexattr(path, name));
    }
    // No XattrKind gets here, since each case returns; it gives the function a result on every
    // path.
    return GUEST_EINVAL;
}

// 223 and 224 share this handler and the number alone selects the link variant, so this test and
// the table in register_path_calls must change together. The get, list and remove handlers do the
// same with 227, 230 and 233.
uint32_t sys_setxattr(F &f) { return xattr_call(f, XATTR_SET, f.number == 224, false); }
uint32_t sys_fsetxattr(F &f) { return xattr_call(f, XATTR_SET, 0, true); }
uint32_t sys_getxattr(F &f) { return xattr_call(f, XATTR_GET, f.number == 227, false); }
uint32_t sys_fgetxattr(F &f) { return xattr_call(f, XATTR_GET, 0, true); }
uint32_t sys_listxattr(F &f) { return xattr_call(f, XATTR_LIST, f.number == 230, false); }
uint32_t sys_flistxattr(F &f) { return xattr_call(f, XATTR_LIST, 0, true); }
uint32_t sys_removexattr(F &f) { return xattr_call(f, XATTR_REMOVE, f.number == 233, false); }
uint32_t sys_fremovexattr(F &f) { return xattr_call(f, XATTR_REMOVE, 0, true); }

// The host's result goes through the helper in place of R, so that the new descriptor gets its
// kind; sys_close drops it again.
uint32_t sys_inotify_init(F &) { return new_descriptor_of_kind(inotify_init(), DESCRIPTOR_INOTIFY); }
uint32_t sys_inotify_init1(F &f)
{
    return new_descriptor_of_kind(inotify_init1(static_cast<int>(f.a1)), DESCRIPTOR_INOTIFY);
}
uint32_t sys_inotify_add_watch(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    // The result is a watch number, not a descriptor, so plain R is enough. sys_inotify_rm_watch
    // takes it back in f.a2.
    return R(inotify_add_watch(static_cast<int>(f.a1), guest_path(p), f.a3));
}
uint32_t sys_inotify_rm_watch(F &f)
{
    return R(inotify_rm_watch(static_cast<int>(f.a1), static_cast<int>(f.a2)));
}

uint32_t sys_mkdirat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    return R(mkdirat(static_cast<int>(f.a1), p, f.a3));
}

uint32_t sys_mknodat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    return R(mknodat(static_cast<int>(f.a1), p, f.a3, static_cast<dev_t>(sext32(f.a4))));
}

uint32_t sys_fchownat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    return R(fchownat(static_cast<int>(f.a1), p, static_cast<uid_t>(low16_id_to_host(f.a3)),
                      static_cast<gid_t>(low16_id_to_host(f.a4)), static_cast<int>(f.a5)));
}

uint32_t sys_unlinkat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    return R(unlinkat(static_cast<int>(f.a1), p, static_cast<int>(f.a3)));
}

uint32_t sys_renameat(F &f)
{
    char a[PATH_MAX], b[PATH_MAX];
    // Each path follows its own directory descriptor: f.a1 belongs to f.a2, and f.a3 to f.a4.
    if (uint32_t e = two_paths(f.a2, f.a4, a, b))
        return e;
    return R(renameat(static_cast<int>(f.a1), a, static_cast<int>(f.a3), b));
}

uint32_t sys_linkat(F &f)
{
    // A null address is refused before either path is read, so it wins over any error two_paths
    // would find.
    if (f.a2 == 0 || f.a4 == 0)
        return GUEST_EFAULT;
    char a[PATH_MAX], b[PATH_MAX];
    if (uint32_t e = two_paths(f.a2, f.a4, a, b))
        return e;
    return R(linkat(static_cast<int>(f.a1), a, static_cast<int>(f.a3), b, static_cast<int>(f.a5)));
}

uint32_t sys_symlinkat(F &f)
{
    char a[PATH_MAX], b[PATH_MAX];
    if (uint32_t e = two_paths(f.a1, f.a3, a, b))
        return e;
    // The directory descriptor sits between the strings and applies only to b, the place of the
    // new link.
    return R(symlinkat(a, static_cast<int>(f.a2), b));
}

// The kernel's fchmodat and faccessat take three arguments: the fourth
// register is not part of the call, so no flags are passed.
uint32_t sys_fchmodat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    return R(fchmodat(static_cast<int>(f.a1), p, f.a3, 0));
}

uint32_t sys_faccessat(F &f)
{
    PATH_OR_ERROR(p, f.a2);
    // With flags 0 the host checks against the real ids, as access does.
    return R(faccessat(static_cast<int>(f.a1), p, static_cast<int>(f.a3), 0));
}

uint32_t sys_eventfd(F &f) { return new_descriptor_of_kind(eventfd(f.a1, 0), DESCRIPTOR_EVENTFD); }
uint32_t sys_eventfd2(F &f)
{
    return new_descriptor_of_kind(eventfd(f.a1, static_cast<int>(f.a2)), DESCRIPTOR_EVENTFD);
}

} // namespace

// Holds PATH_MAX bytes because realpath requires that much room. It starts out empty, which
// sys_readlink takes as unresolved.
char resolved_exec_path[PATH_MAX];

// The real path of the guest program, fixed before the guest can change its
// working directory.
extern "C" void resolve_exec_path(void)
{
    // A null exec_path never reaches realpath. A failed realpath may leave part of a path behind,
    // so the buffer is emptied.
    if (!exec_path || !realpath(exec_path, resolved_exec_path))
        resolved_exec_path[0] = 0;
}

// The index is the guest's call number, so the table needs at least 329 entries. Slots not named
// here are left as they were.
void register_path_calls(SyscallHandler *t)
{
    t[5] = sys_open;
    t[6] = sys_close;
    t[8] = sys_creat;
    t[9] = sys_link;
    t[10] = sys_unlink;
    t[12] = sys_chdir;
    t[14] = sys_mknod;
    t[15] = sys_chmod;
    t[16] = sys_chown16;
    t[21] = sys_mount;
    t[22] = sys_umount;
    t[33] = sys_access;
    t[38] = sys_rename;
    t[39] = sys_mkdir;
    t[40] = sys_rmdir;
    t[41] = sys_dup;
    t[51] = sys_acct;
    t[52] = sys_umount2;
    t[60] = sys_umask;
    t[61] = sys_chroot;
    t[63] = sys_dup2;
    t[83] = sys_symlink;
    t[85] = sys_readlink;
    t[87] = sys_swapon;
    t[94] = sys_fchmod;
    t[95] = sys_fchown16;
    t[111] = sys_vhangup;
    t[115] = sys_swapoff;
    t[133] = sys_fchdir;
    t[182] = sys_lchown16;
    t[183] = sys_getcwd;
    t[198] = sys_chown32;
    t[207] = sys_fchown32;
    t[212] = sys_lchown32;
    // Both numbers lead to one handler, which tells them apart by f.number.
    t[223] = t[224] = sys_setxattr;
    t[225] = sys_fsetxattr;
    t[226] = t[227] = sys_getxattr;
    t[228] = sys_fgetxattr;
    t[229] = t[230] = sys_listxattr;
    t[231] = sys_flistxattr;
    t[232] = t[233] = sys_removexattr;
    t[234] = sys_fremovexattr;
    t[284] = sys_inotify_init;
    t[285] = sys_inotify_add_watch;
    t[286] = sys_inotify_rm_watch;
    t[288] = sys_openat;
    t[289] = sys_mkdirat;
    t[290] = sys_mknodat;
    t[291] = sys_fchownat;
    t[294] = sys_unlinkat;
    t[295] = sys_renameat;
    t[296] = sys_linkat;
    t[297] = sys_symlinkat;
    t[298] = sys_readlinkat;
    t[299] = sys_fchmodat;
    t[300] = sys_faccessat;
    t[319] = sys_eventfd;
    t[324] = sys_eventfd2;
    t[326] = sys_dup3;
    t[328] = sys_inotify_init1;
}
