// A toy guest front end for testing the engine alone: a made-up instruction set
// of 4-byte instructions (8 for the two load-immediate forms), big-endian,
// read from guest memory in a reserved host area at guest_base.
//
//   word = op << 24 | a << 20 | b << 16 | imm16
//   INC a        D[a] += 1                 (flags: N, Z of the result)
//   ADDI a, imm  D[a] += sext(imm)         (flags)
//   DEC a        D[a] -= 1                 (flags)
//   LD a, b      D[a] := mem32[A[b]]
//   ST a, b      mem32[A[b]] := D[a]
//   JMP imm      to insn_pc + sext(imm), direct (goto_tb slot 0)
//   BNZ a, imm   if D[a] != 0 to insn_pc + sext(imm) (slot 1), else next (slot 0)
//   JMPR b       to A[b], indirect (returns to the loop)
//   JMPL b       to A[b], through the jump-cache probe (zorv_lookup_tb)
//   JMPS b       to A[b], through the probe with a site cache of its own
//   JMPG b       to A[b], through the probe's guarded jump and a target cache
//                (as a return)
//   RAISE imm    exception imm at this instruction
//   CALL         calls toy_probe_helper (a helper called from generated code)
//   LIA a, imm32 A[a] := imm32;   LID a, imm32  D[a] := imm32
// Flags are lazy: the result goes to CC_DEST and the kind (TOY_CC_LOGIC) stays
// in the translator until a block end or a raise stores it to CC_OP.
#pragma once

#include <cstdint>
#include <vector>

#include "guest-m68k/cpu-state.h"

enum ToyOp : uint8_t {
    TOY_INC = 1,
    TOY_ADDI,
    TOY_DEC,
    TOY_LD,
    TOY_ST,
    TOY_JMP,
    TOY_BNZ,
    TOY_JMPR,
    TOY_RAISE,
    TOY_CALL,
    TOY_LIA,
    TOY_LID,
    TOY_JMPL,
    TOY_JMPS,
    TOY_JMPG,
};

constexpr uint32_t TOY_CC_LOGIC = CC_OP_LOGIC;

// Guest space: TOY_GUEST_SIZE bytes reserved inaccessible at guest_base.
constexpr uint32_t TOY_GUEST_SIZE = 16u << 20;

struct ToyCounters {
    uint64_t translations;      // translate_block calls
    uint64_t pcmap_translations; // translate_block_pcmap calls
    uint64_t probe_calls;       // toy_probe_helper calls
    uint64_t hardirq_calls;
    uint64_t flags_flushes; // flags_flush calls: one per loop turn with the cpu log item
};
extern ToyCounters toy_counters;
// Called from generated code by TOY_CALL, with the CPU state.
extern void (*toy_probe_action)(M68kCpuState *env);

// Once per process: the toy's table of engine hooks, guest space, code
// buffer, prologue, TCG globals, the host-fault signal handlers. Returns the
// first CPU.
M68kCpuState *toy_engine_init();
// A new registered CPU (the toy's cpu_create hook).
M68kCpuState *toy_cpu_create(const char *model_name);
// A fresh state for a test: registers zero, PC = pc, every block dropped, page
// flags of the whole guest space cleared and the space made inaccessible again.
void toy_reset(M68kCpuState *env, uint32_t pc);
// Map [address, address + length) readable, writable and executable for the guest.
void toy_map(uint32_t address, uint32_t length, int page_flags);
void toy_unmap(uint32_t address, uint32_t length);
// Assemble instructions at a guest address (through the host, before translation).
struct ToyAssembler {
    uint32_t pc;
    std::vector<uint8_t> bytes;
    explicit ToyAssembler(uint32_t origin) : pc(origin) {}
    uint32_t here() const { return pc + static_cast<uint32_t>(bytes.size()); }
    ToyAssembler &op(ToyOp op, int a = 0, int b = 0, int imm = 0);
    ToyAssembler &li(ToyOp op, int a, uint32_t value);
    ToyAssembler &jmp_to(uint32_t target);
    ToyAssembler &bnz_to(int a, uint32_t target);
    void store(); // write the bytes to guest memory
};
uint8_t *toy_host(uint32_t guest_address);
uint32_t toy_sr_flags(const M68kCpuState *env); // low 5 bits of SR

// A block record made without the code generator: 32 bytes of code at the
// cursor, with direct jump n (n < jumps) as "jmp rel32" at 8n+3 (displacement at
// 8n+4, exit code at 8n+8), linked to its pages like a translated block.
TranslatedBlock *toy_fake_block(uint32_t pc, uint16_t size, int jumps);
// The host address that jump n of tb currently reaches.
const uint8_t *toy_jump_destination(const TranslatedBlock *tb, int n);
