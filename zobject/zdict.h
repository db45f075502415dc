// Dictionaries: a map from C-string keys to values in a fixed table of 512
// buckets, chained per bucket with the newest entry first. Iteration (and so
// the order in which JSON text is written) runs bucket by bucket.
#pragma once

#include "zobject/zobject.h"

extern "C" {

enum { ZDICT_BUCKET_MAX = 512 };

struct zentry {
    char *key;
    ZObject *value;
    zentry *next;
    zentry **prev;
};

struct ZDict {
    ZObject base;
    uint64_t size;
    zentry *table[ZDICT_BUCKET_MAX];
};

uint32_t zdict_hash_key(const char *key);
ZDict *zdict_new(void);
// Takes over the caller's reference to value.
void zdict_put_obj(ZDict *zdict, const char *key, ZObject *value);
ZObject *zdict_get(const ZDict *zdict, const char *key);
int zdict_haskey(const ZDict *zdict, const char *key);
size_t zdict_size(const ZDict *zdict);
void zdict_del(ZDict *zdict, const char *key);
ZObject *zdict_get_obj(const ZDict *zdict, const char *key, int32_t type);
int64_t zdict_get_int(const ZDict *zdict, const char *key);
int zdict_get_bool(const ZDict *zdict, const char *key);
ZList *zdict_get_zlist(const ZDict *zdict, const char *key);
ZDict *zdict_get_zdict(const ZDict *zdict, const char *key);
const char *zdict_get_str(const ZDict *zdict, const char *key);
double zdict_get_double(const ZDict *zdict, const char *key);
int64_t zdict_get_try_int(const ZDict *zdict, const char *key, int64_t def_value);
int zdict_get_try_bool(const ZDict *zdict, const char *key, int def_value);
const char *zdict_get_try_str(const ZDict *zdict, const char *key);
void zdict_iter(const ZDict *zdict, void (*fn)(const char *key, ZObject *obj, void *opaque),
                void *opaque);
const zentry *zdict_first(const ZDict *zdict);
const zentry *zdict_next(const ZDict *zdict, const zentry *entry);
const char *zentry_get_key(const zentry *entry);
ZObject *zentry_get_value(const zentry *entry);
void zentry_destroy(zentry *e);
void zdict_destroy_obj(ZObject *obj);

#define zdict_put(zdict, key, obj) zdict_put_obj(zdict, key, ZOBJECT(obj))
}
