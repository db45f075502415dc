// Dictionaries of the structured values.
#include "zobject/zdict.h"

#include <cstdlib>
#include <cstring>
#include <glib.h>

// Implements a chained hash table whose entries own a copy of their key and one reference to their
// value. Operations by key hash it to a bucket and compare along that chain. The typed getters
// build on zdict_get: the plain ones assert that the key exists with the right kind, the "try"
// ones fall back to a default or null. Values and strings handed out are borrowed and stay valid
// only while something still holds the value.
static const ZObjectType zdict_type = {ZTYPE_ZDICT, zdict_destroy_obj};

static zentry *zdict_find(const ZDict *zdict, const char *key, uint32_t bucket)
{
    for (zentry *e = zdict->table[bucket]; e; e = e->next)
        if (strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

// With 512 buckets this keeps the low nine bits of the hash; the key "a" lands in bucket 233.
static uint32_t zdict_bucket(const char *key) { return zdict_hash_key(key) % ZDICT_BUCKET_MAX; }

// prev points at whichever pointer leads to this entry, the table slot or the previous entry's
// next, so the head of a chain needs no special case. Freeing the entry and lowering size are left
// to the caller.
static void zentry_unlink(zentry *e)
{
    if (e->next)
        e->next->prev = e->prev;
    *e->prev = e->next;
}

extern "C" {

// The bucket, and with it the member order of written JSON, depends on this value, so a change
// here reorders output. Arithmetic wraps at 32 bits.
uint32_t zdict_hash_key(const char *key)
{
    const size_t length = strlen(key);
    uint32_t h = static_cast<uint32_t>(length) * 0x238F13AFu;
    // The shifts run 0, 5, 10, 15, 20, 1, 6 and so on. The cast to unsigned char keeps bytes from
    // 0x80 up from being sign-extended.
    for (size_t i = 0; i < length; i++)
        h += static_cast<uint32_t>(static_cast<unsigned char>(key[i])) << ((5 * i) % 24);
    return h * 1103515243u + 12345u;
}

ZDict *zdict_new(void)
{
    // Zeroed memory is already a valid empty table: null chains and size 0. The caller owns the
    // one reference.
    ZDict *zdict = g_new0(ZDict, 1);
    zdict->base.type = &zdict_type;
    zdict->base.refcnt = 1;
    return zdict;
}

// value must not be null, since zentry_destroy asserts that.
void zdict_put_obj(ZDict *zdict, const char *key, ZObject *value)
{
    const uint32_t bucket = zdict_bucket(key);
    if (zentry *e = zdict_find(zdict, key, bucket)) {
        // Replacing keeps the entry, its key copy and its place in the iteration order; size does
        // not change.
        zobject_decref(e->value);
        e->value = value;
        return;
    }
    zentry *e = g_new0(zentry, 1);
    e->key = g_strdup(key);
    e->value = value;
    e->next = zdict->table[bucket];
    // The old head must now be reached through the new entry's next field, or unlinking it later
    // would write to the table slot instead.
    if (e->next)
        e->next->prev = &e->next;
    e->prev = &zdict->table[bucket];
    zdict->table[bucket] = e;
    zdict->size++;
}

ZObject *zdict_get(const ZDict *zdict, const char *key)
{
    zentry *e = zdict_find(zdict, key, zdict_bucket(key));
    return e ? e->value : nullptr;
}

int zdict_haskey(const ZDict *zdict, const char *key)
{
    return zdict_find(zdict, key, zdict_bucket(key)) != nullptr;
}

size_t zdict_size(const ZDict *zdict) { return zdict->size; }

// A missing key is silently ignored.
void zdict_del(ZDict *zdict, const char *key)
{
    zentry *e = zdict_find(zdict, key, zdict_bucket(key));
    if (!e)
        return;
    zentry_unlink(e);
    zentry_destroy(e);
    zdict->size--;
}

ZObject *zdict_get_obj(const ZDict *zdict, const char *key, int32_t type)
{
    ZObject *obj = zdict_get(zdict, key);
    zorv_assert(obj != ((void *)0));
    zorv_assert(zobject_type(obj) == type);
    return obj;
}

int64_t zdict_get_int(const ZDict *zdict, const char *key)
{
    return zint_get_int(zobject_to_zint(zdict_get_obj(zdict, key, ZTYPE_ZINT)));
}

int zdict_get_bool(const ZDict *zdict, const char *key)
{
    return zbool_get_int(zobject_to_zbool(zdict_get_obj(zdict, key, ZTYPE_ZBOOL)));
}

ZList *zdict_get_zlist(const ZDict *zdict, const char *key)
{
    return zobject_to_zlist(zdict_get_obj(zdict, key, ZTYPE_ZLIST));
}

ZDict *zdict_get_zdict(const ZDict *zdict, const char *key)
{
    return zobject_to_zdict(zdict_get_obj(zdict, key, ZTYPE_ZDICT));
}

const char *zdict_get_str(const ZDict *zdict, const char *key)
{
    return zstring_get_str(zobject_to_zstring(zdict_get_obj(zdict, key, ZTYPE_ZSTRING)));
}

// Accepts integers as well, because a whole number in JSON text may have been read as one.
// Integers beyond 2^53 can lose their low digits in the conversion.
double zdict_get_double(const ZDict *zdict, const char *key)
{
    ZObject *obj = zdict_get(zdict, key);
    zorv_assert(obj);
    switch (zobject_type(obj)) {
    case ZTYPE_ZINT:
        return static_cast<double>(zint_get_int(zobject_to_zint(obj)));
    case ZTYPE_ZFLOAT:
        return zfloat_get_double(zobject_to_zfloat(obj));
    default:
        abort();
    }
}

// A value of the wrong kind counts as missing: a float 3.0 under the key yields def_value.
int64_t zdict_get_try_int(const ZDict *zdict, const char *key, int64_t def_value)
{
    ZObject *obj = zdict_get(zdict, key);
    if (!obj || zobject_type(obj) != ZTYPE_ZINT)
        return def_value;
    return zint_get_int(zobject_to_zint(obj));
}

int zdict_get_try_bool(const ZDict *zdict, const char *key, int def_value)
{
    ZObject *obj = zdict_get(zdict, key);
    if (!obj || zobject_type(obj) != ZTYPE_ZBOOL)
        return def_value;
    return zbool_get_int(zobject_to_zbool(obj));
}

const char *zdict_get_try_str(const ZDict *zdict, const char *key)
{
    ZObject *obj = zdict_get(zdict, key);
    if (!obj || zobject_type(obj) != ZTYPE_ZSTRING)
        return nullptr;
    return zstring_get_str(zobject_to_zstring(obj));
}

// fn must not delete the entry it is given, because the step to the next one still reads it.
void zdict_iter(const ZDict *zdict, void (*fn)(const char *key, ZObject *obj, void *opaque),
                void *opaque)
{
    for (const zentry *e = zdict_first(zdict); e; e = zdict_next(zdict, e))
        fn(e->key, e->value, opaque);
}

static const zentry *zdict_first_from(const ZDict *zdict, uint32_t bucket)
{
    for (; bucket < ZDICT_BUCKET_MAX; bucket++)
        if (zdict->table[bucket])
            return zdict->table[bucket];
    return nullptr;
}

const zentry *zdict_first(const ZDict *zdict) { return zdict_first_from(zdict, 0); }

const zentry *zdict_next(const ZDict *zdict, const zentry *entry)
{
    if (entry->next)
        return entry->next;
    // The entry does not store its bucket, so it is worked out again from the key; after the last
    // bucket the search yields null.
    return zdict_first_from(zdict, zdict_bucket(entry->key) + 1);
}

const char *zentry_get_key(const zentry *entry) { return entry->key; }

ZObject *zentry_get_value(const zentry *entry) { return entry->value; }

// The entry must be unlinked first, or its chain would keep a dangling pointer.
void zentry_destroy(zentry *e)
{
    zorv_assert(e != ((void *)0));
    zorv_assert(e->key != ((void *)0));
    zorv_assert(e->value != ((void *)0));
    zobject_decref(e->value);
    g_free(e->key);
    g_free(e);
}

void zdict_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    ZDict *zdict = zobject_to_zdict(obj);
    // head is a reference to the table slot, and unlinking the first entry writes its successor
    // into that slot, so the inner loop advances and ends by itself.
    for (zentry *&head : zdict->table) {
        while (zentry *e = head) {
            zentry_unlink(e);
            zentry_destroy(e);
        }
    }
    g_free(zdict);
}
}
