/*
 * Exercises the path from JSON text to object values and back, one layer at a time: characters to
 * tokens, tokens to complete messages, messages to values, and values to compact or pretty text.
 * The lower layers report through callbacks, so each helper wraps the lexer or message parser as
 * the first member of a struct, and the callback casts the pointer it receives back to that struct
 * to store results. The helpers run init, feed, an optional flush, then destroy, and read the
 * results from the wrapper afterwards. Parsed values are owned by the caller, who drops the
 * reference when done.
 */
#include "zobject/json-lexer.h"
#include "zobject/json-parser.h"
#include "zobject/json-streamer.h"
#include "zobject/zjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// ---- Lexer ----------------------------------------------------------------

struct LexedTokens {
    // The emitter only gets a JsonLexer pointer. A pointer to the first member is also a pointer
    // to the whole struct, so moving this field down would break the cast in record_token.
    JsonLexer lexer; // first, so the emitter can find the record
    std::vector<std::string> tokens;
};

// Stores a token as its numeric type, a colon and its text, so 12 becomes "101:12". As the cases
// below show, 100 marks an operator, 101 an integer, 102 a float, 103 a keyword, 104 a string, 105
// an escape and 107 an error. The text is copied into the std::string, so nothing here depends on
// how long the token lives.
static void record_token(JsonLexer *lexer, ZString *token, JsonTokenType type, int, int)
{
    auto *rec = reinterpret_cast<LexedTokens *>(lexer);
    rec->tokens.push_back(std::to_string(type) + ":" + zstring_get_str(token));
}

// Runs one whole text through a fresh lexer. With flush false, a token still waiting for its end
// is not reported, which is how the tests tell finished tokens from pending ones. The tokens sit
// in the record rather than the lexer, so they can be returned after the destroy.
static std::vector<std::string> lex(const std::string &text, bool flush = true)
{
    LexedTokens rec;
    json_lexer_init(&rec.lexer, record_token);
    json_lexer_feed(&rec.lexer, text.data(), text.size());
    if (flush)
        json_lexer_flush(&rec.lexer);
    json_lexer_destroy(&rec.lexer);
    return rec.tokens;
}

using Tokens = std::vector<std::string>;

// Each case lists the full token sequence, so an extra or lost token fails as much as a wrong one.
// After an error the lexer starts afresh: in "0123" the token "01" is the error and "23" comes out
// as a normal integer. The character that causes an error may be dropped, as with the u of "%lu",
// which leaves just "%l".
TEST(JsonLexer, StatesAndLookAhead)
{
    struct Case {
        std::string text;
        Tokens expected;
    } cases[] = {
        // The comma ends 12 and is read again as an operator.
        {"12,3", {"101:12", "100:,", "101:3"}},
        {"0123", {"107:01", "101:23"}}, // error at the 1; the rest starts a new token
        {"-0.5e+3", {"102:-0.5e+3"}},
        {"1.e5", {"107:1.", "101:5"}}, // the e is dropped with the error
        {"0e5", {"101:0", "103:e", "101:5"}},
        {"  \t\n 7 ", {"101:7"}},               // white space never reaches the parser
        {" \x80", {"107: \x80"}},               // white space then a high byte
        {"'a\"b\\/c\\\\'", {"104:'a\"b\\/c\\\\'"}}, // SQ string holding DQ and escapes
        {"\"\\u00e9\"", {"104:\"\\u00e9\""}},
        {"%I64d", {"105:%I64d"}},
        {"%lld %ld %p", {"105:%lld", "105:%ld", "105:%p"}},
        {"%lu", {"107:%l"}},
        {"True", {"107:", "103:rue"}},          // upper case starts no token
        {"nul", {"103:nul"}},
        {"\"\\x", {"107:\"\\"}},
        {"\"unterminated", {"107:\"unterminated"}}, // flushed into an error
        {"{\"a\": [true]}", {"100:{", "104:\"a\"", "100::", "100:[", "103:true", "100:]", "100:}"}},
        {std::string("\"\xc0"), {"107:\""}},  // bytes that never start UTF-8
    };
    for (const Case &c : cases)
        EXPECT_EQ(lex(c.text), c.expected) << c.text;
}

