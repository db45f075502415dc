// Log disassembly through libopcodes: guest ColdFire and host x86-64 text, the
// callbacks' failure reports and the symbol lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The binutils header bfd.h, which dis-asm.h includes, stops with an error unless PACKAGE or
// PACKAGE_VERSION is defined, so these must come before the include.
#define PACKAGE "zorv-m68k-tests"
#define PACKAGE_VERSION "1"
#include <dis-asm.h>

#include "engine/log-disassembly.h"
#include "engine/page-table.h"
#include "tests/engine/toy-frontend.h"

namespace {

// Returns what print writes to a memory stream. The buffer and its size are final only after
// fclose, so the string is built after it; open_memstream allocates the buffer and leaves freeing
// it to the caller.
template <typename F> std::string capture(F print)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    print(f);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

class LogDisassembly : public ::testing::Test {
protected:
    void SetUp() override
    {
        M68kCpuState *env = toy_engine_init();
        toy_reset(env, 0);
        toy_map(0x10000, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    }
    // Stores bytes through the host address without consulting page flags, so the caller must stay
    // inside the range mapped by SetUp, 0x10000 to 0x11fff.
    static void put(uint32_t address, std::initializer_list<uint8_t> bytes)
    {
        uint8_t *p = toy_host(address);
        for (uint8_t b : bytes)
            *p++ = b;
    }
};

TEST_F(LogDisassembly, GuestCode)
{
    put(0x10000, {0x4e, 0x71, 0x70, 0x05, 0x4e, 0x75}); // nop; moveq #5,d0; rts
    EXPECT_EQ(capture([](FILE *f) { log_guest_disassembly(f, 0x10000, 6, 0); }),
              "0x00010000:  nop\n"
              "0x00010002:  moveq #5,%d0\n"
              "0x00010004:  rts\n");
}

TEST_F(LogDisassembly, GuestInstructionLongerThanTheBlockStops)
{
    put(0x10100, {0x4e, 0x71, 0x4e, 0xb9, 0x00, 0x01, 0x02, 0x00, 0x4e, 0x71}); // nop; jsr 0x10200
    // The limit of 4 bytes falls inside the jsr: nop takes 2 bytes and jsr 6, so decoding ends at
    // 8. The jsr is still printed whole, then the report. The last nop, at 0x10108, is there to
    // show that output has stopped.
    std::string text = capture([](FILE *f) { log_guest_disassembly(f, 0x10100, 4, 0); });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test that tolerates further text after the report.
    EXPECT_EQ(text.rfind("0x00010100:  nop\n0x00010102:  jsr 0x10200\n"
                         "Disassembler disagrees with translator over instruction decoding\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("0x00010108"), std::string::npos); // nothing after the report
}

TEST_F(LogDisassembly, UnreadableGuestMemoryReportsOutOfBounds)
{
    // 0x20000 lies outside the fixture's mapping.
    std::string text = capture([](FILE *f) { log_guest_disassembly(f, 0x20000, 2, 0); });
    EXPECT_NE(text.find("Address 0x20000 is out of bounds.\n"), std::string::npos) << text;
}

TEST_F(LogDisassembly, HostCode)
{
    static const uint8_t code[] = {0x48, 0x89, 0xe5, 0xc3}; // mov %rsp,%rbp; ret
    std::string text = capture([](FILE *f) { log_host_disassembly(f, code, sizeof code); });
    char expected[128];
    // The mov occupies 3 bytes, which puts ret at code + 3. The width of 8 is a minimum, so longer
    // host addresses print in full.
    snprintf(expected, sizeof expected, "0x%08lx:  mov    %%rsp,%%rbp\n0x%08lx:  ret\n",
             reinterpret_cast<unsigned long>(code), reinterpret_cast<unsigned long>(code) + 3);
    EXPECT_EQ(text, expected);
}

// This libopcodes' x86 printer shows a cut instruction as ".byte"; the read
// callback itself refuses bytes beyond the block with status 5, which the
// memory-error callback reports.
TEST_F(LogDisassembly, HostReadPastTheBlockReportsOutOfBounds)
{
    static const uint8_t code[] = {0xe9, 0, 0, 0, 0};
    std::string text = capture([](FILE *f) {
        disassemble_info info;
        init_disassemble_info(&info, f, reinterpret_cast<fprintf_ftype>(fprintf), nullptr);
        info.buffer = const_cast<bfd_byte *>(code);
        info.buffer_vma = reinterpret_cast<uintptr_t>(code);
        // Only the first of the five bytes counts as the block. The other four exist in the array,
        // so a refusal comes from this length and not from unreadable memory.
        info.buffer_length = 1;
        uint8_t bytes[4];
        EXPECT_EQ(disas_read_host_buffer(info.buffer_vma, bytes, 1, &info), 0);
        int status = disas_read_host_buffer(info.buffer_vma + 1, bytes, 4, &info);
        EXPECT_EQ(status, 5);
        disas_memory_error(status, info.buffer_vma + 1, &info);
        // A status other than 5 is reported by number, without the address.
        disas_memory_error(7, info.buffer_vma + 1, &info);
    });
    char expected[96];
    snprintf(expected, sizeof expected, "Address 0x%lx is out of bounds.\nUnknown error 7\n",
             reinterpret_cast<unsigned long>(code) + 1);
    EXPECT_EQ(text, expected);
}

const char *lookup_table(ImageSymbols *image, uint32_t address)
{
    return address == image->count ? static_cast<const char *>(image->symbols) : "";
}

TEST_F(LogDisassembly, SymbolLookupTakesTheFirstNonEmptyName)
{
    EXPECT_STREQ(symbol_lookup(0x1234), "");
    char first_name[] = "first", second_name[] = "second";
    // The last field links to the next image, so second is built before first can point to it. For
    // 0x1234 the head answers with an empty name and the search moves on to second; 0x9999 matches
    // neither.
    ImageSymbols second{lookup_table, 0x1234, second_name, nullptr, nullptr};
    ImageSymbols first{lookup_table, 0x5678, first_name, nullptr, &second};
    syminfos = &first;
    EXPECT_STREQ(symbol_lookup(0x1234), "second");
    EXPECT_STREQ(symbol_lookup(0x5678), "first");
    EXPECT_STREQ(symbol_lookup(0x9999), "");
    // Both images are locals, so the global list must let go of them before the test returns.
    syminfos = nullptr;
}

// The disassembler library is loaded on demand; what keeps it from serving the
// log is named.
TEST(DisassemblerLoad, ReportsWhatIsMissing)
{
    struct Case {
        const char *library;
        const char *reason; // null: it loads
    } cases[] = {
        {ZORV_OPCODES_SONAME, nullptr},
        {"libzorv-no-such-disassembler.so", "libzorv-no-such-disassembler.so"},
        {"libm.so.6", "libm.so.6 has no init_disassemble_info"},
    };
    for (const Case &c : cases) {
        const char *why = disassembler_try_load(c.library);
        if (!c.reason)
            EXPECT_EQ(why, nullptr) << c.library << ": " << why;
        else
            EXPECT_NE(why ? std::string(why).find(c.reason) : std::string::npos,
                      std::string::npos)
                << c.library << ": " << (why ? why : "(loaded)");
    }
}

TEST(DisassemblyByteReaders, Endianness)
{
    const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(disas_read_u16_le(b), 0x0201u);
    EXPECT_EQ(disas_read_u32_le(b), 0x04030201u);
    // The 64-bit reader is little-endian, although its name, unlike the others, does not say so.
    EXPECT_EQ(disas_read_u64(b), 0x0807060504030201ull);
    EXPECT_EQ(disas_read_u16_be(b), 0x0102u);
    EXPECT_EQ(disas_read_u32_be(b), 0x01020304u);
}

} // namespace
