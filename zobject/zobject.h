// Structured values: reference-counted, dynamically typed values (integer,
// string, dictionary, list, float, boolean, error). Every value begins with a
// ZObject header; its kind descriptor names the kind and frees the value when
// the last reference goes.
//
// Ownership: a function that makes a value returns it with one reference owned
// by the caller; put and append operations take over the caller's reference;
// get and peek operations lend a value without a new reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/zorv-assert.h"

extern "C" {

// Kind codes; 0 belongs to no kind.
enum {
    ZTYPE_NONE = 0,
    ZTYPE_ZINT = 1,
    ZTYPE_ZSTRING = 2,
    ZTYPE_ZDICT = 3,
    ZTYPE_ZLIST = 4,
    ZTYPE_ZFLOAT = 5,
    ZTYPE_ZBOOL = 6,
    ZTYPE_ZERROR = 7,
};

struct ZObject;

struct ZObjectType {
    int32_t code;
    void (*destroy)(ZObject *obj);
};

struct ZObject {
    const ZObjectType *type;
    uint64_t refcnt;
};

struct ZInt {
    ZObject base;
    int64_t value;
};

struct ZFloat {
    ZObject base;
    double value;
};

struct ZBool {
    ZObject base;
    int32_t value;
};

// The buffer holds capacity + 1 bytes and is always NUL-terminated.
struct ZString {
    ZObject base;
    char *string;
    uint64_t length;
    uint64_t capacity;
};

struct ZListEntry {
    ZObject *value;
    ZListEntry *next;
    ZListEntry **prev;
};

// last points at the last element's next field, or at first when empty.
struct ZList {
    ZObject base;
    ZListEntry *first;
    ZListEntry **last;
};

static inline void zobject_incref(ZObject *obj)
{
    if (obj)
        obj->refcnt++;
}

static inline void zobject_decref(ZObject *obj)
{
    if (obj && --obj->refcnt == 0) {
        zorv_assert(obj->type != ((void *)0));
        zorv_assert(obj->type->destroy != ((void *)0));
        obj->type->destroy(obj);
    }
}

static inline int32_t zobject_type(const ZObject *obj)
{
    zorv_assert(obj->type != ((void *)0));
    return obj->type->code;
}

// Shorthands for the header of any kind record.
#define ZOBJECT(obj) (&(obj)->base)
#define ZINCREF(obj) zobject_incref(ZOBJECT(obj))
#define ZDECREF(obj) zobject_decref((obj) ? ZOBJECT(obj) : nullptr)

// Kind casts: the same pointer when the kind matches, else null.
ZInt *zobject_to_zint(ZObject *obj);
ZString *zobject_to_zstring(ZObject *obj);
struct ZDict *zobject_to_zdict(ZObject *obj);
ZList *zobject_to_zlist(ZObject *obj);
ZFloat *zobject_to_zfloat(ZObject *obj);
ZBool *zobject_to_zbool(ZObject *obj);

ZInt *zint_from_int(int64_t value);
int64_t zint_get_int(const ZInt *zi);
void zint_destroy_obj(ZObject *obj);

ZFloat *zfloat_from_double(double value);
double zfloat_get_double(const ZFloat *zf);
void zfloat_destroy_obj(ZObject *obj);

ZBool *zbool_from_int(int value);
int zbool_get_int(const ZBool *zb);
void zbool_destroy_obj(ZObject *obj);

ZString *zstring_new(void);
ZString *zstring_from_str(const char *str);
// Bytes start to end inclusive; positions are clamped to the string.
ZString *zstring_from_substr(const char *str, int start, int end);
void zstring_capacity_increase(ZString *zs, size_t n);
void zstring_append(ZString *zs, const char *str);
void zstring_append_chr(ZString *zs, int c);
void zstring_append_int(ZString *zs, int64_t value);
const char *zstring_get_str(const ZString *zs);
void zstring_destroy_obj(ZObject *obj);

ZList *zlist_new(void);
void zlist_append_obj(ZList *zl, ZObject *obj);
ZList *zlist_copy(ZList *src);
void zlist_iter(const ZList *zl, void (*fn)(ZObject *obj, void *opaque), void *opaque);
ZObject *zlist_pop(ZList *zl);
ZObject *zlist_peek(ZList *zl);
int zlist_empty(const ZList *zl);
size_t zlist_size(const ZList *zl);
void zlist_destroy_obj(ZObject *obj);

#define zlist_append(zl, obj) zlist_append_obj(zl, ZOBJECT(obj))
}
