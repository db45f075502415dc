// ioctl: the command is looked up in ioctl_table and its argument converted
// by the structure engine; SIOCGIFCONF, FS_IOC_FIEMAP, HDIO_DRIVE_CMD and the
// device-mapper commands carry variable-length data and have handlers.
#include <cstdlib>
#include <cstring>
#include <linux/dm-ioctl.h>
#include <linux/fiemap.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include "linux-user/ioctl-table.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/thunk.h"
#include "util/zorv-assert.h"

namespace {

// Errors reach the guest as negative numbers in an unsigned word, here 0xfffffff4.
constexpr uint32_t GUEST_ENOMEM = static_cast<uint32_t>(-12);
// The directions are seen from the guest: READ copies a structure out after the call, WRITE copies
// one in before it. They are compared for equality and not tested as bits.
constexpr uint32_t ACCESS_READ = 1, ACCESS_WRITE = 2, ACCESS_READ_WRITE = 3;

uint32_t R(long r) { return host_result_to_guest(r); }

// The log format takes a long, so with a 64-bit long a command such as 0xc0045877 is printed as
// 0xffffffffc0045877.
long sign_extended(uint32_t cmd) { return static_cast<long>(static_cast<int32_t>(cmd)); }

// One described value between guest memory and a host buffer. The guest
// bytes pass through a bounce buffer, so that a guest page the host cannot
// touch gives -14 instead of a fault in the conversion.
uint32_t convert_from_guest(void *host, uint32_t guest, const int32_t *type)
{
    alignas(8) unsigned char bounce[IOCTL_HOST_BUFFER_SIZE];
    int size = thunk_type_size(type, THUNK_GUEST);
    // The size comes from the type description and not from the guest, so a failure here means a
    // table entry too large for the bounce buffer.
    zorv_assert(size >= 0 && size <= IOCTL_HOST_BUFFER_SIZE);
    if (copy_from_guest(bounce, guest, static_cast<uint32_t>(size)) != 0)
        return GUEST_EFAULT;
    // The last argument gives the direction: 1 converts from guest to host layout, 0 from host to
    // guest.
    thunk_convert(host, bounce, type, 1);
    return 0;
}
uint32_t convert_to_guest(uint32_t guest, const void *host, const int32_t *type)
{
    alignas(8) unsigned char bounce[IOCTL_HOST_BUFFER_SIZE];
    int size = thunk_type_size(type, THUNK_GUEST);
    zorv_assert(size >= 0 && size <= IOCTL_HOST_BUFFER_SIZE);
    // The conversion finishes in the bounce buffer first, so guest memory is touched only by
    // copy_to_guest, which can report failure.
    thunk_convert(bounce, host, type, 0);
    return copy_to_guest(guest, bounce, static_cast<uint32_t>(size)) != 0 ? GUEST_EFAULT : 0;
}
// The same within host buffers (a guest image already copied in or to be
// copied out whole).
void convert_in(void *host, const void *guest, const int32_t *type)
{
    thunk_convert(host, guest, type, 1);
}
void convert_out(void *guest, const void *host, const int32_t *type)
{
    thunk_convert(guest, host, type, 0);
}

// Type descriptions for the handlers that convert nested records themselves; each is a structure
// tag followed by the structure's index.
const int32_t sockaddr_ifreq_type[] = {TYPE_STRUCT, STRUCT_sockaddr_ifreq};
const int32_t fiemap_type[] = {TYPE_STRUCT, STRUCT_fiemap};
const int32_t fiemap_extent_type[] = {TYPE_STRUCT, STRUCT_fiemap_extent};
const int32_t dm_ioctl_type[] = {TYPE_STRUCT, STRUCT_dm_ioctl};
const int32_t dm_target_spec_type[] = {TYPE_STRUCT, STRUCT_dm_target_spec};

// A host buffer that is the caller's fixed buffer when the size fits in it,
// else a C-heap block freed when it goes.
struct HostArea {
    unsigned char *data;
    bool heap;
    // data is null when malloc fails, so users test it before the first access. A size equal to
    // IOCTL_HOST_BUFFER_SIZE still uses the fixed buffer.
    HostArea(unsigned char *fixed, size_t size)
        : data(size <= static_cast<size_t>(IOCTL_HOST_BUFFER_SIZE)
                   ? fixed
                   : static_cast<unsigned char *>(malloc(size))),
          heap(size > static_cast<size_t>(IOCTL_HOST_BUFFER_SIZE))
    {
    }
    ~HostArea()
    {
        // The fixed buffer belongs to the caller and must not be freed; free accepts the null left
        // by a failed malloc.
        if (heap)
            free(data);
    }
    // A copy would free the same heap block a second time.
    HostArea(const HostArea &) = delete;
    HostArea &operator=(const HostArea &) = delete;
};

uint32_t generic_ioctl(const IoctlDef *row, unsigned char *buf, int fd, uint32_t cmd, uint32_t arg)
{
    const int32_t *type = row->arg_type;
    // The first word of the description decides what becomes of arg: ignored, passed as a number,
    // passed as a translated address, or followed to a structure that is converted.
    switch (type[0]) {
    case TYPE_END:
        return R(safe_syscall(SYS_ioctl, fd, row->host_cmd));
    case TYPE_INT:
        return R(safe_syscall(SYS_ioctl, fd, row->host_cmd, static_cast<unsigned long>(arg)));
    case TYPE_PTRVAL:
        // The structure is not converted here, so the host works directly on the guest's bytes.
        return R(safe_syscall(SYS_ioctl, fd, row->host_cmd, g2h(arg)));
    case TYPE_PTR:
        break;
    default:
        log_stderr("Unsupported ioctl type: cmd=0x%04lx type=%d\n", sign_extended(cmd), type[0]);
        return GUEST_ENOSYS;
    }
    // The description of the pointed-to value starts right after the TYPE_PTR word.
    const int32_t *pointed = type + 1;
    if (row->access == ACCESS_READ) {
        // The host may fill only part of the structure; zeroing it first keeps old stack contents
        // from being copied to the guest.
        memset(buf, 0, static_cast<size_t>(thunk_type_size(pointed, THUNK_HOST)));
        long r = safe_syscall(SYS_ioctl, fd, row->host_cmd, buf);
        if (r == -1)
            return R(r);
        // The host call has already taken effect here, so a failed copy reports GUEST_EFAULT for a
        // command that was carried out.
        uint32_t e = convert_to_guest(arg, buf, pointed);
        return e ? e : R(r);
    }
    if (uint32_t e = convert_from_guest(buf, arg, pointed))
        return e;
    long r = safe_syscall(SYS_ioctl, fd, row->host_cmd, buf);
    // A failed call returns before the copy out, leaving the guest's structure as it was.
    if (row->access == ACCESS_WRITE || r == -1)
        return R(r);
    uint32_t e = convert_to_guest(arg, buf, pointed);
    return e ? e : R(r);
}

uint32_t sys_ioctl(SyscallFrame &f) { return do_ioctl(static_cast<int>(f.a1), f.a2, f.a3); }

// Device-mapper payloads.
constexpr uint32_t DM_HEADER_SIZE = 312;
// Bounds the work area of do_ioctl_dm, which takes three times the data size: at most 48 MiB.
constexpr uint32_t DM_MAX_DATA_SIZE = 16u << 20;
// The fixed part of a target record, the same length in both layouts; its text starts at this
// offset.
constexpr uint32_t DM_SPEC_SIZE = 40;
// The name follows an 8-byte device number and a 4-byte next field.
constexpr uint32_t DM_NAME_LIST_NAME = 12;
// The name follows a 4-byte next field and three 4-byte version words.
constexpr uint32_t DM_VERSIONS_NAME = 16;

// Length of the string that follows a header of the given size at offset
// off of an area of size room; -1 when header or string do not end in it.
long string_after_header(const unsigned char *area, size_t room, size_t off, size_t header)
{
    // The order matters: room - off would wrap if off were larger than room. With room 100, off 80
    // and header 40, only 20 bytes remain, so the result is -1.
    if (off > room || header > room - off)
        return -1;
    const unsigned char *p = area + off + header;
    // The search stops at the end of the area, so text without a terminator gives -1. The length
    // returned leaves the terminator out, and callers add 1 for it.
    const void *end = memchr(p, 0, room - off - header);
    return end ? static_cast<const unsigned char *>(end) - p : -1;
}

// Fills the host payload from the guest's image before the call. False means a malformed or
// oversized table, which do_ioctl_dm reports as GUEST_EINVAL.
bool dm_input_payload(uint32_t nr, struct dm_ioctl *hdr, unsigned char *payload, size_t room,
                      const unsigned char *guest, uint32_t guest_len)
{
    switch (nr) {
    case DM_DEV_RENAME_CMD:
    // These payloads are text, which has no byte order, so they are copied unchanged.
    case DM_DEV_SET_GEOMETRY_CMD:
        memcpy(payload, guest, guest_len);
        return true;
    case DM_TARGET_MSG_CMD:
        memcpy(payload, guest, guest_len);
        if (guest_len >= 8)
            store_be64(payload, load_be64(payload));
        return true;
    case DM_TABLE_LOAD_CMD: {
        // The two offsets advance separately: goff follows the guest's own next fields, while hoff
        // packs the host records one after another.
        uint32_t goff = 0;
        size_t hoff = 0;
        for (uint32_t i = 0; i < hdr->target_count; i++) {
            long len = string_after_header(guest, guest_len, goff, DM_SPEC_SIZE);
            if (len < 0)
                return false;
            const unsigned char *gspec = guest + goff;
            // Header, text and terminator: a parameter string of 10 characters makes a record of
            // 51 bytes.
            size_t next = DM_SPEC_SIZE + static_cast<size_t>(len) + 1;
            if (hoff + next > room)
                return false;
            auto *hspec = reinterpret_cast<struct dm_target_spec *>(payload + hoff);
            convert_in(hspec, gspec, dm_target_spec_type);
            // The converted next still holds the guest's distance, which may include padding, so
            // it is replaced by the distance used in the host area.
            hspec->next = static_cast<uint32_t>(next);
            memcpy(payload + hoff + DM_SPEC_SIZE, gspec + DM_SPEC_SIZE, next - DM_SPEC_SIZE);
            // In a table load, next counts from the start of its own record. It is read from the
            // guest image at offset 20 because the host copy has been overwritten.
            uint32_t gnext = load_be32(gspec + 20);
            // A distance shorter than the header would make the next record overlap this one. The
            // last record's next is not followed, so its value does not matter; one that leads
            // past the end is caught by string_after_header on the next round.
            if (i + 1 < hdr->target_count && gnext < DM_SPEC_SIZE)
                return false;
            goff += gnext;
            hoff += next;
        }
        return true;
    }
    default:
        return true;
    }
}

// A list of named entries {header, next, name} in both layouts; the guest
// entries are packed one after another.
void dm_output_named_list(struct dm_ioctl *hdr, const unsigned char *host, size_t host_room,
                          unsigned char *guest, uint32_t room, uint32_t name_offset,
                          bool is_versions)
{
    size_t hoff = 0;
    uint32_t goff = 0;
    for (;;) {
        // An area the host left zeroed still reads as one entry with an empty name and next 0, so
        // an empty list reaches the guest as such an entry.
        long len = string_after_header(host, host_room, hoff, name_offset);
        if (len < 0)
            return;
        const unsigned char *h = host + hoff;
        uint32_t hnext;
        // The next field comes first in a versions entry and after the 8-byte device number in a
        // device entry. memcpy is used because an entry need not be aligned.
        memcpy(&hnext, h + (is_versions ? 0 : 8), 4);
        // The guest stride is computed afresh, without the host's padding: a device named with 4
        // characters takes 12 + 4 + 1 = 17 bytes.
        uint32_t gnext = name_offset + static_cast<uint32_t>(len) + 1;
        // goff has grown only by sizes that passed this test, so room - goff cannot wrap. The flag
        // tells the guest that its buffer was too small.
        if (room - goff < gnext) {
            hdr->flags |= DM_BUFFER_FULL_FLAG;
            return;
        }
        unsigned char *g = guest + goff;
        if (is_versions) {
            // Zero marks the last entry in both layouts, so it is carried over instead of being
            // replaced by a distance.
            store_be32(g, hnext ? gnext : 0);
            for (int k = 0; k < 3; k++) {
                uint32_t v;
                memcpy(&v, h + 4 + 4 * k, 4);
                store_be32(g + 4 + 4 * k, v);
            }
        } else {
            uint64_t dev;
            memcpy(&dev, h, 8);
            store_be64(g, dev);
            store_be32(g + 8, hnext ? gnext : 0);
        }
        memcpy(g + name_offset, h + name_offset, static_cast<size_t>(len) + 1);
        if (hnext == 0)
            return;
        goff += gnext;
        hoff += hnext;
    }
}

// Converts the host's answer into the guest image. It may set DM_BUFFER_FULL_FLAG in hdr, so the
// header has to be converted after this has run.
void dm_output_payload(uint32_t nr, struct dm_ioctl *hdr, const unsigned char *host,
                       size_t host_room, unsigned char *guest, uint32_t room)
{
    switch (nr) {
    case DM_LIST_DEVICES_CMD:
        dm_output_named_list(hdr, host, host_room, guest, room, DM_NAME_LIST_NAME, false);
        break;
    case DM_LIST_VERSIONS_CMD:
        dm_output_named_list(hdr, host, host_room, guest, room, DM_VERSIONS_NAME, true);
        break;
    case DM_DEV_WAIT_CMD:
    case DM_TABLE_STATUS_CMD: {
        size_t hoff = 0;
        uint32_t goff = 0;
        for (uint32_t i = 0; i < hdr->target_count; i++) {
            long len = string_after_header(host, host_room, hoff, DM_SPEC_SIZE);
            if (len < 0)
                return;
            const unsigned char *h = host + hoff;
            // In a status reply next counts from the start of the payload, not from the record.
            // Texts of 3 and 5 characters give 44 for the first record and 44 + 46 = 90 for the
            // second.
            uint32_t gnext = goff + DM_SPEC_SIZE + static_cast<uint32_t>(len) + 1;
            if (gnext > room) {
                hdr->flags |= DM_BUFFER_FULL_FLAG;
                return;
            }
            convert_out(guest + goff, h, dm_target_spec_type);
            // Must follow convert_out, which has just stored the host's own offset in this field.
            store_be32(guest + goff + 20, gnext);
            memcpy(guest + goff + DM_SPEC_SIZE, h + DM_SPEC_SIZE, static_cast<size_t>(len) + 1);
            uint32_t hnext = reinterpret_cast<const struct dm_target_spec *>(h)->next;
            // The host offset has to move forward, or the loop would visit the same record again;
            // one past the end is caught by string_after_header.
            if (hnext <= hoff)
                return;
            hoff = hnext;
            goff = gnext;
        }
        break;
    }
    case DM_TABLE_DEPS_CMD: {
        if (host_room < 8)
            return;
        uint32_t count;
        memcpy(&count, host, 4);
        // Dividing the room avoids overflow in 8 * count. A room of 40 bytes holds the 8-byte
        // header and (40 - 8) / 8 = 4 devices; a fifth sets the flag and nothing is stored.
        if (room < 8 || (room - 8) / 8 < count || (host_room - 8) / 8 < count) {
            hdr->flags |= DM_BUFFER_FULL_FLAG;
            return;
        }
        // The second header word is not written, so the guest gets back the bytes it had there.
        store_be32(guest, count);
        for (uint32_t i = 0; i < count; i++) {
            uint64_t dev;
            memcpy(&dev, host + 8 + 8 * i, 8);
            store_be64(guest + 8 + 8 * i, dev);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

uint32_t do_ioctl(int fd, uint32_t cmd, uint32_t arg)
{
    const IoctlDef *row = ioctl_table;
    // A row with target_cmd 0 ends the table, so command 0 itself is reported as unsupported.
    while (row->target_cmd != 0 && row->target_cmd != cmd)
        row++;
    if (row->target_cmd == 0) {
        log_stderr("Unsupported ioctl: cmd=0x%04lx\n", sign_extended(cmd));
        return GUEST_ENOSYS;
    }
    // Shared by the generic path and the handlers, which lay host structures over it, hence the
    // alignment.
    alignas(16) unsigned char buf[IOCTL_HOST_BUFFER_SIZE];
    if (row->handler)
        return row->handler(row, buf, fd, cmd, arg);
    return generic_ioctl(row, buf, fd, cmd, arg);
}

// SIOCGIFCONF: 32-byte guest ifreq records, 40-byte host ones; a null buffer
// asks only for the length the records need.
uint32_t do_ioctl_ifconf(const IoctlDef *row, unsigned char *buf, int fd, uint32_t, uint32_t arg)
{
    zorv_assert(row->arg_type[0] == TYPE_PTR);
    zorv_assert(row->access == ACCESS_READ_WRITE);
    constexpr uint32_t guest_record = 32, host_record = sizeof(struct ifreq);
    constexpr int32_t max_records = 8192;
    unsigned char g[8];
    if (copy_from_guest(g, arg, sizeof g) != 0)
        return GUEST_EFAULT;
    // The guest's structure is a 4-byte length followed by a 4-byte buffer address.
    int32_t guest_len = static_cast<int32_t>(load_be32(g));
    uint32_t guest_buf = load_be32(g + 4);
    // A partial record is dropped: 100 bytes hold 3 guest records, so the host is offered 3 * 40 =
    // 120 bytes. A negative length counts as 0.
    int32_t n = guest_len > 0 ? guest_len / static_cast<int32_t>(guest_record) : 0;
    if (n > max_records)
        n = max_records;
    size_t host_len = static_cast<size_t>(n) * host_record;
    HostArea area(buf, sizeof(struct ifconf) + host_len);
    if (!area.data)
        return GUEST_ENOMEM;
    auto *ifc = reinterpret_cast<struct ifconf *>(area.data);
    ifc->ifc_len = static_cast<int>(host_len);
    // The records follow the header in the same area. A null guest buffer stays null, since that
    // is how the host recognises a request for the length alone.
    ifc->ifc_buf = guest_buf ? reinterpret_cast<char *>(area.data + sizeof(struct ifconf)) : nullptr;
    long r = ioctl(fd, row->host_cmd, ifc);
    if (r == -1)
        return R(r);
    // The length is carried over by record count: 80 host bytes are 2 records, which the guest
    // sees as 64 bytes.
    uint32_t got = static_cast<uint32_t>(ifc->ifc_len) / host_record;
    store_be32(g, got * guest_record);
    // Only the length in g was changed, so the guest gets its own buffer address back and not the
    // host's.
    if (copy_to_guest(arg, g, sizeof g) != 0)
        return GUEST_EFAULT;
    if (!guest_buf)
        return R(r);
    // The whole range is checked first, so an unwritable buffer is found before the first record
    // is stored.
    if (!checked_guest_buffer(guest_buf, got * guest_record, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    for (uint32_t i = 0; i < got; i++)
        if (uint32_t e = convert_to_guest(guest_buf + i * guest_record, ifc->ifc_buf + i * host_record,
                                          sockaddr_ifreq_type))
            return e;
    return R(r);
}

uint32_t do_ioctl_fs_ioc_fiemap(const IoctlDef *row, unsigned char *buf, int fd, uint32_t,
                                uint32_t arg)
{
    zorv_assert(row->arg_type[0] == TYPE_PTR);
    zorv_assert(row->access == ACCESS_READ_WRITE);
    constexpr uint32_t header = 32, extent = 56;
    // Keeps header + extent * count within 32 bits; the largest count accepted is 76695843.
    constexpr uint32_t max_extents = (0xffffffffu - header) / extent;
    struct fiemap hdr;
    if (uint32_t e = convert_from_guest(&hdr, arg, fiemap_type))
        return e;
    if (hdr.fm_extent_count > max_extents)
        return GUEST_EINVAL;
    // Header and extents have the same sizes in both layouts, so one formula serves both: 10
    // extents need 32 + 560 = 592 bytes.
    HostArea area(buf, header + size_t(extent) * hdr.fm_extent_count);
    if (!area.data)
        return GUEST_ENOMEM;
    memcpy(area.data, &hdr, header);
    auto *fm = reinterpret_cast<struct fiemap *>(area.data);
    long r = ioctl(fd, row->host_cmd, fm);
    if (r == -1)
        return R(r);
    // With an extent count of 0 the guest asks only how many extents there are. The number goes
    // back in the header, and no extent is copied because the area has no room for them.
    uint32_t mapped = fm->fm_extent_count ? fm->fm_mapped_extents : 0;
    // Keeps the loop below inside the area, which was sized by the requested count.
    if (mapped > fm->fm_extent_count)
        mapped = fm->fm_extent_count;
    if (!checked_guest_buffer(arg, header + extent * mapped, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    if (uint32_t e = convert_to_guest(arg, fm, fiemap_type))
        return e;
    for (uint32_t i = 0; i < mapped; i++)
        if (uint32_t e = convert_to_guest(arg + header + i * extent, &fm->fm_extents[i], fiemap_extent_type))
            return e;
    return R(r);
}

// HDIO_DRIVE_CMD: four command bytes in; the command and the sectors it asked
// for (512 bytes each, the count in byte 3) out.
uint32_t do_ioctl_drive_cmd(const IoctlDef *row, unsigned char *buf, int fd, uint32_t, uint32_t arg)
{
    if (arg == 0)
        return R(ioctl(fd, row->host_cmd, nullptr));
    if (copy_from_guest(buf, arg, 4) != 0)
        return GUEST_EFAULT;
    // One sector makes 516 bytes. The count byte can ask for up to 4 + 512 * 255 = 130564, so the
    // size is compared with the buffer before anything is cleared.
    uint32_t size = 4 + 512u * buf[3];
    if (size > static_cast<uint32_t>(IOCTL_HOST_BUFFER_SIZE))
        return GUEST_EINVAL;
    // The full size is copied out later, even if the drive returned less, so the rest must not
    // hold old stack bytes.
    memset(buf + 4, 0, size - 4);
    long r = ioctl(fd, row->host_cmd, buf);
    if (r == -1)
        return R(r);
    if (copy_to_guest(arg, buf, size) != 0)
        return GUEST_EFAULT;
    return R(r);
}

// The work area holds the host form (twice the guest's data size, host
// records being larger) and, after it, an image of the guest's payload: the
// payload is copied in before its conversion and out after it.
uint32_t do_ioctl_dm(const IoctlDef *row, unsigned char *buf, int fd, uint32_t, uint32_t arg)
{
    if (uint32_t e = convert_from_guest(buf, arg, dm_ioctl_type))
        return e;
    auto *in = reinterpret_cast<struct dm_ioctl *>(buf);
    uint32_t data_size = in->data_size;
    uint32_t data_start = in->data_start;
    // After these tests the header fits and data_start lies between 312 and data_size, so the
    // subtractions below cannot wrap.
    if (static_cast<int32_t>(data_start) < 0 || data_size < DM_HEADER_SIZE ||
        data_size > DM_MAX_DATA_SIZE || data_start < DM_HEADER_SIZE || data_start > data_size)
        return GUEST_EINVAL;
    // For a data size of 1000 the host form takes bytes 0 to 1999 and the guest image bytes 2000
    // to 2999. calloc matters, as the output parsers may read bytes the host did not write.
    size_t area_size = size_t(2) * data_size;
    unsigned char *work = static_cast<unsigned char *>(calloc(1, area_size + data_size));
    if (!work)
        return GUEST_ENOMEM;
    unsigned char *image = work + area_size;
    memcpy(work, buf, DM_HEADER_SIZE);
    auto *hdr = reinterpret_cast<struct dm_ioctl *>(work);
    uint32_t nr = _IOC_NR(row->host_cmd);
    uint32_t result;
    // May be 0, when data_start equals data_size.
    uint32_t in_len = data_size - data_start;
    bool reads_payload = nr == DM_DEV_RENAME_CMD || nr == DM_DEV_SET_GEOMETRY_CMD ||
                         nr == DM_TARGET_MSG_CMD || nr == DM_TABLE_LOAD_CMD;
    // The image keeps the guest's offsets, so the same data_start serves for the guest address and
    // the image.
    if (reads_payload && copy_from_guest(image + data_start, arg + data_start, in_len) != 0) {
        result = GUEST_EFAULT;
    } else if (reads_payload && !dm_input_payload(nr, hdr, work + data_start, area_size - data_start,
                                                  image + data_start, in_len)) {
        result = GUEST_EINVAL;
    } else {
        long r = ioctl(fd, row->host_cmd, work);
        result = R(r);
        if (r != -1) {
            // The host may have moved the payload, so its data_start is read again; a value
            // outside the guest's data falls back to the one the guest gave.
            uint32_t out_start = hdr->data_start;
            if (out_start < DM_HEADER_SIZE || out_start > data_size)
                out_start = data_start;
            uint32_t room = data_size - out_start;
            bool writes_payload = nr == DM_LIST_DEVICES_CMD || nr == DM_DEV_WAIT_CMD ||
                                  nr == DM_TABLE_STATUS_CMD || nr == DM_TABLE_DEPS_CMD ||
                                  nr == DM_LIST_VERSIONS_CMD;
            // The bytes of the room the conversion leaves alone go back as
            // they were.
            unsigned char *gout = image + out_start;
            // The command has already been carried out here, so GUEST_EFAULT reports only that its
            // answer could not be delivered.
            if (!checked_guest_buffer(arg, DM_HEADER_SIZE, GUEST_ACCESS_WRITE) ||
                (writes_payload && (!checked_guest_buffer(arg + out_start, room, GUEST_ACCESS_WRITE) ||
                                    copy_from_guest(gout, arg + out_start, room) != 0))) {
                result = GUEST_EFAULT;
            } else {
                if (writes_payload) {
                    dm_output_payload(nr, hdr, work + out_start, area_size - out_start, gout, room);
                    if (copy_to_guest(arg + out_start, gout, room) != 0)
                        result = GUEST_EFAULT;
                }
                // The header goes last because it carries the flag dm_output_payload may have set.
                // A failure here replaces the result chosen so far.
                if (uint32_t e = convert_to_guest(arg, hdr, dm_ioctl_type))
                    result = e;
            }
        }
    }
    // Every path after the allocation meets here, so the branches above set result instead of
    // returning.
    free(work);
    return result;
}

void register_ioctl_calls(SyscallHandler *t) { t[54] = sys_ioctl; }
