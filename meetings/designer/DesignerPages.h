#pragma once
// The report designer in the application's page registry (PageName::kReportDesigner), which
// the settings dialog's template buttons open.

namespace marlox {

class AppContext;

void RegisterDesignerPages(AppContext& app);

}  // namespace marlox
