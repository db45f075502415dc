// Deallocating visitor: walking a record with it frees every owned text,
// every nested record (after its own members), every list node, and the
// outermost record last.
#pragma once

#include "zapi/visitor.h"

extern "C" {

struct ZapiDeallocVisitor;

ZapiDeallocVisitor *zapi_dealloc_visitor_new(void);
Visitor *zapi_dealloc_get_visitor(ZapiDeallocVisitor *v);
void zapi_dealloc_visitor_cleanup(ZapiDeallocVisitor *v);
}
