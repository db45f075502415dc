// ZMP: a request/response protocol over structured values. A request
// {"execute": name, "arguments": {...}} runs the registered handler; the
// response is {"return": result} or {"error": {"class": ..., "desc": ...}}.
#pragma once

#include "util/error.h"
#include "zobject/zdict.h"

extern "C" {

typedef void (*ZmpCommandFunc)(ZDict *args, ZObject **ret_data, Error **errp);

enum { ZCO_NO_SUCCESS_RESP = 1 << 0 };

struct ZmpCommand {
    const char *name; // not copied
    int32_t type;     // 0: a plain command, the only kind that is called
    ZmpCommandFunc fn;
    int32_t options;
    ZmpCommand *next;
    ZmpCommand **prev;
    bool enabled;
};

void zmp_register_command(const char *name, ZmpCommandFunc fn, int options);
ZmpCommand *zmp_find_command(const char *name);
void zmp_set_command_enabled(const char *name, bool enabled);
void zmp_disable_command(const char *name);
void zmp_enable_command(const char *name);
bool zmp_command_is_enabled(const char *name);
// A new null-ended array of copies of the command names, in registration order.
char **zmp_get_command_list(void);
ZObject *zmp_build_error_object(Error *err);
// A new response owned by the caller, or null; the request is only read.
ZObject *zmp_dispatch(ZObject *request);
}
