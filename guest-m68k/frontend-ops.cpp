// The ColdFire front end's table of engine hooks.
#include "engine/frontend-hooks.h"
#include "guest-m68k/cc-flags.h"
#include "guest-m68k/cpu.h"
#include "guest-m68k/helpers.h"
#include "guest-m68k/translate-entry.h"

namespace {

// Binds the engine's hooks to the ColdFire translation, flag-flush, state-dump, fault and
// CPU-creation functions in one constant table, which the register function below hands over by
// address.
constexpr FrontendOps m68k_frontend_ops = {
    .translate_block = m68k_translate_block,
    .translate_block_pcmap = m68k_translate_block_pcmap,
    .restore_pc_at_op = m68k_restore_pc_at_op,
    .flags_flush = m68k_flags_flush,
    .dump_state = m68k_cpu_dump_state,
    .mmu_fault_record = m68k_mmu_fault_record,
    .hardirq = m68k_hardirq_user_stub,
    .cpu_create = m68k_cpu_create,
};

} // namespace

extern "C" void m68k_frontend_ops_register(void)
{
    // The pointer stays valid for the whole run, as the table has static storage duration.
    frontend_ops_register(&m68k_frontend_ops);
}
