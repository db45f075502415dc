// ELF core file of a guest that dies of a core-dumping signal: an ELF32
// big-endian m68k core as the ColdFire Linux kernel writes one, with the
// status, process-information and auxiliary-vector notes and one load segment
// per guest memory region, cut at the host's core-size limit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "engine/cpu-registry.h"
#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/task-state.h"

namespace {

constexpr uint32_t ELF_HEADER_SIZE = 52;
constexpr uint32_t PROGRAM_HEADER_SIZE = 32;
constexpr uint32_t CORE_ALIGN = TARGET_PAGE_SIZE;
constexpr uint32_t NT_PRSTATUS_TYPE = 1, NT_PRPSINFO_TYPE = 3, NT_AUXV_TYPE = 6;
constexpr uint32_t PT_LOAD_TYPE = 1, PT_NOTE_TYPE = 4;
constexpr uint32_t PF_X_FLAG = 1, PF_W_FLAG = 2, PF_R_FLAG = 4;
constexpr uint32_t STATUS_SIZE = 154, PSINFO_SIZE = 124;
constexpr uint32_t STATUS_REGS = 70;
constexpr uint32_t PSINFO_FNAME = 28, PSINFO_ARGS = 44, PSINFO_ARGS_MAX = 79;

struct CoreRegion {
    uint32_t start, end, flags; // flags: PF_R, PF_W, PF_X
};

// A region as the guest sees it: pages that hold translated code are
// write-protected on the host but writable for the guest. Neighbours that
// differ only in that are one region.
int collect_region(void *opaque, uint32_t start, uint32_t end, uint64_t page_flags)
{
    auto *regions = static_cast<std::vector<CoreRegion> *>(opaque);
    uint32_t flags = ((page_flags & PAGE_FLAG_READ) ? PF_R_FLAG : 0) |
                     ((page_flags & (PAGE_FLAG_WRITE | PAGE_FLAG_WRITE_ORIG)) ? PF_W_FLAG : 0) |
                     ((page_flags & PAGE_FLAG_EXEC) ? PF_X_FLAG : 0);
    if (!regions->empty() && regions->back().end == start && regions->back().flags == flags)
        regions->back().end = end;
    else
        regions->push_back({start, end, flags});
    return 0;
}

// Bytes of the region written to the file: none for an unreadable region and
// for a mapped executable image. Readability is the guest's view: a readable
// page that faults on the host is dumped as zeros.
uint32_t region_dump_size(const CoreRegion &r)
{
    if (!(r.flags & PF_R_FLAG))
        return 0;
    unsigned char magic[4];
    if ((r.flags & PF_X_FLAG) && copy_from_guest(magic, r.start, 4) == 0 &&
        memcmp(magic, "\x7f" "ELF", 4) == 0)
        return 0;
    return r.end - r.start;
}

// All bytes, never beyond RLIMIT_CORE: a write that would cross the limit is
// cut there and fails.
int write_core_bytes(int fd, const void *data, size_t length)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos >= 0) {
            if (static_cast<rlim_t>(pos) >= lim.rlim_cur)
                return -1;
            if (length > lim.rlim_cur - static_cast<rlim_t>(pos)) {
                write_core_bytes(fd, data, lim.rlim_cur - static_cast<rlim_t>(pos));
                return -1;
            }
        }
    }
    const char *p = static_cast<const char *>(data);
    while (length) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

using Bytes = std::vector<unsigned char>;

void put32(Bytes &b, uint32_t offset, uint32_t v) { store_be32(&b[offset], v); }

// Header of a note named "CORE" followed by its data padded to 4 bytes.
void write_core_note(Bytes &out, uint32_t type, const Bytes &body)
{
    size_t at = out.size();
    out.resize(at + 20 + ((body.size() + 3) & ~size_t(3)), 0);
    store_be32(&out[at], 5);
    store_be32(&out[at + 4], static_cast<uint32_t>(body.size()));
    store_be32(&out[at + 8], type);
    memcpy(&out[at + 12], "CORE", 4);
    memcpy(&out[at + 20], body.data(), body.size());
}

