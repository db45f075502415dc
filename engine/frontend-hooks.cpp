// The front end's table as the engine holds it.
#include "engine/frontend-hooks.h"

#include <cstdio>
#include <cstdlib>

#include "util/zorv-assert.h"

namespace {

// Every entry of unregistered_ops ends here. Being [[noreturn]], it lets the entries that have a
// result, mmu_fault_record and cpu_create, end without a return statement.
[[noreturn]] void unregistered(const char *hook)
{
    fprintf(stderr, "zorv: front-end hook %s called before a front end registered its table\n",
            hook);
    abort();
}

// In place until registration: a call names itself instead of jumping to null.
constexpr FrontendOps unregistered_ops = {
    .translate_block = [](M68kCpuState *, TranslatedBlock *) { unregistered("translate_block"); },
    .translate_block_pcmap =
        [](M68kCpuState *, TranslatedBlock *) { unregistered("translate_block_pcmap"); },
    .restore_pc_at_op =
        [](M68kCpuState *, TranslatedBlock *, int) { unregistered("restore_pc_at_op"); },
    .flags_flush = [](M68kCpuState *, uint32_t) { unregistered("flags_flush"); },
    .dump_state = [](M68kCpuState *, FILE *, int (*)(FILE *, const char *, ...),
                     int) { unregistered("dump_state"); },
    .mmu_fault_record = [](M68kCpuState *, uint32_t, int, int) -> int {
        unregistered("mmu_fault_record");
    },
    .hardirq = [](M68kCpuState *) { unregistered("hardirq"); },
    .cpu_create = [](const char *) -> M68kCpuState * { unregistered("cpu_create"); },
};

} // namespace

extern "C" {

// Initialized at compile time, so even a static constructor that runs early finds the placeholder
// table here and not null.
const FrontendOps *frontend_ops = &unregistered_ops;

void frontend_ops_register(const FrontendOps *ops)
{
    zorv_assert(ops != nullptr);
    // Checked once here, so callers need no null test per hook. A hook added to FrontendOps needs
    // an entry here and in unregistered_ops.
    zorv_assert(ops->translate_block && ops->translate_block_pcmap && ops->restore_pc_at_op &&
                ops->flags_flush && ops->dump_state && ops->mmu_fault_record && ops->hardirq &&
                ops->cpu_create);
    // A plain store with no synchronization: register before other threads call through the table.
    frontend_ops = ops;
}
}
