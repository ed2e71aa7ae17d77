/*
 * Fills PluginSettings from the [Plugins] and [Relay] sections, resolving paths against the
 * profile's folder and passing numbers through range-checked wrappers of ReadIniNumber. Every
 * number reader starts from the field's present value, so an absent key keeps the default already
 * in the struct. The first bad key ends the read with `error` set, and fields assigned before it
 * keep their new values.
 */
#include "appserver/config/PluginSettings.h"

#include <sstream>

#include "appserver/config/IniNumber.h"

namespace marlox {
namespace {

constexpr std::string_view kPlugins = "Plugins";
constexpr std::string_view kRelay = "Relay";

std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& text)
{
    std::filesystem::path p(text);
    // A relative path is joined to `base` and normalized without touching the disk: "../lib" under
    // "/srv/app" gives "/srv/lib".
    return p.is_absolute() ? p : (base / p).lexically_normal();
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    // Whitespace splits the allow-list, so an empty or blank value gives no entries.
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool ReadSeconds(const IniFile& ini, std::string_view section, std::string_view key,
                 std::chrono::seconds& out, std::string& error)
{
    unsigned long long n = static_cast<unsigned long long>(out.count());
    if (!ReadIniNumber(ini, section, key, 1, 900, n, error))
        return false;
    out = std::chrono::seconds(n);
    return true;
}

bool ReadBytes(const IniFile& ini, std::string_view section, std::string_view key, std::size_t& out,
               std::string& error)
{
    unsigned long long n = out;
    // Byte sizes lie between 1 KiB and 255 MiB.
    if (!ReadIniNumber(ini, section, key, 1024, 255ull << 20, n, error))
        return false;
    out = static_cast<std::size_t>(n);
    return true;
}

/// A limit that is 0 (none) or within [low, high].
bool ReadLimit(const IniFile& ini, std::string_view key, unsigned long long low,
               unsigned long long high, unsigned long long& out, std::string& error)
{
    unsigned long long n = out;
    // The read itself accepts 0..high, and the gap 1..low-1 is refused below. With low 16, "8"
    // fails while "0" means no limit.
    if (!ReadIniNumber(ini, kPlugins, key, 0, high, n, error))
        return false;
    if (n != 0 && n < low) {
        error =
            IniKeyName(kPlugins, key) + " must be 0 (no limit) or at least " + std::to_string(low);
        return false;
    }
    out = n;
    return true;
}

}  // namespace

bool ReadPluginSettings(const IniFile& ini, const std::filesystem::path& baseFolder,
                        PluginSettings& settings, std::string& error)
{
    const std::string folder = ini.ReadString(kPlugins, "Folder", "");
    settings.folder = folder.empty() ? std::filesystem::path() : Resolve(baseFolder, folder);
    const std::string registry = ini.ReadString(kPlugins, "Registry File", "");
    // Without its own key, the registry file goes beside the profile only when a plug-in folder is
    // set; with neither, the field keeps its earlier value.
    if (!registry.empty())
        settings.registryFile = Resolve(baseFolder, registry);
    else if (!settings.folder.empty())
        settings.registryFile = baseFolder / "plugins.ini";
    const std::string host = ini.ReadString(kPlugins, "Host Program", "");
    if (!host.empty())
        settings.hostProgram = Resolve(baseFolder, host);
    // Read into a local and stored only after the process limits pass too.
    unsigned long long running = settings.maxRunning;
    if (!ReadSeconds(ini, kPlugins, "Call Timeout", settings.callLimit, error) ||
        !ReadBytes(ini, kPlugins, "Max Answer Bytes", settings.maxAnswerBytes, error) ||
        !ReadIniNumber(ini, kPlugins, "Max Running", 1, 256, running, error))
        return false;
    PluginProcessLimits& limits = settings.limits;
    if (!ReadLimit(ini, "Process Memory Bytes", 64ull << 20, 1ull << 40, limits.memoryBytes,
                   error) ||
        !ReadLimit(ini, "Process CPU Seconds", 1, 86400, limits.cpuSeconds, error) ||
        !ReadLimit(ini, "Process Open Files", 16, 1u << 20, limits.openFiles, error) ||
        !ReadLimit(ini, "Process Count", 1, 1u << 22, limits.processes, error))
        return false;
    settings.maxRunning = static_cast<unsigned>(running);

    settings.relayAllow = Words(ini.ReadString(kRelay, "Allow", ""));
    return ReadBytes(ini, kRelay, "Max Bytes", settings.relayMaxBytes, error) &&
           ReadSeconds(ini, kRelay, "Timeout", settings.relayLimit, error);
}

}  // namespace marlox
