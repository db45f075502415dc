// Load front end: open and check the program, read its header, dispatch by
// magic number; the argument pages and pointer arrays of the initial stack.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/task-state.h"

namespace {

// Turns a program path into a loaded image: load_guest_program opens the file, prepare_binprm
// checks its mode and reads its header, and the leading bytes choose the ELF or bFLT loader, which
// receives everything gathered in the request record. copy_arg_strings packs strings downwards
// into 8192-byte pages, and build_arg_pointers writes the pointer arrays once those strings are in
// guest memory. load_guest_program reports failure as a negative number, but a header read error
// or a null among the counted strings ends the process.
int count_strings(char **v)
{
    int n = 0;
    while (v && v[n])
        n++;
    return n;
}

// Nulling each entry makes a second call harmless, since free accepts null.
void free_arg_pages(ProgramLoadRequest *request)
{
    for (void *&page : request->arg_pages) {
        free(page);
        page = nullptr;
    }
}

int prepare_binprm(ProgramLoadRequest *request)
{
    struct stat st;
    if (fstat(request->fd, &st) < 0)
        return -errno;
    // One execute bit of any class is enough; -13 is minus EACCES.
    if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return -13;
    request->euid = static_cast<int32_t>(geteuid());
    request->egid = static_cast<int32_t>(getegid());
    if (st.st_mode & S_ISUID)
        request->euid = static_cast<int32_t>(st.st_uid);
    // On Linux, setgid without group execute does not mean a change of group, so both bits are
    // required.
    if ((st.st_mode & S_ISGID) && (st.st_mode & S_IXGRP))
        request->egid = static_cast<int32_t>(st.st_gid);

    // A file shorter than the header leaves zeros behind its data, so the magic comparison never
    // sees stale bytes.
    memset(request->header, 0, sizeof request->header);
    size_t done = 0;
    while (done < sizeof request->header) {
        ssize_t n = read(request->fd, request->header + done, sizeof request->header - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("prepare_binprm");
            exit(255);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int open_regular_file(const char *path)
{
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    // The error is saved here because close may change errno.
    int error = fstat(fd, &st) < 0 ? errno : S_ISREG(st.st_mode) ? 0 : EACCES;
    if (error) {
        close(fd);
        return -error;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int load_guest_program(const char *path, char **argv, char **envp, GuestEntryRegisters *regs,
                       LoadedImageInfo *info, ProgramLoadRequest *request)
{
    // Strings grow down from 0x42000 - 4 = 270332, which is byte 8188 of page 32; the top four
    // bytes stay unused.
    request->string_offset = static_cast<int32_t>(ARG_AREA_SIZE - 4);
    for (void *&page : request->arg_pages)
        page = nullptr;

    int fd = open_regular_file(path);
    if (fd < 0)
        return fd;
    request->fd = fd;
    request->filename = path;
    request->argc = count_strings(argv);
    request->argv = argv;
    request->envc = count_strings(envp);
    request->envp = envp;

    int result = prepare_binprm(request);
    if (result >= 0) {
        const unsigned char *h = request->header;
        if (h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') {
            result = load_elf_program(request, regs, info);
        } else if (memcmp(h, "bFLT", 4) == 0) {
            result = load_flat_program(request, regs, info);
        } else {
            fprintf(stderr, "Unknown binary format\n");
            result = -1;
        }
    }
    // Only failure closes the descriptor and frees the pages here; a result of zero or more counts
    // as success.
    if (result < 0) {
        close(fd);
        free_arg_pages(request);
        return result;
    }
    set_entry_registers(regs, info);
    return 0;
}

// Goes from the last string to the first, so that they end up in ascending order without gaps, as
// build_arg_pointers expects. With p = 270332, "ls" takes 3 bytes, starts at 270329 (page 32, byte
// 8185), and 270329 is returned.
int32_t copy_arg_strings(int count, char **strings, void **pages, int32_t p)
{
    for (int i = count - 1; i >= 0; i--) {
        if (!strings[i]) {
            fprintf(stderr, "VFS: argc is wrong");
            exit(255);
        }
        int32_t len = static_cast<int32_t>(strlen(strings[i])) + 1;
        if (p < len)
            return -1;
        int32_t dest = p - len;
        const char *src = strings[i];
        int32_t remaining = len;
        while (remaining > 0) {
            int32_t index = dest / 8192;
            int32_t in_page = dest % 8192;
            // A string may cross pages: 5 bytes at dest 8190 become 2 bytes in page 0 and 3 in
            // page 1.
            int32_t piece = 8192 - in_page;
            if (piece > remaining)
                piece = remaining;
            // Pages are allocated on first use; after a failure those already made stay in the
            // array for the caller to free.
            if (!pages[index]) {
                pages[index] = calloc(1, 8192);
                if (!pages[index])
                    return -1;
            }
            memcpy(static_cast<char *>(pages[index]) + in_page, src, static_cast<size_t>(piece));
            src += piece;
            dest += piece;
            remaining -= piece;
        }
        p -= len;
    }
    return p;
}

// Upwards from the returned address lie argc, the optional argv and envp addresses, argv with its
// null, and envp with its null, ending at sp. For sp 0x1000, envc 1, argc 2 and extra set, envp is
// 0xff8, argv 0xfec, and argc is stored at 0xfe0.
uint32_t build_arg_pointers(int envc, int argc, uint32_t sp, uint32_t stringp, int extra)
{
    LoadedImageInfo *info = thread_env ? guest_task(thread_env)->image : nullptr;
    uint32_t envp = sp - static_cast<uint32_t>(envc + 1) * 4;
    uint32_t argv = envp - static_cast<uint32_t>(argc + 1) * 4;
    sp = argv;
    if (extra) {
        put_guest_u32(sp - 4, envp);
        put_guest_u32(sp - 8, argv);
        sp -= 8;
    }
    sp -= 4;
    put_guest_u32(sp, static_cast<uint32_t>(argc));
    if (info)
        info->arg_start = stringp;
    // Each string's length, read from guest memory, gives the start of the next, so the
    // environment strings must directly follow the arguments.
    for (int i = 0; i < argc; i++) {
        put_guest_u32(argv + 4 * static_cast<uint32_t>(i), stringp);
        stringp += static_cast<uint32_t>(guest_strlen(stringp)) + 1;
    }
    put_guest_u32(argv + 4 * static_cast<uint32_t>(argc), 0);
    if (info)
        info->arg_end = stringp;
    for (int i = 0; i < envc; i++) {
        put_guest_u32(envp + 4 * static_cast<uint32_t>(i), stringp);
        stringp += static_cast<uint32_t>(guest_strlen(stringp)) + 1;
    }
    put_guest_u32(envp + 4 * static_cast<uint32_t>(envc), 0);
    return sp;
}

int memcpy_to_guest(uint32_t address, const void *buffer, uint32_t length)
{
    return copy_to_guest(address, buffer, length);
}
