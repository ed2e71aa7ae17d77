/*
 * Registers two page factories, each making a new dialog whenever its page is opened. The kiosk's
 * factory attaches badge printing only when a printing object is given. Both factories keep app,
 * settings and printing by reference or pointer, so these must outlive the registry.
 */
#include "meetings/kiosk/KioskPages.h"

#include <QPointer>

#include "meetings/kiosk/TfrmSelfSignIn.h"
#include "meetings/printing/PrintingPages.h"
#include "meetings/picker/TfrmSelectMeetingLottery.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterKioskPages(AppContext& app, const TProgramSettings& settings,
                        const TBadgePrinting* printing)
{
    app.Pages().RegisterDialog(PageName::kSelectMeetingLottery,
                               [&app]() -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmSelectMeetingLottery>(app);
                               });
    app.Pages().RegisterDialog(
        PageName::kSelfSignIn, [&app, &settings, printing]() -> std::unique_ptr<QDialog> {
            // Sign-ins are written under the operator signed in on the connection.
            auto kiosk = std::make_unique<TfrmSelfSignIn>(app, settings, app.userconn.UserId());
            // Without printing, PrintCard stays empty, and the kiosk then prints nothing even when
            // printing is turned on in the settings.
            if (printing)
                AttachKioskPrinting(*kiosk, *printing);
            return kiosk;
        });
}

void AttachKioskPrinting(TfrmSelfSignIn& kiosk, const TBadgePrinting& printing)
{
    // The QPointer turns null once the kiosk is destroyed, so a later call returns false instead
    // of touching a deleted window.
    QPointer<TfrmSelfSignIn> window(&kiosk);
    // The kiosk shows no QR picture: the badge takes the person's stored one (made when none).
    kiosk.PrintCard = [&printing, window](const std::string& empNo, QString& message) {
        if (!window)
            return false;
        const TPrintResult printed =
            PrintBadgeAtSignIn(printing, empNo,
                               ShownPictures(*window, empNo, window->Person().EmpNo,
                                             printing.App().gAppPath, "imgPhoto", nullptr),
                               window);
        // The message is set only for a failure that carries error text; otherwise it stays empty
        // and the kiosk shows its own default failure text.
        if (!printed.Ok && !printed.Error.isEmpty())
            message = printed.Message();
        return printed.Ok;
    };
}

}  // namespace marlox
