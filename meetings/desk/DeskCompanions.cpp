#include "meetings/desk/DeskCompanions.h"

#include <QGuiApplication>
#include <QLabel>

#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/idcard/IdCardReader.h"
#include "meetings/printing/PrintingPages.h"
#include "meetings/welcome/TfrmFloat.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"

namespace marlox {

void AttachDeskCompanions(TfrmIdCardSign& desk, AppContext& app, const TProgramSettings& settings,
                          const TBadgePrinting* printing)
{
    QPointer<TfrmIdCardSign> window(&desk);
    auto* reader = new TIdCardReader(
        IdCardLibraryFile(app.gAppPath, settings.gIdCardLibrary),
        ReaderStatusLine(desk.findChild<QLabel*>(QStringLiteral("lblStation"))),
        [window](const TCardRecord& card) {
            if (window)
                window->CardRead(card);
        },
        &desk,
        [window] {
            if (window)
                window->CardUnreadable();
        });
    reader->setObjectName(QStringLiteral("idCardReader"));

    auto welcome = std::make_shared<std::unique_ptr<TfrmFloat>>();
    TDeskHooks hooks;
    hooks.StartReader = [reader] { reader->InitReadCard(); };
    hooks.StopReader = [reader] { return reader->Stop(); };
    hooks.ResumeReader = [reader] { reader->Resume(); };
    hooks.OpenWelcome = [welcome, &app, &settings, window] {
        if (QGuiApplication::screens().size() < 2) {
            // The only monitor is the desk's: a full-screen greeting would cover it.
            if (window)
                ShowStationText(window->findChild<QLabel*>(QStringLiteral("lblStation")),
                                QString::fromUtf8(kSingleScreenText));
            return;
        }
        *welcome = std::make_unique<TfrmFloat>(app, settings);
        (*welcome)->setObjectName(QStringLiteral("frmFloat"));
        (*welcome)->show();
    };
    hooks.ShowWelcome = [welcome](const TLookupRow& person, const QImage& photo) {
        if (*welcome)
            (*welcome)->ShowScreenInfo(person, photo);
    };
    hooks.CloseWelcome = [welcome] { welcome->reset(); };
    if (printing) {
        // A failed print is told in the status line with the guest and logged; the sign-in
        // stands. No box: it would take the next guest's scan.
        const auto tellFailure = [window](const std::string& empNo, const TPrintResult& printed) {
            Log().Error(empNo + ": " + printed.Message().toStdString(), "idcardsign_print");
            if (!window)
                return;
            const TLookupRow& person = window->Person();
            const QString who = person.EmpNo == empNo
                                    ? QString::fromStdString(person.Name) + QStringLiteral("（") +
                                          QString::fromStdString(empNo) + QStringLiteral("）：")
                                    : QString::fromStdString(empNo) + QStringLiteral("：");
            ShowStationText(window->findChild<QLabel*>(QStringLiteral("lblStation")),
                            who + printed.Message());
        };
        hooks.PrintBadge = [printing, window, &app, tellFailure](const std::string& empNo) {
            if (!window)
                return false;
            const TPrintResult printed = PrintBadgeAtSignIn(
                *printing, empNo,
                ShownPictures(*window, empNo, window->Person().EmpNo, app.gAppPath, "img1", "img2"),
                window);
            if (!printed.Ok && !printed.Error.isEmpty())
                tellFailure(empNo, printed);
            return printed.Ok;
        };
        hooks.PrintTicket = [printing, tellFailure](const std::string& empNo) {
            const TPrintResult printed = printing->PrintTicket(empNo);
            if (!printed.Ok)
                tellFailure(empNo, printed);
            return printed.Ok;
        };
    }
    desk.SetHooks(std::move(hooks));
}

}  // namespace marlox
