// Loading bFLT images written by make-flat-images.py: relocation of both
// revisions and of the global offset table, the initial stack, and the images
// the loader must refuse.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

#include "linux-user/guest-memory.h"
#include "linux-user/loader.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Loads bFLT fixtures into guest memory and compares the result code, the messages on standard
// error, the entry registers and the words in memory with what the image should give. Tests go
// through load_flat, which clears the shared image record, runs the loader and captures its
// output; addresses are then taken from that record and memory is read with guest_word. The next
// load replaces the record, so addresses must be fetched again after it. Where the expected words
// depend on the fixture, this helper reads the raw file so that they can be computed from its
// header and relocation records.
std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed read is reported with the address in hex but does not stop the test; v has a starting
// value so that the return is never indeterminate.
uint32_t guest_word(uint32_t address)
{
    uint32_t v = 0xdeadbeef;
    EXPECT_TRUE(get_guest_u32(address, &v)) << std::hex << address;
    return v;
}

struct FlatLoad {
    int result;
    std::string err;
    GuestEntryRegisters regs;
};

// The vectors are taken by value because a null pointer is appended to each, as the loader is
// given plain argv and envp arrays. The caller's lists stay as they were, so their sizes still
// count only the real strings.
FlatLoad load_flat(const std::string &name, std::vector<const char *> args = {"prog"},
                   std::vector<const char *> env = {})
{
    args.push_back(nullptr);
    env.push_back(nullptr);
    FlatLoad l{};
    // Clears what an earlier load left, so each check sees only values from this one.
    memset(test_image(), 0, sizeof(LoadedImageInfo));
    // Capture has to start before the load and end after it, so that err holds the loader's
    // messages.
    testing::internal::CaptureStderr();
    l.result = load_guest_program(fixture_path("flat/" + name).c_str(),
                                  const_cast<char **>(args.data()),
                                  const_cast<char **>(env.data()), &l.regs, test_image(),
                                  test_request());
    l.err = testing::internal::GetCapturedStderr();
    return l;
}

// Layout of flat-got.S: program addresses of its labels, data offsets of its
// tables.
constexpr uint32_t TEXT_WORD = 4, DATA_WORD = 0x24, AFTER_GOT = 0x14, POINTERS = 0x18;

TEST(FlatLoader, RelocatesTheTableAndTheRecordsOfBothRevisions)
{
    for (const char *name : {"got-v4.flt", "got-v2.flt"}) {
        SCOPED_TRACE(name);
        FlatLoad l = load_flat(name);
        ASSERT_EQ(l.result, 0) << l.err;
        const LoadedImageInfo *info = test_image();
        uint32_t code = info->start_code, data = info->start_data, brk = info->start_brk;
        // Revision 4 translates the table itself (GOTPIC); revision 2 has a
        // record for each of its words, the last of type 3, which is skipped.
        const uint32_t want[] = {code + TEXT_WORD, 0,           data + DATA_WORD,
                                 brk,              0xffffffff,  code + TEXT_WORD,
                                 code + TEXT_WORD, data + DATA_WORD, brk,
                                 0x12345678};
        // The first five words are the table: an entry of 0 stays 0 instead of becoming the code
        // address, and 0xffffffff ends the table. The words after it are reached through
        // relocation records, except the last, a plain value that must stay untouched.
        for (uint32_t i = 0; i < std::size(want); i++)
            EXPECT_EQ(guest_word(data + 4 * i), want[i]) << i;
        EXPECT_EQ(l.err, std::string(name) == "got-v2.flt"
                             ? "BINFMT_FLAT: Unknown relocation type=3\n"
                             : "");
        // The word just below the data holds the address of the data itself.
        EXPECT_EQ(guest_word(data - 4), data);
        // 0x28 bytes are the ten words compared above; the 0x40 bytes up to brk are the bss.
        EXPECT_EQ(info->end_data, data + 0x28);
        EXPECT_EQ(brk, info->end_data + 0x40);
        EXPECT_EQ(l.regs.pc, code);
        EXPECT_EQ(info->data_offset, data - 8);
        // Without the RAM flag the text is mapped from the file, read-only.
        EXPECT_EQ(page_get_flags(code) & (PAGE_FLAG_WRITE | PAGE_FLAG_EXEC), PAGE_FLAG_EXEC);
        // The bss has no bytes in the image, so its 16 words must read as zero whatever follows
        // the data in the file.
        for (uint32_t a = info->end_data; a < brk; a += 4)
            EXPECT_EQ(guest_word(a), 0u);
    }
}

TEST(FlatLoader, TableEndsAtItsTerminatorOrAtTheEndOfTheData)
{
    // With the terminator as the first word nothing is translated, so later words keep the values
    // from the file.
    FlatLoad empty = load_flat("got-empty.flt");
    ASSERT_EQ(empty.result, 0) << empty.err;
    uint32_t data = test_image()->start_data;
    EXPECT_EQ(guest_word(data), 0xffffffff);
    // Program addresses run on from text to data without a gap. The text is 8 bytes long, so data
    // offset 0x24 is stored as 0x2c.
    EXPECT_EQ(guest_word(data + 8), 8 + DATA_WORD); // untranslated program address

    FlatLoad open = load_flat("got-unterminated.flt");
    ASSERT_EQ(open.result, 0) << open.err;
    // The second load has replaced the image record, so the address from the first is stale.
    data = test_image()->start_data;
    EXPECT_EQ(guest_word(data), test_image()->start_code + TEXT_WORD);
    // An address one past the bss is still a valid target and translates to start_brk.
    EXPECT_EQ(guest_word(data + 12), test_image()->start_brk);
}

