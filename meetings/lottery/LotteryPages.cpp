#include "meetings/lottery/LotteryPages.h"

#include "meetings/lottery/TfrmSetLottery.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterLotteryPages(AppContext& app)
{
    app.Pages().RegisterDialog(PageName::kSetLottery,
                               [](AppContext& context) -> std::unique_ptr<QDialog> {
                                   return std::make_unique<TfrmSetLottery>(context);
                               });
}

}  // namespace marlox
