// Calls that wait on many descriptors (poll, ppoll, pselect6, the epoll
// family) and the POSIX message-queue calls. Their arrays and records are
// converted between the guest's big-endian layout and the host's.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <mqueue.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux-user/guest-time.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/signal-emulation.h"
#include "linux-user/syscall-descriptor.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

// Guest records. pollfd: descriptor, requested and returned events.
// epoll_event: events at 0, user data at 4 (64-bit fields are 2-byte aligned
// on m68k). mq_attr: four 32-bit longs.
constexpr uint32_t GUEST_POLLFD_SIZE = 8;
constexpr uint32_t GUEST_EPOLL_EVENT_SIZE = 12;
constexpr uint32_t GUEST_EPOLL_DATA_OFFSET = 4;
constexpr uint32_t GUEST_MQ_ATTR_SIZE = 16;
constexpr uint32_t GUEST_SIGSET_SIZE = 8;
constexpr size_t HOST_SIGSET_SIZE = 8;

// The most events one epoll_wait hands back: fewer than the guest's maximum
// is what the host may answer anyway, and it keeps the host array small.
constexpr int EPOLL_BATCH = 1024;
// Arrays of at most this many entries live on the stack.
constexpr uint32_t SMALL_ARRAY = 64;

// A host array of n records: on the stack when small, else on the heap.
template <typename T> struct HostArray {
    T small[SMALL_ARRAY];
    std::unique_ptr<T[]> large;
    T *data;
    explicit HostArray(uint32_t n) : data(small)
    {
        if (n > SMALL_ARRAY) {
            large.reset(new T[n]);
            data = large.get();
        }
    }
};

// The host's epoll_event is packed: the guest's record with native fields.
static_assert(sizeof(struct epoll_event) == GUEST_EPOLL_EVENT_SIZE);
// The host's pollfd is the guest's record with native fields.
static_assert(sizeof(struct pollfd) == GUEST_POLLFD_SIZE);

// A guest signal set at address (8 bytes) as a host set; false when unreadable.
bool read_guest_sigset(uint32_t address, sigset_t *set)
{
    uint32_t words[2];
    if (copy_from_guest(words, address, GUEST_SIGSET_SIZE) != 0)
        return false;
    guest_sigset_to_host(set, words);
    return true;
}

// The guest mask of a call that waits with a temporary mask, for the host:
// the emulator keeps its fault signals open.
struct WaitMask {
    sigset_t guest;
    sigset_t host;
    const sigset_t *host_pointer = nullptr;
};

bool read_wait_mask(uint32_t address, WaitMask *m)
{
    if (!address)
        return true;
    if (!read_guest_sigset(address, &m->guest))
        return false;
    guest_set_for_host(&m->host, &m->guest);
    m->host_pointer = &m->host;
    return true;
}

// A wait ended by a signal under a temporary mask: the signal is delivered
// with that mask in force, and the guest's own mask returns after delivery,
// as the kernel does.
uint32_t after_wait(M68kCpuState *cpu, const WaitMask &m, uint32_t result)
{
    result = never_restarted(result);
    if (m.host_pointer && result == GUEST_ERESTARTNOHAND)
        guest_mask_after_suspend(cpu, &m.guest);
    return result;
}

bool read_timespec(uint32_t address, struct timespec *ts, struct timespec **pointer)
{
    *pointer = nullptr;
    if (!address)
        return true;
    if (!read_guest_timespec(address, ts))
        return false;
    *pointer = ts;
    return true;
}

