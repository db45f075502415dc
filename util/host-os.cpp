// Host OS wrappers: descriptors, files, memory and process-wide settings.
#include "util/host-os.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "util/string-helpers.h"

static const char *version_string = "0.1.0";
static bool fips_enabled;

// Turns a name such as /dev/fdset/3 into a close-on-exec duplicate of a descriptor from set 3,
// then gives the duplicate the status flags the caller asked for. On failure the duplicate is
// closed and -1 returned.
static int host_open_fdset(const char *name, int flags)
{
    const int fdset_id = parse_fdset_number(name + strlen("/dev/fdset/"));
    if (fdset_id == -1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = fdset_get_fd(fdset_id, flags);
    if (fd == -1)
        return -1;
    const int dupfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupfd == -1)
        return -1;
    int err = 0;
    const int dup_flags = fcntl(dupfd, F_GETFL);
    // Status flags that F_SETFL can change on Linux. O_SYNC is not one of them, so a mismatch
    // there is refused with EINVAL instead.
    const int setfl_mask = O_APPEND | O_ASYNC | O_NONBLOCK | O_DIRECT | O_NOATIME;
    if (dup_flags == -1) {
        err = errno;
    } else if ((flags & O_SYNC) != (dup_flags & O_SYNC)) {
        err = EINVAL;
    } else if (fcntl(dupfd, F_SETFL, (dup_flags & ~setfl_mask) | (flags & setfl_mask)) == -1) {
        err = errno;
    } else if (((flags & O_TRUNC) || ((flags & O_CREAT) && (flags & O_EXCL))) &&
               ftruncate(dupfd, 0) == -1) {
        err = errno;
    }
    // Registered last, so a failed setup leaves no entry in the set to undo.
    if (!err && fdset_add_dup_fd(fdset_id, dupfd) == -1)
        err = EINVAL;
    if (err) {
        close(dupfd);
        // Set after close, which may itself change errno.
        errno = err;
        return -1;
    }
    return dupfd;
}

