#include "util/init-registry.h"

#include <string>

#include <gtest/gtest.h>

// The registry is process-wide and keeps every callback for ever, so each case
// uses a kind of its own, or checks only what its own callbacks record.
namespace {

std::string trace;

void first() { trace += "1"; }
void second() { trace += "2"; }
void late() { trace += "L"; }
void registers_late()
{
    trace += "R";
    register_init_callback(late, 1);
}

TEST(InitRegistry, EmptyKindsRunNothing)
{
    trace.clear();
    run_init_callbacks(0);
    run_init_callbacks(2);
    EXPECT_EQ(trace, "");
}

TEST(InitRegistry, RunsInRegistrationOrderAndAgainOnEveryRun)
{
    trace.clear();
    register_init_callback(first, 0);
    register_init_callback(second, 0);
    register_init_callback(first, 0); // no duplicate check
    run_init_callbacks(0);
    EXPECT_EQ(trace, "121");
    run_init_callbacks(0);
    EXPECT_EQ(trace, "121121");
}

TEST(InitRegistry, CallbackRegisteredDuringRunRunsInSamePass)
{
    trace.clear();
    register_init_callback(registers_late, 1);
    register_init_callback(second, 1);
    run_init_callbacks(1);
    EXPECT_EQ(trace, "R2L");
}

TEST(InitRegistryDeathTest, KindOutsideTheFourListsIsAnAssertion)
{
    EXPECT_DEATH(register_init_callback(first, 4), "kind < INIT_KIND_COUNT");
    EXPECT_DEATH(run_init_callbacks(7), "kind < INIT_KIND_COUNT");
}

} // namespace
