#include "meetings/meeting/MeetingPages.h"

#include <QDir>

#include "meetings/meeting/TfrmMeeting.h"
#include "shell/app/AppContext.h"

namespace marlox {

QString ReadQrImageFolder(const IniFile& ini)
{
    const std::string folder = ini.ReadString("Sys", kQrImageFolderKey, "");
    if (!folder.empty())
        return QString::fromStdString(folder);
    return QDir::home().filePath(QStringLiteral("wximage"));
}

void RegisterMeetingPages(AppContext& app, const TMeetingRoom& room)
{
    app.Pages().RegisterPage(PageName::kMeeting, [&app, &room]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmMeeting>(app, room);
    });
}

}  // namespace marlox
