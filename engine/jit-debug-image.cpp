// The debugger JIT image of the code buffer.
#include "engine/jit-debug-image.h"

#include <elf.h>
#include <glib.h>

#include <cstring>

extern "C" {
// Interface version 1, no action pending and an empty list, until jit_debug_register_image fills
// it in.
JitDescriptor jit_debug_descriptor = {1, 0, nullptr, nullptr};

// The debugger sets a breakpoint here; it must stay a real call.
__attribute__((noinline, used)) void jit_debug_notify(void)
{
    // The empty asm counts as a side effect, so calls are not optimized away, and its memory
    // clobber makes the compiler finish earlier stores to the descriptor and image first.
    __asm__ volatile("" ::: "memory");
}
}

// Static because the debugger follows pointers from the descriptor to this entry and on to the
// image, long after registration has returned.
static JitCodeEntry jit_entry;
static uint8_t *jit_image;

// .debug_frame: a CIE and one FDE for the frame of generated code. The FDE's
// initial location (offset 24) and address range (offset 32) are filled in.
static const uint8_t jit_debug_frame_template[64] = {
    // CIE
    12, 0, 0, 0,            // length
    0xFF, 0xFF, 0xFF, 0xFF, // CIE id
    1,                      // version
    0,                      // augmentation ""
    1,                      // code alignment
    0x78,                   // data alignment -8
    16,                     // return-address column
    0, 0, 0,                // padding
    // FDE
    44, 0, 0, 0,             // length
    0, 0, 0, 0,              // CIE offset
    0, 0, 0, 0, 0, 0, 0, 0,  // initial location
    0, 0, 0, 0, 0, 0, 0, 0,  // address range
    0x0C, 7, 0xC0, 0x09,     // DW_CFA_def_cfa RSP + 1216
    0x90, 1,                 // return address at CFA - 8
    0x86, 2,                 // RBP at CFA - 16
    0x83, 3,                 // RBX at CFA - 24
    0x8C, 4, 0x8D, 5, 0x8E, 6, 0x8F, 7, // R12-R15 at CFA - 32 .. - 56
    0, 0, 0, 0, 0, 0,        // DW_CFA_nop
};

// Has to agree with the order and widths of the fields that jit_image_build writes at INFO_OFFSET.
// Its 24 bytes are also the size given in sh[3].
static const uint8_t jit_debug_abbrev[24] = {
    1, 0x11, 1, 0x13, 0x05, 0x11, 0x01, 0x12, 0x01, 0, 0,
    2, 0x2E, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0,
    0, 0,
};

// The section headers and the symbol name their strings by offset into this table: .text is at 1,
// .debug_info at 7, code_gen_buffer at 62. Changing a name moves those after it, and the numbers
// in jit_image_build must follow. The zeros left after the last name end the walk in
// jit_strtab_offset.
static const char jit_strtab[80] =
    "\0.text\0.debug_info\0.debug_abbrev\0.debug_frame\0.symtab\0.strtab\0code_gen_buffer";

// Steps from string to string, starting after the leading zero byte, until it meets an empty one.
// Returns 0, the offset of the empty name, when name is not found.
extern "C" int jit_strtab_offset(const char *strtab, const char *name)
{
    const char *p = strtab + 1;
    while (*p) {
        if (strcmp(p, name) == 0)
            return static_cast<int>(p - strtab);
        p += strlen(p) + 1;
    }
    return 0;
}

// Takes the cursor by reference and moves it past the bytes written, so consecutive calls lay
// fields end to end without padding.
static inline void put_bytes(uint8_t *&p, const void *data, size_t n)
{
    memcpy(p, data, n);
    p += n;
}

// Callers name T explicitly, because its size is the width of the field: a bare 2 would be written
// as a four-byte int.
template <typename T> static inline void put(uint8_t *&p, T value)
{
    put_bytes(p, &value, sizeof value);
}

