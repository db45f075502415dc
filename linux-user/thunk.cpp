// Table-driven conversion of guest records (32-bit big-endian m68k layout)
// to and from host records, the flag bit-mask tables, and the system-call
// layer's start-up initialisation.
#include "linux-user/thunk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>

#include "linux-user/guest-memory.h"
#include "linux-user/ioctl-table.h"
#include "linux-user/syscall-layer.h"

// Lays out and converts records whose fields are described by lists of int32_t codes ending in
// TYPE_END. Registration walks a list once per side and stores offsets, size and alignment in
// struct_entries; thunk_convert later walks the same list with those offsets, copying, swapping or
// resizing each field. A record embedded in another is found by its id in struct_entries, so it
// has to be registered first. syscall_layer_init does this in the needed order, then uses the
// finished sizes to complete the ioctl numbers, and must run before records are converted.
StructInfo struct_entries[MAX_STRUCTS];

namespace {

// Scalars of two bytes and more are 2-byte aligned in the m68k Linux ABI.
constexpr int GUEST_SCALAR_ALIGN = 2;

// An array is its code, the element count and then the element's own description, so ARR(14,
// TYPE_CHAR) takes three words; a struct reference takes two.
#define ARR(n, t) TYPE_ARRAY, n, t
#define STR(id) TYPE_STRUCT, id

const int32_t d_winsize[] = {TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_END};
// The two sides drift apart wherever a wider field follows chars: after those at offsets 8 and 9,
// the next int is at 10 on the guest and at 12 on the host.
const int32_t d_serial_multiport[] = {TYPE_INT, TYPE_INT, TYPE_CHAR, TYPE_CHAR, TYPE_INT,
                                      TYPE_CHAR, TYPE_CHAR, TYPE_INT, TYPE_CHAR, TYPE_CHAR,
                                      TYPE_INT, TYPE_CHAR, TYPE_CHAR, TYPE_INT,
                                      ARR(32, TYPE_INT), TYPE_END};
const int32_t d_serial_icounter[] = {TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, ARR(16, TYPE_INT),
                                     TYPE_END};
// Only the leading short is swapped; the 14 bytes are copied in order. The size is 16 with
// alignment 2 on both sides, so embedding it adds the same length to each.
const int32_t d_sockaddr[] = {TYPE_SHORT, ARR(14, TYPE_CHAR), TYPE_END};
const int32_t d_rtentry[] = {TYPE_ULONG, STR(STRUCT_sockaddr), STR(STRUCT_sockaddr),
                             STR(STRUCT_sockaddr), TYPE_SHORT, TYPE_SHORT, TYPE_ULONG,
                             TYPE_PTRVAL, TYPE_SHORT, TYPE_PTRVAL, TYPE_ULONG, TYPE_ULONG,
                             TYPE_SHORT, TYPE_END};
// Three bytes of irq, dma and port; the kernel's spare bytes are padding,
// which the m68k ABI's 2-byte alignment makes 1 byte.
const int32_t d_ifmap[] = {TYPE_ULONG, TYPE_ULONG, TYPE_SHORT, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR,
                           TYPE_END};
const int32_t d_sockaddr_ifreq[] = {ARR(16, TYPE_CHAR), STR(STRUCT_sockaddr), TYPE_END};
const int32_t d_short_ifreq[] = {ARR(16, TYPE_CHAR), TYPE_SHORT, TYPE_END};
const int32_t d_int_ifreq[] = {ARR(16, TYPE_CHAR), TYPE_INT, TYPE_END};
const int32_t d_ifmap_ifreq[] = {ARR(16, TYPE_CHAR), STR(STRUCT_ifmap), TYPE_END};
const int32_t d_char_ifreq[] = {ARR(16, TYPE_CHAR), ARR(16, TYPE_CHAR), TYPE_END};
const int32_t d_ptr_ifreq[] = {ARR(16, TYPE_CHAR), TYPE_PTRVAL, TYPE_END};
// TYPE_PTRVAL converts the pointer's value and does not follow it. Here it sits at 4 on the guest
// and at 8 on the host, for sizes of 8 and 16.
const int32_t d_ifconf[] = {TYPE_INT, TYPE_PTRVAL, TYPE_END};
const int32_t d_arpreq[] = {STR(STRUCT_sockaddr), STR(STRUCT_sockaddr), TYPE_INT,
                            STR(STRUCT_sockaddr), ARR(16, TYPE_CHAR), TYPE_END};
const int32_t d_arpreq_old[] = {STR(STRUCT_sockaddr), STR(STRUCT_sockaddr), TYPE_INT,
                                STR(STRUCT_sockaddr), TYPE_END};
// Five chars end at offset 5, so the int goes to 6 on the guest and to 8 on the host.
const int32_t d_cdrom_read_audio[] = {TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR,
                                      TYPE_INT, TYPE_PTRVAL, TYPE_END};
const int32_t d_hd_geometry[] = {TYPE_CHAR, TYPE_CHAR, TYPE_SHORT, TYPE_ULONG, TYPE_END};
// The fields end at 266 on the guest and 274 on the host; the host's 8-byte alignment then rounds
// its size up to 280.
const int32_t d_dirent[] = {TYPE_LONG, TYPE_LONG, TYPE_SHORT, ARR(256, TYPE_CHAR), TYPE_END};
const int32_t d_kbentry[] = {TYPE_CHAR, TYPE_CHAR, TYPE_SHORT, TYPE_END};
const int32_t d_kbsentry[] = {TYPE_CHAR, ARR(512, TYPE_CHAR), TYPE_END};
const int32_t d_audio_buf_info[] = {TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_END};
const int32_t d_count_info[] = {TYPE_INT, TYPE_INT, TYPE_INT, TYPE_END};
const int32_t d_buffmem_desc[] = {TYPE_PTRVAL, TYPE_INT, TYPE_END};
const int32_t d_mixer_info[] = {ARR(16, TYPE_CHAR), ARR(32, TYPE_CHAR), TYPE_INT,
                                ARR(10, TYPE_INT), TYPE_END};
// Each TYPE_OLDDEV is 2 bytes on the guest and 8 on the host, so the field after the first one
// starts at 6 and 16 respectively.
const int32_t d_loop_info[] = {TYPE_INT, TYPE_OLDDEV, TYPE_ULONG, TYPE_OLDDEV, TYPE_INT,
                               TYPE_INT, TYPE_INT, TYPE_INT, ARR(64, TYPE_CHAR),
                               ARR(32, TYPE_CHAR), ARR(2, TYPE_ULONG), ARR(4, TYPE_CHAR), TYPE_END};
const int32_t d_loop_info64[] = {TYPE_ULONGLONG, TYPE_ULONGLONG, TYPE_ULONGLONG, TYPE_ULONGLONG,
                                 TYPE_ULONG, TYPE_ULONG, TYPE_ULONG, TYPE_ULONG,
                                 ARR(64, TYPE_CHAR), ARR(64, TYPE_CHAR), ARR(32, TYPE_CHAR),
                                 ARR(2, TYPE_ULONGLONG), TYPE_END};
// The int follows the short at once on the guest, for a size of 6; the host pads it to offset 4,
// for a size of 8.
const int32_t d_mtop[] = {TYPE_SHORT, TYPE_INT, TYPE_END};
const int32_t d_mtget[] = {TYPE_LONG, TYPE_LONG, TYPE_LONG, TYPE_LONG, TYPE_LONG,
                           TYPE_INT, TYPE_INT, TYPE_END};
const int32_t d_mtpos[] = {TYPE_LONG, TYPE_END};
const int32_t d_fb_fix_screeninfo[] = {ARR(16, TYPE_CHAR), TYPE_ULONG, TYPE_INT, TYPE_INT,
                                       TYPE_INT, TYPE_INT, TYPE_SHORT, TYPE_SHORT, TYPE_SHORT,
                                       TYPE_INT, TYPE_ULONG, TYPE_INT, TYPE_INT,
                                       ARR(3, TYPE_SHORT), TYPE_END};
// All 40 fields are 4-byte words, so both sides have the same 160-byte layout and only the byte
// order changes.
const int32_t d_fb_var_screeninfo[] = {
    TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT,
    ARR(3, TYPE_INT), ARR(3, TYPE_INT), ARR(3, TYPE_INT), ARR(3, TYPE_INT),
    TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT,
    TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT,
    ARR(5, TYPE_INT), TYPE_END};
const int32_t d_fb_cmap[] = {TYPE_INT, TYPE_INT, TYPE_PTRVAL, TYPE_PTRVAL, TYPE_PTRVAL,
                             TYPE_PTRVAL, TYPE_END};
const int32_t d_fb_con2fbmap[] = {TYPE_INT, TYPE_INT, TYPE_END};
const int32_t d_vt_stat[] = {TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_END};
const int32_t d_vt_mode[] = {TYPE_CHAR, TYPE_CHAR, TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_END};
// Ten ints put the 64-bit field at 40 on both sides, and the three char arrays bring the size to
// 312, a multiple of 8, so neither side needs padding.
const int32_t d_dm_ioctl[] = {ARR(3, TYPE_INT), TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT,
                              TYPE_INT, TYPE_INT, TYPE_INT, TYPE_ULONGLONG, ARR(128, TYPE_CHAR),
                              ARR(129, TYPE_CHAR), ARR(7, TYPE_CHAR), TYPE_END};
const int32_t d_dm_target_spec[] = {TYPE_ULONGLONG, TYPE_ULONGLONG, TYPE_INT, TYPE_INT,
                                    ARR(16, TYPE_CHAR), TYPE_END};
const int32_t d_dm_target_deps[] = {TYPE_INT, TYPE_INT, TYPE_END};
const int32_t d_dm_name_list[] = {TYPE_ULONGLONG, TYPE_INT, TYPE_END};
const int32_t d_dm_target_versions[] = {TYPE_INT, ARR(3, TYPE_INT), TYPE_END};
const int32_t d_dm_target_msg[] = {TYPE_ULONGLONG, TYPE_END};
const int32_t d_fiemap_extent[] = {TYPE_ULONGLONG, TYPE_ULONGLONG, TYPE_ULONGLONG,
                                   ARR(2, TYPE_ULONGLONG), TYPE_INT, ARR(3, TYPE_INT), TYPE_END};
const int32_t d_fiemap[] = {TYPE_ULONGLONG, TYPE_ULONGLONG, TYPE_INT, TYPE_INT, TYPE_INT,
                            TYPE_INT, TYPE_END};
const int32_t d_serial_struct[] = {TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT, TYPE_INT,
                                   TYPE_INT, TYPE_INT, TYPE_SHORT, TYPE_CHAR, TYPE_CHAR,
                                   TYPE_INT, TYPE_SHORT, TYPE_SHORT, TYPE_PTRVAL, TYPE_SHORT,
                                   TYPE_INT, TYPE_ULONG, TYPE_END};
const int32_t d_cdrom_msf[] = {ARR(6, TYPE_CHAR), TYPE_END};
const int32_t d_cdrom_tochdr[] = {TYPE_CHAR, TYPE_CHAR, TYPE_END};
// The old terminal record: 16-bit flag words, the line and 8 characters.
const int32_t d_termio[] = {TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_SHORT, TYPE_CHAR,
                            ARR(8, TYPE_CHAR), TYPE_END};

#undef ARR
#undef STR

// One registration: the entry at index i belongs to id i + 1, as syscall_layer_init reads
// descriptions[id - 1].
struct Description {
    const char *name;
    const int32_t *types;
};

// Ids 1 to 47 in id order.
const Description descriptions[] = {
    {"winsize", d_winsize},
    {"serial_multiport_struct", d_serial_multiport},
    {"serial_icounter_struct", d_serial_icounter},
    {"sockaddr", d_sockaddr},
    {"rtentry", d_rtentry},
    {"ifmap", d_ifmap},
    {"sockaddr_ifreq", d_sockaddr_ifreq},
    {"short_ifreq", d_short_ifreq},
    {"int_ifreq", d_int_ifreq},
    {"ifmap_ifreq", d_ifmap_ifreq},
    {"char_ifreq", d_char_ifreq},
    {"ptr_ifreq", d_ptr_ifreq},
    {"ifconf", d_ifconf},
    {"arpreq", d_arpreq},
    {"arpreq_old", d_arpreq_old},
    {"cdrom_read_audio", d_cdrom_read_audio},
    {"hd_geometry", d_hd_geometry},
    {"dirent", d_dirent},
    {"kbentry", d_kbentry},
    {"kbsentry", d_kbsentry},
    {"audio_buf_info", d_audio_buf_info},
    {"count_info", d_count_info},
    {"buffmem_desc", d_buffmem_desc},
    {"mixer_info", d_mixer_info},
    {"loop_info", d_loop_info},
    {"loop_info64", d_loop_info64},
    {"mtop", d_mtop},
    {"mtget", d_mtget},
    {"mtpos", d_mtpos},
    {"fb_fix_screeninfo", d_fb_fix_screeninfo},
    {"fb_var_screeninfo", d_fb_var_screeninfo},
    {"fb_cmap", d_fb_cmap},
    {"fb_con2fbmap", d_fb_con2fbmap},
    {"vt_stat", d_vt_stat},
    {"vt_mode", d_vt_mode},
    {"dm_ioctl", d_dm_ioctl},
    {"dm_target_spec", d_dm_target_spec},
    {"dm_target_deps", d_dm_target_deps},
    {"dm_name_list", d_dm_name_list},
    {"dm_target_versions", d_dm_target_versions},
    {"dm_target_msg", d_dm_target_msg},
    {"fiemap_extent", d_fiemap_extent},
    {"fiemap", d_fiemap},
    {"serial_struct", d_serial_struct},
    {"cdrom_msf", d_cdrom_msf},
    {"cdrom_tochdr", d_cdrom_tochdr},
    {"termio", d_termio},
};
// Id 0 has no description, hence the minus one. This catches a missing or extra entry but not two
// swapped ones, so a new id and its entry must be put at the same place in the order.
static_assert(sizeof descriptions / sizeof descriptions[0] == STRUCT_COUNT - 1);

// Both arrays are indexed by side, as in StructInfo, so a caller's side value selects the size and
// the alignment directly.
struct ScalarLayout {
    int size[2];
    int align[2];
};

// Sizes and alignments of the scalar codes 1 to 8 and 12, [guest, host].
bool scalar_layout(int code, ScalarLayout *l)
{
    switch (code) {
    case TYPE_CHAR: *l = {{1, 1}, {1, 1}}; return true;
    case TYPE_SHORT: *l = {{2, 2}, {2, 2}}; return true;
    case TYPE_INT: *l = {{4, 4}, {GUEST_SCALAR_ALIGN, 4}}; return true;
    // Longs and pointers double in width on the 64-bit host, which is the main reason a record's
    // two sizes differ.
    case TYPE_LONG:
    case TYPE_ULONG:
    case TYPE_PTRVAL:
    case TYPE_PTR: *l = {{4, 8}, {GUEST_SCALAR_ALIGN, 8}}; return true;
    case TYPE_LONGLONG:
    case TYPE_ULONGLONG: *l = {{8, 8}, {GUEST_SCALAR_ALIGN, 8}}; return true;
    case TYPE_OLDDEV: *l = {{2, 8}, {2, 8}}; return true;
    // Arrays, structs and TYPE_END are not scalars; the size and alignment functions handle the
    // first two themselves and return -1 for what is left.
    default: return false;
    }
}

// The host termios record has the kernel's shape: four flag words, the line
// discipline and 19 control characters. The flag bits of guest and host are
// the same, so the words are only byte-swapped.
struct HostTermios {
    uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
    uint8_t c_line;
    uint8_t c_cc[19];
};
// Four words, one byte and 19 bytes make 36 with no padding, the length that termios_template
// states and termios_host_to_guest clears.
static_assert(sizeof(HostTermios) == 36);

// From offset 17 these reach up to 34, so the last two control characters are not carried over and
// read as zero after either conversion.
constexpr int TERMIOS_CC_COPIED = 17;

// The converter order matters: thunk_convert calls index 0 for host to guest and index 1 for guest
// to host, and takes a non-null index 0 as the sign that the record has no field list.
const StructInfo termios_template = {nullptr, 0, {nullptr, nullptr},
                                     {termios_host_to_guest, termios_guest_to_host},
                                     {36, 36}, {4, 4}, "termios"};

} // namespace

