// Fake /proc files: a guest that reads its own maps, stat or auxv gets the
// guest's view (guest addresses, its stack, its auxiliary vector), written
// into an unlinked temporary file, instead of the emulator's.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"

namespace {

using FillFunction = int (*)(M68kCpuState *cpu, int fd);

// Writes all of length bytes; false when a write fails or stops short.
bool write_all(int fd, const void *data, size_t length)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

// /proc/self/maps: the host's mappings that lie inside the guest space, in
// guest addresses, then the guest's stack. The host's own [stack] is left out.
int open_self_maps(M68kCpuState *cpu, int fd)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps)
        return -EACCES;
    const uint64_t space = reserved_va ? reserved_va : 0x100000000ull;
    char line[1024];
    while (fgets(line, sizeof line, maps)) {
        unsigned long start, end, offset;
        char r, w, x, p;
        unsigned major, minor;
        int inode;
        char path[513] = "";
        int fields = sscanf(line, "%lx-%lx %c%c%c%c %lx %x:%x %d %512s", &start, &end, &r, &w, &x,
                            &p, &offset, &major, &minor, &inode, path);
        if (fields < 10 || fields > 11 || strncmp(path, "[stack]", 7) == 0)
            continue;
        // Ends are exclusive: a mapping may end at the top of the guest space.
        uint64_t guest_start = uint64_t(start) - guest_base;
        uint64_t guest_end = uint64_t(end) - guest_base;
        if (start < guest_base || guest_start >= space || guest_end > space)
            continue;
        dprintf(fd, "%08" PRIx32 "-%08" PRIx32 " %c%c%c%c %08lx %02x:%02x %d%s%s\n",
                uint32_t(guest_start), uint32_t(guest_end), r, w, x, p, offset, major, minor, inode,
                path[0] ? "          " : "", path);
    }
    fclose(maps);
    const GuestTaskState *task = guest_task(cpu);
    unsigned long long stack_end =
        (uint64_t(task->stack_base) + TARGET_PAGE_SIZE - 1) & ~uint64_t(TARGET_PAGE_SIZE - 1);
    dprintf(fd, "%08llx-%08llx rw-p %08llx 00:00 0          [stack]\n",
            static_cast<unsigned long long>(task->image->stack_limit), stack_end, 0ull);
    return 0;
}

// /proc/self/stat: 44 fields, the process id, the program name and the start
// of the stack; every other field is 0.
int open_self_stat(M68kCpuState *cpu, int fd)
{
    const GuestTaskState *task = guest_task(cpu);
    const char *name = task->request && task->request->argv && task->request->argv[0]
                           ? task->request->argv[0]
                           : "";
    for (int i = 0; i < 44; i++) {
        char field[128];
        if (i == 0)
            snprintf(field, sizeof field, "%ld ", static_cast<long>(getpid()));
        else if (i == 1)
            snprintf(field, sizeof field, "(%.120s) ", name);
        else if (i == 27)
            snprintf(field, sizeof field, "%ld ", static_cast<long>(task->image->start_stack));
        else
            snprintf(field, sizeof field, "0%c", i == 43 ? '\n' : ' ');
        size_t length = strlen(field);
        ssize_t n = write(fd, field, length);
        if (n != static_cast<ssize_t>(length)) {
            if (n >= 0)
                errno = ENOSPC;
            return -1;
        }
    }
    return 0;
}

// /proc/self/auxv: the auxiliary vector the loader put on the guest stack,
// already in guest byte order.
int open_self_auxv(M68kCpuState *cpu, int fd)
{
    const LoadedImageInfo *image = guest_task(cpu)->image;
    unsigned char chunk[512];
    for (uint32_t done = 0; done < image->auxv_len;) {
        uint32_t n = std::min<uint32_t>(sizeof chunk, image->auxv_len - done);
        if (copy_from_guest(chunk, image->saved_auxv + done, n) != 0)
            break;
        write_all(fd, chunk, n);
        done += n;
    }
    lseek(fd, 0, SEEK_SET);
    return 0;
}

struct FakeProcFile {
    const char *name; // the part after /proc/self/
    FillFunction fill;
};

constexpr FakeProcFile fake_proc_files[] = {
    {"maps", open_self_maps},
    {"stat", open_self_stat},
    {"auxv", open_self_auxv},
};

// The fill function for a path that names exactly one of the files above, in
// /proc/self or in /proc/<the emulator's own pid>; null for any other path.
FillFunction fake_file_for(const char *path)
{
    constexpr char proc[] = "/proc/";
    if (strncmp(path, proc, sizeof proc - 1) != 0)
        return nullptr;
    const char *rest = path + sizeof proc - 1;
    if (strncmp(rest, "self/", 5) == 0) {
        rest += 5;
    } else {
        char pid[24];
        int n = snprintf(pid, sizeof pid, "%ld/", static_cast<long>(getpid()));
        if (strncmp(rest, pid, size_t(n)) != 0)
            return nullptr;
        rest += n;
    }
    for (const FakeProcFile &file : fake_proc_files)
        if (strcmp(rest, file.name) == 0)
            return file.fill;
    return nullptr;
}

// An unlinked temporary file filled by fill and rewound: its descriptor, or
// minus a guest error number.
int serve_fake_file(M68kCpuState *cpu, FillFunction fill)
{
    const char *dir = getenv("TMPDIR");
    char name[4096];
    if (snprintf(name, sizeof name, "%s/zorv-open.XXXXXX", dir ? dir : "/tmp") >= int(sizeof name))
        return -ENAMETOOLONG;
    int fd = mkstemp(name);
    if (fd < 0)
        return static_cast<int32_t>(host_result_to_guest(-1));
    unlink(name);
    int r = fill(cpu, fd);
    if (r != 0) {
        int32_t result = r == -1 ? static_cast<int32_t>(host_result_to_guest(-1)) : r;
        close(fd);
        return result;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

// open and openat: a path that names a fake file is served here (returns 1,
// *result the descriptor or minus a guest error number); 0 for any other.
extern "C" int open_fake_proc_file(M68kCpuState *cpu, const char *path, int *result)
{
    FillFunction fill = fake_file_for(path);
    if (!fill)
        return 0;
    *result = serve_fake_file(cpu, fill);
    return 1;
}
