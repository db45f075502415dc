// Object instances: creation, references and finalisation, properties (string,
// child and link), the object tree, canonical paths and path resolution, and
// the "container" type.
#define ZORV_ASSERT_SOURCE "zom/object"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/init-registry.h"
#include "util/zorv-assert.h"
#include "zom/object.h"

namespace {

bool property_is_child(const ObjectProperty *prop)
{
    // Child properties are recognised by their type text alone. Their opaque is then used as an
    // Object pointer, so no other property may have a type that begins this way.
    return g_str_has_prefix(prop->type, "child<");
}

bool property_is_link(const ObjectProperty *prop)
{
    return g_str_has_prefix(prop->type, "link<");
}

void object_init_with_type(Object *obj, RegisteredType *ti)
{
    // Recurses to the topmost ancestor first, so an instance_init can rely on the state its parent
    // types have set up.
    RegisteredType *parent = type_get_parent(ti);
    if (parent != nullptr)
        object_init_with_type(obj, parent);
    if (ti->instance_init)
        ti->instance_init(obj);
}

// Unlinks the property, calls its release and frees it.
void object_property_remove(Object *obj, ObjectProperty *prop)
{
    if (prop->next != nullptr)
        prop->next->prev_next = prop->prev_next;
    else
        obj->properties.last = prop->prev_next;
    *prop->prev_next = prop->next;

    // The property is already off the list here, so a release that walks the properties will not
    // meet it. The name is freed only afterwards because release receives it.
    if (prop->release)
        prop->release(obj, prop->name, prop->opaque);
    g_free(prop->name);
    g_free(prop->type);
    g_free(prop);
}

void object_finalize(Object *obj)
{
    // Finalizers run from the most derived type up to the root type, the reverse of
    // initialisation. The properties are removed after that, so finalizers can still use them and
    // the children they hold.
    for (RegisteredType *ti = obj->klass->type; ti != nullptr; ti = type_get_parent(ti)) {
        if (ti->instance_finalize)
            ti->instance_finalize(obj);
    }
    // Takes the head afresh on each pass instead of keeping a next pointer, which a release could
    // make stale.
    while (obj->properties.first != nullptr)
        object_property_remove(obj, obj->properties.first);
    zorv_assert(obj->ref == 0);
}

} // namespace

// Prepares an instance in memory the caller supplies, which must hold at least instance_size
// bytes. The count is left at 0 and free at null, so unless these are set later, the last unref
// finalises the object but does not release its memory.
extern "C" void object_initialize_with_type(void *data, RegisteredType *type)
{
    zorv_assert(type != NULL);
    type_initialize(type);
    zorv_assert(type->instance_size >= sizeof(Object));
    zorv_assert(type->abstract == false);

    auto *obj = static_cast<Object *>(data);
    memset(obj, 0, type->instance_size);
    obj->klass = type->klass;
    obj->properties.first = nullptr;
    // An empty list has last pointing at first, so appending the first property needs no special
    // case.
    obj->properties.last = &obj->properties.first;
    object_init_with_type(obj, type);
}

extern "C" void object_initialize(void *data, const char *type_name)
{
    // A null lookup result is caught by the type assertion in object_initialize_with_type.
    object_initialize_with_type(data, type_lookup(type_name));
}

extern "C" Object *object_new_with_type(RegisteredType *type)
{
    zorv_assert(type != NULL);
    // Runs before instance_size is read for the allocation. object_initialize_with_type calls it
    // again, so it has to accept repeated calls.
    type_initialize(type);
    auto *obj = static_cast<Object *>(g_malloc(type->instance_size));
    object_initialize_with_type(obj, type);
    // Count and free function are set last because initialisation zeroes the whole instance. The
    // single reference belongs to the caller.
    obj->ref = 1;
    obj->free = g_free;
    return obj;
}

extern "C" Object *object_new(const char *type_name)
{
    return object_new_with_type(type_lookup(type_name));
}

extern "C" void object_ref(Object *obj)
{
    obj->ref++;
}

