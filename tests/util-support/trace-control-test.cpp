/*
 * Checks trace control with a backend that cannot select events. Event files are read line by
 * line: comments and empty lines pass silently, while an event name, or a file that cannot be
 * opened, ends the process with exit code 1. Those cases therefore run in child processes, and the
 * parent removes the temporary files.
 */
#include "util/trace-control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

static std::string write_temp(const std::string &content)
{
    // mkstemp replaces the X's in place, so this has to be a writable array. The caller unlinks
    // the returned path.
    char path[] = "/tmp/trace-events-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    return path;
}

TEST(TraceControl, CommentsAndEmptyLinesAreAccepted)
{
    // The 3000-character comment must be taken as one line; a leftover piece without its # would
    // look like an event name.
    std::string path = write_temp("# comment\n\n#" + std::string(3000, 'c') + "\n");
    testing::internal::CaptureStderr();
    trace_read_events_file(path.c_str());
    trace_read_events_file(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unlink(path.c_str());
}

TEST(TraceControl, BackendRefusesRequests)
{
    testing::internal::CaptureStderr();
    // The single message expected below comes from this call; the call with two nulls adds none.
    EXPECT_FALSE(trace_backend_setup("ev", "file"));
    EXPECT_TRUE(trace_backend_setup(nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: -trace events=...: option not supported by the selected tracing backend\n");
    testing::internal::CaptureStderr();
    EXPECT_GT(trace_list_events(stdout, fprintf), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: cannot print the trace events with the current backend\n");
}

using TraceControlDeathTest = testing::Test;

TEST_F(TraceControlDeathTest, EventLinesAndMissingFilesEndTheProcess)
{
    // A last line without a line feed keeps its last character.
    std::string last = write_temp("# x\nfoo");
    EXPECT_EXIT(trace_read_events_file(last.c_str()), testing::ExitedWithCode(1),
                "warning: cannot set the state of a trace event with the current backend\n"
                "error: trace event 'foo' does not exist\n");
    // A long line is one event name, not several pieces.
    std::string longname(1500, 'e');
    std::string lng = write_temp(longname + "\n");
    // All 1500 letters must stand between the quotes, and the closing $ allows no output after the
    // message.
    EXPECT_EXIT(trace_read_events_file(lng.c_str()), testing::ExitedWithCode(1),
                "error: trace event '" + longname + "' does not exist\n$");
    EXPECT_EXIT(trace_read_events_file("/nonexistent/events"), testing::ExitedWithCode(1),
                "error: could not open trace events file '/nonexistent/events': No such file");
    unlink(last.c_str());
    unlink(lng.c_str());
}

} // namespace
