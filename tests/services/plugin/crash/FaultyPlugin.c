/* A plug-in that misbehaves on purpose, for the server's tests: "FunctionId" 1 crashes,
 * 2 never returns, 3 answers more bytes than a server accepts, 4 writes "Text" into the file
 * named by "Path" (to see a call that nobody waits for arrive). */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "appserver/plugin/PluginAbi.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT const char* marlox_plugin_describe(void)
{
    return "Faulty test plug-in";
}

EXPORT int marlox_plugin_call(const struct marlox_plugin_host* host, struct marlox_plugin_io* io)
{
    int32_t function = 0;
    host->get_integer(io, "FunctionId", &function);
    switch (function) {
    case 1:
        raise(SIGSEGV);
        return 1;
    case 2:
        for (;;)
            pause();
    case 3: {
        const size_t size = (size_t)32 << 20;
        char* block = calloc(size, 1);
        int ok = block != NULL && host->put_stream(io, "Block", block, size);
        free(block);
        return ok ? 0 : 1;
    }
    case 4: {
        size_t pathLength = 0, textLength = 0;
        const char* path = host->get_string(io, "Path", &pathLength);
        const char* text = host->get_string(io, "Text", &textLength);
        FILE* f = path ? fopen(path, "w") : NULL;
        if (f == NULL)
            return 1;
        fwrite(text, 1, textLength, f);
        fclose(f);
        return 0;
    }
    default:
        host->set_error(io, "Unknown function.");
        return 1;
    }
}
