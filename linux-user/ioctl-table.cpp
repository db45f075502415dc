// The ioctl table: the rows of ioctl-rows.def with the host's numbers from
// the host kernel headers.
#include "linux-user/ioctl-table.h"

#include <linux/cdrom.h>
#include <linux/dm-ioctl.h>
#include <linux/fb.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/kd.h>
#include <linux/loop.h>
#include <linux/msdos_fs.h>
#include <linux/sockios.h>
#include <linux/soundcard.h>
#include <linux/vt.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>

#include "linux-user/thunk.h"

namespace {

// Expands the included rows through the row macros below into IoctlDef entries, so that one line
// per command supplies both numbers, the printable name, the data direction and the argument
// description. The short type names keep those lines compact and hold no code.
constexpr uint32_t N = 0, R = 1, W = 2, RW = 3;

} // namespace

#define END TYPE_END
#define CHAR TYPE_CHAR
#define INT TYPE_INT
#define LONG TYPE_LONG
#define ULONG TYPE_ULONG
#define PTRVAL TYPE_PTRVAL
#define ULONGLONG TYPE_ULONGLONG
// The pointed-to type follows TYPE_PTR directly, so P(INT) fills two of the six arg_type slots.
#define P(...) TYPE_PTR, __VA_ARGS__
#define S(name) TYPE_STRUCT, STRUCT_##name
#define A(n, ...) TYPE_ARRAY, n, __VA_ARGS__

#define IOCTL(name, access, ...) \
    {static_cast<uint32_t>(name), static_cast<uint32_t>(name), #name, access, nullptr, {__VA_ARGS__}},
#define IOCTL_GUEST(name, guest, access, ...) \
    {guest, static_cast<uint32_t>(name), #name, access, nullptr, {__VA_ARGS__}},
#define IOCTL_HANDLER(name, guest, access, handler, ...) \
    {static_cast<uint32_t>(guest), static_cast<uint32_t>(name), #name, access, handler, {__VA_ARGS__}},

// Not const, because complete_ioctl_sizes rewrites the guest numbers that carry the size marker.
IoctlDef ioctl_table[] = {
#include "linux-user/ioctl-rows.def"
    {0, 0, nullptr, 0, nullptr, {0}},
};
