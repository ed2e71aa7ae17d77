#pragma once
// The application server's log: one line per event, to stderr or appended to a file.
// Callers never pass passwords, keys or password hashes; settings are described through their
// redacted forms (see ServerConfig.h).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "appserver/log/SourceLineLimit.h"

namespace marlox {

enum class LogLevel {
    Debug,
    Info,
    Warning,
    Error
};

/// "debug", "info", "warning", "error" (any case); nothing for another word.
std::optional<LogLevel> ParseLogLevel(std::string_view word);

class Logger {
public:
    /// A logger that writes to stderr.
    explicit Logger(LogLevel minimum = LogLevel::Info);

    /// A logger that appends to `file` (created with mode 0640). Throws std::runtime_error with a
    /// message when the file cannot be opened.
    Logger(LogLevel minimum, const std::filesystem::path& file);

    /// A logger that writes to `stream`, which it does not close (tests pass a memory stream).
    Logger(LogLevel minimum, std::FILE* stream);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    /// Writes "YYYY-MM-DD hh:mm:ss.mmm LEVEL message" when `level` reaches the minimum.
    /// Line breaks inside the message are written as spaces, so one event stays one line.
    void Write(LogLevel level, std::string_view message);

    /// Whether a message of `level` would be written (to skip building one that would not).
    bool Writes(LogLevel level) const noexcept { return level >= minimum_; }

    void Debug(std::string_view message) { Write(LogLevel::Debug, message); }
    void Info(std::string_view message) { Write(LogLevel::Info, message); }
    void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
    void Error(std::string_view message) { Write(LogLevel::Error, message); }

    /// A line about a request without login from `peer` ("host:port", or an address): each
    /// address's first few lines a second are written, the rest counted and summed up in one
    /// warning later (SourceLineLimit.h). Lines about logged-in work go through Write.
    void WriteWithoutLogin(LogLevel level, std::string_view peer, std::string_view message);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    LogLevel minimum_;
    std::unique_ptr<std::FILE, FileCloser> owned_;  // set when the logger opened the file
    std::FILE* out_;                                // where lines go
    std::mutex mutex_;                              // one line at a time
    SourceLineLimit strangers_;                     // lines about requests without login
};

}  // namespace marlox
