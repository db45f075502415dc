// libopcodes glue for the in_asm and out_asm log items. libopcodes (with the
// libbfd it needs) is large and costly to relocate, so it is loaded on the first
// disassembly rather than at every start.
#define PACKAGE "zorv-m68k"
// The libbfd header that dis-asm.h includes stops the build when neither PACKAGE nor
// PACKAGE_VERSION is defined, so these come before it.
#define PACKAGE_VERSION "1"
#include <dis-asm.h>

#include "engine/log-disassembly.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/execution-loop.h"
#include "engine/page-table.h"

extern "C" {
// Head of the list that symbol_lookup walks; null while no image is on it.
ImageSymbols *syminfos;
}

// The callbacks below are written with uint64_t and uint8_t and cast to libopcodes' types, which
// relies on these sizes.
static_assert(sizeof(bfd_vma) == sizeof(uint64_t) && sizeof(bfd_byte) == 1);

extern "C" const char *symbol_lookup(uint32_t address)
{
    for (ImageSymbols *image = syminfos; image; image = image->next) {
        const char *name = image->lookup(image, address);
        // An empty name counts as no match, so the search goes on to the next image; the first
        // non-empty name wins.
        if (name && name[0])
            return name;
    }
    return "";
}

extern "C" int disas_read_guest_memory(uint64_t address, uint8_t *buffer, unsigned int length,
                                       disassemble_info *info)
{
    // guest_memory_rw checks the page flags first, so an unmapped address comes back as status 5,
    // which disas_memory_error prints as out of bounds, and not as a host fault.
    if (guest_memory_rw(current_cpu, static_cast<uint32_t>(address), buffer, length, 0) != 0)
        return 5;
    return 0;
}

extern "C" int disas_read_host_buffer(uint64_t address, uint8_t *buffer, unsigned int length,
                                      disassemble_info *info)
{
    // Comparing length with buffer_length first keeps the last subtraction from wrapping. With a
    // 10-byte buffer and length 4, offset 6 passes and offset 7 is refused.
    if (address < info->buffer_vma || length > info->buffer_length ||
        address - info->buffer_vma > info->buffer_length - length)
        return 5;
    memcpy(buffer, info->buffer + (address - info->buffer_vma), length);
    return 0;
}

extern "C" void disas_memory_error(int status, uint64_t address, disassemble_info *info)
{
    if (status == 5)
        info->fprintf_func(info->stream, "Address 0x%lx is out of bounds.\n",
                           static_cast<unsigned long>(address));
    else
        info->fprintf_func(info->stream, "Unknown error %d\n", status);
}

static void disas_print_address(uint64_t address, disassemble_info *info)
{
    // Prints the bare number; symbol_lookup is not consulted.
    info->fprintf_func(info->stream, "0x%lx", static_cast<unsigned long>(address));
}

extern "C" void disas_print_address_guest(uint64_t address, disassemble_info *info)
{
    disas_print_address(address, info);
}

extern "C" void disas_print_address_host(uint64_t address, disassemble_info *info)
{
    disas_print_address(address, info);
}

extern "C" void disas_print_address_spare(uint64_t address, disassemble_info *info)
{
    disas_print_address(address, info);
}

extern "C" int disas_symbol_at_address(uint64_t address, disassemble_info *info)
{
    return 1;
}

// The x86 printer of this libopcodes prints through the styled function; the
// log has no styles.
static int disas_fprintf_styled(void *stream, enum disassembler_style style,
                                const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // stream is the FILE that disas_info_init passed to init_info. The style is dropped and the
    // character count returned, as fprintf does.
    int n = vfprintf(static_cast<FILE *>(stream), format, ap);
    va_end(ap);
    return n;
}

