// The eventfd and inotify descriptors of the guest and the byte order of the
// records read from and written to them.
#include "linux-user/descriptor-kinds.h"
#include "linux-user/dir-offsets.h"
#include "linux-user/safe-syscall.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linux-user/syscall-descriptor.h"
#include "linux-user/syscall-layer.h"

uint8_t descriptor_kinds[DESCRIPTOR_KIND_COUNT];

namespace {

uint32_t R(long r) { return host_result_to_guest(r); }

constexpr uint32_t EVENTFD_VALUE_SIZE = 8;
constexpr uint32_t INOTIFY_HEADER_SIZE = 16; // wd, mask, cookie, len; the name follows
// One host read of inotify events; the kernel hands over whole events only,
// and the largest (16 bytes and a name of up to 256) fits many times.
constexpr uint32_t INOTIFY_READ_MAX = 16384;

void set_kind(uint32_t fd, int kind)
{
    __atomic_store_n(&descriptor_kinds[fd], static_cast<uint8_t>(kind), __ATOMIC_RELAXED);
}

uint32_t record_kind(long fd, int kind)
{
    if (fd < 0 || kind == DESCRIPTOR_PLAIN)
        return R(fd);
    if (static_cast<unsigned long>(fd) >= DESCRIPTOR_KIND_COUNT) {
        close(static_cast<int>(fd));
        return guest_error(EMFILE);
    }
    set_kind(static_cast<uint32_t>(fd), kind);
    return static_cast<uint32_t>(fd);
}

// A value the host read, in place, to the guest's byte order.
void eventfd_value_to_guest(unsigned char *value)
{
    uint64_t v;
    memcpy(&v, value, sizeof v);
    store_be64(value, v);
}

// The events of one host read, in place: every header field to the guest's
// byte order, the names as they are.
void events_to_guest(unsigned char *events, size_t length)
{
    for (size_t at = 0; at + INOTIFY_HEADER_SIZE <= length;) {
        uint32_t fields[4];
        memcpy(fields, events + at, sizeof fields);
        for (int i = 0; i < 4; i++)
            store_be32(events + at + 4 * i, fields[i]);
        at += INOTIFY_HEADER_SIZE + fields[3];
    }
}

// A guest iovec array: false when it cannot be read.
bool read_guest_iovec(uint32_t guest_array, int count, uint32_t *bases, uint32_t *lengths)
{
    unsigned char g[8 * GUEST_IOV_MAX];
    if (copy_from_guest(g, guest_array, static_cast<uint32_t>(count) * 8) != 0)
        return false;
    for (int i = 0; i < count; i++) {
        bases[i] = load_be32(g + 8 * i);
        lengths[i] = load_be32(g + 8 * i + 4);
    }
    return true;
}

} // namespace

uint32_t new_descriptor_of_kind(long fd, int kind) { return record_kind(fd, kind); }

uint32_t copied_descriptor(uint32_t from, long to)
{
    if (to >= 0)
        dir_offsets_dup(static_cast<int>(from), static_cast<int>(to));
    int kind = descriptor_kind(from);
    // The copy may replace a descriptor of another kind (dup2, dup3).
    if (to >= 0 && static_cast<unsigned long>(to) < DESCRIPTOR_KIND_COUNT) {
        set_kind(static_cast<uint32_t>(to), kind);
        return static_cast<uint32_t>(to);
    }
    return record_kind(to, kind);
}

void forget_descriptor_kind(uint32_t fd)
{
    if (fd < DESCRIPTOR_KIND_COUNT)
        set_kind(fd, DESCRIPTOR_PLAIN);
}

void rebuild_descriptor_kinds(void)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    int own = dirfd(dir);
    while (struct dirent *e = readdir(dir)) {
        char *end;
        long fd = strtol(e->d_name, &end, 10);
        if (*end != '\0' || end == e->d_name || fd == own || fd < 0 ||
            static_cast<unsigned long>(fd) >= DESCRIPTOR_KIND_COUNT)
            continue;
        char link[64];
        ssize_t n = readlinkat(own, e->d_name, link, sizeof link - 1);
        if (n < 0)
            continue;
        link[n] = '\0';
        if (strcmp(link, "anon_inode:[eventfd]") == 0)
            set_kind(static_cast<uint32_t>(fd), DESCRIPTOR_EVENTFD);
        else if (strcmp(link, "anon_inode:inotify") == 0)
            set_kind(static_cast<uint32_t>(fd), DESCRIPTOR_INOTIFY);
    }
    closedir(dir);
}

