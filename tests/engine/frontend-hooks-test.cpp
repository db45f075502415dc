// The engine's table of front-end hooks: a call before any front end
// registered one names the hook and stops, and a table with a hole is refused
// when it is registered, not when the hole is called.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/frontend-hooks.h"

namespace {

struct UnregisteredCall {
    const char *hook;
    void (*call)();
};

const UnregisteredCall kUnregisteredCalls[] = {
    {"translate_block", [] { frontend_ops->translate_block(nullptr, nullptr); }},
    {"restore_pc_at_op", [] { frontend_ops->restore_pc_at_op(nullptr, nullptr, 0); }},
    {"dump_state", [] { frontend_ops->dump_state(nullptr, stderr, fprintf, 0); }},
    {"mmu_fault_record", [] { frontend_ops->mmu_fault_record(nullptr, 0x1000, 1, 1); }},
    {"cpu_create", [] { frontend_ops->cpu_create("any"); }},
};

TEST(FrontendHooks, CallBeforeRegistrationNamesTheHookAndAborts)
{
    for (const UnregisteredCall &c : kUnregisteredCalls) {
        std::string message = std::string("front-end hook ") + c.hook +
                              " called before a front end registered its table";
        EXPECT_DEATH(c.call(), message) << c.hook;
    }
}

TEST(FrontendHooks, TableWithAnEmptyEntryIsRefusedAtRegistration)
{
    FrontendOps ops = *frontend_ops;
    ops.hardirq = nullptr;
    EXPECT_DEATH(frontend_ops_register(&ops), "ops->hardirq");
}

} // namespace
