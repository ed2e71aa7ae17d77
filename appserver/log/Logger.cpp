/*
 * Formats and writes one log line per event: each line is filtered by level, stamped with local
 * time to the millisecond, stripped of line breaks, then written and flushed under a mutex. The
 * file constructor opens the file for appending and keeps the stream it owns, while the other
 * constructors write to a stream they do not close. Lines about requests without login first pass
 * a per-address limiter, and its summaries of held-back lines are written as warnings before the
 * line itself.
 */
#include "appserver/log/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "link/core/VelStrUtils.h"
#include "link/net/AddressGroup.h"

namespace marlox {
namespace {

std::string_view LevelName(LogLevel level)
{
    // Each name is padded to five characters so that messages start in the same column.
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO ";
    case LogLevel::Warning:
        return "WARN ";
    case LogLevel::Error:
        return "ERROR";
    }
    return "?    ";
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view word)
{
    if (SameText(word, "debug"))
        return LogLevel::Debug;
    if (SameText(word, "info"))
        return LogLevel::Info;
    if (SameText(word, "warning"))
        return LogLevel::Warning;
    if (SameText(word, "error"))
        return LogLevel::Error;
    return std::nullopt;
}

Logger::Logger(LogLevel minimum) : minimum_(minimum), out_(stderr) {}

Logger::Logger(LogLevel minimum, std::FILE* stream) : minimum_(minimum), out_(stream) {}

Logger::Logger(LogLevel minimum, const std::filesystem::path& file) : minimum_(minimum)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        throw std::runtime_error("cannot open the log file " + file.string() + ": " +
                                 std::strerror(errno));
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        throw std::runtime_error("cannot open the log file " + file.string());
    }
    owned_.reset(f);
    out_ = f;
}

void Logger::Write(LogLevel level, std::string_view message)
{
    if (level < minimum_)
        return;
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Only the sub-second part is kept: 1234567 ms since the epoch gives 567.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line;
    line.reserve(message.size() + 40);
    line += stamp;
    line += '.';
    // Always three digits: 7 ms becomes "007".
    line += static_cast<char>('0' + millis / 100);
    line += static_cast<char>('0' + millis / 10 % 10);
    line += static_cast<char>('0' + millis % 10);
    line += ' ';
    line += LevelName(level);
    line += ' ';
    for (char c : message)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';

    // The line is built before the lock is taken, so other threads wait only for the write and
    // flush.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void Logger::WriteWithoutLogin(LogLevel level, std::string_view peer, std::string_view message)
{
    // Checked before the limiter, so lines below the minimum use none of an address's allowance.
    if (level < minimum_)
        return;
    const SourceLineLimit::Admission admission = strangers_.Admit(AddressGroup(PeerHost(peer)));
    for (const std::string& summary : admission.summaries)
        Write(LogLevel::Warning, summary);
    if (admission.write)
        Write(level, message);
}

}  // namespace marlox