// poll (168) and ppoll (302).
uint32_t poll_calls(F &f)
{
    // The host refuses more entries than its descriptor limit; ask it before
    // sizing an array after the guest's count.
    struct rlimit nofile;
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY &&
        f.a2 > nofile.rlim_cur)
        return guest_error(EINVAL);
    if (uint64_t(f.a2) * GUEST_POLLFD_SIZE > UINT32_MAX)
        return GUEST_EFAULT;
    // The whole array must be writable, as on the kernel, though only the
    // returned events are written.
    uint32_t bytes = f.a2 * GUEST_POLLFD_SIZE;
    if (!writable_guest_bytes(f.a1, bytes))
        return GUEST_EFAULT;
    HostArray<struct pollfd> fds(f.a2);
    if (copy_from_guest(fds.data, f.a1, bytes) != 0)
        return GUEST_EFAULT;
    for (uint32_t i = 0; i < f.a2; i++) {
        fds.data[i].fd = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(fds.data[i].fd)));
        fds.data[i].events = static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(fds.data[i].events)));
        fds.data[i].revents = 0;
    }
    uint32_t r;
    if (f.number == 168) {
        r = never_restarted(R(safe_syscall(SYS_poll, fds.data, f.a2, static_cast<int32_t>(f.a3))));
    } else {
        struct timespec ts, *tsp;
        if (!read_timespec(f.a3, &ts, &tsp))
            return GUEST_EFAULT;
        WaitMask mask;
        if (!read_wait_mask(f.a4, &mask))
            return GUEST_EFAULT;
        r = after_wait(f.cpu, mask,
                       R(safe_syscall(SYS_ppoll, fds.data, static_cast<unsigned long>(f.a2), tsp,
                                      mask.host_pointer, HOST_SIGSET_SIZE)));
        if (!is_guest_error(r) && tsp)
            write_guest_timespec(f.a3, ts);
    }
    if (is_guest_error(r))
        return r;
    // Another thread may have unmapped the array during the wait.
    for (uint32_t i = 0; i < f.a2; i++) {
        unsigned char revents[2];
        store_be16(revents, static_cast<uint16_t>(fds.data[i].revents));
        if (copy_to_guest(f.a1 + i * GUEST_POLLFD_SIZE + 6, revents, 2) != 0)
            return GUEST_EFAULT;
    }
    return r;
}

uint32_t sys_epoll_create(F &f) { return R(epoll_create(static_cast<int32_t>(f.a1))); }
uint32_t sys_epoll_create1(F &f) { return R(epoll_create1(static_cast<int>(f.a1))); }

uint32_t sys_epoll_ctl(F &f)
{
    struct epoll_event event, *ep = nullptr;
    if (f.a4) {
        unsigned char g[GUEST_EPOLL_EVENT_SIZE];
        if (copy_from_guest(g, f.a4, GUEST_EPOLL_EVENT_SIZE) != 0)
            return GUEST_EFAULT;
        event.events = load_be32(g);
        event.data.u64 = load_be64(g + GUEST_EPOLL_DATA_OFFSET);
        ep = &event;
    }
    return R(epoll_ctl(static_cast<int>(f.a1), static_cast<int>(f.a2), static_cast<int>(f.a3), ep));
}

