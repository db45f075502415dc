// Schema records read from value trees and option groups, written back as
// value trees and freed, for every structure, union and list type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <glib.h>

#include "zapi-schema/zapi-types.h"
#include "zapi/opts-visitor.h"
#include "zapi/zmp-input-visitor.h"
#include "zapi/zmp-output-visitor.h"
#include "zobject/zdict.h"
#include "zobject/zjson.h"

namespace {

// The one signature that reading and writing share: an input visitor fills the T * slot, an output
// visitor reads the record through it. The helpers below depend on this to treat records, unions
// and lists alike.
template <typename T> using VisitFn = void (*)(Visitor *, T **, const char *, Error **);

// The message of an error, or "" without one; the slot is emptied.
std::string take_message(Error *&err)
{
    // The message is copied out before the error that holds it is freed. Emptying the slot matters
    // to callers that use the same variable again, because a visit function does nothing when it
    // is entered with an error already set.
    std::string message = err ? error_get_message(err) : "";
    error_free(err);
    err = nullptr;
    return message;
}

ZObject *parse(const char *json)
{
    // A fatal ASSERT cannot be used in a function that returns a value, so bad JSON is recorded as
    // a failure and the null tree still goes back to the caller.
    ZObject *obj = zobject_from_json(json);
    EXPECT_NE(obj, nullptr) << "bad test JSON: " << json;
    return obj;
}

std::string to_json(const ZObject *obj)
{
    if (obj == nullptr)
        return "(null)";
    ZString *text = zobject_to_json(obj);
    // The text is copied into a std::string before the ZString that holds it loses its reference.
    std::string result = zstring_get_str(text);
    ZDECREF(text);
    return result;
}

// Deep equality of two value trees, ignoring dictionary order.
bool zobject_equal(const ZObject *a, const ZObject *b)
{
    // Two absent trees are equal, and an absent one differs from any present one. This also
    // settles the dictionary case below, where a lookup may yield null.
    if (a == nullptr || b == nullptr)
        return a == b;
    if (zobject_type(a) != zobject_type(b))
        return false;
    // The cast serves the conversion functions; the comparison reads both trees and changes
    // neither.
    ZObject *ma = const_cast<ZObject *>(a), *mb = const_cast<ZObject *>(b);
    switch (zobject_type(a)) {
    case ZTYPE_ZINT:
        return zint_get_int(zobject_to_zint(ma)) == zint_get_int(zobject_to_zint(mb));
    case ZTYPE_ZBOOL:
        return zbool_get_int(zobject_to_zbool(ma)) == zbool_get_int(zobject_to_zbool(mb));
    case ZTYPE_ZSTRING:
        return strcmp(zstring_get_str(zobject_to_zstring(ma)),
                      zstring_get_str(zobject_to_zstring(mb))) == 0;
    case ZTYPE_ZLIST: {
        // The entries are borrowed from the lists, so nothing here takes or drops a reference.
        const ZListEntry *ea = zobject_to_zlist(ma)->first, *eb = zobject_to_zlist(mb)->first;
        for (; ea != nullptr && eb != nullptr; ea = ea->next, eb = eb->next) {
            if (!zobject_equal(ea->value, eb->value))
                return false;
        }
        // The loop stops at the end of the shorter list. Both cursors must be null, or [1] would
        // equal [1, 2].
        return ea == nullptr && eb == nullptr;
    }
    case ZTYPE_ZDICT: {
        const ZDict *da = zobject_to_zdict(ma), *db = zobject_to_zdict(mb);
        // Comparing sizes first makes a one-way lookup enough: keys are unique, so if both hold
        // the same number of keys and each key of a is found in b, b has no extra one. Without
        // this, {"x": 1} would equal {"x": 1, "y": 2}.
        if (zdict_size(da) != zdict_size(db))
            return false;
        for (const zentry *e = zdict_first(da); e != nullptr; e = zdict_next(da, e)) {
            if (!zobject_equal(zentry_get_value(e), zdict_get(db, zentry_get_key(e))))
                return false;
        }
        return true;
    }
    default:
        // A type without a case above compares unequal even to itself, so a schema value of such a
        // type makes its round trip fail visibly instead of passing unchecked.
        return false;
    }
}

// Reads a record from JSON through the ZMP input visitor; the error text goes
// to *error. The record is returned even after an error.
template <typename T>
T *read_json(VisitFn<T> visit, const char *json, std::string *error, bool strict = true)
{
    ZObject *tree = parse(json);
    // Strict mode reports members that no visit asked for; the lenient mode lets them pass. The
    // round trips read strictly, so a misspelt key in their JSON is an error.
    ZmpInputVisitor *iv = strict ? zmp_input_visitor_new_strict(tree) : zmp_input_visitor_new(tree);
    // The local reference is dropped before the visit, so from here on the tree lives by the
    // visitor's own reference, until the cleanup below.
    zobject_decref(tree);
    // It stays null when the visit fails before allocating anything, for example when "[]" is read
    // as a structure. The error tests tell that case from a partly filled record.
    T *record = nullptr;
    Error *err = nullptr;
    // The root value has no name. That is why an error about the root itself speaks of 'null'.
    visit(zmp_input_get_visitor(iv), &record, nullptr, &err);
    zmp_input_visitor_cleanup(iv);
    *error = take_message(err);
    // The caller owns the record and must pass it to the matching zapi_free function, also after
    // an error, when it may be only partly filled.
    return record;
}

// Writes a record through the ZMP output visitor; the tree has a new reference.
template <typename T> ZObject *write_tree(VisitFn<T> visit, T *record, std::string *error)
{
    ZmpOutputVisitor *ov = zmp_output_visitor_new();
    Error *err = nullptr;
    // The visitor wants the address of a slot, so it gets that of the local parameter; the
    // caller's pointer is not affected.
    visit(zmp_output_get_visitor(ov), &record, nullptr, &err);
    // The tree has to be fetched before the cleanup. It is fetched even after an error, and the
    // caller drops the reference.
    ZObject *tree = zmp_output_get_zobject(ov);
    zmp_output_visitor_cleanup(ov);
    *error = take_message(err);
    return tree;
}

// Reads the JSON, writes the record back and compares the result with the JSON. Strict reading
// catches members the schema does not know, and the comparison catches those that were lost,
// altered or added on the way. A list goes through the same path, with the list node type as T.
template <typename T>
void round_trip_one(VisitFn<T> visit, void (*free_fn)(T *), const std::string &json)
{
    std::string error;
    T *record = read_json(visit, json.c_str(), &error);
    // A failed ASSERT leaves this function only. The caller goes on with its next step, so one
    // broken record type can report both a record and a list failure.
    ASSERT_EQ(error, "");
    ASSERT_NE(record, nullptr);
    ZObject *written = write_tree(visit, record, &error);
    EXPECT_EQ(error, "");
    // The tree that was read is already released, so the expected value is parsed afresh from the
    // same text.
    ZObject *expected = parse(json.c_str());
    EXPECT_TRUE(zobject_equal(written, expected))
        << "read " << json << "\nwrote " << to_json(written);
    zobject_decref(expected);
    zobject_decref(written);
    free_fn(record);
}

// The record alone, then a list of the record twice.
template <typename T, typename L, VisitFn<T> visit, VisitFn<L> visit_list, void (*free_fn)(T *),
          void (*free_list)(L *)>
void round_trip(const char *json)
{
    {
        // The inner block ends this trace before the list part begins, so that a list failure is
        // not also labelled as a record failure.
        SCOPED_TRACE("record");
        round_trip_one(visit, free_fn, json);
    }
    SCOPED_TRACE("list");
    // For "{}" this makes "[{}, {}]": two equal elements show that reading moves from node to
    // node.
    const std::string list_json = std::string("[") + json + ", " + json + "]";
    round_trip_one(visit_list, free_list, list_json);
    std::string error;
    L *list = read_json(visit_list, list_json.c_str(), &error);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    // Equal JSON must still give each node a record of its own, since freeing the list frees the
    // value of every node and a shared one would be freed twice.
    EXPECT_NE(list->value, list->next->value);
    free_list(list);
}

// The run pointer hides the record type: each instance of round_trip has the same plain signature,
// so cases for different types fit into one array.
struct RoundTripCase {
    const char *type;
    const char *json;
    void (*run)(const char *json);
};

// Pastes T into the names of its list type and of the visit and free functions, so all of them
// must exist under this naming scheme. The functions are template arguments, not call arguments,
// which leaves the JSON text as the only run-time parameter. T also becomes the string by which
// covered types are counted.
#define CASE(T, json)                                                                             \
    RoundTripCase                                                                                 \
    {                                                                                             \
        #T, json,                                                                                 \
            round_trip<T, T##List, visit_type_##T, visit_type_##T##List, zapi_free_##T,           \
                       zapi_free_##T##List>                                                       \
    }

// The JSON pieces are string literals, so they join with neighbouring literals when a case places
// them inside a larger object. Each has to be a complete JSON value, because the surrounding text
// supplies just the key and the commas.
#define MIGRATION_STATS                                                                           \
    R"({"transferred": 1, "remaining": 2, "total": 3, "duplicate": 4, "normal": 5,)"              \
    R"( "normal-bytes": 6})"
#define BLOCK_DEVICE_INFO                                                                         \
    R"({"file": "f", "ro": true, "drv": "raw", "backing_file": "b", "backing_file_depth": 1,)"    \
    R"( "encrypted": false, "encryption_key_missing": true, "bps": 1, "bps_rd": 2, "bps_wr": 3,)" \
    R"( "iops": 4, "iops_rd": 5, "iops_wr": 6})"
#define BLOCK_DEVICE_STATS                                                                        \
    R"({"rd_bytes": 1, "wr_bytes": 2, "rd_operations": 3, "wr_operations": 4,)"                   \
    R"( "flush_operations": 5, "flush_total_time_ns": 6, "wr_total_time_ns": 7,)"                 \
    R"( "rd_total_time_ns": 8, "wr_highest_offset": 9})"
// Holds the optional x509_dname and sasl_username as well, so that these texts are also read,
// written and freed inside a client list.
#define VNC_CLIENT                                                                                \
    R"({"host": "h", "family": "ipv4", "service": "5900", "x509_dname": "x",)"                    \
    R"( "sasl_username": "s"})"
#define RANGE R"({"base": 1, "limit": 2})"
#define PCI_BRIDGE_BUS                                                                            \
    R"({"number": 1, "secondary": 2, "subordinate": 3, "io_range": )" RANGE                      \
    R"(, "memory_range": )" RANGE R"(, "prefetchable_range": )" RANGE "}"
#define PCI_REGION                                                                                \
    R"({"bar": 0, "type": "memory", "address": 4096, "size": 256, "prefetch": true,)"             \
    R"( "mem_type_64": false})"
// Leaves out the optional desc, irq and pci_bridge. The regions list is not optional and has to
// appear even when empty: it is read as a null list pointer and written back as [].
#define PCI_DEVICE_MINIMAL                                                                        \
    R"({"bus": 0, "slot": 1, "function": 2, "class_info": {"class": 3},)"                        \
    R"( "id": {"device": 4, "vendor": 5}, "zdev_id": "z", "regions": []})"
#define SNAPSHOT                                                                                  \
    R"({"device": "d", "snapshot-file": "s", "format": "qcow2", "mode": "absolute-paths"})"

// Every structure and union with all members present, and again with the
// optional ones absent where there are any.
const RoundTripCase round_trip_cases[] = {
    CASE(NameInfo, R"({"name": "n"})"),
    CASE(NameInfo, "{}"),
    CASE(VersionInfo, R"({"zorv": {"major": 1, "minor": 2, "micro": 3}, "package": "p"})"),
    CASE(KvmInfo, R"({"enabled": true, "present": false})"),
    CASE(StatusInfo, R"({"running": true, "singlestep": false, "status": "watchdog"})"),
    CASE(UuidInfo, R"({"UUID": "u"})"),
    CASE(ChardevInfo, R"({"label": "l", "filename": "f"})"),
    CASE(CommandInfo, R"({"name": "c"})"),
    CASE(EventInfo, R"({"name": "e"})"),
    CASE(MigrationStats, MIGRATION_STATS),
    CASE(XBZRLECacheStats,
         R"({"cache-size": 1, "bytes": 2, "pages": 3, "cache-miss": 4, "overflow": 5})"),
    CASE(MigrationInfo, R"({"status": "active", "ram": )" MIGRATION_STATS R"(, "disk": )"
                            MIGRATION_STATS R"(, "xbzrle-cache": {"cache-size": 1, "bytes": 2,)"
                        R"( "pages": 3, "cache-miss": 4, "overflow": 5}, "total-time": 9})"),
    CASE(MigrationInfo, "{}"),
    CASE(MigrationCapabilityStatus, R"({"capability": "xbzrle", "state": true})"),
    CASE(MouseInfo, R"({"name": "m", "index": -2, "current": true, "absolute": false})"),
    CASE(CpuInfo, R"({"CPU": 0, "current": true, "halted": false, "pc": 1, "nip": 2, "npc": 3,)"
                  R"( "PC": 4, "thread_id": 5})"),
    CASE(CpuInfo, R"({"CPU": 0, "current": true, "halted": false, "thread_id": 5})"),
    CASE(BlockDeviceInfo, BLOCK_DEVICE_INFO),
    CASE(BlockInfo, R"({"device": "d", "type": "hd", "removable": false, "locked": true,)"
                    R"( "inserted": )" BLOCK_DEVICE_INFO
                    R"(, "tray_open": false, "io-status": "nospace"})"),
    CASE(BlockInfo, R"({"device": "d", "type": "hd", "removable": false, "locked": true})"),
    CASE(BlockDeviceStats, BLOCK_DEVICE_STATS),
    CASE(BlockStats, R"({"device": "d", "stats": )" BLOCK_DEVICE_STATS
                     R"(, "parent": {"stats": )" BLOCK_DEVICE_STATS "}}"),
    CASE(VncClientInfo, VNC_CLIENT),
    CASE(VncInfo, R"({"enabled": true, "host": "h", "family": "ipv6", "service": "s",)"
                  R"( "auth": "none", "clients": [)" VNC_CLIENT ", " VNC_CLIENT "]}"),
    CASE(VncInfo, R"({"enabled": false})"),
    CASE(SpiceChannel, R"({"host": "h", "family": "f", "port": "p", "connection-id": 1,)"
                       R"( "channel-type": 2, "channel-id": 3, "tls": true})"),
    CASE(SpiceInfo, R"({"enabled": true, "host": "h", "port": 1, "tls-port": 2, "auth": "a",)"
                    R"( "compiled-version": "v", "mouse-mode": "server", "channels": [)"
                    R"({"host": "h", "family": "f", "port": "p", "connection-id": 1,)"
                    R"( "channel-type": 2, "channel-id": 3, "tls": false}]})"),
    CASE(SpiceInfo, R"({"enabled": false, "mouse-mode": "unknown"})"),
    CASE(BalloonInfo, R"({"actual": 1, "mem_swapped_in": 2, "mem_swapped_out": 3,)"
                      R"( "major_page_faults": 4, "minor_page_faults": 5, "free_mem": 6,)"
                      R"( "total_mem": 7})"),
    CASE(BalloonInfo, R"({"actual": 1})"),
    CASE(PciMemoryRange, RANGE),
    CASE(PciMemoryRegion, PCI_REGION),
    CASE(PciBridgeInfo, R"({"bus": )" PCI_BRIDGE_BUS R"(, "devices": [)" PCI_DEVICE_MINIMAL "]}"),
    CASE(PciBridgeInfo, R"({"bus": )" PCI_BRIDGE_BUS "}"),
    CASE(PciDeviceInfo, R"({"bus": 0, "slot": 1, "function": 2,)"
                        R"( "class_info": {"desc": "d", "class": 3},)"
                        R"( "id": {"device": 4, "vendor": 5}, "irq": 6, "zdev_id": "z",)"
                        R"( "pci_bridge": {"bus": )" PCI_BRIDGE_BUS R"(}, "regions": [)"
                            PCI_REGION ", " PCI_REGION "]}"),
    CASE(PciDeviceInfo, PCI_DEVICE_MINIMAL),
    CASE(PciInfo, R"({"bus": 0, "devices": [)" PCI_DEVICE_MINIMAL "]}"),
    CASE(BlockJobInfo,
         R"({"type": "stream", "device": "d", "len": 1, "offset": 2, "speed": 3})"),
    CASE(BlockdevSnapshot, SNAPSHOT),
    CASE(BlockdevSnapshot, R"({"device": "d", "snapshot-file": "s"})"),
    CASE(BlockdevAction, R"({"type": "blockdev-snapshot-sync", "data": )" SNAPSHOT "}"),
    CASE(ObjectPropertyInfo, R"({"name": "n", "type": "t"})"),
    CASE(ObjectTypeInfo, R"({"name": "n"})"),
    CASE(DevicePropertyInfo, R"({"name": "n", "type": "t"})"),
    CASE(NetdevNoneOptions, "{}"),
    CASE(NetLegacyNicOptions, R"({"netdev": "n", "macaddr": "m", "model": "e1000", "addr": "a",)"
                              R"( "vectors": 4294967295})"),
    CASE(NetLegacyNicOptions, "{}"),
    CASE(String, R"({"str": "s"})"),
    CASE(NetdevUserOptions,
         R"({"hostname": "h", "restrict": true, "ip": "i", "net": "n", "host": "ho",)"
         R"( "tftp": "t", "bootfile": "b", "dhcpstart": "d", "dns": "dn", "smb": "s",)"
         R"( "smbserver": "ss", "hostfwd": [{"str": "a"}, {"str": "b"}], "guestfwd": []})"),
    CASE(NetdevUserOptions, "{}"),
    CASE(NetdevTapOptions,
         R"({"ifname": "t0", "fd": "3", "script": "s", "downscript": "d", "helper": "h",)"
         R"( "sndbuf": 1024, "vnet_hdr": true, "vhost": false, "vhostfd": "4",)"
         R"( "vhostforce": true})"),
    CASE(NetdevSocketOptions, R"({"fd": "1", "listen": "l", "connect": "c", "mcast": "m",)"
                              R"( "localaddr": "la", "udp": "u"})"),
    CASE(NetdevVdeOptions, R"({"sock": "s", "port": 65535, "group": "g", "mode": 438})"),
    CASE(NetdevDumpOptions, R"({"len": 65536, "file": "f"})"),
    CASE(NetdevBridgeOptions, R"({"br": "b", "helper": "h"})"),
    CASE(NetdevHubPortOptions, R"({"hubid": -2147483648})"),
    CASE(NetClientOptions, R"({"type": "hubport", "data": {"hubid": 3}})"),
    CASE(NetLegacy,
         R"({"vlan": 1, "id": "i", "name": "n", "opts": {"type": "none", "data": {}}})"),
    CASE(NetLegacy, R"({"opts": {"type": "dump", "data": {"file": "f"}}})"),
    CASE(Netdev, R"({"id": "i", "opts": {"type": "nic", "data": {"model": "m"}}})"),
    CASE(MachineInfo, R"({"name": "m", "alias": "a", "is-default": true})"),
    CASE(MachineInfo, R"({"name": "m"})"),
    CASE(CpuDefinitionInfo, R"({"name": "c"})"),
    CASE(AddfdInfo, R"({"fdset-id": 1, "fd": 2})"),
    CASE(FdsetFdInfo, R"({"fd": 3, "opaque": "o"})"),
    CASE(FdsetInfo, R"({"fdset-id": 1, "fds": [{"fd": 3, "opaque": "o"}, {"fd": 4}]})"),
    CASE(TargetInfo, R"({"arch": "xtensa"})"),
};

TEST(SchemaVisitors, EveryTypeRoundTripsAloneAndAsAList)
{
    // A set, because several types have two or more cases, with and without their optional
    // members, and must count once.
    std::set<std::string> covered;
    for (const RoundTripCase &c : round_trip_cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.json);
        c.run(c.json);
        covered.insert(c.type);
    }
    // The count is fixed by hand. A type added to the schema needs a case in the table and a
    // higher number here; removing the last case of a type makes this fail.
    EXPECT_EQ(covered.size(), 53u); // every structure and union of the schema
}