TEST(JsonLexer, PendingTokensNeedFlushAndStateSurvivesPieces)
{
    // Without a flush the digits stay pending, because another digit could still follow and extend
    // the number.
    EXPECT_EQ(lex("123", false), Tokens{});
    EXPECT_EQ(lex("123", true), Tokens{"101:123"});

    LexedTokens rec;
    json_lexer_init(&rec.lexer, record_token);
    // Feeding one character at a time makes each token longer than one character span several
    // calls, so the state and the collected text must be kept in the lexer between them. No flush
    // is needed, as the closing bracket completes at once.
    for (char c : std::string("[1.25, 'x y']"))
        json_lexer_feed(&rec.lexer, &c, 1);
    json_lexer_destroy(&rec.lexer);
    EXPECT_EQ(rec.tokens, (Tokens{"100:[", "102:1.25", "100:,", "104:'x y'", "100:]"}));
}

TEST(JsonLexer, PositionCountsColumnsAndLines)
{
    struct Pos {
        // First for the same reason as in LexedTokens: the lambda casts the lexer pointer to Pos.
        JsonLexer lexer;
        std::vector<std::pair<int, int>> at;
    } rec;
    json_lexer_init(&rec.lexer, [](JsonLexer *l, ZString *, JsonTokenType, int x, int y) {
        reinterpret_cast<Pos *>(l)->at.push_back({x, y});
    });
    const char text[] = "[\n  1]";
    // The size is reduced by one to keep the array's terminating zero byte out of the input.
    json_lexer_feed(&rec.lexer, text, sizeof(text) - 1);
    json_lexer_destroy(&rec.lexer);
    // "1" ends on the look-ahead "]" at column 4 of line 1.
    EXPECT_EQ(rec.at, (std::vector<std::pair<int, int>>{{1, 0}, {4, 1}, {4, 1}}));
}

// ---- Streamer ---------------------------------------------------------------

struct Messages {
    // First member, so that record_message can cast the parser pointer back to Messages.
    JsonMessageParser parser;
    std::vector<int> sizes; // token count of each message, -1 for a lexical error
};

// Receives one call for each message. A null list stands for a lexical error and is recorded as
// -1, which no real token count can equal.
static void record_message(JsonMessageParser *p, ZList *tokens)
{
    reinterpret_cast<Messages *>(p)->sizes.push_back(tokens ? int(zlist_size(tokens)) : -1);
}

// Gives the token counts of the messages found in text, in order. An empty result means that no
// message was completed, which is different from a message that failed.
static std::vector<int> stream(const std::string &text, bool flush)
{
    Messages m;
    json_message_parser_init(&m.parser, record_message);
    json_message_parser_feed(&m.parser, text.data(), text.size());
    if (flush)
        json_message_parser_flush(&m.parser);
    json_message_parser_destroy(&m.parser);
    return m.sizes;
}

// A message ends when the brackets balance: "[1,2]" is five tokens in one message, while "[1,2"
// yields nothing even when flushed. A lone "]" is handed over as a one-token message and left to
// the parser to refuse.
TEST(JsonStreamer, MessagesEndAtCompleteValues)
{
    EXPECT_EQ(stream("[1,2]", false), std::vector<int>{5});
    EXPECT_EQ(stream("[1,2", false), std::vector<int>{});
    EXPECT_EQ(stream("[1,2", true), std::vector<int>{});
    EXPECT_EQ(stream("]", false), std::vector<int>{1});
    EXPECT_EQ(stream("1 {} ?", true), (std::vector<int>{1, 2, -1}));
    // The error discards the three tokens collected so far and resets the nesting, so the list is
    // forgotten. The comma, the 2 and the bracket that follow are then at the outer level and each
    // becomes a message of its own.
    EXPECT_EQ(stream("[1, ?, 2]", true), (std::vector<int>{-1, 1, 1, 1}));
}

