/*
 * Drives the code generator end to end on one shared Harness, using global op buffers and a global
 * context. init() comes first and registers the globals, emits the prologue and starts a block. A
 * test then emits ops, compile() closes the stream and generates code, and run() enters it through
 * the prologue. Each compile() writes to the start of the same code area, replacing the previous
 * block. disassemble() turns the bytes into normalised text for comparison.
 */
#include "tests/tcg/harness.h"

#include <dis-asm.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace tcgtest {

namespace {
alignas(4096) uint8_t code_area[1 << 20];
alignas(4096) uint8_t guest_area[GUEST_MEM_SIZE + 4096];

void make_executable(void *p, size_t n)
{
    // mprotect works on whole pages, so the range is widened: with 4096-byte pages, p = 0x5010 and
    // n = 0x20 give 0x5000 to 0x6000.
    auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t start = uintptr_t(p) & ~(page - 1);
    uintptr_t end = (uintptr_t(p) + n + page - 1) & ~(page - 1);
    mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ | PROT_WRITE | PROT_EXEC);
}
} // namespace

Harness &harness()
{
    static Harness h;
    return h;
}

// Never called: the probe of the tests finds no block.
static uintptr_t probe_fallback_unused(void *) { return 0; }

const uint64_t harness_empty_block[2] = {~uint64_t{0}, 0};

void Harness::init(bool high_guest_base, int pinned, int homed)
{
    static bool made_executable = false;
    static uint8_t *low_guest_area;
    if (!made_executable) {
        make_executable(code_gen_prologue, sizeof code_gen_prologue);
        make_executable(code_area, sizeof code_area);
        // MAP_32BIT asks for an address in the low 2 GB. If that fails, init() uses guest_area
        // even when no high base was requested.
        void *p = mmap(nullptr, GUEST_MEM_SIZE + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                       -1, 0);
        low_guest_area = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        made_executable = true;
    }
    code = code_area;
    code_size = sizeof code_area;
    guest_mem = high_guest_base || !low_guest_area ? guest_area : low_guest_area;
    codegen_context_init(&tcg_ctx);
    env = global_reg_new_i64(TCG_AREG0, "env");
    // Static, so the name pointers handed to the globals stay valid after init() returns.
    static char names[N_G32 + N_G64][8];
    for (int i = 0; i < N_G32; i++) {
        snprintf(names[i], sizeof names[i], "G%d", i);
        g32[i] = global_mem_new_i32(TCG_AREG0, offsetof(HarnessEnv, g32) + 4 * i, names[i]);
    }
    for (int i = 0; i < N_G64; i++) {
        snprintf(names[N_G32 + i], sizeof names[0], "W%d", i);
        g64[i] = global_mem_new_i64(TCG_AREG0, offsetof(HarnessEnv, g64) + 8 * i, names[N_G32 + i]);
    }
    // The jump-cache probe finds no block: it always leaves with 0.
    tcg_lookup_probe.cache_offset = offsetof(HarnessEnv, no_block);
    // A zero multiplier sends every pc to the same slot, the no_block field.
    tcg_lookup_probe.hash_multiplier = 0;
    tcg_lookup_probe.hash_shift = 0;
    tcg_lookup_probe.flag_slot = [](uint64_t) { return 0u; };
    static const int32_t no_fallback = 0;
    tcg_lookup_probe.use_fallback = &no_fallback;
    tcg_lookup_probe.fallback = reinterpret_cast<const void *>(probe_fallback_unused);
    // The two groups are consecutive: pinned = 2 and homed = 3 select G0-G1 and G2-G4. Their sum
    // must not exceed N_G32, nor either count its array.
    int pinned_globals[TCG_MAX_PINNED];
    for (int i = 0; i < pinned; i++)
        pinned_globals[i] = g32[i].index;
    pinned_globals_request(&tcg_ctx, pinned_globals, pinned);
    int homed_globals[TCG_MAX_HOMED];
    for (int i = 0; i < homed; i++)
        homed_globals[i] = g32[pinned + i].index;
    homed_globals_request(&tcg_ctx, homed_globals, homed);
    // Comes after both requests, because the prologue assigns the pinned registers.
    codegen_prologue(&tcg_ctx, uintptr_t(guest_mem));
    codegen_block_start(&tcg_ctx);
}