TEST(SchemaVisitors, PresenceFlagsDecideWhatIsWritten)
{
    // Zeroing clears the has_ flags, so the null name is skipped and an empty object is written.
    NameInfo info{};
    std::string error;
    ZObject *tree = write_tree(visit_type_NameInfo, &info, &error);
    EXPECT_EQ(to_json(tree), "{}");
    zobject_decref(tree);

    // The text lives on the stack and so does the record. Neither may reach zapi_free_NameInfo;
    // the tree is the one thing to release here.
    char name[] = "x";
    info.has_name = true;
    info.name = name;
    tree = write_tree(visit_type_NameInfo, &info, &error);
    EXPECT_EQ(to_json(tree), R"({"name": "x"})");
    zobject_decref(tree);

    // An absent optional member is neither read nor freed even when its field holds junk.
    MigrationInfo *migration =
        read_json(visit_type_MigrationInfo, R"({"total-time": 5})", &error);
    ASSERT_NE(migration, nullptr);
    EXPECT_FALSE(migration->has_ram);
    EXPECT_TRUE(migration->has_total_time);
    EXPECT_EQ(migration->total_time, 5);
    // An access to address 1 would crash, as would freeing it. The call below can succeed only if
    // it tests has_ram before it follows the pointer.
    migration->ram = reinterpret_cast<MigrationStats *>(0x1);
    zapi_free_MigrationInfo(migration);
}

