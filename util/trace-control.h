// Trace-event control for a back end without run-time control: every request
// is refused with a fixed message.
#pragma once

#include <cstdio>

extern "C" {

typedef int (*trace_stream_printf)(FILE *stream, const char *fmt, ...);

bool trace_set_event_state(const char *name, bool state);
int trace_list_events(FILE *stream, trace_stream_printf stream_printf);
bool trace_backend_setup(const char *events, const char *file);
// Enables the events named one per line in the file ("#" starts a comment);
// a missing file or an unknown event ends the process with status 1.
void trace_read_events_file(const char *fname);
}