static void jit_image_build(uint8_t *img, uint64_t base, uint64_t size)
{
    // The parts follow each other without gaps: the ELF header (64), one program header (56) and
    // seven section headers (448) end at 568; then symbols 48, info 64, abbreviations 24, strings
    // 80 and frame 64 end at 848, which is JIT_IMAGE_SIZE.
    constexpr uint32_t SYMTAB_OFFSET = 568, INFO_OFFSET = 616, ABBREV_OFFSET = 680,
                       STRTAB_OFFSET = 704, FRAME_OFFSET = 784;
    // Also supplies the null section, the null symbol and the fields not set below, such as a file
    // size of 0 for the segment.
    memset(img, 0, JIT_IMAGE_SIZE);

    auto *eh = reinterpret_cast<Elf64_Ehdr *>(img);
    memcpy(eh->e_ident, ELFMAG, SELFMAG);
    eh->e_ident[EI_CLASS] = ELFCLASS64;
    eh->e_ident[EI_DATA] = ELFDATA2LSB;
    eh->e_ident[EI_VERSION] = EV_CURRENT;
    eh->e_type = ET_EXEC;
    eh->e_machine = EM_X86_64;
    eh->e_version = EV_CURRENT;
    eh->e_phoff = sizeof(Elf64_Ehdr);
    eh->e_shoff = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    eh->e_ehsize = sizeof(Elf64_Ehdr);
    eh->e_phentsize = sizeof(Elf64_Phdr);
    eh->e_phnum = 1;
    eh->e_shentsize = sizeof(Elf64_Shdr);
    eh->e_shnum = 7;
    eh->e_shstrndx = 6;

    auto *ph = reinterpret_cast<Elf64_Phdr *>(img + eh->e_phoff);
    ph->p_type = PT_LOAD;
    ph->p_flags = PF_X;
    ph->p_vaddr = base;
    ph->p_paddr = base;
    ph->p_memsz = size;

    auto *sh = reinterpret_cast<Elf64_Shdr *>(img + eh->e_shoff);
    // NOBITS: the image holds no copy of the code, just its address and size in this process.
    sh[1] = {1, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, base, 0, size, 0, 0, 0, 0};
    sh[2] = {7, SHT_PROGBITS, 0, 0, INFO_OFFSET, 64, 0, 0, 0, 0};
    sh[3] = {19, SHT_PROGBITS, 0, 0, ABBREV_OFFSET, 24, 0, 0, 0, 0};
    sh[4] = {33, SHT_PROGBITS, 0, 0, FRAME_OFFSET, 64, 0, 0, 0, 0};
    // Link 6 is the string table's section; info 1 is the index of the first symbol that is not
    // local.
    sh[5] = {46, SHT_SYMTAB, 0, 0, SYMTAB_OFFSET, 48, 6, 1, 0, sizeof(Elf64_Sym)};
    sh[6] = {54, SHT_STRTAB, 0, 0, STRTAB_OFFSET, 80, 0, 0, 0, 0};

    auto *sym = reinterpret_cast<Elf64_Sym *>(img + SYMTAB_OFFSET);
    sym[1].st_name = 62;
    sym[1].st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    sym[1].st_shndx = 1;
    sym[1].st_value = base;
    sym[1].st_size = size;

    uint8_t *p = img + INFO_OFFSET;
    // The length leaves out its own four bytes: 60 + 4 fills the 64 bytes of the section. A field
    // added below changes this number, the section size and the offsets after it.
    put<uint32_t>(p, 60);     // unit length
    put<uint16_t>(p, 2);      // version
    put<uint32_t>(p, 0);      // abbreviation offset
    put<uint8_t>(p, 8);       // address size
    put<uint8_t>(p, 1);       // compile unit
    put<uint16_t>(p, 0x8001); // language
    put<uint64_t>(p, base);
    put<uint64_t>(p, base + size);
    put<uint8_t>(p, 2); // subprogram
    // 16 bytes: the 15 letters and the terminating zero.
    put_bytes(p, "code_gen_buffer", 16);
    put<uint64_t>(p, base);
    put<uint64_t>(p, base + size);
    put<uint8_t>(p, 0); // end of children

    memcpy(img + ABBREV_OFFSET, jit_debug_abbrev, sizeof jit_debug_abbrev);
    memcpy(img + STRTAB_OFFSET, jit_strtab, sizeof jit_strtab);
    memcpy(img + FRAME_OFFSET, jit_debug_frame_template, sizeof jit_debug_frame_template);
    memcpy(img + FRAME_OFFSET + 24, &base, 8);
    memcpy(img + FRAME_OFFSET + 32, &size, 8);
}

extern "C" void jit_debug_register_image(const void *buffer, size_t size)
{
    // Allocated once and kept; a later registration rebuilds the same memory in place.
    if (!jit_image)
        jit_image = static_cast<uint8_t *>(g_malloc(JIT_IMAGE_SIZE));
    jit_image_build(jit_image, reinterpret_cast<uintptr_t>(buffer), size);
    jit_entry.symfile_address = jit_image;
    jit_entry.symfile_size = JIT_IMAGE_SIZE;
    jit_debug_descriptor.relevant_entry = &jit_entry;
    jit_debug_descriptor.first_entry = &jit_entry;
    // Action 1 means "register". The descriptor must be complete before the notify call, as the
    // debugger reads it when it stops there.
    jit_debug_descriptor.action = 1;
    jit_debug_notify();
}

extern "C" const uint8_t *jit_debug_image(void)
{
    return jit_image;
}
