// Differential testing of the whole code generator: random op streams are run
// by the reference interpreter (as written and after optimisation and
// liveness) and as compiled host code; the env records, guest memory and exit
// values must agree.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <random>
#include <regex>

#include "tcg/i386/tcg-target.h"
#include "tcg/op-stream.h"
#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"
#include "tests/tcg/reference-interpreter.h"
#include "tests/tcg/stream-generator.h"
#include "util/debug-log.h"

using namespace tcgtest;

namespace {

void fill(HarnessEnv &env, uint8_t *guest, uint64_t seed)
{
    std::mt19937_64 r(seed ^ 0x5555);
    auto *p = reinterpret_cast<uint8_t *>(&env);
    for (size_t i = 0; i < offsetof(HarnessEnv, no_block); i++)
        p[i] = uint8_t(r());
    env.no_block = uint64_t(uintptr_t(harness_empty_block));
    env.calls = 0;
    env.requests = r() % 4 == 0 ? r() : 0;
    for (size_t i = 0; i < GUEST_MEM_SIZE; i++)
        guest[i] = uint8_t(r());
}

// Runs one seed; returns an empty string when all three agree.
// The size of the code compiled last by run_seed or run_fault_seed.
int last_code_size;

// Calls f(opc, temps, outputs, inputs) for each op of the stream being
// generated, with its temp arguments (outputs first).
template <typename F> void for_each_op_temps(F f)
{
    uint64_t *args = gen_opparam_buf;
    for (uint16_t *op = gen_opc_buf; op < gen_opc_ptr; op++) {
        const int opc = *op;
        if (opc == INDEX_op_call)
            f(opc, args + 1, int(args[0] >> 16), int(args[0] & 0xffff));
        else if (opc == INDEX_op_discard)
            f(opc, args, 0, 1);
        else if (opc != INDEX_op_nopn && opc != INDEX_op_set_label)
            f(opc, args, tcg_op_defs[opc].n_out, tcg_op_defs[opc].n_in);
        args += op_words(opc, args);
    }
}

// In a stream with a flag global, only setcond_i32 writes it: other ops
// write another global, one that is none of the op's outputs.
void retarget_flag_writes(Harness &h)
{
    if (flag_global < 0)
        return;
    const uint64_t flag = uint64_t(h.g32[flag_global].index);
    for_each_op_temps([&](int opc, uint64_t *outputs, int count, int) {
        if (opc == INDEX_op_setcond_i32)
            return;
        for (int k = 0; k < count; k++) {
            if (outputs[k] != flag)
                continue;
            for (int g = flag_global - 1;; g--) {
                const uint64_t other = uint64_t(h.g32[g].index);
                if (std::find(outputs, outputs + count, other) == outputs + count) {
                    outputs[k] = other;
                    break;
                }
            }
        }
    });
}

// The streams name no global G0..G<unnamed_globals - 1>: those the stream
// names are renamed to others after generation, so that pinned globals are
// named by no op and their registers lent to the allocator.
int unnamed_globals = 0;

void rename_unnamed_globals(Harness &h)
{
    if (unnamed_globals == 0)
        return;
    for_each_op_temps([&](int, uint64_t *a, int outputs, int inputs) {
        for (int k = 0; k < outputs + inputs; k++)
            for (int g = 0; g < unnamed_globals; g++) {
                if (a[k] != uint64_t(h.g32[g].index))
                    continue;
                // Outputs stay distinct.
                for (int other = g;; other++) {
                    const uint64_t to = uint64_t(h.g32[unnamed_globals + other % (N_G32 - unnamed_globals)].index);
                    if (k >= outputs || std::find(a, a + outputs, to) == a + outputs) {
                        a[k] = to;
                        break;
                    }
                }
            }
    });
}

std::string run_seed(Harness &h, uint64_t seed, int compares = 0, bool side_exit = false, bool copy_chains = false,
                     bool address_chains = false)
{
    h.block_start();
    tcg_ctx.fold_access_offsets = folded_addresses;
    generate_stream(h, seed, false, compares, side_exit, copy_chains, address_chains);
    retarget_flag_writes(h);
    rename_unnamed_globals(h);
    *gen_opc_ptr = INDEX_op_end;
    OpStream original = OpStream::capture();
    original.ops.push_back(INDEX_op_end);

    static uint8_t guest_init[GUEST_MEM_SIZE], guest_ref[GUEST_MEM_SIZE], guest_opt[GUEST_MEM_SIZE];
    HarnessEnv init{}, ref{}, opt{}, run{};
    fill(init, guest_init, seed);
    if (flag_global >= 0)
        init.g32[flag_global] &= 1;

    ref = init;
    memcpy(guest_ref, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_ref = interpret(original, &ref, guest_ref);

    int size = last_code_size = h.compile();
    if (size <= 0)
        return "compile refused";
    OpStream optimised = OpStream::capture();
    opt = init;
    memcpy(guest_opt, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_opt = interpret(optimised, &opt, guest_opt);

    run = init;
    memcpy(h.guest_mem, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_run = h.run(&run);

    std::string err;
    if (exit_opt != exit_ref || memcmp(&opt, &ref, sizeof ref) || memcmp(guest_opt, guest_ref, GUEST_MEM_SIZE))
        err += "optimised stream differs; ";
    if (exit_run != exit_ref)
        err += "exit value differs; ";
    if (memcmp(&run, &ref, sizeof ref)) {
        err += "env differs:";
        for (int i = 0; i < N_G32; i++)
            if (run.g32[i] != ref.g32[i])
                err += " G" + std::to_string(i);
        for (int i = 0; i < N_G64; i++)
            if (run.g64[i] != ref.g64[i])
                err += " W" + std::to_string(i);
        for (size_t i = 0; i < sizeof ref.mem; i++)
            if (run.mem[i] != ref.mem[i]) {
                err += " mem+" + std::to_string(i);
                break;
            }
        if (run.calls != ref.calls)
            err += " calls";
        err += "; ";
    }
    if (memcmp(h.guest_mem, guest_ref, GUEST_MEM_SIZE))
        err += "guest memory differs; ";
    return err;
}

// The host fault of a faulting run: where it happened and the registers then.
sigjmp_buf fault_jump;
uintptr_t fault_pc;
uint64_t fault_regs[TCG_TARGET_NB_REGS];

void on_guard_fault(int, siginfo_t *, void *context)
{
    static constexpr int by_number[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                          REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    auto *uc = static_cast<ucontext_t *>(context);
    fault_pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    for (int i = 0; i < 16; i++)
        fault_regs[i] = uint64_t(uc->uc_mcontext.gregs[by_number[i]]);
    for (int i = 0; i < 16; i++)
        fault_regs[TCG_REG_XMM0 + i] = uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[0]) |
                                       uint64_t(uc->uc_mcontext.fpregs->_xmm[i].element[1]) << 32;
    siglongjmp(fault_jump, 1);
}

// Runs the compiled block with the guard page inaccessible; on a fault, finds
// the faulting op by a state search and writes the globals back as the engine
// does after a host fault. Returns the faulting op's index (in the optimised
// stream) or -1 with *exit_value set.
int run_until_fault(Harness &h, HarnessEnv *env, const OpStream &original, uintptr_t *exit_value)
{
    uint8_t *guard = h.guest_mem + GUEST_MEM_SIZE;
    struct sigaction action = {}, old_segv, old_bus;
    action.sa_sigaction = on_guard_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    mprotect(guard, 4096, PROT_NONE);
    volatile bool faulted = false;
    if (sigsetjmp(fault_jump, 1) == 0)
        *exit_value = h.run(env);
    else
        faulted = true;
    mprotect(guard, 4096, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    if (!faulted)
        return -1;
    h.restore_stream(original);
    int op = codegen_search_pc(&tcg_ctx, h.code, long(fault_pc - uintptr_t(h.code)));
    codegen_recover_pinned(&tcg_ctx, fault_regs, tcg_ctx.pinned_lent);
    if (op < 0 || !codegen_recover_globals(&tcg_ctx, op, fault_regs))
        return -2;
    return op;
}

// A stream whose guest accesses may fault: the globals at the fault, guest
// memory and the scratch area must be those of the reference interpreter
// stopped before the faulting access.
std::string run_fault_seed(Harness &h, uint64_t seed, bool *faulted = nullptr, int compares = 0,
                           bool side_exit = false, bool copy_chains = false, bool address_chains = false)
{
    h.block_start();
    tcg_ctx.fold_access_offsets = folded_addresses;
    generate_stream(h, seed, true, compares, side_exit, copy_chains, address_chains);
    retarget_flag_writes(h);
    rename_unnamed_globals(h);
    *gen_opc_ptr = INDEX_op_end;
    OpStream original = OpStream::capture();
    OpStream interpreted = original;
    interpreted.ops.push_back(INDEX_op_end);

    static uint8_t guest_init[GUEST_MEM_SIZE], guest_ref[GUEST_MEM_SIZE];
    HarnessEnv init{}, ref{}, run{};
    fill(init, guest_init, seed);
    if (flag_global >= 0)
        init.g32[flag_global] &= 1;
    ref = init;
    memcpy(guest_ref, guest_init, GUEST_MEM_SIZE);
    int fault_ref = -1;
    uintptr_t exit_ref = interpret(interpreted, &ref, guest_ref, GUEST_MEM_SIZE, &fault_ref);

    last_code_size = h.compile();
    if (last_code_size <= 0)
        return "compile refused";
    run = init;
    memcpy(h.guest_mem, guest_init, GUEST_MEM_SIZE);
    uintptr_t exit_run = 0;
    int fault_run = run_until_fault(h, &run, original, &exit_run);

    if (faulted)
        *faulted = fault_ref >= 0;
    std::string err;
    if (fault_run == -2)
        err += "no state recovered at the fault; ";
    if ((fault_ref >= 0) != (fault_run >= 0))
        err += fault_ref >= 0 ? "no host fault; " : "unexpected host fault; ";
    else if (fault_ref < 0 && exit_run != exit_ref)
        err += "exit value differs; ";
    else if (fault_ref >= 0 && gen_opc_buf[fault_run] != original.ops[size_t(fault_ref)])
        err += "fault in another op; ";
    for (int i = 0; i < N_G32; i++)
        if (run.g32[i] != ref.g32[i])
            err += " G" + std::to_string(i);
    for (int i = 0; i < N_G64; i++)
        if (run.g64[i] != ref.g64[i])
            err += " W" + std::to_string(i);
    if (memcmp(run.mem, ref.mem, sizeof ref.mem) || run.calls != ref.calls)
        err += " scratch area or calls";
    if (memcmp(h.guest_mem, guest_ref, GUEST_MEM_SIZE))
        err += " guest memory";
    return err;
}

// Prints the stream of a failing seed before and after optimisation, and its code.
void dump_seed(Harness &h, uint64_t seed, bool faults = false, int compares = 0, bool side_exit = false,
               bool copy_chains = false, bool address_chains = false)
{
    zorv_logfile = stderr;
    zorv_loglevel = LOG_ITEM_OP | LOG_ITEM_OP_OPT;
    fprintf(stderr, "seed %llu:\n", (unsigned long long)seed);
    if (faults)
        run_fault_seed(h, seed, nullptr, compares, side_exit, copy_chains, address_chains);
    else
        run_seed(h, seed, compares, side_exit, copy_chains, address_chains);
    zorv_loglevel = 0;
    zorv_logfile = nullptr;
    for (const auto &l : disassemble(h.code, 4096))
        fprintf(stderr, "%s\n", l.c_str());
}

// Parameters: guest_base above 2^31 (kept in a register), byte swaps by MOVBE,
// globals pinned to host registers across the block's ends (those that the
// helper test_touch_env reads and writes among them): none, TCG_MAX_PINNED,
// or as many and TCG_MAX_HOMED homed ones after them.
class RandomStreamTest : public ::testing::TestWithParam<std::tuple<bool, bool, int>> {
  protected:
    void SetUp() override
    {
        harness().init(high(), pinned(), homed());
        detected_movbe = x86_use_movbe;
        if (movbe() && !detected_movbe)
            GTEST_SKIP() << "the host has no MOVBE";
        x86_use_movbe = movbe();
    }
    void TearDown() override
    {
        x86_use_movbe = detected_movbe;
        flag_global = -1;
        wrapping_divides = false;
        register_lists = false;
        copied_operands = false;
        global_updates = false;
        folded_addresses = false;
        tcg_ctx.fold_access_offsets = false;
        unnamed_globals = 0;
        tcg_ctx.pinned_borrow = 0;
    }
    // Runs the streams of seeds [first, last), every fault_every-th one to a
    // fault, and reports the first five that differ (the first one dumped);
    // gives how many faulted.
    int run_seeds(uint64_t first, uint64_t last, uint64_t fault_every)
    {
        int failures = 0, faulted = 0;
        for (uint64_t seed = first; seed < last && failures < 5; seed++) {
            uint64_t s = seed * 4 + variant();
            const bool faults = seed % fault_every == 0;
            bool fault = false;
            std::string err =
                faults ? run_fault_seed(harness(), s, &fault) : run_seed(harness(), s);
            faulted += fault;
            if (!err.empty()) {
                if (failures == 0)
                    dump_seed(harness(), s, faults);
                ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
                failures++;
            }
        }
        return faulted;
    }
    static bool high() { return std::get<0>(GetParam()); }
    static bool movbe() { return std::get<1>(GetParam()); }
    static int pinned() { return std::get<2>(GetParam()) ? TCG_MAX_PINNED : 0; }
    static int homed() { return std::get<2>(GetParam()) == 2 ? TCG_MAX_HOMED : 0; }
    // Seeds differ between the variants, but for pinning: the same streams
    // run with and without it.
    static uint64_t variant() { return (high() ? 1 : 0) + (movbe() ? 2 : 0); }
    int detected_movbe = 0;
};

// A global that holds only 0 or 1 (as the X flag does) takes a setcond that
// no later op reads as one SETcc into its memory: streams with many of them
// (after adds and subs whose carry answers them too), run to the end or to a
// faulting access, whose code must show such stores.
TEST_P(RandomStreamTest, FlagSetcondsStoredToMemoryAgree)
{
    flag_global = N_G32 - 1;
    tcg_ctx.temps[harness().g32[flag_global].index].flags |= TEMP_BOOLEAN;
    char operand[32];
    snprintf(operand, sizeof operand, "0x%zx(%%r14)", offsetof(HarnessEnv, g32) + 4 * size_t(flag_global));
    int failures = 0, stores = 0;
    for (uint64_t seed = 30000; seed < 32000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s) : run_seed(harness(), s);
        if (last_code_size > 0)
            for (const std::string &line : disassemble(harness().code, size_t(last_code_size)))
                stores += line.compare(0, 3, "set") == 0 && line.find(operand) != std::string::npos;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(stores, 1000);
}

// Pinned globals that no op names lend their registers to the allocator:
// streams that name none of them (but for the helper that reads and writes
// them in memory), run to the end or to a faulting access, must leave them
// as the reference does, and many blocks must have borrowed a register.
TEST_P(RandomStreamTest, BlocksLendingPinnedRegistersAgree)
{
    unnamed_globals = pinned();
    tcg_ctx.pinned_borrow = 1;
    int failures = 0, lent = 0;
    for (uint64_t seed = 40000; seed < 42000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        std::string err = faults ? run_fault_seed(harness(), s) : run_seed(harness(), s);
        lent += tcg_ctx.pinned_lent != 0;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    if (pinned()) {
        EXPECT_GT(lent, 200);
    }
}

// Seeds that once failed, kept as regression cases.
const uint64_t regression_seeds[] = {1, 2, 3, 10584};

TEST_P(RandomStreamTest, RegressionSeeds)
{
    for (uint64_t seed : regression_seeds)
        EXPECT_EQ(run_seed(harness(), seed), "") << "seed " << seed;
}

TEST_P(RandomStreamTest, ThousandsOfSeedsAgree)
{
    int failures = 0;
    for (uint64_t seed = 1000; seed < 4000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        std::string err = run_seed(harness(), s);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s);
            ADD_FAILURE() << "seed " << s << ": " << err;
            failures++;
        }
    }
}

// Registers kept in host registers across guest accesses must be recovered
// exactly when an access faults.
TEST_P(RandomStreamTest, FaultingAccessesRecoverTheGlobals)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 5000; seed < 7000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        bool fault = false;
        std::string err = run_fault_seed(harness(), s, &fault);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, true);
            ADD_FAILURE() << "seed " << s << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 500);
}

// Unsigned compares of a 32-bit sum or difference with a constant take the
// carry or borrow the op left when the bound is the one it answers, and
// compares of a sub's two operands take its flags: streams with such
// compares next to near misses, run to the end or to a fault.
TEST_P(RandomStreamTest, CarryComparesAfterAddSubAgree)
{
    int failures = 0;
    for (uint64_t seed = 20000; seed < 22000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, 2) : run_seed(harness(), s, 2);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 2);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// Compares with 0 right after the op that computed the value take its flags:
// streams with many of them, with moves, loads, stores and labels in
// between, run to the end or to a faulting access.
TEST_P(RandomStreamTest, ComparesWithZeroAfterOpsAgree)
{
    int failures = 0;
    for (uint64_t seed = 8000; seed < 11000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, true) : run_seed(harness(), s, true);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// Extensions of values whose low bits were merged into another (the merge
// then dead or not), masks of known bits, compares of equal operands and
// with a constant first: run to the end or to a faulting access.
TEST_P(RandomStreamTest, MergesExtensionsAndOddComparesAgree)
{
    int failures = 0;
    for (uint64_t seed = 40000; seed < 43000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        std::string err = faults ? run_fault_seed(harness(), s, nullptr, kBitPatterns) : run_seed(harness(), s, kBitPatterns);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, kBitPatterns);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
}

// A side exit past a block end that never falls through (the jump-cache
// probe) takes the registers of its branch, values newer than memory among
// them: streams run to the end, to the side exit or to a fault there.
TEST_P(RandomStreamTest, SideExitsPastTheProbeAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 30000; seed < 32000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, true) : run_seed(harness(), s, 0, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 200);
}

// Temps that copy globals or are moved into them read the global instead,
// and values ending in a loop's global are computed in its register: streams
// full of such copies, in and out of loops, run to the end or to a fault.
TEST_P(RandomStreamTest, CopiesOfGlobalsAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 40000; seed < 43000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, false, true)
                                 : run_seed(harness(), s, 0, false, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, false, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
}

// Chains of shifts by 0..3 and adds of values and constants, as indexed
// guest addresses are computed, become single address computations: their
// sums wrap at 2^32 as the ops' do, also when an intermediate stays live, an
// input is rewritten between the ops or a label comes between; streams run
// to the end or to a fault.
TEST_P(RandomStreamTest, AddressChainsAgree)
{
    int failures = 0, faulted = 0;
    for (uint64_t seed = 50000; seed < 53000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 3 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault, 0, false, false, true)
                                 : run_seed(harness(), s, 0, false, false, true);
        faulted += fault;
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults, 0, false, false, true);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
}

