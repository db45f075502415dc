// Structure descriptions of guest and host records, the converter between
// them, and the bit-mask tables of flag words.
#pragma once

#include <cstdint>

enum {
    TYPE_END = 0,
    TYPE_CHAR = 1,
    TYPE_SHORT = 2,
    TYPE_INT = 3,
    TYPE_LONG = 4,
    TYPE_ULONG = 5,
    TYPE_PTRVAL = 6,
    TYPE_LONGLONG = 7,
    TYPE_ULONGLONG = 8,
    TYPE_PTR = 9,
    TYPE_ARRAY = 10,
    TYPE_STRUCT = 11,
    TYPE_OLDDEV = 12,
};

constexpr int MAX_STRUCTS = 128;
constexpr int THUNK_GUEST = 0;
constexpr int THUNK_HOST = 1;

// Describes one record for both sides. The two-element arrays hold one value per side, matching
// THUNK_GUEST (0) and THUNK_HOST (1), because sizes, alignments and field offsets can differ
// between guest and host.
struct StructInfo {
    const int32_t *field_types;
    int nb_fields;
    int *field_offsets[2];
    void (*convert[2])(void *dst, const void *src);
    int size[2];
    int align[2];
    const char *name;
};

// Pairs a masked value on the guest side with one on the host side. Mask and bits are separate so
// that a rule can cover a field of several bits as well as a single flag.
struct BitmaskRule {
    uint32_t guest_mask;
    uint32_t guest_bits;
    uint32_t host_mask;
    uint32_t host_bits;
};

// Ids of the registered structures.
enum {
    // The ids are numbered by position, so inserting one renumbers those after it. STRUCT_COUNT
    // must stay last to equal the number of ids.
    STRUCT_termios, STRUCT_winsize, STRUCT_serial_multiport_struct, STRUCT_serial_icounter_struct,
    STRUCT_sockaddr, STRUCT_rtentry, STRUCT_ifmap, STRUCT_sockaddr_ifreq, STRUCT_short_ifreq,
    STRUCT_int_ifreq, STRUCT_ifmap_ifreq, STRUCT_char_ifreq, STRUCT_ptr_ifreq, STRUCT_ifconf,
    STRUCT_arpreq, STRUCT_arpreq_old, STRUCT_cdrom_read_audio, STRUCT_hd_geometry, STRUCT_dirent,
    STRUCT_kbentry, STRUCT_kbsentry, STRUCT_audio_buf_info, STRUCT_count_info, STRUCT_buffmem_desc,
    STRUCT_mixer_info, STRUCT_loop_info, STRUCT_loop_info64, STRUCT_mtop, STRUCT_mtget,
    STRUCT_mtpos, STRUCT_fb_fix_screeninfo, STRUCT_fb_var_screeninfo, STRUCT_fb_cmap,
    STRUCT_fb_con2fbmap, STRUCT_vt_stat, STRUCT_vt_mode, STRUCT_dm_ioctl, STRUCT_dm_target_spec,
    STRUCT_dm_target_deps, STRUCT_dm_name_list, STRUCT_dm_target_versions, STRUCT_dm_target_msg,
    STRUCT_fiemap_extent, STRUCT_fiemap, STRUCT_serial_struct, STRUCT_cdrom_msf,
    STRUCT_cdrom_tochdr, STRUCT_termio, STRUCT_COUNT
};

extern "C" {
extern StructInfo struct_entries[MAX_STRUCTS];
// Declared without a length, and the bitmask functions take no count, so the end has to be found
// from the table's contents.
extern const BitmaskRule open_flags_table[];
extern const BitmaskRule mmap_flags_table[];

void thunk_register_struct(int id, const char *name, const int32_t *types);
void thunk_register_struct_special(int id, const char *name, const StructInfo *templ);
const int32_t *thunk_skip_type(const int32_t *type_ptr);
int thunk_type_size(const int32_t *type_ptr, int side);
int thunk_type_align(const int32_t *type_ptr, int side);
// The destination comes first, as in memcpy. Both pointers are untyped, so swapped arguments can
// compile unnoticed.
const int32_t *thunk_convert(void *dst, const void *src, const int32_t *type_ptr, int to_host);
uint32_t bitmask_guest_to_host(uint32_t value, const BitmaskRule *table);
uint32_t bitmask_host_to_guest(uint32_t value, const BitmaskRule *table);
void termios_guest_to_host(void *host, const void *guest);
void termios_host_to_guest(void *guest, const void *host);
}
