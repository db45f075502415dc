// Typed property access: values, strings, booleans, integers, text and links
// read and written through the properties of real objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/zom/zom-test-support.h"
#include "zom/property-access.h"

namespace {

// Integer and boolean properties backed by fields of the fixture.
void get_int_field(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    // The same visitor call serves reading and writing: the visitor handed in decides whether the
    // value behind opaque is delivered or overwritten, which is why getter and setter have
    // identical bodies.
    visit_type_int(v, static_cast<int64_t *>(opaque), name, errp);
}
void set_int_field(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    visit_type_int(v, static_cast<int64_t *>(opaque), name, errp);
}
void get_bool_field(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    visit_type_bool(v, static_cast<bool *>(opaque), name, errp);
}
void set_bool_field(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    visit_type_bool(v, static_cast<bool *>(opaque), name, errp);
}

// Kept outside the fixture because the string accessors receive no opaque pointer through which
// they could reach a fixture field. It outlives a test, so SetUp puts it back to "first".
std::string label_text;
char *get_label(Object *, Error **)
{
    // A fresh allocation, so that freeing the result leaves the buffer of label_text alone.
    return g_strdup(label_text.c_str());
}
void set_label(Object *, const char *value, Error **)
{
    label_text = value;
}
// A string property whose getter yields nothing.
char *get_nothing(Object *, Error **)
{
    return nullptr;
}

// Each test gets an object at /typed-owner with a child at /typed-owner/peer; the link test spells
// out these paths. The properties work on the fields below, so a test can compare what a property
// call reports with what is really stored.
class PropertyAccess : public ::testing::Test {
  protected:
    Object *obj = nullptr;
    Object *peer = nullptr; // a link target inside the tree
    // Storage for "peer-link": the property holds the address of this field, so the field has to
    // outlive the property, and null means that the link is empty.
    Object *link_slot = nullptr;
    int64_t count = 0;
    bool flag = false;

    static void SetUpTestSuite() { zom_register_start_up_types(); }

    void SetUp() override
    {
        label_text = "first";
        obj = object_new("container");
        // The address of count comes back as opaque in get_int_field and set_int_field; its type
        // must match their cast to int64_t.
        object_property_add(obj, "count", "int", get_int_field, set_int_field, nullptr, &count,
                            nullptr);
        object_property_add(obj, "flag", "bool", get_bool_field, set_bool_field, nullptr, &flag,
                            nullptr);
        object_property_add_str(obj, "label", get_label, set_label, nullptr);
        object_property_add_str(obj, "nothing", get_nothing, nullptr, nullptr);
        object_property_add_link(obj, "peer-link", "container", &link_slot, nullptr);
        // The name under the root is the same in each test, so TearDown has to detach the object
        // before the next SetUp adds another one. The reference from object_new is kept here for
        // the fixture.
        object_property_add_child(object_get_root(), "typed-owner", obj, nullptr);
        peer = object_new("container");
        object_property_add_child(obj, "peer", peer, nullptr);
        // Gives up the creation reference. From here the tree keeps peer alive, and the plain
        // pointer stays usable as long as peer remains a child of obj.
        object_unref(peer);
    }

