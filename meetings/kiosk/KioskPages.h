#pragma once
// Registers the meeting picker and the self sign-in kiosk with the page registry, under the
// names the main window's sign-in and prize-draw commands open.

namespace marlox {

class AppContext;
struct TProgramSettings;

/// `settings` must outlive the registry.
void RegisterKioskPages(AppContext& app, const TProgramSettings& settings);

}  // namespace marlox
