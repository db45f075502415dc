// Creates, copies, hands on and frees the error objects that callers receive through a pointer
// slot. A failing function fills the slot with error_set; a caller that collected the error in a
// local slot passes it on with error_propagate and must not touch it afterwards. Whoever holds the
// object last calls error_free.
#define ZORV_ASSERT_SOURCE "error"
#include "util/error.h"

#include <cstdarg>

#include "util/zorv-assert.h"

extern "C" const char *const ErrorClass_lookup[] = {
    "GenericError",  "CommandNotFound", "DeviceEncrypted",   "DeviceNotActive",
    "DeviceNotFound", "KVMMissingCap",  "MigrationExpected", nullptr,
};

extern "C" void error_set(Error **errp, ErrorClass err_class, const char *fmt, ...)
{
    if (errp == nullptr)
        return;
    // Overwriting an occupied slot would leak the earlier error.
    zorv_assert(*errp == ((void *)0));

    va_list ap;
    va_start(ap, fmt);
    Error *err = g_new0(Error, 1);
    err->msg = g_strdup_vprintf(fmt, ap);
    err->err_class = err_class;
    va_end(ap);
    *errp = err;
}

extern "C" bool error_is_set(Error **errp)
{
    return errp != nullptr && *errp != nullptr;
}

extern "C" ErrorClass error_get_class(const Error *err)
{
    return err->err_class;
}

extern "C" const char *error_get_message(const Error *err)
{
    return err->msg;
}

extern "C" Error *error_copy(const Error *err)
{
    Error *copy = g_new0(Error, 1);
    copy->msg = g_strdup(err->msg);
    copy->err_class = err->err_class;
    return copy;
}

extern "C" void error_free(Error *err)
{
    if (err == nullptr)
        return;
    g_free(err->msg);
    g_free(err);
}

extern "C" void error_propagate(Error **dst_err, Error *local_err)
{
    // A null local_err works in both branches: the slot stays empty, or error_free returns at
    // once.
    if (dst_err != nullptr && *dst_err == nullptr)
        *dst_err = local_err;
    else
        error_free(local_err);
}
