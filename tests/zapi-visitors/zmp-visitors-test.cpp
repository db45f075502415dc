/*
 * Runs the input, output, option-group and string visitors over small values and checks what they
 * store, build or report. The usual path is to create a visitor, pass its Visitor handle to the
 * visit functions, read the result or error and then clean the visitor up. visit_rec() serves
 * several tests: the same walk fills a Rec from JSON or from options, or turns a filled one into a
 * dictionary. The last test covers the enum name tables and the visitors that use them.
 */
#include "zapi/dealloc-visitor.h"
#include "zapi/opts-visitor.h"
#include "zapi/string-visitors.h"
#include "zapi/zmp-input-visitor.h"
#include "zapi/zmp-output-visitor.h"
#include "zapi-schema/zapi-enums.h"
#include "zobject/zjson.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <string>

namespace {

// On input, c is a heap string that must be freed along with the record. The output test instead
// points c at a literal and keeps the record on the stack, so nothing is freed there.
struct Rec {
    int64_t a;
    bool has_c;
    char *c;
};

// A structure {a: int, c?: str} walked through the core wrappers.
static void visit_rec(Visitor *v, Rec **obj, const char *name, Error **errp)
{
    // Errors are collected locally so that the walk can test for failure even if the caller passes
    // a null errp, as the output test does.
    Error *err = nullptr;
    // On input *obj is null until this call supplies the record, so the members may be addressed
    // only after it succeeds. On output *obj already points at the caller's record.
    visit_start_struct(v, reinterpret_cast<void **>(obj), "Rec", name, sizeof(Rec), &err);
    if (!err) {
        visit_type_int(v, &(*obj)->a, "a", &err);
        // On input this stores whether c is present. In the output test has_c is already true and
        // leads to c being written.
        visit_start_optional(v, &(*obj)->has_c, "c", &err);
        if ((*obj)->has_c)
            visit_type_str(v, &(*obj)->c, "c", &err);
        visit_end_optional(v, &err);
        // visit_end_struct asserts that no error is pending, yet it has to run after a failed
        // member too. The member error is therefore moved to errp and err is cleared first.
        error_propagate(errp, err);
        err = nullptr;
        visit_end_struct(v, &err);
    }
    error_propagate(errp, err);
}

// Returns the error message, or an empty string on success. A caller that passes out takes over
// the record and must free c and the record; otherwise both are freed here.
static std::string read_rec(const char *json, bool strict, Rec **out = nullptr)
{
    ZObject *obj = zobject_from_json(json);
    ZmpInputVisitor *iv = strict ? zmp_input_visitor_new_strict(obj) : zmp_input_visitor_new(obj);
    // Dropped before the visit starts, so the visitor has to keep its own reference to the object.
    zobject_decref(obj);
    Rec *rec = nullptr;
    Error *err = nullptr;
    visit_rec(zmp_input_get_visitor(iv), &rec, nullptr, &err);
    zmp_input_visitor_cleanup(iv);
    std::string msg = err ? error_get_message(err) : "";
    error_free(err);
    if (out)
        *out = rec;
    else if (rec) {
        g_free(rec->c);
        g_free(rec);
    }
    return msg;
}

TEST(ZmpInputVisitor, StrictModeReportsUnvisitedMembers)
{
    EXPECT_EQ(read_rec("{'a': 1, 'b': 2}", true), "ZMP input object member 'b' is unexpected");
    EXPECT_EQ(read_rec("{'a': 1, 'b': 2}", false), "");
    EXPECT_EQ(read_rec("{'a': 1}", true), ""); // the absent optional c is fine
    // A fractional number is rejected instead of being cut to 1. A missing required member, as in
    // the empty object below, gives the same message as one of the wrong type.
    EXPECT_EQ(read_rec("{'a': 1.5}", false),
              "Invalid parameter type for 'a', expected: integer");
    EXPECT_EQ(read_rec("{}", false), "Invalid parameter type for 'a', expected: integer");
    // The root is visited without a name, which the message shows as 'null'.
    EXPECT_EQ(read_rec("[]", false), "Invalid parameter type for 'null', expected: ZDict");
    Rec *rec;
    EXPECT_EQ(read_rec("{'a': 7, 'c': 'text'}", true, &rec), "");
    EXPECT_EQ(rec->a, 7);
    EXPECT_TRUE(rec->has_c);
    EXPECT_STREQ(rec->c, "text");
    g_free(rec->c);
    g_free(rec);
}

TEST(ZmpInputVisitor, ScalarsAndNestingLimit)
{
    struct Case {
        const char *json;
        double number;
        const char *error;
    } cases[] = {{"1.5", 1.5, ""}, {"2", 2.0, ""},
                 {"'x'", 0, "Invalid parameter type for 'null', expected: number"}};
    for (const Case &c : cases) {
        ZObject *obj = zobject_from_json(c.json);
        ZmpInputVisitor *iv = zmp_input_visitor_new(obj);
        double d = 0;
        Error *err = nullptr;
        // An integer such as 2 is accepted as a number and arrives as 2.0; a string is not
        // converted.
        visit_type_number(zmp_input_get_visitor(iv), &d, nullptr, &err);
        EXPECT_EQ(err ? std::string(error_get_message(err)) : "", c.error);
        if (!err) {
            EXPECT_EQ(d, c.number);
        }
        error_free(err);
        zmp_input_visitor_cleanup(iv);
        zobject_decref(obj);
    }

    // 1024 nested lists fill the stack with the root; the next push overruns.
    std::string deep = std::string(1024, '[') + std::string(1024, ']');
    ZObject *obj = zobject_from_json(deep.c_str());
    ASSERT_NE(obj, nullptr);
    ZmpInputVisitor *iv = zmp_input_visitor_new(obj);
    Visitor *v = zmp_input_get_visitor(iv);
    Error *err = nullptr;
    int depth = 0;
    // The failing pass is counted too, because depth++ runs before !err is tested again: 1023
    // passes succeed and the 1024th sets the error, which gives 1024.
    for (VisitListNode *head = nullptr; !err; depth++) {
        visit_start_list(v, nullptr, &err);
        // Moving to the first element makes the next visit_start_list meet the inner list. The
        // node is not needed, so it is freed at once, and head goes back to null for the next
        // level.
        if (!err)
            visit_next_list(v, &head, &err), g_free(head), head = nullptr;
    }
    EXPECT_STREQ(error_get_message(err), "An internal buffer overran");
    EXPECT_EQ(depth, 1024);
    error_free(err);
    // The lists entered above are still open here; cleanup has to cope with a walk that stopped
    // halfway.
    zmp_input_visitor_cleanup(iv);
    zobject_decref(obj);
}

TEST(ZmpOutputVisitor, BuildsTheValueTree)
{
    ZmpOutputVisitor *ov = zmp_output_visitor_new();
    EXPECT_EQ(zmp_output_get_zobject(ov), nullptr);
    Rec rec = {5, true, const_cast<char *>("t")};
    Rec *p = &rec;
    visit_rec(zmp_output_get_visitor(ov), &p, nullptr, nullptr);
    ZObject *out = zmp_output_get_zobject(ov);
    // One reference belongs to the visitor and one to the caller, so the tree outlives the cleanup
    // below and still has to be released here.
    EXPECT_EQ(out->refcnt, 2u);
    zmp_output_visitor_cleanup(ov);
    ZString *text = zobject_to_json(out);
    EXPECT_STREQ(zstring_get_str(text), "{\"a\": 5, \"c\": \"t\"}");
    ZDECREF(text);
    zobject_decref(out);

    ov = zmp_output_visitor_new();
    int64_t one = 1, two = 2;
    visit_type_int(zmp_output_get_visitor(ov), &one, nullptr, nullptr);
    // A second visit at the root replaces the first value, so 2 is what remains.
    visit_type_int(zmp_output_get_visitor(ov), &two, nullptr, nullptr);
    out = zmp_output_get_zobject(ov);
    EXPECT_EQ(zint_get_int(zobject_to_zint(out)), 2);
    zobject_decref(out);
    zmp_output_visitor_cleanup(ov);
}

TEST(OptsVisitor, GroupsReadIntoRecords)
{
    // A repeated option takes its last value, so 1 followed by 2 reads as 2. Numbers follow the C
    // prefixes: 0x10 is 16 and 010 is octal 8. An option that no visit asked for is an error even
    // when a was read. The a column is compared only in cases without an error.
    struct Case {
        std::vector<ZorvOpt> opts;
        int64_t a;
        const char *error;
    } cases[] = {
        {{{"a", "1"}, {"a", "2"}}, 2, ""},
        {{{"a", "0x10"}}, 16, ""},
        {{{"a", "010"}}, 8, ""},
        {{{"a", ""}}, 0, "Parameter 'a' expects an int64 value"},
        {{{"a", "1"}, {"b", "1"}}, 1, "Invalid parameter 'b'"},
        {{}, 0, "Parameter 'a' is missing"},
    };
    for (const Case &c : cases) {
        ZorvOpts group = {nullptr, c.opts.data(), int(c.opts.size())};
        OptsVisitor *ov = opts_visitor_new(&group);
        Rec *rec = nullptr;
        Error *err = nullptr;
        visit_rec(opts_get_visitor(ov), &rec, nullptr, &err);
        EXPECT_EQ(err ? std::string(error_get_message(err)) : "", c.error);
        if (!err) {
            EXPECT_EQ(rec->a, c.a);
        }
        error_free(err);
        // Also runs after a failed visit, so rec must exist by then and its c must be null or a
        // heap string.
        g_free(rec->c);
        g_free(rec);
        opts_visitor_cleanup(ov);
    }
}

TEST(StringVisitors, ScalarsFromAndToText)
{
    // Leading blanks are skipped, whereas trailing characters, as in "42abc" below, make the whole
    // text invalid.
    StringInputVisitor *iv = string_input_visitor_new("  42");
    int64_t i = 0;
    visit_type_int(string_input_get_visitor(iv), &i, "n", nullptr);
    EXPECT_EQ(i, 42);
    string_input_visitor_cleanup(iv);
    for (const char *bad : {"42abc", ""}) {
        iv = string_input_visitor_new(bad);
        Error *err = nullptr;
        visit_type_int(string_input_get_visitor(iv), &i, "n", &err);
        EXPECT_STREQ(error_get_message(err), "Invalid parameter type for 'n', expected: integer");
        error_free(err);
        string_input_visitor_cleanup(iv);
    }
    // Boolean words match regardless of case, unlike the enum names tested further down.
    iv = string_input_visitor_new("TRUE");
    bool b = false;
    visit_type_bool(string_input_get_visitor(iv), &b, nullptr, nullptr);
    EXPECT_TRUE(b);
    string_input_visitor_cleanup(iv);

    StringOutputVisitor *sv = string_output_visitor_new();
    double d = 1.5;
    visit_type_number(string_output_get_visitor(sv), &d, nullptr, nullptr);
    int64_t m = -3;
    // The second scalar replaces the text of the first, so only "-3" is left.
    visit_type_int(string_output_get_visitor(sv), &m, nullptr, nullptr);
    // The caller owns the returned string and frees it. The visitor stays usable and takes another
    // value below.
    char *s = string_output_get_string(sv);
    EXPECT_STREQ(s, "-3");
    g_free(s);
    visit_type_number(string_output_get_visitor(sv), &d, nullptr, nullptr);
    s = string_output_get_string(sv);
    EXPECT_STREQ(s, "1.500000");
    g_free(s);
    string_output_visitor_cleanup(sv);
}

TEST(SchemaEnums, TablesAndVisitors)
{
    // The entry after the last name is null and ends the table. For target types the names fill 0
    // to 24, so index 25 is null.
    EXPECT_STREQ(RunState_lookup[RUN_STATE_RUNNING], "running");
    EXPECT_EQ(RunState_lookup[RUN_STATE_MAX], nullptr);
    EXPECT_STREQ(TargetType_lookup[5], "m68k");
    EXPECT_EQ(TargetType_lookup[25], nullptr);
    EXPECT_EQ(MigrationCapability_lookup[1], nullptr);
    EXPECT_STREQ(ErrorClass_lookup[MigrationExpected], "MigrationExpected");
    EXPECT_EQ(ErrorClass_lookup[7], nullptr);

    for (const char *name : {"hubport", "Hubport"}) {
        ZString *s = zstring_from_str(name);
        ZmpInputVisitor *iv = zmp_input_visitor_new(ZOBJECT(s));
        // Starts at a kind other than the expected one, so the check for HUBPORT passes only if
        // the visit stored it.
        NetClientOptionsKind kind = NET_CLIENT_OPTIONS_KIND_NONE;
        Error *err = nullptr;
        visit_type_NetClientOptionsKind(zmp_input_get_visitor(iv), &kind, nullptr, &err);
        if (name[0] == 'h') {
            EXPECT_EQ(kind, NET_CLIENT_OPTIONS_KIND_HUBPORT);
        } else {
            EXPECT_STREQ(error_get_message(err), "Invalid parameter 'Hubport'");
        }
        error_free(err);
        zmp_input_visitor_cleanup(iv);
        ZDECREF(s);
    }
    ZmpOutputVisitor *ov = zmp_output_visitor_new();
    // Index 7 is the null end of ErrorClass_lookup, so this value has no name and the visit must
    // fail.
    ErrorClass cls = static_cast<ErrorClass>(7);
    Error *err = nullptr;
    visit_type_ErrorClass(zmp_output_get_visitor(ov), &cls, "class", &err);
    EXPECT_NE(err, nullptr);
    error_free(err);
    zmp_output_visitor_cleanup(ov);
}

} // namespace