// R1 is for a bit with the same value on both sides. RV is for a field of several bits, where a
// rule applies only if the masked bits equal the value exactly.
#define R1(bit) {bit, bit, bit, bit}
#define RV(mask, value) {mask, value, mask, value}

// Guest 0x4002 becomes host 0x10002: the second rule keeps 0x2 and the 0x4000 rule moves its bit.
// Low bits of 0 match neither access rule and stay 0. The last row has a zero host mask, which
// ends both conversion loops, so guest 0x20000 adds no host bit; new rules must go above it.
const BitmaskRule open_flags_table[] = {
    RV(0x3, 0x1), RV(0x3, 0x2), R1(0x40), R1(0x80), R1(0x100), R1(0x200), R1(0x400), R1(0x800),
    RV(0x101000, 0x1000), RV(0x101000, 0x101000), R1(0x2000),
    {0x4000, 0x4000, 0x10000, 0x10000}, {0x8000, 0x8000, 0x20000, 0x20000},
    {0x10000, 0x10000, 0x4000, 0x4000}, R1(0x40000), R1(0x80000), R1(0x200000),
    R1(0x400000), // O_TMPFILE (with O_DIRECTORY, translated above)
    {0x20000, 0x20000, 0, 0},
};

// Flag bits without a rule are dropped in both directions, and the all-zero row stops the walk.
const BitmaskRule mmap_flags_table[] = {
    R1(0x1), R1(0x2), R1(0x10), R1(0x20), R1(0x100), R1(0x800), R1(0x1000), R1(0x2000), {0, 0, 0, 0},
};

