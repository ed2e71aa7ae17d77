/*
 * Each caller builds an Entry with its time and thread id on its own thread and appends it to the
 * queue under the mutex. One writer thread, started in the constructor, drains the queue. It
 * formats and appends each line to its tag's file outside the lock, and rolls that file once it
 * reaches the size limit. The counters queued_ and done_ let Flush wait for a given number of
 * lines. The destructor sets stop_, lets the thread empty the queue and joins it.
 */
#include "shell/log/LogWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <system_error>

namespace marlox {
namespace {

std::int64_t CurrentThreadId()
{
    return static_cast<std::int64_t>(::syscall(SYS_gettid));
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

struct TLogWriter::TagFile {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uintmax_t size = 0;
};

std::string_view LogTypeName(TLogType type)
{
    switch (type) {
    case TLogType::Debug:
        return "DEBUG";
    case TLogType::Info:
        return "INFO";
    case TLogType::Warning:
        return "WARNING";
    case TLogType::Error:
        return "ERROR";
    case TLogType::Fatal:
        return "FATAL";
    }
    return "UNKNOWN";
}

std::string FormatLogLine(std::chrono::system_clock::time_point time, std::int64_t threadId,
                          TLogType type, std::string_view message, std::string_view tag)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // This is the sub-second part: the time minus the time cut down to whole seconds. For example,
    // 12:00:00.437 gives 437.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            time - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    const std::string_view name = LogTypeName(type);
    char head[128];
    // The thread id is left-aligned in 8 columns and the level name in 10. The precision reads
    // only name.size() characters, because a string_view need not end in a NUL.
    std::snprintf(head, sizeof head, "%s [TID %-8lld][%-10.*s] ", stamp,
                  static_cast<long long>(threadId), static_cast<int>(name.size()), name.data());
    std::string line(head);
    line.append(message);
    line += " [";
    line.append(tag);
    line += ']';
    return line;
}

std::string LogFileName(std::string_view moduleName, int number, std::string_view tag)
{
    char digits[16];
    // Number 0 gives "00" and 3 gives "03". For example, module "marlox", number 3 and tag
    // "db/sql" give "marlox.03.db_sql.log".
    std::snprintf(digits, sizeof digits, "%02d", number);
    std::string name(moduleName);
    name += '.';
    name += digits;
    name += '.';
    for (char c : tag)
        name += (c == '/' || c == '\0') ? '_' : c;
    name += ".log";
    return name;
}

std::string ProgramModuleName()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, or its name is empty, the fixed name is used instead.
    if (ec || exe.stem().empty())
        return "marlox";
    return exe.stem().string();
}

TLogWriter::TLogWriter(TLogFileSettings settings) : settings_(std::move(settings))
{
    std::error_code ec;
    // The folder is fixed once here, so a later change of the working folder does not move the
    // files.
    settings_.folder = std::filesystem::absolute(settings_.folder, ec);
    if (settings_.moduleName.empty())
        settings_.moduleName = ProgramModuleName();
    // With a value of 1, Roll deletes the full file and renames nothing, so the tag starts over in
    // a fresh "00".
    if (settings_.maxBackupFiles < 1)
        settings_.maxBackupFiles = 1;
    // The thread is started last, so the settings are final before Run can read them.
    thread_ = std::thread([this] { Run(); });
}

TLogWriter::~TLogWriter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TLogWriter::Log(TLogType type, std::string_view message, std::string_view tag)
{
    // The time and thread id are taken on the caller's thread, so they record the call, not the
    // moment of writing.
    Entry entry{std::chrono::system_clock::now(), CurrentThreadId(), type, std::string(message),
                std::string(tag)};
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(entry));
        ++queued_;
    }
    wake_.notify_one();
}

void TLogWriter::Flush()
{
    std::unique_lock lock(mutex_);
    // Flush waits only for lines queued before this point. Lost lines are counted in done_ as
    // well, so a failed write cannot make Flush hang.
    const std::uint64_t target = queued_;
    written_.wait(lock, [&] { return done_ >= target; });
}

void TLogWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        while (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released around Write so that Log callers never wait on the disk. Only
            // this thread touches files_.
            lock.unlock();
            Write(entry);
            lock.lock();
            ++done_;
            written_.notify_all();
        }
        // stop_ is checked only after the queue is empty, so every line queued before destruction
        // is written first.
        if (stop_)
            break;
    }
    lock.unlock();
    files_.clear();
}

void TLogWriter::Write(const Entry& entry)
{
    auto& slot = files_[entry.tag];
    if (!slot)
        slot = std::make_unique<TagFile>();
    TagFile& tf = *slot;
    // Files are opened on first use. If fopen fails, the line is dropped, and the tag's next line
    // tries to open the file again.
    if (!tf.file) {
        std::error_code ec;
        std::filesystem::create_directories(settings_.folder, ec);
        const auto path = settings_.folder / LogFileName(settings_.moduleName, 0, entry.tag);
        tf.file.reset(std::fopen(path.c_str(), "ab"));
        if (!tf.file)
            return;
        // The size already on disk counts toward the limit, so an appended file rolls at the same
        // total size. An unreadable size counts as 0.
        const auto size = std::filesystem::file_size(path, ec);
        tf.size = ec ? 0 : size;
    }
    std::string line =
        FormatLogLine(entry.time, entry.threadId, entry.type, entry.message, entry.tag);
    line += '\n';
    // Only a fully written line adds to the size. Flushing after each line keeps the file current.
    if (std::fwrite(line.data(), 1, line.size(), tf.file.get()) == line.size())
        tf.size += line.size();
    std::fflush(tf.file.get());
    // The roll happens after the line that crosses the limit, so a file can pass maxFileSize by up
    // to one line.
    if (tf.size >= settings_.maxFileSize)
        Roll(entry.tag, tf);
}

void TLogWriter::Roll(const std::string& tag, TagFile& file)
{
    file.file.reset();
    file.size = 0;
    std::error_code ec;
    const auto path = [&](int n) {
        return settings_.folder / LogFileName(settings_.moduleName, n, tag);
    };
    // With 10 files, 09 is removed first, then 08→09 and so on down to 00→01, so no rename
    // overwrites a file. The next line opens a fresh 00. Errors such as missing files are ignored.
    std::filesystem::remove(path(settings_.maxBackupFiles - 1), ec);
    for (int n = settings_.maxBackupFiles - 1; n >= 1; --n)
        std::filesystem::rename(path(n - 1), path(n), ec);
}

TLogWriter& Log()
{
    // The function-local static is made on the first call and destroyed at program exit; its
    // destructor writes out the queue.
    static TLogWriter writer;
    return writer;
}

void CreateLogWriter()
{
    (void)Log();
}

}  // namespace marlox
