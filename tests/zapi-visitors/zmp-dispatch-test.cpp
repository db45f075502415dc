/*
 * Sends JSON request texts through zmp_dispatch and compares the JSON text of the replies. The
 * suite setup registers five commands on four small handlers; dispatch() parses a request, runs it
 * and turns the reply back into text, while error_reply() builds the expected error text with the
 * same JSON writer. The tests share the command registry and the calls counter, so a test that
 * disables a command enables it again, and one that checks the counter zeroes it first.
 */
#include "zapi/zmp-dispatch.h"
#include "zobject/zjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

static int calls;

static void cmd_echo(ZDict *args, ZObject **ret, Error **errp)
{
    calls++;
    // The result is the argument dictionary itself, so *ret gets a reference of its own besides
    // the one behind args.
    zobject_incref(ZOBJECT(args));
    *ret = ZOBJECT(args);
}

// Leaves *ret unset. The reply is then an empty dictionary, or none at all under the name "quiet".
static void cmd_empty(ZDict *args, ZObject **ret, Error **errp) { calls++; }

static void cmd_fail(ZDict *args, ZObject **ret, Error **errp)
{
    *ret = ZOBJECT(zint_from_int(1)); // dropped because of the error
    error_set(errp, DeviceNotFound, "Device '%s' not found", "d9");
}

static void cmd_noresp_with_result(ZDict *args, ZObject **ret, Error **errp)
{
    *ret = ZOBJECT(zint_from_int(1));
}

struct ZmpDispatch : testing::Test {
    // Runs once, before the first test of the suite. The order of these calls is the order
    // CommandListInRegistrationOrder expects.
    static void SetUpTestSuite()
    {
        zmp_register_command("echo", cmd_echo, 0);
        zmp_register_command("empty", cmd_empty, 0);
        zmp_register_command("quiet", cmd_empty, ZCO_NO_SUCCESS_RESP);
        zmp_register_command("fail", cmd_fail, 0);
        zmp_register_command("noresp", cmd_noresp_with_result, ZCO_NO_SUCCESS_RESP);
    }
};

// Dispatches the JSON request and returns the JSON response ("<none>" for null).
static std::string dispatch(const char *request)
{
    ZObject *req = zobject_from_json(request);
    EXPECT_NE(req, nullptr) << request;
    ZObject *rsp = zmp_dispatch(req);
    // The request goes away before the reply is read, so a reply that reuses part of it, as with
    // echo, must hold its own reference.
    zobject_decref(req);
    if (!rsp)
        return "<none>";
    ZString *text = zobject_to_json(rsp);
    std::string out = zstring_get_str(text);
    ZDECREF(text);
    zobject_decref(rsp);
    return out;
}

static std::string error_reply(const char *cls, const std::string &desc)
{
    // "class" sorts before "desc" in the dictionary's bucket order or after;
    // build the expected text through the writer itself for the order.
    ZDict *e = zdict_new();
    zdict_put(e, "class", zstring_from_str(cls));
    zdict_put(e, "desc", zstring_from_str(desc.c_str()));
    ZDict *r = zdict_new();
    // Putting e into r hands over its reference, which is why only r is released below.
    zdict_put(r, "error", e);
    ZString *text = zobject_to_json(ZOBJECT(r));
    std::string out = zstring_get_str(text);
    ZDECREF(text);
    ZDECREF(r);
    return out;
}

TEST_F(ZmpDispatch, MalformedRequestsGetErrorReplies)
{
    struct Case {
        const char *request;
        const char *cls;
        const char *desc;
    } cases[] = {
        {"5", "GenericError", "Expected 'request is not a dictionary' in ZMP input"},
        {"{}", "GenericError", "Expected 'execute' in ZMP input"},
        {"{'execute': 3}", "GenericError", "ZMP input object member 'execute' expects 'string'"},
        {"{'execute': 'echo', 'id': 1}", "GenericError",
         "ZMP input object member 'id' is unexpected"},
        {"{'execute': 'nosuch'}", "CommandNotFound", "The command nosuch has not been found"},
        // Arguments that are not a dictionary never reach the handler.
        {"{'execute': 'echo', 'arguments': [1]}", "GenericError",
         "ZMP input object member 'arguments' expects 'object'"},
        {"{'execute': 'fail'}", "DeviceNotFound", "Device 'd9' not found"},
    };
    calls = 0;
    for (const Case &c : cases)
        EXPECT_EQ(dispatch(c.request), error_reply(c.cls, c.desc)) << c.request;
    // The last case does run cmd_fail, but that handler leaves the counter alone; zero shows that
    // no echo request got as far as cmd_echo.
    EXPECT_EQ(calls, 0);
}

TEST_F(ZmpDispatch, ResultsAndEmptyResults)
{
    EXPECT_EQ(dispatch("{'execute': 'echo', 'arguments': {'a': 1}}"), "{\"return\": {\"a\": 1}}");
    EXPECT_EQ(dispatch("{'execute': 'echo'}"), "{\"return\": {}}");
    EXPECT_EQ(dispatch("{'execute': 'empty'}"), "{\"return\": {}}");
    EXPECT_EQ(dispatch("{'execute': 'quiet'}"), "<none>");
    // A result from a command without a success response is dropped, not fatal.
    EXPECT_EQ(dispatch("{'execute': 'noresp'}"), "<none>");
}

TEST_F(ZmpDispatch, DisabledCommands)
{
    zmp_disable_command("empty");
    EXPECT_FALSE(zmp_command_is_enabled("empty"));
    EXPECT_EQ(dispatch("{'execute': 'empty'}"),
              error_reply("GenericError", "The command empty has been disabled for this instance"));
    zmp_enable_command("empty");
    calls = 0;
    EXPECT_EQ(dispatch("{'execute': 'empty'}"), "{\"return\": {}}");
    EXPECT_EQ(calls, 1);
    // A name that was never registered counts as not enabled.
    EXPECT_FALSE(zmp_command_is_enabled("nosuch"));
}

TEST_F(ZmpDispatch, CommandListInRegistrationOrder)
{
    char **list = zmp_get_command_list();
    std::string names;
    // The array ends with a null pointer. Both it and the names are heap memory, which g_strfreev
    // releases together.
    for (char **p = list; *p; p++)
        names += std::string(*p) + " ";
    EXPECT_EQ(names, "echo empty quiet fail noresp ");
    g_strfreev(list);
}

} // namespace