// The limit is 1024 open brackets. The 1025th goes over it, so the unfinished tokens are passed on
// as one message of 1025; exactly 1024 are still within it and keep waiting for their closing
// brackets.
TEST(JsonStreamer, NestingAboveTheLimitIsHandedOverAtOnce)
{
    EXPECT_EQ(stream(std::string(1025, '['), false), std::vector<int>{1025});
    EXPECT_EQ(stream(std::string(1024, '{'), false), std::vector<int>{});
}

TEST(JsonStreamer, TokenCountOfOneMessageIsBounded)
{
    // A long flat list is cut once its tokens pass the limit instead of
    // growing without bound (each token is a dictionary of several KiB).
    std::string text = "[";
    // Each round adds two tokens, a number and a comma, so together with the opening bracket the
    // text holds well over the limit. The first message is cut at one token past it.
    for (int i = 0; i < JSON_MAX_TOKEN_COUNT; i++)
        text += "1,";
    std::vector<int> sizes = stream(text, false);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], JSON_MAX_TOKEN_COUNT + 1);
    EXPECT_EQ(zobject_from_json(text.c_str()), nullptr);
}

// ---- Parser -----------------------------------------------------------------

struct ParseResult {
    ZObject *value;
    std::string error; // empty when no error was set
};

static void keep_last(JsonMessageParser *p, ZList *tokens);

// Keeps the outcome of the latest message. The parser must stay first for the cast in keep_last,
// and the value starts as null because keep_last releases whatever is there before storing a new
// one.
struct OneParse {
    JsonMessageParser parser;
    ParseResult result{nullptr, ""};
};

static void keep_last(JsonMessageParser *p, ZList *tokens)
{
    auto *s = reinterpret_cast<OneParse *>(p);
    Error *err = nullptr;
    // Releases the value of the previous message, so that just the last one is left for the
    // caller. On the first message this is the initial null.
    zobject_decref(s->result.value);
    // The null second argument means there is no argument list, so escapes such as %d cannot be
    // filled in and are reported as "unexpected token". The tokens may be null after a lexical
    // error, which yields "invalid token".
    s->result.value = json_parser_parse_err(tokens, nullptr, &err);
    // The message is copied before error_free releases it. A later message that parses well resets
    // the text to empty, so value and error belong to the same message.
    s->result.error = err ? error_get_message(err) : "";
    error_free(err);
}

// Parses the messages of text, keeping the last one's value and error.
static ParseResult parse(const std::string &text)
{
    OneParse s;
    json_message_parser_init(&s.parser, keep_last);
    json_message_parser_feed(&s.parser, text.data(), text.size());
    // A bare number or keyword at the end of the text, such as "nul", is only emitted by the
    // flush.
    json_message_parser_flush(&s.parser);
    json_message_parser_destroy(&s.parser);
    return s.result;
}

// Every failure must give both a null value and a message with the common prefix. Errors are set
// from the inside out, so an enclosing list or object can replace the message of the member that
// failed.
TEST(JsonParser, ErrorsNameTheirCause)
{
    struct Case {
        std::string text;
        const char *error;
    } cases[] = {
        {"{\"a\" 1}", "missing : in object pair"},
        {"{\"a\": 1 2}", "expected separator in dict"},
        {"[1 2]", "expected separator in list"},
        {"[1, ]", "expecting value"},
        {"{1: 2}", "key is not a string in object"},
        {"{\"a\": }", "Missing value in dict"},
        {"[null]", "expecting value"}, // the keyword error is overwritten by the list's
        {"null", "invalid keyword `null'"},
        {"nul", "invalid keyword `nul'"},
        // Faults reported rather than silent: lexical errors, stray operators,
        // escapes without an argument list.
        {"T", "invalid token"},
        {"\"\\x", "invalid token"},
        {"]", "unexpected token"},
        {"%d", "unexpected token"},
        // Escapes the lexer never produces but the parser still guards.
        {"\"\\ud800\"", "invalid hex escape sequence in string"},
        {"\"\\udc00x\"", "invalid hex escape sequence in string"},
        {"\"\\u0000\"", "invalid hex escape sequence in string"},
    };
    for (const Case &c : cases) {
        ParseResult r = parse(c.text);
        EXPECT_EQ(r.value, nullptr) << c.text;
        EXPECT_EQ(r.error, std::string("JSON parse error, ") + c.error) << c.text;
    }
}

