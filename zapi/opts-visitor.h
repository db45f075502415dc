// Options visitor: reads a flat option group (named options with text values)
// into a schema record. Members of nested records are looked up in the same
// flat group; a repeated option reads as a list.
#pragma once

#include "zapi/visitor.h"

extern "C" {

struct ZorvOpt {
    const char *name;
    const char *str; // null when the option was given without a value
};

struct ZorvOpts {
    const char *id; // may be null
    const ZorvOpt *opts;
    int count;
};

struct OptsVisitor;

OptsVisitor *opts_visitor_new(const ZorvOpts *opts);
Visitor *opts_get_visitor(OptsVisitor *ov);
void opts_visitor_cleanup(OptsVisitor *ov);
}
