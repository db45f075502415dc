// The ZError kind of the structured values.
#define ZORV_ASSERT_SOURCE "zorv-error"
#include "zobject/zerror.h"

#include <cstdlib>
#include <glib.h>

// Creates error objects that own their message and remember the location current at creation, then
// delivers them: to the current monitor if it speaks JSON, otherwise as printed text. Both report
// functions go through zerror_new and zerror_deliver.
static const ZObjectType zerror_type = {ZTYPE_ZERROR, zerror_destroy_obj};

extern "C" {

void zerror_destroy_obj(ZObject *obj)
{
    zorv_assert(obj != ((void *)0));
    ZError *zerror = reinterpret_cast<ZError *>(obj);
    g_free(zerror->err_msg);
    g_free(zerror);
}

ZString *zerror_human(const ZError *zerror) { return zstring_from_str(zerror->err_msg); }

void zerror_print(ZError *zerror)
{
    // Makes the saved location current while printing, so the message names where the error arose.
    loc_push_restore(&zerror->loc);
    error_report("%s", zerror->err_msg);
    loc_pop(&zerror->loc);
}

// Takes ownership of msg, which must come from the GLib allocator.
static ZError *zerror_new(ErrorClass err_class, char *msg)
{
    ZError *zerror = g_new0(ZError, 1);
    zerror->base.type = &zerror_type;
    zerror->base.refcnt = 1;
    loc_save(&zerror->loc);
    zerror->err_msg = msg;
    zerror->err_class = err_class;
    return zerror;
}

static void zerror_deliver(ZError *zerror)
{
    if (monitor_current_is_json())
        monitor_set_error(cur_mon, zerror);
    else
        zerror_print(zerror);
    // Ends the creator's reference; a receiver that keeps the object needs its own.
    ZDECREF(zerror);
}

void zerror_report(ErrorClass err_class, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *msg = g_strdup_vprintf(fmt, ap);
    va_end(ap);
    zerror_deliver(zerror_new(err_class, msg));
}

void zerror_report_err(Error *err)
{
    // The text is copied and err itself is not freed.
    zerror_deliver(zerror_new(error_get_class(err), g_strdup(error_get_message(err))));
}

void abort_on_error(Error *err)
{
    if (err) {
        zerror_report_err(err);
        abort();
    }
}
}
