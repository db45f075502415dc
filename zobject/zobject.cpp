// The scalar kinds, strings and lists of the structured values.
#include "zobject/zobject.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <glib.h>

#include "zobject/zdict.h"

// Each descriptor pairs a kind code with its destroy function. zobject_alloc stores the
// descriptor's address in the new value's header, the casts compare its code, and zobject_decref
// calls its destroy when the count reaches zero. A value points at its descriptor for its whole
// life, so these are static.
static const ZObjectType zint_type = {ZTYPE_ZINT, zint_destroy_obj};
static const ZObjectType zfloat_type = {ZTYPE_ZFLOAT, zfloat_destroy_obj};
static const ZObjectType zbool_type = {ZTYPE_ZBOOL, zbool_destroy_obj};
static const ZObjectType zstring_type = {ZTYPE_ZSTRING, zstring_destroy_obj};
static const ZObjectType zlist_type = {ZTYPE_ZLIST, zlist_destroy_obj};

// T must have its ZObject header as a member named base. The count of 1 is the caller's reference,
// and the other fields start zeroed.
template <typename T> static T *zobject_alloc(const ZObjectType *type)
{
    T *obj = g_new0(T, 1);
    obj->base.type = type;
    obj->base.refcnt = 1;
    return obj;
}

template <typename T> static T *zobject_cast(ZObject *obj, int32_t code)
{
    zorv_assert(obj != ((void *)0));
    // The header is the first member of each kind record, so a pointer to it is also a pointer to
    // the record.
    return zobject_type(obj) == code ? reinterpret_cast<T *>(obj) : nullptr;
}

extern "C" {

ZInt *zobject_to_zint(ZObject *obj) { return zobject_cast<ZInt>(obj, ZTYPE_ZINT); }
ZString *zobject_to_zstring(ZObject *obj) { return zobject_cast<ZString>(obj, ZTYPE_ZSTRING); }
ZDict *zobject_to_zdict(ZObject *obj) { return zobject_cast<ZDict>(obj, ZTYPE_ZDICT); }
ZList *zobject_to_zlist(ZObject *obj) { return zobject_cast<ZList>(obj, ZTYPE_ZLIST); }
ZFloat *zobject_to_zfloat(ZObject *obj) { return zobject_cast<ZFloat>(obj, ZTYPE_ZFLOAT); }
ZBool *zobject_to_zbool(ZObject *obj) { return zobject_cast<ZBool>(obj, ZTYPE_ZBOOL); }

ZInt *zint_from_int(int64_t value)
{
    ZInt *zi = zobject_alloc<ZInt>(&zint_type);
    zi->value = value;
    return zi;
}

int64_t zint_get_int(const ZInt *zi) { return zi->value; }

void zint_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    g_free(zobject_to_zint(obj));
}

ZFloat *zfloat_from_double(double value)
{
    ZFloat *zf = zobject_alloc<ZFloat>(&zfloat_type);
    zf->value = value;
    return zf;
}

double zfloat_get_double(const ZFloat *zf) { return zf->value; }

void zfloat_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    g_free(zobject_to_zfloat(obj));
}

ZBool *zbool_from_int(int value)
{
    ZBool *zb = zobject_alloc<ZBool>(&zbool_type);
    // The int is kept as given, not reduced to 0 or 1: a value made from 2 reads back as 2.
    zb->value = value;
    return zb;
}

int zbool_get_int(const ZBool *zb) { return zb->value; }

void zbool_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    g_free(zobject_to_zbool(obj));
}

// Copies the bytes, so the caller keeps its own buffer. Capacity starts equal to length, so the
// first non-empty append has to grow the buffer.
static ZString *zstring_from_bytes(const char *bytes, size_t length)
{
    ZString *zs = zobject_alloc<ZString>(&zstring_type);
    zs->string = static_cast<char *>(g_malloc(length + 1));
    memcpy(zs->string, bytes, length);
    zs->string[length] = '\0';
    zs->length = length;
    zs->capacity = length;
    return zs;
}

ZString *zstring_new(void) { return zstring_from_bytes("", 0); }

ZString *zstring_from_str(const char *str) { return zstring_from_bytes(str, strlen(str)); }

ZString *zstring_from_substr(const char *str, int start, int end)
{
    // Positions outside the string are clamped to it, so neither an end past
    // the NUL nor an end before start can read outside the text.
    const int64_t length = static_cast<int64_t>(strlen(str));
    const int64_t first = start < 0 ? 0 : start;
    // Both ends are inclusive: "hello" with 1 and 3 gives "ell", while an end of 10 becomes 4. For
    // an empty string last is -1, below first, which yields a new empty string.
    const int64_t last = end >= length ? length - 1 : end;
    if (first > last)
        return zstring_new();
    return zstring_from_bytes(str + first, static_cast<size_t>(last - first + 1));
}