TEST(JsonParser, DeepNestingFailsAtTheInnermostLevelAndReportsTheOuter)
{
    // The streamer hands over 1025 brackets as one unfinished message. The innermost level yields
    // no value, and each enclosing list then reports that it was expecting one.
    ParseResult r = parse(std::string(1025, '['));
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.error, "JSON parse error, expecting value");
    ParseResult inner = parse("[");
    EXPECT_EQ(inner.error, "");  // never completes: no message at all
    // 1000 levels stay below the limit of 1024, so the text reaches the parser as one complete
    // message.
    ParseResult deep = parse(std::string(1000, '[') + std::string(1000, ']'));
    EXPECT_NE(deep.value, nullptr);
    EXPECT_EQ(deep.error, "");
    zobject_decref(deep.value);
}

// The text has six members but "a" occurs twice; the later value replaces the earlier one, which
// leaves five keys and a equal to 2. An integer beyond the 64-bit range is clamped, so the twenty
// nines read as INT64_MAX.
TEST(JsonParser, ValuesOfEveryKind)
{
    ParseResult r = parse("{'a': 1, \"a\": 2, \"s\": \"\\u00e9\\u20ac\\t\\/\", \"f\": -0.5e+3, "
                          "\"big\": 99999999999999999999, \"l\": [true, false, {}, []]}");
    ASSERT_NE(r.value, nullptr) << r.error;
    ZDict *d = zobject_to_zdict(r.value);
    EXPECT_EQ(zdict_size(d), 5u);
    EXPECT_EQ(zdict_get_int(d, "a"), 2);
    EXPECT_STREQ(zdict_get_str(d, "s"), "\xc3\xa9\xe2\x82\xac\t/");
    EXPECT_EQ(zdict_get_double(d, "f"), -500.0);
    EXPECT_EQ(zdict_get_int(d, "big"), INT64_MAX);
    ZList *l = zdict_get_zlist(d, "l");
    EXPECT_EQ(zlist_size(l), 4u);
    zobject_decref(r.value);
}

// The two halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in
// UTF-8. Encoding each half separately would give invalid text.
TEST(JsonParser, SurrogatePairsJoinIntoOneCodePoint)
{
    ParseResult r = parse("\"\\ud83d\\ude00\"");
    ASSERT_NE(r.value, nullptr) << r.error;
    EXPECT_STREQ(zstring_get_str(zobject_to_zstring(r.value)), "\xf0\x9f\x98\x80");
    zobject_decref(r.value);
}

// ---- Entry points and writer ----------------------------------------------

static std::string to_json(ZObject *obj, bool pretty = false)
{
    // Both writers return a new string that this function owns. Its text is copied before the
    // reference is dropped.
    ZString *s = pretty ? zobject_to_json_pretty(obj) : zobject_to_json(obj);
    std::string text = zstring_get_str(s);
    ZDECREF(s);
    return text;
}

// Parses text and writes it again, which gives the normal form of a value. The marker "<null>"
// stands for a failed parse and cannot be mistaken for the JSON word null, which the writer can
// produce.
static std::string reformat(const char *text, bool pretty = false)
{
    ZObject *obj = zobject_from_json(text);
    if (!obj)
        return "<null>";
    std::string out = to_json(obj, pretty);
    zobject_decref(obj);
    return out;
}

