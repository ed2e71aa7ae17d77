#include "meetings/kiosk/KioskPages.h"

#include "meetings/kiosk/TfrmSelfSignIn.h"
#include "meetings/picker/TfrmSelectMeetingLottery.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterKioskPages(AppContext& app, const TProgramSettings& settings)
{
    app.Pages().RegisterDialog(PageName::kSelectMeetingLottery,
                               [](AppContext& context) -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmSelectMeetingLottery>(context);
                               });
    app.Pages().RegisterDialog(
        PageName::kSelfSignIn, [&settings](AppContext& context) -> std::unique_ptr<QDialog> {
            // Sign-ins are written under the operator signed in on the connection.
            return std::make_unique<TfrmSelfSignIn>(context, settings, context.userconn.UserId());
        });
}

}  // namespace marlox
