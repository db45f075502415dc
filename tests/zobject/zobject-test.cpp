/*
 * Checks the reference-counted value kinds (integers, strings, lists) and the dictionary built on
 * them. Values start with one reference; putting one into a list or dictionary hands that
 * reference over, so a test that wants to go on using the value takes another one first.
 * Dictionary tests depend on the key hash modulo 512, which fixes the bucket and thereby the order
 * of iteration. Some of them therefore search for keys with suitable hashes instead of naming
 * them.
 */
#include "zobject/zdict.h"
#include "zobject/zobject.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Follows the count step by step: 1 on creation, 2 after ZINCREF, still 2 once the list has taken
// over one of them, and 3 when the copy takes its own. Releasing the holder leaves 2, releasing
// the copy leaves 1.
TEST(ZObjectValues, ReferenceCountKeepsValueAliveUntilLastRelease)
{
    ZList *holder = zlist_new();
    ZString *s = zstring_from_str("shared");
    EXPECT_EQ(s->base.refcnt, 1u);
    // The list takes over the reference it is given, so without this extra one the test could not
    // use s after both lists are gone.
    ZINCREF(s);
    zlist_append(holder, s);
    ZList *copy = zlist_copy(holder);
    ZDECREF(holder); // the copy still holds s
    EXPECT_EQ(s->base.refcnt, 2u);
    // A peek lends the value without removing it or passing on a reference, so nothing is released
    // here.
    EXPECT_STREQ(zstring_get_str(zobject_to_zstring(zlist_peek(copy))), "shared");
    ZDECREF(copy);
    EXPECT_EQ(s->base.refcnt, 1u);
    ZDECREF(s);
}

// A matching cast gives back the same pointer, and a mismatch gives null instead of aborting, so
// callers can use the cast as a test of the kind. No reference is added, hence the single release
// of each value.
TEST(ZObjectValues, KindCastsMatchOnlyTheirKind)
{
    ZInt *i = zint_from_int(7);
    ZString *s = zstring_new();
    EXPECT_EQ(zobject_to_zint(ZOBJECT(i)), i);
    EXPECT_EQ(zobject_to_zint(ZOBJECT(s)), nullptr);
    EXPECT_EQ(zobject_to_zstring(ZOBJECT(s)), s);
    EXPECT_EQ(zobject_to_zdict(ZOBJECT(i)), nullptr);
    ZDECREF(i);
    ZDECREF(s);
}

// Growth happens only when the text no longer fits, and the new capacity is twice the sum of the
// old one and the added length. The single f makes six characters, which fit into 14, so the
// capacity stays.
TEST(ZObjectValues, StringCapacityDoublesOnGrowth)
{
    ZString *s = zstring_new();
    EXPECT_EQ(s->capacity, 0u);
    zstring_append(s, "ab");
    EXPECT_EQ(s->capacity, 4u); // (0 + 2) * 2
    zstring_append(s, "cde");
    EXPECT_EQ(s->capacity, 14u); // (4 + 3) * 2
    zstring_append_chr(s, 'f');
    EXPECT_EQ(s->capacity, 14u);
    EXPECT_STREQ(zstring_get_str(s), "abcdef");
    EXPECT_EQ(s->length, 6u);
    ZDECREF(s);
}

// The smallest value is the hard one: its magnitude 9223372036854775808 does not fit in an
// int64_t, so it cannot be printed by negating it first.
TEST(ZObjectValues, AppendIntWritesDecimalUpToTheSmallestInt64)
{
    ZString *s = zstring_new();
    zstring_append_int(s, -5);
    zstring_append_chr(s, ' ');
    zstring_append_int(s, INT64_MIN);
    EXPECT_STREQ(zstring_get_str(s), "-5 -9223372036854775808");
    ZDECREF(s);
}

// Both indexes count from 0 and the character at end is included, so 1 to 3 of "hello" is "ell".
// An end before the start gives an empty string, and a negative start counts as 0.
TEST(ZObjectValues, SubstringIsInclusiveAndClampedToTheText)
{
    struct Case {
        int start, end;
        const char *expected;
    } cases[] = {
        {1, 3, "ell"}, {2, 1, ""}, {0, 4, "hello"},
        {3, 100, "lo"},   // end past the string is clamped (no over-read)
        {4, -10, ""},     // end far before start gives the empty string
        {-3, 1, "he"},
    };
    for (const Case &c : cases) {
        ZString *s = zstring_from_substr("hello", c.start, c.end);
        EXPECT_STREQ(zstring_get_str(s), c.expected) << c.start << ".." << c.end;
        // The stored length must agree with the text, since it is kept separately from the
        // terminating zero.
        EXPECT_EQ(s->length, strlen(c.expected));
        ZDECREF(s);
    }
}

