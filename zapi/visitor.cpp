// Passes each step of a walk over a record to the matching hook in the Visitor's function table.
// Once errp holds an error, start and value calls do nothing, so a walk can run on without a check
// after each member; the end calls for records and lists instead assert that errp is clear.
// Integer types without a hook of their own fall back on type_int, and enumerations travel as text
// through type_str. The macro comes before the includes because zorv-assert.h otherwise falls back
// on the file path.
#define ZORV_ASSERT_SOURCE "zapi/visitor"
#include "zapi/visitor.h"

#include <cstring>
#include <limits>

#include "util/zorv-assert.h"

// A skipped start leaves *obj unwritten, so the caller must check errp before using the record.
// The hook itself is called without a null test.
extern "C" void visit_start_struct(Visitor *v, void **obj, const char *kind, const char *name,
                                   size_t size, Error **errp)
{
    if (!error_is_set(errp))
        v->start_struct(v, obj, kind, name, size, errp);
}

extern "C" void visit_end_struct(Visitor *v, Error **errp)
{
    // A caller that holds an error must set it aside and pass a clear errp, because end_struct has
    // to run to undo start_struct: in the deallocating visitor it pops the stack and frees the
    // record.
    zorv_assert(!error_is_set(errp));
    v->end_struct(v, errp);
}

extern "C" void visit_start_list(Visitor *v, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->start_list(v, name, errp);
}

extern "C" VisitListNode *visit_next_list(Visitor *v, VisitListNode **list, Error **errp)
{
    // Null also marks the end of a list, so a loop stops either way, and the caller must look at
    // errp to tell the two apart.
    if (error_is_set(errp))
        return nullptr;
    return v->next_list(v, list, errp);
}

extern "C" void visit_end_list(Visitor *v, Error **errp)
{
    zorv_assert(!error_is_set(errp));
    v->end_list(v, errp);
}

extern "C" void visit_start_optional(Visitor *v, bool *present, const char *name, Error **errp)
{
    // Without the hook, or after an error, *present keeps the value the caller gave it, so it must
    // be set beforehand.
    if (!error_is_set(errp) && v->start_optional)
        v->start_optional(v, present, name, errp);
}

extern "C" void visit_end_optional(Visitor *v, Error **errp)
{
    if (!error_is_set(errp) && v->end_optional)
        v->end_optional(v, errp);
}

extern "C" void visit_start_group(Visitor *v, void *a, void *b, void *c, Error **errp)
{
    if (!error_is_set(errp) && v->start_group)
        v->start_group(v, a, b, c, errp);
}

extern "C" void visit_end_group(Visitor *v, Error **errp)
{
    if (!error_is_set(errp) && v->end_group)
        v->end_group(v, errp);
}

extern "C" void visit_type_enum(Visitor *v, int *obj, const char *const strings[],
                                const char *kind, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->type_enum(v, obj, strings, kind, name, errp);
}

extern "C" void visit_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->type_int(v, obj, name, errp);
}

namespace {

// Visits a sized integer through type_int on a widened copy. The caller's
// variable is written only when type_int succeeded and the result fits; an
// out-of-range result is reported with the C type name.
template <typename T>
void visit_sized_through_int(Visitor *v, T *obj, const char *name, const char *type_name,
                             Error **errp)
{
    // Starting from the current value lets visitors that only print or free leave it alone, pass
    // the range check and store the same number back.
    int64_t value = static_cast<int64_t>(*obj);
    // A separate error shows that type_int failed even when errp is null, so an unread value is
    // not stored.
    Error *local_err = nullptr;
    v->type_int(v, &value, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return;
    }
    // For an unsigned T the cast turns a negative into a huge number, so one comparison covers
    // both ends: for uint8_t, 300 and -1 (as 18446744073709551615) both exceed 255. Signed types
    // need both bounds.
    bool fits;
    if constexpr (std::numeric_limits<T>::is_signed)
        fits = value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
    else
        fits = static_cast<uint64_t>(value) <= std::numeric_limits<T>::max();
    if (!fits) {
        error_set(errp, GenericError, "Parameter '%s' expects %s", name ? name : "null",
                  type_name);
        return;
    }
    *obj = static_cast<T>(value);
}

// type_int on a 64-bit copy, stored back unchecked.
void visit_uint64_through_int(Visitor *v, uint64_t *obj, const char *name, Error **errp)
{
    // The bits survive the trip both ways: 18446744073709551615 reaches type_int as -1 and is
    // stored back unchanged.
    int64_t value = static_cast<int64_t>(*obj);
    Error *local_err = nullptr;
    v->type_int(v, &value, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return;
    }
    *obj = static_cast<uint64_t>(value);
}

} // namespace

