// Scheduling, limits, system information and uname: the calls about the
// process's environment rather than its files, and those answered without
// the host.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "linux-user/guest-time.h"
#include "linux-user/syscall-layer.h"

uint32_t os_version_cache;

namespace {

using F = SyscallFrame;

uint32_t R(long r) { return host_result_to_guest(r); }

int host_int(uint32_t word) { return static_cast<int32_t>(word); }

constexpr uint32_t GUEST_UTSNAME_FIELD = 65;
constexpr uint32_t GUEST_UTSNAME_SIZE = 6 * GUEST_UTSNAME_FIELD;
constexpr uint32_t GUEST_UTS_RELEASE = 130;
constexpr uint32_t GUEST_UTS_MACHINE = 260;
constexpr uint32_t GUEST_SYSINFO_SIZE = 64;
constexpr uint32_t GUEST_RLIM_INFINITY = 0xffffffff;
constexpr uint32_t GUEST_TASK_NAME_SIZE = 16;
constexpr uint32_t GUEST_AFFINITY_MAX = 1u << 20;

// Host resource numbers by guest number.
constexpr std::array<int, 15> host_resources = {
    RLIMIT_CPU,    RLIMIT_FSIZE,   RLIMIT_DATA,  RLIMIT_STACK,      RLIMIT_CORE,
    RLIMIT_RSS,    RLIMIT_NPROC,   RLIMIT_NOFILE, RLIMIT_MEMLOCK,   RLIMIT_AS,
    RLIMIT_LOCKS,  RLIMIT_SIGPENDING, RLIMIT_MSGQUEUE, RLIMIT_NICE, RLIMIT_RTPRIO,
};

__rlimit_resource_t host_resource(uint32_t guest)
{
    int r = guest < host_resources.size() ? host_resources[guest] : static_cast<int>(guest);
    return static_cast<__rlimit_resource_t>(r);
}

uint32_t sys_nice(F &f)
{
    // The host returns the new nice value, which may be -1; the guest call
    // answers 0 on success.
    errno = 0;
    if (nice(host_int(f.a1)) == -1 && errno != 0)
        return R(-1);
    return 0;
}

constexpr uint32_t GUEST_NAME_MAX = 64;

// The kernel copies exactly len bytes of the name (no NUL needed) once it
// has checked the capability and the length. A name that cannot be read
// goes to the host as a null pointer, so that the host answers in that
// order too (EPERM, EINVAL, then EFAULT) and changes nothing.
uint32_t set_name(F &f, long host_number)
{
    char name[GUEST_NAME_MAX];
    int32_t len = sext32(f.a2);
    bool in_range = len >= 0 && static_cast<uint32_t>(len) <= GUEST_NAME_MAX;
    bool readable = in_range && copy_from_guest(name, f.a1, static_cast<uint32_t>(len)) == 0;
    return R(syscall(host_number, readable ? name : nullptr, len));
}

uint32_t sys_sethostname(F &f) { return set_name(f, SYS_sethostname); }
uint32_t sys_setdomainname(F &f) { return set_name(f, SYS_setdomainname); }

rlim64_t guest_rlimit_to_host(uint32_t v) { return v == GUEST_RLIM_INFINITY ? RLIM64_INFINITY : v; }

uint32_t host_rlimit_to_guest(rlim64_t v)
{
    return v == RLIM64_INFINITY || v > INT32_MAX ? GUEST_RLIM_INFINITY : static_cast<uint32_t>(v);
}

uint32_t sys_setrlimit(F &f)
{
    __rlimit_resource_t resource = host_resource(f.a1);
    unsigned char g[8];
    if (copy_from_guest(g, f.a2, 8) != 0)
        return GUEST_EFAULT;
    struct rlimit64 limit = {guest_rlimit_to_host(load_be32(g)), guest_rlimit_to_host(load_be32(g + 4))};
    return R(setrlimit64(resource, &limit));
}

uint32_t sys_getrlimit(F &f)
{
    struct rlimit64 limit;
    uint32_t r = R(getrlimit64(host_resource(f.a1), &limit));
    if (is_guest_error(r))
        return r;
    unsigned char g[8];
    store_be32(g, host_rlimit_to_guest(limit.rlim_cur));
    store_be32(g + 4, host_rlimit_to_guest(limit.rlim_max));
    return copy_to_guest(f.a2, g, 8) == 0 ? r : GUEST_EFAULT;
}

uint32_t sys_prlimit64(F &f)
{
    struct rlimit64 limit, old;
    if (f.a3) {
        unsigned char g[16];
        if (copy_from_guest(g, f.a3, 16) != 0)
            return GUEST_EFAULT;
        limit.rlim_cur = load_be64(g);
        limit.rlim_max = load_be64(g + 8);
    }
    uint32_t r = R(syscall(SYS_prlimit64, host_int(f.a1), host_int(f.a2), f.a3 ? &limit : nullptr,
                           f.a4 ? &old : nullptr));
    if (is_guest_error(r) || !f.a4)
        return r;
    unsigned char g[16];
    store_be64(g, old.rlim_cur);
    store_be64(g + 8, old.rlim_max);
    return copy_to_guest(f.a4, g, 16) == 0 ? r : GUEST_EFAULT;
}

uint32_t sys_getrusage(F &f)
{
    struct rusage ru;
    uint32_t r = R(getrusage(static_cast<__rusage_who_t>(host_int(f.a1)), &ru));
    if (is_guest_error(r))
        return r;
    return write_guest_rusage(f.a2, ru) ? r : GUEST_EFAULT;
}

constexpr uint32_t GUEST_REBOOT_RESTART2 = 0xa1b2c3d4;
constexpr uint32_t GUEST_REBOOT_ARGUMENT_MAX = 256;

// The argument string is read only for RESTART2, and then at most its
// first 255 bytes; one that cannot be read goes to the host as a null
// pointer, after the host's own checks (capability, magic numbers).
uint32_t sys_reboot(F &f)
{
    char argument[GUEST_REBOOT_ARGUMENT_MAX] = {};
    const char *host_argument = nullptr;
    if (f.a3 == GUEST_REBOOT_RESTART2) {
        host_argument = argument;
        for (uint32_t i = 0; i + 1 < sizeof argument; i++) {
            if (copy_from_guest(&argument[i], f.a4 + i, 1) != 0) {
                host_argument = nullptr;
                break;
            }
            if (!argument[i])
                break;
        }
    }
    return R(syscall(SYS_reboot, host_int(f.a1), host_int(f.a2), host_int(f.a3), host_argument));
}

uint32_t sys_getpriority(F &f)
{
    errno = 0;
    int r = getpriority(static_cast<__priority_which_t>(host_int(f.a1)), static_cast<id_t>(f.a2));
    if (r == -1 && errno != 0)
        return R(-1);
    // The kernel's form: 1 to 40 for nice values 19 to -20.
    return static_cast<uint32_t>(20 - r);
}

uint32_t sys_setpriority(F &f)
{
    return R(setpriority(static_cast<__priority_which_t>(host_int(f.a1)), static_cast<id_t>(f.a2),
                         host_int(f.a3)));
}

// Actions of the kernel-log call that fill the buffer.
constexpr bool syslog_reads(int type) { return type >= 2 && type <= 4; }

uint32_t sys_syslog(F &f)
{
    int type = host_int(f.a1);
    int length = host_int(f.a3);
    void *buffer = nullptr;
    // The reading actions write up to the length into the buffer; the others
    // do not look at it. A negative length is the host's to refuse.
    if (syslog_reads(type) && length >= 0) {
        buffer = checked_guest_buffer(f.a2, static_cast<uint32_t>(length), GUEST_ACCESS_WRITE);
        if (!buffer)
            return GUEST_EFAULT;
    }
    return R(syscall(SYS_syslog, type, buffer, length));
}

// The smallest power-of-two scaling that makes every memory count of the
// host record fit a 32-bit guest field.
unsigned sysinfo_shift(const struct sysinfo &s)
{
    unsigned long largest = std::max({s.totalram, s.freeram, s.sharedram, s.bufferram, s.totalswap,
                                      s.freeswap, s.totalhigh, s.freehigh});
    unsigned shift = 0;
    while ((largest >> shift) > UINT32_MAX)
        shift++;
    return shift;
}

uint32_t sys_sysinfo(F &f)
{
    struct sysinfo s;
    uint32_t r = R(sysinfo(&s));
    if (is_guest_error(r) || !f.a1)
        return r;
    unsigned char g[GUEST_SYSINFO_SIZE] = {};
    unsigned shift = sysinfo_shift(s);
    const unsigned long memory[] = {s.totalram, s.freeram,  s.sharedram, s.bufferram,
                                    s.totalswap, s.freeswap};
    store_be32(g, static_cast<uint32_t>(s.uptime));
    for (int i = 0; i < 3; i++)
        store_be32(g + 4 + 4 * i, static_cast<uint32_t>(s.loads[i]));
    for (int i = 0; i < 6; i++)
        store_be32(g + 16 + 4 * i, static_cast<uint32_t>(memory[i] >> shift));
    store_be16(g + 40, s.procs);
    store_be32(g + 44, static_cast<uint32_t>(s.totalhigh >> shift));
    store_be32(g + 48, static_cast<uint32_t>(s.freehigh >> shift));
    store_be32(g + 52, s.mem_unit << shift);
    return copy_to_guest(f.a1, g, GUEST_SYSINFO_SIZE) == 0 ? r : GUEST_EFAULT;
}

uint32_t sys_uname(F &f)
{
    if (!checked_guest_buffer(f.a1, GUEST_UTSNAME_SIZE, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    char g[GUEST_UTSNAME_SIZE];
    if (copy_host_uname(g) != 0)
        return R(-1);
    char *machine = g + GUEST_UTS_MACHINE;
    memset(machine, 0, GUEST_UTSNAME_FIELD);
    strncpy(machine, uname_machine(f.cpu), GUEST_UTSNAME_FIELD - 1);
    // A release longer than the field is cut to its 64 characters.
    if (zorv_uname_release && zorv_uname_release[0]) {
        char *release = g + GUEST_UTS_RELEASE;
        memset(release, 0, GUEST_UTSNAME_FIELD);
        strncpy(release, zorv_uname_release, GUEST_UTSNAME_FIELD - 1);
    }
    return copy_to_guest(f.a1, g, GUEST_UTSNAME_SIZE) == 0 ? 0 : GUEST_EFAULT;
}

uint32_t sys_sysctl(F &) { return guest_error(ENOTDIR); }
uint32_t sys_quiet_enosys(F &) { return GUEST_ENOSYS; }

bool read_sched_param(uint32_t address, struct sched_param *p)
{
    uint32_t priority;
    if (!get_guest_u32(address, &priority))
        return false;
    p->sched_priority = static_cast<int32_t>(priority);
    return true;
}

uint32_t sys_sched_setparam(F &f)
{
    struct sched_param p;
    if (!read_sched_param(f.a2, &p))
        return GUEST_EFAULT;
    return R(sched_setparam(host_int(f.a1), &p));
}

uint32_t sys_sched_getparam(F &f)
{
    struct sched_param p;
    uint32_t r = R(sched_getparam(host_int(f.a1), &p));
    if (!is_guest_error(r) && !put_guest_u32(f.a2, static_cast<uint32_t>(p.sched_priority)))
        return GUEST_EFAULT;
    return r;
}

uint32_t sys_sched_setscheduler(F &f)
{
    struct sched_param p;
    if (!read_sched_param(f.a3, &p))
        return GUEST_EFAULT;
    return R(sched_setscheduler(host_int(f.a1), host_int(f.a2), &p));
}

uint32_t sys_sched_getscheduler(F &f) { return R(sched_getscheduler(host_int(f.a1))); }
uint32_t sys_sched_yield(F &) { return R(sched_yield()); }
uint32_t sys_sched_get_priority_max(F &f) { return R(sched_get_priority_max(host_int(f.a1))); }
uint32_t sys_sched_get_priority_min(F &f) { return R(sched_get_priority_min(host_int(f.a1))); }

uint32_t sys_sched_rr_get_interval(F &f)
{
    struct timespec ts;
    uint32_t r = R(sched_rr_get_interval(host_int(f.a1), &ts));
    if (!is_guest_error(r) && !write_guest_timespec(f.a2, ts))
        return GUEST_EFAULT;
    return r;
}

// prctl options whose second argument receives an int.
constexpr bool prctl_returns_int(uint32_t option)
{
    return option == PR_GET_PDEATHSIG || option == PR_GET_TSC || option == PR_GET_CHILD_SUBREAPER;
}

uint32_t sys_prctl(F &f)
{
    unsigned long a3 = f.a3, a4 = f.a4, a5 = f.a5;
    if (f.a1 == PR_SET_NAME || f.a1 == PR_GET_NAME) {
        int access = f.a1 == PR_SET_NAME ? GUEST_ACCESS_READ : GUEST_ACCESS_WRITE;
        void *name = checked_guest_buffer(f.a2, GUEST_TASK_NAME_SIZE, access);
        if (!name)
            return GUEST_EFAULT;
        return R(prctl(host_int(f.a1), name, a3, a4, a5));
    }
    if (prctl_returns_int(f.a1)) {
        int value = 0;
        uint32_t r = R(prctl(host_int(f.a1), &value, a3, a4, a5));
        if (!is_guest_error(r) && f.a2 && !put_guest_u32(f.a2, static_cast<uint32_t>(value)))
            return GUEST_EFAULT;
        return r;
    }
    // The host would store a host address, which means nothing to the guest.
    if (f.a1 == PR_GET_TID_ADDRESS)
        return GUEST_EINVAL;
    return R(prctl(host_int(f.a1), static_cast<unsigned long>(f.a2), a3, a4, a5));
}

// Affinity masks: the guest's are arrays of big-endian 32-bit words, CPU n
// being bit n % 32 of word n / 32; the host's are arrays of 64-bit words,
// which on this little-endian host read as 32-bit words numbered the same.
size_t host_mask_words(uint32_t guest_bytes) { return ((guest_bytes + 7) / 8) * 2; }

uint32_t sys_sched_setaffinity(F &f)
{
    if (f.a2 % 4 != 0)
        return GUEST_EINVAL;
    if (!checked_guest_buffer(f.a3, f.a2, GUEST_ACCESS_READ))
        return GUEST_EFAULT;
    // CPUs beyond the largest host mask are ignored, as the host ignores
    // those it does not have.
    std::vector<uint32_t> mask(host_mask_words(std::min(f.a2, GUEST_AFFINITY_MAX)), 0);
    uint32_t words = static_cast<uint32_t>(std::min<size_t>(f.a2 / 4, mask.size()));
    if (copy_from_guest(mask.data(), f.a3, words * 4) != 0)
        return GUEST_EFAULT;
    for (uint32_t i = 0; i < words; i++)
        mask[i] = __builtin_bswap32(mask[i]);
    return R(syscall(SYS_sched_setaffinity, host_int(f.a1), mask.size() * 4, mask.data()));
}

uint32_t sys_sched_getaffinity(F &f)
{
    if (f.a2 % 4 != 0)
        return GUEST_EINVAL;
    std::vector<uint32_t> mask(host_mask_words(std::min(f.a2, GUEST_AFFINITY_MAX)), 0);
    uint32_t r = R(syscall(SYS_sched_getaffinity, host_int(f.a1), mask.size() * 4, mask.data()));
    if (is_guest_error(r))
        return r;
    // The host fills whole 64-bit words; the guest gets at most what it asked for.
    uint32_t filled = std::min(r, f.a2);
    for (uint32_t i = 0; i < filled / 4; i++)
        mask[i] = __builtin_bswap32(mask[i]);
    if (copy_to_guest(f.a3, mask.data(), filled) != 0)
        return GUEST_EFAULT;
    return filled;
}

} // namespace

const char *uname_machine(M68kCpuState *) { return "m68k"; }

int copy_host_uname(void *destination)
{
    struct utsname host;
    if (uname(&host) != 0)
        return -1;
    char *d = static_cast<char *>(destination);
    memset(d, 0, GUEST_UTSNAME_SIZE);
    const char *fields[6] = {host.sysname, host.nodename, host.release,
                             host.version, host.machine,  host.domainname};
    for (int i = 0; i < 6; i++)
        strncpy(d + i * GUEST_UTSNAME_FIELD, fields[i], GUEST_UTSNAME_FIELD - 1);
    return 0;
}

uint32_t parse_os_version(void)
{
    if (os_version_cache)
        return os_version_cache;
    char host_record[GUEST_UTSNAME_SIZE];
    const char *text = zorv_uname_release;
    if (!text || !text[0]) {
        if (copy_host_uname(host_record) != 0)
            return 0;
        text = host_record + GUEST_UTS_RELEASE;
    }
    uint32_t v = 0;
    for (int part = 0; part < 3; part++) {
        uint32_t d = 0;
        while (*text >= '0' && *text <= '9')
            d = d * 10 + static_cast<uint32_t>(*text++ - '0');
        v = v * 256 + d;
        if (*text == '.')
            text++;
    }
    os_version_cache = v;
    return v;
}

void register_system_calls(SyscallHandler *t)
{
    t[34] = sys_nice;
    t[74] = sys_sethostname;
    t[75] = sys_setrlimit;
    t[76] = sys_getrlimit;
    t[77] = sys_getrusage;
    t[88] = sys_reboot;
    t[96] = sys_getpriority;
    t[97] = sys_setpriority;
    t[103] = sys_syslog;
    t[116] = sys_sysinfo;
    t[121] = sys_setdomainname;
    t[122] = sys_uname;
    t[149] = sys_sysctl;
    t[154] = sys_sched_setparam;
    t[155] = sys_sched_getparam;
    t[156] = sys_sched_setscheduler;
    t[157] = sys_sched_getscheduler;
    t[158] = sys_sched_yield;
    t[159] = sys_sched_get_priority_max;
    t[160] = sys_sched_get_priority_min;
    t[161] = sys_sched_rr_get_interval;
    t[172] = sys_prctl;
    t[191] = sys_getrlimit;
    t[304] = sys_quiet_enosys;
    t[311] = sys_sched_setaffinity;
    t[312] = sys_sched_getaffinity;
    t[333] = sys_quiet_enosys;
    t[334] = sys_quiet_enosys;
    t[339] = sys_prlimit64;
}
