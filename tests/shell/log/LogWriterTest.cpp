// The log writer: the line format and file names written down byte for byte, one set of files per
// tag, rolling at the size limit with the oldest file dropped, the folder taken from the working
// folder, and every queued line on disk when the writer ends.
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "shell/log/LogWriter.h"

using namespace marlox;
namespace fs = std::filesystem;

namespace {

// The file is opened in binary mode so that its bytes, line ends included, are compared unchanged.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// A local time point: 2026-03-04 05:06:07.089.
std::chrono::system_clock::time_point FixedTime()
{
    // tm_year counts years from 1900 and tm_mon months from 0, and tm_isdst = -1 lets mktime
    // decide daylight saving. The milliseconds are added afterwards because time_t holds whole
    // seconds.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(89);
}

/// A fresh folder below the system's temporary folder, removed at the end.
struct TempFolder {
    fs::path path;
    // The folder is named after the process id and is emptied first, so files left by an earlier
    // run cannot affect the checks.
    explicit TempFolder(const char* name)
        : path(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

class LogWriterTest : public QObject {
    Q_OBJECT
private slots:
    // A line is the time with milliseconds, then the thread id left-aligned in an 8-wide "[TID
    // ...]", then the type name padded to 10 in brackets, then the message and the tag in
    // brackets. A 10-digit id gets no padding, and an empty message and tag leave two blanks and
    // "[]".
    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<qlonglong>("tid");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("debug") << int(TLogType::Debug) << 4711LL << QString("读取配置文件")
                               << QString("Main")
                               << QByteArray("2026-03-04 05:06:07.089 [TID 4711    ][DEBUG     ] "
                                             "读取配置文件 [Main]");
        QTest::newRow("error") << int(TLogType::Error) << 12LL << QString("Connection lost")
                               << QString("emplist_showlist")
                               << QByteArray("2026-03-04 05:06:07.089 [TID 12      ][ERROR     ] "
                                             "Connection lost [emplist_showlist]");
        QTest::newRow("wide thread id")
            << int(TLogType::Warning) << 1234567890LL << QString("x") << QString("t")
            << QByteArray("2026-03-04 05:06:07.089 [TID 1234567890]"
                          "[WARNING   ] x [t]");
        QTest::newRow("info, fatal names")
            << int(TLogType::Fatal) << 1LL << QString("") << QString("")
            << QByteArray("2026-03-04 05:06:07.089 [TID 1       ]"
                          "[FATAL     ]  []");
    }
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(qlonglong, tid);
        QFETCH(QString, message);
        QFETCH(QString, tag);
        QFETCH(QByteArray, expected);
        // The fixed time makes the whole line predictable, so it is compared byte for byte.
        const std::string line = FormatLogLine(FixedTime(), tid, static_cast<TLogType>(type),
                                               message.toStdString(), tag.toStdString());
        QCOMPARE(QByteArray::fromStdString(line), expected);
        QCOMPARE(LogTypeName(TLogType::Info), std::string_view("INFO"));
    }

    // The file name is the prefix, a two-digit zero-padded number, the tag and ".log". Each "/" in
    // the tag becomes "_", so "a/../b" stays one name inside the folder.
    void fileNames()
    {
        QCOMPARE(LogFileName("marlox", 0, "Main"), std::string("marlox.00.Main.log"));
        QCOMPARE(LogFileName("marlox", 9, "emplist_showlist"),
                 std::string("marlox.09.emplist_showlist.log"));
        QCOMPARE(LogFileName("marlox", 12, "a/../b"), std::string("marlox.12.a_.._b.log"));
    }

    void tagsGoToTheirOwnFilesInTheWorkingFolder()
    {
        // The working folder is changed before the writer is made and restored at once. The files
        // still land under work.path/log, because the relative "log" was resolved at construction.
        TempFolder work("marlox-log-cwd");
        const fs::path before = fs::current_path();
        fs::current_path(work.path);
        {
            TLogWriter writer({"log", "marlox"});
            fs::current_path(before);  // the folder was fixed when the writer was made
            writer.Debug("读取配置文件", "Main");
            writer.Error("no rows", "emplist_showlist");
            writer.Debug("userconnDisconnect", "Main");
        }  // ending the writer writes every queued line
        const std::string main = ReadAll(work.path / "log" / "marlox.00.Main.log");
        const std::string list = ReadAll(work.path / "log" / "marlox.00.emplist_showlist.log");
        QVERIFY(main.find("][DEBUG     ] 读取配置文件 [Main]\n") != std::string::npos);
        QVERIFY(main.find("][DEBUG     ] userconnDisconnect [Main]\n") != std::string::npos);
        QVERIFY(main.find("读取配置文件") < main.find("userconnDisconnect"));
        // The Error line goes only to its tag's file, which holds that single line.
        QCOMPARE(std::count(list.begin(), list.end(), '\n'), 1);
        QVERIFY(list.find("][ERROR     ] no rows [emplist_showlist]\n") != std::string::npos);
    }

