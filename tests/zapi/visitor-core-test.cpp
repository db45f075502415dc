// The visitor core against a minimal visitor whose type_int hands out a preset
// value, so the wrappers' fallbacks, range checks and error short cut show.
#include "zapi/visitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The cast in fake() relies on visitor being the first member. The handlers append their names to
// calls, so a test can see which slots a wrapper used and in what order.
struct FakeVisitor {
    Visitor visitor;
    int64_t int_result;     // what type_int stores
    bool int_fails;         // type_int sets an error instead
    const char *str_result; // what type_str hands out (input side)
    std::vector<std::string> calls;
    std::string str_seen; // what type_str was given (output side)
};

// Valid only for a Visitor that sits inside a FakeVisitor.
FakeVisitor *fake(Visitor *v)
{
    return reinterpret_cast<FakeVisitor *>(v);
}

void fake_start_struct(Visitor *v, void **, const char *, const char *, size_t, Error **)
{
    fake(v)->calls.push_back("start_struct");
}
void fake_end_struct(Visitor *v, Error **)
{
    fake(v)->calls.push_back("end_struct");
}
void fake_start_list(Visitor *v, const char *, Error **)
{
    fake(v)->calls.push_back("start_list");
}
VisitListNode *fake_next_list(Visitor *v, VisitListNode **list, Error **)
{
    fake(v)->calls.push_back("next_list");
    return *list;
}
void fake_end_list(Visitor *v, Error **)
{
    fake(v)->calls.push_back("end_list");
}
// On failure *obj is left alone, so the wrapper has to look at the error and not at the value.
void fake_type_int(Visitor *v, int64_t *obj, const char *, Error **errp)
{
    fake(v)->calls.push_back("type_int");
    if (fake(v)->int_fails)
        error_set(errp, GenericError, "type_int failed");
    else
        *obj = fake(v)->int_result;
}
void fake_type_bool(Visitor *v, bool *, const char *, Error **)
{
    fake(v)->calls.push_back("type_bool");
}
// str_result selects the direction. When set, the fake acts as an input visitor and hands out a
// fresh heap copy; when null, it acts as an output visitor and records *obj, which must then not
// be null.
void fake_type_str(Visitor *v, char **obj, const char *, Error **)
{
    fake(v)->calls.push_back("type_str");
    if (fake(v)->str_result != nullptr)
        *obj = g_strdup(fake(v)->str_result);
    else
        fake(v)->str_seen = *obj;
}
void fake_type_number(Visitor *v, double *, const char *, Error **)
{
    fake(v)->calls.push_back("type_number");
}
// SetUp does not install this one. Its fixed 7 shows that a value came through this slot and not
// through type_int.
void fake_type_uint64(Visitor *v, uint64_t *obj, const char *, Error **)
{
    fake(v)->calls.push_back("type_uint64");
    *obj = 7;
}

// The position is the enum value: debug is 0, running is 9, watchdog is 13, and the null that ends
// the table is at 14.
const char *const run_state_names[] = {
    "debug",       "inmigrate", "internal-error", "io-error", "paused",   "postmigrate", "prelaunch",
    "finish-migrate", "restore-vm", "running",    "save-vm",  "shutdown", "suspended",   "watchdog",
    nullptr,
};

class VisitorCore : public ::testing::Test {
  protected:
    // The braces zero the function pointers, so a slot that SetUp does not fill stays null. The
    // fallback and optional-slot tests depend on that.
    FakeVisitor f{};
    Visitor *v = &f.visitor;
    Error *err = nullptr;

    void SetUp() override
    {
        f.visitor.start_struct = fake_start_struct;
        f.visitor.end_struct = fake_end_struct;
        f.visitor.start_list = fake_start_list;
        f.visitor.next_list = fake_next_list;
        f.visitor.end_list = fake_end_list;
        // This is the library's own function, not a fake. An enum visit therefore goes through it
        // to fake_type_str, which supplies the text to look up.
        f.visitor.type_enum = input_type_enum;
        f.visitor.type_int = fake_type_int;
        f.visitor.type_bool = fake_type_bool;
        f.visitor.type_str = fake_type_str;
        f.visitor.type_number = fake_type_number;
    }
    // Frees the error a test leaves behind. A test that frees err itself must also reset it to
    // null, or it would be freed twice.
    void TearDown() override { error_free(err); }

    std::string message() const { return err ? error_get_message(err) : ""; }
};

