// Shared pieces of the object-model tests: the start-up type registration
// (run once per test binary) and a visitor that carries one string.
#pragma once

#include <string>

#include "util/init-registry.h"
#include "zom/object.h"

inline void zom_register_start_up_types()
{
    static bool done = false;
    if (!done) {
        run_init_callbacks(INIT_KIND_TYPES);
        done = true;
    }
}

// type_str reads `text` into the visited slot (input side) or records the
// visited string into `text` (output side).
struct StringVisitor {
    Visitor visitor{};
    bool input;
    std::string text;

    explicit StringVisitor(bool is_input, std::string value = "") : input(is_input), text(value)
    {
        visitor.type_str = [](Visitor *v, char **obj, const char *, Error **) {
            auto *self = reinterpret_cast<StringVisitor *>(v);
            if (self->input)
                *obj = g_strdup(self->text.c_str());
            else
                self->text = *obj;
        };
    }
};

// Reads a property as a string; "" with the error message in *error_text.
inline std::string property_get_string(Object *obj, const char *name,
                                       std::string *error_text = nullptr)
{
    StringVisitor out(false);
    Error *err = nullptr;
    object_property_get(obj, &out.visitor, name, &err);
    if (error_text != nullptr)
        *error_text = err ? error_get_message(err) : "";
    error_free(err);
    return out.text;
}

// Sets a property from a string; returns the error message ("" on success).
inline std::string property_set_string(Object *obj, const char *name, const std::string &value,
                                       ErrorClass *error_class = nullptr)
{
    StringVisitor in(true, value);
    Error *err = nullptr;
    object_property_set(obj, &in.visitor, name, &err);
    std::string message = err ? error_get_message(err) : "";
    if (err != nullptr && error_class != nullptr)
        *error_class = error_get_class(err);
    error_free(err);
    return message;
}
