// A bare ColdFire machine for tests: guest memory at guest_base, the engine's
// code buffer and prologue, the translator's globals, and one CPU state whose
// model (feature bits) is chosen per run. Code snippets run on the engine
// until they raise an exception.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "guest-m68k/cpu-state.h"

struct SnippetModel {
    const char *name;
    uint32_t features;
};

// The four models: m5206, m5208, cfv4e, any.
extern const SnippetModel kSnippetModels[4];
enum : uint32_t {
    MODEL_M5206 = 1,
    MODEL_M5208 = 2,
    MODEL_CFV4E = 4,
    MODEL_ANY = 8,
    MODELS_ALL = 15,
    MODELS_ISA_B = MODEL_CFV4E | MODEL_ANY,
    MODELS_ISA_APLUS = MODEL_M5208 | MODEL_ANY,
};

// Guest layout: [0, SNIPPET_MAPPED_END) mapped read/write/execute, the rest of
// the guest space unmapped.
constexpr uint32_t SNIPPET_CODE = 0x10000;
constexpr uint32_t SNIPPET_DATA = 0x20000;
constexpr uint32_t SNIPPET_STACK_TOP = 0x3F000;
constexpr uint32_t SNIPPET_MAPPED_END = 0x80000;
constexpr uint32_t SNIPPET_GUEST_SIZE = 0x100000;
// Reserved (PROT_NONE) above guest_base: the 4 GiB a guest address reaches and
// a page past its top; and below guest_base and above that, guards.
constexpr uint64_t SNIPPET_WINDOW_SIZE = 0x100000000ull + 0x2000;
constexpr uint64_t SNIPPET_GUARD_SIZE = 0x20000;

// Sets the machine up once per process and returns the CPU.
M68kCpuState *snippet_machine();
// Selects the model: features, decode table, and an empty translation cache.
void snippet_select_model(const SnippetModel &model);
// Resets the guest registers and memory of the mapped area, writes code at
// address, makes the mapped area accessible again. PC := address.
void snippet_load(const std::vector<uint16_t> &code, uint32_t address = SNIPPET_CODE);
// Runs the CPU until the execution loop returns something but an exit
// request; returns that number.
int snippet_run();

uint8_t *snippet_host(uint32_t guest_address);
uint32_t snippet_read32(uint32_t guest_address);
void snippet_write32(uint32_t guest_address, uint32_t value);

// Reference truth of condition c (0-15) of Bcc/Scc for CCR bits f.
bool snippet_condition_holds(int c, uint32_t f);

// A double's bit pattern, and the double of a bit pattern.
inline uint64_t f64_bits(double d) { return std::bit_cast<uint64_t>(d); }
inline double f64_value(uint64_t u) { return std::bit_cast<double>(u); }