uint32_t read_of_kind(int kind, int fd, uint32_t address, uint32_t count)
{
    if (!checked_guest_buffer(address, count, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    size_t n = static_cast<size_t>(sext32(count));
    if (kind == DESCRIPTOR_EVENTFD) {
        // A shorter buffer is the host's EINVAL.
        unsigned char value[EVENTFD_VALUE_SIZE];
        long r = safe_syscall(SYS_read, fd, value, n < sizeof value ? n : sizeof value);
        if (r != static_cast<long>(sizeof value))
            return R(r);
        eventfd_value_to_guest(value);
        return copy_to_guest(address, value, sizeof value) == 0 ? EVENTFD_VALUE_SIZE : GUEST_EFAULT;
    }
    static_assert(INOTIFY_READ_MAX <= 0x7fffffff);
    unsigned char events[INOTIFY_READ_MAX];
    long r = safe_syscall(SYS_read, fd, events, n < sizeof events ? n : sizeof events);
    if (r <= 0)
        return R(r);
    events_to_guest(events, static_cast<size_t>(r));
    return copy_to_guest(address, events, static_cast<uint32_t>(r)) == 0 ? static_cast<uint32_t>(r)
                                                                       : GUEST_EFAULT;
}

uint32_t write_of_kind(int kind, int fd, uint32_t address, uint32_t count)
{
    // An inotify descriptor takes no writes: the host says so.
    if (kind != DESCRIPTOR_EVENTFD) {
        void *buf = checked_guest_buffer(address, count, GUEST_ACCESS_READ);
        return buf ? R(write(fd, buf, static_cast<size_t>(sext32(count)))) : GUEST_EFAULT;
    }
    // Exactly the value, as current Linux takes it (older kernels took the
    // first 8 bytes of a longer write), whatever the host's own rule.
    if (count != EVENTFD_VALUE_SIZE)
        return GUEST_EINVAL;
    unsigned char value[EVENTFD_VALUE_SIZE];
    if (copy_from_guest(value, address, sizeof value) != 0)
        return GUEST_EFAULT;
    uint64_t v = load_be64(value);
    return R(safe_syscall(SYS_write, fd, &v, sizeof v));
}

namespace {

using BufferCall = uint32_t (*)(int kind, int fd, uint32_t address, uint32_t count);

// The guest's buffers one at a time, as the kernel serves a descriptor that
// reads or writes one buffer at a time: the next buffer only after a full
// one; an error after some bytes ends the call with their count.
uint32_t buffer_by_buffer(BufferCall call, int kind, int fd, const uint32_t *bases,
                          const uint32_t *lengths, int count)
{
    uint32_t done = 0;
    for (int i = 0; i < count; i++) {
        if (lengths[i] == 0)
            continue;
        uint32_t r = call(kind, fd, bases[i], lengths[i]);
        if (is_guest_error(r))
            return done ? done : r;
        done += r;
        if (r != lengths[i])
            break;
    }
    return done;
}

// The guest's iovec array; its total, or minus a guest error number.
int64_t read_vector(uint32_t guest_array, int count, uint32_t *bases, uint32_t *lengths)
{
    if (count < 0 || count > GUEST_IOV_MAX)
        return -EINVAL;
    if (!read_guest_iovec(guest_array, count, bases, lengths))
        return -EFAULT;
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        if (lengths[i] > 0x7fffffff)
            return -EINVAL;
        total += lengths[i];
    }
    return total;
}

// An eventfd's value, read across the guest's buffers.
uint32_t read_eventfd_vector(int fd, const uint32_t *bases, const uint32_t *lengths, int count,
                             int64_t total)
{
    for (int i = 0; i < count; i++)
        if (lengths[i] && !checked_guest_buffer(bases[i], lengths[i], GUEST_ACCESS_WRITE))
            return GUEST_EFAULT;
    if (total == 0)
        return 0;
    if (total < EVENTFD_VALUE_SIZE)
        return GUEST_EINVAL;
    unsigned char value[EVENTFD_VALUE_SIZE];
    long r = safe_syscall(SYS_read, fd, value, sizeof value);
    if (r != static_cast<long>(sizeof value))
        return R(r);
    eventfd_value_to_guest(value);
    uint32_t at = 0;
    for (int i = 0; i < count && at < sizeof value; i++) {
        uint32_t part = lengths[i] < sizeof value - at ? lengths[i] : sizeof value - at;
        if (copy_to_guest(bases[i], value + at, part) != 0)
            return GUEST_EFAULT;
        at += part;
    }
    return EVENTFD_VALUE_SIZE;
}

} // namespace

uint32_t readv_of_kind(int kind, int fd, uint32_t guest_array, int count)
{
    uint32_t bases[GUEST_IOV_MAX], lengths[GUEST_IOV_MAX];
    int64_t total = read_vector(guest_array, count, bases, lengths);
    if (total < 0)
        return guest_error(static_cast<int>(-total));
    if (kind == DESCRIPTOR_EVENTFD)
        return read_eventfd_vector(fd, bases, lengths, count, total);
    return buffer_by_buffer(read_of_kind, kind, fd, bases, lengths, count);
}

uint32_t writev_of_kind(int kind, int fd, uint32_t guest_array, int count)
{
    uint32_t bases[GUEST_IOV_MAX], lengths[GUEST_IOV_MAX];
    int64_t total = read_vector(guest_array, count, bases, lengths);
    if (total < 0)
        return guest_error(static_cast<int>(-total));
    return buffer_by_buffer(write_of_kind, kind, fd, bases, lengths, count);
}