void copy_core_registers(Bytes &b, const M68kCpuState *env)
{
    uint32_t at = STATUS_REGS;
    for (int i = 1; i < 8; i++, at += 4)
        put32(b, at, env->dregs[i]);
    for (int i = 0; i < 7; i++, at += 4)
        put32(b, at, env->aregs[i]);
    const uint32_t tail[] = {env->dregs[0], env->aregs[7], env->dregs[0], env->SR & 0xffff,
                             env->PC, 0};
    for (uint32_t v : tail) {
        put32(b, at, v);
        at += 4;
    }
}

Bytes fill_core_status(int sig, M68kCpuState *env)
{
    Bytes b(STATUS_SIZE, 0);
    put32(b, 0, static_cast<uint32_t>(sig));
    store_be16(&b[12], static_cast<uint16_t>(sig));
    GuestTaskState *task = guest_task(env);
    put32(b, 22, static_cast<uint32_t>(task ? task->tid : 0));
    put32(b, 26, static_cast<uint32_t>(getppid()));
    put32(b, 30, static_cast<uint32_t>(getpgrp()));
    put32(b, 34, static_cast<uint32_t>(getsid(0)));
    copy_core_registers(b, env);
    return b;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

Bytes fill_core_psinfo(const char *program, const LoadedImageInfo *info)
{
    Bytes b(PSINFO_SIZE, 0);
    store_be16(&b[8], static_cast<uint16_t>(getuid()));
    store_be16(&b[10], static_cast<uint16_t>(getgid()));
    uint32_t n = info ? info->arg_end - info->arg_start : 0;
    if (n > PSINFO_ARGS_MAX)
        n = PSINFO_ARGS_MAX;
    if (!info || copy_from_guest(&b[PSINFO_ARGS], info->arg_start, n) != 0) {
        memset(&b[PSINFO_ARGS], 0, PSINFO_SIZE - PSINFO_ARGS);
        return b;
    }
    for (uint32_t i = 0; i < n; i++)
        if (b[PSINFO_ARGS + i] == 0)
            b[PSINFO_ARGS + i] = ' ';
    put32(b, 12, static_cast<uint32_t>(getpid()));
    put32(b, 16, static_cast<uint32_t>(getppid()));
    put32(b, 20, static_cast<uint32_t>(getpgrp()));
    put32(b, 24, static_cast<uint32_t>(getsid(0)));
    strncpy(reinterpret_cast<char *>(&b[PSINFO_FNAME]), base_name(program), 16);
    return b;
}

Bytes build_notes(int sig, M68kCpuState *env, const char *program, const LoadedImageInfo *info)
{
    Bytes notes;
    write_core_note(notes, NT_PRSTATUS_TYPE, fill_core_status(sig, env));
    write_core_note(notes, NT_PRPSINFO_TYPE, fill_core_psinfo(program, info));
    if (info && info->auxv_len) {
        Bytes auxv(info->auxv_len);
        if (copy_from_guest(auxv.data(), info->saved_auxv, info->auxv_len) == 0)
            write_core_note(notes, NT_AUXV_TYPE, auxv);
    }
    lock_cpu_list();
    for (M68kCpuState *other = first_cpu; other; other = other->next_cpu)
        if (other != env)
            write_core_note(notes, NT_PRSTATUS_TYPE, fill_core_status(0, other));
    unlock_cpu_list();
    return notes;
}

Bytes build_headers(const std::vector<CoreRegion> &regions, const std::vector<uint32_t> &sizes,
                    uint32_t notes_size, uint32_t data_offset)
{
    uint32_t count = static_cast<uint32_t>(regions.size()) + 1;
    Bytes b(ELF_HEADER_SIZE + PROGRAM_HEADER_SIZE * count, 0);
    memcpy(&b[0], "\x7f" "ELF\x01\x02\x01", 7);
    store_be16(&b[16], 4); // ET_CORE
    store_be16(&b[18], 4); // EM_68K
    put32(b, 20, 1);
    put32(b, 28, ELF_HEADER_SIZE);
    store_be16(&b[40], ELF_HEADER_SIZE);
    store_be16(&b[42], PROGRAM_HEADER_SIZE);
    store_be16(&b[44], static_cast<uint16_t>(count));
    uint32_t at = ELF_HEADER_SIZE;
    put32(b, at, PT_NOTE_TYPE);
    put32(b, at + 4, static_cast<uint32_t>(b.size()));
    put32(b, at + 16, notes_size);
    for (size_t i = 0; i < regions.size(); i++) {
        at += PROGRAM_HEADER_SIZE;
        put32(b, at, PT_LOAD_TYPE);
        put32(b, at + 4, data_offset);
        put32(b, at + 8, regions[i].start);
        put32(b, at + 16, sizes[i]);
        put32(b, at + 20, regions[i].end - regions[i].start);
        put32(b, at + 24, regions[i].flags);
        put32(b, at + 28, CORE_ALIGN);
        data_offset += sizes[i];
    }
    return b;
}

int dump_regions(int fd, const std::vector<CoreRegion> &regions, const std::vector<uint32_t> &sizes)
{
    static unsigned char page[TARGET_PAGE_SIZE];
    for (size_t i = 0; i < regions.size(); i++) {
        for (uint32_t done = 0; done < sizes[i]; done += TARGET_PAGE_SIZE) {
            uint32_t address = regions[i].start + done;
            uint32_t n = sizes[i] - done < TARGET_PAGE_SIZE ? sizes[i] - done : TARGET_PAGE_SIZE;
            // A page that cannot be read (a shared file mapping past the
            // file's end) is written as zeros, as Linux does: the file keeps
            // the layout its headers promise.
            if (copy_from_guest(page, address, n) != 0)
                memset(page, 0, n);
            if (write_core_bytes(fd, page, n) != 0)
                return errno ? -errno : -EIO;
        }
    }
    return 0;
}

} // namespace

