// The marlox program: the Qt application, the log writer, the application object with the
// windows of every room registered, and the main window.
#include <QApplication>
#include <QStyleFactory>

#include "client/PlaceholderMainWindow.h"
#include "meetings/desk/DeskPages.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/ui/ShellUi.h"

int main(int argc, char* argv[])
{
    marlox::CreateLogWriter();
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationDisplayName(QStringLiteral("Marlox会议签到管理软件"));
    marlox::ScopedUi ui(std::make_shared<marlox::QtShellUi>());

    marlox::AppContext app;
    marlox::TProgramSettings settings;
    settings.Load(marlox::SettingsFilePath(app.gAppPath.toStdString()));
    // The sign-in notice goes out once the messaging room's SMS sender lands (null: no notice).
    marlox::RegisterDeskPages(app, settings, nullptr);
    // Each room registers its windows here as it lands (a function of meetings/ and of messaging/
    // that calls RegisterPage / RegisterDialog under the names of PageName); until then the
    // registry opens placeholders.

    marlox::PlaceholderMainWindow window(app);
    window.show();
    return QApplication::exec();
}
