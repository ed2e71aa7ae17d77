#pragma once
// Registers the meeting windows with the page registry: the meeting list (embedded page
// "TfrmMeeting"), its dialogs (adding participants by person and by category, the page
// addresses, the QR-image upload) and the sign-in reports (embedded pages "TfrmSignLog" and
// "TfrmSignNumLog"). The meeting list opens its dialogs by
// name too, with the dynamic property "MeetingId" (int) set before they run; Accepted from an
// adding dialog means persons were added.

#include <QString>

#include <string>

#include "link/core/IniFile.h"

namespace marlox {

class AppContext;
class TApprovalSmsSender;
struct TProgramSettings;

inline const QString kParticipantsPage = QStringLiteral("TfrmParticipants");
inline const QString kAddParticipantsByDepPage = QStringLiteral("TfrmAddParticipantsByDep");
inline const QString kGetMetingUrlPage = QStringLiteral("TfrmGetMetingUrl");
inline const QString kTransQrCodeImgPage = QStringLiteral("TfrmTransQrCodeImg");
/// Dynamic property of the adding dialogs: the meeting's id.
inline constexpr const char* kMeetingIdProperty = "MeetingId";

/// What the meeting windows need beside the application object.
struct TMeetingRoom {
    /// The program-wide settings (seat assignment, captions of the spare fields).
    const TProgramSettings& Settings;
    /// The approval SMS road; null: the command says that no SMS can be sent.
    TApprovalSmsSender* Sms = nullptr;
    /// The folder the QR export writes and the QR-image upload offers.
    QString QrImageFolder;
    /// Scheme and host of the hosted registration site (the page-address window's third address).
    std::string HostedPageHost = "http://qr.marlox.example";
};

/// Key (section "Sys") of the QR-image folder.
inline constexpr std::string_view kQrImageFolderKey = "QrImageFolder";

/// The QR-image folder of the settings file; "wximage" in the home folder when not set.
QString ReadQrImageFolder(const IniFile& ini);

/// Registers the windows. `room` outlives the registry.
void RegisterMeetingPages(AppContext& app, const TMeetingRoom& room);

}  // namespace marlox
