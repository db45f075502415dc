// JSON parser over the streamer's token lists.
#include "zobject/json-parser.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>

#include "zobject/json-lexer.h"

namespace {

// Builds one value from a flat list of token dictionaries by recursive descent.
// json_parser_parse_err copies the list into an array so that the parsers can look ahead and step
// back by index, then calls parse_value, which tries object, array, escape, keyword and literal in
// turn; objects and arrays call it again for their members. The shared context holds the read
// position and the latest error. A parser that returns null leaves the position where it found it,
// and a new error replaces an older one, so an enclosing array or pair may overwrite the message
// of a failed member.
struct JsonParserContext {
    Error *err;
    // Holds one reference per token until json_parser_parse_err is done.
    ZObject **tokens;
    // Index of the next unread token; equal to count when the input is used up.
    size_t pos;
    size_t count;
};

} // namespace

// The getter asserts that "type" exists and is an integer. For a token cut at the size limit it is
// a lexer state number, below 30, so it equals none of the JsonTokenType values and no parser
// accepts it.
static JsonTokenType token_get_type(ZObject *obj)
{
    return static_cast<JsonTokenType>(zdict_get_int(zobject_to_zdict(obj), "type"));
}

static const char *token_get_value(ZObject *obj)
{
    return zdict_get_str(zobject_to_zdict(obj), "token");
}

static bool token_is_operator(ZObject *obj, char op)
{
    if (token_get_type(obj) != JSON_TOKEN_OPERATOR)
        return false;
    const char *val = token_get_value(obj);
    // Checking the second byte keeps a longer text that begins with the same character from
    // matching.
    return val[0] == op && val[1] == '\0';
}

static bool token_is_escape(ZObject *obj, const char *text)
{
    return token_get_type(obj) == JSON_TOKEN_ESCAPE && strcmp(token_get_value(obj), text) == 0;
}

// The pointer is borrowed: the context keeps the reference, so setting pos back makes the token
// readable again.
static ZObject *parser_context_pop_token(JsonParserContext *ctxt)
{
    return ctxt->pos < ctxt->count ? ctxt->tokens[ctxt->pos++] : nullptr;
}

static ZObject *parser_context_peek_token(JsonParserContext *ctxt)
{
    return ctxt->pos < ctxt->count ? ctxt->tokens[ctxt->pos] : nullptr;
}

static void json_parse_error(JsonParserContext *ctxt, const char *fmt, ...) G_GNUC_PRINTF(2, 3);

static void json_parse_error(JsonParserContext *ctxt, const char *fmt, ...)
{
    // Longer messages are cut to 1023 bytes, which matters for a keyword error that quotes a very
    // long token.
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    // The older error is freed and the slot cleared first, so error_set fills an empty slot and
    // the latest message wins.
    error_free(ctxt->err);
    ctxt->err = nullptr;
    error_set(&ctxt->err, GenericError, "JSON parse error, %s", message);
}

// Writes cp in the shortest UTF-8 form, six low bits per continuation byte. U+20AC takes the
// three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C give E2 82 AC. The caller has already ruled out
// surrogate halves and zero.
static void append_utf8(ZString *out, uint32_t cp)
{
    char buf[4];
    int n;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    for (int i = 0; i < n; i++)
        zstring_append_chr(out, buf[i]);
}

// Reads the four hex digits of a \u escape at p; -1 when they are not there.
static int32_t read_hex4(const char *p)
{
    int32_t value = 0;
    for (int i = 0; i < 4; i++) {
        const int digit = g_ascii_xdigit_value(p[i]);
        // The terminating NUL is no hex digit, so a token that ends early stops the loop before
        // anything past its end is read.
        if (digit < 0)
            return -1;
        // For "00e9" the value runs 0, 0, 14, 233.
        value = value * 16 + digit;
    }
    return value;
}

