#pragma once
// Registers the meeting picker and the self sign-in kiosk with the page registry, under the
// names the main window's sign-in and prize-draw commands open.

namespace marlox {

class AppContext;
class TBadgePrinting;
class TfrmSelfSignIn;
struct TProgramSettings;

/// Prints the kiosk's badges (by setting, after each sign-in) through `printing`.
void AttachKioskPrinting(TfrmSelfSignIn& kiosk, const TBadgePrinting& printing);

/// `settings` and `printing` (null: no printing) must outlive the registry.
void RegisterKioskPages(AppContext& app, const TProgramSettings& settings,
                        const TBadgePrinting* printing = nullptr);

}  // namespace marlox