int Harness::compile()
{
    *gen_opc_ptr = INDEX_op_end;
    tcg_ctx.code_end = code + code_size;
    return codegen_generate(&tcg_ctx, code);
}

void Harness::restore_stream(const OpStream &stream)
{
    // Copies back ops and parameters, then clears label and frame state left by the previous
    // generation. Temps and label numbers stay allocated, since the stream refers to them by
    // index.
    std::copy(stream.ops.begin(), stream.ops.end(), gen_opc_buf);
    std::copy(stream.params.begin(), stream.params.end(), gen_opparam_buf);
    gen_opc_ptr = gen_opc_buf + stream.ops.size();
    gen_opparam_ptr = gen_opparam_buf + stream.params.size();
    *gen_opc_ptr = INDEX_op_end;
    for (int i = 0; i < tcg_ctx.label_count; i++)
        tcg_ctx.labels[i] = TcgLabel{};
    tcg_ctx.frame_cursor = tcg_ctx.frame_start;
}

uintptr_t Harness::run(HarnessEnv *e) const
{
    auto entry = reinterpret_cast<TcgPrologueEntry>(reinterpret_cast<void *>(code_gen_prologue));
    return entry(e, code);
}

OpStream OpStream::capture()
{
    OpStream s;
    // The end marker is excluded because compile() writes it without advancing gen_opc_ptr.
    s.ops.assign(gen_opc_buf, gen_opc_ptr);
    s.params.assign(gen_opparam_buf, gen_opparam_ptr);
    return s;
}

namespace {
struct DisasmText {
    std::string line;
};

int text_printf(void *stream, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    static_cast<DisasmText *>(stream)->line += buf;
    return n;
}

int styled_printf(void *stream, enum disassembler_style, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    static_cast<DisasmText *>(stream)->line += buf;
    return n;
}

void no_address(bfd_vma addr, struct disassemble_info *info)
{
    char buf[32];
    // With buffer_vma at 0, a branch target prints as its offset in the block, independent of
    // where the code was loaded.
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)addr);
    static_cast<DisasmText *>(info->stream)->line += buf;
}
} // namespace

std::vector<std::string> disassemble(const uint8_t *code, size_t size, std::vector<size_t> *offsets)
{
    std::vector<std::string> out;
    DisasmText text;
    disassemble_info info;
    init_disassemble_info(&info, &text, text_printf, styled_printf);
    info.arch = bfd_arch_i386;
    info.mach = bfd_mach_x86_64;
    info.endian = BFD_ENDIAN_LITTLE;
    info.buffer = const_cast<bfd_byte *>(code);
    info.buffer_length = size;
    info.buffer_vma = 0;
    info.print_address_func = no_address;
    disassemble_init_for_target(&info);
    disassembler_ftype print = disassembler(bfd_arch_i386, false, bfd_mach_x86_64, nullptr);
    size_t pc = 0;
    while (pc < size) {
        text.line.clear();
        // Returns the bytes consumed; zero or less ends the listing early, keeping the lines
        // decoded so far.
        int n = print(bfd_vma(pc), &info);
        if (n <= 0)
            break;
        // Collapse runs of blanks so that comparisons do not depend on padding.
        std::string l;
        for (char c : text.line) {
            if (c == '\t')
                c = ' ';
            if (c == ' ' && (l.empty() || l.back() == ' '))
                continue;
            l += c;
        }
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out.push_back(l);
        // Appended without clearing, so the vector must arrive empty for its indices to match the
        // lines.
        if (offsets)
            offsets->push_back(pc);
        pc += size_t(n);
    }
    return out;
}

} // namespace tcgtest
