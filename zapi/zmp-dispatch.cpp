// ZMP command registry and dispatcher.
#include "zapi/zmp-dispatch.h"

#include <cstring>
#include <glib.h>

#include "util/debug-log.h"
#include "util/error.h"
#include "zobject/zjson.h"

// Keeps a registry of named commands and answers requests from it. Commands sit in one linked list
// that is only ever appended to, and the lookup, the enable switches and the dispatcher all work
// on those same nodes. A request is checked member by member, its command is looked up and called,
// and the result or error is wrapped in a new response dictionary. A command has to be registered
// before a request or an enable switch can reach it.
static ZmpCommand *zmp_commands;
// Points at the pointer the next append must fill: zmp_commands while the list is empty,
// afterwards the last node's next. Appending therefore needs no empty-list case.
static ZmpCommand **zmp_commands_tail = &zmp_commands;


extern "C" {

// The name pointer is stored as given, so it must stay valid as long as the registry. Duplicates
// are not rejected: lookups find the earlier one, while the command list shows both.
void zmp_register_command(const char *name, ZmpCommandFunc fn, int options)
{
    ZmpCommand *cmd = g_new0(ZmpCommand, 1);
    cmd->name = name;
    cmd->type = 0;
    cmd->fn = fn;
    cmd->options = options;
    cmd->enabled = true;
    // Address of the pointer that leads to this node, not of the previous node; it has to be read
    // before the tail moves on.
    cmd->prev = zmp_commands_tail;
    *zmp_commands_tail = cmd;
    zmp_commands_tail = &cmd->next;
}

ZmpCommand *zmp_find_command(const char *name)
{
    for (ZmpCommand *cmd = zmp_commands; cmd; cmd = cmd->next)
        if (strcmp(cmd->name, name) == 0)
            return cmd;
    return nullptr;
}

// An unknown name is ignored without any report.
void zmp_set_command_enabled(const char *name, bool enabled)
{
    if (ZmpCommand *cmd = zmp_find_command(name))
        cmd->enabled = enabled;
}

void zmp_disable_command(const char *name) { zmp_set_command_enabled(name, false); }

void zmp_enable_command(const char *name) { zmp_set_command_enabled(name, true); }

// False for an unknown name as well as for a disabled command.
bool zmp_command_is_enabled(const char *name)
{
    ZmpCommand *cmd = zmp_find_command(name);
    return cmd && cmd->enabled;
}

char **zmp_get_command_list(void)
{
    size_t count = 0;
    for (ZmpCommand *cmd = zmp_commands; cmd; cmd = cmd->next)
        count++;
    // The extra slot stays null from g_new0 and ends the array.
    char **list = g_new0(char *, count + 1);
    size_t i = 0;
    for (ZmpCommand *cmd = zmp_commands; cmd; cmd = cmd->next)
        list[i++] = g_strdup(cmd->name);
    return list;
}

ZObject *zmp_build_error_object(Error *err)
{
    return zobject_from_jsonf("{ 'class': %s, 'desc': %s }",
                              ErrorClass_lookup[error_get_class(err)], error_get_message(err));
}

ZObject *zmp_dispatch(ZObject *request)
{
    Error *err = nullptr;
    ZObject *ret = nullptr;
    ZDict *dict = zobject_type(request) == ZTYPE_ZDICT ? zobject_to_zdict(request) : nullptr;
    const char *command = nullptr;
    ZObject *arguments = nullptr;
    // Declared without initialisers up here because C++ forbids a goto that jumps past an
    // initialised variable.
    ZmpCommand *cmd;
    ZDict *args;

    if (!dict) {
        error_set(&err, GenericError, "Expected '%s' in ZMP input", "request is not a dictionary");
        goto out;
    }
    // Members may come in either order, so nothing is looked up until the loop has seen them all;
    // one unknown key rejects the whole request.
    for (const zentry *e = zdict_first(dict); e; e = zdict_next(dict, e)) {
        const char *key = zentry_get_key(e);
        ZObject *value = zentry_get_value(e);
        if (strcmp(key, "execute") == 0) {
            if (zobject_type(value) != ZTYPE_ZSTRING) {
                error_set(&err, GenericError, "ZMP input object member '%s' expects '%s'",
                          "execute", "string");
                goto out;
            }
            command = zstring_get_str(zobject_to_zstring(value));
        } else if (strcmp(key, "arguments") == 0) {
            arguments = value;
        } else {
            error_set(&err, GenericError, "ZMP input object member '%s' is unexpected", key);
            goto out;
        }
    }
    if (!command) {
        error_set(&err, GenericError, "Expected '%s' in ZMP input", "execute");
        goto out;
    }
    cmd = zmp_find_command(command);
    if (!cmd) {
        error_set(&err, CommandNotFound, "The command %s has not been found", command);
        goto out;
    }
    if (!cmd->enabled) {
        error_set(&err, GenericError, "The command %s has been disabled for this instance",
                  command);
        goto out;
    }
    // The handler gets a dictionary or is not called at all.
    if (arguments && zobject_type(arguments) != ZTYPE_ZDICT) {
        error_set(&err, GenericError, "ZMP input object member '%s' expects '%s'", "arguments",
                  "object");
        goto out;
    }
    if (arguments) {
        // Balances the ZDECREF after the call, so the request's own dictionary and a fresh empty
        // one can be released the same way.
        zobject_incref(arguments);
        args = zobject_to_zdict(arguments);
    } else {
        args = zdict_new();
    }
    if (cmd->type == 0) {
        cmd->fn(args, &ret, &err);
        // After this chain at most one of err and ret is set, which the response code below relies
        // on.
        if (!err && (cmd->options & ZCO_NO_SUCCESS_RESP)) {
            // A command without a success response that still gave a result:
            // the result is dropped instead of ending the process.
            if (ret) {
                log_printf("zmp: command %s returned a result it must not give\n", command);
                zobject_decref(ret);
                ret = nullptr;
            }
        } else if (!err && !ret) {
            // Success without a result still gets an answer, an empty dictionary under "return".
            ret = ZOBJECT(zdict_new());
        } else if (err && ret) {
            zobject_decref(ret);
            ret = nullptr;
        }
    }
    ZDECREF(args);

out:
    ZDict *rsp = zdict_new();
    if (err) {
        zdict_put_obj(rsp, "error", zmp_build_error_object(err));
        error_free(err);
        return ZOBJECT(rsp);
    }
    if (ret) {
        zdict_put_obj(rsp, "return", ret);
        return ZOBJECT(rsp);
    }
    // Neither error nor result: the caller gets null and has nothing to send.
    ZDECREF(rsp);
    return nullptr;
}
}
