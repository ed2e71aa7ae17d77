#pragma once
// The process-wide log writer: lines with a level and a tag, queued by any thread and written in
// order of arrival by the writer's own thread to one set of rolling files per tag.
//
// Files: "<module>.<NN>.<tag>.log" in the folder "log" under the working folder of the moment the
// writer is made; NN 00 is the current file, a file that reaches the size limit is rolled to the
// next number and the oldest one past the file count is dropped. Lines are UTF-8:
// "<time> [TID <thread id, 8 wide>][<level, 10 wide>] <message> [<tag>]".
// Write failures are not reported: a line that cannot be written is lost.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace marlox {

/// Level of a log line, lowest first.
enum class TLogType {
    Debug,
    Info,
    Warning,
    Error,
    Fatal
};

/// Where and how the writer keeps its files.
struct TLogFileSettings {
    /// Folder of the files; a relative one is taken from the working folder when the writer is made.
    std::filesystem::path folder = "log";
    /// First part of every file name: the program file's name without extension by default.
    std::string moduleName;
    /// Files kept per tag (the current one included).
    int maxBackupFiles = 10;
    /// A file that reaches this many bytes is rolled.
    std::uintmax_t maxFileSize = 5 * 1024;
};

/// The level's name as lines show it ("DEBUG", "INFO", "WARNING", "ERROR", "FATAL").
std::string_view LogTypeName(TLogType type);

/// One line, without its line break: the time as "yyyy-MM-dd HH:mm:ss.zzz" (local time).
std::string FormatLogLine(std::chrono::system_clock::time_point time, std::int64_t threadId,
                          TLogType type, std::string_view message, std::string_view tag);

/// File name of file number `number` of a tag: "<module>.<two-digit number>.<tag>.log".
/// Path separators and NULs in the tag become "_", so a tag never names another folder.
std::string LogFileName(std::string_view moduleName, int number, std::string_view tag);

/// The program file's name without extension ("marlox"); "marlox" when it cannot be read.
std::string ProgramModuleName();

class TLogWriter {
public:
    /// Starts the writer thread; files are opened on the first line of each tag.
    explicit TLogWriter(TLogFileSettings settings = {});
    /// Writes every queued line, closes the files and stops the thread.
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    /// Queues one line; never waits for the disk.
    void Log(TLogType type, std::string_view message, std::string_view tag);
    void Debug(std::string_view message, std::string_view tag)
    {
        Log(TLogType::Debug, message, tag);
    }
    void Info(std::string_view message, std::string_view tag) { Log(TLogType::Info, message, tag); }
    void Warning(std::string_view message, std::string_view tag)
    {
        Log(TLogType::Warning, message, tag);
    }
    void Error(std::string_view message, std::string_view tag)
    {
        Log(TLogType::Error, message, tag);
    }
    void Fatal(std::string_view message, std::string_view tag)
    {
        Log(TLogType::Fatal, message, tag);
    }

    /// Waits until every line queued before the call is written.
    void Flush();

    /// The folder the files go to (absolute).
    const std::filesystem::path& Folder() const noexcept { return settings_.folder; }

private:
    struct Entry {
        std::chrono::system_clock::time_point time;
        std::int64_t threadId;
        TLogType type;
        std::string message;
        std::string tag;
    };
    struct TagFile;

    void Run();
    void Write(const Entry& entry);
    void Roll(const std::string& tag, TagFile& file);

    TLogFileSettings settings_;
    std::mutex mutex_;                                       ///< Guards the queue and the counters.
    std::condition_variable wake_;                           ///< Signals new lines or the stop.
    std::condition_variable written_;                        ///< Signals progress to Flush.
    std::deque<Entry> queue_;                                ///< Lines not yet written.
    std::uint64_t queued_ = 0;                               ///< Lines queued so far.
    std::uint64_t done_ = 0;                                 ///< Lines written (or lost) so far.
    bool stop_ = false;                                      ///< The destructor runs.
    std::map<std::string, std::unique_ptr<TagFile>> files_;  ///< Open files; writer thread only.
    std::thread thread_;                                     ///< Started last, joined first.
};

/// The process-wide writer, made on first use (in the working folder of that moment) and closed,
/// with every queued line written, when the program ends.
TLogWriter& Log();

/// Makes the process-wide writer now; the program calls it first thing at start.
void CreateLogWriter();

}  // namespace marlox
