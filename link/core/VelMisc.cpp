/*
 * Small helpers shared by the link. LeftChars and RightChars cut UTF-8 text by character count,
 * using Utf8CharAt, so an invalid byte counts as one character. The file also has padding, space
 * removal, the temporary folder and a descriptor-based file size. The two waits fetch the current
 * UiServices once at entry and pump it until the tick source shows the time is up, so a later
 * InstallUi does not affect a wait already running.
 */
#include "link/core/VelMisc.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "link/core/UiServices.h"
#include "link/core/Utf8Scan.h"

namespace marlox {
namespace {

/// Byte offset of the character boundary after the first count characters.
std::size_t OffsetAfterChars(std::string_view s, std::size_t count) noexcept
{
    std::size_t pos = 0;
    // Stops at the end of the text even when fewer than count characters exist. Utf8CharAt never
    // steps past the end, so the result never exceeds s.size().
    for (; pos < s.size() && count > 0; --count)
        pos += detail::Utf8CharAt(s, pos);
    return pos;
}

std::size_t CharCount(std::string_view s) noexcept
{
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); pos += detail::Utf8CharAt(s, pos))
        ++n;
    return n;
}

}  // namespace

void ShowInfoBox(std::string_view text, std::string_view caption)
{
    CurrentUi()->ShowMessage(text, caption, MessageIcon::Information, MessageButtons::Ok);
}

std::string RemoveSpaces(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ')
            out.push_back(c);
    return out;
}

std::string RightChars(std::string_view s, int count)
{
    if (count <= 0)
        return {};
    const std::size_t total = CharCount(s);
    if (static_cast<std::size_t>(count) >= total)
        return std::string(s);
    // For example, "héllo" has 5 characters in 6 bytes. A count of 2 skips 3 characters ('h', the
    // two-byte 'é', 'l') to byte 4 and returns "lo".
    return std::string(s.substr(OffsetAfterChars(s, total - static_cast<std::size_t>(count))));
}

std::string LeftChars(std::string_view s, int count)
{
    if (count <= 0)
        return {};
    return std::string(s.substr(0, OffsetAfterChars(s, static_cast<std::size_t>(count))));
}

std::string ZeroPadInt(int value, int width)
{
    std::string text = std::to_string(value);
    if (width > 0 && text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string GetTempFolder()
{
    std::error_code ec;
    std::string folder = std::filesystem::temp_directory_path(ec).string();
    if (ec || folder.empty())
        return {};
    // The slash is added only when missing, so callers can append a file name directly.
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

std::int64_t TickCountMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void BusyDelay(std::uint32_t milliseconds)
{
    BusyDelay(milliseconds, TickCountMs);
}

void BusyDelay(std::uint32_t milliseconds, const TickSource& ticks)
{
    const auto ui = CurrentUi();
    const std::int64_t start = ticks();
    do {
        ui->ProcessMessages();
    } while (ticks() - start <= static_cast<std::int64_t>(milliseconds));
}

void WaitWithMessages(int milliseconds)
{
    WaitWithMessages(milliseconds, TickCountMs);
}

void WaitWithMessages(int milliseconds, const TickSource& ticks)
{
    const auto ui = CurrentUi();
    const std::int64_t start = ticks();
    do {
        ui->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (ticks() - start <= milliseconds);
}

std::int64_t FileSizeOf(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    std::int64_t size = -1;
    // A folder can be opened read-only, so its stat mode is what rules it out. The size is then
    // taken by seeking to the end.
    if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0)
            size = end;
    }
    ::close(fd);
    return size;
}

}  // namespace marlox
