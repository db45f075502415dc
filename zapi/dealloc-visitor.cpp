// Deallocating visitor.
#include "zapi/dealloc-visitor.h"

#include <glib.h>

#include "util/zorv-assert.h"

namespace {

// One open record or list. The entries form a stack because dealloc_end_struct is given no slot
// and must recover the one passed to its matching start.
struct StackEntry {
    void **obj; // the slot of a record, or null for a list marker
    bool is_list_head;
    StackEntry *next;
};

} // namespace

struct ZapiDeallocVisitor {
    // Must stay the first member: to_dv casts the Visitor pointer straight back to the whole
    // object.
    Visitor visitor;
    StackEntry *top;
};

static ZapiDeallocVisitor *to_dv(Visitor *v) { return reinterpret_cast<ZapiDeallocVisitor *>(v); }

static void dealloc_push(ZapiDeallocVisitor *dv, void **obj)
{
    StackEntry *e = g_new0(StackEntry, 1);
    e->obj = obj;
    e->is_list_head = obj == nullptr;
    e->next = dv->top;
    dv->top = e;
}

static void **dealloc_pop(ZapiDeallocVisitor *dv)
{
    StackEntry *e = dv->top;
    zorv_assert(e);
    dv->top = e->next;
    void **obj = e->obj;
    g_free(e);
    return obj;
}

static void dealloc_start_struct(Visitor *v, void **obj, const char *kind, const char *name,
                                 size_t size, Error **errp)
{
    dealloc_push(to_dv(v), obj);
}

static void dealloc_end_struct(Visitor *v, Error **errp)
{
    // The record is freed only now because the pointers to its members lie inside it and were
    // needed until this point.
    void **obj = dealloc_pop(to_dv(v));
    if (obj)
        g_free(*obj);
}

static void dealloc_start_list(Visitor *v, const char *name, Error **errp)
{
    dealloc_push(to_dv(v), nullptr);
}

static VisitListNode *dealloc_next_list(Visitor *v, VisitListNode **list, Error **errp)
{
    // The first call returns the head and frees nothing; each later call reads next before freeing
    // the node visited last. For nodes A and B: A is returned, then A is freed and B returned,
    // then B is freed and null returned.
    StackEntry *e = to_dv(v)->top;
    if (e->is_list_head) {
        e->is_list_head = false;
        return *list;
    }
    if (*list) {
        VisitListNode *next = (*list)->next;
        g_free(*list);
        return next;
    }
    return nullptr;
}

static void dealloc_end_list(Visitor *v, Error **errp)
{
    void **obj = dealloc_pop(to_dv(v));
    // A non-null slot here means a record was started inside the list and not ended.
    zorv_assert(obj == ((void *)0));
}

static void dealloc_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    if (obj)
        g_free(*obj);
}

// An enumeration owns nothing. output_type_enum would not do here: it would pass a name from the
// static table to dealloc_type_str, which frees it.
static void dealloc_type_enum(Visitor *v, int *obj, const char *const strings[], const char *kind,
                              const char *name, Error **errp)
{
}

static void dealloc_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp) {}
static void dealloc_type_bool(Visitor *v, bool *obj, const char *name, Error **errp) {}
static void dealloc_type_number(Visitor *v, double *obj, const char *name, Error **errp) {}

// start_optional stays null, so visit_start_optional leaves the present flag as the record has it.
static const Visitor dealloc_visitor_ops = {
    .start_struct = dealloc_start_struct,
    .end_struct = dealloc_end_struct,
    .start_list = dealloc_start_list,
    .next_list = dealloc_next_list,
    .end_list = dealloc_end_list,
    .type_enum = dealloc_type_enum,
    .type_int = dealloc_type_int,
    .type_bool = dealloc_type_bool,
    .type_str = dealloc_type_str,
    .type_number = dealloc_type_number,
};

extern "C" {

ZapiDeallocVisitor *zapi_dealloc_visitor_new(void)
{
    ZapiDeallocVisitor *v = g_new0(ZapiDeallocVisitor, 1);
    v->visitor = dealloc_visitor_ops;
    return v;
}

Visitor *zapi_dealloc_get_visitor(ZapiDeallocVisitor *v) { return &v->visitor; }

void zapi_dealloc_visitor_cleanup(ZapiDeallocVisitor *v) { g_free(v); }
}
