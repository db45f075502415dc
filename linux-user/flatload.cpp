// bFLT loader: uClinux flat binaries (revisions 2 and 4), one image loaded
// wherever the mapping layer puts it and relocated in place.
//
// Every header field is checked before it sizes anything: the segments must
// be ordered and inside the file, the relocation records inside the file, and
// the whole image must fit the 32-bit guest space; a relocation may only fix
// a word that lies wholly inside the image. Every write into guest memory is
// page-checked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"

namespace {

constexpr uint32_t FLAT_HEADER_SIZE = 64;
constexpr uint32_t FLAT_VERSION = 4;
constexpr uint32_t FLAT_OLD_VERSION = 2;
constexpr uint32_t FLAT_FLAG_RAM = 0x1;
constexpr uint32_t FLAT_FLAG_GOTPIC = 0x2;
constexpr uint32_t FLAT_FLAG_GZIP = 0x4;
constexpr uint32_t FLAT_FLAG_GZDATA = 0x8;
// Room between the allocation's start and the data: start_data is stored
// just below the data.
constexpr uint32_t DATA_GAP = 16;
// The largest image (text, data, bss, stack) that fits the guest space.
constexpr uint64_t FLAT_IMAGE_LIMIT = 0xf0000000ull;

constexpr int ERR_NOEXEC = -8;
constexpr int ERR_FAULT = -14;

struct FlatHeader {
    uint32_t rev, entry, data_start, data_end, bss_end, stack_size, reloc_start, reloc_count,
        flags;
};

FlatHeader read_flat_header(const unsigned char *h)
{
    return {load_be32(h + 4),  load_be32(h + 8),  load_be32(h + 12),
            load_be32(h + 16), load_be32(h + 20), load_be32(h + 24),
            load_be32(h + 28), load_be32(h + 32), load_be32(h + 36)};
}

// The image as placed in guest memory.
struct FlatImage {
    uint32_t start_code, code_len, start_data, data_len, end_data, bss_len, start_brk;
};

uint64_t string_bytes(int count, char **strings)
{
    uint64_t n = 0;
    for (int i = 0; i < count; i++)
        n += strlen(strings[i]);
    return n;
}

// pread of exactly size bytes into the guest range; false on a short read,
// an error or a range the guest cannot write.
bool read_into_guest(int fd, uint32_t address, uint32_t size, uint64_t offset)
{
    char *p = static_cast<char *>(checked_guest_buffer(address, size, GUEST_ACCESS_WRITE));
    if (!p && size)
        return false;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// The strings, last first, each with its NUL, copied downward from stack;
// the new stack address, or 0 when the range cannot be written.
uint32_t push_strings(uint32_t stack, int count, char **strings)
{
    for (int i = count - 1; i >= 0; i--) {
        uint32_t len = static_cast<uint32_t>(strlen(strings[i])) + 1;
        if (len > stack || memcpy_to_guest(stack - len, strings[i], len) != 0)
            return 0;
        stack -= len;
    }
    return stack;
}

// Guest address of program address r: below the code length in the text,
// otherwise in the data. r may equal the end of the image (a pointer just past
// it); false when it lies beyond.
bool flat_reloc_target(uint32_t r, const FlatImage &m, uint32_t *out)
{
    uint64_t bound = uint64_t(m.start_brk - m.start_data) + m.code_len;
    if (r > bound)
        return false;
    *out = r < m.code_len ? m.start_code + r : m.start_data + (r - m.code_len);
    return true;
}

void report_outside(uint32_t r, const FlatImage &m)
{
    fprintf(stderr, "BINFMT_FLAT: reloc outside program 0x%x (0 - 0x%x/0x%x)\n", r,
            m.start_brk - m.start_code, m.code_len);
}

// Replace the guest word at address by its translation when it is non-zero.
int relocate_word(uint32_t address, const FlatImage &m)
{
    uint32_t r;
    if (!get_guest_u32(address, &r))
        return ERR_FAULT;
    if (r == 0)
        return 0;
    uint32_t target;
    if (!flat_reloc_target(r, m, &target)) {
        report_outside(r, m);
        return ERR_NOEXEC;
    }
    return put_guest_u32(address, target) ? 0 : ERR_FAULT;
}

// The global offset table at the start of the data: up to 0xffffffff or the
// end of the data, zero words skipped.
int relocate_got(const FlatImage &m)
{
    for (uint32_t a = m.start_data; a + 4 <= m.end_data; a += 4) {
        uint32_t r;
        if (!get_guest_u32(a, &r))
            return ERR_FAULT;
        if (r == 0xffffffff)
            break;
        int result = relocate_word(a, m);
        if (result < 0)
            return result;
    }
    return 0;
}

int apply_relocations(const std::vector<uint32_t> &records, uint32_t rev, const FlatImage &m)
{
    for (uint32_t record : records) {
        if (rev == FLAT_VERSION) {
            // The fixed word must lie wholly inside the image.
            uint32_t location;
            if (uint64_t(record) + 4 > uint64_t(m.start_brk - m.start_data) + m.code_len ||
                !flat_reloc_target(record, m, &location)) {
                report_outside(record, m);
                return ERR_NOEXEC;
            }
            int result = relocate_word(location, m);
            if (result < 0)
                return result;
            continue;
        }
        uint32_t type = record >> 30, offset = record & 0x3fffffff;
        if (type == 3) {
            fprintf(stderr, "BINFMT_FLAT: Unknown relocation type=%x\n", type);
            continue;
        }
        if (uint64_t(offset) + 4 > m.data_len) {
            report_outside(offset, m);
            return ERR_NOEXEC;
        }
        const uint32_t bases[3] = {m.start_code, m.start_data, m.end_data};
        uint32_t address = m.start_data + offset, word;
        if (!get_guest_u32(address, &word) || !put_guest_u32(address, word + bases[type]))
            return ERR_FAULT;
    }
    return 0;
}

// The header's sizes, in order and inside the file (a bad header gives false).
bool flat_header_sane(const FlatHeader &h, uint64_t file_size)
{
    return h.data_start >= FLAT_HEADER_SIZE && h.data_start <= h.data_end &&
           h.data_end <= h.bss_end && h.data_end <= file_size &&
           uint64_t(h.reloc_start) + 4ull * h.reloc_count <= file_size;
}

long map_anonymous(uint64_t size)
{
    return target_mmap(0, static_cast<uint32_t>(size), PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

} // namespace

int load_flat_program(ProgramLoadRequest *request, GuestEntryRegisters *, LoadedImageInfo *info)
{
    FlatHeader h = read_flat_header(request->header);
    if (h.rev != FLAT_VERSION && h.rev != FLAT_OLD_VERSION) {
        fprintf(stderr, "BINFMT_FLAT: bad magic/rev (0x%x, need 0x%x)\n", h.rev, FLAT_VERSION);
        return ERR_NOEXEC;
    }
    uint32_t flags = h.flags;
    if (h.rev == FLAT_OLD_VERSION && flags)
        flags = FLAT_FLAG_RAM;
    if (flags & (FLAT_FLAG_GZIP | FLAT_FLAG_GZDATA)) {
        fprintf(stderr, "Support for ZFLAT executables is not enabled\n");
        return ERR_NOEXEC;
    }
    struct stat st;
    if (fstat(request->fd, &st) < 0 || !flat_header_sane(h, static_cast<uint64_t>(st.st_size))) {
        fprintf(stderr, "BINFMT_FLAT: bad header\n");
        return ERR_NOEXEC;
    }

    int fd = request->fd;
    uint32_t text_len = h.data_start;
    FlatImage m{};
    m.data_len = h.data_end - h.data_start;
    m.bss_len = h.bss_end - h.data_end;
    m.code_len = text_len - FLAT_HEADER_SIZE;
    uint64_t stack_len = uint64_t(h.stack_size) + string_bytes(request->argc, request->argv) +
                         string_bytes(request->envc, request->envp) +
                         4ull * (uint64_t(request->argc) + 1) +
                         4ull * (uint64_t(request->envc) + 1);
    uint64_t extra = uint64_t(m.bss_len) + stack_len;
    if (extra < 4ull * h.reloc_count)
        extra = 4ull * h.reloc_count;
    uint64_t data_alloc = uint64_t(m.data_len) + extra + DATA_GAP;
    bool in_ram = flags & FLAT_FLAG_RAM;
    if (data_alloc + (in_ram ? text_len : 0) > FLAT_IMAGE_LIMIT) {
        fprintf(stderr, "BINFMT_FLAT: image too large\n");
        return ERR_NOEXEC;
    }

    uint32_t textpos;
    if (!in_ram) {
        long text = target_mmap(0, text_len, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        if (text == -1) {
            fprintf(stderr, "Unable to mmap process text\n");
            return -1;
        }
        long data = map_anonymous(data_alloc);
        if (data == -1) {
            fprintf(stderr, "Unable to allocate RAM for process data\n");
            return -1;
        }
        textpos = static_cast<uint32_t>(text);
        m.start_data = static_cast<uint32_t>(data) + DATA_GAP;
        if (!read_into_guest(fd, m.start_data, m.data_len, h.data_start)) {
            fprintf(stderr, "Unable to read data+bss\n");
            return ERR_NOEXEC;
        }
    } else {
        long all = map_anonymous(data_alloc + text_len);
        if (all == -1) {
            fprintf(stderr, "Unable to allocate RAM for process text/data\n");
            return -1;
        }
        textpos = static_cast<uint32_t>(all);
        m.start_data = textpos + h.data_start + DATA_GAP;
        if (!read_into_guest(fd, textpos, text_len, 0) ||
            !read_into_guest(fd, m.start_data, m.data_len, h.data_start)) {
            fprintf(stderr, "Unable to read code+data+bss\n");
            return ERR_NOEXEC;
        }
    }
    m.start_code = textpos + FLAT_HEADER_SIZE;
    m.end_data = m.start_data + m.data_len;
    m.start_brk = m.end_data + m.bss_len;

    // The records are read from the file itself, wherever the header puts them.
    std::vector<uint32_t> records(h.reloc_count);
    if (h.reloc_count) {
        ssize_t want = static_cast<ssize_t>(4ull * h.reloc_count);
        if (pread(fd, records.data(), static_cast<size_t>(want), h.reloc_start) != want) {
            fprintf(stderr, "Unable to read relocations\n");
            return ERR_NOEXEC;
        }
        for (uint32_t &r : records)
            r = __builtin_bswap32(r);
    }
    int result = (flags & FLAT_FLAG_GOTPIC) ? relocate_got(m) : 0;
    if (result == 0)
        result = apply_relocations(records, h.rev, m);
    if (result < 0)
        return result;

    if (fill_guest(m.end_data, 0, m.bss_len) != 0)
        return ERR_FAULT;
    if (!put_guest_u32(m.start_data - 4, m.start_data))
        return ERR_FAULT;

    // The stack lies above the bss, in the same allocation.
    uint32_t p = ((m.start_brk + static_cast<uint32_t>(stack_len) + 3) & ~3u) - 4;
    p = push_strings(p, request->envc, request->envp);
    if (p)
        p = push_strings(p, request->argc, request->argv);
    if (!p)
        return ERR_FAULT;
    uint32_t words = 4 * static_cast<uint32_t>(request->argc + request->envc + 5);
    uint32_t sp = (((p & ~3u) - words) & ~15u) + words;
    // A small stack_size may not leave room for the pointers.
    if (sp - words < (in_ram ? textpos : m.start_data - DATA_GAP) ||
        page_check_access(sp - words, words, GUEST_ACCESS_WRITE) != 0)
        return ERR_FAULT;
    sp = build_arg_pointers(request->envc, request->argc, sp, p, 1);

    info->start_code = m.start_code;
    info->end_code = m.code_len;
    info->start_data = m.start_data;
    info->end_data = m.end_data;
    info->start_brk = m.start_brk;
    info->stack_limit = m.start_brk;
    info->start_stack = sp;
    info->entry = textpos + (h.entry & 0xffffff);
    info->code_offset = m.start_code;
    info->data_offset = m.start_data - m.code_len;
    info->brk = 0;
    request->core_dump = nullptr;
    return 0;
}