    void TearDown() override
    {
        // Emptied first, while obj and peer both still exist, so that the link no longer refers to
        // peer when the tree is taken apart.
        object_property_set_link(obj, nullptr, "peer-link", nullptr);
        // Detaching from the root comes before giving up the fixture's own reference, so obj is
        // still valid during the call.
        object_unparent(obj);
        object_unref(obj);
    }
};

// Takes the message and class out of an error slot and frees the error.
struct TakenError {
    std::string message;
    // Also the result for an empty slot, so a check of the class alone cannot prove that an error
    // occurred; the message is empty in that case.
    ErrorClass error_class = GenericError;
};
// Takes the pointer by reference so that the caller's slot is null afterwards and can be passed to
// the next call. The text is copied into the std::string before the error that holds it is freed.
TakenError take(Error *&err)
{
    TakenError taken;
    if (err != nullptr) {
        taken.message = error_get_message(err);
        taken.error_class = error_get_class(err);
    }
    error_free(err);
    err = nullptr;
    return taken;
}

TEST_F(PropertyAccess, IntegersBooleansAndStringsRoundTrip)
{
    // -1 is an ordinary value: only the error slot tells it from a failure.
    for (int64_t value : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
        Error *err = nullptr;
        object_property_set_int(obj, value, "count", &err);
        ASSERT_EQ(err, nullptr);
        // Looks at the field itself, so a setter and a getter that are wrong in matching ways
        // cannot cancel each other out.
        EXPECT_EQ(count, value);
        EXPECT_EQ(object_property_get_int(obj, "count", &err), value);
        EXPECT_EQ(err, nullptr);
    }
    for (bool value : {true, false}) {
        Error *err = nullptr;
        object_property_set_bool(obj, value, "flag", &err);
        EXPECT_EQ(flag, value);
        EXPECT_EQ(object_property_get_bool(obj, "flag", &err), value);
        EXPECT_EQ(err, nullptr);
    }
    Error *err = nullptr;
    // The value comes before the property name. Both are C strings here, so the compiler would
    // accept them in the wrong order.
    object_property_set_str(obj, "second", "label", &err);
    EXPECT_EQ(label_text, "second");
    char *text = object_property_get_str(obj, "label", &err);
    EXPECT_STREQ(text, "second");
    EXPECT_EQ(err, nullptr);
    g_free(text);
}

TEST_F(PropertyAccess, TypeOfAContainerIsANewString)
{
    Error *err = nullptr;
    char *first = object_property_get_str(obj, "type", &err);
    char *second = object_property_get_str(obj, "type", &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_STREQ(first, "container");
    // Compares addresses, whereas EXPECT_STREQ compares text. Both strings must still be allocated
    // at this point, since a freed block could be handed out again at the same address.
    EXPECT_NE(first, second);
    g_free(first);
    g_free(second);
}

TEST_F(PropertyAccess, ValuesAsStructuredTrees)
{
    count = 42;
    Error *err = nullptr;
    ZObject *value = object_property_get_zobject(obj, "count", &err);
    ASSERT_NE(value, nullptr);
    // An assertion that ends the test, because the conversion to an integer object below relies on
    // this type.
    ASSERT_EQ(zobject_type(value), ZTYPE_ZINT);
    EXPECT_EQ(zint_get_int(zobject_to_zint(value)), 42);
    // A count of one means that the caller holds the sole reference, which the decref below gives
    // up.
    EXPECT_EQ(value->refcnt, 1u);
    zobject_decref(value);

    ZString *label = zstring_from_str("from-tree");
    object_property_set_zobject(obj, ZOBJECT(label), "label", &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(label_text, "from-tree");
    EXPECT_EQ(ZOBJECT(label)->refcnt, 1u); // the visitor's reference is gone again
    ZDECREF(label);

    // A getter that yields nothing gives null without an error, for every typed getter.
    EXPECT_EQ(object_property_get_zobject(obj, "nothing", &err), nullptr);
    EXPECT_EQ(object_property_get_str(obj, "nothing", &err), nullptr);
    // False is also the failure result, so the check of err that follows is what shows that this
    // was no failure.
    EXPECT_FALSE(object_property_get_bool(obj, "nothing", &err));
    EXPECT_EQ(err, nullptr);
}

TEST_F(PropertyAccess, FailuresSetTheErrorAndTheFailureResult)
{
    enum class Op { GetStr, GetBool, GetInt, SetStr, SetInt, SetBool, Parse, Print };
    struct Case {
        Op op;
        const char *property;
        const char *message;
    };
    // The expected type depends on the direction. A typed getter names the type the caller asked
    // for: GetInt on "type" says int. A refused write names the type the property takes: SetInt on
    // "label" says string.
    const Case cases[] = {
        {Op::GetInt, "type", "Invalid parameter type for 'type', expected: int"},
        {Op::GetBool, "type", "Invalid parameter type for 'type', expected: boolean"},
        {Op::GetStr, "count", "Invalid parameter type for 'count', expected: string"},
        {Op::GetStr, "flag", "Invalid parameter type for 'flag', expected: string"},
        {Op::GetInt, "flag", "Invalid parameter type for 'flag', expected: int"},
        {Op::GetInt, "missing", "Property '.missing' not found"},
        {Op::GetBool, "missing", "Property '.missing' not found"},
        {Op::GetStr, "missing", "Property '.missing' not found"},
        {Op::SetStr, "type", "Insufficient permission to perform this operation"},
        {Op::SetInt, "label", "Invalid parameter type for 'label', expected: string"},
        {Op::SetBool, "count", "Invalid parameter type for 'count', expected: integer"},
        {Op::SetStr, "missing", "Property '.missing' not found"},
        {Op::Parse, "count", "Invalid parameter type for 'count', expected: integer"},
        {Op::Parse, "flag", "Invalid parameter type for 'flag', expected: boolean"},
        {Op::Print, "missing", "Property '.missing' not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + ": " + c.message);
        // Starting values that differ from what the setters below try to store (5 and false), so a
        // write that slips through before the error shows up in the checks after the switch.
        count = 7;
        flag = true;
        Error *err = nullptr;
        switch (c.op) {
        case Op::GetStr:
            EXPECT_EQ(object_property_get_str(obj, c.property, &err), nullptr);
            break;
        case Op::GetBool:
            EXPECT_FALSE(object_property_get_bool(obj, c.property, &err));
            break;
        case Op::GetInt:
            EXPECT_EQ(object_property_get_int(obj, c.property, &err), -1);
            break;
        case Op::SetStr:
            object_property_set_str(obj, "x", c.property, &err);
            break;
        case Op::SetInt:
            object_property_set_int(obj, 5, c.property, &err);
            break;
        case Op::SetBool:
            object_property_set_bool(obj, false, c.property, &err);
            break;
        case Op::Parse:
            // "maybe" is neither a number nor a boolean word, so one text serves for the failing
            // parse of both "count" and "flag".
            object_property_parse(obj, "maybe", c.property, &err);
            break;
        case Op::Print:
            EXPECT_EQ(object_property_print(obj, c.property, &err), nullptr);
            break;
        }
        TakenError taken = take(err);
        EXPECT_EQ(taken.message, c.message);
        EXPECT_EQ(taken.error_class, GenericError);
        EXPECT_EQ(count, 7);
        EXPECT_TRUE(flag);
        EXPECT_EQ(label_text, "first");
        // Without an error slot the getters still give their failure results.
        if (c.op == Op::GetInt) {
            EXPECT_EQ(object_property_get_int(obj, c.property, nullptr), -1);
        }
    }
}

TEST_F(PropertyAccess, TextIsParsedAndPrinted)
{
    struct Case {
        const char *property;
        const char *text;
        const char *printed;
    };
    // Printing gives a normal form, not the text that was parsed: "0x10" is stored as 16 and
    // printed in decimal, and "yes" comes back as "true".
    const Case cases[] = {
        {"count", "-12", "-12"}, {"count", "0x10", "16"},   {"flag", "yes", "true"},
        {"flag", "off", "false"}, {"label", "a b", "a b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.text);
        Error *err = nullptr;
        object_property_parse(obj, c.text, c.property, &err);
        // The message is evaluated only when the assertion fails, so error_get_message is not
        // called with a null error.
        ASSERT_EQ(err, nullptr) << error_get_message(err);
        char *printed = object_property_print(obj, c.property, &err);
        EXPECT_STREQ(printed, c.printed);
        EXPECT_EQ(err, nullptr);
        g_free(printed);
    }
    char *type = object_property_print(obj, "type", nullptr);
    EXPECT_STREQ(type, "container");
    g_free(type);
}

TEST_F(PropertyAccess, LinksAreSetByObjectAndResolvedByPath)
{
    Error *err = nullptr;
    // An empty slot reads as the empty path: no target and no error.
    EXPECT_EQ(object_property_get_link(obj, "peer-link", &err), nullptr);
    EXPECT_EQ(err, nullptr);

    object_property_set_link(obj, peer, "peer-link", &err);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(link_slot, peer);
    EXPECT_EQ(object_property_get_link(obj, "peer-link", &err), peer);
    EXPECT_EQ(err, nullptr);
    // Any string property naming a path works as a link.
    label_text = "/typed-owner/peer";
    EXPECT_EQ(object_property_get_link(obj, "label", &err), peer);

    // The parent /typed-owner exists but has no child of this name, so the string is read without
    // trouble and the failure comes from resolving the path.
    label_text = "/typed-owner/gone";
    EXPECT_EQ(object_property_get_link(obj, "label", &err), nullptr);
    TakenError taken = take(err);
    EXPECT_EQ(taken.message, "Device '/typed-owner/gone' not found");
    // The class separates a path that leads nowhere from the other failures in these tests, which
    // carry GenericError.
    EXPECT_EQ(taken.error_class, DeviceNotFound);

    EXPECT_EQ(object_property_get_link(obj, "count", &err), nullptr);
    EXPECT_EQ(take(err).message, "Invalid parameter type for 'count', expected: string");

    // A null target empties the link.
    object_property_set_link(obj, nullptr, "peer-link", &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(link_slot, nullptr);
}

} // namespace
