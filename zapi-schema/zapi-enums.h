// Schema enumerations: each value's serialised name is the entry of its
// null-ended lookup table at the value's index.
#pragma once

#include "util/error.h"
#include "zapi/visitor.h"

// X(enumeration, constant prefix, value names...)
#define ZAPI_SCHEMA_ENUMS(X)                                                                      \
    X(RunState, RUN_STATE, "debug", "inmigrate", "internal-error", "io-error", "paused",          \
      "postmigrate", "prelaunch", "finish-migrate", "restore-vm", "running", "save-vm",           \
      "shutdown", "suspended", "watchdog")                                                        \
    X(MigrationCapability, MIGRATION_CAPABILITY, "xbzrle")                                        \
    X(BlockDeviceIoStatus, BLOCK_DEVICE_IO_STATUS, "ok", "failed", "nospace")                     \
    X(SpiceQueryMouseMode, SPICE_QUERY_MOUSE_MODE, "client", "server", "unknown")                 \
    X(NewImageMode, NEW_IMAGE_MODE, "existing", "absolute-paths")                                 \
    X(BlockdevActionKind, BLOCKDEV_ACTION_KIND, "blockdev-snapshot-sync")                         \
    X(NetClientOptionsKind, NET_CLIENT_OPTIONS_KIND, "none", "nic", "user", "tap", "socket",      \
      "vde", "dump", "bridge", "hubport")                                                         \
    X(TargetType, TARGET_TYPE, "alpha", "arm", "cris", "i386", "lm32", "m68k", "microblazeel",    \
      "microblaze", "mips64el", "mips64", "mipsel", "mips", "or32", "ppc64", "ppcemb", "ppc",     \
      "s390x", "sh4eb", "sh4", "sparc64", "sparc", "unicore32", "x86_64", "xtensaeb", "xtensa")

extern "C" {

// Position gives the value, so the order here must match the names listed for RunState in
// ZAPI_SCHEMA_ENUMS: "debug" is 0, "running" is 9 and RUN_STATE_MAX is 14, the index of the null
// that ends the table. The size check beside the tables catches a missing name but not two swapped
// ones, which would serialise under each other's text.
typedef enum RunState {
    RUN_STATE_DEBUG, RUN_STATE_INMIGRATE, RUN_STATE_INTERNAL_ERROR, RUN_STATE_IO_ERROR,
    RUN_STATE_PAUSED, RUN_STATE_POSTMIGRATE, RUN_STATE_PRELAUNCH, RUN_STATE_FINISH_MIGRATE,
    RUN_STATE_RESTORE_VM, RUN_STATE_RUNNING, RUN_STATE_SAVE_VM, RUN_STATE_SHUTDOWN,
    RUN_STATE_SUSPENDED, RUN_STATE_WATCHDOG, RUN_STATE_MAX,
} RunState;

// With a single name, 0 is the only value that can be serialised; output_type_enum refuses
// MIGRATION_CAPABILITY_MAX, which is 1.
typedef enum MigrationCapability {
    MIGRATION_CAPABILITY_XBZRLE, MIGRATION_CAPABILITY_MAX,
} MigrationCapability;

// Zeroed memory reads as "ok", because BLOCK_DEVICE_IO_STATUS_OK is 0.
typedef enum BlockDeviceIoStatus {
    BLOCK_DEVICE_IO_STATUS_OK, BLOCK_DEVICE_IO_STATUS_FAILED, BLOCK_DEVICE_IO_STATUS_NOSPACE,
    BLOCK_DEVICE_IO_STATUS_MAX,
} BlockDeviceIoStatus;

// SPICE_QUERY_MOUSE_MODE_UNKNOWN is a real value, 2, with a name of its own, whereas
// SPICE_QUERY_MOUSE_MODE_MAX, 3, has none.
typedef enum SpiceQueryMouseMode {
    SPICE_QUERY_MOUSE_MODE_CLIENT, SPICE_QUERY_MOUSE_MODE_SERVER, SPICE_QUERY_MOUSE_MODE_UNKNOWN,
    SPICE_QUERY_MOUSE_MODE_MAX,
} SpiceQueryMouseMode;

typedef enum NewImageMode {
    NEW_IMAGE_MODE_EXISTING, NEW_IMAGE_MODE_ABSOLUTE_PATHS, NEW_IMAGE_MODE_MAX,
} NewImageMode;

typedef enum BlockdevActionKind {
    BLOCKDEV_ACTION_KIND_BLOCKDEV_SNAPSHOT_SYNC, BLOCKDEV_ACTION_KIND_MAX,
} BlockdevActionKind;

// A new kind goes before NET_CLIENT_OPTIONS_KIND_MAX, with its name at the same place in the name
// list; one added after "hubport" would take 9 and move the maximum to 10.
typedef enum NetClientOptionsKind {
    NET_CLIENT_OPTIONS_KIND_NONE, NET_CLIENT_OPTIONS_KIND_NIC, NET_CLIENT_OPTIONS_KIND_USER,
    NET_CLIENT_OPTIONS_KIND_TAP, NET_CLIENT_OPTIONS_KIND_SOCKET, NET_CLIENT_OPTIONS_KIND_VDE,
    NET_CLIENT_OPTIONS_KIND_DUMP, NET_CLIENT_OPTIONS_KIND_BRIDGE, NET_CLIENT_OPTIONS_KIND_HUBPORT,
    NET_CLIENT_OPTIONS_KIND_MAX,
} NetClientOptionsKind;

// Names are compared whole, so "mips" (11) is not mistaken for "mips64el" (8); the order matters
// only because it fixes the values.
typedef enum TargetType {
    TARGET_TYPE_ALPHA, TARGET_TYPE_ARM, TARGET_TYPE_CRIS, TARGET_TYPE_I386, TARGET_TYPE_LM32,
    TARGET_TYPE_M68K, TARGET_TYPE_MICROBLAZEEL, TARGET_TYPE_MICROBLAZE, TARGET_TYPE_MIPS64EL,
    TARGET_TYPE_MIPS64, TARGET_TYPE_MIPSEL, TARGET_TYPE_MIPS, TARGET_TYPE_OR32, TARGET_TYPE_PPC64,
    TARGET_TYPE_PPCEMB, TARGET_TYPE_PPC, TARGET_TYPE_S390X, TARGET_TYPE_SH4EB, TARGET_TYPE_SH4,
    TARGET_TYPE_SPARC64, TARGET_TYPE_SPARC, TARGET_TYPE_UNICORE32, TARGET_TYPE_X86_64,
    TARGET_TYPE_XTENSAEB, TARGET_TYPE_XTENSA, TARGET_TYPE_MAX,
} TargetType;

// ErrorClass and its ErrorClass_lookup are declared with the error objects.
void visit_type_ErrorClass(Visitor *v, ErrorClass *obj, const char *name, Error **errp);

// The extern declaration is needed for linkage: a const array at namespace scope is otherwise
// private to its source, and the tables could not be used elsewhere. The prefix and the names are
// ignored here.
#define ZAPI_DECLARE_ENUM(type, prefix, ...)                                                      \
    extern const char *const type##_lookup[];                                                     \
    void visit_type_##type(Visitor *v, type *obj, const char *name, Error **errp);
// Expanded after the typedefs because the prototypes use those types.
ZAPI_SCHEMA_ENUMS(ZAPI_DECLARE_ENUM)
#undef ZAPI_DECLARE_ENUM
}
