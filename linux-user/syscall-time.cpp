// Time, timer and sleep calls: the guest's 32-bit time records converted to
// and from the host's; the host call does the rest.
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>
#include <utime.h>

#include "linux-user/guest-time.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

constexpr uint32_t GUEST_TMS_SIZE = 16;

int host_int(uint32_t word) { return static_cast<int32_t>(word); }

uint32_t sys_time(F &f)
{
    uint32_t r = R(time(nullptr));
    if (!is_guest_error(r) && f.a1 && !put_guest_u32(f.a1, r))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_stime(F &f)
{
    uint32_t seconds;
    if (!get_guest_u32(f.a1, &seconds))
        return GUEST_EFAULT;
    // The host has no stime; setting the realtime clock is the same change.
    struct timespec ts = {static_cast<int32_t>(seconds), 0};
    return R(clock_settime(CLOCK_REALTIME, &ts));
}

uint32_t sys_alarm(F &f) { return alarm(f.a1); }

uint32_t sys_utime(F &f)
{
    struct utimbuf times, *tp = nullptr;
    if (f.a2) {
        uint32_t access, modification;
        if (!read_guest_time_words(f.a2, &access, &modification))
            return GUEST_EFAULT;
        times.actime = static_cast<int32_t>(access);
        times.modtime = static_cast<int32_t>(modification);
        tp = &times;
    }
    char path[PATH_MAX];
    if (uint32_t e = read_guest_path(path, f.a1))
        return e;
    return R(utime(path, tp));
}

uint32_t sys_times(F &f)
{
    struct tms t = {};
    uint32_t r = R(times(&t));
    // The record is written even when the host call failed.
    if (f.a1) {
        unsigned char g[GUEST_TMS_SIZE];
        store_be32(g, static_cast<uint32_t>(t.tms_utime));
        store_be32(g + 4, static_cast<uint32_t>(t.tms_stime));
        store_be32(g + 8, static_cast<uint32_t>(t.tms_cutime));
        store_be32(g + 12, static_cast<uint32_t>(t.tms_cstime));
        if (copy_to_guest(f.a1, g, GUEST_TMS_SIZE) != 0)
            return GUEST_EFAULT;
    }
    return r;
}

// The time zone argument is not used. A null timeval asks for nothing and
// succeeds, as on the kernel.
uint32_t sys_gettimeofday(F &f)
{
    if (!f.a1)
        return 0;
    struct timeval tv;
    uint32_t r = R(gettimeofday(&tv, nullptr));
    if (!is_guest_error(r) && !write_guest_timeval(f.a1, tv))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_settimeofday(F &f)
{
    if (!f.a1)
        return 0;
    struct timeval tv;
    if (!read_guest_timeval(f.a1, &tv))
        return GUEST_EFAULT;
    return R(settimeofday(&tv, nullptr));
}

// An itimerval is two timevals, the interval at 0 and the value at 8; each
// half is checked on its own.
bool read_guest_itimerval(uint32_t address, struct itimerval *it)
{
    return read_guest_timeval(address, &it->it_interval) &&
           read_guest_timeval(address + 8, &it->it_value);
}

bool write_guest_itimerval(uint32_t address, const struct itimerval &it)
{
    return write_guest_timeval(address, it.it_interval) &&
           write_guest_timeval(address + 8, it.it_value);
}

uint32_t sys_setitimer(F &f)
{
    struct itimerval value, old;
    if (f.a2 && !read_guest_itimerval(f.a2, &value))
        return GUEST_EFAULT;
    uint32_t r = R(setitimer(static_cast<__itimer_which_t>(host_int(f.a1)), f.a2 ? &value : nullptr,
                             &old));
    if (!is_guest_error(r) && f.a3 && !write_guest_itimerval(f.a3, old))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_getitimer(F &f)
{
    struct itimerval value;
    uint32_t r = R(getitimer(static_cast<__itimer_which_t>(host_int(f.a1)), &value));
    if (!is_guest_error(r) && f.a2 && !write_guest_itimerval(f.a2, value))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_nanosleep(F &f)
{
    struct timespec request, remainder;
    if (!read_guest_timespec(f.a1, &request))
        return GUEST_EFAULT;
    // A sleep that a signal stops before it begins has all of it left.
    remainder = request;
    uint32_t r = never_restarted(R(safe_syscall(SYS_nanosleep, &request, &remainder)));
    // Only an interrupted sleep has a remainder; an unwritable address for it
    // is ignored.
    if (is_guest_error(r) && f.a2)
        write_guest_timespec(f.a2, remainder);
    return r;
}

uint32_t clock_query(F &f, int (*query)(clockid_t, struct timespec *), bool record_optional)
{
    struct timespec ts;
    uint32_t r = R(query(static_cast<clockid_t>(host_int(f.a1)), &ts));
    if (is_guest_error(r) || (record_optional && !f.a2))
        return r;
    if (!write_guest_timespec(f.a2, ts))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_clock_gettime(F &f) { return clock_query(f, clock_gettime, false); }
uint32_t sys_clock_getres(F &f) { return clock_query(f, clock_getres, true); }

uint32_t sys_clock_nanosleep(F &f)
{
    struct timespec t;
    if (!read_guest_timespec(f.a3, &t))
        return GUEST_EFAULT;
    // One record is both the request and the remainder.
    uint32_t r = never_restarted(R(safe_syscall(SYS_clock_nanosleep, static_cast<clockid_t>(host_int(f.a1)),
                                                host_int(f.a2), &t, f.a4 ? &t : nullptr)));
    if (f.a4)
        write_guest_timespec(f.a4, t);
    return r;
}

// Two timevals at address and address + 8, or none for address 0; false when
// one of them is unreadable.
bool read_guest_timeval_pair(uint32_t address, struct timeval tv[2], struct timeval **out)
{
    *out = nullptr;
    if (!address)
        return true;
    if (!read_guest_timeval(address, &tv[0]) || !read_guest_timeval(address + 8, &tv[1]))
        return false;
    *out = tv;
    return true;
}

// utimes and futimesat: the times at times_address, the path at
// path_address; only futimesat looks the path up under the guest prefix.
uint32_t set_file_timevals(int dirfd, uint32_t path_address, uint32_t times_address, bool at)
{
    struct timeval tv[2], *tvp;
    if (!read_guest_timeval_pair(times_address, tv, &tvp))
        return GUEST_EFAULT;
    char path[PATH_MAX];
    if (uint32_t e = read_guest_path(path, path_address))
        return e;
    return R(at ? futimesat(dirfd, guest_path(path), tvp) : utimes(path, tvp));
}

uint32_t sys_utimes(F &f) { return set_file_timevals(AT_FDCWD, f.a1, f.a2, false); }
uint32_t sys_futimesat(F &f) { return set_file_timevals(host_int(f.a1), f.a2, f.a3, true); }

uint32_t sys_utimensat(F &f)
{
    struct timespec ts[2], *tsp = nullptr;
    if (f.a3) {
        if (!read_guest_timespec(f.a3, &ts[0]) || !read_guest_timespec(f.a3 + 8, &ts[1]))
            return GUEST_EFAULT;
        tsp = ts;
    }
    if (!f.a2)
        return R(futimens(host_int(f.a1), tsp));
    char path[PATH_MAX];
    if (uint32_t e = read_guest_path(path, f.a2))
        return e;
    return R(utimensat(host_int(f.a1), guest_path(path), tsp, host_int(f.a4)));
}

} // namespace

void register_time_calls(SyscallHandler *t)
{
    t[13] = sys_time;
    t[25] = sys_stime;
    t[27] = sys_alarm;
    t[30] = sys_utime;
    t[43] = sys_times;
    t[78] = sys_gettimeofday;
    t[79] = sys_settimeofday;
    t[104] = sys_setitimer;
    t[105] = sys_getitimer;
    t[162] = sys_nanosleep;
    t[260] = sys_clock_gettime;
    t[261] = sys_clock_getres;
    t[262] = sys_clock_nanosleep;
    t[266] = sys_utimes;
    t[292] = sys_futimesat;
    t[316] = sys_utimensat;
}