extern "C" void object_unref(Object *obj)
{
    zorv_assert(obj->ref > 0);
    obj->ref--;
    if (obj->ref == 0) {
        // An object with a parent cannot get here while references are balanced, since the
        // parent's child property holds one of them.
        object_finalize(obj);
        if (obj->free)
            obj->free(obj);
    }
}

// The caller must own a reference besides the parent's. With both held the count goes from 2 to 1
// at the unparent and to 0 at the unref; a further holder trips the assertion.
extern "C" void object_delete(Object *obj)
{
    object_unparent(obj);
    zorv_assert(obj->ref == 1);
    object_unref(obj); // finalises and frees it
}

extern "C" void object_unparent(Object *obj)
{
    Object *parent = obj->parent;
    if (parent == nullptr)
        return;
    // Finds the child property by the object it holds, not by name. An object without a parent is
    // left alone.
    for (ObjectProperty *prop = parent->properties.first; prop != nullptr; prop = prop->next) {
        if (property_is_child(prop) && prop->opaque == obj) {
            // The release clears the child's parent before dropping its reference.
            object_property_remove(parent, prop);
            return;
        }
    }
}

extern "C" ObjectClass *object_get_class(Object *obj)
{
    return obj->klass;
}

extern "C" const char *object_get_type_name(Object *obj)
{
    return obj->klass->type->name;
}

// Returns the same pointer or null and takes no new reference. obj itself must not be null, as its
// class is read.
extern "C" Object *object_dynamic_cast(Object *obj, const char *type_name)
{
    if (object_class_dynamic_cast(object_get_class(obj), type_name) != nullptr)
        return obj;
    return nullptr;
}

extern "C" Object *object_dynamic_cast_assert(Object *obj, const char *type_name)
{
    Object *inst = object_dynamic_cast(obj, type_name);
    if (inst == nullptr) {
        fprintf(stderr, "Object %p is not an instance of type %s\n", static_cast<void *>(obj),
                type_name);
        // Ends the process on a mismatch, so callers can use the result without a null check.
        abort();
    }
    return inst;
}

// Properties.

extern "C" void object_property_add(Object *obj, const char *name, const char *type,
                                    ObjectPropertyAccessor *get, ObjectPropertyAccessor *set,
                                    ObjectPropertyRelease *release, void *opaque, Error **errp)
{
    ObjectProperty *prop = g_new0(ObjectProperty, 1);
    // Name and type are copied, so callers may pass temporary strings. opaque is stored as it is,
    // and release, when given, is called with it on removal.
    prop->name = g_strdup(name);
    prop->type = g_strdup(type);
    prop->get = get;
    prop->set = set;
    prop->release = release;
    prop->opaque = opaque;

    prop->next = nullptr;
    // Properties are appended at the tail, so lists and searches follow the order of addition.
    prop->prev_next = obj->properties.last;
    *obj->properties.last = prop;
    obj->properties.last = &prop->next;
}

extern "C" ObjectProperty *object_property_find(Object *obj, const char *name, Error **errp)
{
    // If two properties share a name, the one added first is found.
    for (ObjectProperty *prop = obj->properties.first; prop != nullptr; prop = prop->next) {
        if (strcmp(prop->name, name) == 0)
            return prop;
    }
    error_set(errp, GenericError, "Property '%s.%s' not found", "", name);
    return nullptr;
}

extern "C" void object_property_del(Object *obj, const char *name, Error **errp)
{
    ObjectProperty *prop = object_property_find(obj, name, errp);
    if (prop == nullptr)
        return;
    object_property_remove(obj, prop);
}

extern "C" void object_property_get(Object *obj, Visitor *v, const char *name, Error **errp)
{
    ObjectProperty *prop = object_property_find(obj, name, errp);
    if (prop == nullptr)
        return;
    // A missing getter marks the property as not readable; the caller gets an error and the
    // visitor is not called.
    if (!prop->get)
        error_set(errp, GenericError, "Insufficient permission to perform this operation");
    else
        prop->get(obj, v, prop->opaque, name, errp);
}

extern "C" void object_property_set(Object *obj, Visitor *v, const char *name, Error **errp)
{
    ObjectProperty *prop = object_property_find(obj, name, errp);
    if (prop == nullptr)
        return;
    // A missing setter makes the property read-only, as with "type".
    if (!prop->set)
        error_set(errp, GenericError, "Insufficient permission to perform this operation");
    else
        prop->set(obj, v, prop->opaque, name, errp);
}

