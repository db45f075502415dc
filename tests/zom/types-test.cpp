// Types and classes: registration, lazy initialisation, class records,
// interfaces, casts and listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/zom/zom-test-support.h"

namespace {

// Registered types stay for the rest of the process and a name can be registered once, so each
// test that registers types picks names of its own.
class Types : public ::testing::Test {
  protected:
    // GoogleTest runs this once per suite, and TypesDeathTest and Interfaces come through here
    // too, so the helper has to cope with repeated calls in one process.
    static void SetUpTestSuite() { zom_register_start_up_types(); }
};
using TypesDeathTest = Types;

// Copies the names out and frees the list, so the caller must not use the list afterwards.
// g_slist_free releases just the nodes; the classes they point to stay. The order is that of the
// list.
std::vector<std::string> class_names(GSList *list)
{
    std::vector<std::string> names;
    for (GSList *e = list; e != nullptr; e = e->next)
        names.push_back(object_class_get_name(static_cast<ObjectClass *>(e->data)));
    g_slist_free(list);
    return names;
}

TEST_F(Types, BuiltInTypesAreRegisteredAtStartUp)
{
    EXPECT_NE(type_lookup("object"), nullptr);
    EXPECT_EQ(type_lookup("interface"), type_interface);
    ASSERT_NE(type_lookup("container"), nullptr);
    EXPECT_EQ(type_lookup(nullptr), nullptr);
    EXPECT_EQ(type_lookup("no-such-type"), nullptr);
    EXPECT_EQ(object_class_by_name("no-such-type"), nullptr);
    ObjectClass *container = object_class_by_name("container");
    EXPECT_EQ(object_class_get_parent(container), object_class_by_name("object"));
    EXPECT_EQ(object_class_get_parent(object_class_by_name("object")), nullptr);
}

TEST_F(Types, ParentMayBeRegisteredAfterItsChild)
{
    // Value initialisation leaves the unset members zero or null, which registration reads as "not
    // given": no sizes, no hooks, no interfaces.
    TypeInfo child{};
    child.name = "late-child";
    child.parent = "late-parent";
    RegisteredType *child_type = type_register_static(&child);
    ASSERT_EQ(type_lookup("late-child"), child_type);
    EXPECT_EQ(child_type->klass, nullptr) << "classes are built on first use only";

    TypeInfo parent{};
    parent.name = "late-parent";
    parent.parent = "object";
    type_register_static(&parent);

    // The lookup builds the class, and that is when the parent's name is resolved. It therefore
    // has to come after the registration of "late-parent".
    ObjectClass *klass = object_class_by_name("late-child");
    ASSERT_NE(klass, nullptr);
    EXPECT_EQ(type_get_parent(child_type), type_lookup("late-parent"));
    EXPECT_TRUE(type_is_ancestor(child_type, type_lookup("object")));
    // The second argument is the supposed ancestor, so swapping the two types turns the answer
    // round.
    EXPECT_FALSE(type_is_ancestor(type_lookup("object"), child_type));
    EXPECT_FALSE(type_is_ancestor(nullptr, child_type));
}

TEST_F(TypesDeathTest, ProgrammingErrorsOfRegistrationAbort)
{
    // Registering a type with an unknown parent succeeds; the assertion fires when its class is
    // built. The statement under test therefore registers the type and then looks up its class.
    TypeInfo orphan{};
    orphan.name = "orphan";
    orphan.parent = "never-registered";
    // Registered in the dying child only: a class walk initialises every type.
    EXPECT_DEATH((type_register_static(&orphan), object_class_by_name("orphan")),
                 "zom/object:[0-9]+: .*Assertion `type->parent_type != NULL' failed");

    TypeInfo dup{};
    dup.name = "container";
    dup.parent = "object";
    EXPECT_DEATH(type_register_static(&dup), "Registering `container' which already exists");

    TypeInfo root{};
    root.name = "rootless";
    EXPECT_DEATH(type_register(&root), "Assertion `info->parent' failed");
}

TEST_F(TypesDeathTest, MoreThan32InterfacesAreRejected)
{
    // Room for 33 names and the entry with a null type that ends the list. The entries may repeat
    // one name, because registration counts entries and not distinct interfaces.
    std::vector<InterfaceInfo> ifaces(34, InterfaceInfo{"interface"});
    // Entries 0 to 31 count and entry 32 ends the list, so entry 33 is not looked at.
    ifaces[32].type = nullptr; // exactly 32
    TypeInfo ok{};
    ok.name = "thirty-two-interfaces";
    ok.parent = "object";
    ok.interfaces = ifaces.data();
    EXPECT_EQ(type_register_static(&ok)->num_interfaces, 32u);

    // Moves the end of the list one place on: entries 0 to 32 now count, which makes 33.
    ifaces[32].type = "interface";
    ifaces[33].type = nullptr; // 33
    // The copy still points to the same array, so it sees the longer list.
    TypeInfo too_many = ok;
    too_many.name = "thirty-three-interfaces";
    EXPECT_DEATH(type_register_static(&too_many), "more than 32 interfaces");
}

// A class with one operation slot and a counter, to see copying and overriding.
struct TestClass {
    // Has to be the first member: the class hooks receive an ObjectClass pointer and cast it to
    // TestClass. A type using these hooks also needs a class_size of at least sizeof(TestClass),
    // its own or inherited.
    ObjectClass parent_class;
    int (*op)(void);
    int marker;
};

int op_parent()
{
    return 1;
}
int op_child()
{
    return 2;
}

// Filled by the class hooks below in the order they run. A test clears it just before the step it
// wants to observe.
std::vector<std::string> init_log;

void parent_class_init(ObjectClass *klass, void *data)
{
    auto *tc = reinterpret_cast<TestClass *>(klass);
    tc->op = op_parent;
    tc->marker = 7;
    init_log.push_back(std::string("class_init ") + object_class_get_name(klass));
}

// Reads op before replacing it, which shows what was inherited. Its data must be a string, as it
// is appended without a null check, unlike in the base_init hooks.
void child_class_init(ObjectClass *klass, void *data)
{
    auto *tc = reinterpret_cast<TestClass *>(klass);
    // The parent's record has been copied in: its slot and fields are visible here.
    init_log.push_back(std::string("child sees op ") + std::to_string(tc->op()) + " marker " +
                       std::to_string(tc->marker));
    tc->op = op_child;
    init_log.push_back(std::string("class_init ") + object_class_get_name(klass) + " data " +
                       static_cast<const char *>(data));
}

// Runs for the types derived from the one that declares it, not for that type itself. The klass
// and data it gets belong to the type being built, so "order-p", which sets no class_data, is
// logged with "none".
void grand_base_init(ObjectClass *klass, void *data)
{
    init_log.push_back(std::string("G base_init ") + object_class_get_name(klass) + " data " +
                       (data ? static_cast<const char *>(data) : "none"));
}

void parent_base_init(ObjectClass *klass, void *data)
{
    init_log.push_back(std::string("P base_init ") + object_class_get_name(klass) + " data " +
                       (data ? static_cast<const char *>(data) : "none"));
}

TEST_F(Types, ClassRecordsAreInheritedAndInitialisedInOrder)
{
    static char child_data[] = "c-data";
    TypeInfo g{};
    g.name = "order-g";
    g.parent = "object";
    // Given for "order-g" alone. The other two types leave it zero and take over this size,
    // without which the casts to TestClass in their hooks would reach past the record.
    g.class_size = sizeof(TestClass);
    g.class_base_init = grand_base_init;
    g.class_init = parent_class_init;
    TypeInfo p{};
    p.name = "order-p";
    p.parent = "order-g";
    p.class_base_init = parent_base_init;
    TypeInfo c{};
    c.name = "order-c";
    c.parent = "order-p";
    c.class_init = child_class_init;
    c.class_data = child_data;
    // Registered from the bottom up, which is allowed because parents are looked up when a class
    // is first built.
    type_register_static(&c);
    type_register_static(&p);
    type_register_static(&g);

    init_log.clear();
    // This one lookup builds all three classes, ancestors first, and so produces the whole log.
    auto *child = reinterpret_cast<TestClass *>(object_class_by_name("order-c"));
    // Parents are built first (G's class_init; P gets G's base_init and has no
    // class_init of its own), then C:
    // P's then G's base_init with C's class and data, then C's class_init.
    std::vector<std::string> expected = {
        "class_init order-g",
        "G base_init order-p data none",
        "P base_init order-c data c-data",
        "G base_init order-c data c-data",
        "child sees op 1 marker 7",
        "class_init order-c data c-data",
    };
    EXPECT_EQ(init_log, expected);
    EXPECT_EQ(child->op(), 2);
    // The override was written to the copy in the record of "order-c", so the record it was copied
    // from still returns 1.
    EXPECT_EQ(reinterpret_cast<TestClass *>(object_class_by_name("order-p"))->op(), 1)
        << "the parent keeps its own operation";
    EXPECT_EQ(type_lookup("order-c")->class_size, sizeof(TestClass));

    init_log.clear();
    type_initialize(type_lookup("order-c"));
    EXPECT_TRUE(init_log.empty()) << "a second initialisation does nothing";
}

TEST_F(Types, SizesDefaultToTheNearestAncestor)
{
    TypeInfo base{};
    base.name = "size-base";
    base.parent = "object";
    base.instance_size = 64;
    TypeInfo derived{};
    derived.name = "size-derived";
    derived.parent = "size-base";
    type_register_static(&base);
    type_register_static(&derived);
    // Called for its effect and not its result: inherited sizes are filled in when the class is
    // built. "size-derived" gives no instance_size and gets 64 from "size-base"; neither gives a
    // class_size, so that comes from "object".
    object_class_by_name("size-derived");
    EXPECT_EQ(type_lookup("size-derived")->instance_size, 64u);
    EXPECT_EQ(type_lookup("size-derived")->class_size, sizeof(ObjectClass));
    EXPECT_EQ(type_lookup("container")->instance_size, sizeof(Object));
}

// Interfaces: "if-base" and "if-sub" (a sub-interface), implemented by
// "impl-parent"; "impl-child" inherits them without declaring any.
class Interfaces : public Types {
  protected:
    static void SetUpTestSuite()
    {
        // This function hides the one of the base class, so GoogleTest does not call that one for
        // this suite and it has to be called here.
        Types::SetUpTestSuite();
        static const InterfaceInfo parent_ifaces[] = {{"if-base"}, {nullptr}};
        static const InterfaceInfo both_ifaces[] = {{"if-base"}, {"if-sub"}, {nullptr}};
        static const InterfaceInfo sub_first[] = {{"if-sub"}, {"if-base"}, {nullptr}};
        // A local that is refilled and registered again, which works because registration takes
        // over the contents and does not hold on to the structure.
        TypeInfo info{};
        info.name = "if-base";
        info.parent = "interface";
        type_register_static(&info);
        info.name = "if-sub";
        info.parent = "if-base";
        type_register_static(&info);

        TypeInfo impl{};
        impl.name = "impl-parent";
        impl.parent = "object";
        impl.interfaces = parent_ifaces;
        type_register_static(&impl);
        impl.name = "impl-child";
        impl.parent = "impl-parent";
        // Must be cleared, or the list set for "impl-parent" would carry over and the type would
        // declare the interface itself.
        impl.interfaces = nullptr;
        type_register_static(&impl);
        impl.name = "impl-both";
        impl.parent = "object";
        impl.interfaces = both_ifaces;
        type_register_static(&impl);
        impl.name = "impl-sub-first";
        // The parent is still "object" from the registration before; just the name and the order
        // of the interfaces change.
        impl.interfaces = sub_first;
        type_register_static(&impl);
    }
};

TEST_F(Interfaces, CastToAnInterfaceGivesTheInterfaceClass)
{
    ObjectClass *parent = object_class_by_name("impl-parent");
    // For an interface target the cast returns a separate class record that belongs to the pair of
    // implementer and interface, not the class passed in. A cast to an ordinary ancestor, as with
    // "object" below, returns the same pointer.
    auto *iface = reinterpret_cast<InterfaceClass *>(object_class_dynamic_cast(parent, "if-base"));
    ASSERT_NE(iface, nullptr);
    EXPECT_STREQ(object_class_get_name(&iface->parent_class), "impl-parent::if-base");
    // The way back from the interface record to the class that implements it.
    EXPECT_EQ(iface->concrete_class, parent);
    EXPECT_EQ(object_class_dynamic_cast(parent, "object"), parent);
    EXPECT_EQ(object_class_dynamic_cast(parent, "if-sub"), nullptr);
}

TEST_F(Interfaces, InheritedInterfacesCastWithoutBeingDeclared)
{
    ObjectClass *child = object_class_by_name("impl-child");
    auto *iface = reinterpret_cast<InterfaceClass *>(object_class_dynamic_cast(child, "if-base"));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->concrete_class, child);
    // The name is built from the child and the parent's own interface type: "impl-child" is put
    // before "impl-parent::if-base".
    EXPECT_STREQ(object_class_get_name(&iface->parent_class), "impl-child::impl-parent::if-base");
    EXPECT_EQ(g_slist_length(child->interfaces), 1u);
}