// A type_uint8 hook replaces the range check too, so it must keep to its own limits. The type name
// given to the fallback appears only in its error message. The other visits of 32 bits or fewer
// follow the same pattern.
extern "C" void visit_type_uint8(Visitor *v, uint8_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_uint8)
        v->type_uint8(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "uint8_t", errp);
}

extern "C" void visit_type_uint16(Visitor *v, uint16_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_uint16)
        v->type_uint16(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "uint16_t", errp);
}

extern "C" void visit_type_uint32(Visitor *v, uint32_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_uint32)
        v->type_uint32(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "uint32_t", errp);
}

extern "C" void visit_type_uint64(Visitor *v, uint64_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_uint64)
        v->type_uint64(v, obj, name, errp);
    else
        visit_uint64_through_int(v, obj, name, errp);
}

extern "C" void visit_type_int8(Visitor *v, int8_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_int8)
        v->type_int8(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "int8_t", errp);
}

extern "C" void visit_type_int16(Visitor *v, int16_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_int16)
        v->type_int16(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "int16_t", errp);
}

extern "C" void visit_type_int32(Visitor *v, int32_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    if (v->type_int32)
        v->type_int32(v, obj, name, errp);
    else
        visit_sized_through_int(v, obj, name, "int32_t", errp);
}

extern "C" void visit_type_int64(Visitor *v, int64_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    // The fallback needs no copy or range check, since type_int already works on int64_t.
    if (v->type_int64)
        v->type_int64(v, obj, name, errp);
    else
        v->type_int(v, obj, name, errp);
}

extern "C" void visit_type_size(Visitor *v, uint64_t *obj, const char *name, Error **errp)
{
    if (error_is_set(errp))
        return;
    // The most specific hook wins. The options visitor has type_size; the string input visitor has
    // neither hook, so its text goes through parse_type_int, where "4096" is read and "4K" fails.
    if (v->type_size)
        v->type_size(v, obj, name, errp);
    else if (v->type_uint64)
        v->type_uint64(v, obj, name, errp);
    else
        visit_uint64_through_int(v, obj, name, errp);
}

extern "C" void visit_type_bool(Visitor *v, bool *obj, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->type_bool(v, obj, name, errp);
}

extern "C" void visit_type_str(Visitor *v, char **obj, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->type_str(v, obj, name, errp);
}

extern "C" void visit_type_number(Visitor *v, double *obj, const char *name, Error **errp)
{
    if (!error_is_set(errp))
        v->type_number(v, obj, name, errp);
}

extern "C" void output_type_enum(Visitor *v, int *obj, const char *const strings[],
                                 const char *kind, const char *name, Error **errp)
{
    zorv_assert(strings);
    int count = 0;
    // The table carries no length, so its entries are counted up to the null. For NewImageMode
    // count is 2, which makes NEW_IMAGE_MODE_MAX out of range.
    while (strings[count] != nullptr)
        count++;
    int value = *obj;
    if (value < 0 || value >= count) {
        error_set(errp, GenericError, "Invalid parameter '%s'", name ? name : "null");
        return;
    }
    // The output visitor reads the name from the table itself and copies it.
    char *enum_str = const_cast<char *>(strings[value]);
    visit_type_str(v, &enum_str, name, errp);
}

extern "C" void input_type_enum(Visitor *v, int *obj, const char *const strings[],
                                const char *kind, const char *name, Error **errp)
{
    zorv_assert(strings);
    if (error_is_set(errp))
        return;
    // The local error separates a failed read, which gives no text to match, from a name that is
    // not in the table.
    Error *local_err = nullptr;
    char *enum_str = nullptr;
    visit_type_str(v, &enum_str, name, &local_err);
    if (local_err != nullptr) {
        error_propagate(errp, local_err);
        return;
    }
    // The first exact match gives the value: "absolute-paths" yields 1 for NewImageMode. The null
    // test covers a visitor that sets neither a text nor an error.
    for (int value = 0; enum_str != nullptr && strings[value] != nullptr; value++) {
        if (strcmp(strings[value], enum_str) == 0) {
            *obj = value;
            g_free(enum_str);
            return;
        }
    }
    // The message quotes the text that was read, not the member's name, so the text is freed only
    // afterwards. *obj keeps its old value.
    error_set(errp, GenericError, "Invalid parameter '%s'", enum_str ? enum_str : "null");
    g_free(enum_str);
}
