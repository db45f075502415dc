// JSON lexer. Operators and strings end on their last byte; numbers, keywords
// and white space end on the first byte after them, which is then read again
// from the start state.
#include "zobject/json-lexer.h"

#include <array>

namespace {

// States 1-28 (0 is the error state, 29 the start state).
enum : uint8_t {
    IN_DQ_UCODE3 = 1, // after \u and three hex digits, double-quoted string
    IN_DQ_UCODE2 = 2,
    IN_DQ_UCODE1 = 3,
    IN_DQ_UCODE0 = 4,
    IN_DQ_STRING_ESCAPE = 5,
    IN_DQ_STRING = 6,
    IN_SQ_UCODE3 = 7,
    IN_SQ_UCODE2 = 8,
    IN_SQ_UCODE1 = 9,
    IN_SQ_UCODE0 = 10,
    IN_SQ_STRING_ESCAPE = 11,
    IN_SQ_STRING = 12,
    // After a leading 0, which no further digit may follow.
    IN_ZERO = 13,
    IN_DIGITS = 14, // exponent digits
    IN_EXP_DIGITS = 15, // after the exponent's sign
    IN_EXP_E = 16,
    IN_MANTISSA_DIGITS = 18,
    IN_DIGIT = 17, // after .
    IN_NONZERO_NUMBER = 19,
    // After a minus sign; a digit has to come next.
    IN_NEG_NONZERO_NUMBER = 20,
    IN_KEYWORD = 21,
    // After %, the start of a printf-like placeholder such as %s or %lld.
    IN_ESCAPE = 22,
    IN_ESCAPE_L = 23,
    IN_ESCAPE_LL = 24,
    IN_ESCAPE_I = 25,
    IN_ESCAPE_I6 = 26,
    IN_ESCAPE_I64 = 27,
    IN_WHITESPACE = 28,
    IN_START = JSON_STATE_START,
};

using Table = std::array<std::array<uint8_t, 256>, JSON_LEXER_STATES>;

constexpr bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_hex(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every byte below 0x80 goes to `other`; bytes from 0x80 are errors.
constexpr void fill_other(std::array<uint8_t, 256> &row, uint8_t other)
{
    // Column 0 is filled too, and json_lexer_feed_char depends on it: an entry equal to row[0]
    // means the token ended before this byte.
    for (int c = 0; c < 0x80; c++)
        row[c] = other;
}

// Everything stays in the string at first, raw newlines included, then the exceptions overwrite
// their columns, so the order matters. 0xC0, 0xC1 and 0xF5 to 0xFF never occur in UTF-8;
// multi-byte sequences are not checked further. With byte 0 as an error, a flush inside an open
// string reports one.
constexpr void fill_string(std::array<uint8_t, 256> &row, uint8_t self, int quote, uint8_t escape)
{
    for (int c = 1; c < 256; c++)
        row[c] = self;
    row[0] = JSON_STATE_ERROR;
    row[quote] = JSON_TOKEN_STRING;
    row['\\'] = escape;
    row[0xC0] = row[0xC1] = JSON_STATE_ERROR;
    for (int c = 0xF5; c < 256; c++)
        row[c] = JSON_STATE_ERROR;
}

// An escape is only checked for its form; the token keeps the backslash and the letter as written.
constexpr void fill_escape(std::array<uint8_t, 256> &row, uint8_t string, uint8_t ucode)
{
    for (int c : {'"', '\'', '/', '\\', 'b', 'f', 'n', 'r', 't'})
        row[c] = string;
    row['u'] = ucode;
}

constexpr void fill_hex(std::array<uint8_t, 256> &row, uint8_t next)
{
    for (int c = 0; c < 256; c++)
        if (is_hex(c))
            row[c] = next;
}

constexpr void fill_digits(std::array<uint8_t, 256> &row, uint8_t next)
{
    for (int c = '0'; c <= '9'; c++)
        row[c] = next;
}

// Builds one row per state and one column per byte. Entries not set stay errors, and the general
// fill of a row must come before its exceptions.
constexpr Table make_table()
{
    Table t{}; // every entry starts as the error state
    auto &start = t[IN_START];
    for (int c = 0; c < 256; c++)
        if (is_ws(c))
            start[c] = IN_WHITESPACE;
    start['"'] = IN_DQ_STRING;
    start['\''] = IN_SQ_STRING;
    start['%'] = IN_ESCAPE;
    for (int c : {',', ':', '[', ']', '{', '}'})
        start[c] = JSON_TOKEN_OPERATOR;
    start['-'] = IN_NEG_NONZERO_NUMBER;
    start['0'] = IN_ZERO;
    for (int c = '1'; c <= '9'; c++)
        start[c] = IN_NONZERO_NUMBER;
    // Any run of lower-case letters becomes a keyword token; whether the word means anything is
    // not decided here.
    for (int c = 'a'; c <= 'z'; c++)
        start[c] = IN_KEYWORD;

    fill_other(t[IN_WHITESPACE], JSON_TOKEN_SKIP);
    for (int c = 0; c < 256; c++)
        if (is_ws(c))
            t[IN_WHITESPACE][c] = IN_WHITESPACE;

    fill_string(t[IN_DQ_STRING], IN_DQ_STRING, '"', IN_DQ_STRING_ESCAPE);
    fill_escape(t[IN_DQ_STRING_ESCAPE], IN_DQ_STRING, IN_DQ_UCODE0);
    fill_hex(t[IN_DQ_UCODE0], IN_DQ_UCODE1);
    fill_hex(t[IN_DQ_UCODE1], IN_DQ_UCODE2);
    fill_hex(t[IN_DQ_UCODE2], IN_DQ_UCODE3);
    fill_hex(t[IN_DQ_UCODE3], IN_DQ_STRING);

    // The same rows for single quotes. Each kind of string may hold the other quote unescaped, and
    // both give the same token type.
    fill_string(t[IN_SQ_STRING], IN_SQ_STRING, '\'', IN_SQ_STRING_ESCAPE);
    fill_escape(t[IN_SQ_STRING_ESCAPE], IN_SQ_STRING, IN_SQ_UCODE0);
    fill_hex(t[IN_SQ_UCODE0], IN_SQ_UCODE1);
    fill_hex(t[IN_SQ_UCODE1], IN_SQ_UCODE2);
    fill_hex(t[IN_SQ_UCODE2], IN_SQ_UCODE3);
    fill_hex(t[IN_SQ_UCODE3], IN_SQ_STRING);

    t[IN_NEG_NONZERO_NUMBER]['0'] = IN_ZERO;
    for (int c = '1'; c <= '9'; c++)
        t[IN_NEG_NONZERO_NUMBER][c] = IN_NONZERO_NUMBER;

    fill_other(t[IN_ZERO], JSON_TOKEN_INTEGER);
    // Makes 01 an error instead of two integers.
    fill_digits(t[IN_ZERO], JSON_STATE_ERROR);
    t[IN_ZERO]['.'] = IN_DIGIT;

    fill_other(t[IN_NONZERO_NUMBER], JSON_TOKEN_INTEGER);
    fill_digits(t[IN_NONZERO_NUMBER], IN_NONZERO_NUMBER);
    t[IN_NONZERO_NUMBER]['.'] = IN_DIGIT;
    t[IN_NONZERO_NUMBER]['e'] = t[IN_NONZERO_NUMBER]['E'] = IN_EXP_E;

    // At least one digit must follow the point, so "1." is an error.
    fill_digits(t[IN_DIGIT], IN_MANTISSA_DIGITS);

    fill_other(t[IN_MANTISSA_DIGITS], JSON_TOKEN_FLOAT);
    fill_digits(t[IN_MANTISSA_DIGITS], IN_MANTISSA_DIGITS);
    t[IN_MANTISSA_DIGITS]['e'] = t[IN_MANTISSA_DIGITS]['E'] = IN_EXP_E;

    // The sign is optional but a digit is not. 1.5e+3 runs through IN_NONZERO_NUMBER, IN_DIGIT,
    // IN_MANTISSA_DIGITS, IN_EXP_E, IN_EXP_DIGITS and IN_DIGITS, and the next byte ends it as a
    // float.
    t[IN_EXP_E]['+'] = t[IN_EXP_E]['-'] = IN_EXP_DIGITS;
    fill_digits(t[IN_EXP_E], IN_DIGITS);
    fill_digits(t[IN_EXP_DIGITS], IN_DIGITS);

    fill_other(t[IN_DIGITS], JSON_TOKEN_FLOAT);
    fill_digits(t[IN_DIGITS], IN_DIGITS);

    fill_other(t[IN_KEYWORD], JSON_TOKEN_KEYWORD);
    for (int c = 'a'; c <= 'z'; c++)
        t[IN_KEYWORD][c] = IN_KEYWORD;

    // Placeholders end on their last letter, so %d, %ld, %lld and %I64d need no byte after them.
    for (int c : {'d', 'f', 'i', 'p', 's'})
        t[IN_ESCAPE][c] = JSON_TOKEN_ESCAPE;
    t[IN_ESCAPE]['l'] = IN_ESCAPE_L;
    t[IN_ESCAPE]['I'] = IN_ESCAPE_I;
    t[IN_ESCAPE_L]['d'] = JSON_TOKEN_ESCAPE;
    t[IN_ESCAPE_L]['l'] = IN_ESCAPE_LL;
    t[IN_ESCAPE_LL]['d'] = JSON_TOKEN_ESCAPE;
    t[IN_ESCAPE_I]['6'] = IN_ESCAPE_I6;
    t[IN_ESCAPE_I6]['4'] = IN_ESCAPE_I64;
    t[IN_ESCAPE_I64]['d'] = JSON_TOKEN_ESCAPE;
    return t;
}

// Computed at compile time. An entry is either the next state or a token type, so the two sets of
// numbers must never overlap.
constexpr Table lexer_table = make_table();

static_assert(lexer_table[IN_START]['1'] == IN_NONZERO_NUMBER);
static_assert(lexer_table[IN_WHITESPACE][0x80] == JSON_STATE_ERROR);

} // namespace

extern "C" {

// Starts a fresh string instead of clearing the old one, so an emitter that wants to keep a token
// can do so by taking its own reference.
static void json_lexer_new_token(JsonLexer *lexer)
{
    ZDECREF(lexer->token);
    lexer->token = zstring_new();
}

// Runs one byte through the table, twice if it ends a token it does not belong to. For "12," the
// comma finds the integer entry: "12" is emitted, the state returns to start, and the comma is
// read again and emitted as an operator.
static void json_lexer_feed_char(JsonLexer *lexer, uint8_t ch, bool flush)
{
    // The position moves before the lookup, so a token ended by lookahead carries the position of
    // the byte after it: in "12," at the start of the input both tokens report x = 3.
    if (ch == '\n') {
        lexer->x = 0;
        lexer->y++;
    } else {
        lexer->x++;
    }

    for (;;) {
        const auto &row = lexer_table[lexer->state];
        int32_t new_state = row[ch];
        const bool lookahead = new_state == row[0];
        if (!lookahead)
            zstring_append_chr(lexer->token, ch);

        switch (new_state) {
        case JSON_TOKEN_OPERATOR:
        case JSON_TOKEN_INTEGER:
        case JSON_TOKEN_FLOAT:
        case JSON_TOKEN_KEYWORD:
        case JSON_TOKEN_STRING:
        case JSON_TOKEN_ESCAPE:
            lexer->emit(lexer, lexer->token, static_cast<JsonTokenType>(new_state), lexer->x,
                        lexer->y);
            json_lexer_new_token(lexer);
            new_state = JSON_STATE_START;
            break;
        case JSON_TOKEN_SKIP:
            json_lexer_new_token(lexer);
            new_state = JSON_STATE_START;
            break;
        case JSON_STATE_ERROR:
            lexer->emit(lexer, lexer->token, JSON_TOKEN_ERROR, lexer->x, lexer->y);
            json_lexer_new_token(lexer);
            // Set here because the return skips the assignment below. The offending byte is not
            // read again; lexing resumes with the next one.
            lexer->state = JSON_STATE_START;
            return;
        default:
            break;
        }
        lexer->state = new_state;
        // The zero byte of a flush is no input and must not be read again, as the start state
        // would report it as an error.
        if (!lookahead || flush)
            break;
    }

    // A token that outgrows the limit is handed on unfinished, typed with the
    // state it was cut in; the parser rejects it.
    if (lexer->token->length > JSON_MAX_TOKEN_SIZE) {
        lexer->emit(lexer, lexer->token, static_cast<JsonTokenType>(lexer->state), lexer->x,
                    lexer->y);
        json_lexer_new_token(lexer);
        lexer->state = JSON_STATE_START;
    }
}

void json_lexer_init(JsonLexer *lexer, JsonLexerEmitter *func)
{
    lexer->emit = func;
    lexer->state = JSON_STATE_START;
    lexer->token = zstring_new();
    lexer->x = lexer->y = 0;
}

// State and partial token survive between calls, so "tr" followed by "ue" gives one keyword. The
// result is always 0; errors reach the caller as JSON_TOKEN_ERROR through emit.
int json_lexer_feed(JsonLexer *lexer, const char *buffer, size_t size)
{
    for (size_t i = 0; i < size; i++)
        json_lexer_feed_char(lexer, static_cast<uint8_t>(buffer[i]), false);
    return 0;
}

// Ends the input with a zero byte: a pending number or keyword is emitted and white space dropped,
// while an open string or a half-read exponent gives an error token. In the start state nothing is
// pending.
int json_lexer_flush(JsonLexer *lexer)
{
    if (lexer->state != JSON_STATE_START)
        json_lexer_feed_char(lexer, 0, true);
    return 0;
}

// Discards an unfinished token without emitting it; json_lexer_init must run again before more
// input is fed.
void json_lexer_destroy(JsonLexer *lexer)
{
    ZDECREF(lexer->token);
    lexer->token = nullptr;
}
}
