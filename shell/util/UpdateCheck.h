#pragma once
// The start-up update check: reads the update information the web site offers and, when it names
// a newer version, asks the user and tells where to get it. It never downloads or runs anything.
//
// The update information is a profile text at the address the caller gives, for example
//   [Marlox]
//   Version=1.2.0
//   Url=https://www.example.org/download/
// (section: the application name; "Update" serves any application).

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "link/http/HttpClient.h"

namespace marlox {

/// What the update information says.
struct TUpdateInfo {
    std::string Version;  ///< the version offered ("1.2.0")
    std::string Url;      ///< where to get it; may be empty
};

/// Time-outs of the fetch: short, so that closing the program never waits long for it.
inline constexpr THttpTimeouts kUpdateTimeouts{std::chrono::milliseconds(5000),
                                               std::chrono::milliseconds(15000)};

/// Reads the update information for `appName` (its section, else section "Update"); nothing
/// when neither names a version.
std::optional<TUpdateInfo> ParseUpdateInfo(std::string_view text, std::string_view appName);

/// Compares dotted versions part by part as numbers (a missing part counts as 0): negative when
/// a is older, 0 when equal, positive when a is newer. Nothing when either is not made of decimal
/// numbers joined by dots.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

/// "http://" + host + (":" + port, left out for port 80) + "/update/Update.ini".
std::string UpdateInfoUrl(std::string_view host, int webPort);

/// The question: "检测到" + caption + "有新版本: " + version + CR LF + "是否升级？".
std::string UpdateQuestion(std::string_view caption, std::string_view version);

/// The note shown after the user agrees: where to get the new version.
std::string UpdateWhereText(std::string_view url);

class TUpdateCheck {
public:
    TUpdateCheck() = default;
    /// Waits for a check still running (its fetch ends within its time-outs).
    ~TUpdateCheck();
    TUpdateCheck(const TUpdateCheck&) = delete;
    TUpdateCheck& operator=(const TUpdateCheck&) = delete;

    /// Starts the check on a thread of its own and returns at once (a check still running is
    /// waited for first). When the information at `url` names a version newer than
    /// `currentVersion`, the question is asked on the user-interface thread (posted through
    /// the current UiServices) with `AMainCaption` as the box's caption; on Yes, a note says
    /// where to get it. `AAppName` picks the section of the information; `AExeName`, the program
    /// file a new version replaces, is never touched. A fetch that
    /// fails, information without a version, or a version that is not newer: nothing is shown.
    void Check(std::string currentVersion, std::string AAppName, std::string AMainCaption,
               std::string AExeName, std::string url, THttpTimeouts timeouts = kUpdateTimeouts);

    /// Waits until the running check has fetched and, when due, posted its question.
    void Wait();

private:
    std::thread thread_;
};

}  // namespace marlox
