// The marlox program: the Qt application, the log writer, the application object with the
// windows of every room registered, and the main window.
#include <QApplication>
#include <QStyleFactory>

#include "client/PlaceholderMainWindow.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"

int main(int argc, char* argv[])
{
    marlox::CreateLogWriter();
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationDisplayName(QStringLiteral("Marlox会议签到管理软件"));
    marlox::ScopedUi ui(std::make_shared<marlox::QtShellUi>());

    marlox::AppContext app;
    // The rooms register their windows here as they land (meetings/, messaging/); until then the
    // registry opens placeholders.

    marlox::PlaceholderMainWindow window(app);
    window.show();
    return QApplication::exec();
}
