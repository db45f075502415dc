/*
 * Computes its results from the arguments alone, apart from a few thin wrappers round descriptor
 * calls and an indirect call. The size parsers form a chain: strtosz supplies the default suffix
 * M, strtosz_suffix the unit 1024, and strtosz_suffix_unit does the parsing. That last step takes
 * the multiplier from size_suffix_multiplier and tries read_whole_number before it falls back to
 * double. Bounded appending is likewise built from bounded_strlen and bounded_strcpy.
 */
#include "util/string-helpers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "util/zorv-assert.h"

extern "C" void bounded_strcpy(char *buf, int size, const char *source)
{
    if (size <= 0)
        return;
    char *end = buf + size - 1;
    while (buf < end && *source)
        *buf++ = *source++;
    *buf = '\0';
}

extern "C" char *bounded_strcat(char *buf, int size, const char *source)
{
    int length = bounded_strlen(buf, size);
    // A length equal to size means no NUL was found, so there is no string end to append at.
    if (length < size)
        bounded_strcpy(buf + length, size - length, source);
    return buf;
}

extern "C" void str_pad_copy(char *field, int size, const char *source, char pad)
{
    if (size <= 0)
        return;
    // Reads at most size bytes, so a source that fills the field needs no NUL.
    size_t length = strnlen(source, size_t(size));
    memcpy(field, source, length);
    memset(field + length, pad, size_t(size) - length);
}

extern "C" int bounded_strlen(const char *string, int maximum)
{
    if (maximum <= 0)
        return 0;
    return int(strnlen(string, size_t(maximum)));
}

extern "C" int str_starts_with(const char *string, const char *prefix, const char **rest)
{
    for (; *prefix; string++, prefix++)
        if (*string != *prefix)
            return 0;
    if (rest)
        *rest = string;
    return 1;
}

extern "C" int str_starts_with_nocase(const char *string, const char *prefix, const char **rest)
{
    // The casts matter: toupper is undefined for negative char values other than EOF.
    for (; *prefix; string++, prefix++)
        if (toupper((unsigned char)*string) != toupper((unsigned char)*prefix))
            return 0;
    if (rest)
        *rest = string;
    return 1;
}

// A NUL, as at the end of the text, also gives -1, which makes the parser turn to its default
// suffix.
extern "C" int64_t size_suffix_multiplier(char suffix, int64_t unit)
{
    switch (toupper((unsigned char)suffix)) {
    case 'B':
        return 1;
    case 'K':
        return unit;
    case 'M':
        return unit * unit;
    case 'G':
        return unit * unit * unit;
    case 'T':
        return unit * unit * unit * unit;
    default:
        return -1;
    }
}

namespace {

// A plain decimal number (optional white space and plus sign, digits) reads
// exactly as an integer; anything else (fraction, exponent, hex) goes through
// double. Returns false when text does not start with such a number, or the
// number does not fit 64 bits (then *overflow is set).
bool read_whole_number(const char *text, const char *number_end, uint64_t *value, bool *overflow)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        p++;
    if (*p == '+')
        p++;
    if (!isdigit((unsigned char)*p))
        return false;
    const char *digits = p;
    while (isdigit((unsigned char)*p))
        p++;
    // strtod read further than the digits, as in "1.5" or "0x10", so the number is left to the
    // double path.
    if (p != number_end)
        return false;
    uint64_t v = 0;
    for (const char *d = digits; d < p; d++) {
        unsigned digit = unsigned(*d - '0');
        // Tests before multiplying, since v * 10 + digit would wrap. On overflow the function
        // still returns true but leaves *value unset, so the caller must look at *overflow first.
        if (v > (UINT64_MAX - digit) / 10) {
            *overflow = true;
            return true;
        }
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

} // namespace

extern "C" int64_t strtosz_suffix_unit(const char *text, const char **end, char default_suffix,
                                       int64_t unit)
{
    int64_t result = -1;
    char *number_end;
    // strtod sets errno only on failure, so an old value would look like a range error.
    errno = 0;
    double number = strtod(text, &number_end);
    const char *stop = number_end;
    do {
        if (std::isnan(number) || number_end == text || errno)
            break;
        double integral;
        double fraction = modf(number, &integral);
        int64_t mul = size_suffix_multiplier(*number_end, unit);
        // Only a recognised suffix is consumed. For "10Q" the default applies and *end points at
        // the Q, so the caller must check *end to reject trailing text.
        if (mul >= 0) {
            stop++;
        } else {
            mul = size_suffix_multiplier(default_suffix, unit);
            zorv_assert(mul >= 0);
        }
        // A fraction of a byte is refused: "1.5B" gives -1, while "1.5K" with unit 1024 gives
        // 1536.
        if ((mul == 1 && fraction != 0) || number < 0)
            break;
        uint64_t whole;
        bool overflow = false;
        if (read_whole_number(text, number_end, &whole, &overflow)) {
            // Exact: no rounding of large integers through double.
            if (overflow || whole > uint64_t(INT64_MAX) / uint64_t(mul))
                break;
            result = int64_t(whole * uint64_t(mul));
        } else {
            // The bound is 2^63, the first value that int64_t cannot hold; converting it would be
            // undefined. Infinity stops here too.
            if (number * double(mul) >= 9223372036854775808.0)
                break;
            result = int64_t(number * double(mul));
        }
    } while (false);
    if (end)
        *end = stop;
    return result;
}

extern "C" int64_t strtosz_suffix(const char *text, const char **end, char default_suffix)
{
    return strtosz_suffix_unit(text, end, default_suffix, 1024);
}

extern "C" int64_t strtosz(const char *text, const char **end)
{
    return strtosz_suffix(text, end, 'M');
}

extern "C" int parse_fd_number(const char *text)
{
    char *end;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno || value < 0 || value > INT_MAX)
        return -1;
    // strtol accepts a minus sign; "-0" is still not a descriptor number.
    if (strchr(text, '-'))
        return -1;
    return int(value);
}

