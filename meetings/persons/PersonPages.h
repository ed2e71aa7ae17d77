#pragma once
// The person windows as the page registry opens them:
//
//   kAddEmpPage   TfrmAddEmp, a modal dialog; dynamic properties "mode" (0 new, 1 change,
//                 3 new and signed in at the desk), "EmpNo" (mode 1) and "MeetingId" (mode 3);
//                 Accepted when a save succeeded.
//   PageName::kEmpList        TfrmEmpList, the person list (an embedded page).
//   PageName::kCheckCodeLog   TfrmCheckCodeLog, the registration codes (an embedded page).

#include <QString>

namespace marlox {

class AppContext;
struct TProgramSettings;
class TBadgePrinting;

inline const QString kAddEmpPage = QStringLiteral("TfrmAddEmp");

/// Registers the person windows with the application's page registry; `settings` and `printing`
/// (null: badges cannot be printed from the list) outlive it.
void RegisterPersonPages(AppContext& app, const TProgramSettings& settings,
                         const TBadgePrinting* printing);

}  // namespace marlox