int write_core_dump(int sig, M68kCpuState *env)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_cur == 0)
        return 1;
    struct timeval now;
    struct tm local;
    if (gettimeofday(&now, nullptr) != 0 || !localtime_r(&now.tv_sec, &local)) {
        int e = errno;
        fprintf(stderr, "unable to get current timestamp: %s", strerror(e));
        return -e;
    }
    GuestTaskState *task = guest_task(env);
    const LoadedImageInfo *info = task ? task->image : nullptr;
    const char *program = task && task->request && task->request->filename
                              ? task->request->filename
                              : "unknown";
    char stamp[32], name[4096];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    snprintf(name, sizeof name, "zorv_%s_%s_%d.core", base_name(program), stamp,
             static_cast<int>(getpid()));
    // Guest memory goes into the file: not readable by others, no stale tail
    // of an older file, no planted symlink followed. Opened without blocking
    // (a FIFO of the name would wait for a reader) and without truncating,
    // since it is written only to a regular file that no other name shares.
    int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -EPERM;
    }
    if (ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        return -e;
    }
    fchmod(fd, 0600); // an older file of the name keeps its mode otherwise

    std::vector<CoreRegion> regions;
    page_walk_regions(collect_region, &regions);
    std::vector<uint32_t> sizes;
    for (const CoreRegion &r : regions)
        sizes.push_back(region_dump_size(r));
    Bytes notes = build_notes(sig, env, program, info);
    uint32_t notes_offset = ELF_HEADER_SIZE + PROGRAM_HEADER_SIZE * uint32_t(regions.size() + 1);
    uint32_t data_offset = (notes_offset + uint32_t(notes.size()) + CORE_ALIGN - 1) & ~(CORE_ALIGN - 1);
    Bytes headers = build_headers(regions, sizes, uint32_t(notes.size()), data_offset);

    errno = 0;
    int result = 0;
    if (write_core_bytes(fd, headers.data(), headers.size()) != 0 ||
        write_core_bytes(fd, notes.data(), notes.size()) != 0)
        result = errno ? -errno : -EIO;
    else if (lseek(fd, data_offset, SEEK_SET) < 0)
        result = -errno;
    else
        result = dump_regions(fd, regions, sizes);
    close(fd);
    return result;
}