extern "C" int parse_fdset_number(const char *text)
{
    return parse_fd_number(text);
}

extern "C" uint64_t pow2_floor(uint64_t n)
{
    if (n == 0)
        return 0;
    // The guard above is needed because __builtin_clzll is undefined for 0. For 100 there are 57
    // leading zeros, so the result is 1 << 6 = 64.
    return uint64_t(1) << (63 - __builtin_clzll(n));
}

extern "C" int find_last_set_bit(uint32_t value)
{
    return value ? 32 - __builtin_clz(value) : 0;
}

extern "C" int64_t utc_time_to_seconds(const struct tm *time)
{
    int64_t m = time->tm_mon + 1;
    int64_t y = int64_t(time->tm_year) + 1900;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the year's end. 1970-01-01 becomes month 13 of 1969: 1 + 306 + 718685 + 492 - 19 + 4 -
    // 719469 = 0 days.
    if (m < 3) {
        m += 12;
        y -= 1;
    }
    int64_t days = time->tm_mday + (153 * m - 457) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 719469;
    return days * 86400 + int64_t(time->tm_hour) * 3600 + int64_t(time->tm_min) * 60 + time->tm_sec;
}

extern "C" bool buffer_is_zero(const void *buffer, uint64_t len)
{
    zorv_assert(len % (4 * sizeof(long)) == 0);
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    for (uint64_t i = 0; i < len; i += 4 * sizeof(uint64_t)) {
        uint64_t w[4];
        // Copying into w lets the buffer have any alignment. A length of 0 skips the loop and
        // gives true.
        memcpy(w, p + i, sizeof w);
        if (w[0] | w[1] | w[2] | w[3])
            return false;
    }
    return true;
}

extern "C" int uleb128_encode_small(uint8_t *out, uint32_t n)
{
    g_assert(n <= 0x3fff);
    if (n < 0x80) {
        out[0] = uint8_t(n);
        return 1;
    }
    // The low 7 bits go first, with the top bit marking a further byte: 300 becomes 0xac 0x02.
    out[0] = uint8_t((n & 0x7f) | 0x80);
    out[1] = uint8_t(n >> 7);
    return 2;
}

extern "C" int uleb128_decode_small(const uint8_t *in, size_t length, uint32_t *n)
{
    if (length < 1)
        return -1;
    if (in[0] < 0x80) {
        *n = in[0];
        return 1;
    }
    // A set top bit in the second byte would mean a third one. *n stays untouched on failure.
    if (length < 2 || in[1] >= 0x80)
        return -1;
    *n = uint32_t(in[1]) << 7 | (in[0] & 0x7f);
    return 2;
}

extern "C" int fd_add_status_flags(int fd, int flags)
{
    // F_SETFL replaces the whole set of flags, so the old ones are read first. The two calls are
    // not atomic.
    int old = fcntl(fd, F_GETFL);
    if (old < 0)
        return -errno;
    if (fcntl(fd, F_SETFL, old | flags) < 0)
        return -errno;
    return 0;
}

// Returns -1 with errno set, not minus errno as fd_add_status_flags does.
extern "C" int host_fdatasync(int fd)
{
    return fdatasync(fd);
}

extern "C" int64_t record_op_forward(void *record, void *a, void *b, void *c, void *d, void *e)
{
    RecordOperation operation;
    // The slot lies six pointers into the record, 48 bytes where pointers take 8. The operation
    // must be set, as it is called unchecked.
    memcpy(&operation, static_cast<char *>(record) + 6 * sizeof(void *), sizeof operation);
    return operation(record, a, b, c, d, e);
}
