/*
 * Builds the identity-card reader and the desk's hooks, so that the desk can drive the reader, the
 * welcome window and printing without knowing how they are made. The reader's callbacks reach the
 * desk only through a QPointer, so a card read after the desk is gone does nothing. The welcome
 * window lives in one shared slot: OpenWelcome fills it, ShowWelcome uses it and CloseWelcome
 * empties it. The print hooks exist only when `printing` is given, and what a print has to say
 * goes to the status line. All hooks are moved into the desk at the end with SetHooks.
 */
#include "meetings/desk/DeskCompanions.h"

#include <QDir>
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
    // The hooks below hold this raw pointer; they live in the desk, which is also passed to the
    // reader here.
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

    // One slot shared by the three welcome hooks, so each sees the window the last OpenWelcome
    // made; reset destroys it.
    auto welcome = std::make_shared<std::unique_ptr<TfrmFloat>>();
    TDeskHooks hooks;
    hooks.StartReader = [reader] { reader->InitReadCard(); };
    hooks.StopReader = [reader] { return reader->Stop(); };
    hooks.ResumeReader = [reader] { reader->Resume(); };
    // `app` and `settings` are captured by reference and must outlive the desk's hooks.
    hooks.OpenWelcome = [welcome, &app, &settings, window] {
        if (QGuiApplication::screens().size() < 2) {
            // The only monitor is the desk's: a full-screen greeting would cover it.
            if (window)
                window->TellStation(QString::fromUtf8(kSingleScreenText));
            return;
        }
        *welcome = std::make_unique<TfrmFloat>(app, settings);
        (*welcome)->setObjectName(QStringLiteral("frmFloat"));
        (*welcome)->show();
    };
    // Before any OpenWelcome, or after one skipped for a single screen, the slot is empty and
    // nothing is shown.
    hooks.ShowWelcome = [welcome](const TLookupRow& person, const QImage& photo) {
        if (*welcome)
            (*welcome)->ShowScreenInfo(person, photo);
    };
    hooks.CloseWelcome = [welcome] { welcome->reset(); };
    if (printing) {
        // What a print left to say is told in the status line with the guest: a failure (also
        // logged; the sign-in stands) or the file a print to files wrote, beside a warning the
        // same print gave. No box: it would take the next guest's scan.
        const auto tell = [window](const std::string& empNo, const QString& text) {
            if (!window)
                return;
            const TLookupRow& person = window->Person();
            // The name is added only when the desk still shows this person: for EmpNo "A12" and
            // name "Li" the line reads "Li（A12）：…", otherwise just "A12：…".
            const QString who = person.EmpNo == empNo
                                    ? QString::fromStdString(person.Name) + QStringLiteral("（") +
                                          QString::fromStdString(empNo) + QStringLiteral("）：")
                                    : QString::fromStdString(empNo) + QStringLiteral("：");
            window->TellStation(who + text);
        };
        const auto told = [tell](const std::string& empNo, const TPrintResult& printed,
                                 const QString& what) {
            // A successful print that wrote no files says nothing; only the first file written is
            // named.
            if (!printed.Ok) {
                Log().Error(empNo + ": " + printed.Message().toStdString(), "idcardsign_print");
                tell(empNo, printed.Message());
            } else if (!printed.Files.isEmpty()) {
                tell(empNo, what + QStringLiteral("已打印为PDF文件，文件保存在：") +
                                QDir::toNativeSeparators(printed.Files.front()));
            }
        };
        hooks.PrintBadge = [printing, window, &app, told](const std::string& empNo) {
            // With the desk gone no badge is printed and the hook reports failure.
            if (!window)
                return false;
            const TPrintResult printed = PrintBadgeAtSignIn(
                *printing, empNo,
                ShownPictures(*window, empNo, window->Person().EmpNo, app.gAppPath, "img1", "img2"),
                window);
            // Closing the badge window is no failure to tell.
            if (printed.Ok || !printed.Error.isEmpty())
                told(empNo, printed, QStringLiteral("胸卡"));
            // The caller gets Ok even when the result was not told; Reprint shows a failure on
            // false.
            return printed.Ok;
        };
        hooks.PrintTicket = [printing, told](const std::string& empNo) {
            // Unlike the badge, every ticket result goes to `told`, whatever its Error.
            const TPrintResult printed = printing->PrintTicket(empNo);
            told(empNo, printed, QStringLiteral("小票"));
            return printed.Ok;
        };
    }
    desk.SetHooks(std::move(hooks));
}

}  // namespace marlox