// Makes room for n more bytes without changing length. A full 5-byte string that needs 1 more gets
// capacity (5 + 1) * 2 = 12, in a 13-byte buffer.
void zstring_capacity_increase(ZString *zs, size_t n)
{
    if (zs->length + n > zs->capacity) {
        zs->capacity = (zs->capacity + n) * 2;
        zs->string = static_cast<char *>(g_realloc(zs->string, zs->capacity + 1));
    }
}

// bytes must not point into this string's own buffer, because growing may move that buffer before
// the copy.
static void zstring_append_bytes(ZString *zs, const char *bytes, size_t n)
{
    zstring_capacity_increase(zs, n);
    memcpy(zs->string + zs->length, bytes, n);
    zs->length += n;
    zs->string[zs->length] = '\0';
}

void zstring_append(ZString *zs, const char *str) { zstring_append_bytes(zs, str, strlen(str)); }

void zstring_append_chr(ZString *zs, int c)
{
    const char byte = static_cast<char>(c);
    zstring_append_bytes(zs, &byte, 1);
}

void zstring_append_int(ZString *zs, int64_t value)
{
    // The longest int64_t text has 20 characters including the minus sign, so 32 bytes hold it
    // with its NUL.
    char num[32];
    snprintf(num, sizeof(num), "%" PRId64, value);
    zstring_append(zs, num);
}

// Lends the internal buffer; a later append may move it and leave this pointer stale.
const char *zstring_get_str(const ZString *zs) { return zs->string; }

void zstring_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    ZString *zs = zobject_to_zstring(obj);
    g_free(zs->string);
    g_free(zs);
}

ZList *zlist_new(void)
{
    ZList *zl = zobject_alloc<ZList>(&zlist_type);
    zl->first = nullptr;
    zl->last = &zl->first;
    return zl;
}

void zlist_append_obj(ZList *zl, ZObject *obj)
{
    ZListEntry *entry = g_new0(ZListEntry, 1);
    entry->value = obj;
    entry->next = nullptr;
    // prev holds the address of the pointer that leads to this entry: first, or the previous
    // entry's next. Unlinking therefore needs no special case for the head.
    entry->prev = zl->last;
    *zl->last = entry;
    zl->last = &entry->next;
}

// Only detaches the entry; the caller still has to free it and deal with its value.
static void zlist_unlink(ZList *zl, ZListEntry *entry)
{
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        zl->last = entry->prev;
    *entry->prev = entry->next;
}

static void zlist_copy_elem(ZObject *obj, void *opaque)
{
    // Appending takes over a reference, so the copy needs one of its own. The elements themselves
    // are shared between both lists.
    zobject_incref(obj);
    zlist_append_obj(static_cast<ZList *>(opaque), obj);
}

ZList *zlist_copy(ZList *src)
{
    ZList *dst = zlist_new();
    zlist_iter(src, zlist_copy_elem, dst);
    return dst;
}

void zlist_iter(const ZList *zl, void (*fn)(ZObject *obj, void *opaque), void *opaque)
{
    // entry->next is read after fn returns, so fn must not remove the current entry.
    for (ZListEntry *entry = zl->first; entry; entry = entry->next)
        fn(entry->value, opaque);
}

ZObject *zlist_pop(ZList *zl)
{
    if (!zl || !zl->first)
        return nullptr;
    ZListEntry *entry = zl->first;
    // Unlinking does not touch the count, so the list's reference passes to the caller.
    zlist_unlink(zl, entry);
    ZObject *value = entry->value;
    g_free(entry);
    return value;
}

ZObject *zlist_peek(ZList *zl)
{
    if (!zl || !zl->first)
        return nullptr;
    return zl->first->value;
}

int zlist_empty(const ZList *zl) { return zl->first == nullptr; }

// Walks the whole list; zlist_empty answers the emptiness question in one step.
size_t zlist_size(const ZList *zl)
{
    size_t count = 0;
    for (ZListEntry *entry = zl->first; entry; entry = entry->next)
        count++;
    return count;
}

void zlist_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    ZList *zl = zobject_to_zlist(obj);
    while (ZListEntry *entry = zl->first) {
        // The entry leaves the list before its value is released, so first never points at a freed
        // entry.
        zlist_unlink(zl, entry);
        zobject_decref(entry->value);
        g_free(entry);
    }
    g_free(zl);
}
}
