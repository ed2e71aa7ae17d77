/*
 * Runs the update check in the background. Check starts a thread that fetches the profile text
 * over HTTP, reads the version from the application's section or from "Update", and compares it
 * with the running version. Only when that version is newer does it post a question to the
 * user-interface thread. A single thread member allows one check at a time, and both Check and the
 * destructor join an earlier thread first.
 */
#include "shell/util/UpdateCheck.h"

#include "link/core/IniFile.h"
#include "link/core/UiServices.h"
#include "shell/util/HttpRoutines.h"

#include <charconv>
#include <vector>

namespace marlox {
namespace {

// The numbers of a dotted version; nothing when a part is not a decimal number.
std::optional<std::vector<unsigned long>> versionParts(std::string_view version)
{
    std::vector<unsigned long> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = version.find('.', at);
        // When no dot remains, dot is npos and substr takes the rest of the text.
        const std::string_view part = version.substr(at, dot - at);
        unsigned long value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // An empty part ("1..2"), a sign, an out-of-range number or trailing characters ("1.2a")
        // reject the whole version.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        at = dot + 1;
    }
}

void announce(const TUpdateInfo& info, const std::string& caption)
{
    UiServices& ui = *CurrentUi();
    if (ui.ShowMessage(UpdateQuestion(caption, info.Version), caption, MessageIcon::Question,
                       MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    ui.ShowMessage(UpdateWhereText(info.Url), caption, MessageIcon::Information,
                   MessageButtons::Ok);
}

}  // namespace

std::optional<TUpdateInfo> ParseUpdateInfo(std::string_view text, std::string_view appName)
{
    const IniFile ini = IniFile::FromText(text);
    // The application's own section wins over "Update". A section with an empty Version is passed
    // over, and an empty appName goes straight to "Update".
    for (const std::string_view section : {appName, std::string_view("Update")}) {
        if (section.empty())
            continue;
        if (auto version = ini.Value(section, "Version"); version && !version->empty())
            return TUpdateInfo{*version, ini.ReadString(section, "Url", "")};
    }
    return std::nullopt;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b)
{
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    if (!pa || !pb)
        return std::nullopt;
    // Missing parts count as 0, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9".
    for (std::size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        const unsigned long x = i < pa->size() ? (*pa)[i] : 0;
        const unsigned long y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string UpdateInfoUrl(std::string_view host, int webPort)
{
    std::string url = "http://";
    url.append(host);
    if (webPort != 80)
        url.append(":").append(std::to_string(webPort));
    return url + "/update/Update.ini";
}

std::string UpdateQuestion(std::string_view caption, std::string_view version)
{
    std::string text = "检测到";
    text.append(caption).append("有新版本: ").append(version).append("\r\n是否升级？");
    return text;
}

std::string UpdateWhereText(std::string_view url)
{
    if (url.empty())
        return "请向软件供应商索取新版本并安装。";
    return "请从以下地址下载新版本并安装：\r\n" + std::string(url);
}

TUpdateCheck::~TUpdateCheck()
{
    Wait();
}

void TUpdateCheck::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

void TUpdateCheck::Check(std::string currentVersion, std::string AAppName, std::string AMainCaption,
                         std::string AExeName, std::string url, THttpTimeouts timeouts)
{
    (void)AExeName;  // the program file a new version replaces: nothing here touches it
    Wait();
    // The lambda captures by copy, so the thread keeps its own strings after Check returns.
    thread_ = std::thread([=] {
        std::string body;
        if (!HttpGetString(url, body, timeouts))
            return;
        const std::optional<TUpdateInfo> info = ParseUpdateInfo(body, AAppName);
        // value_or(0) treats an unparsable version as not newer, so no question is shown.
        if (!info || CompareVersions(info->Version, currentVersion).value_or(0) <= 0)
            return;
        // The question is posted rather than shown here, so the message boxes open on the
        // user-interface thread with copies of the info and the caption.
        CurrentUi()->PostToUiThread([info = *info, AMainCaption] { announce(info, AMainCaption); });
    });
}

}  // namespace marlox
