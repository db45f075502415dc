// ZError, the error kind of the structured values: a message and its error
// class, with the location (util/error-report.h) at which it was made.
#pragma once

#include "util/error-report.h"
#include "util/error.h"
#include "zobject/zobject.h"

extern "C" {

struct ZError {
    ZObject base;
    Location loc;
    char *err_msg;
    ErrorClass err_class;
};

void zerror_destroy_obj(ZObject *obj);
ZString *zerror_human(const ZError *zerror);
void zerror_print(ZError *zerror);
void zerror_report(ErrorClass err_class, const char *fmt, ...) G_GNUC_PRINTF(2, 3);
void zerror_report_err(Error *err);
void abort_on_error(Error *err);
}