extern "C" const char *object_property_get_type(Object *obj, const char *name, Error **errp)
{
    ObjectProperty *prop = object_property_find(obj, name, errp);
    return prop ? prop->type : nullptr;
}

// Visits direct children only, not their descendants. The first non-zero result stops the walk and
// is returned; 0 means that all were visited.
extern "C" int object_child_foreach(Object *obj, int (*fn)(Object *child, void *opaque),
                                    void *opaque)
{
    for (ObjectProperty *prop = obj->properties.first; prop != nullptr; prop = prop->next) {
        if (property_is_child(prop)) {
            // prop->next is read after the call, so fn must not unparent the child it is given.
            int ret = fn(static_cast<Object *>(prop->opaque), opaque);
            if (ret != 0)
                return ret;
        }
    }
    return 0;
}

// String properties.

extern "C" void string_property_get(Object *obj, Visitor *v, void *opaque, const char *name,
                                    Error **errp)
{
    auto *prop = static_cast<StringProperty *>(opaque);
    // The getter hands over an allocated string, which is freed here after the visit. On null
    // nothing is visited.
    char *value = prop->get(obj, errp);
    if (value != nullptr) {
        visit_type_str(v, &value, name, errp);
        g_free(value);
    }
}

extern "C" void string_property_set(Object *obj, Visitor *v, void *opaque, const char *name,
                                    Error **errp)
{
    auto *prop = static_cast<StringProperty *>(opaque);
    // A local error shows whether the visit failed even when the caller passed a null errp. On
    // failure the setter is not called.
    Error *local_err = nullptr;
    char *value = nullptr;
    visit_type_str(v, &value, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return;
    }
    prop->set(obj, value, errp);
    // The setter only borrows the string and must copy whatever it wants to keep.
    g_free(value);
}

extern "C" void string_property_release(Object *obj, const char *name, void *opaque)
{
    // opaque is the StringProperty record that object_property_add_str allocated.
    g_free(opaque);
}

extern "C" void object_property_add_str(Object *obj, const char *name,
                                        char *(*get)(Object *, Error **),
                                        void (*set)(Object *, const char *, Error **),
                                        Error **errp)
{
    StringProperty *prop = g_new0(StringProperty, 1);
    prop->get = get;
    prop->set = set;
    // Accessors are installed only for the callbacks given, so a null get or set turns into the
    // permission error of object_property_get or object_property_set.
    object_property_add(obj, name, "string", get ? string_property_get : nullptr,
                        set ? string_property_set : nullptr, string_property_release, prop,
                        errp);
}

extern "C" char *object_type_property_get(Object *obj, Error **errp)
{
    // Duplicated because string_property_get frees what a getter returns.
    return g_strdup(object_get_type_name(obj));
}

extern "C" void object_instance_init(Object *obj)
{
    object_property_add_str(obj, "type", object_type_property_get, nullptr, nullptr);
}

// Child properties.

extern "C" void child_property_get(Object *obj, Visitor *v, void *opaque, const char *name,
                                   Error **errp)
{
    // The child reads as its canonical path, so it must be connected to the root through its
    // parents.
    char *path = object_get_canonical_path(static_cast<Object *>(opaque));
    visit_type_str(v, &path, name, errp);
    g_free(path);
}

extern "C" void child_property_release(Object *obj, const char *name, void *opaque)
{
    auto *child = static_cast<Object *>(opaque);
    // The child may outlive its parent: it must not keep pointing at it.
    child->parent = nullptr;
    object_unref(child);
}

extern "C" void object_property_add_child(Object *obj, const char *name, Object *child,
                                          Error **errp)
{
    // An object has at most one parent; unparent it before adding it elsewhere.
    zorv_assert(child->parent == NULL);
    char *type = g_strdup_printf("child<%s>", object_get_type_name(child));
    object_property_add(obj, name, type, child_property_get, nullptr, child_property_release,
                        child, errp);
    g_free(type);
    // The property takes its own reference and the caller keeps its own: a fresh object goes from
    // 1 to 2. Callers that want the parent to be the only owner unref afterwards.
    object_ref(child);
    child->parent = obj;
}

