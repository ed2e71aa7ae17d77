/* A plug-in that misbehaves on purpose, for the server's tests: "FunctionId" 1 crashes,
 * 2 never returns, 3 answers more bytes than a server accepts, 4 writes "Text" into the file
 * named by "Path" (to see a call that nobody waits for arrive), 5 starts a process that waits
 * forever, holding the host's standard output, writes its id into the file named by "Path" and
 * answers, 6 spins on the processor forever, 7 answers the resource limits it runs under
 * ("Memory", "Cpu", "Files", "Processes"; -1 for none), 8 starts a daemon the classic way (a
 * fork that leaves the session with setsid, forks again and exits), writes the daemon's id into
 * the file named by "Path" and answers. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
    case 5: {
        size_t pathLength = 0;
        const char* path = host->get_string(io, "Path", &pathLength);
        FILE* f = path ? fopen(path, "w") : NULL;
        if (f == NULL)
            return 1;
        const pid_t child = fork();
        if (child == 0)
            for (;;)
                pause();
        fprintf(f, "%d", (int)child);
        fclose(f);
        return child > 0 ? 0 : 1;
    }
    case 6: {
        volatile unsigned long long n = 0;
        for (;;)
            ++n;
    }
    case 7: {
        static const struct {
            const char* name;
            int resource;
        } limits[] = {{"Memory", RLIMIT_AS},
                      {"Cpu", RLIMIT_CPU},
                      {"Files", RLIMIT_NOFILE},
                      {"Processes", RLIMIT_NPROC}};
        for (size_t i = 0; i < sizeof limits / sizeof limits[0]; ++i) {
            struct rlimit r;
            if (getrlimit(limits[i].resource, &r) != 0)
                return 1;
            host->put_int64(io, limits[i].name,
                            r.rlim_cur == RLIM_INFINITY ? -1 : (int64_t)r.rlim_cur);
        }
        return 0;
    }
    case 8: {
        size_t pathLength = 0;
        const char* path = host->get_string(io, "Path", &pathLength);
        if (path == NULL)
            return 1;
        const pid_t middle = fork();
        if (middle == 0) {
            setsid();
            const pid_t daemon = fork();
            if (daemon == 0)
                for (;;)
                    pause();
            FILE* f = fopen(path, "w");
            if (f != NULL) {
                fprintf(f, "%d", (int)daemon);
                fclose(f);
            }
            _exit(0);
        }
        int status = 0;
        return middle > 0 && waitpid(middle, &status, 0) == middle ? 0 : 1;
    }
    default:
        host->set_error(io, "Unknown function.");
        return 1;
    }
}
