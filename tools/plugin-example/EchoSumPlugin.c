/* The example plug-in of marlox-appserver: "FunctionId" 1 echoes the string goods "Text",
 * 2 answers "Sum" = "A" + "B" (64-bit, so no sum overflows). */
#include <stdio.h>
#include <string.h>

#include "appserver/plugin/PluginAbi.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT const char* marlox_plugin_describe(void)
{
    return "Echo and sum example plug-in";
}

/* The length from get_string is passed back unchanged, so the same bytes are answered. Returns 0
   on success, and 1 when Text is missing or cannot be written. */
static int echo(const struct marlox_plugin_host* host, struct marlox_plugin_io* io)
{
    size_t length = 0;
    const char* text = host->get_string(io, "Text", &length);
    if (text == NULL) {
        host->set_error(io, "The goods Text is missing.");
        return 1;
    }
    return host->put_string(io, "Text", text, length) ? 0 : 1;
}

static int sum(const struct marlox_plugin_host* host, struct marlox_plugin_io* io)
{
    /* Both values are widened before the addition: 2147483647 + 1 answers 2147483648 instead of
       wrapping. */
    int32_t a = 0;
    int32_t b = 0;
    if (!host->get_integer(io, "A", &a) || !host->get_integer(io, "B", &b)) {
        host->set_error(io, "The goods A and B are needed.");
        return 1;
    }
    return host->put_int64(io, "Sum", (int64_t)a + (int64_t)b) ? 0 : 1;
}

EXPORT int marlox_plugin_call(const struct marlox_plugin_host* host, struct marlox_plugin_io* io)
{
    int32_t function = 0;
    /* The version is checked before any other host call except set_error. */
    if (host->abi_version != MARLOX_PLUGIN_ABI_VERSION) {
        host->set_error(io, "Unknown plug-in host version.");
        return 1;
    }
    /* The result is ignored: a missing FunctionId leaves 0, which falls to the default branch with
       "Unknown function 0." */
    host->get_integer(io, "FunctionId", &function);
    switch (function) {
    case 1:
        return echo(host, io);
    case 2:
        return sum(host, io);
    default: {
        char text[64];
        snprintf(text, sizeof text, "Unknown function %d.", (int)function);
        host->set_error(io, text);
        return 1;
    }
    }
}
