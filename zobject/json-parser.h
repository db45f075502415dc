// JSON parser: recursive descent over one message's token list. Besides JSON
// it accepts single-quoted strings and, when an argument list is given,
// printf-like escapes (%d %i %f %p %s %ld %lld %I64d) that take their values
// from it. The template text decides how many arguments are read and as which
// types, so only the program's own fixed texts may be parsed with arguments.
#pragma once

#include <cstdarg>

#include "util/error.h"
#include "zobject/zdict.h"

extern "C" {

ZObject *json_parser_parse(ZList *tokens, va_list *ap);
ZObject *json_parser_parse_err(ZList *tokens, va_list *ap, Error **errp);
}