// The entry point accepts exactly one value. "0e5" splits into the tokens 0, e and 5 and so gives
// three messages, an unclosed list or an empty text gives none, and surrounding white space does
// not count.
TEST(Zjson, TextWithMoreThanOneValueIsRejected)
{
    EXPECT_EQ(reformat("0e5"), "<null>");
    EXPECT_EQ(reformat("{\"a\": 1} 7"), "<null>");
    EXPECT_EQ(reformat("[1, 2"), "<null>");
    EXPECT_EQ(reformat(""), "<null>");
    EXPECT_EQ(reformat("  7  "), "7");
}

// The separator is a comma and a space in both layouts, so in pretty form the space stays before
// the line break. Each level indents by four spaces, and an empty list or object still gets a line
// break between its brackets.
TEST(Zjson, CompactAndPrettyLayout)
{
    EXPECT_EQ(reformat("[1,true,'x']"), "[1, true, \"x\"]");
    EXPECT_EQ(reformat("[1,true,'x']", true), "[\n    1, \n    true, \n    \"x\"\n]");
    EXPECT_EQ(reformat("[]"), "[]");
    EXPECT_EQ(reformat("{}"), "{}");
    EXPECT_EQ(reformat("[]", true), "[\n]");
    EXPECT_EQ(reformat("[{}]", true), "[\n    {\n    }\n]");
    EXPECT_EQ(reformat("{'a': [1]}", true), "{\n    \"a\": [\n        1\n    ]\n}");
    // Dictionary members come in bucket order: "token" (14), "" (57), "type" (425).
    EXPECT_EQ(reformat("{'type': 1, '': 2, 'token': 3}"), "{\"token\": 3, \"\": 2, \"type\": 1}");
}

TEST(Zjson, StringEscapes)
{
    struct Case {
        const char *bytes;
        const char *json;
    } cases[] = {
        {"\t\"", "\"\\t\\\"\""},
        {"\x01\x7f", "\"\\u0001\x7f\""},
        {"\xc3\xa9", "\"\\u00E9\""},
        {"\xe2\x82\xac", "\"\\u20AC\""},
        {"\b\f\n\r\\/", "\"\\b\\f\\n\\r\\\\/\""},
        {"\xf0\x9f\x98\x80", "\"\\uD83D\\uDE00\""},
        {"\xff", "\"\\uFFFD\""},
    };
    for (const Case &c : cases) {
        ZString *s = zstring_from_str(c.bytes);
        EXPECT_EQ(to_json(ZOBJECT(s)), c.json) << c.bytes;
        // Every written form reads back (stray bytes as the replacement).
        ZObject *back = zobject_from_json(c.json);
        ASSERT_NE(back, nullptr) << c.json;
        // The byte 0xff is written as the replacement character, so it reads back as that
        // character and not as the original byte.
        if (std::string(c.bytes) != "\xff") {
            EXPECT_STREQ(zstring_get_str(zobject_to_zstring(back)), c.bytes);
        }
        zobject_decref(back);
        ZDECREF(s);
    }
}

// Trailing zeros and a bare decimal point are dropped, so 2.0 is written as "2", which the lexer
// reads as an integer. The sum of 0.1 and 0.2 needs 17 significant digits to come back as the same
// double.
TEST(Zjson, FloatForms)
{
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {1.5, "1.5"}, {2.0, "2"}, {100.25, "100.25"}, {0.0000001, "0"}, {-0.5, "-0.5"},
        // Forms that "%f" would lose are written so that they read back.
        {1.23456789, "1.23456789"}, {0.1 + 0.2, "0.30000000000000004"}, {1e300, "1e+300"}, {1e20, "1e+20"},
        // Non-finite values have no JSON form.
        {INFINITY, "null"}, {-INFINITY, "null"}, {NAN, "null"},
    };
    for (const Case &c : cases) {
        ZFloat *f = zfloat_from_double(c.value);
        EXPECT_EQ(to_json(ZOBJECT(f)), c.text) << c.value;
        ZDECREF(f);
    }
}

