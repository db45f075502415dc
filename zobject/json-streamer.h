// JSON streamer: collects the lexer's tokens until a complete top-level value
// has arrived (or a limit is reached) and hands the message's token list on.
// Each token is a ZDict with "type", "token", "x" and "y".
#pragma once

#include "zobject/json-lexer.h"
#include "zobject/zdict.h"

extern "C" {

#define JSON_MAX_NESTING 1024
// Every token costs a dictionary of several KiB, so the token count of a
// message is bounded as well as its bytes.
#define JSON_MAX_TOKEN_COUNT 16384

struct JsonMessageParser {
    // Called with the token list of each message; the list is null after a
    // lexical error. The callee borrows the list.
    void (*emit)(JsonMessageParser *parser, ZList *tokens);
    JsonLexer lexer;
    int32_t brace_count;
    int32_t bracket_count;
    ZList *tokens;
    uint64_t token_size;
    uint64_t token_count;
};

void json_message_parser_init(JsonMessageParser *parser,
                              void (*func)(JsonMessageParser *, ZList *));
int json_message_parser_feed(JsonMessageParser *parser, const char *buffer, size_t size);
int json_message_parser_flush(JsonMessageParser *parser);
void json_message_parser_destroy(JsonMessageParser *parser);
}
