/*
 * Registers a factory under PageName::kIdCardSign that builds a fresh desk each time the page
 * opens, hands it the kept records and attaches its reader, welcome window and printing. `app` and
 * `settings` are captured by reference, so both must outlive the registry.
 */
#include "meetings/desk/DeskPages.h"

#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "shell/app/AppContext.h"
#include "shell/app/PageOperator.h"

namespace marlox {

void RegisterDeskPages(AppContext& app, const TProgramSettings& settings, TSignNoticeSender* sender,
                       const TBadgePrinting* printing, TKeptSendRecords* kept)
{
    app.Pages().RegisterDialog(
        PageName::kIdCardSign,
        [&app, &settings, sender, printing, kept]() -> std::unique_ptr<QDialog> {
            auto desk = std::make_unique<TfrmIdCardSign>(app, settings, PageOperator(app), sender);
            desk->SetKeptRecords(kept);
            AttachDeskCompanions(*desk, app, settings, printing);
            return desk;
        });
}

}  // namespace marlox
