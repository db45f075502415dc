// Typed access to object properties: read and write a property as a
// structured value, as a string, boolean or integer, as text, or as a link
// given by its target object. Every getter reports failure through errp; the
// typed getters then return null, false or -1, so a caller tells a real -1
// from an error only by its error slot.
#pragma once

#include <cstdint>

#include "util/error.h"
#include "zobject/zobject.h"
#include "zom/object.h"

extern "C" {

// Sets the property from a value tree (the value is borrowed).
void object_property_set_zobject(Object *obj, ZObject *value, const char *name, Error **errp);
// The property as a value tree with a new reference, or null.
ZObject *object_property_get_zobject(Object *obj, const char *name, Error **errp);

void object_property_set_str(Object *obj, const char *value, const char *name, Error **errp);
// A new copy of the property's text (the caller frees it with g_free), or null.
char *object_property_get_str(Object *obj, const char *name, Error **errp);
void object_property_set_bool(Object *obj, bool value, const char *name, Error **errp);
bool object_property_get_bool(Object *obj, const char *name, Error **errp);
void object_property_set_int(Object *obj, int64_t value, const char *name, Error **errp);
int64_t object_property_get_int(Object *obj, const char *name, Error **errp);

// Sets the property from text through the string input visitor.
void object_property_parse(Object *obj, const char *string, const char *name, Error **errp);
// The property printed as text (the caller frees it with g_free), or null.
char *object_property_print(Object *obj, const char *name, Error **errp);

// Sets the property to the target's canonical path; a null target sets the
// empty path, which empties a link.
void object_property_set_link(Object *obj, Object *value, const char *name, Error **errp);
// The object named by the property's path; null for an empty path, and null
// with a DeviceNotFound error when the path names nothing.
Object *object_property_get_link(Object *obj, const char *name, Error **errp);
}
