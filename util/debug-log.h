// Debug log: one text file, written by the engine, the guest CPU and the
// user-mode layer for the log items the user selected with -d.
//
// Writers test their item's bit in `zorv_loglevel` before they format:
//     if (zorv_loglevel & LOG_ITEM_IN_ASM) { log_printf(...); }
// or use log_printf_mask. The file is open exactly while the mask is not zero
// (and, during option parsing, not before all options are read).
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Bits of the log mask, one per row of cpu_log_items.
enum : int32_t {
    LOG_ITEM_OUT_ASM = 0x1,
    LOG_ITEM_IN_ASM = 0x2,
    LOG_ITEM_OP = 0x4,
    LOG_ITEM_OP_OPT = 0x8,
    LOG_ITEM_INT = 0x10,
    LOG_ITEM_EXEC = 0x20,
    LOG_ITEM_PCALL = 0x40,
    LOG_ITEM_IOPORT = 0x80,
    LOG_ITEM_CPU = 0x100,
    LOG_ITEM_CPU_RESET = 0x200,
    LOG_ITEM_UNIMP = 0x400,
};

struct LogItem {
    int32_t mask;     // one bit
    const char *name; // as given to -d
    const char *help;
};

// The log mask.
extern int32_t zorv_loglevel;
// The open log, or null while no log is open.
extern FILE *zorv_logfile;
// The 11 log items in listing order, ended by a row with mask 0 and null strings.
extern const LogItem cpu_log_items[];

// printf into the log; nothing while no log is open. Tests no mask bit.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same, only when mask & zorv_loglevel is not zero.
void log_printf_mask(int32_t mask, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Sets the mask; opens the log when the mask becomes non-zero and none is open
// (with the 4096-byte own buffer when own_buffer is true), closes it when the
// mask becomes zero. A log that cannot be opened ends the process (status 1).
void log_set_flags(int32_t mask, bool own_buffer);
// Uses a copy of name for later opens; closes an open log and reopens it under
// the new name when the mask is not zero.
void log_set_file_name(const char *name);
// The mask a comma-separated list of item names stands for ("all" for every
// item), or 0 when the list holds an empty item or a name that is no item.
int32_t log_parse_items(const char *list);

// While held, log_set_flags records the mask but opens nothing; releasing the
// hold opens the log if the mask is then non-zero. Start-up holds the log while
// it reads the options, so that only the final file name is ever opened.
void log_hold_open(bool hold);
}