#undef R1
#undef RV

// Returns the position after one complete type, including the element or pointee nested in it, or
// null for TYPE_END and unknown codes. Walkers rely on this to step from field to field.
const int32_t *thunk_skip_type(const int32_t *p)
{
    ScalarLayout l;
    int code = *p;
    if (code == TYPE_PTR)
        return thunk_skip_type(p + 1);
    if (code == TYPE_ARRAY)
        return thunk_skip_type(p + 2);
    if (code == TYPE_STRUCT)
        return p + 2;
    if (code != TYPE_END && scalar_layout(code, &l))
        return p + 1;
    return nullptr;
}

// Gives the size in bytes on one side, or -1 for a code without a size. For a struct this is the
// stored size, which is still 0 if the id has not been registered.
int thunk_type_size(const int32_t *p, int side)
{
    ScalarLayout l;
    switch (*p) {
    case TYPE_ARRAY:
        return p[1] * thunk_type_size(p + 2, side);
    case TYPE_STRUCT:
        return struct_entries[p[1]].size[side];
    default:
        return scalar_layout(*p, &l) ? l.size[side] : -1;
    }
}

// An array aligns like its element and a struct like its strictest field, so the result does not
// depend on the count.
int thunk_type_align(const int32_t *p, int side)
{
    ScalarLayout l;
    switch (*p) {
    case TYPE_ARRAY:
        return thunk_type_align(p + 2, side);
    case TYPE_STRUCT:
        return struct_entries[p[1]].align[side];
    default:
        return scalar_layout(*p, &l) ? l.align[side] : -1;
    }
}

