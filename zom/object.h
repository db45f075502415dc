// The object model: named types with single inheritance, class records that
// hold per-type operations, interfaces, and instances with named properties
// tied into a tree under one root.
//
// Types are described by TypeInfo records, registered by name at start-up and
// turned into classes the first time they are used. A class record begins with
// an ObjectClass; a subclass's record begins with a bytewise copy of its
// parent's, so class operations are plain function-pointer fields that a
// class_init overwrites. An instance record begins with an Object.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glib.h>

#include "util/error.h"
#include "zapi/visitor.h"

extern "C" {

struct Object;
struct ObjectClass;
struct RegisteredType;

#define TYPE_OBJECT "object"
#define TYPE_INTERFACE "interface"
#define TYPE_CONTAINER "container"

// Room for declared interface names in a RegisteredType.
enum { MAX_INTERFACES = 32 };

struct InterfaceInfo {
    const char *type;
};

// A caller's description of a type; everything the registry keeps is copied.
struct TypeInfo {
    const char *name;
    const char *parent; // null only for root types
    size_t instance_size; // 0: inherited
    void (*instance_init)(Object *obj);
    void (*instance_finalize)(Object *obj);
    bool abstract;
    size_t class_size; // 0: inherited
    void (*class_init)(ObjectClass *klass, void *data);
    void (*class_base_init)(ObjectClass *klass, void *data);
    void (*class_finalize)(ObjectClass *klass, void *data); // kept, never called
    void *class_data;
    const InterfaceInfo *interfaces; // ended by a null name; may be null
};

// The registry's record of one type; never freed.
struct RegisteredType {
    char *name;
    size_t class_size;
    size_t instance_size;
    void (*class_init)(ObjectClass *klass, void *data);
    void (*class_base_init)(ObjectClass *klass, void *data);
    void (*class_finalize)(ObjectClass *klass, void *data);
    void *class_data;
    void (*instance_init)(Object *obj);
    void (*instance_finalize)(Object *obj);
    bool abstract;
    char *parent;
    RegisteredType *parent_type; // filled on first use
    ObjectClass *klass;          // null until the type is initialised
    uint32_t num_interfaces;
    char *interfaces[MAX_INTERFACES];
};

// Header of every class record.
struct ObjectClass {
    RegisteredType *type;
    GSList *interfaces; // InterfaceClass records, in order of creation
};

struct InterfaceClass {
    ObjectClass parent_class;
    ObjectClass *concrete_class; // the class that implements the interface
};

extern RegisteredType *type_interface;

RegisteredType *type_register_static(const TypeInfo *info);
RegisteredType *type_register(const TypeInfo *info);
RegisteredType *type_register_internal(const TypeInfo *info);
RegisteredType *type_lookup(const char *name);
RegisteredType *type_get_parent(RegisteredType *type);
int type_is_ancestor(RegisteredType *type, RegisteredType *target_type);
void type_initialize(RegisteredType *type);

ObjectClass *object_class_by_name(const char *name);
const char *object_class_get_name(ObjectClass *klass);
ObjectClass *object_class_get_parent(ObjectClass *klass);
// The class itself, or the one interface class, that is an instance of the
// type; null otherwise, also for a type name that is not registered.
ObjectClass *object_class_dynamic_cast(ObjectClass *klass, const char *type_name);
// As above; a failure prints a message and aborts.
ObjectClass *object_class_dynamic_cast_assert(ObjectClass *klass, const char *type_name);
void object_class_foreach(void (*fn)(ObjectClass *klass, void *opaque), const char *implements_type,
                          bool include_abstract, void *opaque);
// A new list of the selected classes (free the list, not the classes).
GSList *object_class_get_list(const char *implements_type, bool include_abstract);

// Start-up callback registering "interface" and "object".
void object_base_types_register(void);

// Objects.

typedef void ObjectPropertyAccessor(Object *obj, Visitor *v, void *opaque, const char *name,
                                    Error **errp);
typedef void ObjectPropertyRelease(Object *obj, const char *name, void *opaque);

struct ObjectProperty {
    char *name;
    char *type; // "string", "child<T>", "link<T>" or any caller's string
    ObjectPropertyAccessor *get;
    ObjectPropertyAccessor *set;
    ObjectPropertyRelease *release;
    void *opaque;
    ObjectProperty *next;
    ObjectProperty **prev_next; // address of the previous record's next (or of first)
};

struct ObjectPropertyList {
    ObjectProperty *first;
    ObjectProperty **last; // address of the last record's next (or of first)
};

// Header of every instance.
struct Object {
    ObjectClass *klass;
    ObjectPropertyList properties;
    uint32_t ref;
    Object *parent;
    // Frees the instance memory when the last reference goes; set only for
    // objects from object_new, so caller-provided memory is never freed.
    void (*free)(void *memory);
};

Object *object_new(const char *type_name);
Object *object_new_with_type(RegisteredType *type);
void object_initialize(void *data, const char *type_name);
void object_initialize_with_type(void *data, RegisteredType *type);
void object_ref(Object *obj);
// Drops a reference; the last one finalises the object, and frees it when it
// came from object_new.
void object_unref(Object *obj);
void object_delete(Object *obj);
void object_unparent(Object *obj);
ObjectClass *object_get_class(Object *obj);
const char *object_get_type_name(Object *obj);
Object *object_dynamic_cast(Object *obj, const char *type_name);
Object *object_dynamic_cast_assert(Object *obj, const char *type_name);

// The instance init of "object": adds the "type" property.
void object_instance_init(Object *obj);

// Properties.

void object_property_add(Object *obj, const char *name, const char *type,
                         ObjectPropertyAccessor *get, ObjectPropertyAccessor *set,
                         ObjectPropertyRelease *release, void *opaque, Error **errp);
ObjectProperty *object_property_find(Object *obj, const char *name, Error **errp);
void object_property_del(Object *obj, const char *name, Error **errp);
void object_property_get(Object *obj, Visitor *v, const char *name, Error **errp);
void object_property_set(Object *obj, Visitor *v, const char *name, Error **errp);
const char *object_property_get_type(Object *obj, const char *name, Error **errp);
int object_child_foreach(Object *obj, int (*fn)(Object *child, void *opaque), void *opaque);

// The opaque of a "string" property.
struct StringProperty {
    char *(*get)(Object *obj, Error **errp);
    void (*set)(Object *obj, const char *value, Error **errp);
};

void object_property_add_str(Object *obj, const char *name, char *(*get)(Object *, Error **),
                             void (*set)(Object *, const char *, Error **), Error **errp);
void object_property_add_child(Object *obj, const char *name, Object *child, Error **errp);
void object_property_add_link(Object *obj, const char *name, const char *type, Object **child,
                              Error **errp);

// The tree and paths.

Object *object_get_root(void);
char *object_get_canonical_path(Object *obj);
Object *object_resolve_path_type(const char *path, const char *type_name, bool *ambiguous);
Object *object_resolve_path(const char *path, bool *ambiguous);
Object *object_resolve_child(Object *parent, const char *part);
// The object at an absolute path, creating missing containers.
Object *container_get(Object *root, const char *path);

// Start-up callback registering "container".
void container_type_register(void);
}
