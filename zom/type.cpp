// Types and classes: registration by name, lazy class initialisation,
// interfaces, class casts and class listings.
#define ZORV_ASSERT_SOURCE "zom/object"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/init-registry.h"
#include "util/zorv-assert.h"
#include "zom/object.h"

extern "C" {
// Keeps type records in one table keyed by name and builds their class records on demand.
// Registration only stores a description; parent names are resolved later, so a child may be
// registered before its parent, provided both are present when the child is first used.
// Initialising a type builds its parent first, copies the parent's class record, creates interface
// classes and then runs the init hooks. Casts walk the parent chain or the class's interface list,
// and listings initialise the whole table before selecting. This pointer stays null until
// object_base_types_register runs.
RegisteredType *type_interface;
}

namespace {

GHashTable *type_table;

GHashTable *type_table_get()
{
    // Creating the table on first use lets registration work from any start-up code, whichever
    // runs first.
    if (type_table == nullptr)
        type_table = g_hash_table_new(g_str_hash, g_str_equal);
    return type_table;
}

} // namespace

// Accepts a null parent, which type_register refuses, so root types are registered through here.
// Strings are duplicated, but class_data is kept as a bare pointer, and what it points to must
// still be valid when the class is initialised.
extern "C" RegisteredType *type_register_internal(const TypeInfo *info)
{
    zorv_assert(info->name != NULL);
    // A second record under the same name would displace the first in the table while children and
    // classes may already point to it.
    if (g_hash_table_lookup(type_table_get(), info->name) != nullptr) {
        fprintf(stderr, "Registering `%s' which already exists\n", info->name);
        abort();
    }

    uint32_t num_interfaces = 0;
    if (info->interfaces != nullptr) {
        while (info->interfaces[num_interfaces].type != nullptr)
            num_interfaces++;
    }
    // The record has room for MAX_INTERFACES names; more is a programming error.
    if (num_interfaces > MAX_INTERFACES) {
        // Exactly 32 names fit; a 33rd ends here, before anything is written to the fixed array.
        fprintf(stderr, "Registering `%s' with more than %d interfaces\n", info->name,
                MAX_INTERFACES);
        abort();
    }

    // Zeroed memory matters: a null klass marks the class as not yet built, and a null parent_type
    // marks the parent as not yet resolved.
    RegisteredType *type = g_new0(RegisteredType, 1);
    type->name = g_strdup(info->name);
    // g_strdup returns null for null, so a root type keeps a null parent.
    type->parent = g_strdup(info->parent);
    type->class_size = info->class_size;
    type->instance_size = info->instance_size;
    type->class_init = info->class_init;
    type->class_base_init = info->class_base_init;
    type->class_finalize = info->class_finalize;
    type->class_data = info->class_data;
    type->instance_init = info->instance_init;
    type->instance_finalize = info->instance_finalize;
    type->abstract = info->abstract;
    for (uint32_t i = 0; i < num_interfaces; i++)
        type->interfaces[i] = g_strdup(info->interfaces[i].type);
    type->num_interfaces = num_interfaces;

    // The key is the record's own copy of the name, so the caller may free its string right after
    // registering.
    g_hash_table_insert(type_table_get(), type->name, type);
    return type;
}

extern "C" RegisteredType *type_register(const TypeInfo *info)
{
    zorv_assert(info->parent);
    return type_register_internal(info);
}

extern "C" RegisteredType *type_register_static(const TypeInfo *info)
{
    return type_register(info);
}

extern "C" RegisteredType *type_lookup(const char *name)
{
    if (name == nullptr)
        return nullptr;
    return static_cast<RegisteredType *>(g_hash_table_lookup(type_table_get(), name));
}

extern "C" RegisteredType *type_get_parent(RegisteredType *type)
{
    if (type->parent_type == nullptr && type->parent != nullptr) {
        type->parent_type = type_lookup(type->parent);
        // An unregistered parent is detected here, on first use, not at registration.
        zorv_assert(type->parent_type != NULL);
    }
    return type->parent_type;
}

// A type counts as its own ancestor. With "container" derived from "object", asking whether
// "container" descends from "object" gives 1, and the reverse gives 0.
extern "C" int type_is_ancestor(RegisteredType *type, RegisteredType *target_type)
{
    zorv_assert(target_type);
    while (type != nullptr) {
        if (type == target_type)
            return 1;
        type = type_get_parent(type);
    }
    return 0;
}

