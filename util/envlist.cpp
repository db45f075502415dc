/*
 * Keeps NAME=VALUE strings in a doubly linked list whose back link is the address of the pointer
 * that leads to an entry, so unlinking needs no special case for the head. Setting a name removes
 * its old entry and puts the new one first, which keeps names unique. The comma-separated forms
 * run the same set and unset functions item by item. The export copies the strings, so its result
 * stays valid after the list is freed.
 */
#include "util/envlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/zorv-assert.h"

struct EnvListEntry {
    char *text; // NAME=VALUE, owned
    EnvListEntry *next;
    EnvListEntry **back_link; // the previous entry's next field, or the list's first
};

namespace {

// Leaves envlist->count alone: a replacement keeps the count, and envlist_unset lowers it itself.
void entry_unlink(EnvList *envlist, EnvListEntry *entry)
{
    *entry->back_link = entry->next;
    if (entry->next)
        entry->next->back_link = entry->back_link;
    free(entry->text);
    free(entry);
}

void entry_insert_head(EnvList *envlist, EnvListEntry *entry)
{
    entry->next = envlist->first;
    entry->back_link = &envlist->first;
    // The old head is now reached through the new entry's next field; with a stale back link, a
    // later unlink would write to the wrong pointer.
    if (entry->next)
        entry->next->back_link = &entry->next;
    envlist->first = entry;
}

// The entry whose text begins with the first name_length bytes of name followed
// by "=".
EnvListEntry *entry_find(const EnvList *envlist, const char *name, size_t name_length)
{
    // The '=' test keeps PATH from matching PATHEXT=1. It runs only after name_length bytes have
    // matched, so the index stays inside the string.
    for (EnvListEntry *entry = envlist->first; entry; entry = entry->next)
        if (strncmp(entry->text, name, name_length) == 0 && entry->text[name_length] == '=')
            return entry;
    return nullptr;
}

} // namespace

extern "C" EnvList *envlist_create(void)
{
    EnvList *envlist = static_cast<EnvList *>(malloc(sizeof(EnvList)));
    if (!envlist)
        return nullptr;
    envlist->first = nullptr;
    envlist->count = 0;
    return envlist;
}

extern "C" void envlist_free(EnvList *envlist)
{
    zorv_assert(envlist != ((void *)0));
    while (envlist->first)
        entry_unlink(envlist, envlist->first);
    free(envlist);
}

extern "C" int envlist_set(EnvList *envlist, const char *env)
{
    if (!envlist || !env)
        return EINVAL;
    // The first '=' ends the name, so A=b=c sets A to b=c; an empty value is accepted.
    const char *equals = strchr(env, '=');
    if (!equals)
        return EINVAL;
    // Allocate first, so that a failure leaves the old entry in place.
    EnvListEntry *entry = static_cast<EnvListEntry *>(malloc(sizeof(EnvListEntry)));
    if (!entry)
        return errno;
    entry->text = strdup(env);
    if (!entry->text) {
        // Saved because free may change errno.
        int error = errno;
        free(entry);
        return error;
    }
    if (EnvListEntry *old = entry_find(envlist, env, size_t(equals - env)))
        entry_unlink(envlist, old);
    else
        envlist->count++;
    entry_insert_head(envlist, entry);
    return 0;
}

extern "C" int envlist_unset(EnvList *envlist, const char *name)
{
    if (!envlist || !name || strchr(name, '='))
        return EINVAL;
    if (EnvListEntry *entry = entry_find(envlist, name, strlen(name))) {
        entry_unlink(envlist, entry);
        envlist->count--;
    }
    return 0;
}

extern "C" int envlist_parse(EnvList *envlist, const char *items,
                             int (*callback)(EnvList *, const char *))
{
    zorv_assert(callback != ((void *)0));
    if (!envlist || !items)
        return EINVAL;
    // strsep overwrites the commas with null bytes, so it works on a copy. The items die with that
    // copy, and a callback must duplicate what it keeps.
    char *copy = strdup(items);
    if (!copy)
        return errno;
    int result = 0;
    char *cursor = copy;
    while (result == 0) {
        char *item = strsep(&cursor, ",");
        if (!item)
            break;
        if (*item)
            result = callback(envlist, item);
    }
    free(copy);
    return result;
}

extern "C" int envlist_parse_set(EnvList *envlist, const char *items)
{
    return envlist_parse(envlist, items, envlist_set);
}

extern "C" int envlist_parse_unset(EnvList *envlist, const char *items)
{
    return envlist_parse(envlist, items, envlist_unset);
}

extern "C" char **envlist_to_environ(const EnvList *envlist, size_t *count)
{
    // Sized from count, with one slot for the final null; count must match the linked entries or
    // the loop would write past the end.
    char **environ_array = static_cast<char **>(malloc((envlist->count + 1) * sizeof(char *)));
    if (!environ_array)
        return nullptr;
    char **out = environ_array;
    for (const EnvListEntry *entry = envlist->first; entry; entry = entry->next) {
        *out = strdup(entry->text);
        if (!*out) {
            // Frees the copies made so far, from the last back to the first.
            while (out != environ_array)
                free(*--out);
            free(environ_array);
            return nullptr;
        }
        out++;
    }
    *out = nullptr;
    if (count)
        *count = envlist->count;
    return environ_array;
}