// Guest addresses that are a value plus a constant: the accesses add the
// constant in the host address, also those that fault in the guard page
// (where the globals must be those before the access); streams run to the
// end or to a fault.
TEST_P(RandomStreamTest, FoldedAddressesAgree)
{
    folded_addresses = true;
    EXPECT_GT(run_seeds(60000, 62000, 2), 300);
}

// Register lists moved to or from guest memory: each word's access takes
// its offset from the run's base (also when that is a plain register), but
// not past a load into the base; runs that cross into the guard page fault
// part way with the earlier words done. Streams run to the end or to a fault.
TEST_P(RandomStreamTest, RegisterListRunsAgree)
{
    folded_addresses = true;
    register_lists = true;
    EXPECT_GT(run_seeds(80000, 82000, 2), 300);
}

// Copies changed in place by an op while the source stays live: one
// instruction from the source where the back end has one (lea, a
// three-operand imul), the op's own flags where a compare right after takes
// them. Streams run to the end or to a fault.
TEST_P(RandomStreamTest, CopiedOperandsAgree)
{
    copied_operands = true;
    EXPECT_GT(run_seeds(90000, 92000, 3), 100);
}

// Signed divisions without a host trap: INT_MIN / -1 among many others,
// with the overflow output read or not; streams run to the end or to a
// fault, and many must divide INT_MIN by -1.
TEST_P(RandomStreamTest, WrappingSignedDividesAgree)
{
    wrapping_divides = true;
    interpreted_wrapped_divides = 0;
    EXPECT_GT(run_seeds(70000, 72000, 3), 100);
    EXPECT_GT(interpreted_wrapped_divides, 100);
}

