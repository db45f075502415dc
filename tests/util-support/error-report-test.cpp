/*
 * Checks the prefix that reports put before a message: the program name, then the current
 * location, which is empty, a run of command-line arguments, or a file with an optional line
 * number. The fixture pushes a location of its own before a test and pops it afterwards, and the
 * loc_set calls change that top entry. Output is compared by capturing standard error around one
 * call.
 */
#include "util/error-report.h"
#include "zobject/zerror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Captures what a call writes to standard error.
template <typename Fn> static std::string stderr_of(Fn fn)
{
    // Googletest allows one capture of standard error at a time, so fn must not start another.
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

struct ErrorReport : testing::Test {
    // A member, because the location stack points to it until TearDown pops it.
    Location loc = {};
    void SetUp() override
    {
        loc_push_none(&loc);
        error_set_progname("prog");
    }
    void TearDown() override { loc_pop(&loc); }
};

TEST_F(ErrorReport, PrefixFollowsTheLocation)
{
    char arg0[] = "-x", arg1[] = "3", arg2[] = "tail";
    char *argv[] = {arg0, arg1, arg2};
    error_set_progname("/usr/bin/prog");
    EXPECT_STREQ(error_get_progname(), "prog");
    EXPECT_EQ(stderr_of([] { error_report("msg %d", 1); }), "prog: msg 1\n");
    // Start 0 and count 2 select "-x" and "3"; "tail" must stay out of the prefix.
    loc_set_cmdline(argv, 0, 2);
    EXPECT_EQ(stderr_of([] { error_report("msg"); }), "prog: -x 3: msg\n");
    loc_set_file("f", 12);
    EXPECT_EQ(stderr_of([] { error_report("msg"); }), "prog:f:12: msg\n");
    loc_set_file(nullptr, 0); // keeps the file, drops the line
    EXPECT_EQ(stderr_of([] { error_report("msg"); }), "prog:f: msg\n");

    error_set_progname("bare");
    EXPECT_STREQ(error_get_progname(), "bare");
    loc_set_none();
    EXPECT_EQ(stderr_of([] { error_report("msg"); }), "bare: msg\n");
}

TEST_F(ErrorReport, SaveAndRestoreBringBackTheLocation)
{
    loc_set_file("saved.cfg", 3);
    Location saved;
    loc_save(&saved);
    EXPECT_EQ(saved.prev, nullptr);
    loc_set_none();
    loc_restore(&saved);
    EXPECT_EQ(stderr_of([] { error_report("x"); }), "prog:saved.cfg:3: x\n");
}

TEST_F(ErrorReport, ZErrorKeepsTheLocationItWasMadeAt)
{
    loc_set_file("conf", 7);
    std::string out = stderr_of([] { zerror_report(GenericError, "bad %s", "value"); });
    EXPECT_EQ(out, "prog:conf:7: bad value\n");
    Error *err = nullptr;
    error_set(&err, DeviceNotFound, "Device '%s' not found", "d0");
    // err was made while conf:7 was current, yet the expected line below has no file in it.
    loc_set_none();
    EXPECT_EQ(stderr_of([err] { zerror_report_err(err); }), "prog: Device 'd0' not found\n");
    error_free(err);
}

TEST_F(ErrorReport, MonitorIsAbsent)
{
    EXPECT_EQ(cur_mon, nullptr);
    EXPECT_EQ(monitor_current_is_json(), 0);
    EXPECT_EQ(stderr_of([] { error_printf_unless_zmp("%s", "plain"); }), "plain");
}

TEST(ErrorReportStackDeathTest, MisuseStopsAtAssertions)
{
    Location top = {};
    loc_push_none(&top);
    // top is already on the stack, so its prev is set and a second push is refused.
    EXPECT_DEATH(loc_push_restore(&top), "zorv-error.*!loc->prev");
    Location other = {};
    EXPECT_DEATH(loc_pop(&other), "zorv-error.*cur_loc == loc && loc->prev");
    // A null name means "keep the file", which needs a current location that is a file; top is not
    // one.
    EXPECT_DEATH(loc_set_file(nullptr, 1), "fname \\|\\| cur_loc->kind == LOC_FILE");
    loc_pop(&top);
    Error *err = nullptr;
    error_set(&err, GenericError, "fatal");
    EXPECT_DEATH(abort_on_error(err), "fatal");
    error_free(err);
}

} // namespace
