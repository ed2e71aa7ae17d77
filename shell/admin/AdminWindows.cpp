/*
 * Binds each administration dialog class to its page name, so the page registry can build a new
 * dialog on the app context whenever that name is opened.
 */
#include "shell/admin/AdminWindows.h"

#include "shell/admin/TfrmDep.h"
#include "shell/admin/TDepartmentListForm.h"
#include "shell/admin/TDomainForm.h"
#include "shell/admin/TRoleForm.h"
#include "shell/admin/TUserForm.h"
#include "shell/app/AppContext.h"

namespace marlox {
namespace {

template <class Dialog>
void Register(AppContext& app, const QString& name)
{
    // The factory captures app by reference, so the AppContext must outlive every use of the
    // registered factory.
    app.Pages().RegisterDialog(name, [&app] { return std::make_unique<Dialog>(app); });
}

}  // namespace

void RegisterAdminWindows(AppContext& app)
{
    Register<TUserForm>(app, ShellDialogName::kUser);
    Register<TRoleForm>(app, ShellDialogName::kRole);
    Register<TDepartmentListForm>(app, ShellDialogName::kDepartmentList);
    Register<TfrmDep>(app, ShellDialogName::kDep);
    Register<TDomainForm>(app, ShellDialogName::kDomain);
}

}  // namespace marlox
