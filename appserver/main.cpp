// marlox-appserver: the application server of Marlox.
//
//   marlox-appserver [--config FILE]     (default: marlox-appserver.ini in the working folder)
//
// Exit status: 0 after a clean stop (SIGTERM or SIGINT), 1 when it cannot start, 2 on bad
// arguments.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "appserver/config/ServerConfig.h"
#include "appserver/log/Logger.h"
#include "appserver/plugin/PluginProcess.h"
#include "appserver/runtime/AppServer.h"
#include "appserver/runtime/SignalWatch.h"
#include "link/core/HeapTuning.h"

namespace {

void Usage(std::FILE* out)
{
    std::fputs("usage: marlox-appserver [--config FILE]\n"
               "  --config FILE  the server's ini file (default: marlox-appserver.ini)\n"
               "  --help         this text\n",
               out);
}

int Run(int argc, char** argv)
{
    std::string configFile = "marlox-appserver.ini";
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--config") || !std::strcmp(argv[i], "-c")) && i + 1 < argc) {
            configFile = argv[++i];
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "marlox-appserver: unknown argument \"%s\"\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }

    // Before any thread exists, so that every thread keeps the stop signals blocked.
    marlox::SignalWatch signals;
    ::signal(SIGPIPE, SIG_IGN);
    // What a plug-in detaches from its call comes back here, to be ended with the call.
    marlox::AdoptPluginOrphans();

    marlox::ServerConfig config;
    std::string error;
    if (!marlox::LoadServerConfig(configFile, config, error)) {
        std::fprintf(stderr, "marlox-appserver: %s\n", error.c_str());
        return 1;
    }
    // The values the clients share, for every parcel and cipher of this process.
    if (!marlox::SetLinkSettings(config.link, &error)) {
        std::fprintf(stderr, "marlox-appserver: %s\n", error.c_str());
        return 1;
    }

    std::optional<marlox::Logger> fileLog;
    marlox::Logger stderrLog(config.logLevel);
    if (!config.logFile.empty())
        fileLog.emplace(config.logLevel, config.logFile);
    marlox::Logger& log = fileLog ? *fileLog : stderrLog;

    log.Info("starting node " + config.nodeId + " with " + configFile);
    {
        marlox::AppServer server(config, log);
        try {
            server.Start();
        } catch (const marlox::StartupError& e) {
            log.Error(std::string("cannot start: ") + e.what());
            return 1;
        }
        log.Info("ready: node " + config.nodeId + " on " + config.listenAddress +
                 " (addressing port " + std::to_string(config.addressingPort) + ", task port " +
                 std::to_string(config.taskPort) + ", message port " +
                 std::to_string(config.messagePort) + ", web port " +
                 std::to_string(config.webPort) + "), file root " + config.fileRoot.string());

        const int signal = *signals.Wait();
        log.Info(std::string("stopping on ") + marlox::SignalName(signal));
        server.Stop();
    }
    log.Info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Answers are counted against the in-flight budget while they are built; freed blocks kept
    // in the heap would stay resident beside those the next answers build.
    marlox::MapLargeBlocks();
    // A malloc arena of its own per busy thread keeps the free room at each arena's top, which
    // malloc_trim gives back for the first arena only: a burst of large requests stayed resident
    // long after it (hundreds of MiB). One arena gives it all back; small blocks come from the
    // threads' own caches anyway, and a task's round trip measured the same.
    ::mallopt(M_ARENA_MAX, 1);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marlox-appserver: %s\n", e.what());
        return 1;
    }
}