namespace {

// The libopcodes entry points the log uses.
struct Opcodes {
    // The types come from the declarations in dis-asm.h; decltype does not evaluate its operand,
    // so this adds no link-time need for the library.
    decltype(&init_disassemble_info) init_info;
    decltype(&disassemble_init_for_target) init_target;
    decltype(&disassembler) select;
};

// Loads library and takes its entry points; false with the reason in why when
// it cannot.
bool opcodes_load(const char *library, Opcodes *opcodes, char *why, size_t why_size)
{
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a disassembly. RTLD_LOCAL keeps the library's symbols from resolving references in
    // libraries loaded later.
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        snprintf(why, why_size, "%s", dlerror());
        return false;
    }
    // The order matters: entry[0] to entry[2] are assigned by position below.
    static constexpr const char *names[] = {"init_disassemble_info",
                                            "disassemble_init_for_target", "disassembler"};
    void *entry[std::size(names)];
    for (size_t i = 0; i < std::size(names); i++) {
        entry[i] = dlsym(handle, names[i]);
        if (!entry[i]) {
            snprintf(why, why_size, "%s has no %s", library, names[i]);
            // Closed only on failure. After success the handle stays open for good, because the
            // entry points lie inside the library.
            dlclose(handle);
            return false;
        }
    }
    opcodes->init_info = reinterpret_cast<decltype(opcodes->init_info)>(entry[0]);
    opcodes->init_target = reinterpret_cast<decltype(opcodes->init_target)>(entry[1]);
    opcodes->select = reinterpret_cast<decltype(opcodes->select)>(entry[2]);
    return true;
}

struct OpcodesLoad {
    Opcodes opcodes;
    bool loaded;
};

// libopcodes, loaded on the first call: by its SONAME, else by the file the
// build found. When neither loads, the first caller's stream and standard error
// say why once, and the log goes on without disassembly (null).
const Opcodes *opcodes_for_log(FILE *stream)
{
    // A function-local static: the load runs once, and threads arriving meanwhile wait for it. A
    // failure is kept too, so later calls neither retry nor print again.
    static const OpcodesLoad load = [stream] {
        OpcodesLoad l{};
        char why[512];
        // The file is tried only if the SONAME fails, and its failure then overwrites why, so the
        // message gives the second reason.
        l.loaded = opcodes_load(ZORV_OPCODES_SONAME, &l.opcodes, why, sizeof why) ||
                   opcodes_load(ZORV_OPCODES_FILE, &l.opcodes, why, sizeof why);
        if (!l.loaded) {
            static constexpr const char *format =
                "zorv-m68k: cannot load the disassembler " ZORV_OPCODES_SONAME
                " (%s); the log has no disassembly\n";
            fprintf(stderr, format, why);
            if (stream)
                fprintf(stream, format, why);
        }
        return l;
    }();
    return load.loaded ? &load.opcodes : nullptr;
}

} // namespace

extern "C" const char *disassembler_try_load(const char *library)
{
    // The returned reason lives in this one buffer, so the next failing call overwrites it.
    static char why[512];
    Opcodes opcodes;
    return opcodes_load(library, &opcodes, why, sizeof why) ? nullptr : why;
}

static void disas_info_init(const Opcodes *opcodes, disassemble_info *info, FILE *stream)
{
    memset(info, 0, sizeof *info);
    // init_info fills in libopcodes' defaults, so callbacks and buffer fields have to be set after
    // it, here and in the callers.
    opcodes->init_info(info, stream, reinterpret_cast<fprintf_ftype>(fprintf),
                       disas_fprintf_styled);
    info->memory_error_func = reinterpret_cast<decltype(info->memory_error_func)>(
        disas_memory_error);
    // symbol_at_address_func stays libopcodes' own: in this libopcodes it returns
    // a symbol pointer, so an answer of 1 would be a wild pointer; the default
    // answers "no symbol" (the log prints bare addresses either way).
}

