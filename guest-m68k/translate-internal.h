// What the files of the block translator share beside translate.h: the
// tables and analyses that the block loop, its exits and the pc-map reader
// use and that no instruction generator needs.
#pragma once

#include <cstdint>

#include "guest-m68k/translate.h"

// Per flag field and temp: the source (FLAG_SOURCE_*) that the global is for
// the field, or -1 (see flag_source_of).
extern int8_t global_flag_source[FLAG_MOVE_FIELDS][TCG_MAX_TEMPS];

// The globals CC_OP, CC_DEST and CC_SRC as a mask of global indices (made
// with the globals).
extern uint64_t cc_fields;
static inline uint64_t cc_fields_mask()
{
    return cc_fields;
}

// The globals that direct jump slot to target leaves to its exit path (see
// next-block-guess.cpp).
uint64_t jump_left_globals(TranslateContext *s, int slot, uint32_t target);
