#define ZORV_ASSERT_SOURCE "zom/container"
#include "util/zorv-assert.h"
#include "zom/object.h"

extern "C" Object *container_get(Object *root, const char *path)
{
    char **parts = g_strsplit(path, "/", 0);
    zorv_assert(parts != ((void *)0) && parts[0] != ((void *)0) && !parts[0][0]);

    Object *obj = root;
    // Empty parts ("/a//b", a trailing "/") are skipped, as path resolution does.
    for (int i = 1; parts[i] != nullptr; i++) {
        if (parts[i][0] == '\0')
            continue;
        Object *child = object_resolve_child(obj, parts[i]);
        if (child == nullptr) {
            child = object_new(TYPE_CONTAINER);
            object_property_add_child(obj, parts[i], child, nullptr);
            object_unref(child); // the parent's child property holds it now
        }
        obj = child;
    }

    g_strfreev(parts);
    return obj;
}
