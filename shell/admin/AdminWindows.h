#pragma once
// Registers the administration windows (operators, roles, departments, categories and the
// organisation profile) in the page registry under the names the main window opens them by.
namespace marlox {

class AppContext;

void RegisterAdminWindows(AppContext& app);

}  // namespace marlox
