// ZMP input visitor.
#include "zapi/zmp-input-visitor.h"

#include <glib.h>

#include "zobject/zdict.h"

// Reads a tree of structured values into native data by answering visitor calls from a stack of
// the containers being walked. The root is pushed at creation; starting a struct or list pushes
// its value, the leaf readers fetch theirs through the top entry, and each end call pops. Starts
// and ends must therefore pair up. Stack entries only borrow from the tree, which the visitor
// keeps alive through one reference on the root.
#define ZMP_INPUT_VISITOR_MAX_STACK 1024

namespace {

// One container being walked. entry stays null until the first next_list call, and h stays null
// unless the container is a dictionary pushed in strict mode.
struct StackObject {
    ZObject *obj;            // not owned
    const ZListEntry *entry; // the list element now being visited
    GHashTable *h;           // unvisited member names (strict mode)
};

} // namespace

// visitor must remain the first member, because to_ziv casts the table's address back to this
// struct. The stack is embedded: with three 8-byte pointers per entry it takes 1024 * 24 = 24576
// bytes.
struct ZmpInputVisitor {
    Visitor visitor;
    StackObject stack[ZMP_INPUT_VISITOR_MAX_STACK];
    int32_t nb_stack;
    bool strict;
};

static ZmpInputVisitor *to_ziv(Visitor *v) { return reinterpret_cast<ZmpInputVisitor *>(v); }

static const char *name_or_null(const char *name) { return name ? name : "null"; }

// Finds the value a visit refers to: the named member in a dictionary, the current element in a
// list (its name is ignored), or the container itself when there is no name or no element yet. The
// result is borrowed; null means there is no such value.
static ZObject *zmp_input_get_object(ZmpInputVisitor *ziv, const char *name)
{
    StackObject &top = ziv->stack[ziv->nb_stack - 1];
    ZObject *obj = top.obj;
    if (!obj)
        return nullptr;
    if (name && zobject_type(obj) == ZTYPE_ZDICT) {
        // Looking a name up is what counts as visiting it, even if the value then turns out to
        // have the wrong type.
        if (top.h)
            g_hash_table_remove(top.h, name);
        return zdict_get(zobject_to_zdict(obj), name);
    }
    if (top.entry)
        return top.entry->value;
    return obj;
}

static void zmp_input_push(ZmpInputVisitor *ziv, ZObject *obj, Error **errp)
{
    // The root occupies one slot, so 1023 nested containers fit above it.
    if (ziv->nb_stack >= ZMP_INPUT_VISITOR_MAX_STACK) {
        error_set(errp, GenericError, "An internal buffer overran");
        return;
    }
    StackObject &entry = ziv->stack[ziv->nb_stack];
    // Slots are reused after a pop, so all three fields have to be set again.
    entry.obj = obj;
    entry.entry = nullptr;
    entry.h = nullptr;
    if (ziv->strict && obj && zobject_type(obj) == ZTYPE_ZDICT) {
        // The table has no destroy functions: its keys are the dictionary's own strings, so the
        // dictionary must not change while it is being walked.
        entry.h = g_hash_table_new(g_str_hash, g_str_equal);
        for (const zentry *e = zdict_first(zobject_to_zdict(obj)); e;
             e = zdict_next(zobject_to_zdict(obj), e))
            g_hash_table_insert(entry.h, const_cast<char *>(zentry_get_key(e)), nullptr);
    }
    ziv->nb_stack++;
}

// Drops the top entry even when it reports a leftover member, so the stack stays balanced after an
// error. Only one leftover is named, in hash table order.
static void zmp_input_pop(ZmpInputVisitor *ziv, Error **errp)
{
    zorv_assert(ziv->nb_stack > 0);
    StackObject &top = ziv->stack[ziv->nb_stack - 1];
    if (ziv->strict && top.h) {
        GHashTableIter iter;
        gpointer key;
        g_hash_table_iter_init(&iter, top.h);
        if (g_hash_table_iter_next(&iter, &key, nullptr))
            error_set(errp, GenericError, "ZMP input object member '%s' is unexpected",
                      static_cast<const char *>(key));
        g_hash_table_unref(top.h);
        top.h = nullptr;
    }
    ziv->nb_stack--;
}

static void type_error(Error **errp, const char *name, const char *expected)
{
    error_set(errp, GenericError, "Invalid parameter type for '%s', expected: %s",
              name_or_null(name), expected);
}

static void zmp_input_start_struct(Visitor *v, void **obj, const char *kind, const char *name,
                                   size_t size, Error **errp)
{
    ZmpInputVisitor *ziv = to_ziv(v);
    ZObject *zobj = zmp_input_get_object(ziv, name);
    if (!zobj || zobject_type(zobj) != ZTYPE_ZDICT) {
        type_error(errp, name, "ZDict");
        return;
    }
    // A local error is needed to see whether the push failed, since the caller's errp may be null.
    Error *err = nullptr;
    zmp_input_push(ziv, zobj, &err);
    if (err) {
        error_propagate(errp, err);
        return;
    }
    // Allocated only after the push succeeded. The record is zero-filled, so members that are
    // never read stay zero or null; with a null obj the walk goes on without a record.
    if (obj)
        *obj = g_malloc0(size);
}