extern "C" {

int host_open(const char *name, int flags, ...)
{
    // The variadic argument is read only with O_CREAT; without that flag callers may leave it out,
    // and reading it would be undefined.
    int mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    if (strncmp(name, "/dev/fdset/", strlen("/dev/fdset/")) == 0)
        return host_open_fdset(name, flags);
    return open(name, flags | O_CLOEXEC, mode);
}

int host_close(int fd)
{
    // For a registered duplicate the record is dropped only once close has succeeded.
    if (fdset_find_dup_fd(fd) != -1) {
        const int ret = close(fd);
        if (ret == 0)
            fdset_remove_dup_fd(fd);
        return ret;
    }
    return close(fd);
}

// Repeats write until count bytes are out, retrying after EINTR. Any other error ends the loop,
// and the result is the number of bytes written, never -1: if 60 of 100 bytes go out and the next
// call fails, it returns 60 with errno from write. Callers must compare the result with count.
ssize_t write_full(int fd, const void *buf, size_t count)
{
    size_t total = 0;
    while (total < count) {
        const ssize_t ret = write(fd, static_cast<const char *>(buf) + total, count - total);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        total += static_cast<size_t>(ret);
    }
    return static_cast<ssize_t>(total);
}

// Follows the same contract as write_full: a short count, not -1, reports an error.
ssize_t send_full(int fd, const void *buf, size_t count, int flags)
{
    size_t total = 0;
    while (total < count) {
        const ssize_t ret = send(fd, static_cast<const char *>(buf) + total, count - total, flags);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        total += static_cast<size_t>(ret);
    }
    return static_cast<ssize_t>(total);
}

// A short count means either an error or the end of the stream; errno is set only by the error.
ssize_t recv_full(int fd, void *buf, size_t count, int flags)
{
    size_t total = 0;
    while (total < count) {
        const ssize_t ret = recv(fd, static_cast<char *>(buf) + total, count - total, flags);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The peer has closed its side; without this break the loop would spin on zero-byte
        // results.
        if (ret == 0)
            break;
        total += static_cast<size_t>(ret);
    }
    return static_cast<ssize_t>(total);
}

int socket_cloexec(int domain, int type, int protocol)
{
    int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    // A kernel that does not know SOCK_CLOEXEC answers EINVAL, so the socket is made plainly and
    // flagged in a second step. If the arguments themselves were bad, the second call fails too
    // and its errno stands.
    if (fd == -1 && errno == EINVAL) {
        fd = socket(domain, type, protocol);
        if (fd != -1)
            fd_set_cloexec(fd);
    }
    return fd;
}

int accept_cloexec(int s, struct sockaddr *addr, socklen_t *addrlen)
{
    int fd = accept4(s, addr, addrlen, SOCK_CLOEXEC);
    // ENOSYS means that the kernel lacks accept4; other errors go straight to the caller.
    if (fd == -1 && errno == ENOSYS) {
        fd = accept(s, addr, addrlen);
        if (fd != -1)
            fd_set_cloexec(fd);
    }
    return fd;
}

int pipe_cloexec(int fds[2])
{
    int ret = pipe2(fds, O_CLOEXEC);
    if (ret == -1 && errno == ENOSYS) {
        ret = pipe(fds);
        if (ret == 0) {
            fd_set_cloexec(fds[0]);
            fd_set_cloexec(fds[1]);
        }
    }
    return ret;
}

// Both slots normally refer to one eventfd counter, so a write to either shows up on the other. In
// the pipe fallback only fds[0] can be read and only fds[1] written, so callers must keep to that
// split.
int eventfd_pair(int fds[2])
{
    // Both descriptors are close-on-exec from their creation, so no exec in
    // another thread can inherit them.
    const int efd = eventfd(0, EFD_CLOEXEC);
    if (efd == -1)
        return errno == ENOSYS ? pipe_cloexec(fds) : -1;
    const int dup = fcntl(efd, F_DUPFD_CLOEXEC, 0);
    if (dup == -1) {
        close(efd);
        return -1;
    }
    fds[0] = efd;
    fds[1] = dup;
    return 0;
}

void fd_set_cloexec(int fd)
{
    const int f = fcntl(fd, F_GETFD);
    fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

int fd_set_blocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first;
    // otherwise O_APPEND and the like would be cleared.
    const int f = fcntl(fd, F_GETFL);
    return fcntl(fd, F_SETFL, f & ~O_NONBLOCK);
}

int fd_set_nonblocking(int fd)
{
    const int f = fcntl(fd, F_GETFL);
    return fcntl(fd, F_SETFL, f | O_NONBLOCK);
}

int socket_set_cork(int fd, int v)
{
    return setsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, sizeof(v));
}

int host_madvise(void *addr, size_t len, int advice)
{
    if (advice == -1) {
        errno = EINVAL;
        return -1;
    }
    return madvise(addr, len, advice);
}

int utimens_path(const char *path, const struct timespec times[2])
{
    const int ret = utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
    if (ret != -1 || errno != ENOSYS)
        return ret;

    // Fallback for kernels without utimensat: the link itself is changed
    // (lutimes, as with AT_SYMLINK_NOFOLLOW) and an omitted time keeps its
    // microseconds.
    const bool omit0 = times[0].tv_nsec == UTIME_OMIT, omit1 = times[1].tv_nsec == UTIME_OMIT;
    const bool now0 = times[0].tv_nsec == UTIME_NOW, now1 = times[1].tv_nsec == UTIME_NOW;
    // With both times omitted nothing is to change, so the path is not even looked up.
    if (omit0 && omit1)
        return 0;
    if (now0 && now1)
        return lutimes(path, nullptr);
    // lutimes has no markers for single times, so "now" and "omit" are replaced by real values:
    // the current clock, or the time the file already has.
    struct timeval now = {};
    struct stat st = {};
    if (now0 || now1)
        gettimeofday(&now, nullptr);
    if ((omit0 || omit1) && lstat(path, &st) == -1)
        return -1;
    struct timeval tv[2];
    for (int i = 0; i < 2; i++) {
        if (times[i].tv_nsec == UTIME_NOW) {
            tv[i] = now;
        } else if (times[i].tv_nsec == UTIME_OMIT) {
            const struct timespec &old = i == 0 ? st.st_atim : st.st_mtim;
            tv[i].tv_sec = old.tv_sec;
            tv[i].tv_usec = old.tv_nsec / 1000;
        } else {
            tv[i].tv_sec = times[i].tv_sec;
            // Nanoseconds are cut, not rounded: 1999 ns becomes 1 us.
            tv[i].tv_usec = times[i].tv_nsec / 1000;
        }
    }
    return lutimes(path, tv);
}

