/*
 * Registers factories for the three person windows with the application's page registry, and each
 * call of a factory builds a new window. The lambdas capture app and settings by reference and
 * printing as a pointer, so all three must outlive every later call of a factory.
 */
#include "meetings/persons/PersonPages.h"

#include <memory>

#include "meetings/persons/TfrmAddEmp.h"
#include "meetings/persons/TfrmCheckCodeLog.h"
#include "meetings/persons/TfrmEmpList.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterPersonPages(AppContext& app, const TProgramSettings& settings,
                         const TBadgePrinting* printing)
{
    app.Pages().RegisterPage(PageName::kEmpList,
                             [&app, &settings, printing]() -> std::unique_ptr<QWidget> {
                                 return std::make_unique<TfrmEmpList>(app, settings, printing);
                             });
    app.Pages().RegisterPage(PageName::kCheckCodeLog, [&app]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmCheckCodeLog>(app);
    });
    // The editor is registered as a dialog rather than an embedded page, so its factory returns a
    // QDialog.
    app.Pages().RegisterDialog(kAddEmpPage, [&app, &settings]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmAddEmp>(app, settings);
    });
}

}  // namespace marlox