// Counts the fields, then lays them out for each side separately. The convert pointers are not
// touched: they are null from static initialisation, which makes thunk_convert go field by field.
// The list itself is kept by pointer and must outlive the table.
void thunk_register_struct(int id, const char *name, const int32_t *types)
{
    StructInfo *se = &struct_entries[id];
    int count = 0;
    for (const int32_t *p = types; p && *p != TYPE_END; p = thunk_skip_type(p))
        count++;
    se->field_types = types;
    se->nb_fields = count;
    se->name = name;
    for (int side = 0; side < 2; side++) {
        // An empty record still asks for one int, so the request is never for zero bytes.
        se->field_offsets[side] = static_cast<int *>(malloc(sizeof(int) * (count ? count : 1)));
        int offset = 0, max_align = 1;
        const int32_t *p = types;
        for (int i = 0; i < count; i++) {
            int a = thunk_type_align(p, side);
            int s = thunk_type_size(p, side);
            // Rounds up to the next multiple of the field's alignment: offset 10 with alignment 4
            // gives 13 / 4 * 4 = 12, and with alignment 2 stays 10.
            offset = (offset + a - 1) / a * a;
            se->field_offsets[side][i] = offset;
            offset += s;
            if (a > max_align)
                max_align = a;
            p = thunk_skip_type(p);
        }
        // Padding at the end keeps each element aligned when records stand in an array, since
        // thunk_convert uses this size as the stride.
        se->size[side] = (offset + max_align - 1) / max_align * max_align;
        se->align[side] = max_align;
    }
}

