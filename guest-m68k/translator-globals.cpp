// The translator's globals: the TCG globals over the CPU state, the
// placeholder globals, which globals keep a flag field's value, the
// registration of the runtime helpers, and the check that no op takes a
// placeholder as an argument.
#include "guest-m68k/translate-internal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "guest-m68k/cc-flags.h"
#include "guest-m68k/fpu-helpers.h"
#include "guest-m68k/helpers.h"
#include "guest-m68k/mac-helpers.h"
#include "util/zorv-assert.h"

TcgI64 cpu_env;
TcgI64 QREG_FP_RESULT;
TcgI32 QREG_PC, QREG_SR, QREG_CC_OP, QREG_CC_DEST, QREG_CC_SRC, QREG_CC_X;
TcgI32 QREG_CC_XIN, QREG_CC_ZIN;
TcgI32 QREG_DIV1, QREG_DIV2, QREG_EXCEPTION, QREG_HALTED, QREG_MACSR, QREG_MAC_MASK;
TcgI32 cpu_dregs[8];
TcgI32 cpu_aregs[8];
TcgI64 cpu_fregs[8];
TcgI64 cpu_macc[4];
TcgI32 no_value_marker;
TcgI32 discard_target;

namespace {

// Guest registers kept in host registers across blocks unless
// ZORV_PINNED_REGS says otherwise.
constexpr int kDefaultPinnedRegs = 4;
// Data registers in host registers at block ends unless ZORV_PINNED_DREGS
// says otherwise. Two by measurement (exact host instructions per bench
// program): a third and fourth gain in a few programs but lose in others
// (block copies, 64-bit arithmetic, soft-float on the 5208), whose blocks
// must then store and reload them to borrow their registers.
constexpr int kDefaultHomedRegs = 2;

// Register names: "D0".."D7", "A0".."A7", "F0".."F7" (3 bytes each), then
// "ACC0".."ACC3" (5 bytes each).
char register_names[8 * 3 * 3 + 4 * 5];

struct HelperRow {
    const void *function;
    const char *name;
};

// Integer helpers; the FPU and MAC units add theirs in the same way.
const HelperRow kHelpers[] = {
    {reinterpret_cast<const void *>(helper_bitrev), "bitrev"},
    {reinterpret_cast<const void *>(helper_ff1), "ff1"},
    {reinterpret_cast<const void *>(helper_sats), "sats"},
    {reinterpret_cast<const void *>(helper_divu), "divu"},
    {reinterpret_cast<const void *>(helper_divs), "divs"},
    {reinterpret_cast<const void *>(helper_addx_cc), "addx_cc"},
    {reinterpret_cast<const void *>(helper_subx_cc), "subx_cc"},
    {reinterpret_cast<const void *>(helper_shl_cc), "shl_cc"},
    {reinterpret_cast<const void *>(helper_shr_cc), "shr_cc"},
    {reinterpret_cast<const void *>(helper_sar_cc), "sar_cc"},
    {reinterpret_cast<const void *>(helper_xflag_lt), "xflag_lt"},
    {reinterpret_cast<const void *>(helper_set_sr), "set_sr"},
    {reinterpret_cast<const void *>(helper_movec), "movec"},
    {reinterpret_cast<const void *>(helper_flush_flags), "flush_flags"},
    {reinterpret_cast<const void *>(helper_raise_exception), "raise_exception"},
};

TcgI32 state_global(size_t offset, const char *name)
{
    return global_mem_new_i32(TCG_AREG0, static_cast<intptr_t>(offset), name);
}

TcgI64 state_global64(size_t offset, const char *name)
{
    return global_mem_new_i64(TCG_AREG0, static_cast<intptr_t>(offset), name);
}

} // namespace

#ifdef NDEBUG
bool m68k_op_checks = false;
#else
bool m68k_op_checks = true;
#endif

int8_t global_flag_source[FLAG_MOVE_FIELDS][TCG_MAX_TEMPS];
uint32_t global_scan_class[TCG_MAX_TEMPS];
uint64_t cc_fields;

