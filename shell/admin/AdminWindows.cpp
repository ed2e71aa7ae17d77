#include "shell/admin/AdminWindows.h"

#include "shell/admin/DepForm.h"
#include "shell/admin/DepartmentListForm.h"
#include "shell/admin/DomainForm.h"
#include "shell/admin/RoleForm.h"
#include "shell/admin/UserForm.h"
#include "shell/app/AppContext.h"
#include "shell/home/DatabaseSetForm.h"
#include "shell/home/WelcomeForm.h"
#include "shell/main/MainForm.h"

namespace marlox {
namespace {

template <class Dialog>
void Register(PageRegistry& pages, const QString& name)
{
    pages.RegisterDialog(name, [](AppContext& app) { return std::make_unique<Dialog>(app); });
}

}  // namespace

void RegisterShellWindows(AppContext& app)
{
    PageRegistry& pages = app.Pages();
    Register<TUserForm>(pages, ShellDialogName::kUser);
    Register<TRoleForm>(pages, ShellDialogName::kRole);
    Register<TDepartmentListForm>(pages, ShellDialogName::kDepartmentList);
    Register<TfrmDep>(pages, ShellDialogName::kDep);
    Register<TDomainForm>(pages, ShellDialogName::kDomain);
    Register<TfrmDatabaseSet>(pages, ShellDialogName::kDatabaseSet);
    pages.RegisterPage(ShellDialogName::kHome,
                       [](AppContext& app) { return std::make_unique<TfrmWelcome>(app); });
}

}  // namespace marlox