TEST_F(Interfaces, AmbiguousInterfaceCastGivesNull)
{
    // Both interface classes descend from if-base: no unique answer.
    ObjectClass *both = object_class_by_name("impl-both");
    // With the base declared first, the later "if-sub" is not covered by it, so both get a record.
    // A cast to "if-base" then matches two records, while a cast to "if-sub" matches one.
    EXPECT_EQ(g_slist_length(both->interfaces), 2u);
    EXPECT_EQ(object_class_dynamic_cast(both, "if-base"), nullptr);
    EXPECT_NE(object_class_dynamic_cast(both, "if-sub"), nullptr);

    // Declared sub-interface first: the base is already covered and not added.
    ObjectClass *sub_first = object_class_by_name("impl-sub-first");
    EXPECT_EQ(g_slist_length(sub_first->interfaces), 1u);
    EXPECT_NE(object_class_dynamic_cast(sub_first, "if-base"), nullptr);
}

TEST_F(Interfaces, UnregisteredCastTargetGivesNull)
{
    EXPECT_EQ(object_class_dynamic_cast(object_class_by_name("impl-parent"), "no-such-type"),
              nullptr);
    EXPECT_EQ(object_class_dynamic_cast(object_class_by_name("container"), "no-such-type"),
              nullptr);
}