// Every argument slot of an op that names a temp (outputs and inputs; for a
// call its result and arguments) must not be one of the placeholders.
void m68k_check_op_arguments()
{
    const uint64_t *args = gen_opparam_buf;
    for (const uint16_t *op = gen_opc_buf; op < gen_opc_ptr; op++) {
        int n_temps;
        int n_words;
        if (*op == INDEX_op_call) {
            uint32_t n_out = static_cast<uint32_t>(args[0] >> 16);
            uint32_t n_in = static_cast<uint32_t>(args[0] & 0xFFFF);
            n_words = static_cast<int>(n_out + n_in + 3);
            for (uint32_t i = 0; i < n_out + n_in; i++) {
                int64_t t = static_cast<int64_t>(args[1 + i]);
                zorv_assert(t != no_value_marker.index && t != discard_target.index);
            }
        } else if (*op == INDEX_op_nopn) {
            n_words = static_cast<int>(args[0]);
        } else {
            const TcgOpDefinition &def = tcg_op_defs[*op];
            n_temps = def.n_out + def.n_in;
            n_words = def.n_args;
            for (int i = 0; i < n_temps; i++) {
                int64_t t = static_cast<int64_t>(args[i]);
                zorv_assert(t != no_value_marker.index && t != discard_target.index);
            }
        }
        args += n_words;
    }
}


