#pragma once
// Section "System" of the settings file: where the application server and the web site are.
//
// The web host, the application server host and the database id that the program uses are the
// deployment's own values (section "Hosts"); what section "System" says for these three is kept
// in the file for the connection settings dialog but not used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/core/IniFile.h"
#include "link/core/LinkSettings.h"

namespace marlox {

/// Section of the deployment's hosts and its keys; each default is the value a deployment gets
/// without them.
inline constexpr std::string_view kHostsSection = "Hosts";
inline constexpr std::string_view kWebHostKey = "Web Host";
inline constexpr std::string_view kServerHostKey = "Server Host";
inline constexpr std::string_view kDatabaseIdKey = "Database Id";
inline constexpr std::string_view kDefaultWebHost = "127.0.0.1";
inline constexpr std::string_view kDefaultServerHost = "127.0.0.1";
inline constexpr std::string_view kDefaultDatabaseId = "marlox";

/// Section of the values the program shares with the application server; each key spelled as in
/// the server's section "Server" and defaulting to the built-in value.
inline constexpr std::string_view kLinkSection = "Link";
inline constexpr std::string_view kTransferKeyKey = "Transfer Key";
inline constexpr std::string_view kTextAlphabetKey = "Text Alphabet";
inline constexpr std::string_view kScramblerKeyKey = "Scrambler Key";

struct TConnectionSettings {
    std::string s_NodeAddress = "127.0.0.1";       ///< web host (pages, update information)
    std::string S_ServerIp;                        ///< application server host
    std::int32_t s_MsgPort = 5882;                 ///< message port
    std::int32_t s_TaskPort = 5881;                ///< task port
    std::int32_t s_WebPort = 1880;                 ///< web port
    std::string s_NodeId = "china";                ///< node id of the server
    std::string s_DatabaseId{kDefaultDatabaseId};  ///< database id on the server
    std::string s_ProvinceId = "33";               ///< "Province List"
};

/// The values of section "System" as stored: each key or its default, texts cut to their
/// limits (31 characters, 47 for "Database Id", 199 for "Province List"). Without a file (a
/// document whose load found none) the built-in values, "ServerIp" empty.
TConnectionSettings ReadSystemSection(const IniFile& ini);

/// The values the program connects with: ReadSystemSection with the web host, the application
/// server host and the database id replaced by those of section "Hosts" (or their defaults).
TConnectionSettings ReadConnectionSettings(const IniFile& ini);

/// The transfer key, the text alphabet and the scrambler key of section "Link" over the built-in
/// values; the reason, naming the keys, when they are unusable.
std::optional<std::string> ReadLinkSettings(const IniFile& ini, LinkSettings& settings);

/// Writes the eight keys of section "System" (under the section name "system"). False with a
/// message when a value cannot be stored in a profile file.
bool WriteSystemSection(IniFile& ini, const TConnectionSettings& settings,
                        std::string* error = nullptr);

}  // namespace marlox
