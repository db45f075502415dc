// JSON parse entry points and the writer.
#define ZORV_ASSERT_SOURCE "zjson"
#include "zobject/zjson.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zobject/json-parser.h"
#include "zobject/json-streamer.h"

namespace {

// Turns JSON text into values and values back into text. Reading runs the whole string through a
// JsonMessageParser; its callback parses each message and keeps the latest result here, and the
// entry point returns it only if there was no second message. Writing walks the value tree
// recursively in write_value, which appends to one string and leaves escaping and number
// formatting to write_escaped_string and write_float.
struct JSONParsingState {
    // Must stay the first member: the callback casts the parser's address to this struct.
    JsonMessageParser parser;
    // Null when the text may not use escapes.
    va_list *ap;
    ZObject *result;
    // Counts failed messages too, so a bad one next to a good one still voids the text.
    int messages;
};

} // namespace

// Only the latest result is held, so the earlier one is released first. The tokens are borrowed
// and may be null after a lexical error, which leaves result null.
static void zjson_parsed_message(JsonMessageParser *parser, ZList *tokens)
{
    JSONParsingState *s = reinterpret_cast<JSONParsingState *>(parser);
    zobject_decref(s->result);
    s->result = json_parser_parse(tokens, s->ap);
    s->messages++;
}

static void indent_to(ZString *str, int level)
{
    for (int i = 0; i < level; i++)
        zstring_append(str, "    ");
}