TEST(SchemaVisitors, NativeRecordsHoldTheReadValues)
{
    std::string error;
    VersionInfo *version = read_json(
        visit_type_VersionInfo,
        R"({"zorv": {"major": 1, "minor": 2, "micro": 3}, "package": "p"})", &error);
    ASSERT_EQ(error, "");
    // zorv is embedded in VersionInfo by value, not reached through a pointer, so its members need
    // no null check and it is freed as part of its owner.
    EXPECT_EQ(version->zorv.major, 1);
    EXPECT_EQ(version->zorv.minor, 2);
    EXPECT_EQ(version->zorv.micro, 3);
    EXPECT_STREQ(version->package, "p");
    zapi_free_VersionInfo(version);

    NetLegacy *legacy = read_json(
        visit_type_NetLegacy, R"({"opts": {"type": "tap", "data": {"ifname": "t0"}}})", &error);
    ASSERT_EQ(error, "");
    ASSERT_NE(legacy->opts, nullptr);
    // The kind tells which member pointer of the union applies, so it is checked before tap is
    // used. Reading "type" sets the kind, and "data" then fills the record of that kind.
    EXPECT_EQ(legacy->opts->kind, NET_CLIENT_OPTIONS_KIND_TAP);
    ASSERT_NE(legacy->opts->tap, nullptr);
    EXPECT_TRUE(legacy->opts->tap->has_ifname);
    EXPECT_STREQ(legacy->opts->tap->ifname, "t0");
    // The fields of an optional member mean something only when its flag is true; fd and vlan were
    // not in the JSON, so their flags must be false.
    EXPECT_FALSE(legacy->opts->tap->has_fd);
    EXPECT_FALSE(legacy->has_vlan);
    zapi_free_NetLegacy(legacy);

    PciDeviceInfo *pci = read_json(visit_type_PciDeviceInfo, PCI_DEVICE_MINIMAL, &error);
    ASSERT_EQ(error, "");
    EXPECT_FALSE(pci->class_info.has_desc);
    // The field carries an underscore because class is a C++ keyword; the JSON key is plain
    // "class".
    EXPECT_EQ(pci->class_info.class_, 3);
    EXPECT_EQ(pci->id.vendor, 5);
    EXPECT_EQ(pci->regions, nullptr); // an empty list has no node
    zapi_free_PciDeviceInfo(pci);

    // Writing a BlockStats whose parent is another nests the two dictionaries.
    BlockStats parent{}, child{};
    // The different values, 7 and 8, would reveal a swap of the two levels. All four records are
    // on the stack, so they are not passed to a free function.
    BlockDeviceStats parent_stats{}, child_stats{};
    parent_stats.rd_bytes = 7;
    child_stats.rd_bytes = 8;
    parent.stats = &parent_stats;
    child.stats = &child_stats;
    child.has_parent = true;
    child.parent = &parent;
    ZObject *tree = write_tree(visit_type_BlockStats, &child, &error);
    // The dictionaries taken from the tree, this one and those inside it, are borrowed. The single
    // zobject_decref at the end releases them all.
    ZDict *outer = zobject_to_zdict(tree);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(zdict_get_int(zdict_get_zdict(outer, "stats"), "rd_bytes"), 8);
    ZDict *inner = zdict_get_zdict(outer, "parent");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(zdict_get_int(zdict_get_zdict(inner, "stats"), "rd_bytes"), 7);
    // parent was zeroed, so its own has_parent is false and the nesting ends here.
    EXPECT_FALSE(zdict_haskey(inner, "parent"));
    zobject_decref(tree);
}

