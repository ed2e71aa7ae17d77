/*
 * Registers the report designer under PageName::kReportDesigner, with a factory that builds a new
 * TfrmReportDesigner dialog on each call.
 */
#include "meetings/designer/DesignerPages.h"

#include "meetings/designer/TfrmReportDesigner.h"
#include "shell/app/AppContext.h"
#include "shell/pages/PageRegistry.h"

namespace marlox {

void RegisterDesignerPages(AppContext& app)
{
    app.Pages().RegisterDialog(PageName::kReportDesigner, []() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmReportDesigner>();
    });
}

}  // namespace marlox
