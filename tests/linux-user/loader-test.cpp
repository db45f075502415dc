// Loading a static m68k executable: segments and page flags, the initial
// stack with its auxiliary vector, and the malformed executables.
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <vector>

#include "engine/log-disassembly.h"
#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"
#include "linux-user/zorv-settings.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Reads the raw bytes so that tests can compare the loader's result with the file's own headers. A
// file that cannot be opened gives an empty vector.
std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian word through the checked guest copy; an unreadable address fails the test
// with that address but lets it continue.
uint32_t guest_word(uint32_t address)
{
    uint32_t v = 0;
    EXPECT_TRUE(get_guest_u32(address, &v)) << std::hex << address;
    return v;
}

// A bad pointer becomes a visible placeholder, because building a std::string from null is
// undefined.
std::string guest_cstring(uint32_t address)
{
    char *p = checked_guest_string(address);
    return p ? std::string(p) : std::string("<bad>");
}

struct Loaded {
    GuestEntryRegisters regs{};
    int result = 0;
};

// Takes both lists by value so that it can append the null terminators the loader expects. The
// strings themselves are borrowed and must outlive the call.
Loaded load(const std::string &path, std::vector<const char *> args, std::vector<const char *> env)
{
    args.push_back(nullptr);
    env.push_back(nullptr);
    Loaded l;
    // The image record is shared by all tests, so fields left by an earlier load are cleared
    // first.
    memset(test_image(), 0, sizeof(LoadedImageInfo));
    l.result = load_guest_program(path.c_str(), const_cast<char **>(args.data()),
                                  const_cast<char **>(env.data()), &l.regs, test_image(),
                                  test_request());
    return l;
}

TEST(ElfLoader, MapsSegmentsWithTheirProtection)
{
    std::string path = fixture_path("guest-minimal.elf");
    std::vector<unsigned char> file = read_file(path);
    Loaded l = load(path, {"prog"}, {});
    ASSERT_EQ(l.result, 0);
    const LoadedImageInfo *info = test_image();
    // Offset 24 of a 32-bit ELF header holds the entry address; the file is big-endian, hence the
    // load_be helpers.
    EXPECT_EQ(l.regs.pc, load_be32(&file[24]));
    EXPECT_EQ(info->entry, l.regs.pc);

    // Compare every PT_LOAD of the file with the page flags and contents.
    uint32_t phoff = load_be32(&file[28]);
    int phnum = load_be16(&file[44]);
    uint32_t highest_write_end = 0;
    for (int i = 0; i < phnum; i++) {
        // A 32-bit program header is 32 bytes: file offset at 4, address at 8, file size at 16,
        // memory size at 20, flags at 24.
        const unsigned char *ph = &file[phoff + 32 * i];
        if (load_be32(ph) != PT_LOAD)
            continue;
        uint32_t offset = load_be32(ph + 4), vaddr = load_be32(ph + 8);
        uint32_t filesz = load_be32(ph + 16), memsz = load_be32(ph + 20), flags = load_be32(ph + 24);
        uint64_t want = PAGE_FLAG_VALID | ((flags & PF_R) ? uint64_t(PAGE_FLAG_READ) : 0) |
                        ((flags & PF_W) ? uint64_t(PAGE_FLAG_WRITE) : 0) | ((flags & PF_X) ? uint64_t(PAGE_FLAG_EXEC) : 0);
        // Starts at the page holding vaddr, since a segment may begin inside a page. With
        // 8192-byte pages, a segment from 0x80002100 to 0x80005100 checks the pages at 0x80002000
        // and 0x80004000.
        for (uint32_t a = vaddr & TARGET_PAGE_MASK; a < vaddr + memsz; a += TARGET_PAGE_SIZE)
            EXPECT_EQ(page_get_flags(a) & 0xf, want) << std::hex << a;
        EXPECT_EQ(memcmp(g2h(vaddr), &file[offset], filesz), 0);
        // A bss part reads as zero up to the end of its last page.
        if (memsz > filesz) {
            // Rounds the end up to a page boundary: an end of 0x80005100 gives 0x80006000, and a
            // boundary stays as it is.
            uint32_t page_end = (vaddr + memsz + TARGET_PAGE_SIZE - 1) & TARGET_PAGE_MASK;
            std::vector<unsigned char> zero(page_end - (vaddr + filesz), 0);
            EXPECT_EQ(memcmp(g2h(vaddr + filesz), zero.data(), zero.size()), 0);
        }
        if (flags & PF_W)
            highest_write_end = std::max(highest_write_end, vaddr + memsz);
    }
    // The break starts at the exact end of the highest writable segment, not rounded up to a page.
    EXPECT_EQ(info->brk, highest_write_end);
    EXPECT_LT(info->start_code, info->end_code);
    EXPECT_LE(info->end_code, info->start_data);
}

