#include "shell/settings/SettingsLocation.h"

#include "shell/settings/ProgramSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace marlox {
namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool writableFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
           ::access(folder.c_str(), W_OK) == 0;
}

// The program folder when it may be written, else the user's folder of the kind: the base
// folder the variable names, or `homeFallback` in the home folder, and "marlox" in it.
std::filesystem::path ProgramOrUserFolder(const std::filesystem::path& programFolder,
                                          const char* variable, const char* homeFallback)
{
    if (writableFolder(programFolder))
        return programFolder;
    std::filesystem::path base = env(variable);
    if (!base.is_absolute())
        base = std::filesystem::path(env("HOME")) / homeFallback;
    return base / "marlox";
}

}  // namespace

std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder)
{
    if (const std::string dir = env("MARLOX_CONFIG_DIR"); !dir.empty())
        return dir;
    return ProgramOrUserFolder(programFolder, "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path DataFolder(const std::filesystem::path& programFolder)
{
    return ProgramOrUserFolder(programFolder, "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& programFolder)
{
    return SettingsFolder(programFolder) / kSettingsFileName;
}

}  // namespace marlox
