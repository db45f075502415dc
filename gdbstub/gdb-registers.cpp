// Register numbering, the per-CPU extra register sets, the built-in XML
// feature documents and the target description assembled from them.
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "engine/cpu-registry.h"
#include "gdbstub/gdbstub-internal.h"
#include "guest-m68k/cpu.h"
#include "util/string-helpers.h"

// Registers the g and G packets cover: the core ones, and the first CPU's
// register sets once they are numbered as expected.
int gdb_num_g_regs = GDB_CORE_REGISTERS;
// Set by any target-description read; p and P are served only after one.
int gdb_has_xml;

namespace {

constexpr int TARGET_XML_SIZE = 1024;
// An empty string means not built yet; assembled_target_xml fills it on the first request and
// reuses it from then on.
char target_xml[TARGET_XML_SIZE];

#define XML_HEADER "<?xml version=\"1.0\"?>\n<!DOCTYPE feature SYSTEM \"gdb-target.dtd\">\n"

// The order of the registers here sets the numbers the debugger uses, so it must match
// core_register: d0 to d7 are 0 to 7, a0 to sp are 8 to 15, ps is 16 and pc 17.
constexpr char cf_core_xml[] =
    XML_HEADER
    "<feature name=\"org.gnu.gdb.coldfire.core\">\n"
    "  <reg name=\"d0\" bitsize=\"32\"/>\n"
    "  <reg name=\"d1\" bitsize=\"32\"/>\n"
    "  <reg name=\"d2\" bitsize=\"32\"/>\n"
    "  <reg name=\"d3\" bitsize=\"32\"/>\n"
    "  <reg name=\"d4\" bitsize=\"32\"/>\n"
    "  <reg name=\"d5\" bitsize=\"32\"/>\n"
    "  <reg name=\"d6\" bitsize=\"32\"/>\n"
    "  <reg name=\"d7\" bitsize=\"32\"/>\n"
    "  <reg name=\"a0\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"a1\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"a2\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"a3\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"a4\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"a5\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"fp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "  <reg name=\"ps\" bitsize=\"32\"/>\n"
    "  <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "</feature>\n";

// The "," after fpstatus is part of the document as it has always been sent.
constexpr char cf_fp_xml[] =
    XML_HEADER
    "<feature name=\"org.gnu.gdb.coldfire.fp\">\n"
    "  <reg name=\"fp0\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp1\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp2\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp3\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp4\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp5\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp6\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fp7\" bitsize=\"64\" type=\"float\" group=\"float\"/>\n"
    "  <reg name=\"fpcontrol\" bitsize=\"32\" group=\"float\"/>\n"
    "  <reg name=\"fpstatus\" bitsize=\"32\" group=\"float\"/>,\n"
    "  <reg name=\"fpiaddr\" bitsize=\"32\" type=\"code_ptr\" group=\"float\"/>\n"
    "</feature>\n";

#undef XML_HEADER

// Register values travel with the most significant byte first, whatever the host's byte order:
// 0x12345678 is stored as 12 34 56 78.
void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t load_be32(const uint8_t *p)
{
    // Each byte is widened before it is shifted; as a plain int, a first byte of 0x80 or more
    // would be shifted into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The core register n (0..17) of env, or null.
uint32_t *core_register(M68kCpuState *env, int n)
{
    if (n >= 0 && n < 8)
        return &env->dregs[n];
    // Address registers follow the data registers, so 14 (fp) is aregs[6] and 15 (sp) is aregs[7].
    if (n >= 8 && n < 16)
        return &env->aregs[n - 8];
    if (n == 16)
        return &env->SR; // outside the execution loop SR holds the condition codes
    if (n == 17)
        return &env->PC;
    return nullptr;
}

GdbRegisterSet *register_set_of(M68kCpuState *env, int n)
{
    for (GdbRegisterSet *r = env->debug_register_sets; r; r = r->next) {
        // The upper bound is exclusive: a set with base 18 and 11 registers answers for 18 to 28.
        if (n >= r->base_reg && n < r->base_reg + r->num_regs)
            return r;
    }
    return nullptr;
}

const char *assembled_target_xml()
{
    // Built once and then kept, so register sets added after the first request do not appear. They
    // must be registered before a debugger reads the description.
    if (target_xml[0] == '\0') {
        snprintf(target_xml, sizeof target_xml,
                 "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
                 "<target><xi:include href=\"%s\"/>",
                 "cf-core.xml");
        // The first CPU stands for all of them in the description. Without any CPU the document
        // lists the core registers alone.
        for (GdbRegisterSet *r = first_cpu ? first_cpu->debug_register_sets : nullptr; r;
             r = r->next) {
            bounded_strcat(target_xml, sizeof target_xml, "<xi:include href=\"");
            bounded_strcat(target_xml, sizeof target_xml, r->xml_name);
            bounded_strcat(target_xml, sizeof target_xml, "\"/>");
        }
        bounded_strcat(target_xml, sizeof target_xml, "</target>");
    }
    return target_xml;
}

} // namespace

// Documents by name, ended by a null name that stops the search in gdb_target_document. A register
// set's xml_name has to match an entry here, or the include in the target description cannot be
// fetched.
extern "C" const char *const xml_builtin[][2] = {
    {"cf-core.xml", cf_core_xml},
    {"cf-fp.xml", cf_fp_xml},
    {nullptr, nullptr},
};

// Returns the number of bytes stored in buf, or 0 when no register has this number; the packet
// code relies on both.
extern "C" int gdb_read_guest_register(M68kCpuState *env, uint8_t *buf, int n)
{
    if (uint32_t *reg = core_register(env, n)) {
        store_be32(buf, *reg);
        return 4;
    }
    GdbRegisterSet *r = register_set_of(env, n);
    // Accessors count from the start of their own set: register 20 in a set with base 18 is passed
    // as 2.
    return r ? r->read_register(env, buf, n - r->base_reg) : 0;
}

extern "C" int gdb_write_guest_register(M68kCpuState *env, uint8_t *buf, int n)
{
    // Stored straight into the CPU state, and 4 reported, so packet_write_registers can advance to
    // the next register's bytes.
    if (uint32_t *reg = core_register(env, n)) {
        *reg = load_be32(buf);
        return 4;
    }
    GdbRegisterSet *r = register_set_of(env, n);
    return r ? r->write_register(env, buf, n - r->base_reg) : 0;
}

extern "C" void gdb_add_register_set(M68kCpuState *env, GdbRegisterAccessor read_register,
                                     GdbRegisterAccessor write_register, int num_regs,
                                     const char *xml_name, int expected_first)
{
    int base = GDB_CORE_REGISTERS;
    GdbRegisterSet **link = &env->debug_register_sets;
    for (; *link; link = &(*link)->next) {
        // A set already present under this name keeps its place and numbers, so adding it again
        // changes nothing. The names are compared by content, not by pointer.
        if (strcmp((*link)->xml_name, xml_name) == 0)
            return;
        // When the loop ends, base is the first free number and link the address of the null
        // pointer that ends the list, so the new set is appended in the same way to an empty list
        // or a filled one.
        base += (*link)->num_regs;
    }
    auto *r = g_new0(GdbRegisterSet, 1);
    r->base_reg = base;
    r->num_regs = num_regs;
    r->read_register = read_register;
    r->write_register = write_register;
    // The name is not copied and must stay valid as long as the set does.
    r->xml_name = xml_name;
    *link = r;
    // 0 means the caller expects no particular number, and g and G are not extended. On a match at
    // base 18 with 11 registers, they now cover 29. On a mismatch the set stays linked and
    // reachable by number, but g and G keep their old range.
    if (expected_first != 0) {
        if (expected_first != base)
            fprintf(stderr, "Error: Bad gdb register numbering for '%s'\nExpected %d got %d\n",
                    xml_name, expected_first, base);
        else
            gdb_num_g_regs = base + num_regs;
    }
}

extern "C" void gdb_add_cpu_register_sets(M68kCpuState *env)
{
    for (const M68kDebugRegisterSet *r = m68k_debug_register_sets; r->xml_name; r++) {
        // A set is added when the CPU has each feature bit it asks for. Numbers are handed out in
        // table order, so moving an entry changes the numbering of the sets after it.
        if ((env->features & r->features) == r->features)
            gdb_add_register_set(env, r->read_register, r->write_register, r->count, r->xml_name,
                                 r->first_number);
    }
}

extern "C" const char *gdb_target_document(const char *annex, size_t annex_length)
{
    // The annex points into the packet and is not ended by a NUL, so no more than its own length
    // is compared. Eleven characters take in the NUL of "target.xml", which makes a longer name
    // with the same beginning fail; a shorter leading part is accepted.
    size_t compared = annex_length < 11 ? annex_length : 11;
    if (annex_length == 0 || strncmp(annex, "target.xml", compared) == 0)
        return assembled_target_xml();
    for (int i = 0; xml_builtin[i][0]; i++) {
        // Equal lengths are required first, which keeps memcmp within both strings and stops a
        // mere prefix from matching.
        if (strlen(xml_builtin[i][0]) == annex_length &&
            memcmp(xml_builtin[i][0], annex, annex_length) == 0)
            return xml_builtin[i][1];
    }
    return nullptr;
}