TEST_F(TypesDeathTest, FailedAssertingCastAborts)
{
    ObjectClass *container = object_class_by_name("container");
    // The asserting variant ends the process where object_class_dynamic_cast would return null.
    // The address differs from run to run, hence the pattern.
    EXPECT_DEATH(object_class_dynamic_cast_assert(container, "interface"),
                 "Object 0x[0-9a-f]+ is not an instance of type interface");
}

TEST_F(Types, ClassListSelectsByAncestorAndAbstractness)
{
    TypeInfo info{};
    info.name = "list-root";
    info.parent = "object";
    info.abstract = true;
    type_register_static(&info);
    // The structure is reused for the three children, which would otherwise be abstract as well
    // and drop out of the first listing.
    info.abstract = false;
    for (const char *name : {"list-a", "list-b", "list-c"}) {
        info.name = name;
        info.parent = "list-root";
        type_register_static(&info);
    }

    std::vector<std::string> concrete = class_names(object_class_get_list("list-root", false));
    // Sorted because the order in which classes are listed is not part of what is checked.
    std::sort(concrete.begin(), concrete.end());
    EXPECT_EQ(concrete, (std::vector<std::string>{"list-a", "list-b", "list-c"}));

    std::vector<std::string> all = class_names(object_class_get_list("list-root", true));
    // The three concrete types and "list-root" itself: a type counts as its own descendant, and
    // the flag lets abstract ones in.
    EXPECT_EQ(all.size(), 4u);
    EXPECT_NE(std::find(all.begin(), all.end(), "list-root"), all.end());
}