TEST(SchemaVisitors, UnionKindsFollowTheirLookupTables)
{
    // Every NetClientOptionsKind name selects the member record of that kind.
    for (int kind = 0; NetClientOptionsKind_lookup[kind] != nullptr; kind++) {
        SCOPED_TRACE(NetClientOptionsKind_lookup[kind]);
        // hubid is a mandatory member, so "{}" would be an error for hubport. The other kinds
        // accept an empty object; a new kind with a mandatory member needs its own text here.
        const std::string data = kind == NET_CLIENT_OPTIONS_KIND_HUBPORT ? R"({"hubid": 1})" : "{}";
        // For the tap kind this builds {"type": "tap", "data": {}}.
        const std::string json = std::string(R"({"type": ")") + NetClientOptionsKind_lookup[kind] +
                                 R"(", "data": )" + data + "}";
        std::string error;
        NetClientOptions *options = read_json(visit_type_NetClientOptions, json.c_str(), &error);
        ASSERT_EQ(error, "");
        // The kind read must equal the index of its name in the lookup table, so enumerators and
        // table entries have to stay in the same order.
        EXPECT_EQ(options->kind, kind);
        // Even an empty object gives the member a record of its own. A null here would mean that
        // the kind was set but its data never read.
        EXPECT_NE(options->data, nullptr);
        ZObject *tree = write_tree(visit_type_NetClientOptions, options, &error);
        ZObject *expected = parse(json.c_str());
        EXPECT_TRUE(zobject_equal(tree, expected)) << to_json(tree);
        zobject_decref(expected);
        zobject_decref(tree);
        zapi_free_NetClientOptions(options);
    }
    std::string error;
    BlockdevAction *action = read_json(
        visit_type_BlockdevAction,
        R"({"type": "blockdev-snapshot-sync", "data": {"device": "d", "snapshot-file": "f"}})",
        &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(action->kind, BLOCKDEV_ACTION_KIND_BLOCKDEV_SNAPSHOT_SYNC);
    EXPECT_STREQ(action->blockdev_snapshot_sync->snapshot_file, "f");
    zapi_free_BlockdevAction(action);

    // Enumeration members read their value's index in the table.
    StatusInfo *status = read_json(
        visit_type_StatusInfo, R"({"running": true, "singlestep": false, "status": "running"})",
        &error);
    // The text in the JSON comes back as an enumerator, so callers compare numbers and not
    // strings.
    EXPECT_EQ(status->status, RUN_STATE_RUNNING);
    zapi_free_StatusInfo(status);
    TargetInfo *target = read_json(visit_type_TargetInfo, R"({"arch": "m68k"})", &error);
    EXPECT_EQ(target->arch, TARGET_TYPE_M68K);
    zapi_free_TargetInfo(target);
}