static void zmp_input_end_struct(Visitor *v, Error **errp) { zmp_input_pop(to_ziv(v), errp); }

static void zmp_input_start_list(Visitor *v, const char *name, Error **errp)
{
    ZmpInputVisitor *ziv = to_ziv(v);
    ZObject *zobj = zmp_input_get_object(ziv, name);
    if (!zobj || zobject_type(zobj) != ZTYPE_ZLIST) {
        type_error(errp, name, "list");
        return;
    }
    zmp_input_push(ziv, zobj, errp);
}

// Steps to the next element and links a new node for it. For [7, 8] the first call stores node A
// in *list; the second needs *list to hold A and links B behind it; the third returns null. Stop
// there: entry is null again, so another call would start over at the first element.
static VisitListNode *zmp_input_next_list(Visitor *v, VisitListNode **list, Error **errp)
{
    ZmpInputVisitor *ziv = to_ziv(v);
    StackObject &top = ziv->stack[ziv->nb_stack - 1];
    const bool first = top.entry == nullptr;
    top.entry = first ? zobject_to_zlist(top.obj)->first : top.entry->next;
    if (!top.entry)
        return nullptr;
    VisitListNode *node = g_new0(VisitListNode, 1);
    if (first)
        *list = node;
    else
        (*list)->next = node;
    return node;
}

static void zmp_input_end_list(Visitor *v, Error **errp) { zmp_input_pop(to_ziv(v), errp); }

// No conversion from other types; on a mismatch *obj is left untouched.
static void zmp_input_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    ZObject *zobj = zmp_input_get_object(to_ziv(v), name);
    if (!zobj || zobject_type(zobj) != ZTYPE_ZINT) {
        type_error(errp, name, "integer");
        return;
    }
    *obj = zint_get_int(zobject_to_zint(zobj));
}

static void zmp_input_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    ZObject *zobj = zmp_input_get_object(to_ziv(v), name);
    if (!zobj || zobject_type(zobj) != ZTYPE_ZBOOL) {
        type_error(errp, name, "boolean");
        return;
    }
    *obj = zbool_get_int(zobject_to_zbool(zobj)) != 0;
}

// Hands out a copy that the caller releases with g_free.
static void zmp_input_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    ZObject *zobj = zmp_input_get_object(to_ziv(v), name);
    if (!zobj || zobject_type(zobj) != ZTYPE_ZSTRING) {
        type_error(errp, name, "string");
        return;
    }
    *obj = g_strdup(zstring_get_str(zobject_to_zstring(zobj)));
}

static void zmp_input_type_number(Visitor *v, double *obj, const char *name, Error **errp)
{
    ZObject *zobj = zmp_input_get_object(to_ziv(v), name);
    if (zobj && zobject_type(zobj) == ZTYPE_ZFLOAT)
        *obj = zfloat_get_double(zobject_to_zfloat(zobj));
    else if (zobj && zobject_type(zobj) == ZTYPE_ZINT)
        *obj = static_cast<double>(zint_get_int(zobject_to_zint(zobj)));
    else
        type_error(errp, name, "number");
}

// Tests presence only; a member of the wrong type counts as present and fails when it is read.
static void zmp_input_start_optional(Visitor *v, bool *present, const char *name, Error **errp)
{
    *present = zmp_input_get_object(to_ziv(v), name) != nullptr;
}

// Slots not named here are null, which the visit_* wrappers allow for. Designated initialisers
// must keep the order of the table's declaration.
static const Visitor zmp_input_visitor_ops = {
    .start_struct = zmp_input_start_struct,
    .end_struct = zmp_input_end_struct,
    .start_list = zmp_input_start_list,
    .next_list = zmp_input_next_list,
    .end_list = zmp_input_end_list,
    .type_enum = input_type_enum,
    .type_int = zmp_input_type_int,
    .type_bool = zmp_input_type_bool,
    .type_str = zmp_input_type_str,
    .type_number = zmp_input_type_number,
    .start_optional = zmp_input_start_optional,
};

extern "C" {

ZmpInputVisitor *zmp_input_visitor_new(ZObject *obj)
{
    ZmpInputVisitor *v = g_new0(ZmpInputVisitor, 1);
    v->visitor = zmp_input_visitor_ops;
    // A null errp is enough here, as the first push cannot overflow an empty stack.
    zmp_input_push(v, obj, nullptr);
    zobject_incref(obj);
    return v;
}

ZmpInputVisitor *zmp_input_visitor_new_strict(ZObject *obj)
{
    ZmpInputVisitor *v = zmp_input_visitor_new(obj);
    // Set after the root was pushed, so the bottom entry, which no end call pops, gets no name
    // set. The root's members are tracked once start_struct pushes it again.
    v->strict = true;
    return v;
}

Visitor *zmp_input_get_visitor(ZmpInputVisitor *v) { return &v->visitor; }

void zmp_input_visitor_cleanup(ZmpInputVisitor *v)
{
    // Drops the one reference taken at creation; the other entries hold none.
    zobject_decref(v->stack[0].obj);
    // Sets left by a walk that stopped early.
    for (int i = 0; i < v->nb_stack; i++)
        if (v->stack[i].h)
            g_hash_table_unref(v->stack[i].h);
    g_free(v);
}
}