TEST_F(Types, ClassWalkInitialisesTypesThatRegisterInterfaceTypes)
{
    // Initialising "walk-impl" registers "walk-impl::walk-if" during the walk.
    static const InterfaceInfo ifaces[] = {{"walk-if"}, {nullptr}};
    TypeInfo info{};
    info.name = "walk-if";
    info.parent = "interface";
    info.abstract = true;
    type_register_static(&info);
    info.abstract = false;
    info.name = "walk-impl";
    info.parent = "object";
    info.interfaces = ifaces;
    type_register_static(&info);

    // A null ancestor sets no restriction, so the walk covers every registered type and builds the
    // classes still missing, including those of types left over from other tests.
    std::vector<std::string> all = class_names(object_class_get_list(nullptr, true));
    EXPECT_NE(std::find(all.begin(), all.end(), "walk-impl"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "walk-impl::walk-if"), all.end());
    // A type added in the middle of the walk must not be listed without its class, so each name
    // returned is looked up again.
    for (const std::string &name : all)
        EXPECT_NE(type_lookup(name.c_str())->klass, nullptr) << name;

    // Abstract types are left out here, so "walk-if" does not appear, and the generated
    // "walk-impl::walk-if" is not reported as an implementer either.
    std::vector<std::string> implementers = class_names(object_class_get_list("walk-if", false));
    EXPECT_EQ(implementers, std::vector<std::string>{"walk-impl"});
}

} // namespace