// The list works as a queue. Popping an empty list or a null list gives null, and popping passes
// the list's reference to the caller, who has to release it.
TEST(ZObjectValues, ListPopsInAppendOrder)
{
    ZList *l = zlist_new();
    EXPECT_EQ(zlist_pop(l), nullptr);
    EXPECT_EQ(zlist_pop(nullptr), nullptr);
    for (int i = 0; i < 3; i++)
        zlist_append(l, zint_from_int(i));
    zlist_append_obj(l, nullptr);
    EXPECT_EQ(zlist_size(l), 4u);
    for (int i = 0; i < 3; i++) {
        ZObject *v = zlist_pop(l);
        EXPECT_EQ(zint_get_int(zobject_to_zint(v)), i);
        zobject_decref(v);
    }
    // A null from zlist_pop is ambiguous here: the list still holds one entry whose value is null.
    // Only zlist_empty tells a stored null from the end of the list.
    EXPECT_FALSE(zlist_empty(l));
    EXPECT_EQ(zlist_pop(l), nullptr); // the stored null
    EXPECT_TRUE(zlist_empty(l));
    zlist_append(l, zint_from_int(9)); // appending after emptying reuses the tail
    EXPECT_EQ(zlist_size(l), 1u);
    ZDECREF(l);
}

// Keys "type" and "token" and "" fall into the buckets the hash defines.
TEST(ZDicts, HashPlacesKeysInTheirBuckets)
{
    EXPECT_EQ(zdict_hash_key(""), 12345u);
    EXPECT_EQ(zdict_hash_key("") % 512, 57u);
    EXPECT_EQ(zdict_hash_key("type") % 512, 425u);
    EXPECT_EQ(zdict_hash_key("token") % 512, 14u);
}

// Walks the dictionary from the first entry until zdict_next gives null and collects the keys in
// that order.
static std::vector<std::string> keys_in_order(const ZDict *d)
{
    std::vector<std::string> keys;
    for (const zentry *e = zdict_first(d); e; e = zdict_next(d, e))
        keys.push_back(zentry_get_key(e));
    return keys;
}

// Finds two keys that share a bucket, so that chain order can be checked.
static std::pair<std::string, std::string> colliding_keys()
{
    std::vector<std::string> seen(512);
    for (int i = 0;; i++) {
        std::string k = "k" + std::to_string(i);
        std::string &slot = seen[zdict_hash_key(k.c_str()) % 512];
        if (!slot.empty())
            return {slot, k};
        slot = k;
    }
}

// The insertion order differs on purpose from the bucket order 14, 57, 425, so a dictionary that
// kept insertion order would fail.
TEST(ZDicts, IterationRunsByBucketThenNewestFirst)
{
    auto [older, newer] = colliding_keys();
    ZDict *d = zdict_new();
    zdict_put(d, "token", zint_from_int(1)); // bucket 14
    zdict_put(d, "type", zint_from_int(2));  // bucket 425
    zdict_put(d, "", zint_from_int(3));      // bucket 57
    zdict_put(d, older.c_str(), zint_from_int(4));
    zdict_put(d, newer.c_str(), zint_from_int(5));
    EXPECT_EQ(zdict_size(d), 5u);
    EXPECT_EQ(zdict_get_int(d, older.c_str()), 4);
    EXPECT_EQ(zdict_get_int(d, newer.c_str()), 5);

    std::vector<std::string> keys = keys_in_order(d);
    ASSERT_EQ(keys.size(), 5u);
    auto pos = [&](const std::string &k) {
        return std::find(keys.begin(), keys.end(), k) - keys.begin();
    };
    EXPECT_LT(pos("token"), pos(""));
    EXPECT_LT(pos(""), pos("type"));
    // The bucket of the colliding pair is not known here, so only their position relative to each
    // other is checked.
    EXPECT_EQ(pos(newer) + 1, pos(older)); // newest first within the bucket

    // zdict_iter visits the same order.
    std::vector<std::string> iterated;
    // The callback is a plain function pointer, so the lambda cannot capture; the vector travels
    // through the opaque argument instead.
    zdict_iter(d, [](const char *k, ZObject *, void *op) {
        static_cast<std::vector<std::string> *>(op)->push_back(k);
    }, &iterated);
    EXPECT_EQ(iterated, keys);

    // Deletes the head of the shared chain; the older key behind it must stay reachable. Deleting
    // an absent key does nothing, so the size drops by just one, from 5 to 4.
    zdict_del(d, newer.c_str());
    zdict_del(d, "absent");
    EXPECT_EQ(zdict_size(d), 4u);
    EXPECT_TRUE(zdict_haskey(d, older.c_str()));
    ZDECREF(d);
}