// One sized visit through the type_int fallback; returns whether it stored.
template <typename T> bool visit_sized(Visitor *v, T *obj, const char *name, Error **errp);
// The type of the variable picks the wrapper, so check_sized needs to be written only once. e must
// not be null, since the error is what tells a rejected value from a stored one.
template <> bool visit_sized(Visitor *v, uint8_t *o, const char *n, Error **e) { visit_type_uint8(v, o, n, e); return !error_is_set(e); }
template <> bool visit_sized(Visitor *v, uint16_t *o, const char *n, Error **e) { visit_type_uint16(v, o, n, e); return !error_is_set(e); }
template <> bool visit_sized(Visitor *v, uint32_t *o, const char *n, Error **e) { visit_type_uint32(v, o, n, e); return !error_is_set(e); }
template <> bool visit_sized(Visitor *v, int8_t *o, const char *n, Error **e) { visit_type_int8(v, o, n, e); return !error_is_set(e); }
template <> bool visit_sized(Visitor *v, int16_t *o, const char *n, Error **e) { visit_type_int16(v, o, n, e); return !error_is_set(e); }
template <> bool visit_sized(Visitor *v, int32_t *o, const char *n, Error **e) { visit_type_int32(v, o, n, e); return !error_is_set(e); }

struct SizedCase {
    int64_t result;  // what type_int produces
    bool accepted;
};

template <typename T>
void check_sized(FakeVisitor &f, const char *type_name, std::initializer_list<SizedCase> cases)
{
    for (const SizedCase &c : cases) {
        SCOPED_TRACE(std::string(type_name) + " result " + std::to_string(c.result));
        f.int_result = c.result;
        // Fits all the tested types and equals none of the accepted results, so a leftover 3 means
        // that nothing was written.
        T value = 3;
        // Each case needs a fresh error, because a pending one would make the wrapper return
        // without asking type_int.
        Error *err = nullptr;
        bool stored = visit_sized(&f.visitor, &value, "member", &err);
        EXPECT_EQ(stored, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, static_cast<T>(c.result));
        } else {
            EXPECT_EQ(value, 3) << "a rejected visit must not write the variable";
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(std::string(error_get_message(err)),
                      std::string("Parameter 'member' expects ") + type_name);
        }
        error_free(err);
    }
}

TEST_F(VisitorCore, SizedFallbacksCheckTheirRanges)
{
    // The check has to be made on the 64-bit value before narrowing: cast to uint8_t, 256 would
    // become 0 and -1 would become 255, both of which look valid.
    check_sized<uint8_t>(f, "uint8_t", {{255, true}, {256, false}, {-1, false}, {0, true}});
    check_sized<uint16_t>(f, "uint16_t", {{65535, true}, {65536, false}, {-1, false}});
    check_sized<uint32_t>(f, "uint32_t",
                          {{4294967295LL, true}, {4294967296LL, false}, {-1, false}});
    check_sized<int8_t>(f, "int8_t", {{-128, true}, {127, true}, {-129, false}, {128, false}});
    check_sized<int16_t>(f, "int16_t",
                         {{-32768, true}, {32767, true}, {-32769, false}, {32768, false}});
    check_sized<int32_t>(f, "int32_t", {{-2147483648LL, true},
                                        {2147483647LL, true},
                                        {-2147483649LL, false},
                                        {2147483648LL, false}});
}

TEST_F(VisitorCore, SizedFallbackPassesTheWidenedOldValue)
{
    // type_int sees the caller's value widened: sign-extended for signed kinds.
    struct Echo {
        static void type_int(Visitor *v, int64_t *obj, const char *, Error **)
        {
            // Records what the wrapper passed in and leaves *obj as it was, so the same value goes
            // back to the caller.
            fake(v)->int_result = *obj;
        }
    };
    f.visitor.type_int = Echo::type_int;
    int8_t s = -5;
    visit_type_int8(v, &s, "s", &err);
    EXPECT_EQ(f.int_result, -5);
    // 0xFB has the same bits as the int8_t value -5 above, but must arrive as 251 because an
    // unsigned value is not sign-extended.
    uint8_t u = 0xFB;
    visit_type_uint8(v, &u, "u", &err);
    EXPECT_EQ(f.int_result, 0xFB);
    EXPECT_EQ(err, nullptr);
}

TEST_F(VisitorCore, NullMemberNameIsReportedAsNull)
{
    // 300 is above 255, which forces the range error whose text is checked.
    f.int_result = 300;
    uint8_t value = 0;
    visit_type_uint8(v, &value, nullptr, &err);
    EXPECT_EQ(message(), "Parameter 'null' expects uint8_t");
}

TEST_F(VisitorCore, FailedTypeIntKeepsTheVariableAndOnlyItsError)
{
    f.int_fails = true;
    // 1234 fits int16_t, so a range error cannot be the cause here; the message must be the one
    // from type_int.
    int16_t value = 1234;
    visit_type_int16(v, &value, "m", &err);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(message(), "type_int failed");
}