// With three arguments and two variables the words from sp are: the count at 0, argument pointers
// at 4 to 12, null at 16, environment pointers at 20 and 24, null at 28, and the auxiliary vector
// from 32.
TEST(ElfLoader, BuildsTheInitialStackLikeTheKernel)
{
    std::string path = fixture_path("guest-minimal.elf");
    std::vector<unsigned char> file = read_file(path);
    Loaded l = load(path, {"prog", "first", "second"}, {"A=1", "LONGER=value"});
    ASSERT_EQ(l.result, 0);
    uint32_t sp = l.regs.usp;
    EXPECT_EQ(sp % 16, 0u);
    EXPECT_EQ(sp, test_image()->start_stack);
    // Under the default reservation the stack lies at its top.
    EXPECT_LT(sp, reserved_va);
    // The stack pointer must lie within 64 MiB of the top of the reservation.
    EXPECT_GT(sp, reserved_va - 0x04000000);

    EXPECT_EQ(guest_word(sp), 3u);
    const char *args[] = {"prog", "first", "second"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(guest_cstring(guest_word(sp + 4 + 4 * i)), args[i]);
    EXPECT_EQ(guest_word(sp + 16), 0u);
    EXPECT_EQ(guest_cstring(guest_word(sp + 20)), "A=1");
    EXPECT_EQ(guest_cstring(guest_word(sp + 24)), "LONGER=value");
    EXPECT_EQ(guest_word(sp + 28), 0u);
    // The strings follow each other: arguments, environment, then the file name.
    uint32_t argv0 = guest_word(sp + 4);
    EXPECT_EQ(test_image()->arg_start, argv0);
    // The summands are string lengths with their terminators: 5, 6 and 7 for the arguments, 4 and
    // 13 for the variables. The file name therefore starts 35 bytes after argv[0].
    EXPECT_EQ(guest_cstring(argv0 + 5 + 6 + 7 + 4 + 13), path);

    std::map<uint32_t, uint32_t> aux;
    uint32_t a = sp + 32;
    EXPECT_EQ(test_image()->saved_auxv, a);
    // Fifteen pairs of 8 bytes move a to sp + 152, just past the vector, so a - 8 below is the
    // type of the last pair and must be the terminator.
    for (int i = 0; i < 15; i++, a += 8)
        aux[guest_word(a)] = guest_word(a + 4);
    EXPECT_EQ(guest_word(a - 8), static_cast<uint32_t>(AT_NULL));
    EXPECT_EQ(aux[AT_PAGESZ], 8192u);
    EXPECT_EQ(aux[AT_ENTRY], l.regs.pc);
    EXPECT_EQ(aux[AT_PHNUM], load_be16(&file[44]));
    EXPECT_EQ(aux[AT_PHENT], 32u);
    // The program headers are found in guest memory through the segment that maps the start of the
    // file at 0x80000000.
    EXPECT_EQ(aux[AT_PHDR], 0x80000000u + load_be32(&file[28]));
    // A static program has no interpreter, so the interpreter's base is zero.
    EXPECT_EQ(aux[AT_BASE], 0u);
    EXPECT_EQ(aux[AT_UID], getuid());
    // The 16 random bytes lie between the auxiliary vector and the strings.
    uint32_t random = aux[AT_RANDOM];
    EXPECT_GT(random, a);
    // The random bytes end exactly where the first argument string begins.
    EXPECT_EQ(random + 16, argv0);
    // The very top of the stack mapping holds four zero bytes.
    uint32_t top = argv0 + 5 + 6 + 7 + 4 + 13 + static_cast<uint32_t>(path.size()) + 1;
    // The file name's terminator is followed by exactly four bytes before the page boundary.
    EXPECT_EQ(top % TARGET_PAGE_SIZE, TARGET_PAGE_SIZE - 4);
    EXPECT_EQ(guest_word(top), 0u);
    // A guard page lies below the stack.
    EXPECT_EQ(page_get_flags(test_image()->stack_limit - 1) & PAGE_FLAG_READ, 0u);
}

TEST(ElfLoader, RefusesWhatIsNotAnExecutableFile)
{
    // These results are negated errno values: -13 is EACCES for a directory, -2 is ENOENT for a
    // missing path.
    EXPECT_EQ(load("/tmp", {"x"}, {}).result, -13);
    EXPECT_EQ(load("/nonexistent/program", {"x"}, {}).result, -2);
    std::string script = testing::TempDir() + "/script.sh";
    {
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the load.
        std::ofstream(script) << "#!/bin/sh\necho hi\n";
    }
    // The execute bits make sure that the refusal comes from the format and not from the
    // permissions.
    chmod(script.c_str(), 0755);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(script, {"x"}, {}).result, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown binary format\n");
}

// A FIFO or a directory is no program: refused at once as the kernel does
// (EACCES), without waiting for a writer.
TEST(ElfLoader, AFifoOrDirectoryIsRefusedWithoutBlocking)
{
    // If the loader waited for a writer, this call would hang instead of failing.
    EXPECT_EQ(load(fixture_path("malformed/fifo"), {"x"}, {}).result, -13);
    EXPECT_EQ(load(fixture_path("malformed"), {"x"}, {}).result, -13);
}

TEST(ElfLoader, EnvironmentFillsTheArgumentArea)
{
    // 270332 bytes of strings fit: the file name, one variable and argv[0].
    std::string path = fixture_path("guest-minimal.elf");
    // Counts the file name with its terminator, plus two bytes for "p" and its terminator.
    size_t fixed = path.size() + 1 + 2;
    // The last 1 is the variable's own terminator. With a path of 40 characters, fixed is 43 and
    // the variable has 270288 characters, so 43 + 270288 + 1 gives exactly 270332.
    std::string var(270332 - fixed - 1, 'x');
    var[0] = 'V';
    var[1] = '=';
    Loaded l = load(path, {"p"}, {var.c_str()});
    EXPECT_EQ(l.result, 0);
}

// Here the variable is one character longer, for a total of 270333 bytes. The loader ends the
// process instead of returning an error, so the load has to run in a death test's child.
TEST(ElfLoaderDeathTest, OneByteTooManyIsE2BIG)
{
    std::string path = fixture_path("guest-minimal.elf");
    size_t fixed = path.size() + 1 + 2;
    std::string var(270332 - fixed, 'x');
    EXPECT_EXIT(load(path, {"p"}, {var.c_str()}), testing::ExitedWithCode(255),
                "Argument list too long");
}

TEST(ElfLoaderDeathTest, AStackOfHalfTheSpaceOrMoreIsRefused)
{
    std::string path = fixture_path("guest-minimal.elf");
    // The block runs in the child process, so the changed stack size does not reach later tests.
    EXPECT_EXIT(
        {
            guest_stack_size = 0xffffe000;
            load(path, {"p"}, {});
        },
        testing::ExitedWithCode(255), "mmap stack");
}

// The file is a base name in the malformed directory, without its extension. The message is
// searched for as a regular expression in the child's error output.
struct MalformedCase {
    const char *file;
    const char *message; // null: the image loads
};

const MalformedCase malformed_cases[] = {
    {"truncated-header", "Invalid ELF image for this architecture"},
    {"wrong-machine", "Invalid ELF image for this architecture"},
    {"no-program-headers", "Invalid ELF image for this architecture"},
    {"phdrs-past-buffer", nullptr},
    {"phoff-near-4g", "Incomplete read of file header"},
    {"no-load", "no loadable segment"},
    {"empty-interp", "Invalid PT_INTERP entry"},
    {"huge-interp", "Invalid PT_INTERP entry"},
    {"interp-offset-near-4g", "Input/output error"},
    {"segment-outside-reservation", "Invalid ELF image for this architecture"},
    {"segment-wraps", "Invalid ELF image for this architecture"},
    {"filesz-above-memsz", "Invalid ELF image for this architecture"},
    {"readonly-bss", nullptr},
    {"truncated-segment", "Segment beyond the end of the file"},
    {"segment-beyond-eof", "Segment beyond the end of the file"},
    {"interp-fifo", "Permission denied"},
};

class MalformedElfDeathTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedElfDeathTest, EndsWithItsMessageOrLoads)
{
    const MalformedCase &c = GetParam();
    std::string path = fixture_path(std::string("malformed/") + c.file + ".elf");
    if (!c.message) {
        // An image that loads is run in the test process itself, since no exit is expected.
        Loaded l = load(path, {"p"}, {});
        EXPECT_EQ(l.result, 0);
        // Whatever the segment's protection, its bss part reads as zero
        // (the code segment's file part ends at 0x8000010d).
        if (std::string(c.file) == "readonly-bss") {
            // The file part's end is exclusive, so this address is the first bss byte, in the same
            // page as file contents.
            EXPECT_EQ(*static_cast<unsigned char *>(g2h(0x8000010d)), 0);
        }
        return;
    }
    // The interpreter's errors name the interpreter.
    std::string who = std::string(c.file) == "interp-fifo" ? "fifo" : std::string(c.file) + ".elf";
    // For the no-load case this gives "no-load.elf: no loadable segment".
    std::string expected = who + ": " + c.message;
    EXPECT_EXIT(load(path, {"p"}, {}), testing::ExitedWithCode(255), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MalformedElfDeathTest, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<MalformedCase> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "no-load" becomes "no_load".
                             std::string name = info.param.file;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// The function symbols of an image for the debug log: found by address; a
// broken table is ignored or cut at its end, never read past.
struct SymbolCase {
    const char *file;
    const char *name_in_start; // null: no symbols are kept
};

// In the last case the string table stops in the middle of a name, and the part before the cut is
// still returned.
const SymbolCase symbol_cases[] = {
    {"guest-minimal", "_start"},
    {"malformed/bad-symtab-link", nullptr},
    {"malformed/bad-symbol-name", nullptr},
    {"malformed/unterminated-strtab", "_st"},
};

TEST(ElfSymbols, FunctionsAreFoundAndBrokenTablesAreNotReadPast)
{
    for (const SymbolCase &c : symbol_cases) {
        SCOPED_TRACE(c.file);
        std::string path = fixture_path(std::string(c.file) + ".elf");
        std::vector<unsigned char> file = read_file(path);
        // A 32-bit ELF header is 52 bytes, which covers the header fields read below.
        ASSERT_GE(file.size(), 52u);
        uint32_t entry = load_be32(&file[24]);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The list head is saved both to detect whether a new entry was added and to put it back
        // afterwards.
        ImageSymbols *before = syminfos;
        // Passes the section table's offset and entry count from the header, with 0x1000 as the
        // load bias added to symbol addresses.
        load_image_symbols(load_be32(&file[32]), load_be16(&file[48]), fd, 0x1000);
        close(fd);
        if (!c.name_in_start) {
            EXPECT_EQ(syminfos, before);
            continue;
        }
        ASSERT_NE(syminfos, before);
        // Two bytes past the entry checks that an address inside a function is found, not just its
        // first byte.
        EXPECT_STREQ(syminfos->lookup(syminfos, entry + 0x1000 + 2), c.name_in_start);
        // The address without the bias lies outside the function and gives an empty string, not
        // null.
        EXPECT_STREQ(syminfos->lookup(syminfos, entry), "");
        syminfos = before;
    }
}

} // namespace
