// String input and output visitors.
#include "zapi/string-visitors.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <initializer_list>
#include <glib.h>
#include <strings.h>

struct StringInputVisitor {
    // Must stay first, as to_siv casts the Visitor pointer back to the whole object.
    Visitor visitor;
    const char *string;
};

struct StringOutputVisitor {
    Visitor visitor;
    // Owned text of the last scalar printed; null until one is printed and again after
    // string_output_get_string hands it over.
    char *string;
};

static StringInputVisitor *to_siv(Visitor *v) { return reinterpret_cast<StringInputVisitor *>(v); }

static StringOutputVisitor *to_sov(Visitor *v)
{
    return reinterpret_cast<StringOutputVisitor *>(v);
}

static void type_error(Error **errp, const char *name, const char *expected)
{
    error_set(errp, GenericError, "Invalid parameter type for '%s', expected: %s",
              name ? name : "null", expected);
}

static void parse_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    const char *str = to_siv(v)->string;
    // Cleared because strtoll reports overflow through errno and does not reset it on success.
    errno = 0;
    if (str) {
        char *endp;
        const long long val = strtoll(str, &endp, 0);
        // endp == str rejects text without digits, such as "", and *endp rejects trailing
        // characters: "0x1f" gives 31 while "12k" fails. On failure *obj is left untouched.
        if (errno == 0 && endp != str && *endp == '\0') {
            *obj = val;
            return;
        }
    }
    type_error(errp, name, "integer");
}

static void parse_type_number(Visitor *v, double *obj, const char *name, Error **errp)
{
    const char *str = to_siv(v)->string;
    errno = 0;
    if (str) {
        char *endp;
        const double val = strtod(str, &endp);
        // The errno test makes "1e999" fail instead of reading as infinity.
        if (errno == 0 && endp != str && *endp == '\0') {
            *obj = val;
            return;
        }
    }
    type_error(errp, name, "number");
}

static void parse_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    const char *str = to_siv(v)->string;
    if (str) {
        // Case is ignored, so "TRUE" is accepted, but "y" and "1" are errors.
        for (const char *t : {"on", "yes", "true"}) {
            if (strcasecmp(str, t) == 0) {
                *obj = true;
                return;
            }
        }
        for (const char *f : {"off", "no", "false"}) {
            if (strcasecmp(str, f) == 0) {
                *obj = false;
                return;
            }
        }
    }
    type_error(errp, name, "boolean");
}

static void parse_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    const char *str = to_siv(v)->string;
    if (!str) {
        type_error(errp, name, "string");
        return;
    }
    *obj = g_strdup(str);
}

// Presence depends on the text alone and not on name, so an empty text still counts as present.
static void parse_start_optional(Visitor *v, bool *present, const char *name, Error **errp)
{
    *present = to_siv(v)->string != nullptr;
}

// The structure and list hooks stay null, and visit_start_struct and visit_start_list call theirs
// untested, so only scalars may be visited. Enumerations arrive as text through parse_type_str.
static const Visitor string_input_ops = {
    .type_enum = input_type_enum,
    .type_int = parse_type_int,
    .type_bool = parse_type_bool,
    .type_str = parse_type_str,
    .type_number = parse_type_number,
    .start_optional = parse_start_optional,
};

static void string_output_set(StringOutputVisitor *sov, char *string)
{
    // The earlier text is dropped, so after two visits just the later value remains.
    g_free(sov->string);
    sov->string = string;
}

static void print_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    string_output_set(to_sov(v), g_strdup_printf("%" PRId64, *obj));
}

static void print_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    string_output_set(to_sov(v), g_strdup(*obj ? "true" : "false"));
}

static void print_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    // A copy is needed because output_type_enum passes a name from a static table, while the
    // stored text is freed later. A null text prints as an empty one.
    string_output_set(to_sov(v), g_strdup(*obj ? *obj : ""));
}

static void print_type_number(Visitor *v, double *obj, const char *name, Error **errp)
{
    // %f gives six decimals: 0.5 prints as "0.500000" and 0.0000001 as "0.000000".
    string_output_set(to_sov(v), g_strdup_printf("%f", *obj));
}

static const Visitor string_output_ops = {
    .type_enum = output_type_enum,
    .type_int = print_type_int,
    .type_bool = print_type_bool,
    .type_str = print_type_str,
    .type_number = print_type_number,
};

extern "C" {

StringInputVisitor *string_input_visitor_new(const char *str)
{
    StringInputVisitor *v = g_new0(StringInputVisitor, 1);
    v->visitor = string_input_ops;
    v->string = str;
    return v;
}

Visitor *string_input_get_visitor(StringInputVisitor *v) { return &v->visitor; }

void string_input_visitor_cleanup(StringInputVisitor *v) { g_free(v); }

StringOutputVisitor *string_output_visitor_new(void)
{
    StringOutputVisitor *v = g_new0(StringOutputVisitor, 1);
    v->visitor = string_output_ops;
    return v;
}

Visitor *string_output_get_visitor(StringOutputVisitor *v) { return &v->visitor; }

char *string_output_get_string(StringOutputVisitor *v)
{
    // Clearing the field moves ownership out, so string_output_visitor_cleanup does not free the
    // returned text.
    char *string = v->string;
    v->string = nullptr;
    return string;
}

void string_output_visitor_cleanup(StringOutputVisitor *v)
{
    g_free(v->string);
    g_free(v);
}
}
