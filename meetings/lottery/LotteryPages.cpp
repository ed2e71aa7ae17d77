/*
 * Registers the factories of the prize settings dialog and the prize draw dialog with the app's
 * page registry; every draw dialog made shares one random engine.
 */
#include "meetings/lottery/LotteryPages.h"

#include "meetings/lottery/TfrmLottery.h"
#include "meetings/lottery/TfrmSetLottery.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterLotteryPages(AppContext& app, const TProgramSettings& settings)
{
    app.Pages().RegisterDialog(PageName::kSetLottery, [&app]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmSetLottery>(app);
    });
    // Made once here and captured by value, so the engine outlives each dialog and is seeded only
    // once.
    auto random = std::make_shared<TSystemDrawRandom>();
    // `app` and `settings` are captured by reference, so both must outlive the registry.
    app.Pages().RegisterDialog(PageName::kLottery,
                               [&app, &settings, random]() -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmLottery>(app, settings, random);
                               });
}

}  // namespace marlox