// Decodes a string token (quotes and escapes included). A surrogate pair
// becomes one four-byte UTF-8 sequence; a lone surrogate half and U+0000 (which
// a NUL-terminated string cannot hold) are rejected.
static ZString *parse_string(JsonParserContext *ctxt, ZObject *token)
{
    const char *p = token_get_value(token);
    // The token text still has its opening quote, and only the same character closes the string,
    // so an apostrophe inside double quotes is plain text.
    const char quote = *p++;
    ZString *str = zstring_new();
    while (*p && *p != quote) {
        if (*p != '\\') {
            zstring_append_chr(str, *p++);
            continue;
        }
        // If the text ends right after the backslash, *p is now NUL and the default case reports
        // it.
        p++;
        switch (*p) {
        case '"': case '\'': case '/': case '\\':
            zstring_append_chr(str, *p++);
            break;
        case 'b': zstring_append_chr(str, '\b'); p++; break;
        case 'f': zstring_append_chr(str, '\f'); p++; break;
        case 'n': zstring_append_chr(str, '\n'); p++; break;
        case 'r': zstring_append_chr(str, '\r'); p++; break;
        case 't': zstring_append_chr(str, '\t'); p++; break;
        case 'u': {
            int32_t cp = read_hex4(p + 1);
            if (cp < 0)
                goto bad_hex;
            // Steps over the u and its four digits to whatever follows the escape.
            p += 5;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                const int32_t low = p[0] == '\\' && p[1] == 'u' ? read_hex4(p + 2) : -1;
                if (low < 0xDC00 || low > 0xDFFF)
                    goto bad_hex;
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
            } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
                goto bad_hex;
            }
            append_utf8(str, static_cast<uint32_t>(cp));
            break;
        }
        default:
            json_parse_error(ctxt, "invalid escape sequence in string");
            ZDECREF(str);
            return nullptr;
        }
    }
    return str;

bad_hex:
    json_parse_error(ctxt, "invalid hex escape sequence in string");
    ZDECREF(str);
    return nullptr;
}

static ZObject *parse_value(JsonParserContext *ctxt, va_list *ap);

// Reads key, colon and value and stores them in dict. On failure the position is put back and dict
// is unchanged; the caller then gives up the whole object.
static bool parse_pair(JsonParserContext *ctxt, ZDict *dict, va_list *ap)
{
    const size_t saved = ctxt->pos;
    ZObject *key = nullptr;
    ZObject *value = nullptr;
    ZObject *token;

    if (!parser_context_peek_token(ctxt)) {
        json_parse_error(ctxt, "premature EOI");
        goto out;
    }
    // The key goes through parse_value, so an escape such as %s can supply it; a value of another
    // kind is parsed in full and then refused.
    key = parse_value(ctxt, ap);
    if (!key || zobject_type(key) != ZTYPE_ZSTRING) {
        json_parse_error(ctxt, "key is not a string in object");
        goto out;
    }
    token = parser_context_pop_token(ctxt);
    if (!token) {
        json_parse_error(ctxt, "premature EOI");
        goto out;
    }
    if (!token_is_operator(token, ':')) {
        json_parse_error(ctxt, "missing : in object pair");
        goto out;
    }
    if (!parser_context_peek_token(ctxt)) {
        json_parse_error(ctxt, "premature EOI");
        goto out;
    }
    value = parse_value(ctxt, ap);
    if (!value) {
        json_parse_error(ctxt, "Missing value in dict");
        goto out;
    }
    // The dictionary copies the key text and takes over the value's reference, so just the key
    // object is released here. A repeated key replaces the earlier value: {"a":1,"a":2} ends with
    // 2.
    zdict_put_obj(dict, zstring_get_str(zobject_to_zstring(key)), value);
    zobject_decref(key);
    return true;

out:
    // No jump to this label happens while a value is held, so the key is all there is to release.
    ctxt->pos = saved;
    zobject_decref(key);
    return false;
}