// Globals changed by one op on their memory field: streams full of them, the
// flag set from their carry or borrow at times, run to the end or to a
// fault, which must see the old value before the op and the new one after
// it; many blocks must have such ops.
TEST_P(RandomStreamTest, GlobalsChangedInMemoryAgree)
{
    global_updates = true;
    flag_global = N_G32 - 1;
    tcg_ctx.temps[harness().g32[flag_global].index].flags |= TEMP_BOOLEAN;
    const std::regex update(R"(^(add|sub|and|or|xor) \S+,(0x[0-9a-f]+)?\(%r14\)$)");
    int failures = 0, faulted = 0, updates = 0;
    for (uint64_t seed = 80000; seed < 82000 && failures < 5; seed++) {
        uint64_t s = seed * 4 + variant();
        const bool faults = seed % 2 == 0;
        bool fault = false;
        std::string err = faults ? run_fault_seed(harness(), s, &fault) : run_seed(harness(), s);
        faulted += fault;
        if (last_code_size > 0)
            for (const std::string &line : disassemble(harness().code, size_t(last_code_size)))
                updates += std::regex_match(line, update);
        if (!err.empty()) {
            if (failures == 0)
                dump_seed(harness(), s, faults);
            ADD_FAILURE() << "seed " << s << (faults ? " (faults)" : "") << ": " << err;
            failures++;
        }
    }
    EXPECT_GT(faulted, 300);
    EXPECT_GT(updates, 1000);
}

const char *const pinning_names[3] = {"", "Pinned", "PinnedHomed"};

INSTANTIATE_TEST_SUITE_P(GuestBase, RandomStreamTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Values(0, 1, 2)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "High" : "Low") +
                                    (std::get<1>(info.param) ? "Movbe" : "Bswap") +
                                    pinning_names[std::get<2>(info.param)];
                         });

} // namespace
