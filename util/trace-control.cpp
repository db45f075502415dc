// Trace-event control.
#include "util/trace-control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

// Fails for every name, so trace_read_events_file exits at the first event it finds.
bool trace_set_event_state(const char *name, bool state)
{
    fprintf(stderr, "warning: cannot set the state of a trace event with the current backend\n");
    return false;
}

// The warning goes to stderr, but the error text goes through the caller's printer, whose result
// is returned.
int trace_list_events(FILE *stream, trace_stream_printf stream_printf)
{
    fprintf(stderr, "warning: cannot print the trace events with the current backend\n");
    return stream_printf(stream, "error: operation not supported with the current backend\n");
}

// Succeeds only when both options are null; if both are given, only events is reported.
bool trace_backend_setup(const char *events, const char *file)
{
    if (events) {
        fprintf(stderr,
                "error: -trace events=...: option not supported by the selected tracing backend\n");
        return false;
    }
    if (file) {
        fprintf(stderr,
                "error: -trace file=...: option not supported by the selected tracing backend\n");
        return false;
    }
    return true;
}

// A null name means no file was asked for and is not an error.
void trace_read_events_file(const char *fname)
{
    if (!fname)
        return;
    FILE *fp = fopen(fname, "r");
    if (!fp) {
        fprintf(stderr, "error: could not open trace events file '%s': %s\n", fname,
                strerror(errno));
        exit(1);
    }
    // Lines of any length are read whole; only a trailing line feed is
    // removed, so a last line without one keeps its last character.
    char buf[1024];
    std::string line;
    while (fgets(buf, sizeof(buf), fp)) {
        line += buf;
        // No line feed before the end of the file means that the buffer filled up, so more of the
        // line follows. A line of 1500 characters arrives as 1023 and then 477 with its line feed.
        if (line.back() != '\n' && !feof(fp))
            continue;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Empty lines are skipped, and "#" marks a comment only as the first character; after a
        // space it is taken as part of an event name.
        if (!line.empty() && line[0] != '#' && !trace_set_event_state(line.c_str(), true)) {
            fprintf(stderr, "error: trace event '%s' does not exist\n", line.c_str());
            exit(1);
        }
        line.clear();
    }
    if (fclose(fp) != 0) {
        fprintf(stderr, "error: closing file '%s': %s\n", fname, strerror(errno));
        exit(1);
    }
}
}