static ZObject *parse_object(JsonParserContext *ctxt, va_list *ap)
{
    const size_t saved = ctxt->pos;
    ZObject *token = parser_context_pop_token(ctxt);
    if (!token || !token_is_operator(token, '{')) {
        ctxt->pos = saved;
        return nullptr;
    }
    ZDict *dict = zdict_new();
    token = parser_context_peek_token(ctxt);
    if (!token) {
        json_parse_error(ctxt, "premature EOI");
        goto out;
    }
    // The empty object is settled before the loop because the loop demands a pair after the
    // opening brace and after each comma. That is why {"a":1,} fails: parse_pair meets the closing
    // brace where a key should be.
    if (token_is_operator(token, '}')) {
        parser_context_pop_token(ctxt);
        return ZOBJECT(dict);
    }
    for (;;) {
        if (!parse_pair(ctxt, dict, ap))
            goto out;
        token = parser_context_pop_token(ctxt);
        if (!token) {
            json_parse_error(ctxt, "premature EOI");
            goto out;
        }
        if (token_is_operator(token, '}'))
            return ZOBJECT(dict);
        if (!token_is_operator(token, ',')) {
            json_parse_error(ctxt, "expected separator in dict");
            goto out;
        }
    }

out:
    ctxt->pos = saved;
    // Dropping the dictionary also releases the pairs stored so far.
    ZDECREF(dict);
    return nullptr;
}

static ZObject *parse_array(JsonParserContext *ctxt, va_list *ap)
{
    const size_t saved = ctxt->pos;
    ZObject *token = parser_context_pop_token(ctxt);
    if (!token || !token_is_operator(token, '[')) {
        ctxt->pos = saved;
        return nullptr;
    }
    ZList *list = zlist_new();
    token = parser_context_peek_token(ctxt);
    if (!token) {
        json_parse_error(ctxt, "premature EOI");
        goto out;
    }
    // As with objects, an empty array is accepted only here; in [1,] the closing bracket after the
    // comma is no value and gives "expecting value".
    if (token_is_operator(token, ']')) {
        parser_context_pop_token(ctxt);
        return ZOBJECT(list);
    }
    for (;;) {
        if (!parser_context_peek_token(ctxt)) {
            json_parse_error(ctxt, "premature EOI");
            goto out;
        }
        ZObject *value = parse_value(ctxt, ap);
        if (!value) {
            json_parse_error(ctxt, "expecting value");
            goto out;
        }
        zlist_append_obj(list, value);
        token = parser_context_pop_token(ctxt);
        if (!token) {
            json_parse_error(ctxt, "premature EOI");
            goto out;
        }
        if (token_is_operator(token, ']'))
            return ZOBJECT(list);
        if (!token_is_operator(token, ',')) {
            json_parse_error(ctxt, "expected separator in list");
            goto out;
        }
    }

out:
    ctxt->pos = saved;
    ZDECREF(list);
    return nullptr;
}

// Takes the value of a printf-like escape from the argument list. The list is passed by pointer so
// that reads made deep in the recursion advance it for the escapes that follow; arguments are thus
// consumed in text order.
static ZObject *parse_escape(JsonParserContext *ctxt, va_list *ap)
{
    // Without an argument list an escape is never honoured and ends as "unexpected token" or the
    // enclosing level's message.
    if (!ap)
        return nullptr;
    ZObject *token = parser_context_peek_token(ctxt);
    if (!token || token_get_type(token) != JSON_TOKEN_ESCAPE)
        return nullptr;
    ZObject *value;
    if (token_is_escape(token, "%p")) {
        // The object goes into the result without a new reference, so the caller's own reference
        // passes to the tree.
        value = va_arg(*ap, ZObject *);
        zorv_assert(value != ((void *)0));
    } else if (token_is_escape(token, "%i")) {
        // %i makes a boolean while %d makes an integer, although both read an int.
        value = ZOBJECT(zbool_from_int(va_arg(*ap, int)));
    } else if (token_is_escape(token, "%d")) {
        value = ZOBJECT(zint_from_int(va_arg(*ap, int)));
    } else if (token_is_escape(token, "%ld") || token_is_escape(token, "%lld") ||
               token_is_escape(token, "%I64d")) {
        // All three spellings read 64 bits, so the argument must be an int64_t.
        value = ZOBJECT(zint_from_int(va_arg(*ap, int64_t)));
    } else if (token_is_escape(token, "%s")) {
        value = ZOBJECT(zstring_from_str(va_arg(*ap, const char *)));
    } else if (token_is_escape(token, "%f")) {
        value = ZOBJECT(zfloat_from_double(va_arg(*ap, double)));
    } else {
        return nullptr;
    }
    parser_context_pop_token(ctxt);
    return value;
}

