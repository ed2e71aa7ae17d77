#pragma once
// What this run of a test program wrote to the program's log.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

#include "shell/log/LogWriter.h"

namespace marlox::test {

/// When this run began, stamped as the log stamps its lines: an earlier stamp is an earlier run's.
inline const QString kRunBegan = QString::fromStdString(
    FormatLogLine(std::chrono::system_clock::now(), 0, TLogType::Info, {}, {}).substr(0, 23));

/// Every line this run of the program logged under `tag`, once the lines queued are written.
/// The folder is shared: another test program's files in it, and the lines an earlier run left in
/// this program's, are not read.
inline QString LoggedText(const QString& tag)
{
    Log().Flush();
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
    const QDir folder(QString::fromStdString(Log().Folder().string()));
    const QString own = QString::fromStdString(ProgramModuleName()) + ".*." + tag + ".log";
    QString text;
    for (const QString& name : folder.entryList({own}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool ours = false;  // a message's further lines go with its stamped first one
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (const auto match = stamp.match(line); match.hasMatch())
                ours = match.captured() >= kRunBegan;
            if (ours)
                text += line + '\n';
        }
    }
    return text;
}

}  // namespace marlox::test
