// Options visitor.
#include "zapi/opts-visitor.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <glib.h>

#include "util/string-helpers.h"
#include "util/zorv-assert.h"

// State of one walk. unprocessed_opts starts with the whole group, reading a member removes its
// name, and a name still there when the outermost record ends is an error.
struct OptsVisitor {
    Visitor visitor;
    const ZorvOpts *opts_root;
    // Counts open records; the table is built on the step from 0 to 1 and destroyed on the return
    // to 0.
    int32_t depth;
    GHashTable *unprocessed_opts; // name -> GQueue of const ZorvOpt *, in group order
    // Borrowed from unprocessed_opts while a list is read and null otherwise, which is how
    // lookup_scalar and processed tell the two modes apart.
    GQueue *repeated_opts;
    // True from opts_start_list until the first opts_next_list, which must not drop an option that
    // has not been read yet.
    bool repeated_opts_first;
    ZorvOpt *fake_id_opt;
};

static OptsVisitor *to_ov(Visitor *v) { return reinterpret_cast<OptsVisitor *>(v); }

static void destroy_list(gpointer list) { g_queue_free(static_cast<GQueue *>(list)); }

static void opts_visitor_insert(GHashTable *table, const ZorvOpt *opt)
{
    GQueue *list = static_cast<GQueue *>(g_hash_table_lookup(table, opt->name));
    if (!list) {
        list = g_queue_new();
        // The key is the first option's own name text, uncopied, and the queue holds plain
        // pointers to the options, so the group must outlive the walk.
        g_hash_table_insert(table, const_cast<char *>(opt->name), list);
    }
    g_queue_push_tail(list, const_cast<ZorvOpt *>(opt));
}

static void opts_start_struct(Visitor *v, void **obj, const char *kind, const char *name,
                              size_t size, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    zorv_assert(obj && "the options visitor needs an object slot for every structure");
    *obj = g_malloc0(size > 0 ? size : 1);
    // Nested records get their own memory but share the one table, which is built only for the
    // outermost record.
    if (ov->depth++ > 0)
        return;

    ov->unprocessed_opts = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, destroy_list);
    for (int i = 0; i < ov->opts_root->count; i++) {
        const ZorvOpt *opt = &ov->opts_root->opts[i];
        // An option with this name would land in the same queue as fake_id_opt below.
        zorv_assert(strcmp(opt->name, "id") != 0);
        opts_visitor_insert(ov->unprocessed_opts, opt);
    }
    if (ov->opts_root->id) {
        ov->fake_id_opt = g_new0(ZorvOpt, 1);
        ov->fake_id_opt->name = "id";
        ov->fake_id_opt->str = ov->opts_root->id;
        opts_visitor_insert(ov->unprocessed_opts, ov->fake_id_opt);
    }
}

static void opts_end_struct(Visitor *v, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    if (--ov->depth > 0)
        return;
    GHashTableIter iter;
    gpointer list;
    g_hash_table_iter_init(&iter, ov->unprocessed_opts);
    // One leftover name is reported; with several, which one depends on hash order. This comes
    // before the table is destroyed, since that frees the queue being read.
    if (g_hash_table_iter_next(&iter, nullptr, &list)) {
        const ZorvOpt *first = static_cast<const ZorvOpt *>(g_queue_peek_head(static_cast<GQueue *>(list)));
        error_set(errp, GenericError, "Invalid parameter '%s'", first->name);
    }
    g_hash_table_destroy(ov->unprocessed_opts);
    ov->unprocessed_opts = nullptr;
    g_free(ov->fake_id_opt);
    ov->fake_id_opt = nullptr;
}

static GQueue *lookup_distinct(const OptsVisitor *ov, const char *name, Error **errp)
{
    GQueue *list = static_cast<GQueue *>(g_hash_table_lookup(ov->unprocessed_opts, name));
    if (!list)
        error_set(errp, GenericError, "Parameter '%s' is missing", name);
    return list;
}

static void opts_start_list(Visitor *v, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    zorv_assert(ov->repeated_opts == ((void *)0));
    ov->repeated_opts = lookup_distinct(ov, name, errp);
    ov->repeated_opts_first = ov->repeated_opts != nullptr;
}

static VisitListNode *opts_next_list(Visitor *v, VisitListNode **list, Error **errp)
{
    // For a=1,a=2 the first call only makes a node, and the element reads 1 at the head of the
    // queue. The second call drops 1 and makes a node for 2; the third drops 2, finds the queue
    // empty, removes "a" and ends the list.
    OptsVisitor *ov = to_ov(v);
    if (ov->repeated_opts_first) {
        ov->repeated_opts_first = false;
        *list = g_new0(VisitListNode, 1);
        return *list;
    }
    const ZorvOpt *opt = static_cast<const ZorvOpt *>(g_queue_pop_head(ov->repeated_opts));
    if (g_queue_is_empty(ov->repeated_opts)) {
        // Removing the name frees the queue, so it is forgotten here at once.
        g_hash_table_remove(ov->unprocessed_opts, opt->name);
        ov->repeated_opts = nullptr;
        return nullptr;
    }
    VisitListNode *node = g_new0(VisitListNode, 1);
    (*list)->next = node;
    return node;
}

static void opts_end_list(Visitor *v, Error **errp) { to_ov(v)->repeated_opts = nullptr; }

