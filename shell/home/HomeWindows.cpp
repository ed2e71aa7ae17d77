/*
 * Registers factories that build the database-set dialog and the welcome page on demand. Each
 * factory captures the app context by reference, so the context must outlive them.
 */
#include "shell/home/HomeWindows.h"

#include "shell/app/AppContext.h"
#include "shell/home/TfrmDatabaseSet.h"
#include "shell/home/TfrmWelcome.h"

namespace marlox {

void RegisterHomeWindows(AppContext& app)
{
    app.Pages().RegisterDialog(ShellDialogName::kDatabaseSet,
                               [&app] { return std::make_unique<TfrmDatabaseSet>(app); });
    app.Pages().RegisterPage(ShellDialogName::kHome,
                             [&app] { return std::make_unique<TfrmWelcome>(app); });
}

}  // namespace marlox