static void write_escaped_string(ZString *out, const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    char buf[16];
    zstring_append(out, "\"");
    while (*p) {
        const unsigned char c = *p;
        switch (c) {
        case '\b': zstring_append(out, "\\b"); p++; continue;
        case '\t': zstring_append(out, "\\t"); p++; continue;
        case '\n': zstring_append(out, "\\n"); p++; continue;
        case '\f': zstring_append(out, "\\f"); p++; continue;
        case '\r': zstring_append(out, "\\r"); p++; continue;
        case '"': zstring_append(out, "\\\""); p++; continue;
        case '\\': zstring_append(out, "\\\\"); p++; continue;
        default: break;
        }
        // The branches below test the following bytes from left to right, and NUL fails each test,
        // so a string that ends inside a sequence is not read past its end.
        if (c < 0x20) {
            snprintf(buf, sizeof(buf), "\\u%04X", c);
            p++;
        } else if (c < 0x80) {
            zstring_append_chr(out, c);
            p++;
            continue;
        } else if (c >= 0xC0 && c <= 0xDF && p[1] >= 0x80) {
            snprintf(buf, sizeof(buf), "\\u%04X", ((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && p[1] >= 0x80 && p[2] >= 0x80) {
            snprintf(buf, sizeof(buf), "\\u%04X",
                     ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && p[1] >= 0x80 && p[2] >= 0x80 && p[3] >= 0x80) {
            // Beyond the 16-bit range: a surrogate pair, which the parser
            // joins again.
            const uint32_t cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            const uint32_t v = cp - 0x10000;
            snprintf(buf, sizeof(buf), "\\u%04X\\u%04X", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            p += 4;
        } else {
            // A byte that starts no complete sequence.
            snprintf(buf, sizeof(buf), "\\uFFFD");
            p++;
        }
        // Reached only by the branches that filled buf; the others have already appended and
        // continued.
        zstring_append(out, buf);
    }
    zstring_append(out, "\"");
}

// "%f" with its trailing zeros (and a bare ".") removed, the form the writer
// has always had. Where that form loses the value (more than six decimals) or
// is a long run of digits that would read back as an integer, the shortest
// "%.*g" text that reads back the same is used; values that "%f" rounds to
// zero keep that form.
static void write_float(ZString *out, double value)
{
    if (!std::isfinite(value)) {
        // inf and nan have no JSON form.
        zstring_append(out, "null");
        return;
    }
    // Large enough for "%f" of the greatest double, which has 309 digits before the point.
    char buf[1024];
    snprintf(buf, sizeof(buf), "%f", value);
    size_t len = strlen(buf);
    // 2.500000 becomes 2.5. For 100.000000 the loop halts at the point, which is removed next, so
    // the zeros of 100 survive.
    while (len > 0 && buf[len - 1] == '0')
        buf[--len] = '\0';
    if (len > 0 && buf[len - 1] == '.')
        buf[--len] = '\0';
    const double magnitude = std::fabs(value);
    // 0.1234567 prints as 0.123457, which reads back differently, so it is written again; 1e15
    // would be sixteen plain digits and becomes 1e+15.
    if ((strtod(buf, nullptr) != value && magnitude >= 0.0000005) || magnitude >= 1e15) {
        // 15 digits suffice for many values, while 0.1 + 0.2 needs 17. Seventeen digits identify
        // any double, so the last try cannot fail.
        for (int precision = 15; precision <= 17; precision++) {
            snprintf(buf, sizeof(buf), "%.*g", precision, value);
            if (strtod(buf, nullptr) == value)
                break;
        }
    }
    zstring_append(out, buf);
}

static void write_value(const ZObject *obj, ZString *out, int pretty, int indent);

// Runs before each member. In pretty mode the newline follows the comma and its space, and members
// sit one level deeper than their container.
static void write_separator(ZString *out, bool first, int pretty, int indent)
{
    if (!first)
        zstring_append(out, ", ");
    if (pretty) {
        zstring_append(out, "\n");
        indent_to(out, indent + 1);
    }
}

// Members that have no JSON form (null list elements, error values) are left
// out, so the text stays valid JSON.
static bool has_json_form(const ZObject *obj)
{
    return obj && zobject_type(obj) != ZTYPE_ZERROR && zobject_type(obj) != ZTYPE_NONE;
}

static void write_value(const ZObject *obj, ZString *out, int pretty, int indent)
{
    // The zobject_to_ conversions want a non-const pointer; nothing is modified here.
    ZObject *o = const_cast<ZObject *>(obj);
    switch (zobject_type(obj)) {
    case ZTYPE_ZINT:
        zstring_append_int(out, zint_get_int(zobject_to_zint(o)));
        break;
    case ZTYPE_ZFLOAT:
        write_float(out, zfloat_get_double(zobject_to_zfloat(o)));
        break;
    case ZTYPE_ZBOOL:
        zstring_append(out, zbool_get_int(zobject_to_zbool(o)) ? "true" : "false");
        break;
    case ZTYPE_ZSTRING:
        write_escaped_string(out, zstring_get_str(zobject_to_zstring(o)));
        break;
    case ZTYPE_ZLIST: {
        bool first = true;
        zstring_append(out, "[");
        for (const ZListEntry *e = zobject_to_zlist(o)->first; e; e = e->next) {
            // first changes only once a member has been written, so skipping leading members
            // leaves no stray comma.
            if (!has_json_form(e->value))
                continue;
            write_separator(out, first, pretty, indent);
            write_value(e->value, out, pretty, indent + 1);
            first = false;
        }
        // Puts the closing bracket on its own line at the container's level, even when nothing was
        // written inside.
        if (pretty) {
            zstring_append(out, "\n");
            indent_to(out, indent);
        }
        zstring_append(out, "]");
        break;
    }
    case ZTYPE_ZDICT: {
        bool first = true;
        const ZDict *dict = zobject_to_zdict(o);
        zstring_append(out, "{");
        for (const zentry *e = zdict_first(dict); e; e = zdict_next(dict, e)) {
            // Tested before the key is written, so no key is left without a value.
            if (!has_json_form(e->value))
                continue;
            write_separator(out, first, pretty, indent);
            write_escaped_string(out, e->key);
            zstring_append(out, ": ");
            write_value(e->value, out, pretty, indent + 1);
            first = false;
        }
        if (pretty) {
            zstring_append(out, "\n");
            indent_to(out, indent);
        }
        zstring_append(out, "}");
        break;
    }
    default:
        break;
    }
}

extern "C" {

// Returns a value the caller owns, or null when the text is malformed, unfinished, empty or holds
// several values. An unclosed text such as "[1" never completes a message, so result keeps its
// initial null.
ZObject *zobject_from_jsonv(const char *string, va_list *ap)
{
    JSONParsingState state = {};
    state.ap = ap;
    json_message_parser_init(&state.parser, zjson_parsed_message);
    json_message_parser_feed(&state.parser, string, strlen(string));
    // Marks the end of the text for the lexer; must come before destroy, while the callback can
    // still store a result.
    json_message_parser_flush(&state.parser);
    json_message_parser_destroy(&state.parser);
    // Text holding more than one value is not a JSON text.
    if (state.messages > 1) {
        zobject_decref(state.result);
        return nullptr;
    }
    return state.result;
}

ZObject *zobject_from_json(const char *string) { return zobject_from_jsonv(string, nullptr); }

ZObject *zobject_from_jsonf(const char *string, ...)
{
    va_list ap;
    va_start(ap, string);
    ZObject *obj = zobject_from_jsonv(string, &ap);
    va_end(ap);
    // Failure here is treated as a programming error, so this entry point suits fixed templates
    // only.
    zorv_assert(obj != ((void *)0));
    return obj;
}

// indent is the level of the value itself: it shifts the members and the closing bracket, not the
// opening one. A value without a JSON form appends nothing.
void zjson_write_value(const ZObject *obj, ZString *str, int pretty, int indent)
{
    if (has_json_form(obj))
        write_value(obj, str, pretty, indent);
}

// The caller owns the returned string, which stays empty when obj has no JSON form.
ZString *zobject_to_json(const ZObject *obj)
{
    ZString *str = zstring_new();
    zjson_write_value(obj, str, 0, 0);
    return str;
}

ZString *zobject_to_json_pretty(const ZObject *obj)
{
    ZString *str = zstring_new();
    zjson_write_value(obj, str, 1, 0);
    return str;
}
}
