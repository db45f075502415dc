// ZMP output visitor: builds a structured-value tree from native records.
#pragma once

#include "zapi/visitor.h"
#include "zobject/zobject.h"

extern "C" {

struct ZmpOutputVisitor;

ZmpOutputVisitor *zmp_output_visitor_new(void);
Visitor *zmp_output_get_visitor(ZmpOutputVisitor *v);
// The root value with a new reference for the caller; null before any visit.
ZObject *zmp_output_get_zobject(ZmpOutputVisitor *v);
void zmp_output_visitor_cleanup(ZmpOutputVisitor *v);
}
