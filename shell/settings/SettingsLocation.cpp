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

}  // namespace

std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder)
{
    if (const std::string dir = env("MARLOX_CONFIG_DIR"); !dir.empty())
        return dir;
    if (writableFolder(programFolder))
        return programFolder;
    std::filesystem::path base = env("XDG_CONFIG_HOME");
    if (!base.is_absolute())
        base = std::filesystem::path(env("HOME")) / ".config";
    return base / "marlox";
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& programFolder)
{
    return SettingsFolder(programFolder) / kSettingsFileName;
}

}  // namespace marlox