TEST(SchemaVisitors, ReadErrorsReachTheCallerAndLeaveNothingBehind)
{
    struct Case {
        const char *json;
        bool strict;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Each one hides its record type by returning a short word for how far the read
        // got.
        std::string (*read)(const char *json, bool strict, std::string *error);
        const char *error;
    };
    // Each reader frees whatever record it got, so the sanitizer sees any leak.
    auto kvm = [](const char *json, bool strict, std::string *error) {
        KvmInfo *info = read_json(visit_type_KvmInfo, json, error, strict);
        // The state is put into words before the record is freed. A structure whose member failed
        // is still handed back, hence "allocated", while a root value of the wrong type gives
        // "none".
        std::string allocated = info != nullptr ? "allocated" : "none";
        zapi_free_KvmInfo(info);
        return allocated;
    };
    auto net = [](const char *json, bool strict, std::string *error) {
        NetClientOptions *options = read_json(visit_type_NetClientOptions, json, error, strict);
        // Three outcomes are told apart: the union was not allocated, it was allocated but its
        // type name was not recognised so that data stayed null, or the member record exists and
        // the error arose inside it.
        std::string allocated = options == nullptr       ? "none"
                                : options->data == nullptr ? "no member"
                                                           : "member";
        zapi_free_NetClientOptions(options);
        return allocated;
    };
    auto vde = [](const char *json, bool strict, std::string *error) {
        NetdevVdeOptions *options = read_json(visit_type_NetdevVdeOptions, json, error, strict);
        zapi_free_NetdevVdeOptions(options);
        return std::string(options != nullptr ? "allocated" : "none");
    };
    auto vnc = [](const char *json, bool strict, std::string *error) {
        VncInfo *info = read_json(visit_type_VncInfo, json, error, strict);
        zapi_free_VncInfo(info);
        return std::string(info != nullptr ? "allocated" : "none");
    };
    auto version = [](const char *json, bool strict, std::string *error) {
        VersionInfo *info = read_json(visit_type_VersionInfo, json, error, strict);
        zapi_free_VersionInfo(info);
        return std::string(info != nullptr ? "allocated" : "none");
    };
    // Adds the expected word to each Case. The port and mode rows lie just outside what uint16_t
    // holds, 0 to 65535: 70000 is too large and -1 too small. They must be refused, not wrapped,
    // since 70000 would otherwise become 4464.
    const struct {
        Case c;
        const char *allocated;
    } cases[] = {
        {{R"({"enabled": true})", false, kvm,
          "Invalid parameter type for 'present', expected: boolean"},
         "allocated"},
        // The first error wins.
        {{R"({"enabled": 1, "present": 2})", false, kvm,
          "Invalid parameter type for 'enabled', expected: boolean"},
         "allocated"},
        {{R"({"enabled": true, "present": true, "extra": 1})", true, kvm,
          "ZMP input object member 'extra' is unexpected"},
         "allocated"},
        {{"[]", false, kvm, "Invalid parameter type for 'null', expected: ZDict"}, "none"},
        {{R"({"type": "foo", "data": {}})", false, net, "Invalid parameter 'foo'"}, "no member"},
        {{R"({"type": "Hubport", "data": {"hubid": 1}})", false, net, "Invalid parameter 'Hubport'"},
         "no member"},
        {{R"({"type": "tap", "data": {"ifname": 7}})", false, net,
          "Invalid parameter type for 'ifname', expected: string"},
         "member"},
        {{R"({"port": 70000})", false, vde, "Parameter 'port' expects uint16_t"}, "allocated"},
        {{R"({"mode": -1})", false, vde, "Parameter 'mode' expects uint16_t"}, "allocated"},
        // A bad list element ends the list; the elements read so far are freed.
        {{R"({"enabled": true, "clients": [{"host": "h", "family": "f", "service": "s"},)"
          R"( {"host": "h"}]})",
          false, vnc, "Invalid parameter type for 'family', expected: string"},
         "allocated"},
        // A failure inside the nested structure, and one after it.
        {{R"({"zorv": {"major": 1, "minor": "2", "micro": 3}, "package": "p"})", false, version,
          "Invalid parameter type for 'minor', expected: integer"},
         "allocated"},
        {{R"({"zorv": {"major": 1, "minor": 2, "micro": 3}})", false, version,
          "Invalid parameter type for 'package', expected: string"},
         "allocated"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.c.json);
        std::string error;
        // This call also frees the record, so each row exercises the release of a partly filled
        // one. The word it returns is a std::string, which makes the comparison one of text and
        // not of addresses.
        EXPECT_EQ(entry.c.read(entry.c.json, entry.c.strict, &error), entry.allocated);
        EXPECT_EQ(error, entry.c.error);
    }
}

