/*
 * Keeps one linked list of callbacks per kind; registering and running both set the lists up on
 * first use, so either may come first.
 */
#include "util/init-registry.h"

#include <glib.h>

#include "util/zorv-assert.h"

namespace {

struct InitCallback {
    InitFunction callback;
    InitCallback *next;
    InitCallback **back_link; // the previous element's next link, or the list's first pointer
};

struct InitList {
    InitCallback *first;
    InitCallback **last_link; // the next link that a new element fills
};

InitList init_lists[INIT_KIND_COUNT];
bool init_lists_ready;

void init_lists_setup()
{
    if (init_lists_ready)
        return;
    for (InitList &list : init_lists) {
        list.first = nullptr;
        // An empty list's tail link is its own first pointer, so the first append needs no special
        // case.
        list.last_link = &list.first;
    }
    init_lists_ready = true;
}

} // namespace

extern "C" void register_init_callback(InitFunction callback, uint32_t kind)
{
    zorv_assert(kind < INIT_KIND_COUNT);
    init_lists_setup();
    InitList &list = init_lists[kind];
    InitCallback *element = g_new0(InitCallback, 1);
    element->callback = callback;
    element->back_link = list.last_link;
    *list.last_link = element;
    list.last_link = &element->next;
}

extern "C" void run_init_callbacks(uint32_t kind)
{
    zorv_assert(kind < INIT_KIND_COUNT);
    init_lists_setup();
    // The next link is read after the callback returns, which is how elements appended meanwhile
    // are reached.
    for (InitCallback *element = init_lists[kind].first; element; element = element->next)
        element->callback();
}
