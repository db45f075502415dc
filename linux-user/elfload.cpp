// ELF loader: reserve the guest space, map an ELF32 big-endian m68k image and
// its interpreter, and build the initial stack as the ColdFire Linux kernel does.
#define ZORV_ASSERT_SOURCE "linux-user/elfload"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux-user/guest-copy.h"
#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"
#include "util/zorv-assert.h"

namespace {

constexpr const char *BAD_IMAGE = "Invalid ELF image for this architecture";
// 65536 / 32 gives 2048 entries, so the program header table that map_elf_image allocates and
// reads stays within 64 KiB.
constexpr uint32_t MAX_PHNUM = 65536 / sizeof(Elf32_Phdr);
constexpr uint32_t MAX_INTERP_SIZE = 4096;
constexpr int AUXV_PAIRS = 15;

// Ends the process with status 255. Callers rely on it not returning: they do not free buffers,
// close descriptors or undo mappings first.
[[noreturn]] void elf_fail(const char *name, const char *message)
{
    fprintf(stderr, "%s: %s\n", name, message);
    exit(255);
}

// Decodes each field from its big-endian bytes, so the result does not depend on the host's byte
// order. The buffer must hold at least 52 bytes. Nothing is validated here; header_ok does that.
void read_header(const unsigned char *b, Elf32_Ehdr *h)
{
    memcpy(h->e_ident, b, EI_NIDENT);
    h->e_type = load_be16(b + 16);
    h->e_machine = load_be16(b + 18);
    h->e_version = load_be32(b + 20);
    h->e_entry = load_be32(b + 24);
    h->e_phoff = load_be32(b + 28);
    h->e_shoff = load_be32(b + 32);
    h->e_flags = load_be32(b + 36);
    h->e_ehsize = load_be16(b + 40);
    h->e_phentsize = load_be16(b + 42);
    h->e_phnum = load_be16(b + 44);
    h->e_shentsize = load_be16(b + 46);
    h->e_shnum = load_be16(b + 48);
    h->e_shstrndx = load_be16(b + 50);
}

void read_program_header(const unsigned char *b, Elf32_Phdr *p)
{
    p->p_type = load_be32(b);
    p->p_offset = load_be32(b + 4);
    p->p_vaddr = load_be32(b + 8);
    p->p_paddr = load_be32(b + 12);
    p->p_filesz = load_be32(b + 16);
    p->p_memsz = load_be32(b + 20);
    p->p_flags = load_be32(b + 24);
    p->p_align = load_be32(b + 28);
}

// The three size checks matter later: the tables are walked in steps of sizeof(Elf32_Phdr) and 40
// bytes, not by the sizes the file names. The section entry size must match even in a file without
// sections.
bool header_ok(const Elf32_Ehdr &h)
{
    return h.e_ident[0] == 0x7f && h.e_ident[1] == 'E' && h.e_ident[2] == 'L' &&
           h.e_ident[3] == 'F' && h.e_ident[EI_CLASS] == ELFCLASS32 &&
           h.e_ident[EI_DATA] == ELFDATA2MSB && h.e_ident[EI_VERSION] == EV_CURRENT &&
           h.e_machine == EM_68K && h.e_ehsize == sizeof(Elf32_Ehdr) &&
           h.e_phentsize == sizeof(Elf32_Phdr) && h.e_shentsize == sizeof(Elf32_Shdr) &&
           (h.e_type == ET_EXEC || h.e_type == ET_DYN);
}

// Full read at an offset; false on a short read, errno set on an error.
bool pread_full(int fd, void *buffer, size_t size, uint64_t offset, bool *io_error)
{
    size_t done = 0;
    *io_error = false;
    // An interrupted read is retried from where it stopped. End of file before size bytes returns
    // false with io_error clear, which lets a caller tell a truncated file from a failed read.
    while (done < size) {
        ssize_t n = pread(fd, static_cast<char *>(buffer) + done, size - done,
                          static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *io_error = true;
            return false;
        }
        if (n == 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The alignment must be a power of two. The sum is 64-bit so that the end of the guest space does
// not wrap: 0xfffff001 aligned to 0x1000 gives 0x100000000, not 0.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// Zero [host_start, host_end) of a freshly mapped segment, making the host
// page writable for the clear when the segment itself is not. False when the
// page faults (the segment's file bytes run past the file's end).
bool clear_bss_tail(uint64_t host_start, uint64_t host_end, int prot)
{
    // Empty when the file bytes end exactly on a host page boundary: the anonymous pages that
    // follow are already zero.
    if (host_start >= host_end)
        return true;
    auto *start = reinterpret_cast<void *>(host_start);
    if (prot & PROT_WRITE)
        return guest_fill_bytes(start, 0, host_end - host_start) == 0;
    // mprotect takes a page-aligned address, so the change starts at the page that holds
    // host_start, while the fill itself starts at host_start and leaves the file bytes before it
    // intact.
    uint64_t page = host_start & ~(zorv_real_host_page_size - 1);
    void *p = reinterpret_cast<void *>(page);
    bool cleared = true;
    if (mprotect(p, host_end - page, prot | PROT_WRITE) == 0) {
        cleared = guest_fill_bytes(start, 0, host_end - host_start) == 0;
        // The segment gets its own protection back whether or not the fill succeeded.
        mprotect(p, host_end - page, prot);
    }
    return cleared;
}

// Compares instead of subtracting, because the difference of two 32-bit addresses need not fit in
// an int: 0x90000000 - 0 would come out negative and break the order.
int compare_symbols(const void *a, const void *b)
{
    uint32_t va = static_cast<const Elf32_Sym *>(a)->st_value;
    uint32_t vb = static_cast<const Elf32_Sym *>(b)->st_value;
    return va < vb ? -1 : va > vb ? 1 : 0;
}

} // namespace

// Reserves host_size bytes with guard bytes on both sides and returns the host address just after
// the lower guard, or -1. The mapping is PROT_NONE and MAP_NORESERVE, so it claims addresses only.
// A host_start of 0 accepts any place; a host_size of 0 maps nothing and returns host_start.
long init_guest_space(unsigned long host_start, unsigned long host_size, unsigned long guest_start,
                      int fixed, unsigned long guard)
{
    zorv_assert(host_start || host_size);
    if (host_size == 0)
        return static_cast<long>(host_start);
    // A fixed place (-B) must not replace what the host has there.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (fixed ? MAP_FIXED_NOREPLACE : 0);
    unsigned long page = zorv_host_page_size;
    unsigned long real = host_start & ~(page - 1);
    // The mapping begins at real - guard, which would wrap below zero for a smaller address.
    if (real && real < guard)
        return -1;
    const unsigned long total = host_size + 2 * guard;
    // A place that the host does not offer within this many pages is not
    // searched for further.
    constexpr int max_attempts = 4096;
    // Without a fixed place the address is just a hint, and the kernel may answer with another.
    // Such a mapping is dropped and the next page up is tried. A fixed request gets a single
    // attempt.
    for (int attempt = 0; attempt < max_attempts; attempt++) {
        void *p = mmap(reinterpret_cast<void *>(real ? real - guard : 0), total, PROT_NONE, flags, -1, 0);
        if (p == MAP_FAILED)
            return -1;
        unsigned long r = reinterpret_cast<unsigned long>(p) + guard;
        unsigned long mapped = total;
        // The address may be aligned to the kernel's page but not to the page used here. One extra
        // page then leaves room to round up: with a page of 0x2000, a guard of 0 and a mapping at
        // 0x7000, the result is 0x8000.
        if (r & (page - 1)) {
            munmap(p, total);
            mapped = total + page;
            p = mmap(p, mapped, PROT_NONE, flags, -1, 0);
            if (p == MAP_FAILED)
                return -1;
            r = (reinterpret_cast<unsigned long>(p) + guard + page - 1) & ~(page - 1);
        }
        if (r == real || host_start == 0) {
            if (zorv_logfile)
                fprintf(zorv_logfile, "Reserved 0x%lx bytes of guest address space\n", host_size);
            return static_cast<long>(r);
        }
        // The length must be the one last mapped, which is a page more than total after the
        // alignment retry; otherwise that page would stay behind.
        munmap(p, mapped);
        if (fixed)
            return -1;
        real += page;
        if (real == host_start)
            return -1;
    }
    return -1;
}

// Works in two passes: the first checks the segments and finds their span, the second maps them
// once the bias or guest_base is settled. The buffer holds the first LOAD_HEADER_SIZE bytes of the
// file. The function closes fd and hands the caller a malloc'ed interpreter path. A null
// interp_name marks the interpreter itself: its own PT_INTERP is ignored and it does not choose
// guest_base.
void map_elf_image(const char *name, int fd, LoadedImageInfo *info, char **interp_name,
                   unsigned char *buffer)
{
    Elf32_Ehdr eh;
    read_header(buffer, &eh);
    if (!header_ok(eh))
        elf_fail(name, BAD_IMAGE);
    if (eh.e_phnum < 1 || eh.e_phnum > MAX_PHNUM)
        elf_fail(name, BAD_IMAGE);

    uint64_t ph_bytes = uint64_t(eh.e_phnum) * sizeof(Elf32_Phdr);
    unsigned char *ph_raw;
    unsigned char *ph_alloc = nullptr;
    // The table is taken from the buffer when it lies wholly inside it and is read from the file
    // otherwise. The sum is 64-bit, so an e_phoff near 4 GiB cannot wrap and pass for a small one.
    if (uint64_t(eh.e_phoff) + ph_bytes <= LOAD_HEADER_SIZE) {
        ph_raw = buffer + eh.e_phoff;
    } else {
        ph_alloc = static_cast<unsigned char *>(malloc(ph_bytes));
        if (!ph_alloc)
            elf_fail(name, strerror(ENOMEM));
        bool io_error;
        if (!pread_full(fd, ph_alloc, ph_bytes, eh.e_phoff, &io_error))
            elf_fail(name, io_error ? strerror(errno) : "Incomplete read of file header");
        ph_raw = ph_alloc;
    }
    Elf32_Phdr *phdr = static_cast<Elf32_Phdr *>(calloc(eh.e_phnum, sizeof(Elf32_Phdr)));
    if (!phdr)
        elf_fail(name, strerror(ENOMEM));
    for (uint32_t i = 0; i < eh.e_phnum; i++)
        read_program_header(ph_raw + i * sizeof(Elf32_Phdr), &phdr[i]);

    // A segment's file part must lie in the file: a mapped page wholly beyond
    // its end would fault when the loader clears the segment's tail.
    struct stat st;
    if (fstat(fd, &st) != 0)
        elf_fail(name, strerror(errno));
    uint64_t file_size = static_cast<uint64_t>(st.st_size);
    // The span is [loaddr, hiaddr), with hiaddr exclusive. Both are 64-bit because a segment may
    // end exactly at 0x100000000.
    uint64_t loaddr = 0xffffffff, hiaddr = 0;
    bool any_load = false;
    for (uint32_t i = 0; i < eh.e_phnum; i++) {
        const Elf32_Phdr &p = phdr[i];
        if (p.p_type != PT_LOAD)
            continue;
        // A segment must fit in the 32-bit space and hold its file part.
        if (p.p_filesz > p.p_memsz || uint64_t(p.p_vaddr) + p.p_memsz > 0x100000000ull)
            elf_fail(name, BAD_IMAGE);
        if (uint64_t(p.p_offset) + p.p_filesz > file_size)
            elf_fail(name, "Segment beyond the end of the file");
        any_load = true;
        loaddr = std::min<uint64_t>(loaddr, p.p_vaddr);
        hiaddr = std::max<uint64_t>(hiaddr, uint64_t(p.p_vaddr) + p.p_memsz);
    }
    if (!any_load)
        elf_fail(name, "no loadable segment");

    uint32_t load_bias = 0;
    if (eh.e_type == ET_DYN) {
        // The whole span is reserved in one piece before any segment is mapped. The segments then
        // replace parts of it with MAP_FIXED, which keeps their distances and stops them from
        // landing on other mappings.
        long r = target_mmap(static_cast<uint32_t>(loaddr), static_cast<uint32_t>(hiaddr - loaddr),
                             PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (r == -1)
            elf_fail(name, strerror(errno));
        // The bias is added to every address of the image. Linked at 0 and placed at 0x40000000,
        // an image has a bias of 0x40000000, and an e_entry of 0x1234 becomes 0x40001234.
        load_bias = static_cast<uint32_t>(r - static_cast<long>(loaddr));
    } else if (interp_name && !have_guest_base && !reserved_va) {
        // A fixed-address program cannot move in guest space, so the host side moves instead. This
        // must come before its segments are mapped, since their host addresses depend on
        // guest_base.
        uint64_t page = zorv_host_page_size;
        uint64_t guest_start = loaddr & ~(page - 1);
        uint64_t host_start = guest_start;
        // The host refuses mappings below mmap_min_addr. A guest start of 0x2000 with a minimum of
        // 0x10000 asks for host 0x10000; if that is granted, guest_base becomes 0xe000.
        if (host_start < mmap_min_addr)
            host_start = align_up(mmap_min_addr, page);
        uint64_t size = align_up(hiaddr, page) - guest_start;
        long r = init_guest_space(host_start, size, guest_start, 0);
        if (r == -1)
            elf_fail(name, "Unable to find space for application");
        guest_base = static_cast<unsigned long>(r) - guest_start;
        mmap_note_guest_space(static_cast<uint32_t>(guest_start), size);
        if (zorv_logfile)
            fprintf(zorv_logfile, "Relocating guest address space from 0x%08x to 0x%lx\n",
                    static_cast<uint32_t>(guest_start), static_cast<unsigned long>(r));
    }
    // With a reservation every segment must lie inside it: a mapping beyond
    // would replace host memory.
    uint64_t space = reserved_va ? reserved_va : 0x100000000ull;
    if (uint64_t(load_bias) + hiaddr > space)
        elf_fail(name, BAD_IMAGE);

    info->load_bias = load_bias;
    info->load_addr = static_cast<uint32_t>(loaddr + load_bias);
    // Seeds for the min and max below: the first matching segment replaces them. An end_data still
    // 0 after the loop means that no writable segment was seen.
    info->start_code = info->start_data = 0xffffffff;
    info->end_code = info->end_data = info->brk = 0;
    info->entry = load_bias + eh.e_entry;
    info->elf_flags = eh.e_flags;

    for (uint32_t i = 0; i < eh.e_phnum; i++) {
        const Elf32_Phdr &p = phdr[i];
        if (p.p_type == PT_LOAD) {
            int prot = 0;
            if (p.p_flags & PF_R)
                prot |= PROT_READ;
            if (p.p_flags & PF_W)
                prot |= PROT_WRITE;
            if (p.p_flags & PF_X)
                prot |= PROT_EXEC;
            uint32_t vaddr = load_bias + p.p_vaddr;
            // mmap needs an aligned address and file offset, so both are moved back by po and the
            // length grows by it. With 0x2000 pages, vaddr 0x80002123 and offset 0x2123 give po
            // 0x123, and file offset 0x2000 is mapped at 0x80002000.
            uint32_t po = vaddr & (TARGET_PAGE_SIZE - 1);
            // The file offset could not be moved back by po without going below zero.
            if (p.p_offset < po)
                elf_fail(name, BAD_IMAGE);
            // A segment with no file bytes on its first page is all bss.
            if (p.p_filesz + po != 0) {
                long r = target_mmap(vaddr - po, p.p_filesz + po, prot, MAP_PRIVATE | MAP_FIXED,
                                     fd, p.p_offset - po);
                if (r == -1)
                    elf_fail(name, strerror(errno));
            }
            // From vaddr_ef, the end of the file bytes, to vaddr_em the segment is bss. With
            // 0x1000 pages and guest_base 0, file bytes ending at 0x3200 and memory ending at
            // 0x5100 mean that 0x3200 to 0x4000 is cleared by hand and 0x4000 to 0x6000 is mapped
            // as anonymous zero pages.
            uint64_t vaddr_ef = uint64_t(vaddr) + p.p_filesz;
            uint64_t vaddr_em = uint64_t(vaddr) + p.p_memsz;
            if (vaddr_ef < vaddr_em) {
                uint64_t end = align_up(vaddr_em, TARGET_PAGE_SIZE);
                uint64_t host_start = guest_base + vaddr_ef;
                uint64_t host_map = align_up(host_start, zorv_real_host_page_size);
                if (host_map < guest_base + end) {
                    void *m = mmap(reinterpret_cast<void *>(host_map), guest_base + end - host_map,
                                   prot, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    if (m == MAP_FAILED) {
                        perror("cannot mmap brk");
                        exit(255);
                    }
                    // The host mmap above bypasses target_mmap, so the guest page flags have to be
                    // set here. The range starts at the page that holds the end of the file bytes.
                    page_set_flags(static_cast<uint32_t>(vaddr_ef & TARGET_PAGE_MASK),
                                   static_cast<uint32_t>(end), prot | PAGE_FLAG_VALID);
                }
                // The rest of the last file-backed page holds whatever follows the segment in the
                // file, and the guest expects zeros there.
                if (!clear_bss_tail(host_start, host_map, prot))
                    elf_fail(name, strerror(EFAULT));
            }
            // Code and data ranges end with the file bytes, while brk ends with the memory size
            // and so lies past the bss. A writable segment at 0x6000 with 0x200 file bytes and
            // 0x900 in memory gives end_data 0x6200 and brk 0x6900.
            if (prot & PROT_EXEC) {
                info->start_code = std::min(info->start_code, vaddr);
                info->end_code = std::max(info->end_code, static_cast<uint32_t>(vaddr_ef));
            }
            if (prot & PROT_WRITE) {
                info->start_data = std::min(info->start_data, vaddr);
                info->end_data = std::max(info->end_data, static_cast<uint32_t>(vaddr_ef));
                info->brk = std::max(info->brk, static_cast<uint32_t>(vaddr_em));
            }
        } else if (p.p_type == PT_INTERP && interp_name) {
            if (*interp_name)
                elf_fail(name, "Multiple PT_INTERP entries");
            // The shortest valid path is one character and its NUL.
            if (p.p_filesz < 2 || p.p_filesz > MAX_INTERP_SIZE)
                elf_fail(name, "Invalid PT_INTERP entry");
            char *interp = static_cast<char *>(malloc(p.p_filesz));
            if (!interp)
                elf_fail(name, strerror(ENOMEM));
            if (uint64_t(p.p_offset) + p.p_filesz <= LOAD_HEADER_SIZE) {
                memcpy(interp, buffer + p.p_offset, p.p_filesz);
            } else {
                bool io_error;
                if (!pread_full(fd, interp, p.p_filesz, p.p_offset, &io_error))
                    elf_fail(name, strerror(io_error ? errno : EIO));
            }
            // The path is used as a C string from here on, so its last byte must be the
            // terminator.
            if (interp[p.p_filesz - 1] != 0)
                elf_fail(name, "Invalid PT_INTERP entry");
            *interp_name = interp;
        }
    }
    // Without a writable segment the heap starts where the code ends.
    if (info->end_data == 0) {
        info->start_data = info->end_data = info->brk = info->end_code;
    }
    // Symbols are loaded only when there is a log. This needs fd, so it comes before the close.
    if (zorv_logfile)
        load_image_symbols(eh.e_shoff, eh.e_shnum, fd, load_bias);
    free(phdr);
    // Null when the table lay in the buffer, which free accepts.
    free(ph_alloc);
    close(fd);
}

// Reads the first symbol table and its string table, keeps the defined functions sorted by address
// and adds them to syminfos. Symbols are optional: a missing table, a failed read or a failed
// allocation returns without a message and leaves the list as it was.
void load_image_symbols(uint32_t shoff, uint32_t shnum, int fd, uint32_t bias)
{
    if (shnum == 0)
        return;
    size_t sh_bytes = size_t(shnum) * sizeof(Elf32_Shdr);
    unsigned char *raw = static_cast<unsigned char *>(malloc(sh_bytes));
    if (!raw)
        return;
    bool io_error;
    if (!pread_full(fd, raw, sh_bytes, shoff, &io_error)) {
        free(raw);
        return;
    }
    // shnum is no valid index, so it stands for "not found".
    uint32_t symtab = shnum;
    for (uint32_t i = 0; i < shnum; i++) {
        if (load_be32(raw + i * 40 + 4) == SHT_SYMTAB) {
            symtab = i;
            break;
        }
    }
    if (symtab == shnum) {
        free(raw);
        return;
    }
    const unsigned char *sh = raw + symtab * 40;
    // For a symbol table, sh_link is the index of the section that holds its names. It comes from
    // the file and is checked before it is used to index raw.
    uint32_t link = load_be32(sh + 24);
    uint32_t sym_offset = load_be32(sh + 16);
    uint32_t sym_size = load_be32(sh + 20);
    if (link >= shnum) {
        free(raw);
        return;
    }
    const unsigned char *strsh = raw + link * 40;
    uint32_t str_offset = load_be32(strsh + 16);
    uint32_t str_size = load_be32(strsh + 20);
    free(raw);

    // The string table is kept NUL-terminated so that names never run past it.
    char *strings = static_cast<char *>(malloc(size_t(str_size) + 1));
    // An entry takes 16 bytes and a partial one at the end is ignored: 100 bytes give 6 entries.
    // The extra byte and element in the allocations keep the sizes above zero, since a zero-size
    // allocation may return null without having failed.
    uint32_t count = sym_size / 16;
    unsigned char *sym_raw = static_cast<unsigned char *>(malloc(size_t(count) * 16 + 1));
    Elf32_Sym *syms = static_cast<Elf32_Sym *>(calloc(count + 1, sizeof *syms));
    // The reads run only if the three allocations succeeded.
    if (!strings || !sym_raw || !syms || !pread_full(fd, strings, str_size, str_offset, &io_error) ||
        !pread_full(fd, sym_raw, size_t(count) * 16, sym_offset, &io_error)) {
        free(strings);
        free(sym_raw);
        free(syms);
        return;
    }
    strings[str_size] = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *s = sym_raw + i * 16;
        Elf32_Sym r;
        r.st_name = load_be32(s);
        r.st_value = load_be32(s + 4);
        r.st_size = load_be32(s + 8);
        r.st_info = s[12];
        r.st_other = s[13];
        r.st_shndx = load_be16(s + 14);
        // Drops undefined symbols and the reserved section indexes such as absolute and common
        // ones. The low four bits of st_info are the symbol type.
        if (r.st_shndx == SHN_UNDEF || r.st_shndx >= SHN_LORESERVE || (r.st_info & 0xf) != STT_FUNC)
            continue;
        if (r.st_name >= str_size)
            continue;
        // The table holds run-time guest addresses, so lookups need no bias.
        r.st_value += bias;
        syms[kept++] = r;
    }
    free(sym_raw);
    if (kept == 0) {
        free(strings);
        free(syms);
        return;
    }
    // symbol_lookup_elf32 searches by halving and depends on this order.
    qsort(syms, kept, sizeof *syms, compare_symbols);
    ImageSymbols *info = static_cast<ImageSymbols *>(calloc(1, sizeof(ImageSymbols)));
    if (!info) {
        free(strings);
        free(syms);
        return;
    }
    info->lookup = symbol_lookup_elf32;
    info->count = kept;
    // The list entry now owns both arrays, so they are not freed here. Names are stored as offsets
    // into strtab.
    info->symbols = syms;
    info->strtab = strings;
    info->next = syminfos;
    syminfos = info;
}

// Binary search over [st_value, st_value + st_size). With functions at 0x1000 of size 0x20 and at
// 0x1040 of size 0x10, 0x1010 finds the first, while 0x1030 lies in the gap and yields an empty
// string. The result points into the table's strings and must not be freed.
const char *symbol_lookup_elf32(ImageSymbols *s, uint32_t address)
{
    const Elf32_Sym *symbols = static_cast<const Elf32_Sym *>(s->symbols);
    uint32_t lo = 0, hi = s->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const Elf32_Sym &r = symbols[mid];
        if (address < r.st_value)
            hi = mid;
        else if (address - r.st_value >= r.st_size)
            lo = mid + 1;
        else
            return s->strtab + r.st_name;
    }
    return "";
}

// Call this after load_elf_program, which sets start_stack and the final entry at its end. For a
// program with an interpreter, the entry is the interpreter's. A status register of 0 means user
// mode.
void set_entry_registers(GuestEntryRegisters *regs, const LoadedImageInfo *info)
{
    regs->usp = info->start_stack;
    regs->sr = 0;
    regs->pc = info->entry;
}

// The main image comes first because it may settle guest_base, on which later guest accesses
// depend. Then the strings are gathered, the stack is mapped and filled, the interpreter is
// loaded, and the tables are written below the strings. Failures end the process.
int load_elf_program(ProgramLoadRequest *request, GuestEntryRegisters *regs,
                     LoadedImageInfo *info)
{
    info->start_mmap = 0x80000000;
    info->mmap = 0;
    info->rss = 0;
    char *interp_name = nullptr;
    map_elf_image(request->filename, request->fd, info, &interp_name, request->header);
    // Decoded now because request->header is reused for the interpreter, while the auxiliary
    // vector still needs the program's e_phnum and e_phoff.
    Elf32_Ehdr main_header;
    read_header(request->header, &main_header);

    int32_t p = request->string_offset;
    char *name = const_cast<char *>(request->filename);
    // p is an offset into the argument area. Each copy continues from the offset the last one
    // returned, and a negative value means that the strings did not fit.
    p = copy_arg_strings(1, &name, request->arg_pages, p);
    if (p >= 0)
        p = copy_arg_strings(request->envc, request->envp, request->arg_pages, p);
    if (p >= 0)
        p = copy_arg_strings(request->argc, request->argv, request->arg_pages, p);
    if (p < 0) {
        request->string_offset = 0;
        elf_fail(request->filename, strerror(E2BIG));
    }
    request->string_offset = p;

    // The stack is at least as large as the argument area, which is placed at its top.
    uint64_t size = std::max<uint64_t>(guest_stack_size, ARG_AREA_SIZE);
    uint64_t guard = std::max<uint64_t>(zorv_real_host_page_size, TARGET_PAGE_SIZE);
    uint64_t limit = reserved_va ? reserved_va / 2 : 0x80000000ull;
    if (size + guard > limit) {
        errno = ENOMEM;
        perror("mmap stack");
        exit(255);
    }
    long s = target_mmap(0, static_cast<uint32_t>(size + guard), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (s == -1) {
        perror("mmap stack");
        exit(255);
    }
    uint32_t stack = static_cast<uint32_t>(s);
    // The lowest part of the mapping becomes inaccessible, so a stack that grows past stack_limit
    // faults instead of running into other memory.
    target_mprotect(stack, static_cast<uint32_t>(guard), PROT_NONE);
    info->stack_limit = stack + static_cast<uint32_t>(guard);
    // With the mapping at 0x40000000, a guard of 0x2000 and a size of 0x800000, the stack ends at
    // 0x40802000 and base lies ARG_AREA_SIZE below that.
    uint32_t base = stack + static_cast<uint32_t>(guard + size) - ARG_AREA_SIZE;
    for (int i = 0; i < ARG_PAGE_COUNT; i++) {
        // A page without strings was not allocated; the fresh anonymous mapping already reads as
        // zeros there.
        if (!request->arg_pages[i])
            continue;
        if (memcpy_to_guest(base + uint32_t(i) * 8192, request->arg_pages[i], 8192) != 0) {
            errno = EFAULT;
            perror("mmap stack");
            exit(255);
        }
        free(request->arg_pages[i]);
        request->arg_pages[i] = nullptr;
        info->rss++;
    }
    // The pages keep their layout when copied, so offset p in the argument area is also the offset
    // from base.
    uint32_t strings = base + static_cast<uint32_t>(p);

    LoadedImageInfo interp_info;
    memset(&interp_info, 0, sizeof interp_info);
    if (interp_name) {
        int fd = open_regular_file(map_guest_path(interp_name));
        if (fd < 0)
            elf_fail(interp_name, strerror(-fd));
        // The buffer still holds the program's header. Clearing it keeps those bytes from being
        // taken for the interpreter's when its file is shorter than the buffer.
        memset(request->header, 0, LOAD_HEADER_SIZE);
        size_t done = 0;
        while (done < LOAD_HEADER_SIZE) {
            ssize_t n = read(fd, request->header + done, LOAD_HEADER_SIZE - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                elf_fail(interp_name, strerror(errno));
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        map_elf_image(interp_name, fd, &interp_info, nullptr, request->header);
        // The SVR4 interpreters also ask for guest page 0 to be mapped; it is
        // left unmapped so that null pointers keep faulting.
        if (strcmp(interp_name, "/usr/lib/libc.so.1") == 0 ||
            strcmp(interp_name, "/usr/lib/ld.so.1") == 0)
            info->personality = 0x4100001;
    }

    uint32_t random_at = strings - 16;
    unsigned char random[16];
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        for (unsigned char &b : random)
            b = static_cast<unsigned char>(rand());
    }

    uint32_t a = random_at & ~15u;
    // 33 words are fixed: 30 for the 15 auxiliary pairs, one for argc and two for the null ends of
    // argv and envp. Lowering the top makes the final stack pointer a multiple of 16: argc 1 and
    // envc 1 take 140 bytes, so a drops by 4 and sp_final lies 144 below the aligned top.
    uint32_t below = static_cast<uint32_t>(request->argc + request->envc + 33) * 4;
    if (below % 16)
        a -= 16 - below % 16;
    uint32_t sp_final = a - below;
    // Every word of the initial stack must land in the stack mapping.
    if (sp_final < info->stack_limit ||
        page_check_access(sp_final, strings - sp_final, GUEST_ACCESS_WRITE) != 0) {
        errno = E2BIG;
        perror("mmap stack");
        exit(255);
    }
    // The random bytes sit directly below the strings, inside the range just checked for writing.
    memcpy_to_guest(random_at, random, sizeof random);

    const uint32_t auxv[AUXV_PAIRS][2] = {
        {AT_RANDOM, random_at},
        {AT_CLKTCK, static_cast<uint32_t>(sysconf(_SC_CLK_TCK))},
        {AT_HWCAP, 0},
        {AT_EGID, static_cast<uint32_t>(getegid())},
        {AT_GID, static_cast<uint32_t>(getgid())},
        {AT_EUID, static_cast<uint32_t>(geteuid())},
        {AT_UID, static_cast<uint32_t>(getuid())},
        {AT_ENTRY, info->entry},
        {AT_FLAGS, 0},
        {AT_BASE, interp_name ? interp_info.load_addr : 0},
        {AT_PAGESZ, TARGET_PAGE_SIZE},
        {AT_PHNUM, main_header.e_phnum},
        {AT_PHENT, sizeof(Elf32_Phdr)},
        {AT_PHDR, info->load_addr + main_header.e_phoff},
        {AT_NULL, 0},
    };
    // The vector ends at a, and the argument pointers go directly below it.
    uint32_t auxv_at = a - AUXV_PAIRS * 8;
    for (int i = 0; i < AUXV_PAIRS; i++) {
        put_guest_u32(auxv_at + i * 8, auxv[i][0]);
        put_guest_u32(auxv_at + i * 8 + 4, auxv[i][1]);
    }
    // write_core_dump reads the vector back from guest memory through these two fields for its
    // auxiliary-vector note.
    info->saved_auxv = auxv_at;
    info->auxv_len = AUXV_PAIRS * 8;
    uint32_t sp = build_arg_pointers(request->envc, request->argc, auxv_at, strings, 0);
    // Holds when build_arg_pointers uses exactly the argc + envc + 3 words counted above. A change
    // to the stack layout or to AUXV_PAIRS must also change the 33.
    zorv_assert(sp == sp_final);
    request->string_offset = static_cast<int32_t>(sp);
    info->start_stack = sp;
    // Execution starts in the interpreter. This must follow the writing of the vector, whose
    // AT_ENTRY has to carry the program's own entry so that the interpreter can jump to it.
    if (interp_name) {
        info->load_bias = interp_info.load_bias;
        info->entry = interp_info.entry;
        free(interp_name);
    }
    request->core_dump = write_core_dump;
    return 0;
}