// Copies the whole template, converters and sizes included, and then sets the name; no field
// offsets are computed, because the converters know the layout.
void thunk_register_struct_special(int id, const char *name, const StructInfo *templ)
{
    struct_entries[id] = *templ;
    struct_entries[id].name = name;
}

// Converts one item and returns the position of the next description, which lets the struct case
// chain through its fields. dst and src are untyped because either side may be the guest's;
// to_host says which.
const int32_t *thunk_convert(void *dst, const void *src, const int32_t *p, int to_host)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    int code = *p;
    switch (code) {
    case TYPE_CHAR:
        *d = *s;
        break;
    case TYPE_SHORT: {
        // Fields of equal width on both sides are swapped the same way in either direction. memcpy
        // is used because a guest field may sit on a 2-byte boundary, too loose for a direct host
        // access.
        uint16_t v;
        memcpy(&v, s, 2);
        v = __builtin_bswap16(v);
        memcpy(d, &v, 2);
        break;
    }
    case TYPE_INT: {
        uint32_t v;
        memcpy(&v, s, 4);
        v = __builtin_bswap32(v);
        memcpy(d, &v, 4);
        break;
    }
    case TYPE_LONGLONG:
    case TYPE_ULONGLONG: {
        uint64_t v;
        memcpy(&v, s, 8);
        v = __builtin_bswap64(v);
        memcpy(d, &v, 8);
        break;
    }
    case TYPE_LONG:
    case TYPE_ULONG:
    case TYPE_PTRVAL:
        if (to_host) {
            uint32_t g = load_be32(s);
            // Only TYPE_LONG is sign-extended: 0xffffffff becomes -1 as a long, but
            // 0x00000000ffffffff as an unsigned long or pointer value.
            uint64_t h = code == TYPE_LONG ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(g)))
                                           : g;
            memcpy(d, &h, 8);
        } else {
            uint64_t h;
            memcpy(&h, s, 8);
            // Towards the guest the upper 32 bits are dropped, so 0x100000001 arrives as 1.
            store_be32(d, static_cast<uint32_t>(h));
        }
        break;
    case TYPE_OLDDEV:
        if (to_host) {
            // Widened without a sign; on the way back only the low 16 bits are kept.
            uint64_t h = load_be16(s);
            memcpy(d, &h, 8);
        } else {
            uint64_t h;
            memcpy(&h, s, 8);
            store_be16(d, static_cast<uint16_t>(h));
        }
        break;
    case TYPE_ARRAY: {
        int n = p[1];
        const int32_t *elem = p + 2;
        // Each side needs its own stride: elements of TYPE_ULONG are 4 bytes apart on the guest
        // and 8 on the host.
        int dst_stride = thunk_type_size(elem, to_host ? THUNK_HOST : THUNK_GUEST);
        int src_stride = thunk_type_size(elem, to_host ? THUNK_GUEST : THUNK_HOST);
        for (int i = 0; i < n; i++)
            thunk_convert(d + i * dst_stride, s + i * src_stride, elem, to_host);
        // Skips from the array's start rather than using an element's result, so the position is
        // right even for a count of 0.
        return thunk_skip_type(p);
    }
    case TYPE_STRUCT: {
        const StructInfo *se = &struct_entries[p[1]];
        if (se->convert[0]) {
            se->convert[to_host ? 1 : 0](d, s);
        } else {
            const int *dst_off = se->field_offsets[to_host ? THUNK_HOST : THUNK_GUEST];
            const int *src_off = se->field_offsets[to_host ? THUNK_GUEST : THUNK_HOST];
            // f moves on by what each call returns, in step with the offsets, which were stored in
            // the same field order.
            const int32_t *f = se->field_types;
            for (int i = 0; i < se->nb_fields; i++)
                f = thunk_convert(d + dst_off[i], s + src_off[i], f, to_host);
        }
        return p + 2;
    }
    // TYPE_PTR has no case above and ends here too, so a caller converting a pointed-to record
    // passes the description after that code. Nothing is written to dst.
    default:
        fprintf(stderr, "Invalid type 0x%x\n", code);
        return p + 1;
    }
    return p + 1;
}

