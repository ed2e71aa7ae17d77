// The marlox program: the Qt application, the single-instance guard, the log writer, the
// application object with the windows of every room registered, and the main window.
#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "client/ApprovalSmsSender.h"
#include "client/SmsNoticeSender.h"
#include "link/core/HeapTuning.h"
#include "link/core/IniFile.h"
#include "meetings/designer/DesignerPages.h"
#include "meetings/desk/DeskPages.h"
#include "meetings/kiosk/KioskPages.h"
#include "meetings/lottery/LotteryPages.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/persons/PersonPages.h"
#include "meetings/printing/PrintingPages.h"
#include "messaging/mail/MailPages.h"
#include "messaging/mass/SendRecords.h"
#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/MessagingPages.h"
#include "shell/admin/AdminWindows.h"
#include "shell/app/AppContext.h"
#include "shell/app/ProgramEnding.h"
#include "shell/home/HomeWindows.h"
#include "shell/log/LogWriter.h"
#include "shell/main/TfrmMain.h"
#include "shell/settings/ConnectionSettings.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/startup/InstanceGuard.h"
#include "shell/sysset/TfrmSysSet.h"
#include "shell/ui/FontSubstitutes.h"
#include "shell/ui/GuardedApplication.h"
#include "shell/ui/QtTexts.h"
#include "shell/ui/ShellUi.h"

int main(int argc, char* argv[])
{
    marlox::KeepFreedMemory();  // dataset reads load packets of a few MiB
    marlox::CreateLogWriter();
    // A window action that throws is reported and the program goes on.
    marlox::TGuardedApplication qapp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationDisplayName(QStringLiteral("Marlox会议签到管理软件"));
    QApplication::setApplicationVersion(QStringLiteral(MARLOX_VERSION));
    const auto qtTexts = marlox::InstallQtChineseTexts();
    // Windows font names of templates and font files draw with free fonts of the same kind;
    // lists, editors and badges draw rare name characters with the Extension B fallback.
    marlox::InstallFontSubstitutes();

    // A second start brings the running instance forward and ends without a window.
    marlox::TInstanceGuard guard;
    if (guard.AlreadyRunning()) {
        std::fprintf(stderr, guard.Answered()
                                 ? "marlox: already running; its window was brought to the front\n"
                                 : "marlox: already running\n");
        return 0;
    }

    marlox::ScopedUi ui(std::make_shared<marlox::QtShellUi>());
    // The keys shared with the application server come from the settings file before any
    // connection exists; unusable values stop the start with their reason.
    {
        marlox::IniFile ini;
        ini.Load(marlox::SettingsFilePath(QCoreApplication::applicationDirPath().toStdString()));
        marlox::LinkSettings link;
        std::optional<std::string> reason = marlox::ReadLinkSettings(ini, link);
        if (std::string why; !reason && !marlox::SetLinkSettings(link, &why))
            reason = why;
        if (reason) {
            std::fprintf(stderr, "marlox: %s\n", reason->c_str());
            marlox::CurrentUi()->ShowMessage(*reason, "marlox.ini", marlox::MessageIcon::Error,
                                             marlox::MessageButtons::Ok);
            return 1;
        }
    }
    marlox::AppContext app;
    marlox::RegisterAdminWindows(app);
    marlox::RegisterHomeWindows(app);

    marlox::TfrmMain frmMain(app);
    guard.SetWindow(&frmMain);

    // Messaging: the SMS pages, with the gateway and link service addresses of the settings file.
    marlox::TMessagingContext messaging{frmMain.Settings, {}, {}, {}};
    messaging.SettingsFile = marlox::SettingsFilePath(app.gAppPath.toStdString());
    {
        marlox::IniFile ini;
        ini.Load(messaging.SettingsFile);
        messaging.Services = marlox::ReadSmsServiceSettings(ini);
    }
    // Send records that the server did not take, kept beside the settings file until written.
    marlox::TKeptSendRecords keptRecords(messaging.SettingsFile.parent_path() /
                                         "kept-send-records.json");
    messaging.Kept = &keptRecords;
    marlox::RegisterMessagingPages(app, messaging);
    // The e-mail page, with its mail server and cloud mail services from the settings file.
    marlox::TMailContext mail{frmMain.Settings, {}, {}, messaging.Services.HostedPageHost};
    {
        marlox::IniFile ini;
        ini.Load(messaging.SettingsFile);
        marlox::ReadMailSettings(ini, mail);
    }
    mail.Kept = &keptRecords;
    marlox::RegisterMailPages(app, mail);

    // Badges and tickets print on the system's printers or into PDF files in the folder the
    // settings name; head photos come from the system's cameras.
    auto printers = std::make_shared<marlox::TPrintersWithPdf>(
        std::make_shared<marlox::TSystemPrinters>(),
        [&app, &frmMain] { return marlox::PdfPrinterFolder(app, frmMain.Settings); });
    // The settings dialog asks the messaging room's gateway for the SMS balance and lists the
    // program's printers.
    marlox::TSysSetHooks sysSetHooks;
    sysSetHooks.QueryBalance = [&messaging](const std::string& account, const std::string& password,
                                            std::string& text) {
        return marlox::TSmsGateway(messaging.Services, {account, password}, messaging.Timeouts)
            .QueryBalance(text);
    };
    sysSetHooks.PrinterNames = [printers] { return printers->Names(); };
    marlox::RegisterSysSet(app, frmMain.Settings, messaging.SettingsFile, std::move(sysSetHooks));

    // The main window reads the settings file at start; the desk keeps a reference to them, sends
    // its sign-in notice through the messaging room's gateway client and keeps the notice records
    // the server did not take beside the send records.
    marlox::TSmsNoticeSender noticeSender(messaging);
    marlox::TBadgePrinting printing(app, frmMain.Settings, printers, messaging.SettingsFile,
                                    marlox::MakeCameraFrameSource);
    marlox::RegisterPrintingPages(app, printing);
    marlox::RegisterDesignerPages(app);
    marlox::RegisterDeskPages(app, frmMain.Settings, &noticeSender, &printing, &keptRecords);
    marlox::RegisterKioskPages(app, frmMain.Settings, &printing);
    // The meeting windows; the meeting list's approval SMS goes through the messaging room.
    marlox::TApprovalSmsGateway approvalSms(messaging);
    marlox::TMeetingRoom meetingRoom{frmMain.Settings, &approvalSms, {}};
    meetingRoom.HostedPageHost = messaging.Services.HostedPageHost;
    {
        marlox::IniFile ini;
        ini.Load(messaging.SettingsFile);
        meetingRoom.QrImageFolder = marlox::ReadQrImageFolder(ini);
    }
    marlox::RegisterMeetingPages(app, meetingRoom);
    marlox::RegisterLotteryPages(app, frmMain.Settings);
    marlox::RegisterPersonPages(app, frmMain.Settings, &printing);
    // SIGTERM and SIGINT (Ctrl-C) end the program as closing its windows does: the desk's
    // notices and a mass page's run are finished or recorded first.
    marlox::TProgramEnding ending([&frmMain] { frmMain.CloseWithoutAsking(); });
    if (!frmMain.FormCreate())
        return 0;
    frmMain.show();
    return QApplication::exec();
}