TEST(SchemaVisitors, FreeingReleasesEverythingOwned)
{
    // Run under the sanitizer configuration: a leak of any text, record or node fails it.
    std::string error;
    VncInfo *vnc = read_json(visit_type_VncInfo,
                             R"({"enabled": true, "host": "h", "clients": [)" VNC_CLIENT ", "
                                 VNC_CLIENT "]}",
                             &error);
    ASSERT_EQ(error, "");
    ASSERT_NE(vnc->clients, nullptr);
    ASSERT_NE(vnc->clients->next, nullptr);
    // The last text of the second client was read too, so the free below has to walk the whole
    // list and every optional text in it.
    EXPECT_STREQ(vnc->clients->next->value->sasl_username, "s");
    zapi_free_VncInfo(vnc);

    // Built by hand with g_new0 and g_strdup, as a producer of records would.
    VncInfo *built = g_new0(VncInfo, 1);
    built->has_host = true;
    // The free function releases the text, so it must be a heap copy; a string literal assigned
    // here would be freed as if it were one.
    built->host = g_strdup("h");
    built->has_clients = true;
    for (int i = 0; i < 2; i++) {
        VncClientInfoList *node = g_new0(VncClientInfoList, 1);
        node->value = g_new0(VncClientInfo, 1);
        node->value->host = g_strdup("client");
        node->value->family = g_strdup("ipv4");
        node->value->service = g_strdup("1");
        node->value->has_x509_dname = true;
        node->value->x509_dname = g_strdup("dn");
        // New nodes go to the front, which needs no tail pointer. The list ends at the null that
        // clients held at the start.
        node->next = built->clients;
        built->clients = node;
    }
    zapi_free_VncInfo(built);

    // Records, lists and unions all accept null, so callers such as the readers above can free
    // without a check.
    zapi_free_VncInfo(nullptr);
    zapi_free_VncInfoList(nullptr);
    zapi_free_NetClientOptions(nullptr);
}