extern "C" void log_guest_disassembly(FILE *stream, uint32_t address, uint32_t length, int flags)
{
    const Opcodes *opcodes = opcodes_for_log(stream);
    if (!opcodes)
        return;
    disassemble_info info;
    disas_info_init(opcodes, &info, stream);
    info.read_memory_func = reinterpret_cast<decltype(info.read_memory_func)>(
        disas_read_guest_memory);
    info.print_address_func = reinterpret_cast<decltype(info.print_address_func)>(
        disas_print_address_guest);
    info.buffer_vma = address;
    info.buffer_length = length;
    info.endian = BFD_ENDIAN_BIG;
    info.arch = bfd_arch_m68k;
    // Picks the target's settings from info.arch, so the architecture must be set before this
    // call.
    opcodes->init_target(&info);
    disassembler_ftype print = opcodes->select(bfd_arch_m68k, true, 0, nullptr);
    while (length > 0) {
        fprintf(stream, "0x%08x:  ", address);
        // Returns the number of bytes the instruction took, or a negative value when it could not
        // be read, which ends the listing.
        int count = print(address, &info);
        fprintf(stream, "\n");
        if (count < 0)
            break;
        // An instruction longer than what is left stops the loop; otherwise the unsigned length
        // would wrap: 2 left minus 4 gives 4294967294.
        if (static_cast<uint32_t>(count) > length) {
            fprintf(stream, "Disassembler disagrees with translator over instruction decoding\n");
            fprintf(stream, "Please report this to zorv-devel@lists.zorv.org\n");
            break;
        }
        address += static_cast<uint32_t>(count);
        length -= static_cast<uint32_t>(count);
    }
}

extern "C" void log_host_disassembly(FILE *stream, const void *code, size_t length)
{
    const Opcodes *opcodes = opcodes_for_log(stream);
    if (!opcodes)
        return;
    disassemble_info info;
    disas_info_init(opcodes, &info, stream);
    info.read_memory_func = reinterpret_cast<decltype(info.read_memory_func)>(
        disas_read_host_buffer);
    info.print_address_func = reinterpret_cast<decltype(info.print_address_func)>(
        disas_print_address_host);
    uintptr_t address = reinterpret_cast<uintptr_t>(code);
    // The field is not const, hence the cast; disas_read_host_buffer only copies from it.
    info.buffer = static_cast<bfd_byte *>(const_cast<void *>(code));
    // Using the code's real address makes the printed addresses and branch targets match those in
    // the running process.
    info.buffer_vma = address;
    info.buffer_length = length;
    info.endian = BFD_ENDIAN_LITTLE;
    info.arch = bfd_arch_i386;
    // Selects 64-bit decoding; bfd_arch_i386 covers the 32-bit forms as well. The select call
    // below names the same machine.
    info.mach = bfd_mach_x86_64;
    opcodes->init_target(&info);
    disassembler_ftype print = opcodes->select(bfd_arch_i386, false, bfd_mach_x86_64, nullptr);
    while (length > 0) {
        fprintf(stream, "0x%08lx:  ", static_cast<unsigned long>(address));
        int count = print(address, &info);
        fprintf(stream, "\n");
        if (count < 0)
            break;
        address += static_cast<size_t>(count);
        // Clamped so that length cannot wrap: with 3 bytes left and a count of 5 it becomes 0 and
        // the loop ends.
        length -= static_cast<size_t>(count) > length ? length : static_cast<size_t>(count);
    }
}

extern "C" uint64_t disas_read_u64(const uint8_t *p)
{
    // The low word comes first in memory. Reading by bytes, here and below, works at any alignment
    // and on any host byte order.
    return static_cast<uint64_t>(disas_read_u32_le(p)) |
           (static_cast<uint64_t>(disas_read_u32_le(p + 4)) << 32);
}

extern "C" uint32_t disas_read_u32_le(const uint8_t *p)
{
    // Bytes 78 56 34 12 (hex) give 0x12345678. The top byte is cast because it would otherwise be
    // shifted as a signed int, into the sign bit when it is 0x80 or more.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

extern "C" uint16_t disas_read_u16_le(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

extern "C" uint32_t disas_read_u32_be(const uint8_t *p)
{
    // The reverse order: bytes 12 34 56 78 (hex) give 0x12345678, again with the top byte cast
    // before the shift.
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

extern "C" uint16_t disas_read_u16_be(const uint8_t *p)
{
    // Bytes 12 34 (hex) give 0x1234, where disas_read_u16_le gives 0x3412.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