namespace {

size_t type_class_get_size(RegisteredType *ti)
{
    for (RegisteredType *t = ti; t != nullptr; t = type_get_parent(t)) {
        if (t->class_size != 0)
            return t->class_size;
    }
    // No type in the chain states a size, so the record is just the common header.
    return sizeof(ObjectClass);
}

size_t type_object_get_size(RegisteredType *ti)
{
    for (RegisteredType *t = ti; t != nullptr; t = type_get_parent(t)) {
        if (t->instance_size != 0)
            return t->instance_size;
    }
    return 0;
}

// Registers the abstract type "<T>::<I>" under the interface I, and gives
// the class of T its interface class.
void type_initialize_interface(RegisteredType *ti, const char *interface_name)
{
    char *name = g_strdup_printf("%s::%s", ti->name, interface_name);
    TypeInfo info{};
    info.name = name;
    info.parent = interface_name;
    info.abstract = true;
    RegisteredType *iface_type = type_register(&info);
    g_free(name);

    type_initialize(iface_type);
    auto *iface = reinterpret_cast<InterfaceClass *>(iface_type->klass);
    // Must follow the initialisation, which copies the parent's record; for an inherited interface
    // that copy still names the parent's implementing class.
    iface->concrete_class = ti->klass;
    ti->klass->interfaces = g_slist_append(ti->klass->interfaces, iface);
}

} // namespace

extern "C" void type_initialize(RegisteredType *ti)
{
    // klass is set before the class is complete, so a nested call for a type still being built
    // returns here instead of recursing.
    if (ti->klass != nullptr)
        return;

    ti->class_size = type_class_get_size(ti);
    ti->instance_size = type_object_get_size(ti);
    ti->klass = static_cast<ObjectClass *>(g_malloc0(ti->class_size));

    RegisteredType *parent = type_get_parent(ti);
    if (parent != nullptr) {
        type_initialize(parent);
        // The copy below writes the parent's full record, so a smaller child record would be
        // overrun.
        zorv_assert(parent->class_size <= ti->class_size);
        memcpy(ti->klass, parent->klass, parent->class_size);
        // The copy brought along the parent's list pointer. Without the reset, appending would
        // modify the parent's list, and its entries name the parent as concrete class.
        ti->klass->interfaces = nullptr;

        for (GSList *e = parent->klass->interfaces; e != nullptr; e = e->next) {
            auto *iface = static_cast<ObjectClass *>(e->data);
            type_initialize_interface(ti, object_class_get_name(iface));
        }

        for (uint32_t i = 0; i < ti->num_interfaces; i++) {
            RegisteredType *t = type_lookup(ti->interfaces[i]);
            bool already = false;
            for (GSList *e = ti->klass->interfaces; e != nullptr && t != nullptr; e = e->next) {
                auto *target = static_cast<ObjectClass *>(e->data);
                if (type_is_ancestor(target->type, t)) {
                    already = true;
                    break;
                }
            }
            if (!already)
                type_initialize_interface(ti, ti->interfaces[i]);
        }
    }

    // Until this point the copied header still names the parent's type.
    ti->klass->type = ti;

    // Base hooks run from the nearest ancestor up to the root, on this class and with this type's
    // class_data. A type's own hook runs only for its descendants, which lets it reset fields that
    // the bytewise copy should not share.
    for (RegisteredType *p = parent; p != nullptr; p = type_get_parent(p)) {
        if (p->class_base_init)
            p->class_base_init(ti->klass, ti->class_data);
    }
    // Runs last, so it can override inherited operations and reach the interface classes already
    // in the list.
    if (ti->class_init)
        ti->class_init(ti->klass, ti->class_data);
}

extern "C" ObjectClass *object_class_by_name(const char *name)
{
    RegisteredType *type = type_lookup(name);
    if (type == nullptr)
        return nullptr;
    type_initialize(type);
    return type->klass;
}

extern "C" const char *object_class_get_name(ObjectClass *klass)
{
    return klass->type->name;
}

extern "C" ObjectClass *object_class_get_parent(ObjectClass *klass)
{
    RegisteredType *parent = type_get_parent(klass->type);
    if (parent == nullptr)
        return nullptr;
    type_initialize(parent);
    return parent->klass;
}

