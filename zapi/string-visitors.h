// String visitors: read one scalar from a text, or print one scalar as a text.
// They take no structures or lists.
#pragma once

#include "zapi/visitor.h"

extern "C" {

struct StringInputVisitor;
struct StringOutputVisitor;

// The text is borrowed and may be null.
StringInputVisitor *string_input_visitor_new(const char *str);
Visitor *string_input_get_visitor(StringInputVisitor *v);
void string_input_visitor_cleanup(StringInputVisitor *v);

StringOutputVisitor *string_output_visitor_new(void);
Visitor *string_output_get_visitor(StringOutputVisitor *v);
// The produced text, now owned by the caller; null when nothing was visited.
char *string_output_get_string(StringOutputVisitor *v);
void string_output_visitor_cleanup(StringOutputVisitor *v);
}
