#pragma once
// Registers the home page and the table maintenance dialog in the page registry under the names
// the main window opens them by.
namespace marlox {

class AppContext;

void RegisterHomeWindows(AppContext& app);

}  // namespace marlox
