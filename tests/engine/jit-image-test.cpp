// The debugger JIT image: its ELF layout, and gdb unwinding through generated
// code with it.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/jit-debug-image.h"
#include "engine/translation-cache.h"
#include "tests/engine/toy-frontend.h"

namespace {

TEST(JitImage, ElfLayout)
{
    toy_engine_init();
    ASSERT_EQ(jit_debug_descriptor.version, 1u);
    // Version 1 and action 1 (JIT_REGISTER_FN) are values gdb's JIT interface defines; with that
    // action, relevant_entry names the entry being registered, here also the head of the list.
    ASSERT_EQ(jit_debug_descriptor.action, 1u);
    ASSERT_NE(jit_debug_descriptor.first_entry, nullptr);
    ASSERT_EQ(jit_debug_descriptor.relevant_entry, jit_debug_descriptor.first_entry);
    const JitCodeEntry *entry = jit_debug_descriptor.first_entry;
    ASSERT_EQ(entry->symfile_size, JIT_IMAGE_SIZE);
    const uint8_t *img = entry->symfile_address;
    const uint64_t base = reinterpret_cast<uintptr_t>(code_gen_buffer), size = CODE_BUFFER_SIZE;

    Elf64_Ehdr eh;
    memcpy(&eh, img, sizeof eh);
    EXPECT_EQ(memcmp(eh.e_ident, "\x7f" "ELF\x02\x01\x01", 7), 0);
    EXPECT_EQ(eh.e_type, ET_EXEC);
    EXPECT_EQ(eh.e_machine, EM_X86_64);
    EXPECT_EQ(eh.e_phoff, 64u);
    // The 64-byte ELF header and one 56-byte program header end at 120. Seven section headers of
    // 64 bytes follow and end at 568, where .symtab begins.
    EXPECT_EQ(eh.e_shoff, 120u);
    EXPECT_EQ(eh.e_shnum, 7);
    EXPECT_EQ(eh.e_shstrndx, 6);

    Elf64_Phdr ph;
    memcpy(&ph, img + eh.e_phoff, sizeof ph);
    EXPECT_EQ(ph.p_type, PT_LOAD);
    EXPECT_EQ(ph.p_vaddr, base);
    EXPECT_EQ(ph.p_memsz, size);

    Elf64_Shdr sh[7];
    memcpy(sh, img + eh.e_shoff, sizeof sh);
    const char *strtab = reinterpret_cast<const char *>(img + sh[6].sh_offset);
    // File offsets follow a different order from the indexes but leave no gaps: .symtab
    // 568+48=616, .debug_info 616+64=680, .debug_abbrev 680+24=704, .strtab 704+80=784, then
    // .debug_frame to 848. Name offsets count each terminating NUL, so .text at 1 puts .debug_info
    // at 1+5+1=7.
    struct Section {
        const char *name;
        uint32_t name_offset, type;
        uint64_t offset, size;
    } expected[] = {
        {".text", 1, SHT_NOBITS, 0, size},
        {".debug_info", 7, SHT_PROGBITS, 616, 64},
        {".debug_abbrev", 19, SHT_PROGBITS, 680, 24},
        {".debug_frame", 33, SHT_PROGBITS, 784, 64},
        {".symtab", 46, SHT_SYMTAB, 568, 48},
        {".strtab", 54, SHT_STRTAB, 704, 80},
    };
    // Section 0 is the reserved null header, so the table of expected values is shifted by one.
    for (int i = 1; i < 7; i++) {
        const Section &e = expected[i - 1];
        EXPECT_EQ(sh[i].sh_name, e.name_offset) << e.name;
        EXPECT_STREQ(strtab + sh[i].sh_name, e.name);
        EXPECT_EQ(jit_strtab_offset(strtab, e.name), static_cast<int>(e.name_offset));
        EXPECT_EQ(sh[i].sh_type, e.type) << e.name;
        EXPECT_EQ(sh[i].sh_offset, e.offset) << e.name;
        EXPECT_EQ(sh[i].sh_size, e.size) << e.name;
        // SHT_NOBITS takes no bytes in the file; counting .text's size, which is the whole code
        // buffer, would make the bound meaningless.
        EXPECT_LE(sh[i].sh_offset + (e.type == SHT_NOBITS ? 0 : e.size), JIT_IMAGE_SIZE);
    }
    EXPECT_EQ(sh[1].sh_addr, base);

    Elf64_Sym sym;
    // Skips the null symbol that ELF requires first; two 24-byte entries make up the 48 bytes of
    // .symtab.
    memcpy(&sym, img + sh[5].sh_offset + sizeof sym, sizeof sym);
    EXPECT_STREQ(strtab + sym.st_name, "code_gen_buffer");
    EXPECT_EQ(sym.st_name, 62u);
    // 0x12 is STB_GLOBAL (1) shifted left by four, plus STT_FUNC (2).
    EXPECT_EQ(sym.st_info, 0x12);
    EXPECT_EQ(sym.st_shndx, 1);
    EXPECT_EQ(sym.st_value, base);
    EXPECT_EQ(sym.st_size, size);

    // The FDE covers the buffer.
    uint64_t fde_start, fde_range;
    memcpy(&fde_start, img + 784 + 24, 8);
    memcpy(&fde_range, img + 784 + 32, 8);
    EXPECT_EQ(fde_start, base);
    EXPECT_EQ(fde_range, size);
}

} // namespace

namespace {

// gdb finds the image through the JIT interface and unwinds from a helper
// through the generated code's frame to the execution loop.
TEST(JitImage, GdbBacktraceThroughGeneratedCode)
{
    // Standard error is merged into the pipe so that gdb's own complaints appear in the failure
    // messages.
    std::string command = std::string(ZORV_GDB) +
                          " -nx -batch -ex 'break toy_probe_helper' -ex run -ex bt " +
                          ZORV_JIT_PROBE + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    // Backtraces list the innermost frame first, so text positions give the call order. A missing
    // helper yields npos, the largest size_t, and fails the first comparison; the other two names
    // need their own assertions.
    size_t helper = out.find("toy_probe_helper");
    size_t generated = out.find("in code_gen_buffer");
    size_t loop = out.find("cpu_execute");
    ASSERT_NE(generated, std::string::npos) << out;
    ASSERT_NE(loop, std::string::npos) << out;
    EXPECT_LT(helper, generated) << out;
    EXPECT_LT(generated, loop) << out;
}

} // namespace