TEST(FlatLoader, RelocatesTextAndDataOfARamImage)
{
    std::vector<unsigned char> file = read_file(fixture_path("flat/hello-v4.flt"));
    FlatLoad l = load_flat("hello-v4.flt");
    ASSERT_EQ(l.result, 0) << l.err;
    const LoadedImageInfo *info = test_image();
    // Header fields are big-endian and count from the start of the file, while relocation offsets
    // count from the end of the 64-byte header. Hence 64 is taken off here and added back when a
    // word is looked up.
    uint32_t data_start = load_be32(&file[12]), reloc_start = load_be32(&file[28]);
    uint32_t count = load_be32(&file[32]), code_len = data_start - 64;
    // In memory the data sits 16 bytes further from the text than in the file, so one base address
    // cannot serve both.
    EXPECT_EQ(info->start_data, info->start_code - 64 + data_start + 16);
    // end_code holds the length of the text here, not an address.
    EXPECT_EQ(info->end_code, code_len);
    EXPECT_NE(page_get_flags(info->start_code) & PAGE_FLAG_WRITE, 0u);
    // Maps a program address to its guest address. With code_len 0x100, 0x20 gives start_code +
    // 0x20, while 0x104 gives start_data + 4.
    auto place = [&](uint32_t r) {
        return r < code_len ? info->start_code + r : info->start_data + (r - code_len);
    };
    // Keeps the loop below from passing without having compared anything.
    ASSERT_GT(count, 4u);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t r = load_be32(&file[reloc_start + 4 * i]);
        uint32_t original = load_be32(&file[64 + r]);
        // Both the location of the word and its contents are program addresses, so both go through
        // place: the word from the file, once translated, must be what the loader stored.
        EXPECT_EQ(guest_word(place(r)), place(original)) << std::hex << r;
    }
}

TEST(FlatLoader, StackHoldsCountArraysAndStrings)
{
    struct Case {
        std::vector<const char *> args, env;
    };
    // The first case has an empty environment, so its envp array is only the terminator; the
    // second has strings of different lengths and an argument with a space.
    for (const Case &c : {Case{{"prog"}, {}}, Case{{"prog", "a b"}, {"X=1", "LONGER=value"}}}) {
        FlatLoad l = load_flat("hello-v4.flt", c.args, c.env);
        ASSERT_EQ(l.result, 0) << l.err;
        uint32_t sp = test_image()->start_stack;
        uint32_t argc = uint32_t(c.args.size()), envc = uint32_t(c.env.size());
        EXPECT_EQ(sp % 16, 0u);
        EXPECT_EQ(l.regs.usp, sp);
        EXPECT_EQ(guest_word(sp), argc);
        uint32_t argv = guest_word(sp + 4), envp = guest_word(sp + 8);
        EXPECT_EQ(argv, sp + 12);
        // The argv array includes its null terminator. With two arguments it takes 12 bytes, so
        // envp is argv + 12, or sp + 24.
        EXPECT_EQ(envp, argv + 4 * (argc + 1));
        for (uint32_t i = 0; i < argc; i++)
            EXPECT_STREQ(checked_guest_string(guest_word(argv + 4 * i)), c.args[i]);
        EXPECT_EQ(guest_word(argv + 4 * argc), 0u);
        for (uint32_t i = 0; i < envc; i++)
            EXPECT_STREQ(checked_guest_string(guest_word(envp + 4 * i)), c.env[i]);
        EXPECT_EQ(guest_word(envp + 4 * envc), 0u);
        // The stack must end up at or above the start of the break, clear of the data and bss.
        EXPECT_GE(sp, test_image()->start_brk);
    }
}

TEST(FlatLoader, LoadsOrRefusesEachImage)
{
    // An empty message means that nothing at all may be printed, even where the load fails.
    struct Case {
        const char *name;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"hello-v2.flt", 0, ""}, // revision 2 with a compression flag: a RAM image
        {"reloc-last-word.flt", 0, ""},
        {"rev3.flt", -8, "BINFMT_FLAT: bad magic/rev (0x3, need 0x4)\n"},
        {"v4-gzip.flt", -8, "Support for ZFLAT executables is not enabled\n"},
        {"v4-gzdata.flt", -8, "Support for ZFLAT executables is not enabled\n"},
        {"reloc-beyond.flt", -8, "BINFMT_FLAT: reloc outside program"},
        {"reloc-straddles-end.flt", -8, "BINFMT_FLAT: reloc outside program"},
        {"v2-reloc-beyond-data.flt", -8, "BINFMT_FLAT: reloc outside program"},
        {"data-in-header.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"data-end-before-start.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"bss-end-before-data-end.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"relocs-beyond-file.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"truncated-data.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"truncated-relocs.flt", -8, "BINFMT_FLAT: bad header\n"},
        {"huge-stack.flt", -8, "BINFMT_FLAT: image too large\n"},
        {"huge-bss.flt", -8, "BINFMT_FLAT: image too large\n"},
        // Text relocations need the RAM flag: mapped text is read-only.
        {"text-reloc-read-only.flt", -14, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlatLoad l = load_flat(c.name);
        EXPECT_EQ(l.result, c.result);
        if (*c.message)
            EXPECT_EQ(l.err.substr(0, strlen(c.message)), c.message);
        else
            EXPECT_EQ(l.err, "");
    }
}

} // namespace