// Link properties.

extern "C" void link_property_get(Object *obj, Visitor *v, void *opaque, const char *name,
                                  Error **errp)
{
    Object **child = static_cast<Object **>(opaque);
    char *path = *child ? object_get_canonical_path(*child) : g_strdup("");
    visit_type_str(v, &path, name, errp);
    g_free(path);
}

// Points the link at the object named by the visited path, or clears it when the path is empty. If
// the path cannot be resolved, an error is set and the old link stays.
extern "C" void link_property_set(Object *obj, Visitor *v, void *opaque, const char *name,
                                  Error **errp)
{
    Object **child = static_cast<Object **>(opaque);
    const char *type = object_property_get_type(obj, name, nullptr);
    Error *local_err = nullptr;
    char *path = nullptr;
    visit_type_str(v, &path, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return;
    }

    // The old target stays linked until the new one has resolved.
    Object *target = nullptr;
    if (path != nullptr && path[0] != '\0' && type != nullptr) {
        size_t len = strlen(type);
        // Cuts the target type out of the property type: for "link<foo>" the length is 9, so 9 - 6
        // = 3 characters from offset 5 give "foo".
        char *target_type = g_strndup(type + 5, len >= 6 ? len - 6 : 0);
        bool ambiguous = false;
        target = object_resolve_path_type(path, target_type, &ambiguous);
        if (ambiguous) {
            error_set(errp, GenericError, "Path '%s' does not uniquely identify an object", path);
        } else if (target == nullptr) {
            // A second lookup without the specific type tells an object of the wrong type from a
            // path that matches nothing, so the error can say which it was.
            Object *any = object_resolve_path_type(path, TYPE_OBJECT, &ambiguous);
            if (any != nullptr || ambiguous)
                error_set(errp, GenericError, "Invalid parameter type for '%s', expected: %s",
                          name, target_type);
            else
                error_set(errp, DeviceNotFound, "Device '%s' not found", path);
        }
        g_free(target_type);
        if (target == nullptr) {
            g_free(path);
            return;
        }
        // The new target is referenced before the old one is released. Setting the same target
        // again therefore goes up and back down, and cannot destroy it on the way.
        object_ref(target);
    }
    g_free(path);

    // The slot is updated before the unref, so code that runs while the old target is finalised
    // already sees the new link.
    Object *old_target = *child;
    *child = target;
    if (old_target != nullptr)
        object_unref(old_target);
}

// child is the address of the caller's slot, not an object. It is read on each get, set and path
// step, so it must stay valid as long as the property exists.
extern "C" void object_property_add_link(Object *obj, const char *name, const char *type,
                                         Object **child, Error **errp)
{
    char *full_type = g_strdup_printf("link<%s>", type);
    object_property_add(obj, name, full_type, link_property_get, link_property_set, nullptr,
                        child, errp);
    g_free(full_type);
}

// The tree and paths.

extern "C" Object *object_get_root(void)
{
    static Object *root;
    // Created on first use, so the container type must be registered by then. Callers borrow the
    // pointer and get no reference.
    if (root == nullptr)
        root = object_new(TYPE_CONTAINER);
    return root;
}

// Builds the path from the object upwards by putting each child property's name in front. For b
// inside a under the root, path goes from "b" to "a/b", and the result is "/a/b". The caller frees
// it with g_free.
extern "C" char *object_get_canonical_path(Object *obj)
{
    Object *root = object_get_root();
    char *path = nullptr;

    while (obj != root) {
        // Reaching an object without a parent before the root means it is outside the tree and has
        // no canonical path.
        zorv_assert(obj->parent != NULL);
        ObjectProperty *prop = nullptr;
        for (ObjectProperty *p = obj->parent->properties.first; p != nullptr; p = p->next) {
            if (property_is_child(p) && p->opaque == obj) {
                prop = p;
                break;
            }
        }
        zorv_assert(prop != NULL);

        char *newpath = path ? g_strdup_printf("%s/%s", prop->name, path) : g_strdup(prop->name);
        g_free(path);
        path = newpath;
        obj = obj->parent;
    }

    char *newpath = g_strdup_printf("/%s", path ? path : "");
    g_free(path);
    return newpath;
}

