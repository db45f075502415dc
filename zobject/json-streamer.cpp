// JSON streamer: splits the token stream into messages.
#include "zobject/json-streamer.h"

#include <cstddef>

// Groups the lexer's tokens into messages by counting open braces and brackets. Bytes passed to
// the feed function come back as tokens in json_message_process_token, which wraps each in a
// dictionary, appends it to the current list and decides whether the message ends;
// json_message_emit then calls the receiver and resets the state for the next one. Init must come
// before feeding, and destroy drops an unfinished message without emitting it.
static void json_message_emit(JsonMessageParser *parser)
{
    parser->brace_count = 0;
    parser->bracket_count = 0;
    parser->emit(parser, parser->tokens);
    // The receiver only borrowed the list; to keep it, it needs its own reference.
    ZDECREF(parser->tokens);
    parser->tokens = zlist_new();
    parser->token_size = 0;
    parser->token_count = 0;
}

static void json_message_process_token(JsonLexer *lexer, ZString *token, JsonTokenType type,
                                       int x, int y)
{
    // The lexer is embedded in the parser, so subtracting its offset recovers the parser that owns
    // it.
    JsonMessageParser *parser = reinterpret_cast<JsonMessageParser *>(
        reinterpret_cast<char *>(lexer) - offsetof(JsonMessageParser, lexer));

    if (type == JSON_TOKEN_OPERATOR) {
        switch (zstring_get_str(token)[0]) {
        case '{': parser->brace_count++; break;
        case '}': parser->brace_count--; break;
        case '[': parser->bracket_count++; break;
        case ']': parser->bracket_count--; break;
        default: break;
        }
    }

    ZDict *dict = zdict_new();
    zdict_put(dict, "type", zint_from_int(type));
    // zdict_put takes over a reference, and the lexer's own must stay intact.
    ZINCREF(token);
    zdict_put(dict, "token", token);
    zdict_put(dict, "x", zint_from_int(x));
    zdict_put(dict, "y", zint_from_int(y));
    parser->token_size += token->length;
    parser->token_count++;
    zlist_append(parser->tokens, dict);

    if (type == JSON_TOKEN_ERROR) {
        // The tokens gathered so far are dropped with the bad one; the null list tells the
        // receiver why.
        ZDECREF(parser->tokens);
        parser->tokens = nullptr;
        json_message_emit(parser);
        return;
    }

    // A scalar outside brackets leaves both counts at zero and is a message by itself, so "1 2"
    // yields two. The counts are independent: [{]} ends at its last brace, and the parser rejects
    // the order.
    if (parser->brace_count < 0 || parser->bracket_count < 0 ||
        (parser->brace_count == 0 && parser->bracket_count == 0) ||
        parser->token_size > JSON_MAX_TOKEN_SIZE || parser->token_count > JSON_MAX_TOKEN_COUNT ||
        parser->bracket_count > JSON_MAX_NESTING || parser->brace_count > JSON_MAX_NESTING)
        json_message_emit(parser);
}

extern "C" {

void json_message_parser_init(JsonMessageParser *parser,
                              void (*func)(JsonMessageParser *, ZList *))
{
    parser->emit = func;
    parser->brace_count = 0;
    parser->bracket_count = 0;
    parser->tokens = zlist_new();
    parser->token_size = 0;
    parser->token_count = 0;
    json_lexer_init(&parser->lexer, json_message_process_token);
}

int json_message_parser_feed(JsonMessageParser *parser, const char *buffer, size_t size)
{
    return json_lexer_feed(&parser->lexer, buffer, size);
}

// Does not emit an unclosed message itself; tokens the lexer still delivers take the usual path.
int json_message_parser_flush(JsonMessageParser *parser)
{
    return json_lexer_flush(&parser->lexer);
}

void json_message_parser_destroy(JsonMessageParser *parser)
{
    json_lexer_destroy(&parser->lexer);
    ZDECREF(parser->tokens);
    parser->tokens = nullptr;
}
}
