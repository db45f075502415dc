// Error objects: failures travel up through an out-parameter ("errp"), the
// address of an Error pointer. A null errp drops errors; an empty slot holds
// null; a set slot owns its Error.
#pragma once

#include <glib.h>

extern "C" {

// The class of an error; ErrorClass_lookup names the values.
typedef enum ErrorClass {
    GenericError = 0,
    CommandNotFound = 1,
    DeviceEncrypted = 2,
    DeviceNotActive = 3,
    DeviceNotFound = 4,
    KVMMissingCap = 5,
    MigrationExpected = 6,
} ErrorClass;

// The names of the ErrorClass values by value, null-ended.
extern const char *const ErrorClass_lookup[];

struct Error {
    char *msg;
    ErrorClass err_class;
};

// Stores a new error with the formatted message into *errp. Nothing happens
// (not even the formatting) when errp is null; *errp must be empty.
void error_set(Error **errp, ErrorClass err_class, const char *fmt, ...) G_GNUC_PRINTF(3, 4);
bool error_is_set(Error **errp);
ErrorClass error_get_class(const Error *err);
const char *error_get_message(const Error *err);
Error *error_copy(const Error *err);
void error_free(Error *err);
// Moves local_err into *dst_err when dst_err is given and empty; otherwise
// frees it. The first error reported wins.
void error_propagate(Error **dst_err, Error *local_err);
}