void m68k_translator_globals_init()
{
    // CPU creation normally follows the code buffer's start-up, which sets up
    // the code generator; a CPU made without it (tests of CPU creation) still
    // gets its globals.
    if (tcg_ctx.temps == nullptr) {
        codegen_context_init(&tcg_ctx);
    }
    if (const char *checks = getenv("ZORV_CHECK_OPS")) {
        m68k_op_checks = checks[0] != 0 && strcmp(checks, "0") != 0;
    }
    QREG_FP_RESULT = state_global64(offsetof(M68kCpuState, FP_RESULT), "FP_RESULT");
    QREG_PC = state_global(offsetof(M68kCpuState, PC), "PC");
    QREG_SR = state_global(offsetof(M68kCpuState, SR), "SR");
    QREG_CC_OP = state_global(offsetof(M68kCpuState, CC_OP), "CC_OP");
    QREG_CC_DEST = state_global(offsetof(M68kCpuState, CC_DEST), "CC_DEST");
    QREG_CC_SRC = state_global(offsetof(M68kCpuState, CC_SRC), "CC_SRC");
    QREG_CC_X = state_global(offsetof(M68kCpuState, CC_X), "CC_X");
    cc_fields = 0;
    for (TcgI32 g : {QREG_CC_OP, QREG_CC_DEST, QREG_CC_SRC}) {
        zorv_assert(g.index < 61);
        cc_fields |= uint64_t{1} << g.index;
    }
    // X is 0 or 1 wherever it is written (generated code, helpers, the loop).
    global_mark_boolean(QREG_CC_X);
    QREG_DIV1 = state_global(offsetof(M68kCpuState, DIV1), "DIV1");
    QREG_DIV2 = state_global(offsetof(M68kCpuState, DIV2), "DIV2");
    QREG_EXCEPTION = state_global(offsetof(M68kCpuState, exception_index), "EXCEPTION");
    QREG_HALTED = state_global(offsetof(M68kCpuState, halted), "HALTED");
    QREG_MACSR = state_global(offsetof(M68kCpuState, MACSR), "MACSR");
    QREG_MAC_MASK = state_global(offsetof(M68kCpuState, MAC_MASK), "MAC_MASK");
    cpu_env = global_reg_new_i64(TCG_AREG0, "env");

    char *p = register_names;
    for (int i = 0; i < 8; i++) {
        snprintf(p, 3, "D%d", i);
        cpu_dregs[i] = state_global(offsetof(M68kCpuState, dregs) + 4 * i, p);
        p += 3;
        snprintf(p, 3, "A%d", i);
        cpu_aregs[i] = state_global(offsetof(M68kCpuState, aregs) + 4 * i, p);
        p += 3;
        snprintf(p, 3, "F%d", i);
        cpu_fregs[i] = state_global64(offsetof(M68kCpuState, fregs) + 8 * i, p);
        p += 3;
    }
    for (int i = 0; i < 4; i++) {
        snprintf(p, 5, "ACC%d", i);
        cpu_macc[i] = state_global64(offsetof(M68kCpuState, macc) + 8 * i, p);
        p += 5;
    }
    // The fields of the ADDX and SUBX kinds; CC_XIN is a copy of X.
    QREG_CC_XIN = state_global(offsetof(M68kCpuState, CC_XIN), "CC_XIN");
    QREG_CC_ZIN = state_global(offsetof(M68kCpuState, CC_ZIN), "CC_ZIN");
    global_mark_boolean(QREG_CC_XIN);
    // The registers kept in host registers across blocks: the stack pointer
    // (calls, returns, pushes, locals), then the address registers that
    // compiled code uses most. A pinned register is one the allocator does
    // not have within a block: data registers, more often live all at once
    // in long blocks, gained less than they cost there.
    const int pinned[TCG_MAX_PINNED] = {cpu_aregs[7].index, cpu_aregs[0].index, cpu_aregs[1].index,
                                        cpu_aregs[2].index, cpu_aregs[3].index};
    pinned_globals_request(&tcg_ctx, pinned, pinned_globals_setting(kDefaultPinnedRegs));
    // The data registers most used, in host registers at block ends: within
    // a block they are the allocator's, which may lend theirs to other values.
    // D0 first: return values, counters, the operand of most arithmetic.
    const int homed[TCG_MAX_HOMED] = {cpu_dregs[0].index, cpu_dregs[1].index, cpu_dregs[2].index,
                                      cpu_dregs[3].index};
    homed_globals_request(&tcg_ctx, homed, homed_globals_setting(kDefaultHomedRegs));

    // CC_DEST is kept by the guest registers, X by those and CC_SRC,
    // FP_RESULT by the FP registers.
    memset(global_flag_source, -1, sizeof(global_flag_source));
    for (int i = 0; i < 8; i++) {
        for (int field : {FLAG_MOVE_DEST, FLAG_MOVE_X}) {
            global_flag_source[field][cpu_dregs[i].index] = static_cast<int8_t>(i);
            global_flag_source[field][cpu_aregs[i].index] = static_cast<int8_t>(8 + i);
        }
        global_flag_source[FLAG_MOVE_FP_RESULT][cpu_fregs[i].index] = static_cast<int8_t>(i);
    }
    global_flag_source[FLAG_MOVE_X][QREG_CC_SRC.index] = FLAG_SOURCE_CC_SRC;
    memset(global_scan_class, 0, sizeof(global_scan_class));
    for (int i = 0; i < 8; i++) {
        global_scan_class[cpu_dregs[i].index] = SCAN_DREG;
    }
    global_scan_class[QREG_CC_DEST.index] |= 1u << FLAG_MOVE_DEST;
    global_scan_class[QREG_CC_X.index] |= 1u << FLAG_MOVE_X;
    global_scan_class[QREG_FP_RESULT.index] |= 1u << FLAG_MOVE_FP_RESULT;
    for (int i = 0; i < 8; i++) {
        global_scan_class[cpu_dregs[i].index] |= 1u << (SCAN_SOURCE_SHIFT + i);
        global_scan_class[cpu_aregs[i].index] |= 1u << (SCAN_SOURCE_SHIFT + 8 + i);
    }
    global_scan_class[QREG_CC_SRC.index] |= 1u << (SCAN_SOURCE_SHIFT + FLAG_SOURCE_CC_SRC);
    scan_opcodes_init();

    // Two words just before the state record: markers, never accessed.
    no_value_marker = global_mem_new_i32(TCG_AREG0, -4, "NULL");
    discard_target = global_mem_new_i32(TCG_AREG0, -8, "NULL");

    for (const HelperRow &h : kHelpers) {
        helper_register(h.function, h.name);
    }
    static const char *const condition_names[16] = {
        "cond_t",  "cond_f",  "cond_hi", "cond_ls", "cond_cc", "cond_cs", "cond_ne", "cond_eq",
        "cond_vc", "cond_vs", "cond_pl", "cond_mi", "cond_ge", "cond_lt", "cond_gt", "cond_le"};
    for (int c = 0; c < 16; c++) {
        helper_register(reinterpret_cast<const void *>(m68k_condition_evaluators[c]),
                        condition_names[c]);
    }
    helper_register(reinterpret_cast<const void *>(m68k_flags_ccr), "flags_ccr");
    m68k_fpu_helpers_register();
    m68k_mac_helpers_register();
}
