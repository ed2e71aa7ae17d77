#pragma once
// A program folder the program may not write, for as long as the object lives: the program
// folder becomes one that does not exist (tests run as root, for whom a folder without write
// permission is still writable), and the user's data folder base ($XDG_DATA_HOME) a folder of
// the test's, so the program's data folder is `DataHome()/marlox`. Both are put back afterwards.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "shell/app/AppContext.h"

namespace marlox::test {

class ReadOnlyProgram {
public:
    /// `dataHome`: the folder that stands for the user's data folder base.
    ReadOnlyProgram(AppContext& app, const QString& dataHome)
        : app_(app), appPath_(app.gAppPath), dataHome_(dataHome),
          oldDataHome_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        app.gAppPath = dataHome + QStringLiteral("/installed-read-only/");
    }
    ~ReadOnlyProgram()
    {
        app_.gAppPath = appPath_;
        if (oldDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldDataHome_);
    }
    ReadOnlyProgram(const ReadOnlyProgram&) = delete;
    ReadOnlyProgram& operator=(const ReadOnlyProgram&) = delete;

    /// The program's data folder while the object lives.
    QString DataFolder() const { return dataHome_ + QStringLiteral("/marlox"); }

private:
    AppContext& app_;
    QString appPath_;
    QString dataHome_;
    QByteArray oldDataHome_;
};

}  // namespace marlox::test
