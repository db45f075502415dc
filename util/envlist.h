// Environment list: the environment that the guest program will receive.
//
// Entries are NAME=VALUE strings, newest first. Results are host error numbers:
// 0, EINVAL for bad arguments, or errno after a failed allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct EnvListEntry;

struct EnvList {
    EnvListEntry *first; // null when empty
    uint64_t count;
};

extern "C" {
// A new empty list, or null when it cannot be allocated.
EnvList *envlist_create(void);
// Frees the list and every entry.
void envlist_free(EnvList *envlist);
// Adds NAME=VALUE at the head, replacing the entry of the same NAME.
int envlist_set(EnvList *envlist, const char *env);
// Removes the entry whose name is exactly NAME; 0 also when there is none.
int envlist_unset(EnvList *envlist, const char *name);
// envlist_set / envlist_unset on every item of a comma-separated string.
int envlist_parse_set(EnvList *envlist, const char *items);
int envlist_parse_unset(EnvList *envlist, const char *items);
// Calls callback on each non-empty comma-separated item in order; the first
// non-zero result stops the walk and is returned.
int envlist_parse(EnvList *envlist, const char *items, int (*callback)(EnvList *, const char *));
// A new null-terminated array of copies of the entries, newest first, owned by
// the caller; the entry count goes to *count when count is not null.
char **envlist_to_environ(const EnvList *envlist, size_t *count);
}
