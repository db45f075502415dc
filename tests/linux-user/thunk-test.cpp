// Structure descriptions against the m68k compiler's own layouts, the
// converter in both directions, and the flag tables.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "linux-user/guest-memory.h"
#include "linux-user/ioctl-table.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/thunk.h"
#include "tests/linux-user/linux-user-test-env.h"

namespace {

// Checks how guest records become host records and back: structure layouts, the type-driven
// converter, the flag tables, termios and the size field of ioctl numbers. The tests build guest
// bytes by hand in big-endian order, convert them with direction 1 toward the host and 0 toward
// the guest, and compare exact values. guest_size and guest_offset read the guest half of
// struct_entries, which the first test sets against numbers from a fixture.
int guest_size(int id) { return struct_entries[id].size[THUNK_GUEST]; }
int guest_offset(int id, int field) { return struct_entries[id].field_offsets[THUNK_GUEST][field]; }

TEST(Thunk, GuestLayoutsMatchTheCrossCompiler)
{
    // Values are matched by position alone, so an entry added to or moved in the fixture needs the
    // same change in described.
    std::vector<long long> measured = fixture_longs("guest-layouts.s");
    // What the descriptions give, in the order of guest-layouts.c; -1 marks
    // the record whose description is older than the compiler's header.
    const int described[] = {
        guest_size(STRUCT_winsize),
        guest_size(STRUCT_sockaddr),
        guest_size(STRUCT_rtentry), guest_offset(STRUCT_rtentry, 1), guest_offset(STRUCT_rtentry, 9),
        guest_size(STRUCT_ifmap),
        guest_size(STRUCT_ifconf),
        guest_size(STRUCT_arpreq),
        guest_size(STRUCT_arpreq_old),
        guest_size(STRUCT_hd_geometry), guest_offset(STRUCT_hd_geometry, 3),
        guest_size(STRUCT_kbentry),
        guest_size(STRUCT_kbsentry),
        guest_size(STRUCT_audio_buf_info),
        guest_size(STRUCT_count_info),
        guest_size(STRUCT_buffmem_desc),
        guest_size(STRUCT_mixer_info),
        guest_size(STRUCT_loop_info), guest_offset(STRUCT_loop_info, 9),
        -1, // loop_info64: the description lacks lo_sizelimit
        guest_size(STRUCT_mtop), guest_offset(STRUCT_mtop, 1),
        guest_size(STRUCT_mtget),
        guest_size(STRUCT_mtpos),
        guest_size(STRUCT_fb_fix_screeninfo), guest_offset(STRUCT_fb_fix_screeninfo, 10),
        guest_size(STRUCT_fb_var_screeninfo),
        guest_size(STRUCT_fb_cmap),
        guest_size(STRUCT_fb_con2fbmap),
        guest_size(STRUCT_vt_stat),
        guest_size(STRUCT_vt_mode),
        guest_size(STRUCT_dm_ioctl), guest_offset(STRUCT_dm_ioctl, 2), guest_offset(STRUCT_dm_ioctl, 9),
        guest_size(STRUCT_dm_target_spec),
        guest_size(STRUCT_dm_target_deps),
        guest_size(STRUCT_dm_name_list),
        guest_size(STRUCT_dm_target_versions),
        guest_size(STRUCT_dm_target_msg),
        guest_size(STRUCT_fiemap_extent),
        guest_size(STRUCT_fiemap),
        guest_size(STRUCT_serial_struct), guest_offset(STRUCT_serial_struct, 14),
        guest_offset(STRUCT_serial_struct, 17),
        guest_size(STRUCT_cdrom_msf),
        guest_size(STRUCT_cdrom_tochdr),
        guest_size(STRUCT_termio), guest_offset(STRUCT_termio, 5),
    };
    // An assert rather than an expectation, because the loop indexes described by measured's size
    // and would run past a shorter array.
    ASSERT_EQ(measured.size(), std::size(described));
    // A -1 entry is not compared but keeps its slot, so the values after it stay aligned.
    for (size_t i = 0; i < measured.size(); i++)
        if (described[i] != -1) {
            EXPECT_EQ(described[i], measured[i]) << "value " << i;
        }
}

TEST(Thunk, HostLayoutsFollowTheHostABI)
{
    EXPECT_EQ(struct_entries[STRUCT_rtentry].size[THUNK_HOST], 120);
    // Field 1 follows an unsigned long, which takes 8 bytes on this host.
    EXPECT_EQ(struct_entries[STRUCT_rtentry].field_offsets[THUNK_HOST][1], 8);
    EXPECT_EQ(struct_entries[STRUCT_ifmap_ifreq].size[THUNK_HOST], 40);
    EXPECT_EQ(struct_entries[STRUCT_loop_info].size[THUNK_HOST], 168);
    EXPECT_EQ(struct_entries[STRUCT_termios].size[THUNK_GUEST], 36);
    EXPECT_STREQ(struct_entries[STRUCT_fiemap].name, "fiemap");
}

TEST(Thunk, ConvertsBothWays)
{
    // loop_info: int, old device, unsigned long, old device, ...
    unsigned char guest[136] = {};
    store_be32(guest, 7);
    guest[4] = 0x08;
    guest[5] = 0x01;
    // The inode sits at offset 6, straight after the two-byte device, because m68k aligns longs to
    // 2 bytes. On the host it lands at 16, behind a device widened to 8 bytes at offset 8.
    store_be32(guest + 6, 0xfffffff0);
    const int32_t type[] = {TYPE_STRUCT, STRUCT_loop_info};
    unsigned char host[168] = {};
    thunk_convert(host, guest, type, 1);
    int32_t number;
    uint64_t device, inode;
    memcpy(&number, host, 4);
    memcpy(&device, host + 8, 8);
    memcpy(&inode, host + 16, 8);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(device, 0x801u);
    EXPECT_EQ(inode, 0xfffffff0u); // unsigned long: zero-extended
    unsigned char back[136] = {};
    thunk_convert(back, host, type, 0);
    // Comparing the full 136 bytes also shows that the fields left at zero come back as zero.
    EXPECT_EQ(memcmp(back, guest, 136), 0);

    const int32_t long_type[] = {TYPE_LONG};
    // TYPE_LONG is signed: ff ff ff fe must widen to -2, where the unsigned inode above kept its
    // upper half clear.
    unsigned char g[4] = {0xff, 0xff, 0xff, 0xfe};
    int64_t h;
    thunk_convert(&h, g, long_type, 1);
    EXPECT_EQ(h, -2);
}

TEST(Thunk, InvalidCodesAreReportedAndSkipped)
{
    const int32_t bad[] = {99, TYPE_INT};
    unsigned char dst[4] = {1, 2, 3, 4}, src[4] = {};
    testing::internal::CaptureStderr();
    // An unknown code takes up one element: the converter returns the position after it and leaves
    // dst alone. Skipping answers nullptr and sizing answers -1 for the same code.
    EXPECT_EQ(thunk_convert(dst, src, bad, 1), bad + 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid type 0x63\n");
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(thunk_skip_type(bad), nullptr);
    EXPECT_EQ(thunk_type_size(bad, THUNK_GUEST), -1);
}

// One flag word in both numberings, used for both directions.
struct FlagCase {
    uint32_t guest;
    uint32_t host;
};

TEST(Bitmask, OpenFlagsTranslate)
{
    const FlagCase cases[] = {
        {0x20042, 0x42},         // O_RDWR | O_CREAT | O_LARGEFILE
        {0x4000, 0x10000},       // O_DIRECTORY
        {0x8000, 0x20000},       // O_NOFOLLOW
        {0x10000, 0x4000},       // O_DIRECT
        {0x101001, 0x101001},    // O_SYNC | O_WRONLY
        {0x404002, 0x410002},    // O_TMPFILE | O_RDWR
        {0x80000, 0x80000},      // O_CLOEXEC
    };
    for (const FlagCase &c : cases) {
        EXPECT_EQ(bitmask_guest_to_host(c.guest, open_flags_table), c.host) << std::hex << c.guest;
        // Guest bit 0x20000 has no counterpart in the expected host value, so it cannot return:
        // 0x20042 becomes 0x42, and 0x42 comes back as 0x42.
        EXPECT_EQ(bitmask_host_to_guest(c.host, open_flags_table), c.guest & ~0x20000u)
            << std::hex << c.host;
    }
    // A bit that the mmap table does not translate is dropped: 0x40000000 vanishes and 0x1020
    // remains.
    EXPECT_EQ(bitmask_guest_to_host(0x1000 | 0x20 | 0x40000000, mmap_flags_table), 0x1020u);
}

TEST(Bitmask, TermiosKeepsSeventeenControlCharacters)
{
    // The guest record is four 4-byte flag words, the line byte at 16 and 19 control characters
    // from 17. host and back start uninitialised, so the zeros expected below must be written by
    // the converters.
    unsigned char guest[36] = {}, host[36], back[36];
    store_be32(guest + 8, 0x1002 | 0x30 | 0x80); // B115200 CS8 CREAD
    guest[16] = 3;
    for (int i = 0; i < 19; i++)
        guest[17 + i] = static_cast<unsigned char>(i + 1);
    termios_guest_to_host(host, guest);
    uint32_t cflag;
    memcpy(&cflag, host + 8, 4);
    EXPECT_EQ(cflag, 0x10b2u);
    EXPECT_EQ(host[16], 3);
    // Control character i holds i + 1, so index 16 carries 17 and is the last one kept; indexes 17
    // and 18 are cleared.
    EXPECT_EQ(host[17 + 16], 17);
    EXPECT_EQ(host[17 + 17], 0);
    EXPECT_EQ(host[17 + 18], 0);
    termios_host_to_guest(back, host);
    // 34 bytes cover the flag words, the line byte and the 17 kept characters. The next byte
    // differs by design, 18 in guest and 0 in back.
    EXPECT_EQ(memcmp(back, guest, 17 + 17), 0);
    EXPECT_EQ(back[17 + 17], 0);
}

// The flag words carry every bit, those that have no name in older tables
// too: IUTF8, the baud rates above 115200, CIBAUD, CMSPAR and EXTPROC.
TEST(Bitmask, TermiosFlagWordsPassUnchanged)
{
    const uint32_t words[][4] = {
        {0x4000 | 0x2000 | 0x1, 0x1 | 0x8000, 0x1005 | 0x30 | 0x80, 0x10000 | 0x8000 | 0x1},
        {0xffffffff, 0xffffffff, 0x100f | 0x100f0000 | 0x40000000, 0xffffffff},
        {0, 0, 0, 0},
    };
    for (const auto &w : words) {
        unsigned char guest[36] = {}, host[36], back[36];
        for (int i = 0; i < 4; i++)
            store_be32(guest + 4 * i, w[i]);
        termios_guest_to_host(host, guest);
        for (int i = 0; i < 4; i++) {
            uint32_t h;
            memcpy(&h, host + 4 * i, 4);
            // Host words are read in native order, so equality means that only the byte order
            // changed.
            EXPECT_EQ(h, w[i]) << "word " << i;
        }
        termios_host_to_guest(back, host);
        EXPECT_EQ(memcmp(back, guest, 16), 0);
    }
}

// Guest ioctl numbers with the size marker get their argument's guest size;
// the other rows keep their numbers.
TEST(IoctlSizes, MarkedNumbersGetTheGuestSizeOfTheirArgument)
{
    syscall_layer_init();
    // complete_ioctl_sizes gets no length; the zero row ends the table.
    IoctlDef table[] = {
        {0xbfff5011, 0xbfff5011, "SNDCTL_DSP_GETIPTR", 1, nullptr, {TYPE_PTR, TYPE_STRUCT, STRUCT_count_info}},
        {0xbfff500d, 0xbfff500d, "SNDCTL_DSP_GETISPACE", 1, nullptr, {TYPE_PTR, TYPE_STRUCT, STRUCT_audio_buf_info}},
        {0x7fff7201, 0x7fff7201, "VFAT_IOCTL_READDIR_BOTH", 1, nullptr,
         {TYPE_PTR, TYPE_ARRAY, 2, TYPE_STRUCT, STRUCT_dirent}},
        {0xfffffd00, 0xfffffd00, "DM_VERSION", 3, nullptr, {TYPE_PTR, TYPE_STRUCT, STRUCT_dm_ioctl}},
        {0x80041272, 0x80081272, "BLKGETSIZE64", 1, nullptr, {TYPE_PTR, TYPE_ULONGLONG}},
        {0, 0, nullptr, 0, nullptr, {0}},
    };
    complete_ioctl_sizes(table);
    // Bits 16 to 29 hold the argument size, and all ones there is the marker. count_info has 12
    // guest bytes, so 0xbfff5011 becomes 0x800c5011 with the two direction bits kept.
    EXPECT_EQ(table[0].target_cmd, 0x800c5011u);
    EXPECT_EQ(table[1].target_cmd, 0x8010500du);
    // Two 266-byte guest dirent records (2-byte alignment of the m68k ABI).
    EXPECT_EQ(table[2].target_cmd, 0x42147201u);
    EXPECT_EQ(table[3].target_cmd, 0xc138fd00u);
    // Size 4 is not the marker, so the number stays although its argument is an 8-byte integer.
    EXPECT_EQ(table[4].target_cmd, 0x80041272u);
    // Only the guest number is completed; the host number keeps the marker.
    EXPECT_EQ(table[0].host_cmd, 0xbfff5011u);
}

TEST(IoctlSizesDeathTest, AMarkedRowWithoutAPointerStopsStartUp)
{
    IoctlDef table[] = {
        {0x3fff5400, 0x3fff5400, "BAD", 2, nullptr, {TYPE_INT}},
        {0, 0, nullptr, 0, nullptr, {0}},
    };
    // TYPE_INT gives no pointed-to record to measure. The exit happens in a death-test child, so
    // the other tests go on.
    EXPECT_EXIT(complete_ioctl_sizes(table), testing::ExitedWithCode(1),
                "cannot patch size for ioctl 0x3fff5400");
}

} // namespace
