#include "meetings/desk/DeskPages.h"

#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterDeskPages(AppContext& app, const TProgramSettings& settings, TSignNoticeSender* sender,
                       const TBadgePrinting* printing)
{
    app.Pages().RegisterDialog(
        PageName::kIdCardSign, [&app, &settings, sender, printing]() -> std::unique_ptr<QDialog> {
            // The logged-in operator; before a login has set it, the operator row of the
            // connection's user (or that id alone, with no rights refused and no department).
            Toperator op;
            op.f_operatorid(app.userconn.UserId());
            if (app.a_Operator)
                app.a_Operator->CloneTo(op);
            else if (const auto row = Toperator::ReadFromDB(
                         app.DBA, TSqlCondition::Eq("operatorid", app.userconn.UserId())))
                row->CloneTo(op);
            auto desk = std::make_unique<TfrmIdCardSign>(app, settings, std::move(op), sender);
            AttachDeskCompanions(*desk, app, settings, printing);
            return desk;
        });
}

}  // namespace marlox