static ZObject *parse_keyword(JsonParserContext *ctxt)
{
    ZObject *token = parser_context_peek_token(ctxt);
    if (!token || token_get_type(token) != JSON_TOKEN_KEYWORD)
        return nullptr;
    const char *text = token_get_value(token);
    if (strcmp(text, "true") == 0) {
        parser_context_pop_token(ctxt);
        return ZOBJECT(zbool_from_int(1));
    }
    if (strcmp(text, "false") == 0) {
        parser_context_pop_token(ctxt);
        return ZOBJECT(zbool_from_int(0));
    }
    // Any other keyword, null included, is refused; the token stays unread.
    json_parse_error(ctxt, "invalid keyword `%s'", text);
    return nullptr;
}

// Handles strings and numbers. The token is popped only after its value exists, so a bad string
// leaves the position unchanged.
static ZObject *parse_literal(JsonParserContext *ctxt)
{
    ZObject *token = parser_context_peek_token(ctxt);
    if (!token)
        return nullptr;
    ZObject *value;
    switch (token_get_type(token)) {
    case JSON_TOKEN_STRING:
        value = ZOBJECT(parse_string(ctxt, token));
        if (!value)
            return nullptr;
        break;
    case JSON_TOKEN_INTEGER:
        // strtoll holds a number outside the 64-bit range at the nearest limit:
        // 99999999999999999999 becomes 9223372036854775807.
        value = ZOBJECT(zint_from_int(strtoll(token_get_value(token), nullptr, 10)));
        break;
    case JSON_TOKEN_FLOAT:
        value = ZOBJECT(zfloat_from_double(strtod(token_get_value(token), nullptr)));
        break;
    default:
        return nullptr;
    }
    parser_context_pop_token(ctxt);
    return value;
}

// The order is free of backtracking cost: a failed object or array has put the position back on
// its opening bracket, which none of the later parsers accepts, so its error message survives.
// Recursion is as deep as the nesting of the tokens, which the streamer bounds with
// JSON_MAX_NESTING.
static ZObject *parse_value(JsonParserContext *ctxt, va_list *ap)
{
    ZObject *obj = parse_object(ctxt, ap);
    if (!obj)
        obj = parse_array(ctxt, ap);
    if (!obj)
        obj = parse_escape(ctxt, ap);
    if (!obj)
        obj = parse_keyword(ctxt);
    if (!obj)
        obj = parse_literal(ctxt);
    return obj;
}

static void tokens_append_from_iter(ZObject *obj, void *opaque)
{
    JsonParserContext *ctxt = static_cast<JsonParserContext *>(opaque);
    zobject_incref(obj);
    // count is the write index while the array fills and its length afterwards; the array was
    // sized by zlist_size, one slot per token.
    ctxt->tokens[ctxt->count++] = obj;
}

extern "C" {

ZObject *json_parser_parse_err(ZList *tokens, va_list *ap, Error **errp)
{
    // A null list is what a lexical error leaves: report it rather than
    // returning null as if nothing had been asked.
    if (!tokens) {
        error_set(errp, GenericError, "JSON parse error, invalid token");
        return nullptr;
    }
    // An empty list is the one case that returns null without setting an error.
    if (zlist_empty(tokens))
        return nullptr;

    JsonParserContext ctxt = {};
    ctxt.tokens = g_new(ZObject *, zlist_size(tokens));
    zlist_iter(tokens, tokens_append_from_iter, &ctxt);

    ZObject *result = parse_value(&ctxt, ap);
    if (result && ctxt.pos != ctxt.count) {
        // A value followed by more tokens is not one value.
        zobject_decref(result);
        result = nullptr;
        json_parse_error(&ctxt, "unexpected token after value");
    } else if (!result && !ctxt.err) {
        // A stray closing bracket, an escape without arguments, a cut token.
        json_parse_error(&ctxt, "unexpected token");
    }

    error_propagate(errp, ctxt.err);
    // The result shares nothing with the tokens, since string values are decoded into new objects,
    // so the tokens can go now.
    for (size_t i = 0; i < ctxt.count; i++)
        zobject_decref(ctxt.tokens[i]);
    g_free(ctxt.tokens);
    return result;
}

// Drops the error text, so null may mean either a failed parse or an empty list.
ZObject *json_parser_parse(ZList *tokens, va_list *ap)
{
    return json_parser_parse_err(tokens, ap, nullptr);
}
}