// Rules are tested independently and their results are ORed together, so several can apply to one
// value; bits no rule covers vanish. The walk stops at the first row where either mask is zero.
uint32_t bitmask_guest_to_host(uint32_t value, const BitmaskRule *t)
{
    uint32_t r = 0;
    for (; t->guest_mask && t->host_mask; t++)
        if ((value & t->guest_mask) == t->guest_bits)
            r |= t->host_bits;
    return r;
}

// The mirror of bitmask_guest_to_host with the same table and the same stop condition: with
// open_flags_table, host 0x10002 gives back guest 0x4002.
uint32_t bitmask_host_to_guest(uint32_t value, const BitmaskRule *t)
{
    uint32_t r = 0;
    for (; t->guest_mask && t->host_mask; t++)
        if ((value & t->host_mask) == t->host_bits)
            r |= t->guest_bits;
    return r;
}

void termios_guest_to_host(void *dst, const void *src)
{
    const unsigned char *g = static_cast<const unsigned char *>(src);
    HostTermios h;
    // Clears the two control characters that are not copied, so the host never receives stack
    // bytes in them.
    memset(&h, 0, sizeof h);
    h.c_iflag = load_be32(g);
    h.c_oflag = load_be32(g + 4);
    h.c_cflag = load_be32(g + 8);
    h.c_lflag = load_be32(g + 12);
    h.c_line = g[16];
    memcpy(h.c_cc, g + 17, TERMIOS_CC_COPIED);
    memcpy(dst, &h, sizeof h);
}

