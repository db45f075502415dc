// Objects: creation, references and finalisation, properties, child and link
// properties, the tree, canonical paths and path resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/zom/zom-test-support.h"

namespace {

// Shared by the hooks below, because instance hooks get no opaque pointer to carry a log. Any test
// that creates these types adds to it, so a test clears it just before the stretch it wants to
// check.
std::vector<std::string> lifecycle_log;

// Appends one entry; the finalisers use it as well as the initialisers.
void log_init(const char *what)
{
    lifecycle_log.push_back(what);
}

void base_init(Object *)
{
    log_init("init base");
}
void mid_init(Object *)
{
    log_init("init mid");
}
void leaf_init(Object *)
{
    log_init("init leaf");
}
void base_finalize(Object *)
{
    log_init("finalize base");
}
void leaf_finalize(Object *)
{
    log_init("finalize leaf");
}

// A property release hook. It records the property name and the opaque pointer, which therefore
// has to point to a C string, as in "release p1 one".
void release_logged(Object *, const char *name, void *opaque)
{
    lifecycle_log.push_back(std::string("release ") + name + " " +
                            static_cast<const char *>(opaque));
}

// Sets up the types and cleans the shared tree for the tests. The root object outlives a single
// test, so whatever a test hangs below it must be taken off again, or later path searches would
// find it.
class Objects : public ::testing::Test {
  protected:
    // Plain pointers without a reference of their own: the tree keeps these objects alive. A test
    // must not delete an object listed here, since TearDown still uses the pointer.
    std::vector<Object *> roots; // children added to the root, unparented at the end

    static void SetUpTestSuite()
    {
        zom_register_start_up_types();
        // Type names stay registered for the whole process, while this function runs once for each
        // suite built on the fixture, so the types below may be registered only the first time.
        static bool registered = false; // several suites share this set-up
        if (registered)
            return;
        registered = true;
        TypeInfo info{};
        info.name = "life-base";
        info.parent = "object";
        info.instance_init = base_init;
        info.instance_finalize = base_finalize;
        type_register_static(&info);
        // Starts from an empty record, so that hooks of the previous type are not carried over.
        // life-mid has no finaliser at all, and the log in the finalisation test relies on that.
        info = TypeInfo{};
        info.name = "life-mid";
        info.parent = "life-base";
        info.instance_init = mid_init;
        type_register_static(&info);
        info = TypeInfo{};
        info.name = "life-leaf";
        info.parent = "life-mid";
        info.instance_init = leaf_init;
        info.instance_finalize = leaf_finalize;
        type_register_static(&info);

        info = TypeInfo{};
        info.name = "link-owner";
        info.parent = "object";
        // Leaves room for one object pointer directly behind the Object part; the Links fixture
        // uses it as the storage of its link property.
        info.instance_size = sizeof(Object) + sizeof(Object *);
        type_register_static(&info);
        info = TypeInfo{};
        info.name = "abstract-thing";
        info.parent = "object";
        info.abstract = true;
        type_register_static(&info);
    }

    void TearDown() override
    {
        // Removing a top-level object drops the tree's reference to it. Objects deeper down are
        // not listed, since they are held by their parent and go with it.
        for (Object *obj : roots)
            object_unparent(obj);
    }

    // A new container added under `parent` (or the root) as `name`; the tree holds it.
    Object *add_container(const char *name, Object *parent = nullptr)
    {
        Object *obj = object_new("container");
        object_property_add_child(parent ? parent : object_get_root(), name, obj, nullptr);
        // Gives up the creator's reference. The count goes from 1 to 2 with the child property and
        // back to 1 here, so the pointer returned is borrowed from the tree.
        object_unref(obj);
        // Only direct children of the root are noted for TearDown.
        if (parent == nullptr)
            roots.push_back(obj);
        return obj;
    }