// Records every visitor operation it receives; type_int fails for one name.
struct RecordingVisitor {
    // Must stay the first member: visit functions pass back a pointer to it, and self turns that
    // same address into the enclosing object.
    Visitor visitor{};
    std::vector<std::string> log;
    std::string fail_int;

    static RecordingVisitor *self(Visitor *v) { return reinterpret_cast<RecordingVisitor *>(v); }
    // A null name shows as "-" and an empty one as nothing. Nested structures are started with an
    // empty kind, which is why their log entries have two spaces, as in "struct  zorv".
    static std::string show(const char *name) { return name ? name : "-"; }

    RecordingVisitor()
    {
        // The operations are plain function pointers, so these lambdas can capture nothing and
        // reach the log through self(v). This one allocates no record, so a null record stays
        // null, and the walker has to cope with that.
        visitor.start_struct = [](Visitor *v, void **obj, const char *kind, const char *name,
                                  size_t size, Error **) {
            // Records the shape of the call as well as the names. A top-level record passes its
            // size and, where there is one, its slot; a structure embedded in another is started
            // with neither.
            self(v)->log.push_back("struct " + show(kind) + " " + show(name) +
                                   (size != 0 ? " sized" : "") + (obj ? " slot" : ""));
        };
        visitor.end_struct = [](Visitor *v, Error **) { self(v)->log.push_back("end"); };
        visitor.start_list = [](Visitor *v, const char *name, Error **) {
            self(v)->log.push_back("list " + show(name));
        };
        // Returning null ends a list walk at once, so no element is ever visited.
        visitor.next_list = [](Visitor *, VisitListNode **, Error **) -> VisitListNode * {
            return nullptr;
        };
        visitor.end_list = [](Visitor *v, Error **) { self(v)->log.push_back("end list"); };
        visitor.type_enum = [](Visitor *v, int *, const char *const *, const char *kind,
                               const char *name, Error **) {
            self(v)->log.push_back("enum " + show(kind) + " " + show(name));
        };
        visitor.type_int = [](Visitor *v, int64_t *obj, const char *name, Error **errp) {
            // The entry is logged before the failure is raised, so the failing member is itself
            // the last one its structure logs before the error rules take effect.
            self(v)->log.push_back(std::string("int ") + show(name) + (obj ? "" : " no field"));
            if (self(v)->fail_int == show(name))
                error_set(errp, GenericError, "failed %s", name);
        };
        visitor.type_bool = [](Visitor *v, bool *, const char *name, Error **) {
            self(v)->log.push_back("bool " + show(name));
        };
        visitor.type_str = [](Visitor *v, char **, const char *name, Error **) {
            self(v)->log.push_back("str " + show(name));
        };
        visitor.type_number = [](Visitor *, double *, const char *, Error **) {};
        // The flag is left alone, so the record's own has_ fields decide whether the optional
        // member is visited next.
        visitor.start_optional = [](Visitor *v, bool *present, const char *name, Error **) {
            self(v)->log.push_back("optional " + show(name) + (present ? "" : " no flag"));
        };
    }
};

