// The code generator's one way out of an impossible request (a temp or label
// too many, an op without code, an encoding that does not fit):
// codegen_fatal() prints "<file>:<line>: tcg fatal error" and aborts, where
// file is the source file that gave up, from its tcg/ directory on and
// without its extension ("tcg/regalloc", "tcg/i386/x86-emit-op").
#pragma once

#include <cstddef>

#include "util/zorv-assert.h"

template <std::size_t N> struct CodegenSourceTag {
    char text[N] = {};
};

// The part of path from its last directory named tcg on, less the extension.
template <std::size_t N> consteval CodegenSourceTag<N> codegen_source_tag(const char (&path)[N])
{
    std::size_t start = 0, end = N - 1;
    for (std::size_t i = 0; i + 4 < N; i++)
        if (path[i] == 't' && path[i + 1] == 'c' && path[i + 2] == 'g' && path[i + 3] == '/' &&
            (i == 0 || path[i - 1] == '/'))
            start = i;
    for (std::size_t i = start; i + 1 < N; i++) {
        if (path[i] == '/')
            end = N - 1;
        else if (path[i] == '.')
            end = i;
    }
    CodegenSourceTag<N> tag;
    for (std::size_t i = start; i < end; i++)
        tag.text[i - start] = path[i];
    return tag;
}

#define codegen_fatal()                                                                                                \
    zorv_codegen_fatal(                                                                                                \
        [] {                                                                                                           \
            static constexpr auto tag = codegen_source_tag(__FILE__);                                                  \
            return tag.text;                                                                                           \
        }(),                                                                                                           \
        __LINE__)
