#pragma once
// Registers the shell's own windows (the administration windows, the profile dialog, the table
// maintenance dialog and the home page) in the page registry under the names the main window
// opens them by.
namespace marlox {

class AppContext;

void RegisterShellWindows(AppContext& app);

}  // namespace marlox
