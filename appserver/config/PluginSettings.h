#pragma once
// Settings of the plug-in tasks and the HTTP relay: sections [Plugins] and [Relay] of the
// server's profile (appserver/README.md lists the keys).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "link/core/IniFile.h"

namespace marlox {

/// Resource limits every plug-in host process runs under (0: that resource is not limited).
struct PluginProcessLimits {
    /// Address space of the process, in bytes.
    unsigned long long memoryBytes = 1ull << 30;
    /// Processor time of the process, all its threads together, in seconds.
    unsigned long long cpuSeconds = 30;
    /// Descriptors the process may hold open.
    unsigned long long openFiles = 256;
    /// Processes and threads the server's user may have when the plug-in starts one (the kernel
    /// counts all of that user's, the server's threads included).
    unsigned long long processes = 0;
};

struct PluginSettings {
    /// The only folder plug-in libraries are loaded from; empty: the plug-in tasks refuse.
    std::filesystem::path folder;
    /// File that keeps the registered plug-ins; empty: they are kept in memory only.
    std::filesystem::path registryFile;
    /// The plug-in host program; empty: marlox-plugin-host beside the running server.
    std::filesystem::path hostProgram;
    /// Longest run of one plug-in call (a client's shorter task time-out wins).
    std::chrono::seconds callLimit{30};
    /// Largest answer a plug-in may give, in bytes.
    std::size_t maxAnswerBytes = std::size_t{16} << 20;
    /// Plug-in calls that may run at once; more wait until the call's limit.
    unsigned maxRunning = 8;
    /// Limits of each plug-in host process.
    PluginProcessLimits limits;

    /// URL prefixes the HTTP relay may reach ("http://host:port/path"); empty: it refuses all.
    std::vector<std::string> relayAllow;
    /// Largest request and answer body of a relayed request, in bytes.
    std::size_t relayMaxBytes = std::size_t{4} << 20;
    /// Longest relayed request (a client's shorter task time-out wins).
    std::chrono::seconds relayLimit{30};
};

/// Reads [Plugins] and [Relay]; relative paths are taken from `baseFolder`. The registry file
/// defaults to "plugins.ini" beside the profile once a plug-in folder is set. Returns false with
/// a message naming the key on a bad value.
bool ReadPluginSettings(const IniFile& ini, const std::filesystem::path& baseFolder,
                        PluginSettings& settings, std::string& error);

}  // namespace marlox
