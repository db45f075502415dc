/*
 * Drives small string, size-parsing, number, descriptor and encoding helpers through tables of
 * inputs and compares both the result and the side effects: bytes past a bound, end pointers and
 * output slots. The buffer tests share one fixture type whose filler byte shows where a helper
 * stopped writing. Where a helper has a precondition, a death test matches the text of its failed
 * assertion. No state passes from one test to the next, so cases can be added or reordered freely
 * within a table, except where later lines index it.
 */
#include "util/string-helpers.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A buffer with a guard pattern after the bytes a helper may touch.
struct Guarded {
    char bytes[32];
    Guarded() { memset(bytes, '#', sizeof bytes); }
    // The length is explicit because the results hold NUL bytes and the filler has no terminator.
    // n must not exceed 32.
    std::string view(size_t n) const { return std::string(bytes, n); }
};

TEST(BoundedStrcpy, CopiesWithinTheBound)
{
    struct Case {
        // The bound is signed, so zero and negative sizes are valid input and must leave even the
        // first byte untouched.
        int size;
        const char *source;
        std::string expected; // the first size bytes written, then untouched '#'
    } cases[] = {
        {1, "abcdefg", std::string("\0#", 2)},
        {5, "abcdefg", std::string("abcd\0#", 6)},
        {8, "abcdefg", std::string("abcdefg\0#", 9)},
        {9, "abc", std::string("abc\0#", 5)},
        {0, "abc", "#"},
        {-4, "abc", "#"},
    };
    for (const Case &c : cases) {
        Guarded g;
        // With size 5 and "abcdefg", four characters and a NUL fill indexes 0 to 4. The expected
        // text is six bytes long, so the comparison also covers the filler at index 5.
        bounded_strcpy(g.bytes, c.size, c.source);
        EXPECT_EQ(g.view(c.expected.size()), c.expected) << c.size << " " << c.source;
    }
}

TEST(BoundedStrcat, AppendsWithinTheBoundAndNeverReadsPastIt)
{
    Guarded g;
    // Three bytes, to include the NUL that the append has to find.
    memcpy(g.bytes, "ab", 3);
    // The bound counts the whole buffer, not the space left: 2 characters present, 3 appended and
    // the NUL make 6, so "cdefgh" is cut to "cde".
    EXPECT_EQ(bounded_strcat(g.bytes, 6, "cdefgh"), g.bytes);
    EXPECT_EQ(g.view(7), std::string("abcde\0#", 7));

    // Already size - 1 characters: only the NUL is written again.
    Guarded full;
    memcpy(full.bytes, "abcde", 6);
    bounded_strcat(full.bytes, 6, "xyz");
    EXPECT_EQ(full.view(7), std::string("abcde\0#", 7));

    // size or more characters and no NUL within size: nothing is written.
    Guarded unterminated;
    memcpy(unterminated.bytes, "abcdef", 6);
    bounded_strcat(unterminated.bytes, 4, "xyz");
    EXPECT_EQ(unterminated.view(7), "abcdef#");
}

TEST(StrPadCopy, FillsTheField)
{
    struct Case {
        int size;
        const char *source;
        char pad;
        std::string expected;
    } cases[] = {
        {6, "ab", ' ', "ab    #"},
        {5, "ab", '\0', std::string("ab\0\0\0#", 6)},
        {3, "abc", '\0', "abc#"},
        {3, "abcdef", '\0', "abc#"},
        {0, "abc", 'x', "#"},
    };
    for (const Case &c : cases) {
        Guarded g;
        // Unlike bounded_strcpy, a source that fills the field gets no terminator: size 3 with
        // "abc" leaves '#' at index 3.
        str_pad_copy(g.bytes, c.size, c.source, c.pad);
        EXPECT_EQ(g.view(c.expected.size()), c.expected) << c.size << " " << c.source;
    }
}