// Takes one path step through a child or a link; a property of another kind gives null, as does a
// link that is not set. The result is borrowed, without a new reference.
extern "C" Object *object_resolve_child(Object *parent, const char *part)
{
    ObjectProperty *prop = object_property_find(parent, part, nullptr);
    if (prop == nullptr)
        return nullptr;
    if (property_is_link(prop))
        return *static_cast<Object **>(prop->opaque);
    if (property_is_child(prop))
        return static_cast<Object *>(prop->opaque);
    return nullptr;
}

namespace {

// Follows the parts (empty ones skipped) from parent; the end must cast.
Object *object_resolve_abs_path(Object *parent, char **parts, const char *type_name)
{
    Object *obj = parent;
    for (; *parts != nullptr && obj != nullptr; parts++) {
        if (**parts != '\0')
            obj = object_resolve_child(obj, *parts);
    }
    if (obj == nullptr)
        return nullptr;
    return object_dynamic_cast(obj, type_name);
}

// Searches the subtree of parent for the one place where the parts match.
// Ambiguity is carried on *ambiguous (never null) through every level, so an
// outer level cannot report a third match as unique.
Object *object_resolve_partial_path(Object *parent, char **parts, const char *type_name,
                                    bool *ambiguous)
{
    // The parts are first tried from this object itself. A match here counts together with those
    // found deeper down.
    Object *obj = object_resolve_abs_path(parent, parts, type_name);
    for (ObjectProperty *prop = parent->properties.first; prop != nullptr; prop = prop->next) {
        // The search goes down through children only, so links that form a cycle cannot make it
        // endless. A link can still be followed as one of the parts.
        if (!property_is_child(prop))
            continue;
        Object *found = object_resolve_partial_path(static_cast<Object *>(prop->opaque), parts,
                                                    type_name, ambiguous);
        if (found != nullptr) {
            // Two matches are ambiguous even if both lead to the same object, for example once as
            // a child and once through a link. With /a/b and /c/b, the path "b" is ambiguous.
            if (obj != nullptr) {
                *ambiguous = true;
                return nullptr;
            }
            obj = found;
        }
        // A null result may mean ambiguity deeper down, so the flag is checked before the next
        // child is searched.
        if (*ambiguous)
            return nullptr;
    }
    return obj;
}

} // namespace

extern "C" Object *object_resolve_path_type(const char *path, const char *type_name,
                                            bool *ambiguous)
{
    char **parts = g_strsplit(path, "/", 0);
    Object *obj;

    // Splitting an empty path gives no parts; the result is then the root, with no check against
    // type_name.
    if (parts == nullptr || parts[0] == nullptr) {
        obj = object_get_root();
    } else if (parts[0][0] == '\0') {
        // A leading "/" makes the first part empty. It is skipped, and the rest must match step by
        // step from the root.
        obj = object_resolve_abs_path(object_get_root(), parts + 1, type_name);
    } else {
        bool found_ambiguous = false;
        obj = object_resolve_partial_path(object_get_root(), parts, type_name, &found_ambiguous);
        // Written for relative paths only, so a caller must set its flag to false before the call.
        if (ambiguous != nullptr)
            *ambiguous = found_ambiguous;
    }

    g_strfreev(parts);
    return obj;
}

extern "C" Object *object_resolve_path(const char *path, bool *ambiguous)
{
    return object_resolve_path_type(path, TYPE_OBJECT, ambiguous);
}

// The "container" type.

extern "C" void container_type_register(void)
{
    TypeInfo container_info{};
    container_info.name = TYPE_CONTAINER;
    container_info.parent = TYPE_OBJECT;
    // A container adds no fields of its own; it serves as a plain node for child properties.
    container_info.instance_size = sizeof(Object);
    type_register_static(&container_info);
}

__attribute__((constructor(202))) static void container_type_ctor(void)
{
    // Constructors run before main, so this one only hands over the callback and leaves the type
    // registration to the init registry.
    register_init_callback(container_type_register, INIT_KIND_TYPES);
}