// The extra reference makes the release visible: the count is 2 while the dictionary holds the
// string and goes back to 1 when the integer takes its place. The size stays 1 because the entry
// is reused for the same key.
TEST(ZDicts, PutReplacesValueAndReleasesTheOld)
{
    ZDict *d = zdict_new();
    ZString *first = zstring_from_str("first");
    ZINCREF(first);
    zdict_put(d, "a", first);
    zdict_put(d, "a", zint_from_int(2));
    EXPECT_EQ(zdict_size(d), 1u);
    EXPECT_EQ(first->base.refcnt, 1u); // the dictionary's reference was dropped
    EXPECT_EQ(zdict_get_int(d, "a"), 2);
    ZDECREF(first);
    ZDECREF(d);
}

// The try getters return the fallback both for an absent key and for a value of another kind, so
// the integer under "i" read as a boolean gives 7. For strings the fallback is null.
// zdict_get_double accepts an integer as well and converts it.
TEST(ZDicts, GettersWithFallbacksAndConversions)
{
    ZDict *d = zdict_new();
    zdict_put(d, "i", zint_from_int(3));
    zdict_put(d, "f", zfloat_from_double(0.5));
    zdict_put(d, "s", zstring_from_str("text"));
    zdict_put(d, "b", zbool_from_int(1));
    EXPECT_EQ(zdict_get(d, "absent"), nullptr);
    EXPECT_EQ(zdict_get_double(d, "i"), 3.0);
    EXPECT_EQ(zdict_get_double(d, "f"), 0.5);
    EXPECT_EQ(zdict_get_try_int(d, "s", 42), 42);
    EXPECT_EQ(zdict_get_try_int(d, "absent", -1), -1);
    EXPECT_EQ(zdict_get_try_int(d, "i", 0), 3);
    EXPECT_EQ(zdict_get_try_bool(d, "b", 0), 1);
    EXPECT_EQ(zdict_get_try_bool(d, "i", 7), 7);
    EXPECT_STREQ(zdict_get_try_str(d, "s"), "text");
    EXPECT_EQ(zdict_get_try_str(d, "i"), nullptr);
    EXPECT_STREQ(zdict_get_str(d, "s"), "text");
    ZDECREF(d);
}

TEST(ZDicts, NextSkipsEmptyBucketsAndEndsAfterTheLast)
{
    // Find keys in a low bucket and in bucket 511.
    std::string low, last;
    // Runs until both keys are found, keeping the first hit for each. Bucket 511 is the last one,
    // so the search for a next entry has to stop there and not run past the table.
    for (int i = 0; low.empty() || last.empty(); i++) {
        std::string k = "x" + std::to_string(i);
        uint32_t b = zdict_hash_key(k.c_str()) % 512;
        if (b < 10 && low.empty())
            low = k;
        if (b == 511 && last.empty())
            last = k;
    }
    ZDict *d = zdict_new();
    // The key of the last bucket goes in first, so that insertion order and bucket order disagree.
    zdict_put(d, last.c_str(), zint_from_int(1));
    zdict_put(d, low.c_str(), zint_from_int(2));
    const zentry *e = zdict_first(d);
    EXPECT_STREQ(zentry_get_key(e), low.c_str());
    e = zdict_next(d, e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(zentry_get_key(e), last.c_str());
    EXPECT_EQ(zdict_next(d, e), nullptr);
    ZDECREF(d);
}

using ZDictDeathTest = ::testing::Test;

// The plain getters treat an absent key and a wrong kind as programming errors, each with its own
// assertion. The dying statements run in a child process, so d is intact here afterwards and still
// has to be released.
TEST(ZDictDeathTest, TypedGetterAssertsOnMissingKeyOrWrongKind)
{
    ZDict *d = zdict_new();
    zdict_put(d, "s", zstring_from_str("x"));
    EXPECT_DEATH(zdict_get_int(d, "absent"), "obj != \\(\\(void \\*\\)0\\)");
    EXPECT_DEATH(zdict_get_int(d, "s"), "zobject_type\\(obj\\) == type");
    ZDECREF(d);
}

} // namespace