TEST(BoundedStrlen, Cases)
{
    EXPECT_EQ(bounded_strlen("abcdef", 3), 3);
    EXPECT_EQ(bounded_strlen("ab", 3), 2);
    EXPECT_EQ(bounded_strlen("ab", 0), 0);
    EXPECT_EQ(bounded_strlen("ab", -1), 0);
    // There is no NUL in the array, so the bound alone has to end the scan.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(bounded_strlen(unterminated, 4), 4);
}

TEST(StrStartsWith, RestAndCase)
{
    const char *rest = nullptr;
    EXPECT_EQ(str_starts_with("child<m68k-cpu>", "child<", &rest), 1);
    EXPECT_STREQ(rest, "m68k-cpu>");
    // A failed match must leave the caller's pointer as it was, hence the recognisable starting
    // value.
    const char *untouched = "x";
    EXPECT_EQ(str_starts_with("chil", "child<", &untouched), 0);
    EXPECT_STREQ(untouched, "x");
    EXPECT_EQ(str_starts_with("abc", "", &rest), 1);
    EXPECT_STREQ(rest, "abc");
    EXPECT_EQ(str_starts_with("Abc", "abc", nullptr), 0);
    EXPECT_EQ(str_starts_with_nocase("ABCdef", "abc", &rest), 1);
    EXPECT_STREQ(rest, "def");
    EXPECT_EQ(str_starts_with_nocase("AB", "abc", &rest), 0);
}

TEST(Strtosz, SizesAndFailures)
{
    struct Case {
        const char *text;
        int64_t value;
        // The position is checked for failures too: "1.5B" is refused because it is not a whole
        // number of bytes, yet all 4 characters count as consumed.
        int consumed; // end position
    } cases[] = {
        {"1", 1048576, 1},
        {"1.5K", 1536, 4},
        {"2k", 2048, 2},
        {"10B", 10, 3},
        {"10b", 10, 3},
        {"8x", 8388608, 1},
        {"8T", 8796093022208, 2},
        {"1G", 1073741824, 2},
        {" +4K", 4096, 4},
        {"0", 0, 1},
        {"0.5M", 524288, 4},
        {"1.5B", -1, 4},
        {"-1", -1, 2},
        {"", -1, 0},
        {"K", -1, 0},
        {"nan", -1, 3},
        {"8388607T", 9223370937343148032, 8},
        {"8388608T", -1, 8},
        // Whole numbers are exact, not rounded through double.
        {"9223372036854775807B", INT64_MAX, 20},
        {"9223372036854775806B", INT64_MAX - 1, 20},
        {"9223372036854775808B", -1, 20},
        {"99999999999999999999999B", -1, 24},
        {"1e400", -1, 5},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(strtosz(c.text, &end), c.value) << c.text;
        // Without a suffix the number is in units of 1048576, so "8x" gives 8388608 and stops at
        // the 'x'. "8388607T" is 2^63 - 2^40 and still fits, while "8388608T" is exactly 2^63 and
        // does not.
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
    EXPECT_EQ(strtosz_suffix("3", nullptr, 'K'), 3072);
    // A suffix in the text wins over the default 'B', and the unit replaces 1024: 3 * 1000.
    EXPECT_EQ(strtosz_suffix_unit("3k", nullptr, 'B', 1000), 3000);
    EXPECT_EQ(strtosz_suffix_unit("5", nullptr, 'B', 1000), 5);
}

TEST(StrtoszDeathTest, DefaultSuffixWithoutMultiplierIsAProgrammingError)
{
    EXPECT_DEATH(strtosz_suffix("3", nullptr, 'Q'), "mul >= 0");
}

TEST(SizeSuffixMultiplier, Suffixes)
{
    EXPECT_EQ(size_suffix_multiplier('b', 1024), 1);
    EXPECT_EQ(size_suffix_multiplier('k', 1000), 1000);
    EXPECT_EQ(size_suffix_multiplier('M', 1024), 1048576);
    EXPECT_EQ(size_suffix_multiplier('g', 1024), 1073741824);
    EXPECT_EQ(size_suffix_multiplier('T', 1024), 1099511627776);
    EXPECT_EQ(size_suffix_multiplier('P', 1024), -1);
    EXPECT_EQ(size_suffix_multiplier('\0', 1024), -1);
}

TEST(ParseFdNumber, Texts)
{
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"12", 12},   {"0", 0},   {"", -1},          {"12a", -1},         {" 7", 7},
        {"+5", 5},    {"-3", -1}, {"-0", -1},        {"4294967308", -1},  {"2147483647", 2147483647},
        {"2147483648", -1},       {"99999999999999999999", -1},           {"a", -1},
        {"7 ", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse_fd_number(c.text), c.value) << c.text;
        // Both parsers must agree on each text. 4294967308 is 2^32 + 12, so a parser that cut it
        // to 32 bits would return 12, a plausible descriptor, instead of -1.
        EXPECT_EQ(parse_fdset_number(c.text), c.value) << c.text;
    }
}

