// JSON lexer: a table-driven state machine that cuts bytes into tokens. Input
// may arrive in pieces of any size; the state is kept between pieces.
#pragma once

#include "zobject/zobject.h"

extern "C" {

typedef enum JsonTokenType {
    JSON_TOKEN_OPERATOR = 100,
    JSON_TOKEN_INTEGER = 101,
    JSON_TOKEN_FLOAT = 102,
    JSON_TOKEN_KEYWORD = 103,
    JSON_TOKEN_STRING = 104,
    JSON_TOKEN_ESCAPE = 105,
    JSON_TOKEN_SKIP = 106,
    JSON_TOKEN_ERROR = 107,
} JsonTokenType;

enum {
    JSON_STATE_ERROR = 0,
    JSON_STATE_START = 29,
    JSON_LEXER_STATES = 30,
};

// One token and one message may hold at most this many bytes.
#define JSON_MAX_TOKEN_SIZE (64ull << 20)

struct JsonLexer;
// Called with each finished token; a token cut at JSON_MAX_TOKEN_SIZE carries
// the number of the lexer state it was cut in as its type.
typedef void JsonLexerEmitter(JsonLexer *lexer, ZString *token, JsonTokenType type, int x, int y);

struct JsonLexer {
    JsonLexerEmitter *emit;
    int32_t state;
    ZString *token;
    int32_t x, y;
};

void json_lexer_init(JsonLexer *lexer, JsonLexerEmitter *func);
int json_lexer_feed(JsonLexer *lexer, const char *buffer, size_t size);
int json_lexer_flush(JsonLexer *lexer);
void json_lexer_destroy(JsonLexer *lexer);
}
