#include "meetings/meeting/MeetingPages.h"

#include <QDir>

#include "meetings/meeting/SignReports.h"
#include "meetings/meeting/TfrmAddParticipantsByDep.h"
#include "meetings/meeting/TfrmGetMetingUrl.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "meetings/meeting/TfrmParticipants.h"
#include "meetings/meeting/TfrmTransQrCodeImg.h"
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
    app.Pages().RegisterPage(PageName::kMeeting,
                             [&room](AppContext& context) -> std::unique_ptr<QWidget> {
                                 return std::make_unique<TfrmMeeting>(context, room);
                             });
    app.Pages().RegisterDialog(kParticipantsPage,
                               [](AppContext& context) -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmParticipants>(context);
                               });
    app.Pages().RegisterDialog(kAddParticipantsByDepPage,
                               [](AppContext& context) -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmAddParticipantsByDep>(context);
                               });
    app.Pages().RegisterDialog(
        kGetMetingUrlPage, [&room](AppContext& context) -> std::unique_ptr<QDialog> {
            return std::make_unique<TfrmGetMetingUrl>(context, room.HostedPageHost);
        });
    app.Pages().RegisterDialog(
        kTransQrCodeImgPage, [&room](AppContext& context) -> std::unique_ptr<QDialog> {
            return std::make_unique<TfrmTransQrCodeImg>(context, room.QrImageFolder);
        });
    app.Pages().RegisterPage(PageName::kSignLog,
                             [&room](AppContext& context) -> std::unique_ptr<QWidget> {
                                 return std::make_unique<TfrmSignLog>(context, room.Settings);
                             });
    app.Pages().RegisterPage(PageName::kSignNumLog,
                             [&room](AppContext& context) -> std::unique_ptr<QWidget> {
                                 return std::make_unique<TfrmSignNumLog>(context, room.Settings);
                             });
}

}  // namespace marlox