// epoll_wait (251) and epoll_pwait (315).
uint32_t epoll_wait_calls(F &f)
{
    int maximum = static_cast<int32_t>(f.a3);
    if (maximum <= 0) // the host's answer for a maximum it refuses
        return R(epoll_wait(static_cast<int>(f.a1), nullptr, maximum, 0));
    if (uint64_t(f.a3) * GUEST_EPOLL_EVENT_SIZE > UINT32_MAX)
        return GUEST_EFAULT;
    if (!writable_guest_bytes(f.a2, f.a3 * GUEST_EPOLL_EVENT_SIZE))
        return GUEST_EFAULT;
    int count = maximum < EPOLL_BATCH ? maximum : EPOLL_BATCH;
    HostArray<struct epoll_event> events(static_cast<uint32_t>(count));
    uint32_t r;
    if (f.number == 251) {
        r = never_restarted(R(safe_syscall(SYS_epoll_wait, static_cast<int>(f.a1), events.data, count,
                                           static_cast<int32_t>(f.a4))));
    } else {
        WaitMask mask;
        if (!read_wait_mask(f.a5, &mask))
            return GUEST_EFAULT;
        r = after_wait(f.cpu, mask,
                       R(safe_syscall(SYS_epoll_pwait, static_cast<int>(f.a1), events.data, count,
                                      static_cast<int32_t>(f.a4), mask.host_pointer,
                                      HOST_SIGSET_SIZE)));
    }
    if (is_guest_error(r))
        return r;
    // Converted in place and copied out in one piece: another thread may
    // have unmapped the array during the wait.
    for (uint32_t i = 0; i < r; i++) {
        struct epoll_event &e = events.data[i];
        e.events = __builtin_bswap32(e.events);
        e.data.u64 = __builtin_bswap64(e.data.u64);
    }
    if (copy_to_guest(f.a2, events.data, r * GUEST_EPOLL_EVENT_SIZE) == 0)
        return r;
    // As on the kernel: the events copied before the one that faulted, or
    // -14 when none was.
    uint32_t copied = 0;
    while (copied < r && copy_to_guest(f.a2 + copied * GUEST_EPOLL_EVENT_SIZE, &events.data[copied],
                                       GUEST_EPOLL_EVENT_SIZE) == 0)
        copied++;
    return copied ? copied : GUEST_EFAULT;
}

// pselect6 (301).
uint32_t sys_pselect6(F &f)
{
    if (f.a1 > GUEST_FD_SETSIZE)
        return guest_error(EINVAL);
    SelectSets sets;
    if (!read_select_sets(&sets, f.a1, f.a2, f.a3, f.a4))
        return GUEST_EFAULT;
    struct timespec ts, *tsp;
    if (!read_timespec(f.a5, &ts, &tsp))
        return GUEST_EFAULT;
    // The sixth argument: a guest set's address and the set's size.
    struct {
        const sigset_t *set;
        size_t size;
    } pair = {nullptr, HOST_SIGSET_SIZE}, *pairp = nullptr;
    WaitMask mask;
    if (f.a6) {
        unsigned char g[8];
        if (copy_from_guest(g, f.a6, 8) != 0)
            return GUEST_EFAULT;
        uint32_t set_address = load_be32(g);
        if (set_address) {
            if (load_be32(g + 4) != GUEST_SIGSET_SIZE)
                return GUEST_EINVAL;
            if (!read_wait_mask(set_address, &mask))
                return GUEST_EFAULT;
            pair.set = mask.host_pointer;
        }
        pairp = &pair;
    }
    uint32_t r = after_wait(f.cpu, mask,
                            R(safe_syscall(SYS_pselect6, static_cast<int>(f.a1), sets.host[0],
                                           sets.host[1], sets.host[2], tsp, pairp)));
    if (is_guest_error(r))
        return r;
    if (!write_select_sets(&sets))
        return GUEST_EFAULT;
    if (tsp && !write_guest_timespec(f.a5, ts))
        return GUEST_EFAULT;
    return r;
}

// Message-queue names: the guest passes the name without its leading '/',
// which the host library wants back.
bool queue_name(uint32_t address, char (&name)[NAME_MAX + 2], uint32_t *error)
{
    int32_t n = copy_string_from_guest(name + 1, NAME_MAX + 1, address);
    if (n < 0) {
        *error = static_cast<uint32_t>(n);
        return false;
    }
    name[0] = '/';
    return true;
}

bool read_mq_attr(uint32_t address, struct mq_attr *attr)
{
    unsigned char g[GUEST_MQ_ATTR_SIZE];
    if (copy_from_guest(g, address, GUEST_MQ_ATTR_SIZE) != 0)
        return false;
    memset(attr, 0, sizeof *attr);
    attr->mq_flags = static_cast<int32_t>(load_be32(g));
    attr->mq_maxmsg = static_cast<int32_t>(load_be32(g + 4));
    attr->mq_msgsize = static_cast<int32_t>(load_be32(g + 8));
    attr->mq_curmsgs = static_cast<int32_t>(load_be32(g + 12));
    return true;
}

