// Typed property access over the ZMP and string visitors.
#include "zom/property-access.h"

#include <glib.h>

#include "zapi/string-visitors.h"
#include "zapi/zmp-input-visitor.h"
#include "zapi/zmp-output-visitor.h"

extern "C" {

// Moves property values between C types and the visitors that property accessors work on. The
// typed setters wrap a value in a counted value object and hand it to object_property_set_zobject;
// the typed getters go through property_get_kind, which fetches a value object and checks its kind
// before it is unwrapped. Parsing and printing use the string visitors instead. A link travels as
// a string property holding the target's path, so its setter and getter build on the string pair.
void object_property_set_zobject(Object *obj, ZObject *value, const char *name, Error **errp)
{
    ZmpInputVisitor *mi = zmp_input_visitor_new(value);
    object_property_set(obj, zmp_input_get_visitor(mi), name, errp);
    zmp_input_visitor_cleanup(mi);
}

ZObject *object_property_get_zobject(Object *obj, const char *name, Error **errp)
{
    ZObject *ret = nullptr;
    // The failure is caught locally because errp may be null, and the result must be taken only if
    // the get succeeded.
    Error *local_err = nullptr;
    ZmpOutputVisitor *mo = zmp_output_visitor_new();
    object_property_get(obj, zmp_output_get_visitor(mo), name, &local_err);
    if (local_err == nullptr)
        ret = zmp_output_get_zobject(mo);
    error_propagate(errp, local_err);
    zmp_output_visitor_cleanup(mo);
    return ret;
}

void object_property_set_str(Object *obj, const char *value, const char *name, Error **errp)
{
    ZString *zs = zstring_from_str(value);
    object_property_set_zobject(obj, ZOBJECT(zs), name, errp);
    // Setting only borrows the value, so the reference created above is dropped here whether or
    // not the set succeeded.
    ZDECREF(zs);
}

void object_property_set_bool(Object *obj, bool value, const char *name, Error **errp)
{
    ZBool *zb = zbool_from_int(value);
    object_property_set_zobject(obj, ZOBJECT(zb), name, errp);
    ZDECREF(zb);
}

void object_property_set_int(Object *obj, int64_t value, const char *name, Error **errp)
{
    ZInt *zi = zint_from_int(value);
    object_property_set_zobject(obj, ZOBJECT(zi), name, errp);
    ZDECREF(zi);
}

// The property's value for a typed getter: null when the get failed or gave
// nothing; a value of another kind is released and reported as such.
static ZObject *property_get_kind(Object *obj, const char *name, int32_t kind,
                                  const char *expected, Error **errp)
{
    Error *local_err = nullptr;
    ZObject *value = object_property_get_zobject(obj, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return nullptr;
    }
    // A null value has no type to ask for, so it skips the check and goes back to the caller as
    // null.
    if (value != nullptr && zobject_type(value) != kind) {
        zobject_decref(value);
        error_set(errp, GenericError, "Invalid parameter type for '%s', expected: %s", name,
                  expected);
        return nullptr;
    }
    return value;
}

char *object_property_get_str(Object *obj, const char *name, Error **errp)
{
    ZObject *value = property_get_kind(obj, name, ZTYPE_ZSTRING, "string", errp);
    if (value == nullptr)
        return nullptr;
    // The text is copied while the value is still held, since dropping the reference may free the
    // string inside it.
    char *text = g_strdup(zstring_get_str(zobject_to_zstring(value)));
    zobject_decref(value);
    return text;
}

bool object_property_get_bool(Object *obj, const char *name, Error **errp)
{
    ZObject *value = property_get_kind(obj, name, ZTYPE_ZBOOL, "boolean", errp);
    if (value == nullptr)
        return false;
    bool result = zbool_get_int(zobject_to_zbool(value)) != 0;
    zobject_decref(value);
    return result;
}

int64_t object_property_get_int(Object *obj, const char *name, Error **errp)
{
    ZObject *value = property_get_kind(obj, name, ZTYPE_ZINT, "int", errp);
    if (value == nullptr)
        return -1;
    int64_t result = zint_get_int(zobject_to_zint(value));
    zobject_decref(value);
    return result;
}

void object_property_parse(Object *obj, const char *string, const char *name, Error **errp)
{
    StringInputVisitor *si = string_input_visitor_new(string);
    object_property_set(obj, string_input_get_visitor(si), name, errp);
    string_input_visitor_cleanup(si);
}

char *object_property_print(Object *obj, const char *name, Error **errp)
{
    Error *local_err = nullptr;
    StringOutputVisitor *so = string_output_visitor_new();
    object_property_get(obj, string_output_get_visitor(so), name, &local_err);
    // The text is collected even after a failed get, then freed below, so a caller never receives
    // partial output along with an error.
    char *text = string_output_get_string(so);
    string_output_visitor_cleanup(so);
    if (local_err != nullptr) {
        g_free(text);
        text = nullptr;
    }
    error_propagate(errp, local_err);
    return text;
}

void object_property_set_link(Object *obj, Object *value, const char *name, Error **errp)
{
    // Both branches yield a heap string, so the single g_free below serves either case.
    char *path = value != nullptr ? object_get_canonical_path(value) : g_strdup("");
    object_property_set_str(obj, path, name, errp);
    g_free(path);
}

Object *object_property_get_link(Object *obj, const char *name, Error **errp)
{
    char *path = object_property_get_str(obj, name, errp);
    Object *target = nullptr;
    // A null path means the string getter has already reported its error; an empty one is an unset
    // link and gives null without an error.
    if (path != nullptr && *path != '\0') {
        target = object_resolve_path(path, nullptr);
        if (target == nullptr)
            error_set(errp, DeviceNotFound, "Device '%s' not found", path);
    }
    // Freed only here because the error message above still uses the path.
    g_free(path);
    return target;
}
}
