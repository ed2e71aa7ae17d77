/*
 * Reads where the QR images live and registers factories that build each meeting window by name.
 * Each factory hands its window only the parts of the meeting room that the window uses.
 */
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
    // An empty stored value counts as not set, so the path falls back to the "wximage" folder in
    // the home folder.
    const std::string folder = ini.ReadString("Sys", kQrImageFolderKey, "");
    if (!folder.empty())
        return QString::fromStdString(folder);
    return QDir::home().filePath(QStringLiteral("wximage"));
}

void RegisterMeetingPages(AppContext& app, const TMeetingRoom& room)
{
    // The factories capture app and room by reference and build a fresh widget on each call, which
    // is why room must outlive the registry.
    app.Pages().RegisterPage(PageName::kMeeting, [&app, &room]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmMeeting>(app, room);
    });
    // The adding dialogs need only the application object; the page-address and QR-upload dialogs
    // take the hosted host and the image folder from room.
    app.Pages().RegisterDialog(kParticipantsPage, [&app]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmParticipants>(app);
    });
    app.Pages().RegisterDialog(kAddParticipantsByDepPage, [&app]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmAddParticipantsByDep>(app);
    });
    app.Pages().RegisterDialog(kGetMetingUrlPage, [&app, &room]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmGetMetingUrl>(app, room.HostedPageHost);
    });
    app.Pages().RegisterDialog(kTransQrCodeImgPage, [&app, &room]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmTransQrCodeImg>(app, room.QrImageFolder);
    });
    // Both report pages get room.Settings for the captions of the spare fields.
    app.Pages().RegisterPage(PageName::kSignLog, [&app, &room]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmSignLog>(app, room.Settings);
    });
    app.Pages().RegisterPage(PageName::kSignNumLog, [&app, &room]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmSignNumLog>(app, room.Settings);
    });
}

}  // namespace marlox