pid_t host_gettid(void) { return static_cast<pid_t>(syscall(SYS_gettid)); }

int host_daemon(int nochdir, int noclose) { return daemon(nochdir, noclose); }

// These four keep no sets and answer -1, so host_open fails for /dev/fdset/ names and host_close
// takes its plain close path.
int fdset_get_fd(int64_t fdset_id, int flags) { return -1; }
int fdset_add_dup_fd(int64_t fdset_id, int dup_fd) { return -1; }
int fdset_remove_dup_fd(int dup_fd) { return -1; }
int fdset_find_dup_fd(int dup_fd) { return -1; }

// Passes a non-null pointer through, so it can wrap an allocation call whose result then needs no
// check. Null aborts the process, also when it came from a request for zero bytes.
void *alloc_check_oom(void *ptr)
{
    if (!ptr) {
        fprintf(stderr, "Failed to allocate memory: %s\n", strerror(errno));
        abort();
    }
    return ptr;
}

void *aligned_alloc_or_die(size_t alignment, size_t size)
{
    void *ptr = nullptr;
    // posix_memalign returns the error number instead of setting errno, hence strerror(ret). The
    // alignment must be a power of two and a multiple of sizeof(void *), or the call fails and the
    // process aborts.
    const int ret = posix_memalign(&ptr, alignment, size);
    if (ret != 0) {
        fprintf(stderr, "Failed to allocate %zu B: %s\n", size, strerror(ret));
        abort();
    }
    return ptr;
}

// Aligns blocks of at least 2 MiB (0x200000 bytes) to 2 MiB, which lets huge pages of that size
// back them, and smaller ones to the page size. A 3 MiB request gets 2 MiB alignment, a 1 MiB
// request one page.
void *large_alloc(size_t size)
{
    // Under a memory checker's preload library huge alignments are costly,
    // so every block is page-aligned there.
    static const bool under_checker = [] {
        // Looked up once, on the first call; later changes to LD_PRELOAD have no effect.
        const char *preload = getenv("LD_PRELOAD");
        return preload && strstr(preload, "vgpreload");
    }();
    const size_t huge = 0x200000;
    const size_t page = static_cast<size_t>(getpagesize());
    return aligned_alloc_or_die(size >= huge && !under_checker ? huge : page, size);
}

void large_free(void *ptr) { free(ptr); }

// Stores the pointer, not a copy, so str must stay valid for as long as the version may be read.
void set_version_string(const char *str) { version_string = str; }

const char *get_version_string(void) { return version_string; }

// Without a request, or when the kernel does not offer the file, the state is left as it was,
// initially false. Otherwise the first character decides; an empty file gives EOF, which is not
// '1' and counts as off.
void fips_read_state(bool requested)
{
    if (!requested)
        return;
    FILE *fds = fopen("/proc/sys/crypto/fips_enabled", "r");
    if (!fds)
        return;
    fips_enabled = fgetc(fds) == '1';
    fclose(fds);
}

bool fips_get_state(void) { return fips_enabled; }
}
