// String, number and size helpers: bounded copies that never overrun a fixed
// buffer, prefix tests, a size parser with unit suffixes, and a few number and
// descriptor utilities. They allocate nothing and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" {

// Copies at most size - 1 bytes of source and always ends buf with a NUL; with
// size 0 or below buf is not touched.
void bounded_strcpy(char *buf, int size, const char *source);
// Appends source to the string in buf within the same bound; writes nothing when
// buf holds no NUL within size bytes. Returns buf.
char *bounded_strcat(char *buf, int size, const char *source);
// Fills the size-byte field with the first bytes of source and then pad bytes.
// The field is NUL-terminated only when source is shorter and pad is 0.
void str_pad_copy(char *field, int size, const char *source, char pad);
// Bytes before the first NUL, at most maximum; 0 when maximum is 0 or below.
int bounded_strlen(const char *string, int maximum);
// 1 when string begins with prefix, and *rest (when rest is not null) is then
// the position after it; 0 otherwise, rest untouched.
int str_starts_with(const char *string, const char *prefix, const char **rest);
// The same, ignoring case (the C library's toupper).
int str_starts_with_nocase(const char *string, const char *prefix, const char **rest);

// Size with an optional suffix B, K, M, G or T (any case), of powers of unit;
// without a suffix the default one applies. -1 on any error. *end (when end is
// not null) receives the position where reading stopped.
int64_t strtosz_suffix_unit(const char *text, const char **end, char default_suffix,
                            int64_t unit);
int64_t strtosz_suffix(const char *text, const char **end, char default_suffix);
int64_t strtosz(const char *text, const char **end);
// Multiplier of a size suffix (case-insensitive), or -1.
int64_t size_suffix_multiplier(char suffix, int64_t unit);

// A whole decimal descriptor number from 0 to INT_MAX (leading white space and a
// plus sign accepted), or -1.
int parse_fd_number(const char *text);
int parse_fdset_number(const char *text);

// The largest power of two not above n (0 for 0).
uint64_t pow2_floor(uint64_t n);
// 0 for 0, else the index of the highest set bit plus 1.
int find_last_set_bit(uint32_t value);
// Seconds since 1970-01-01 00:00:00 UTC of a broken-down UTC time (only the
// second to year fields are read; they are not normalised).
int64_t utc_time_to_seconds(const struct tm *time);
// True when every byte is 0; length must be a multiple of 32.
bool buffer_is_zero(const void *buffer, uint64_t length);

// Encodes n (at most 0x3fff) as one or two bytes; returns the count.
int uleb128_encode_small(uint8_t *out, uint32_t n);
// Decodes one or two bytes of the length-byte buffer; returns the count, or -1
// for a longer encoding or a buffer too short.
int uleb128_decode_small(const uint8_t *in, size_t length, uint32_t *n);

// ORs flags into the descriptor's status flags; 0 or minus errno.
int fd_add_status_flags(int fd, int flags);
int host_fdatasync(int fd);

// Calls the operation in the seventh pointer-sized slot of record with the
// record and the further arguments.
typedef int64_t (*RecordOperation)(void *record, void *a, void *b, void *c, void *d, void *e);
int64_t record_op_forward(void *record, void *a, void *b, void *c, void *d, void *e);
}
