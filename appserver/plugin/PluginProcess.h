#pragma once
// One run of the plug-in host process (marlox-plugin-host) for one plug-in library: it loads
// the library and describes it, or runs one call, and ends. A plug-in that crashes, hangs past
// the deadline or answers too much ends only that process; the server gets a failure back.
// The host runs in a process group of its own, under the resource limits it is given; when the
// run ends, however it ends, the whole group is killed, so that nothing the plug-in started
// outlives its call. A process that leaves the group on purpose (setsid, a daemon's double
// fork) is caught too once the server adopts orphans: see AdoptPluginOrphans.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "appserver/config/PluginSettings.h"
#include "link/core/UniqueFd.h"

namespace marlox {

/// How one run of the host ended.
enum class PluginRunStatus {
    Done,      ///< `data` is the answer parcel's image, or the description
    Refused,   ///< the plug-in refused the call; `data` is its text
    Failed,    ///< the plug-in does not load or the host could not run; `data` says why
    Crashed,   ///< the host ended without an answer (a signal, an exit); `data` says how
    TimedOut,  ///< the deadline passed; the host was killed
    TooLarge,  ///< the answer passed the limit; the host was killed
};

struct PluginRunResult {
    PluginRunStatus status = PluginRunStatus::Failed;
    std::string data;
};

/// What one run needs besides the library.
struct PluginRunRequest {
    char mode = 'C';             ///< plugin_wire::kDescribe or kCall
    std::string_view key;        ///< transfer key the call's parcels are keyed with
    std::uint32_t codePage = 0;  ///< the caller's code page
    std::string_view image;      ///< the caller's parcel image (empty to describe)
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxAnswerBytes = std::size_t{16} << 20;
    PluginProcessLimits limits;  ///< what the host process may use
};

/// Opens `fileName` in `folder` for the host: a plain name (no folder part, no "..") of a
/// regular file that is no link. Returns an empty descriptor with `why` set otherwise.
UniqueFd OpenPluginLibrary(const std::filesystem::path& folder, std::string_view fileName,
                           std::string& why);

/// Whether `fileName` is a name a plug-in may have: not empty, at most 255 bytes, no '/' or
/// '\\', no control character, not "." or "..", and no ".." anywhere.
bool IsPluginFileName(std::string_view fileName) noexcept;

/// Makes this process the one that orphans of its descendants are handed to (a child
/// subreaper), so that what a plug-in detached from its host's group comes back to the server:
/// whenever a host run ends, every child of this process that is not a running host is killed
/// and reaped. For a program whose only children are plug-in hosts; false when the system
/// refuses it (the group kill then still holds for what stays in the group).
bool AdoptPluginOrphans();

/// Runs `hostProgram` on the library `library` and waits for it until the deadline. Never
/// throws for what the plug-in does.
PluginRunResult RunPluginHost(const std::filesystem::path& hostProgram, const UniqueFd& library,
                              const PluginRunRequest& request);

}  // namespace marlox
