/*
 * Finds the operator a window acts for and checks that operator's rights, telling the operator
 * when a command is refused.
 */
#include "shell/app/PageOperator.h"

#include "shell/app/AppContext.h"
#include "shell/entities/Rights.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"

namespace marlox {

Toperator PageOperator(AppContext& app)
{
    Toperator op;
    // The connection's user id is set first, so it remains when neither the logged-in operator nor
    // a database row exists; CloneTo overwrites it otherwise.
    op.f_operatorid(app.userconn.UserId());
    if (app.a_Operator)
        app.a_Operator->CloneTo(op);
    else if (const auto row = Toperator::ReadFromDB(
                 app.DBA, TSqlCondition::Eq("operatorid", app.userconn.UserId())))
        row->CloneTo(op);
    return op;
}

bool CheckRight(const Toperator& op, int position)
{
    if (RightGranted(op.f_rights(), position))
        return true;
    ShowMessage(ToQ(kRightRefusedText), QString());
    return false;
}

}  // namespace marlox
