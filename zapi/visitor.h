// Visitors: one typed value is walked member by member through a fixed table
// of 23 operations; the concrete visitor decides what the walk does (read,
// write or free). Everything drives a visitor through the visit_* wrappers,
// never through the slots: the wrappers skip all work once an error is set,
// skip empty optional slots, and give the sized integers a fallback through
// type_int with a range check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/error.h"

extern "C" {

// Node of every generated list: the element (for the schema's lists a pointer
// to the element record), then the next node.
struct VisitListNode {
    void *value;
    VisitListNode *next;
};

// A concrete visitor begins with this table and keeps its own state behind it.
// Slots 0-9 are mandatory; slots 10-22 may be null.
struct Visitor {
    void (*start_struct)(Visitor *v, void **obj, const char *kind, const char *name, size_t size,
                         Error **errp);
    void (*end_struct)(Visitor *v, Error **errp);
    void (*start_list)(Visitor *v, const char *name, Error **errp);
    VisitListNode *(*next_list)(Visitor *v, VisitListNode **list, Error **errp);
    void (*end_list)(Visitor *v, Error **errp);
    void (*type_enum)(Visitor *v, int *obj, const char *const strings[], const char *kind,
                      const char *name, Error **errp);
    void (*type_int)(Visitor *v, int64_t *obj, const char *name, Error **errp);
    void (*type_bool)(Visitor *v, bool *obj, const char *name, Error **errp);
    void (*type_str)(Visitor *v, char **obj, const char *name, Error **errp);
    void (*type_number)(Visitor *v, double *obj, const char *name, Error **errp);

    void (*start_optional)(Visitor *v, bool *present, const char *name, Error **errp);
    void (*end_optional)(Visitor *v, Error **errp);
    void (*start_group)(Visitor *v, void *a, void *b, void *c, Error **errp);
    void (*end_group)(Visitor *v, Error **errp);

    void (*type_uint8)(Visitor *v, uint8_t *obj, const char *name, Error **errp);
    void (*type_uint16)(Visitor *v, uint16_t *obj, const char *name, Error **errp);
    void (*type_uint32)(Visitor *v, uint32_t *obj, const char *name, Error **errp);
    void (*type_uint64)(Visitor *v, uint64_t *obj, const char *name, Error **errp);
    void (*type_int8)(Visitor *v, int8_t *obj, const char *name, Error **errp);
    void (*type_int16)(Visitor *v, int16_t *obj, const char *name, Error **errp);
    void (*type_int32)(Visitor *v, int32_t *obj, const char *name, Error **errp);
    void (*type_int64)(Visitor *v, int64_t *obj, const char *name, Error **errp);
    void (*type_size)(Visitor *v, uint64_t *obj, const char *name, Error **errp);
};

void visit_start_struct(Visitor *v, void **obj, const char *kind, const char *name, size_t size,
                        Error **errp);
// Must be called with no error set (use a fresh error variable).
void visit_end_struct(Visitor *v, Error **errp);
void visit_start_list(Visitor *v, const char *name, Error **errp);
VisitListNode *visit_next_list(Visitor *v, VisitListNode **list, Error **errp);
// Must be called with no error set (use a fresh error variable).
void visit_end_list(Visitor *v, Error **errp);
void visit_start_optional(Visitor *v, bool *present, const char *name, Error **errp);
void visit_end_optional(Visitor *v, Error **errp);
void visit_start_group(Visitor *v, void *a, void *b, void *c, Error **errp);
void visit_end_group(Visitor *v, Error **errp);
void visit_type_enum(Visitor *v, int *obj, const char *const strings[], const char *kind,
                     const char *name, Error **errp);
void visit_type_int(Visitor *v, int64_t *obj, const char *name, Error **errp);
void visit_type_uint8(Visitor *v, uint8_t *obj, const char *name, Error **errp);
void visit_type_uint16(Visitor *v, uint16_t *obj, const char *name, Error **errp);
void visit_type_uint32(Visitor *v, uint32_t *obj, const char *name, Error **errp);
void visit_type_uint64(Visitor *v, uint64_t *obj, const char *name, Error **errp);
void visit_type_int8(Visitor *v, int8_t *obj, const char *name, Error **errp);
void visit_type_int16(Visitor *v, int16_t *obj, const char *name, Error **errp);
void visit_type_int32(Visitor *v, int32_t *obj, const char *name, Error **errp);
void visit_type_int64(Visitor *v, int64_t *obj, const char *name, Error **errp);
void visit_type_size(Visitor *v, uint64_t *obj, const char *name, Error **errp);
void visit_type_bool(Visitor *v, bool *obj, const char *name, Error **errp);
void visit_type_str(Visitor *v, char **obj, const char *name, Error **errp);
void visit_type_number(Visitor *v, double *obj, const char *name, Error **errp);

// The type_enum operation of every input-side visitor: reads a name and
// stores its index in the null-ended lookup table.
void input_type_enum(Visitor *v, int *obj, const char *const strings[], const char *kind,
                     const char *name, Error **errp);
// The type_enum operation of every output-side visitor: visits the value's
// name from the lookup table.
void output_type_enum(Visitor *v, int *obj, const char *const strings[], const char *kind,
                      const char *name, Error **errp);
}
