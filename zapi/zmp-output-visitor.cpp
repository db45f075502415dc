// ZMP output visitor.
#include "zapi/zmp-output-visitor.h"

#include <glib.h>

#include "zobject/zdict.h"

namespace {

// Builds a tree of structured values from native data, keeping the open containers on a linked
// stack. Each visited value is attached to the container on top; a new struct or list is attached
// first and then pushed, so that later values land inside it. The first value becomes the root and
// stays at the bottom of the stack until cleanup. Entries hold plain pointers: a nested value
// belongs to its parent, and the root to the visitor.
struct StackEntry {
    ZObject *value;
    bool is_list_head;
    StackEntry *next; // the entry below
};

} // namespace

// visitor must remain the first member, because to_zov casts the table's address back to this
// struct.
struct ZmpOutputVisitor {
    Visitor visitor;
    StackEntry *top; // newest first
};

static ZmpOutputVisitor *to_zov(Visitor *v) { return reinterpret_cast<ZmpOutputVisitor *>(v); }

static void zmp_output_push(ZmpOutputVisitor *zov, ZObject *value)
{
    StackEntry *e = g_new0(StackEntry, 1);
    e->value = value;
    // Marks that next_list has not been called for this list yet.
    e->is_list_head = zobject_type(value) == ZTYPE_ZLIST;
    e->next = zov->top;
    zov->top = e;
}

// Returns the value without dropping a reference; the caller decides what becomes of it.
static ZObject *zmp_output_pop(ZmpOutputVisitor *zov)
{
    StackEntry *e = zov->top;
    zorv_assert(e);
    zov->top = e->next;
    ZObject *value = e->value;
    g_free(e);
    return value;
}

// Passes the new value's reference on to its container, or to the visitor if it becomes the root.
// The name matters only inside a dictionary.
static void zmp_output_add(ZmpOutputVisitor *zov, const char *name, ZObject *value)
{
    if (!zov->top) {
        zmp_output_push(zov, value);
        return;
    }
    ZObject *cur = zov->top->value;
    switch (zobject_type(cur)) {
    case ZTYPE_ZDICT:
        zdict_put_obj(zobject_to_zdict(cur), name, value);
        break;
    case ZTYPE_ZLIST:
        zlist_append_obj(zobject_to_zlist(cur), value);
        break;
    default:
        // A scalar root is replaced by the next value.
        zobject_decref(zmp_output_pop(zov));
        zmp_output_push(zov, value);
        break;
    }
}

static void zmp_output_start_struct(Visitor *v, void **obj, const char *kind, const char *name,
                                    size_t size, Error **errp)
{
    ZmpOutputVisitor *zov = to_zov(v);
    ZDict *dict = zdict_new();
    // Attach before push, or the dictionary would be added to itself. A root goes on the stack
    // twice, once here and once below, so the matching end call leaves one entry and the root can
    // still be found.
    zmp_output_add(zov, name, ZOBJECT(dict));
    zmp_output_push(zov, ZOBJECT(dict));
}

// Serves structs and lists alike. The popped value can be ignored because its parent, or the root
// entry, still holds it.
static void zmp_output_end(Visitor *v, Error **errp) { zmp_output_pop(to_zov(v)); }

static void zmp_output_start_list(Visitor *v, const char *name, Error **errp)
{
    ZmpOutputVisitor *zov = to_zov(v);
    ZList *list = zlist_new();
    zmp_output_add(zov, name, ZOBJECT(list));
    zmp_output_push(zov, ZOBJECT(list));
}

// The first call returns the head, later ones the successor of the node in *list. For A, B the
// caller passes the head variable and gets A, passes a variable holding A and gets B, then one
// holding B and gets null. An empty list gives null at once. Containers opened for an element must
// be closed before the next call, since the flag is read from the top entry.
static VisitListNode *zmp_output_next_list(Visitor *v, VisitListNode **list, Error **errp)
{
    StackEntry *e = to_zov(v)->top;
    zorv_assert(e);
    if (e->is_list_head) {
        e->is_list_head = false;
        return *list;
    }
    return *list ? (*list)->next : nullptr;
}

static void zmp_output_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    zmp_output_add(to_zov(v), name, ZOBJECT(zint_from_int(*obj)));
}

static void zmp_output_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    zmp_output_add(to_zov(v), name, ZOBJECT(zbool_from_int(*obj ? 1 : 0)));
}

static void zmp_output_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    // A null string is written as "", so the two look the same in the tree.
    zmp_output_add(to_zov(v), name, ZOBJECT(zstring_from_str(*obj ? *obj : "")));
}

static void zmp_output_type_number(Visitor *v, double *obj, const char *name, Error **errp)
{
    zmp_output_add(to_zov(v), name, ZOBJECT(zfloat_from_double(*obj)));
}

// With start_optional left null, the caller's own present flag decides whether a member is
// written.
static const Visitor zmp_output_visitor_ops = {
    .start_struct = zmp_output_start_struct,
    .end_struct = zmp_output_end,
    .start_list = zmp_output_start_list,
    .next_list = zmp_output_next_list,
    .end_list = zmp_output_end,
    .type_enum = output_type_enum,
    .type_int = zmp_output_type_int,
    .type_bool = zmp_output_type_bool,
    .type_str = zmp_output_type_str,
    .type_number = zmp_output_type_number,
};

extern "C" {

ZmpOutputVisitor *zmp_output_visitor_new(void)
{
    ZmpOutputVisitor *v = g_new0(ZmpOutputVisitor, 1);
    v->visitor = zmp_output_visitor_ops;
    return v;
}

Visitor *zmp_output_get_visitor(ZmpOutputVisitor *v) { return &v->visitor; }

// The root is the oldest entry, so the walk goes down to the last one. It is null until something
// has been visited.
static ZObject *zmp_output_root(ZmpOutputVisitor *v)
{
    StackEntry *e = v->top;
    if (!e)
        return nullptr;
    while (e->next)
        e = e->next;
    return e->value;
}

// The visitor keeps its own reference, so the result outlives cleanup. In the middle of a walk it
// is the tree as built so far.
ZObject *zmp_output_get_zobject(ZmpOutputVisitor *v)
{
    ZObject *root = zmp_output_root(v);
    zobject_incref(root);
    return root;
}

void zmp_output_visitor_cleanup(ZmpOutputVisitor *v)
{
    ZObject *root = zmp_output_root(v);
    if (root) {
        // Popping frees only the entries; the single decref below then releases the root, and
        // nested values with it.
        while (v->top)
            zmp_output_pop(v);
        zobject_decref(root);
    }
    g_free(v);
}
}
