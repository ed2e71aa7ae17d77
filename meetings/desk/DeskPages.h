#pragma once
// Registers the sign-in desk (with its card reader and welcome window), the self sign-in kiosk
// and the meeting picker with the page registry, under the names the main window's commands open.

namespace marlox {

class AppContext;
struct TProgramSettings;
class TSignNoticeSender;

/// The desk opens as a modal dialog for the operator logged in on the application object's
/// connection. `settings` and `sender` (null: no notice) must outlive the registry.
void RegisterDeskPages(AppContext& app, const TProgramSettings& settings,
                       TSignNoticeSender* sender);

}  // namespace marlox