uint32_t sys_mq_open(F &f)
{
    char name[NAME_MAX + 2];
    uint32_t error;
    if (!queue_name(f.a1, name, &error))
        return error;
    struct mq_attr attr, *attrp = nullptr;
    if (f.a4) {
        if (!read_mq_attr(f.a4, &attr))
            return GUEST_EFAULT;
        attrp = &attr;
    }
    return R(mq_open(name, static_cast<int>(f.a2), static_cast<mode_t>(f.a3), attrp));
}

uint32_t sys_mq_unlink(F &f)
{
    char name[NAME_MAX + 2];
    uint32_t error;
    if (!queue_name(f.a1, name, &error))
        return error;
    return R(mq_unlink(name));
}

uint32_t sys_mq_timedsend(F &f)
{
    const char *message = static_cast<const char *>(checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_READ));
    mqd_t q = static_cast<mqd_t>(f.a1);
    if (!f.a5)
        return R(safe_syscall(SYS_mq_timedsend, q, message, f.a3, f.a4, nullptr));
    struct timespec ts;
    if (!read_guest_timespec(f.a5, &ts))
        return GUEST_EFAULT;
    uint32_t r = R(safe_syscall(SYS_mq_timedsend, q, message, sext32(f.a3), f.a4, &ts));
    write_guest_timespec(f.a5, ts);
    return r;
}

uint32_t sys_mq_timedreceive(F &f)
{
    char *buffer = static_cast<char *>(checked_guest_buffer(f.a2, f.a3, GUEST_ACCESS_WRITE));
    mqd_t q = static_cast<mqd_t>(f.a1);
    unsigned priority = 0;
    uint32_t r;
    if (!f.a5) {
        r = R(safe_syscall(SYS_mq_timedreceive, q, buffer, f.a3, &priority, nullptr));
    } else {
        struct timespec ts;
        if (!read_guest_timespec(f.a5, &ts))
            return GUEST_EFAULT;
        r = R(safe_syscall(SYS_mq_timedreceive, q, buffer, sext32(f.a3), &priority, &ts));
        write_guest_timespec(f.a5, ts);
    }
    if (!is_guest_error(r) && f.a4 && !put_guest_u32(f.a4, priority))
        return GUEST_EFAULT;
    return r;
}

// As on the kernel: the new attributes are read first, the old ones are
// written after the change, and either record that cannot be reached is
// -14.
uint32_t sys_mq_getsetattr(F &f)
{
    mqd_t q = static_cast<mqd_t>(f.a1);
    struct mq_attr next, old;
    if (f.a2 && !read_mq_attr(f.a2, &next))
        return GUEST_EFAULT;
    if ((f.a2 ? mq_setattr(q, &next, &old) : mq_getattr(q, &old)) != 0)
        return R(-1);
    if (f.a3) {
        unsigned char g[GUEST_MQ_ATTR_SIZE];
        store_be32(g, static_cast<uint32_t>(old.mq_flags));
        store_be32(g + 4, static_cast<uint32_t>(old.mq_maxmsg));
        store_be32(g + 8, static_cast<uint32_t>(old.mq_msgsize));
        store_be32(g + 12, static_cast<uint32_t>(old.mq_curmsgs));
        if (copy_to_guest(f.a3, g, GUEST_MQ_ATTR_SIZE) != 0)
            return GUEST_EFAULT;
    }
    return 0;
}

} // namespace

void register_poll_calls(SyscallHandler *t)
{
    t[168] = t[302] = poll_calls;
    t[249] = sys_epoll_create;
    t[250] = sys_epoll_ctl;
    t[251] = t[315] = epoll_wait_calls;
    t[271] = sys_mq_open;
    t[272] = sys_mq_unlink;
    t[273] = sys_mq_timedsend;
    t[274] = sys_mq_timedreceive;
    t[276] = sys_mq_getsetattr;
    t[301] = sys_pselect6;
    t[325] = sys_epoll_create1;
}