    void rollsAtFiveKilobytesAndKeepsTenFiles()
    {
        TempFolder folder("marlox-log-roll");
        // Lines of 100 bytes ("<time> [TID n       ][DEBUG     ] NNNNN xxx... [Main]\n"): a file
        // reaches 5120 bytes with its 52nd line and rolls. Twelve full files and ten lines more.
        const std::string filler(35, 'x');
        const int lines = 52 * 12 + 10;
        {
            TLogWriter writer({folder.path, "marlox"});
            for (int i = 0; i < lines; ++i) {
                char number[8];
                // "%05d " writes five digits and a blank. With the 35-byte filler the message is
                // 41 bytes: 24 for the time and blank, 14 for [TID], 12 for [DEBUG], 1 blank, 41
                // for the message, 7 for " [Main]" and 1 for the newline make the 100 bytes.
                std::snprintf(number, sizeof number, "%05d ", i);
                writer.Debug(number + filler, "Main");
            }
        }
        const auto file = [&](int n) { return folder.path / LogFileName("marlox", n, "Main"); };
        for (int n = 0; n < 10; ++n)
            QVERIFY2(fs::exists(file(n)), file(n).c_str());
        QVERIFY(!fs::exists(file(10)));
        QCOMPARE(fs::file_size(file(0)), std::uintmax_t(10 * 100));
        for (int n = 1; n < 10; ++n)
            QCOMPARE(fs::file_size(file(n)), std::uintmax_t(52 * 100));
        // The current file holds the newest lines, 01 the file before it, 09 the oldest kept;
        // the first three files (lines 0 to 155) are gone.
        const auto firstNumber = [&](int n) {
            const std::string text = ReadAll(file(n));
            // The helper skips past the first "][DEBUG" to the next "] " and takes five
            // characters, which is the number of the file's first line.
            return text.substr(text.find("] ", text.find("][DEBUG")) + 2, 5);
        };
        QCOMPARE(firstNumber(0), std::string("00624"));
        QCOMPARE(firstNumber(1), std::string("00572"));
        QCOMPARE(firstNumber(9), std::string("00156"));
    }

    // A second writer on the same folder appends to the current file 00 rather than truncating it.
    void appendsToTheCurrentFileOfAnEarlierRun()
    {
        TempFolder folder("marlox-log-append");
        {
            TLogWriter writer({folder.path, "marlox"});
            writer.Info("first run", "Main");
        }
        {
            TLogWriter writer({folder.path, "marlox"});
            writer.Info("second run", "Main");
        }
        const std::string text = ReadAll(folder.path / "marlox.00.Main.log");
        QVERIFY(text.find("first run") < text.find("second run"));
        QVERIFY(text.find("second run") != std::string::npos);
    }

    void linesFromManyThreadsAreAllWritten()
    {
        TempFolder folder("marlox-log-threads");
        TLogFileSettings settings{folder.path, "marlox"};
        // The limit is raised to 1 MiB, so all 1000 lines stay in file 00.
        settings.maxFileSize = 1 << 20;
        {
            TLogWriter writer(settings);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&writer, t] {
                    for (int i = 0; i < 250; ++i)
                        writer.Debug("line " + std::to_string(t) + "." + std::to_string(i),
                                     "threads");
                });
            // The threads are joined before the writer's scope ends. Exactly 1000 newlines then
            // shows that no line was lost or merged.
            for (auto& th : threads)
                th.join();
        }
        const std::string text = ReadAll(folder.path / "marlox.00.threads.log");
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1000);
        QVERIFY(text.find("line 3.249 [threads]") != std::string::npos);
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(LogWriterTest)
#include "LogWriterTest.moc"