TEST_F(VisitorCore, Unsigned64AndSizeFallbacks)
{
    // At 64 bits there is no range to check: -1 is taken over bit for bit and becomes UINT64_MAX.
    f.int_result = -1;
    uint64_t value = 0;
    visit_type_uint64(v, &value, "m", &err);
    EXPECT_EQ(value, UINT64_MAX);

    // Neither type_size nor type_uint64: type_int.
    f.int_result = 4096;
    visit_type_size(v, &value, "m", &err);
    EXPECT_EQ(value, 4096u);

    // type_uint64 present: type_size uses it.
    f.visitor.type_uint64 = fake_type_uint64;
    // Drops the names recorded by the type_int visits above, so that the list compared below holds
    // this visit alone.
    f.calls.clear();
    visit_type_size(v, &value, "m", &err);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(f.calls, std::vector<std::string>{"type_uint64"});
    EXPECT_EQ(err, nullptr);
}

TEST_F(VisitorCore, ErrorShortCut)
{
    error_set(&err, GenericError, "earlier");
    char *text = nullptr;
    visit_type_str(v, &text, "m", &err);
    uint32_t u32 = 0;
    visit_type_uint32(v, &u32, "m", &err);
    // list points at a real node, which fake_next_list would return. A null result therefore comes
    // from the wrapper itself, and it ends a caller's list loop once an error is pending.
    VisitListNode node{};
    VisitListNode *list = &node;
    EXPECT_EQ(visit_next_list(v, &list, &err), nullptr);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(message(), "earlier");
}

TEST_F(VisitorCore, OptionalSlotsMayBeAbsent)
{
    // Starts as true so that a wrapper storing false for the absent slot would be noticed.
    bool present = true;
    visit_start_optional(v, &present, "m", &err);
    visit_end_optional(v, &err);
    visit_start_group(v, nullptr, nullptr, nullptr, &err);
    visit_end_group(v, &err);
    EXPECT_TRUE(present);
    EXPECT_TRUE(f.calls.empty());
}

using VisitorCoreDeathTest = VisitorCore;
TEST_F(VisitorCoreDeathTest, EndStructAndEndListRequireNoError)
{
    // This style runs the test binary again for each death check instead of continuing in a plain
    // fork, which is more dependable if threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    error_set(&err, GenericError, "pending");
    // The pattern follows glibc's assert message, so the check needs a build with assertions
    // enabled. Callers have to move a pending error away before they end a structure or list.
    EXPECT_DEATH(visit_end_struct(v, &err), "Assertion `!error_is_set\\(errp\\)' failed");
    EXPECT_DEATH(visit_end_list(v, &err), "Assertion `!error_is_set\\(errp\\)' failed");
}

TEST_F(VisitorCore, OutputEnumVisitsTheTableName)
{
    // 13 is the last valid index. The values tried next lie just outside the table on either side:
    // 14 is the null end entry and -1 is below the first name.
    int value = 13;
    output_type_enum(v, &value, run_state_names, "RunState", "status", &err);
    EXPECT_EQ(f.str_seen, "watchdog");
    value = 14;
    output_type_enum(v, &value, run_state_names, "RunState", "status", &err);
    EXPECT_EQ(message(), "Invalid parameter 'status'");
    error_free(err);
    // The next call reports through err again, so it must be null by then; the last error is left
    // to TearDown.
    err = nullptr;
    value = -1;
    output_type_enum(v, &value, run_state_names, "RunState", nullptr, &err);
    EXPECT_EQ(message(), "Invalid parameter 'null'");
}

TEST_F(VisitorCore, InputEnumMatchesExactly)
{
    struct Case {
        const char *text;
        int expected; // -1: rejected
    } cases[] = {{"running", 9}, {"Running", -1}, {"debug", 0}, {"watchdog", 13}, {"", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        f.str_result = c.text;
        // 99 is not an index of the table, so finding it afterwards shows that a rejected text
        // stored nothing.
        int value = 99;
        Error *local = nullptr;
        visit_type_enum(v, &value, run_state_names, "RunState", "status", &local);
        if (c.expected >= 0) {
            EXPECT_EQ(value, c.expected);
            EXPECT_EQ(local, nullptr);
        } else {
            EXPECT_EQ(value, 99);
            ASSERT_NE(local, nullptr);
            // On input the message quotes the text that did not match, whereas output_type_enum
            // above quotes the member name.
            EXPECT_EQ(std::string(error_get_message(local)),
                      std::string("Invalid parameter '") + c.text + "'");
        }
        error_free(local);
    }
    // The table begins with its end marker, so the lookup must test for null before it compares a
    // name.
    const char *const empty_table[] = {nullptr};
    f.str_result = "debug";
    int value = 5;
    input_type_enum(v, &value, empty_table, "Empty", "m", &err);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(message(), "Invalid parameter 'debug'");
}

} // namespace