TEST(NumberHelpers, Pow2FloorAndLastSetBit)
{
    struct {
        uint64_t n, floor;
    } floors[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {6, 4}, {4096, 4096}, {(1ull << 63) + 1, 1ull << 63},
                  {UINT64_MAX, 1ull << 63}};
    for (auto c : floors)
        EXPECT_EQ(pow2_floor(c.n), c.floor) << c.n;
    struct {
        uint32_t v;
        // Positions count from 1 so that 0 can mean that no bit is set: 0x10000 has bit index 16
        // and yields 17.
        int bit;
    } bits[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0x80000000u, 32}, {0xffffffffu, 32}, {0x10000, 17}};
    for (auto c : bits)
        EXPECT_EQ(find_last_set_bit(c.v), c.bit) << c.v;
}

TEST(UtcTimeToSeconds, AgreesWithTimegm)
{
    // The fields run from seconds up to years, with months counted from 0 and years from 1900, so
    // {7, 6, 5, 29, 1, 100} is 05:06:07 on 2000-02-29.
    struct tm cases[] = {
        {0, 0, 0, 1, 0, 70, 0, 0, 0, 0, nullptr},     // 1970-01-01
        {59, 59, 23, 31, 11, 69, 0, 0, 0, 0, nullptr}, // 1969-12-31 23:59:59
        {0, 0, 0, 1, 2, 70, 0, 0, 0, 0, nullptr},     // 1970-03-01
        {7, 6, 5, 29, 1, 100, 0, 0, 0, 0, nullptr},   // 2000-02-29
        {1, 2, 3, 15, 6, 140, 0, 0, 0, 0, nullptr},   // 2040-07-15
        {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, nullptr},      // 1901-01-01
        {59, 59, 23, 31, 11, 299, 0, 0, 0, 0, nullptr}, // 2199-12-31
    };
    for (struct tm &t : cases) {
        // timegm may normalise the structure it is given, so it works on a copy.
        struct tm copy = t;
        EXPECT_EQ(utc_time_to_seconds(&t), int64_t(timegm(&copy))) << t.tm_year << "-" << t.tm_mon;
    }
    EXPECT_EQ(utc_time_to_seconds(&cases[0]), 0);
    // Here -1 is an ordinary result, one second before the epoch, and not an error mark.
    EXPECT_EQ(utc_time_to_seconds(&cases[1]), -1);
    EXPECT_EQ(utc_time_to_seconds(&cases[2]), 59 * 86400);
    EXPECT_GT(utc_time_to_seconds(&cases[4]), int64_t(1) << 31);
}

TEST(BufferIsZero, FindsANonZeroByteAnywhere)
{
    alignas(8) unsigned char buffer[96] = {};
    EXPECT_TRUE(buffer_is_zero(buffer, sizeof buffer));
    EXPECT_TRUE(buffer_is_zero(buffer, 0));
    // The offsets are the two ends of the first 32-byte block, the start of the second and the
    // last byte of the buffer.
    for (size_t i : {size_t(0), size_t(31), size_t(32), size_t(95)}) {
        buffer[i] = 1;
        EXPECT_FALSE(buffer_is_zero(buffer, sizeof buffer)) << i;
        // Looking at the first 32 bytes alone must miss a byte set at 32 or 95.
        EXPECT_EQ(buffer_is_zero(buffer, 32), i >= 32) << i;
        buffer[i] = 0;
    }
}

