// JSON text to structured values and back.
#pragma once

#include <cstdarg>

#include "zobject/zdict.h"

extern "C" {

// Parses text holding exactly one value; null for invalid text, for text
// with more than one value and for text that never completes a value.
// With an argument list, the text's %-escapes take values from it: the text
// must be the program's own fixed template, never outside text.
ZObject *zobject_from_jsonv(const char *string, va_list *ap);
ZObject *zobject_from_json(const char *string);
// For templates; a null result ends the process.
ZObject *zobject_from_jsonf(const char *string, ...);

ZString *zobject_to_json(const ZObject *obj);
ZString *zobject_to_json_pretty(const ZObject *obj);
void zjson_write_value(const ZObject *obj, ZString *str, int pretty, int indent);
}
