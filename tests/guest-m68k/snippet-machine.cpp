/*
 * Builds one ColdFire CPU and its guest memory inside the test process, then loads and runs short
 * code sequences on the engine. The first call that needs the CPU does the set-up, and later calls
 * share that state. A test selects a model, loads code, sets registers, flags or memory, runs,
 * then reads the results from the state. Loading resets registers, flags and memory, so a test's
 * own inputs must be written after it.
 */
#include "tests/guest-m68k/snippet-machine.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/translate.h"
#include "tcg/tcg.h"

// Row i belongs to bit 1 << i of the MODEL_ masks: cfv4e is row 2 and MODEL_CFV4E is 4. Reordering
// the rows would run cases on the wrong models.
const SnippetModel kSnippetModels[4] = {
    {"m5206", 0x001},
    {"m5208", 0x14D},
    {"cfv4e", 0x15B},
    {"any", 0x7DF},
};

namespace {

M68kCpuState *machine_cpu;

void snippet_host_fault(int sig, siginfo_t *info, void *uc)
{
    if (host_fault_handler(sig, info, uc)) {
        return;
    }
    // Returning repeats the faulting access, now under the default action, so a fault the engine
    // doesn't claim ends the process with its own signal.
    signal(sig, SIG_DFL);
}

M68kCpuState *new_state()
{
    auto *env = static_cast<M68kCpuState *>(calloc(1, sizeof(M68kCpuState) + 16));
    cpu_register(env);
    env->model_name = "any";
    env->features = 0x7DF;
    env->exception_index = -1;
    env->current_stack_slot = 1;
    env->CC_OP = CC_OP_CCR;
    return env;
}

} // namespace

// CPU creation for a cloned thread; the tests create their CPU directly.
extern "C" M68kCpuState *m68k_cpu_create(const char *model_name)
{
    M68kCpuState *env = new_state();
    // A name that matches no row keeps the feature bits from new_state, which equal those of the
    // "any" row.
    for (const SnippetModel &m : kSnippetModels) {
        if (strcmp(m.name, model_name) == 0) {
            env->features = m.features;
        }
    }
    return env;
}

M68kCpuState *snippet_machine()
{
    if (machine_cpu != nullptr) {
        return machine_cpu;
    }
    // The whole 4 GiB window and the guards around it, as the start-up
    // reserves them, so that generated code folds displacements.
    void *space = mmap(nullptr, SNIPPET_WINDOW_SIZE + 2 * SNIPPET_GUARD_SIZE, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) {
        abort();
    }
    // The program registers the front end from the set-up of the CPU types,
    // which the machine does without.
    m68k_frontend_ops_register();
    guest_base = reinterpret_cast<uintptr_t>(space) + SNIPPET_GUARD_SIZE;
    guest_guard_size = SNIPPET_GUARD_SIZE;
    reserved_va = SNIPPET_GUEST_SIZE;
    code_buffer_init();
    m68k_translator_globals_init();
    codegen_prologue(&tcg_ctx, guest_base);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = snippet_host_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);

    machine_cpu = new_state();
    m68k_fill_insn_table(machine_cpu);
    return machine_cpu;
}

void snippet_select_model(const SnippetModel &model)
{
    M68kCpuState *env = snippet_machine();
    env->features = model.features;
    env->model_name = model.name;
    m68k_fill_insn_table(env);
    // Blocks translated for the previous model would otherwise still be found and run.
    tb_flush_all(env);
}

uint8_t *snippet_host(uint32_t guest_address)
{
    // There is no range check: an address at or above SNIPPET_MAPPED_END, or one used before the
    // first snippet_load, hits PROT_NONE memory.
    return reinterpret_cast<uint8_t *>(guest_base + guest_address);
}

uint32_t snippet_read32(uint32_t a)
{
    const uint8_t *p = snippet_host(a);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void snippet_write32(uint32_t a, uint32_t value)
{
    uint8_t *p = snippet_host(a);
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

void snippet_load(const std::vector<uint16_t> &code, uint32_t address)
{
    M68kCpuState *env = snippet_machine();
    tb_flush_all(env);
    // This must precede the memset, since the reservation starts out inaccessible.
    mprotect(snippet_host(0), SNIPPET_MAPPED_END, PROT_READ | PROT_WRITE | PROT_EXEC);
    page_set_flags(0, SNIPPET_MAPPED_END,
                   PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC | PAGE_FLAG_VALID);
    memset(snippet_host(0), 0, SNIPPET_MAPPED_END);
    for (size_t i = 0; i < code.size(); i++) {
        // Three words loaded at 0x7FFFC: the third would land at 0x80000, so only two are written.
        if (address + 2 * i >= SNIPPET_MAPPED_END) {
            break; // the rest lies in unmapped guest memory
        }
        uint8_t *p = snippet_host(address + 2 * static_cast<uint32_t>(i));
        p[0] = static_cast<uint8_t>(code[i] >> 8);
        p[1] = static_cast<uint8_t>(code[i]);
    }
    memset(env->dregs, 0, sizeof env->dregs);
    memset(env->aregs, 0, sizeof env->aregs);
    env->aregs[7] = SNIPPET_STACK_TOP;
    env->SR = 0;
    // Flags are now held in SR itself, so a test can set them by writing SR after loading.
    env->CC_OP = CC_OP_CCR;
    env->CC_DEST = 0;
    env->CC_SRC = 0;
    env->CC_X = 0;
    env->DIV1 = 0;
    env->DIV2 = 0;
    env->fault_address = 0;
    env->exception_index = -1;
    env->PC = address;
}

int snippet_run()
{
    M68kCpuState *env = snippet_machine();
    for (;;) {
        int r = cpu_execute(env);
        if (r != EXIT_INTERRUPTED) {
            return r;
        }
    }
}

bool snippet_condition_holds(int c, uint32_t f)
{
    // X, bit 4, is ignored.
    bool C = f & 1, V = f & 2, Z = f & 4, N = f & 8;
    switch (c) {
    case 0: return true;
    case 1: return false;
    case 2: return !C && !Z;
    case 3: return C || Z;
    case 4: return !C;
    case 5: return C;
    case 6: return !Z;
    case 7: return Z;
    case 8: return !V;
    case 9: return V;
    case 10: return !N;
    case 11: return N;
    // Comparing 1 with 2 gives N=1, V=0, so this is false and case 13 true.
    case 12: return N == V;
    case 13: return N != V;
    case 14: return N == V && !Z;
    default: return N != V || Z;
    }
}