    // Shortens the calls below. The result is borrowed as well; the tests do not release it.
    static Object *resolve(const char *path, bool *ambiguous = nullptr)
    {
        return object_resolve_path(path, ambiguous);
    }
};
using ObjectsDeathTest = Objects;

// The type property comes with each new object, before a test adds its own. It can be read as a
// string but has no setter, so writing it fails with the permission error.
TEST_F(Objects, NewContainerHasOneReferenceAndTheTypeProperty)
{
    Object *obj = object_new("container");
    EXPECT_EQ(obj->ref, 1u);
    ASSERT_NE(obj->properties.first, nullptr);
    EXPECT_EQ(obj->properties.first->next, nullptr);
    EXPECT_STREQ(obj->properties.first->name, "type");
    EXPECT_STREQ(object_property_get_type(obj, "type", nullptr), "string");
    EXPECT_EQ(property_get_string(obj, "type"), "container");
    EXPECT_EQ(property_set_string(obj, "type", "other"),
              "Insufficient permission to perform this operation");
    object_unref(obj);
}

// A subtype may rely on what its parent type has set up, so initialisers run from the base down
// and finalisers in the opposite direction. life-mid has no finaliser and is skipped without
// ending the walk. Properties are released after the finalisers, in the order in which they were
// added.
TEST_F(Objects, InitialisationRunsRootFirstAndFinalisationLeafFirst)
{
    lifecycle_log.clear();
    Object *obj = object_new("life-leaf");
    EXPECT_EQ(lifecycle_log, (std::vector<std::string>{"init base", "init mid", "init leaf"}));

    // The opaque argument is a non-const pointer, so writable arrays are used in place of string
    // literals.
    static char one[] = "one", two[] = "two";
    object_property_add(obj, "p1", "custom", nullptr, nullptr, release_logged, one, nullptr);
    object_property_add(obj, "p2", "custom", nullptr, nullptr, release_logged, two, nullptr);
    lifecycle_log.clear();
    object_unref(obj);
    EXPECT_EQ(lifecycle_log, (std::vector<std::string>{"finalize leaf", "finalize base",
                                                       "release p1 one", "release p2 two"}));
}

TEST_F(Objects, ObjectInCallerMemoryIsFinalisedButNotFreed)
{
    // Raw bytes on the stack have no particular alignment of their own, so it has to be requested
    // for the cast to Object to be valid.
    alignas(Object) unsigned char memory[sizeof(Object)];
    object_initialize(memory, "container");
    auto *obj = reinterpret_cast<Object *>(memory);
    // An object set up in place starts without a reference and without a free function, unlike one
    // from object_new, which starts at 1 and with g_free. It takes a ref and an unref to bring it
    // to its end.
    EXPECT_EQ(obj->ref, 0u);
    EXPECT_EQ(obj->free, nullptr);
    object_ref(obj);
    object_unref(obj); // finalises; freeing stack memory would crash
    // Finalising has emptied the property list, and the memory can still be read because it
    // belongs to this function.
    EXPECT_EQ(obj->properties.first, nullptr);

    // An object from object_new is freed by its last unref, after finalisation.
    static Object *freed;
    static bool finalised_before_free;
    Object *heap = object_new("container");
    ASSERT_EQ(heap->free, g_free);
    // Replaces the free function with one that notes the state at the moment of the call. An empty
    // property list shows that finalising came first. It still has to call g_free, or the object
    // would leak.
    heap->free = [](void *memory) {
        freed = static_cast<Object *>(memory);
        finalised_before_free = freed->properties.first == nullptr;
        g_free(memory);
    };
    object_unref(heap);
    // Compares just the addresses; the object behind them is already gone.
    EXPECT_EQ(freed, heap);
    EXPECT_TRUE(finalised_before_free);
}

// These are errors of the caller and end the process with an assertion. Each dying statement runs
// in a child process, so the count of obj here does not change through the failed object_delete.
TEST_F(ObjectsDeathTest, ReferenceAndCreationAssertions)
{
    alignas(Object) unsigned char memory[sizeof(Object)];
    object_initialize(memory, "container");
    EXPECT_DEATH(object_unref(reinterpret_cast<Object *>(memory)),
                 "zom/object:[0-9]+: .*Assertion `obj->ref > 0' failed");

    Object *obj = object_new("container");
    object_ref(obj);
    EXPECT_DEATH(object_delete(obj), "Assertion `obj->ref == 1' failed");
    // Brings the count from 2 back to 1, the value object_delete insists on for an object without
    // a parent.
    object_unref(obj);
    object_delete(obj);

    EXPECT_DEATH(object_new("no-such-type"), "Assertion `type != NULL' failed");
    EXPECT_DEATH(object_new("abstract-thing"), "Assertion `type->abstract == false' failed");
    // The type "interface" is registered, but its instances are declared smaller than an Object,
    // so none can be created.
    EXPECT_DEATH(object_new("interface"),
                 "Assertion `type->instance_size >= sizeof\\(Object\\)' failed");
}

// A cast succeeds for the object's own type and its ancestors and returns the same pointer. The
// plain form gives null for an unrelated or even unregistered type name, while the asserting form
// aborts with a message.
TEST_F(Objects, CastsOfObjects)
{
    Object *obj = object_new("life-leaf");
    EXPECT_EQ(object_dynamic_cast(obj, "life-base"), obj);
    EXPECT_EQ(object_dynamic_cast(obj, "container"), nullptr);
    EXPECT_EQ(object_dynamic_cast(obj, "no-such-type"), nullptr);
    EXPECT_EQ(object_dynamic_cast_assert(obj, "object"), obj);
    EXPECT_DEATH(object_dynamic_cast_assert(obj, "container"),
                 "Object 0x[0-9a-f]+ is not an instance of type container");
    object_unref(obj);
}

// The opaque state of an integer property: its value and how often each accessor ran, which shows
// which of two equally named properties was used.
struct Counter {
    int64_t value;
    int gets, sets;
};

// Passes the stored number to the visitor. The getter and the setter make the same visit_type_int
// call on the same address; the visitor decides in which direction the number moves.
void counter_get(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    auto *c = static_cast<Counter *>(opaque);
    c->gets++;
    visit_type_int(v, &c->value, name, errp);
}

void counter_set(Object *, Visitor *v, void *opaque, const char *name, Error **errp)
{
    auto *c = static_cast<Counter *>(opaque);
    c->sets++;
    visit_type_int(v, &c->value, name, errp);
}

// type_int hands out and records one number.
struct IntVisitor {
    // First member, because the callback casts the Visitor pointer back to IntVisitor.
    Visitor visitor{};
    int64_t value = 0;
    IntVisitor()
    {
        visitor.type_int = [](Visitor *v, int64_t *obj, const char *, Error **) {
            auto *self = reinterpret_cast<IntVisitor *>(v);
            // Swapping serves both directions with one callback. The property's number lands in
            // value, and the visitor's former number lands in the property. A get therefore
            // changes the property too: reading 5 with value 0 leaves 0 behind in the Counter.
            std::swap(*obj, self->value);
        };
    }
};

// Goes through the life of properties on one object: adding, using, failing and deleting.
// Properties are kept in a list in the order of adding, and lookups take the first match.
TEST_F(Objects, PropertiesAddFindGetSetDelete)
{
    Object *obj = object_new("container");
    Counter first{5, 0, 0}, second{9, 0, 0};
    static char tag[] = "tag";
    object_property_add(obj, "n", "int", counter_get, counter_set, nullptr, &first, nullptr);
    object_property_add(obj, "n", "int", counter_get, nullptr, nullptr, &second, nullptr);
    object_property_add(obj, "ro", "int", nullptr, nullptr, release_logged, tag, nullptr);

    // Names need not be unique: the first one wins.
    IntVisitor iv;
    Error *err = nullptr;
    object_property_get(obj, &iv.visitor, "n", &err);
    EXPECT_EQ(iv.value, 5);
    iv.value = 42;
    object_property_set(obj, &iv.visitor, "n", &err);
    EXPECT_EQ(first.value, 42);
    // One get and one set have run, both on the first property; any call reaching the second would
    // raise the sum or leave first.value unchanged.
    EXPECT_EQ(first.gets + first.sets + second.gets, 2);
    EXPECT_EQ(err, nullptr);

    // The property exists but has no getter, which gives the permission error and not the "not
    // found" one.
    object_property_get(obj, &iv.visitor, "ro", &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(error_get_message(err), "Insufficient permission to perform this operation");
    error_free(err);
    // The pointer is cleared after the error is freed, since the next call reports through the
    // same variable and the checks compare it with null.
    err = nullptr;

    EXPECT_EQ(object_property_find(obj, "missing", &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(error_get_message(err), "Property '.missing' not found");
    EXPECT_EQ(error_get_class(err), GenericError);
    error_free(err);
    err = nullptr;
    // A null error pointer is accepted when the caller does not care about the reason; the null
    // result is then the only sign.
    EXPECT_EQ(object_property_get_type(obj, "missing", nullptr), nullptr);

    lifecycle_log.clear();
    // Deleting runs the release hook with the property's name and opaque pointer, so the owner of
    // the data can clean up.
    object_property_del(obj, "ro", &err);
    EXPECT_EQ(lifecycle_log, std::vector<std::string>{"release ro tag"});
    EXPECT_EQ(object_property_find(obj, "ro", nullptr), nullptr);
    object_property_del(obj, "n", &err);
    object_property_get(obj, &iv.visitor, "n", &err);
    EXPECT_EQ(iv.value, 9) << "the second property of the name is found after the first's deletion";
    object_property_del(obj, "gone", &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(error_get_message(err), "Property '.gone' not found");
    error_free(err);

    // The list stays consistent after deleting in the middle and at the end.
    object_property_add(obj, "late", "int", nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    // Both the first "n" and "ro", at that time the last entry, have been removed, so adding
    // "late" shows that the end of the list was put right: it follows the remaining "n" directly.
    for (ObjectProperty *p = obj->properties.first; p != nullptr; p = p->next)
        names.push_back(p->name);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "n", "late"}));
    object_unref(obj);
}

// Global, because string accessors are called without an opaque pointer. It keeps what the last
// successful set stored.
std::string string_prop_value = "initial";
char *string_prop_get(Object *, Error **)
{
    // Returns a new copy on the heap and not the string's own buffer, since the caller is to free
    // the result.
    return g_strdup(string_prop_value.c_str());
}
void string_prop_set(Object *, const char *value, Error **errp)
{
    // A refused value sets the error and leaves the stored one untouched.
    if (strcmp(value, "bad") == 0)
        error_set(errp, GenericError, "bad value");
    else
        string_prop_value = value;
}

// String accessors deal in plain C strings and need no visitor code of their own. An error set by
// the setter reaches the caller unchanged, and a property added without a getter can be written
// but not read.
TEST_F(Objects, StringProperties)
{
    Object *obj = object_new("container");
    object_property_add_str(obj, "s", string_prop_get, string_prop_set, nullptr);
    object_property_add_str(obj, "wo", nullptr, string_prop_set, nullptr);
    EXPECT_STREQ(object_property_get_type(obj, "s", nullptr), "string");
    EXPECT_EQ(property_get_string(obj, "s"), "initial");
    EXPECT_EQ(property_set_string(obj, "s", "changed"), "");
    EXPECT_EQ(string_prop_value, "changed");
    EXPECT_EQ(property_set_string(obj, "s", "bad"), "bad value");
    std::string error_text;
    property_get_string(obj, "wo", &error_text);
    EXPECT_EQ(error_text, "Insufficient permission to perform this operation");
    object_unref(obj);
}

// Adding a child takes a reference of its own, so the count is 2 with the creator's. The property
// type is "child<" plus the type name, and its string value is the child's canonical path, built
// from the property names up to the root.
TEST_F(Objects, ChildPropertiesHoldAReferenceAndGiveThePath)
{
    Object *a = add_container("child-a");
    Object *b = object_new("container");
    object_property_add_child(a, "b", b, nullptr);
    EXPECT_EQ(b->ref, 2u);
    EXPECT_EQ(b->parent, a);
    EXPECT_STREQ(object_property_get_type(a, "b", nullptr), "child<container>");
    EXPECT_EQ(property_get_string(a, "b"), "/child-a/b");
    EXPECT_EQ(object_resolve_child(a, "b"), b);
    // Only properties that lead to an object can be resolved; "type" exists but holds a string,
    // and gives null just like a missing name.
    EXPECT_EQ(object_resolve_child(a, "type"), nullptr);
    EXPECT_EQ(object_resolve_child(a, "nothing"), nullptr);

    char *path = object_get_canonical_path(b);
    EXPECT_STREQ(path, "/child-a/b");
    g_free(path);
    path = object_get_canonical_path(object_get_root());
    EXPECT_STREQ(path, "/");
    g_free(path);

    // An object has at most one parent, as its path would not be unique otherwise.
    EXPECT_DEATH(object_property_add_child(object_get_root(), "again", b, nullptr),
                 "Assertion `child->parent == NULL' failed");
    // Drops the creator's reference; the child property of a keeps b alive until a is taken off
    // the tree.
    object_unref(b);
}

// Unparenting removes the property from the parent, clears the back pointer and drops the parent's
// reference, which leaves the creator's. Only then may the object be added elsewhere, and its path
// follows the new parent.
TEST_F(Objects, UnparentedObjectCanBeReparented)
{
    Object *a = add_container("reparent-a");
    Object *b = add_container("reparent-b");
    Object *c = object_new("container");
    object_property_add_child(a, "c", c, nullptr);
    object_unparent(c);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->ref, 1u);
    EXPECT_EQ(object_property_find(a, "c", nullptr), nullptr);

    object_property_add_child(b, "c", c, nullptr);
    char *path = object_get_canonical_path(c);
    EXPECT_STREQ(path, "/reparent-b/c");
    g_free(path);
    object_unref(c);
}

// The child's pointer to its parent is not a reference and does not keep the parent alive. It has
// to be cleared when the parent goes, or it would point to freed memory.
TEST_F(Objects, ChildOutlivingItsParentForgetsIt)
{
    Object *parent = object_new("container");
    Object *child = object_new("container");
    object_property_add_child(parent, "c", child, nullptr);
    object_unref(parent); // finalised and freed; the child keeps a reference
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(child->ref, 1u);
    object_unref(child);
}

// object_delete takes the object off its parent first, which brings the count from 2 to 1, and
// then drops the last reference. There is no object_unref after it, and b must not be used any
// more.
TEST_F(Objects, DeleteUnparentsAndFrees)
{
    Object *a = add_container("delete-a");
    Object *b = object_new("container");
    object_property_add_child(a, "b", b, nullptr);
    object_delete(b); // the parent's reference goes, then the creator's
    EXPECT_EQ(object_property_find(a, "b", nullptr), nullptr);
}

// Children are visited in the order of adding. The callback returns 17 on the second one; the walk
// ends there, hands that number to the caller, and z is not visited.
TEST_F(Objects, ChildForeachStopsAtTheFirstNonZeroResult)
{
    Object *a = add_container("each-a");
    add_container("x", a);
    add_container("y", a);
    add_container("z", a);
    std::vector<std::string> seen;
    // The callback takes an opaque pointer, so the lambda captures nothing and gets the vector as
    // an argument.
    auto visit = [](Object *child, void *opaque) {
        auto *seen = static_cast<std::vector<std::string> *>(opaque);
        char *path = object_get_canonical_path(child);
        seen->push_back(path);
        g_free(path);
        return seen->size() == 2 ? 17 : 0;
    };
    EXPECT_EQ(object_child_foreach(a, visit, &seen), 17);
    EXPECT_EQ(seen, (std::vector<std::string>{"/each-a/x", "/each-a/y"}));
}

// A path with a leading slash is followed from the root, and one without is matched at any level
// of the tree, so "path-b" finds /path-a/path-b. Empty parts are skipped, which makes doubled and
// trailing slashes harmless and lets both "/" and "" stand for the root.
TEST_F(Objects, PathResolution)
{
    Object *a = add_container("path-a");
    Object *b = add_container("path-b", a);
    struct Case {
        const char *path;
        Object *expected;
    } cases[] = {
        {"/path-a/path-b", b}, {"path-a/path-b", b}, {"path-b", b},
        {"//path-a//path-b", b}, {"/path-a/path-b/", b}, {"/", object_get_root()},
        {"", object_get_root()}, {"/path-a/c", nullptr}, {"path-c", nullptr},
        {"/path-a", a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as true, so that a search which leaves the flag alone on a single match or no
        // match is noticed.
        bool ambiguous = true;
        EXPECT_EQ(resolve(c.path, &ambiguous), c.expected);
        // The flag is checked for partial paths only, as those are the ones that can match more
        // than once.
        if (c.path[0] != '/' && c.path[0] != '\0') {
            EXPECT_FALSE(ambiguous);
        }
    }
    // The type narrows the search: an object at the right path but of another type gives null, and
    // so does a type name that is not registered.
    EXPECT_EQ(object_resolve_path_type("/path-a", "container", nullptr), a);
    EXPECT_EQ(object_resolve_path_type("/path-a", "life-leaf", nullptr), nullptr);
    EXPECT_EQ(object_resolve_path_type("path-b", "no-such-type", nullptr), nullptr);
}

// Two matches for a partial path give null, and only the flag tells this from not found. One more
// part, as in "amb-q/amb-x", makes the match unique and resets the flag, which was still true from
// the earlier call.
TEST_F(Objects, AmbiguousPartialPaths)
{
    Object *p = add_container("amb-p");
    Object *q = add_container("amb-q");
    Object *x1 = add_container("amb-x", p);
    Object *x2 = add_container("amb-x", q);
    bool ambiguous = false;
    EXPECT_EQ(resolve("amb-x", &ambiguous), nullptr);
    EXPECT_TRUE(ambiguous);
    EXPECT_EQ(resolve("/amb-p/amb-x"), x1);
    EXPECT_EQ(resolve("/amb-q/amb-x"), x2);
    EXPECT_EQ(resolve("amb-q/amb-x", &ambiguous), x2);
    EXPECT_FALSE(ambiguous);
}

TEST_F(Objects, AmbiguityDeepInTheTreeIsNeverReportedAsUnique)
{
    // "deep-x" matches at /deep-r/deep-x, /deep-r/deep-p/deep-x and
    // /deep-r/deep-p/deep-y/deep-x: the subtree of deep-p alone is ambiguous.
    Object *r = add_container("deep-r");
    // deep-p is added to deep-r before the direct deep-x, so it comes first among the children.
    // Its subtree gives null for being ambiguous; taking that null for "no match" would leave
    // /deep-r/deep-x as the apparent single hit.
    Object *p = add_container("deep-p", r);
    add_container("deep-x", p);
    Object *y = add_container("deep-y", p);
    add_container("deep-x", y);
    add_container("deep-x", r);
    // Without a flag to fill in, the search must still notice the ambiguity and give null.
    EXPECT_EQ(resolve("deep-x", nullptr), nullptr);
    bool ambiguous = false;
    EXPECT_EQ(resolve("deep-x", &ambiguous), nullptr);
    EXPECT_TRUE(ambiguous);
}

// Walks the path below root and adds a container wherever a part is missing. A second call finds
// the same objects and creates nothing.
TEST_F(Objects, ContainerGetCreatesMissingContainersOnce)
{
    Object *root = object_get_root();
    Object *n = container_get(root, "/cg-m/cg-n");
    // container_get created this object, not add_container, so it has to be listed by hand for
    // TearDown. Its child cg-n goes with it.
    roots.push_back(resolve("/cg-m"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(container_get(root, "/cg-m/cg-n"), n);
    EXPECT_EQ(resolve("/cg-m/cg-n"), n);
    EXPECT_STREQ(object_get_type_name(n), "container");

    // Empty parts are skipped here as they are by resolution.
    EXPECT_EQ(container_get(root, "/cg-m//cg-n/"), n);
    // Had an empty part been taken as a name, a child named "" would have been created under one
    // of these two.
    EXPECT_EQ(object_property_find(resolve("/cg-m"), "", nullptr), nullptr);
    EXPECT_EQ(object_property_find(n, "", nullptr), nullptr);
    EXPECT_EQ(container_get(root, "/"), root);

    // The path must begin with a slash: splitting it there makes the first part empty, and that is
    // what the assertion checks.
    EXPECT_DEATH(container_get(root, "cg-m"), "zom/container:[0-9]+: .*Assertion `parts != "
                                              "\\(\\(void \\*\\)0\\) && parts\\[0\\] != "
                                              "\\(\\(void \\*\\)0\\) && !parts\\[0\\]\\[0\\]'");
}

// Adds an object with one link property to the fixture. A link refers to an object elsewhere in
// the tree by path and stores the target in a slot supplied by whoever adds the property.
class Links : public Objects {
  protected:
    Object *owner = nullptr;
    Object **slot = nullptr;

    void SetUp() override
    {
        owner = object_new("link-owner");
        // The slot lies directly behind the Object part, in the extra space that the instance size
        // of link-owner provides.
        slot = reinterpret_cast<Object **>(owner + 1);
        object_property_add_link(owner, "link", "life-leaf", slot, nullptr);
    }
    void TearDown() override
    {
        // The owner is not in the tree, so its creator's reference is the only one and this
        // finalises it. The targets are taken down afterwards by the base fixture, which must be
        // called here because the override replaces it.
        object_unref(owner);
        Objects::TearDown();
    }
    // Like add_container, but creates the type the link accepts. The tree ends up with the only
    // reference.
    Object *add_leaf(const char *name, Object *parent = nullptr)
    {
        Object *obj = object_new("life-leaf");
        object_property_add_child(parent ? parent : object_get_root(), name, obj, nullptr);
        object_unref(obj);
        if (parent == nullptr)
            roots.push_back(obj);
        return obj;
    }
};

// An unset link reads as the empty string, and writing the empty string clears it. A set link
// holds a reference to its target, so the leaf has 2 with the tree's, and the link reads back as
// the canonical path even if it was set by a partial one.
TEST_F(Links, SetGetAndClear)
{
    Object *leaf = add_leaf("link-leaf");
    EXPECT_STREQ(object_property_get_type(owner, "link", nullptr), "link<life-leaf>");
    EXPECT_EQ(property_get_string(owner, "link"), "");
    EXPECT_EQ(object_resolve_child(owner, "link"), nullptr);

    EXPECT_EQ(property_set_string(owner, "link", "/link-leaf"), "");
    EXPECT_EQ(*slot, leaf);
    EXPECT_EQ(leaf->ref, 2u);
    EXPECT_EQ(object_resolve_child(owner, "link"), leaf);
    EXPECT_EQ(property_get_string(owner, "link"), "/link-leaf");

    EXPECT_EQ(property_set_string(owner, "link", "link-leaf"), "") << "set to the same target";
    // Setting the same target again must not add up references: the new one taken is matched by
    // the release of the old.
    EXPECT_EQ(leaf->ref, 2u);

    EXPECT_EQ(property_set_string(owner, "link", ""), "");
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(leaf->ref, 1u);
    EXPECT_EQ(property_get_string(owner, "link"), "");
}

// The new target is checked before the old one is given up, so after each failure the slot and the
// reference count are as before. The three cases are a wrong type, a path that leads nowhere and a
// partial path with two matches.
TEST_F(Links, FailedSetKeepsTheOldTarget)
{
    Object *leaf = add_leaf("keep-leaf");
    Object *box = add_container("keep-box");
    add_leaf("keep-dup", box);
    // A second keep-dup under another container makes the bare name ambiguous.
    add_leaf("keep-dup", add_container("keep-box2"));
    ASSERT_EQ(property_set_string(owner, "link", "/keep-leaf"), "");

    struct Case {
        const char *path;
        const char *message;
        ErrorClass error_class;
    } cases[] = {
        {"/keep-box", "Invalid parameter type for 'link', expected: life-leaf", GenericError},
        {"/keep-missing", "Device '/keep-missing' not found", DeviceNotFound},
        {"keep-dup", "Path 'keep-dup' does not uniquely identify an object", GenericError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Starts with a value outside the expected classes, so an error class that is not filled
        // in cannot pass by chance.
        ErrorClass error_class = static_cast<ErrorClass>(-1);
        EXPECT_EQ(property_set_string(owner, "link", c.path, &error_class), c.message);
        EXPECT_EQ(error_class, c.error_class);
        EXPECT_EQ(*slot, leaf);
        EXPECT_EQ(leaf->ref, 2u);
    }
}

// The target type is only a name when the link is added, so an unknown one is accepted there and
// first matters on a set. No object can match it, and the set fails as for any other wrong type.
TEST_F(Links, UnregisteredTargetTypeIsAnErrorNotAnAbort)
{
    Object **other = slot; // the same slot under a property of another target type
    object_property_add_link(owner, "bad-link", "no-such-type", other, nullptr);
    add_leaf("unreg-leaf");
    EXPECT_EQ(property_set_string(owner, "bad-link", "/unreg-leaf"),
              "Invalid parameter type for 'bad-link', expected: no-such-type");
    EXPECT_EQ(*slot, nullptr);
}

} // namespace