static const ZorvOpt *lookup_scalar(const OptsVisitor *ov, const char *name, Error **errp)
{
    // Inside a list the head is the current element, dropped later by opts_next_list. Outside one
    // the last occurrence wins: for a=1,a=2 a scalar reads 2.
    if (ov->repeated_opts)
        return static_cast<const ZorvOpt *>(g_queue_peek_head(ov->repeated_opts));
    GQueue *list = lookup_distinct(ov, name, errp);
    return list ? static_cast<const ZorvOpt *>(g_queue_peek_tail(list)) : nullptr;
}

static void processed(OptsVisitor *ov, const char *name)
{
    // Removing the name discards its overridden duplicates too, so they are not reported as
    // invalid. In list mode the queue is still in use, and opts_next_list removes the name.
    if (!ov->repeated_opts)
        g_hash_table_remove(ov->unprocessed_opts, name);
}

static void expects(Error **errp, const ZorvOpt *opt, const char *what)
{
    error_set(errp, GenericError, "Parameter '%s' expects %s", opt->name, what);
}

static void opts_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    const ZorvOpt *opt = lookup_scalar(ov, name, errp);
    if (!opt)
        return;
    *obj = g_strdup(opt->str ? opt->str : "");
    processed(ov, name);
}

static void opts_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    const ZorvOpt *opt = lookup_scalar(ov, name, errp);
    if (!opt)
        return;
    // An option given without a value counts as true. Matching is case-sensitive, so "ON" is
    // refused.
    if (!opt->str || strcmp(opt->str, "on") == 0 || strcmp(opt->str, "yes") == 0 ||
        strcmp(opt->str, "y") == 0) {
        *obj = true;
    } else if (strcmp(opt->str, "off") == 0 || strcmp(opt->str, "no") == 0 ||
               strcmp(opt->str, "n") == 0) {
        *obj = false;
    } else {
        expects(errp, opt, "on|yes|y|off|no|n");
        return;
    }
    processed(ov, name);
}

static void opts_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    const ZorvOpt *opt = lookup_scalar(ov, name, errp);
    if (!opt)
        return;
    const char *str = opt->str ? opt->str : "";
    char *endptr;
    // errno is cleared because strtoll sets it only on failure. Base 0 accepts prefixes: "0x10" is
    // 16 and "010" is 8.
    errno = 0;
    const long long val = strtoll(str, &endptr, 0);
    if (*str == '\0' || *endptr != '\0' || errno) {
        expects(errp, opt, "an int64 value");
        return;
    }
    *obj = val;
    processed(ov, name);
}

static void opts_type_uint64(Visitor *v, uint64_t *obj, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    const ZorvOpt *opt = lookup_scalar(ov, name, errp);
    if (!opt)
        return;
    const char *str = opt->str;
    if (str) {
        while (isspace(static_cast<unsigned char>(*str)))
            str++;
        // strtoull accepts a minus sign and would read "-1" as 18446744073709551615. White space
        // is skipped first so that " -1" is caught as well.
        if (*str != '\0' && *str != '-') {
            char *endptr;
            errno = 0;
            const unsigned long long val = strtoull(str, &endptr, 0);
            if (*endptr == '\0' && errno == 0) {
                *obj = val;
                processed(ov, name);
                return;
            }
        }
    }
    expects(errp, opt, "an uint64 value");
}

static void opts_type_size(Visitor *v, uint64_t *obj, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    const ZorvOpt *opt = lookup_scalar(ov, name, errp);
    if (!opt)
        return;
    const char *end;
    const int64_t val = strtosz_suffix(opt->str ? opt->str : "", &end, 'B');
    // -1 marks failure, so it is tested before end is read; after that, leftover text is refused.
    if (val == -1 || *end != '\0') {
        expects(errp, opt, "a size value representible as a non-negative int64");
        return;
    }
    *obj = static_cast<uint64_t>(val);
    processed(ov, name);
}

// The lookup leaves the option in the table, so a member found present must still be read, or
// opts_end_struct reports it as invalid.
static void opts_start_optional(Visitor *v, bool *present, const char *name, Error **errp)
{
    OptsVisitor *ov = to_ov(v);
    zorv_assert(ov->repeated_opts == ((void *)0));
    *present = g_hash_table_lookup(ov->unprocessed_opts, name) != nullptr;
}

// Enumerations are read as text by opts_type_str and then matched by input_type_enum; integers of
// 32 bits or fewer reach opts_type_int through the range check in visit_sized_through_int.
static const Visitor opts_visitor_ops = {
    .start_struct = opts_start_struct,
    .end_struct = opts_end_struct,
    .start_list = opts_start_list,
    .next_list = opts_next_list,
    .end_list = opts_end_list,
    .type_enum = input_type_enum,
    .type_int = opts_type_int,
    .type_bool = opts_type_bool,
    .type_str = opts_type_str,
    .start_optional = opts_start_optional,
    .type_uint64 = opts_type_uint64,
    .type_size = opts_type_size,
};

extern "C" {

OptsVisitor *opts_visitor_new(const ZorvOpts *opts)
{
    OptsVisitor *ov = g_new0(OptsVisitor, 1);
    ov->visitor = opts_visitor_ops;
    ov->opts_root = opts;
    return ov;
}

Visitor *opts_get_visitor(OptsVisitor *ov) { return &ov->visitor; }

void opts_visitor_cleanup(OptsVisitor *ov)
{
    // The table is still set here only if a walk stopped before opts_end_struct closed the
    // outermost record.
    if (ov->unprocessed_opts)
        g_hash_table_destroy(ov->unprocessed_opts);
    g_free(ov->fake_id_opt);
    g_free(ov);
}
}
