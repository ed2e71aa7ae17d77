#pragma once
// The plug-ins registered with the server: id, description, library file (a plain name in the
// plug-in folder), salted hash of the plug-in's password, the two modes the client gives, and
// whether the plug-in is mounted. Kept in a profile file that is written anew (through a
// temporary file) on every change; without a file they live in memory only. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/IniFile.h"

namespace marlox {

struct PluginRecord {
    std::string pluginId;         ///< 1..64 letters, digits, '_', '-', '.'; any case matches
    std::string description;      ///< free text without line breaks
    std::string fileName;         ///< library file in the plug-in folder
    std::string passwordHash;     ///< crypto_pwhash_str of the plug-in's password
    std::int32_t threadMode = 0;  ///< kept for the client; every call runs in a host of its own
    std::int32_t execMode = 0;    ///< kept for the client
    bool mounted = false;         ///< calls are served only while mounted
};

/// A registry file that cannot be read or written.
class PluginRegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Whether `id` can name a plug-in.
bool IsPluginId(std::string_view id) noexcept;

class PluginRegistry {
public:
    enum class Change {
        Done,
        NotFound,  ///< no plug-in of that id
        Exists,    ///< the new id is taken
    };

    /// Loads `file` when it exists. Throws PluginRegistryError when it cannot be read.
    explicit PluginRegistry(std::filesystem::path file);

    std::vector<PluginRecord> List() const;
    std::optional<PluginRecord> Find(std::string_view pluginId) const;

    /// Each change is saved before it returns; a failed save leaves the registry as it was and
    /// throws PluginRegistryError.
    Change Add(PluginRecord record);
    /// Replaces the plug-in `oldId` (which may get a new id); an empty password hash keeps the
    /// old one, and the mounted flag is taken from `record`.
    Change Update(std::string_view oldId, PluginRecord record);
    Change Remove(std::string_view pluginId);
    Change SetMounted(std::string_view pluginId, bool mounted);

private:
    std::vector<PluginRecord>::iterator Locate(std::string_view pluginId);
    void Save(const std::vector<PluginRecord>& records) const;  // with mutex_ held

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<PluginRecord> records_;  // guarded by mutex_
};

}  // namespace marlox