void termios_host_to_guest(void *dst, const void *src)
{
    HostTermios h;
    // The copy into a local record means src needs no particular alignment.
    memcpy(&h, src, sizeof h);
    unsigned char *g = static_cast<unsigned char *>(dst);
    // Bytes 34 and 35 are not written below and would otherwise keep what the guest buffer held
    // before.
    memset(g, 0, 36);
    store_be32(g, h.c_iflag);
    store_be32(g + 4, h.c_oflag);
    store_be32(g + 8, h.c_cflag);
    store_be32(g + 12, h.c_lflag);
    g[16] = h.c_line;
    memcpy(g + 17, h.c_cc, TERMIOS_CC_COPIED);
}

// Replaces the size marker in each row's command with the guest size of the argument record. It
// must follow the struct registration, and a row already completed no longer carries the marker,
// so it is skipped. The table ends at a zero command.
void complete_ioctl_sizes(IoctlDef *table)
{
    for (IoctlDef *row = table; row->target_cmd != 0; row++) {
        if (((row->target_cmd >> 16) & IOCTL_SIZE_MARKER) != IOCTL_SIZE_MARKER)
            continue;
        // The marker makes sense only for a pointer argument, whose record is described right
        // after TYPE_PTR; other arguments get -1 and end the program below.
        int size = row->arg_type[0] == TYPE_PTR ? thunk_type_size(row->arg_type + 1, THUNK_GUEST) : -1;
        if (size < 0 || size >= static_cast<int>(IOCTL_SIZE_MARKER)) {
            fprintf(stderr, "cannot patch size for ioctl 0x%x\n", row->target_cmd);
            exit(1);
        }
        // Keeps the top two and the low 16 bits and puts the size in the 14 bits between: the 36
        // bytes of a termios record are ORed in as 0x00240000.
        row->target_cmd = (row->target_cmd & 0xc000ffff) | (static_cast<uint32_t>(size) << 16);
    }
}

void syscall_layer_init(void)
{
    // Later calls return at once, which avoids allocating the field offsets again.
    static bool done;
    if (done)
        return;
    done = true;
    thunk_register_struct_special(STRUCT_termios, "termios", &termios_template);
    // Ascending order is needed because records embed those with lower ids: rtentry, id 5, takes
    // its layout from sockaddr, id 4.
    for (int id = 1; id < STRUCT_COUNT; id++)
        thunk_register_struct(id, descriptions[id - 1].name, descriptions[id - 1].types);
    // Inverts the host table. Guest numbers from 1 up that no host entry yields stay 0, and
    // guest_strerror then uses the number unchanged.
    for (int i = 0; i < GUEST_ERRNO_TABLE_SIZE; i++)
        guest_errno_to_host[host_errno_to_guest[i]] = static_cast<uint16_t>(i);
    // Needs the sizes registered above; run earlier, it would read 0 for a struct and patch that
    // in without an error.
    complete_ioctl_sizes(ioctl_table);
    init_syscall_table();
    resolve_exec_path();
}
