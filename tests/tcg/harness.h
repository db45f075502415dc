// Op-stream harness: builds ops into the real buffers, compiles them into an
// executable buffer and runs them through the real prologue with an env record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tcg/tcg-op.h"

namespace tcgtest {

constexpr int N_G32 = 12;
constexpr int N_G64 = 6;

// The CPU-state record of the tests: globals, then a scratch area for host
// loads and stores.
struct HarnessEnv {
    uint32_t g32[N_G32];
    uint64_t g64[N_G64];
    uint8_t mem[256];
    uint64_t calls;
    uint64_t requests; // tested at each pass through a loop head
    uint32_t head_pc;  // set when a loop head leaves the block
    uint64_t no_block; // the jump-cache probe's only entry: harness_empty_block
};

// What the probe's entry points to: a record whose key matches no pc.
extern const uint64_t harness_empty_block[2];

constexpr size_t GUEST_MEM_SIZE = 4096;

struct Harness {
    TcgI64 env;
    TcgI32 g32[N_G32];
    TcgI64 g64[N_G64];
    uint8_t *code;    // executable, near the prologue
    size_t code_size;
    uint8_t *guest_mem; // guest address 0 lives here

    // Initialises the context, the globals and the prologue (once per test).
    // Guest memory lies below 2^31 (guest_base folded into displacements) or,
    // with high_guest_base, above it (guest_base loaded into a register).
    // G0 up to G<pinned - 1> are pinned to host registers (as many as the
    // prologue finds registers for), the homed ones follow.
    void init(bool high_guest_base = false, int pinned = 0, int homed = 0);
    void block_start() { codegen_block_start(&tcg_ctx); }
    // Ends the stream, compiles it; returns the code size (or -1).
    int compile();
    // Puts a captured stream back into the op buffers as it was before
    // compile(), so that the block can be regenerated (a state search).
    void restore_stream(const struct OpStream &stream);
    uintptr_t run(HarnessEnv *e) const;
};

Harness &harness();

// Snapshot of the op buffers, so that a stream can be replayed or interpreted.
struct OpStream {
    std::vector<uint16_t> ops;
    std::vector<uint64_t> params;
    static OpStream capture();
};

// Disassembles x86-64 code into one line per instruction.
// offsets, when given, receives the offset of each instruction.
std::vector<std::string> disassemble(const uint8_t *code, size_t size, std::vector<size_t> *offsets = nullptr);

} // namespace tcgtest

namespace tcgtest {
// Text of the instructions of code[0, size), one per line ("mov %ebx,%eax").
inline std::string disassembly_text(const uint8_t *code, size_t size)
{
    std::string s;
    for (const auto &l : disassemble(code, size))
        s += l + "\n";
    return s;
}
} // namespace tcgtest