TEST(SchemaVisitors, WalksFollowTheMemberOrderAndErrorRules)
{
    using Log = std::vector<std::string>;
    {
        // Without an object slot every member is walked with no field.
        RecordingVisitor rv;
        Error *err = nullptr;
        visit_type_VersionInfo(&rv.visitor, nullptr, "v", &err);
        // The first "end" closes zorv and the second VersionInfo. The missing " slot" and the "no
        // field" marks show that no address was computed from the null object.
        EXPECT_EQ(rv.log, (Log{"struct VersionInfo v sized", "struct  zorv", "int major no field",
                               "int minor no field", "int micro no field", "end", "str package",
                               "end"}));
        EXPECT_EQ(err, nullptr);
    }
    {
        // An absent record is only started and ended.
        RecordingVisitor rv;
        PciDeviceInfo *absent = nullptr;
        // The slot exists but holds null, so there is a place to log and no record to walk. The
        // null error pointer must be accepted too.
        visit_type_PciDeviceInfo(&rv.visitor, &absent, "p", nullptr);
        NetClientOptions *absent_union = nullptr;
        visit_type_NetClientOptions(&rv.visitor, &absent_union, "o", nullptr);
        EXPECT_EQ(rv.log, (Log{"struct PciDeviceInfo p sized slot", "end",
                               "struct NetClientOptions o sized slot", "end"}));
    }
    {
        // After "function" fails the nested structures are still walked with
        // their own error, the later members are not, the structure is ended,
        // and the first error is the one reported.
        RecordingVisitor rv;
        rv.fail_int = "function";
        PciDeviceInfo record{};
        // With the flag set, irq would be visited if the walk got that far, so its absence from
        // the logs below is due to the error alone.
        record.has_irq = true;
        PciDeviceInfo *slot = &record;
        Error *err = nullptr;
        visit_type_PciDeviceInfo(&rv.visitor, &slot, nullptr, &err);
        // The two embedded structures appear in full after the failure, each with its own "end".
        // What follows them in the record, from "optional irq" onward, is missing, and the last
        // "end" closes PciDeviceInfo itself.
        EXPECT_EQ(rv.log, (Log{"struct PciDeviceInfo - sized slot", "int bus", "int slot",
                               "int function", "struct  class_info", "optional desc",
                               "int class", "end", "struct  id", "int device", "int vendor",
                               "end", "end"}));
        // Also sets err back to null, without which the next visit would stop before it started.
        EXPECT_EQ(take_message(err), "failed function");

        rv.log.clear();
        // Now the failure arises inside class_info. It has to travel out to the caller's error,
        // and the outer structure must still be ended.
        rv.fail_int = "class";
        visit_type_PciDeviceInfo(&rv.visitor, &slot, nullptr, &err);
        EXPECT_EQ(take_message(err), "failed class");
        EXPECT_EQ(rv.log.back(), "end");
        EXPECT_EQ(std::count(rv.log.begin(), rv.log.end(), "int irq"), 0);

        // An error already set stops the walk before it starts.
        rv.log.clear();
        error_set(&err, GenericError, "earlier");
        visit_type_PciDeviceInfo(&rv.visitor, &slot, nullptr, &err);
        // Passing a null list slot works here because the error is tested before the slot is
        // looked at.
        visit_type_PciDeviceInfoList(&rv.visitor, nullptr, nullptr, &err);
        EXPECT_TRUE(rv.log.empty());
        // The earlier error is neither replaced nor freed by the two calls.
        EXPECT_EQ(take_message(err), "earlier");
    }
}

TEST(SchemaVisitors, OptionGroupsReadFlatRecords)
{
    // The two hostfwd options are separated by another option on purpose: they must be gathered
    // into one list, in the order given. All options sit at one level, although the record they
    // fill is nested.
    const ZorvOpt opts[] = {{"type", "user"}, {"hostfwd", "tcp::1-:2"}, {"restrict", "on"},
                            {"hostfwd", "tcp::3-:4"}, {"hostname", "guest"}};
    // The third field is the number of options in the array and must be changed with it.
    const ZorvOpts group{"net0", opts, 5};
    OptsVisitor *ov = opts_visitor_new(&group);
    Netdev *netdev = nullptr;
    Error *err = nullptr;
    visit_type_Netdev(opts_get_visitor(ov), &netdev, nullptr, &err);
    // The visitor can go before the record is examined, because the record owns copies of what was
    // read.
    opts_visitor_cleanup(ov);
    ASSERT_EQ(take_message(err), "");
    // The id comes from the name of the group, not from one of its options.
    EXPECT_STREQ(netdev->id, "net0");
    // The "type" option picks the kind, and the remaining options then fill the record of that
    // kind.
    ASSERT_EQ(netdev->opts->kind, NET_CLIENT_OPTIONS_KIND_USER);
    NetdevUserOptions *user = netdev->opts->user;
    EXPECT_TRUE(user->has_restrict);
    EXPECT_TRUE(user->restrict);
    EXPECT_STREQ(user->hostname, "guest");
    ASSERT_TRUE(user->has_hostfwd);
    ASSERT_NE(user->hostfwd, nullptr);
    // Each plain option value is wrapped in a String record, since the list holds records and not
    // bare texts.
    EXPECT_STREQ(user->hostfwd->value->str, "tcp::1-:2");
    ASSERT_NE(user->hostfwd->next, nullptr);
    EXPECT_STREQ(user->hostfwd->next->value->str, "tcp::3-:4");
    EXPECT_EQ(user->hostfwd->next->next, nullptr);
    EXPECT_FALSE(user->has_guestfwd);
    zapi_free_Netdev(netdev);

    const ZorvOpt tap_opts[] = {{"type", "tap"}, {"sndbuf", "1k"}, {"vhost", "off"},
                                {"bogus", "1"}};
    const ZorvOpts tap_group{"t", tap_opts, 4};
    ov = opts_visitor_new(&tap_group);
    netdev = nullptr;
    // err can be used again because take_message emptied it above.
    visit_type_Netdev(opts_get_visitor(ov), &netdev, nullptr, &err);
    opts_visitor_cleanup(ov);
    // An option that no member asked for is an error, yet the members that were read remain. The
    // record therefore exists and has to be freed in spite of the error.
    EXPECT_EQ(take_message(err), "Invalid parameter 'bogus'");
    ASSERT_NE(netdev, nullptr);
    EXPECT_TRUE(netdev->opts->tap->has_sndbuf);
    // Sizes in options accept a suffix: "1k" is 1 * 1024.
    EXPECT_EQ(netdev->opts->tap->sndbuf, 1024u);
    EXPECT_TRUE(netdev->opts->tap->has_vhost);
    // "off" sets the flag and clears the value, which a reader must be able to tell from an option
    // that was not given.
    EXPECT_FALSE(netdev->opts->tap->vhost);
    zapi_free_Netdev(netdev);
}

} // namespace