TEST(BufferIsZeroDeathTest, LengthMustBeAMultipleOf32)
{
    unsigned char buffer[40] = {};
    EXPECT_DEATH(buffer_is_zero(buffer, 40), "len % \\(4 \\* sizeof\\(long\\)\\) == 0");
}

TEST(Uleb128, RoundTripAndShortOrLongInput)
{
    uint8_t bytes[2] = {};
    // 300 is 2 * 128 + 44. The low seven bits go first with the continuation bit, 44 + 0x80 =
    // 0xac, then the 2.
    ASSERT_EQ(uleb128_encode_small(bytes, 300), 2);
    EXPECT_EQ(bytes[0], 0xac);
    EXPECT_EQ(bytes[1], 0x02);
    uint32_t n = 0;
    EXPECT_EQ(uleb128_decode_small(bytes, 2, &n), 2);
    EXPECT_EQ(n, 300u);
    // 127 and 128 lie on either side of the step to two bytes, and 0x3fff is the largest value
    // that 14 bits hold.
    for (uint32_t v : {0u, 1u, 127u, 128u, 0x3fffu}) {
        uint8_t out[2] = {};
        int length = uleb128_encode_small(out, v);
        EXPECT_EQ(length, v < 128 ? 1 : 2);
        EXPECT_EQ(uleb128_decode_small(out, size_t(length), &n), length);
        EXPECT_EQ(n, v);
    }
    // The first byte, 0xac, announces another one that the given length does not cover.
    EXPECT_EQ(uleb128_decode_small(bytes, 1, &n), -1) << "short buffer";
    EXPECT_EQ(uleb128_decode_small(bytes, 0, &n), -1);
    const uint8_t three[3] = {0x80, 0x80, 0x01};
    EXPECT_EQ(uleb128_decode_small(three, 3, &n), -1);
}

TEST(Uleb128DeathTest, EncodeAboveTheLimitIsAnAssertion)
{
    uint8_t bytes[3];
    EXPECT_DEATH(uleb128_encode_small(bytes, 0x4000), "n <= 0x3fff");
}

TEST(DescriptorHelpers, AddStatusFlags)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(fd_add_status_flags(fds[0], O_NONBLOCK), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    close(fds[0]);
    close(fds[1]);
    // The closed number is used on purpose. Nothing may open a descriptor between the close and
    // this call, or the number could be valid again.
    EXPECT_EQ(fd_add_status_flags(fds[0], O_NONBLOCK), -EBADF);
    EXPECT_EQ(host_fdatasync(-1), -1);
}

int64_t sum_operation(void *record, void *a, void *b, void *c, void *d, void *e)
{
    // The last term adds 1 when the record's first slot is set, which shows that the record itself
    // was passed along with the five arguments.
    return reinterpret_cast<intptr_t>(a) + reinterpret_cast<intptr_t>(b) +
           reinterpret_cast<intptr_t>(c) + reinterpret_cast<intptr_t>(d) +
           reinterpret_cast<intptr_t>(e) + (static_cast<void **>(record)[0] != nullptr);
}

TEST(RecordOpForward, CallsTheSeventhSlot)
{
    void *record[8] = {};
    record[0] = record;
    RecordOperation operation = sum_operation;
    // Index 6 is the seventh slot. The function pointer is copied as bytes, so it must be the size
    // of a void pointer.
    memcpy(&record[6], &operation, sizeof operation);
    EXPECT_EQ(record_op_forward(record, (void *)1, (void *)2, (void *)3, (void *)4, (void *)5), 16);
}

} // namespace
