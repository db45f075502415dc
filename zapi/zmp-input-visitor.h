// ZMP input visitor: reads a structured-value tree into native records.
#pragma once

#include "zapi/visitor.h"
#include "zobject/zobject.h"

extern "C" {

struct ZmpInputVisitor;

// Takes a reference on obj (which may be null).
ZmpInputVisitor *zmp_input_visitor_new(ZObject *obj);
// Strict: every dictionary member must be visited, else the end of its
// structure reports the first one left.
ZmpInputVisitor *zmp_input_visitor_new_strict(ZObject *obj);
Visitor *zmp_input_get_visitor(ZmpInputVisitor *v);
void zmp_input_visitor_cleanup(ZmpInputVisitor *v);
}