// The first pass normalises spacing, number forms and member order, so later passes are compared
// with its result and not with the source text. Compact and pretty forms must both lead back to
// the same compact text.
TEST(Zjson, RoundTripKeepsValues)
{
    const char *texts[] = {
        "{\"name\": \"x\\ny\", \"n\": -42, \"f\": 1.23456789, \"ok\": false, "
        "\"l\": [[], {\"k\": [1, 2.5]}]}",
        "[\"\\u00E9\\u20AC\", 9223372036854775807, -9223372036854775808]",
    };
    for (const char *text : texts) {
        std::string once = reformat(text);
        EXPECT_EQ(reformat(once.c_str()), once);
        EXPECT_EQ(reformat(reformat(text, true).c_str()), once);
    }
}

// A null member is skipped together with its separator, so the numbers on either side are joined
// by a single comma, and a list holding just a null looks empty.
TEST(Zjson, MembersWithoutJsonFormAreLeftOut)
{
    ZList *l = zlist_new();
    zlist_append(l, zint_from_int(1));
    zlist_append_obj(l, nullptr);
    zlist_append(l, zint_from_int(2));
    EXPECT_EQ(to_json(ZOBJECT(l)), "[1, 2]");

    ZList *only_null = zlist_new();
    zlist_append_obj(only_null, nullptr);
    EXPECT_EQ(to_json(ZOBJECT(only_null)), "[]");
    ZDECREF(only_null);
    ZDECREF(l);
}

// Arguments are taken in the order in which the escapes appear in the template. Each one is read
// with the type its escape names, so the casts are needed: %ld reads a long, %lld a long long and
// %I64d an int64_t. %i reads an int but produces a boolean.
TEST(Zjson, TemplatesTakeTheirArgumentsInOrder)
{
    ZInt *inner = zint_from_int(77);
    ZObject *obj = zobject_from_jsonf("{'s': %s, 'd': %d, 'b': %i, 'l': %ld, 'f': %f, 'p': %p, "
                                      "'ll': [%lld, %I64d]}",
                                      "abc", 5, 1, static_cast<long>(1) << 40, 0.25,
                                      ZOBJECT(inner), static_cast<long long>(-1),
                                      static_cast<int64_t>(3));
    ZDict *d = zobject_to_zdict(obj);
    EXPECT_STREQ(zdict_get_str(d, "s"), "abc");
    EXPECT_EQ(zdict_get_int(d, "d"), 5);
    EXPECT_EQ(zdict_get_bool(d, "b"), 1);
    EXPECT_EQ(zdict_get_int(d, "l"), int64_t(1) << 40);
    EXPECT_EQ(zdict_get_double(d, "f"), 0.25);
    EXPECT_EQ(zdict_get(d, "p"), ZOBJECT(inner)); // the reference passed to the result
    EXPECT_EQ(to_json(ZOBJECT(zdict_get_zlist(d, "ll"))), "[-1, 3]");
    // Also releases inner, whose only reference went into the result through %p; a separate
    // release would drop it twice.
    zobject_decref(obj);
}

TEST(Zjson, EscapesInPlainTextAreNotTemplates)
{
    // Without an argument list, an escape is an error, not a read of arguments.
    EXPECT_EQ(zobject_from_json("[%s, %p]"), nullptr);
}

using ZjsonDeathTest = ::testing::Test;

// The list is never closed, so no object results. A template is part of the program rather than
// input, and the failure is an assertion instead of a null return.
TEST(ZjsonDeathTest, TemplateThatParsesToNothingAborts)
{
    EXPECT_DEATH(zobject_from_jsonf("[1,"), "zjson.*obj != \\(\\(void \\*\\)0\\)");
}

} // namespace
