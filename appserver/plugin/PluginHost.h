#pragma once
// The server's side of the plug-ins: the registry, the password checks, the calls through the
// plug-in host process with their deadline and the cap on calls running at once, the calls that
// run without the client waiting, and the table of preloaded web plug-ins (the libraries in the
// subfolder "web" of the plug-in folder, each under the URL "/" + its file name).
//
// Nothing is ever loaded into the server itself: every load and call runs in a host process of
// its own (PluginProcess.h), on a library opened by plain name in the plug-in folder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appserver/accounts/CredentialCache.h"
#include "appserver/accounts/HashQueue.h"
#include "appserver/config/PluginSettings.h"
#include "appserver/config/ServerConfig.h"
#include "appserver/log/Logger.h"
#include "appserver/plugin/HttpRelay.h"
#include "appserver/plugin/PluginProcess.h"
#include "appserver/plugin/PluginRegistry.h"
#include "appserver/session/LoginThrottle.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {

/// Subfolder of the plug-in folder that holds the preloaded web plug-ins.
inline constexpr std::string_view kWebPluginFolder = "web";

/// A preloaded web plug-in.
struct WebPlugin {
    std::string url;          ///< "/" + file name
    std::string fileName;     ///< in the subfolder "web"
    std::string description;  ///< what the library said when it was loaded
    bool mounted = false;
};

/// One plug-in call as the tasks hand it over.
struct PluginCallInput {
    std::string key;             ///< the transfer key of the call's parcels
    std::uint32_t codePage = 0;  ///< the caller's code page
    std::string image;           ///< the caller's parcel image
    int clientSeconds = 0;       ///< the client's task time-out; 0 when not given
};

class PluginHost {
public:
    /// Reads the registry (throws PluginRegistryError) and the relay's allow-list (throws
    /// std::runtime_error) and loads the web plug-ins there are.
    /// `hostProgram` empty: marlox-plugin-host beside the running program. `loginBackoff`:
    /// the first back-off of wrong plug-in passwords (the server's `Login Backoff`).
    PluginHost(PluginSettings settings, PasswordHashLimits limits, Logger& log,
               std::chrono::milliseconds loginBackoff = std::chrono::milliseconds(250));
    /// Waits for the calls still running without a client (each is bounded by its deadline).
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const PluginSettings& Settings() const noexcept { return settings_; }
    PluginRegistry& Registry() noexcept { return registry_; }
    /// The HTTP relay of task 173.
    HttpRelay& Relay() noexcept { return relay_; }

    /// Loads the library in a host process and returns its description; a failure comes back
    /// as the run's status and text.
    PluginRunResult Describe(std::string_view fileName, bool web = false);

    /// The salted hash of a plug-in password.
    std::string HashPassword(std::string_view password);
    /// Whether `password` opens the plug-in asked for as `id` (`plugin`: its record, null when
    /// there is none) for a client at `address`. Verified passwords are remembered. Wrong
    /// passwords and unknown ids back off like logins (LoginThrottle: per address and per
    /// plug-in); in back-off nothing is hashed and only a remembered password from an address
    /// that proved it before passes, so the plug-in's working clients go on. A check that goes
    /// for the slow hash counts as failed before it runs (a proven password takes that back).
    /// The hashes run one at a time; with `context` whose port can put requests aside, a check
    /// that must wait for its turn holds no worker: it throws TaskParked and runs again with the
    /// turn (HashQueue, by address and plug-in in turn).
    bool PasswordMatches(const PluginRecord* plugin, std::string_view id, std::string_view password,
                         std::string_view address, TaskRequestContext* context = nullptr);

    /// Runs one call of a mounted plug-in and waits for it.
    PluginRunResult Call(const PluginRecord& plugin, const PluginCallInput& input);
    /// Starts a call that nobody waits for; false when as many run already as may.
    bool CallLater(const PluginRecord& plugin, PluginCallInput input);

    // ---- Preloaded web plug-ins ---------------------------------------------------------
    std::vector<WebPlugin> WebPlugins() const;
    /// Loads the libraries of the subfolder not in the table yet; returns how many it added.
    int LoadNewWebPlugins();
    /// Loads the plug-in at `url` again. False when no plug-in has that URL.
    bool ReloadWebPlugin(std::string_view url, std::string& why);
    /// Dismounts or remounts it. False when no plug-in has that URL.
    bool MountWebPlugin(std::string_view url, bool mounted);
    /// Whether the web plug-in of that file name is loaded and mounted.
    bool IsPreloaded(std::string_view fileName) const;

private:
    std::chrono::steady_clock::time_point Deadline(int clientSeconds) const;
    PluginRunResult Run(std::string_view folder, std::string_view fileName, char mode,
                        const PluginCallInput& input);
    std::filesystem::path WebFolder() const;
    void ReapFinished();  // joins the calls that ended, with laterMutex_ held

    PluginSettings settings_;
    PasswordHashLimits limits_;
    Logger& log_;
    PluginRegistry registry_;
    HttpRelay relay_;
    CredentialCache verified_;            // passwords that passed the hash
    LoginThrottle throttle_;              // wrong passwords, by address and plug-in
    std::counting_semaphore<256> slots_;  // calls running at once
    std::binary_semaphore hashSlot_{1};   // one new password's hash at a time
    HashQueue checks_{1};                 // the checks' slow hashes, one at a time

    mutable std::mutex webMutex_;
    std::vector<WebPlugin> web_;  // guarded by webMutex_

    struct Later {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex laterMutex_;
    std::list<Later> later_;  // guarded by laterMutex_
};

}  // namespace marlox
