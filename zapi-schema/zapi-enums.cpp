// Schema enumeration tables and visitors.
#include "zapi-schema/zapi-enums.h"


extern "C" {

// ErrorClass has a visitor of its own because it isn't in ZAPI_SCHEMA_ENUMS.
void visit_type_ErrorClass(Visitor *v, ErrorClass *obj, const char *name, Error **errp)
{
    visit_type_enum(v, reinterpret_cast<int *>(obj), ErrorClass_lookup, "ErrorClass", name, errp);
}

// The null adds one entry, so NewImageMode with 2 names has 3. The assertion catches a name too
// few or too many, but not names in a different order from the constants. The cast needs an
// enumeration to have the size of int.
#define ZAPI_DEFINE_ENUM(type, prefix, ...)                                                       \
    const char *const type##_lookup[] = {__VA_ARGS__, nullptr};                                   \
    static_assert(sizeof(type##_lookup) / sizeof(type##_lookup[0]) == prefix##_MAX + 1,           \
                  "names and constants of " #type " differ in number");                           \
    void visit_type_##type(Visitor *v, type *obj, const char *name, Error **errp)                 \
    {                                                                                             \
        visit_type_enum(v, reinterpret_cast<int *>(obj), type##_lookup, #type, name, errp);       \
    }
ZAPI_SCHEMA_ENUMS(ZAPI_DEFINE_ENUM)
#undef ZAPI_DEFINE_ENUM
}