extern "C" ObjectClass *object_class_dynamic_cast(ObjectClass *klass, const char *type_name)
{
    RegisteredType *target_type = type_lookup(type_name);
    if (target_type == nullptr)
        return nullptr; // a name that is not registered names no class

    // The interface classes are the class's own list, inherited ones included.
    if (klass->interfaces != nullptr && type_interface != nullptr &&
        type_is_ancestor(target_type, type_interface)) {
        ObjectClass *ret = nullptr;
        int found = 0;
        for (GSList *e = klass->interfaces; e != nullptr; e = e->next) {
            auto *target_class = static_cast<ObjectClass *>(e->data);
            if (type_is_ancestor(target_class->type, target_type)) {
                ret = target_class;
                found++;
            }
        }
        return found == 1 ? ret : nullptr;
    }

    return type_is_ancestor(klass->type, target_type) ? klass : nullptr;
}

extern "C" ObjectClass *object_class_dynamic_cast_assert(ObjectClass *klass,
                                                         const char *type_name)
{
    ObjectClass *ret = object_class_dynamic_cast(klass, type_name);
    if (ret == nullptr) {
        fprintf(stderr, "Object %p is not an instance of type %s\n", static_cast<void *>(klass),
                type_name);
        abort();
    }
    return ret;
}

namespace {

// The registered types at this moment; initialising a type may register
// interface types, so the table is never walked while classes are built.
GPtrArray *type_table_snapshot()
{
    GPtrArray *types = g_ptr_array_new();
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, type_table_get());
    while (g_hash_table_iter_next(&iter, &key, &value))
        g_ptr_array_add(types, value);
    return types;
}

} // namespace

extern "C" void object_class_foreach(void (*fn)(ObjectClass *klass, void *opaque),
                                     const char *implements_type, bool include_abstract,
                                     void *opaque)
{
    // Initialise every type first, until no initialisation adds a type.
    guint count;
    // If 10 types grow to 12 during a round, the counts differ and another round runs; it adds
    // nothing, 12 equals 12, and the loop ends.
    do {
        count = g_hash_table_size(type_table_get());
        GPtrArray *types = type_table_snapshot();
        for (guint i = 0; i < types->len; i++)
            type_initialize(static_cast<RegisteredType *>(g_ptr_array_index(types, i)));
        g_ptr_array_free(types, TRUE);
    } while (count != g_hash_table_size(type_table_get()));

    // A fresh snapshot includes the interface types added above, and lets fn register types
    // without disturbing the walk; those are not visited.
    GPtrArray *types = type_table_snapshot();
    for (guint i = 0; i < types->len; i++) {
        auto *type = static_cast<RegisteredType *>(g_ptr_array_index(types, i));
        ObjectClass *k = type->klass;
        // The generated "T::I" types are abstract, so they appear only when include_abstract is
        // set.
        if (!include_abstract && type->abstract)
            continue;
        // The cast serves only as a test; fn receives the class itself even when the filter is an
        // interface.
        if (implements_type != nullptr && object_class_dynamic_cast(k, implements_type) == nullptr)
            continue;
        fn(k, opaque);
    }
    g_ptr_array_free(types, TRUE);
}

namespace {

void object_class_get_list_tramp(ObjectClass *klass, void *opaque)
{
    // The list head is passed by address because prepending changes it. The resulting order
    // follows the hash table and carries no meaning.
    auto *list = static_cast<GSList **>(opaque);
    *list = g_slist_prepend(*list, klass);
}

} // namespace

extern "C" GSList *object_class_get_list(const char *implements_type, bool include_abstract)
{
    GSList *list = nullptr;
    object_class_foreach(object_class_get_list_tramp, implements_type, include_abstract, &list);
    return list;
}

extern "C" void object_base_types_register(void)
{
    TypeInfo interface_info{};
    interface_info.name = TYPE_INTERFACE;
    interface_info.class_size = sizeof(InterfaceClass);
    interface_info.abstract = true;
    // Both base types are roots, so they bypass type_register and its parent assertion.
    type_interface = type_register_internal(&interface_info);

    TypeInfo object_info{};
    object_info.name = TYPE_OBJECT;
    object_info.instance_size = sizeof(Object);
    object_info.instance_init = object_instance_init;
    object_info.abstract = true;
    type_register_internal(&object_info);
}

// Start-up order of the type initialisers: "cpu", "container", "object",
// then the m68k CPU types; the priorities fix it across translation units.
__attribute__((constructor(203))) static void object_types_ctor(void)
{
    register_init_callback(object_base_types_register, INIT_KIND_TYPES);
}
