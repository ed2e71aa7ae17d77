/*
 * Builds and stores the connection values of the settings file. ReadSystemSection reads section
 * "System" with length limits. ReadConnectionSettings builds on it and replaces three of its
 * fields with section "Hosts". ReadLinkSettings checks section "Link" before handing it over.
 * WriteSystemSection stores the eight "System" keys back into the same IniFile that the caller
 * later saves.
 */
#include "shell/settings/ConnectionSettings.h"

#include "link/core/VelMisc.h"

namespace marlox {
namespace {

constexpr std::string_view kSystem = "System";

// Reads a text key of "System" and keeps at most maxChars characters. For example, a 40-character
// "Node Id" keeps its first 31.
std::string cut(const IniFile& ini, std::string_view key, std::string_view def, int maxChars)
{
    return LeftChars(ini.ReadString(kSystem, key, def), maxChars);
}

}  // namespace

TConnectionSettings ReadSystemSection(const IniFile& ini)
{
    TConnectionSettings s;
    // With no file, every field keeps the struct's initializer. S_ServerIp has none, so it stays
    // empty rather than taking kDefaultServerHost.
    if (!ini.Existed())
        return s;
    s.s_NodeAddress = cut(ini, "Node Server Address", "127.0.0.1", 31);
    s.S_ServerIp = cut(ini, "ServerIp", kDefaultServerHost, 31);
    s.s_MsgPort = ini.ReadInteger(kSystem, "Message Port", 5882);
    s.s_TaskPort = ini.ReadInteger(kSystem, "Task Port", 5881);
    s.s_WebPort = ini.ReadInteger(kSystem, "Web Port", 1880);
    s.s_NodeId = cut(ini, "Node Id", "china", 31);
    s.s_DatabaseId = cut(ini, "Database Id", kDefaultDatabaseId, 47);
    s.s_ProvinceId = cut(ini, "Province List", "33", 199);
    return s;
}

// Reads into a fresh LinkSettings, so each missing key falls back to that object's built-in value.
// The caller's settings are assigned only after validation passes, so on a bad value they stay
// exactly as they were.
std::optional<std::string> ReadLinkSettings(const IniFile& ini, LinkSettings& settings)
{
    LinkSettings read;
    read.transferKey = ini.ReadString(kLinkSection, kTransferKeyKey, read.transferKey);
    read.textAlphabet = ini.ReadString(kLinkSection, kTextAlphabetKey, read.textAlphabet);
    read.scramblerFallbackKey =
        ini.ReadString(kLinkSection, kScramblerKeyKey, read.scramblerFallbackKey);
    if (auto reason = ValidateLinkSettings(read))
        return "[Link] Transfer Key, Text Alphabet, Scrambler Key: " + *reason;
    settings = std::move(read);
    return std::nullopt;
}

TConnectionSettings ReadConnectionSettings(const IniFile& ini)
{
    TConnectionSettings s = ReadSystemSection(ini);
    // These three reads replace the "System" values without the length cut, and they run even when
    // no file existed.
    s.s_NodeAddress = ini.ReadString(kHostsSection, kWebHostKey, kDefaultWebHost);
    s.S_ServerIp = ini.ReadString(kHostsSection, kServerHostKey, kDefaultServerHost);
    s.s_DatabaseId = ini.ReadString(kHostsSection, kDatabaseIdKey, kDefaultDatabaseId);
    return s;
}

bool WriteSystemSection(IniFile& ini, const TConnectionSettings& s, std::string* error)
{
    constexpr std::string_view section = "system";
    // The && chain stops at the first write that fails, so the error holds that key's message.
    // Keys written before it stay changed in the in-memory ini.
    return ini.WriteString(section, "Node Server Address", s.s_NodeAddress, error) &&
           ini.WriteString(section, "ServerIp", s.S_ServerIp, error) &&
           ini.WriteInteger(section, "Message Port", s.s_MsgPort, error) &&
           ini.WriteInteger(section, "Task Port", s.s_TaskPort, error) &&
           ini.WriteInteger(section, "Web Port", s.s_WebPort, error) &&
           ini.WriteString(section, "Node Id", s.s_NodeId, error) &&
           ini.WriteString(section, "Database Id", s.s_DatabaseId, error) &&
           ini.WriteString(section, "Province List", s.s_ProvinceId, error);
}

}  // namespace marlox
