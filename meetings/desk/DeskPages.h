#pragma once
// Registers the sign-in desk (with its card reader, welcome window and printing), the self
// sign-in kiosk and the meeting picker with the page registry, under the names the main window's
// commands open.

namespace marlox {

class AppContext;
class TBadgePrinting;
struct TProgramSettings;
class TSignNoticeSender;
class TKeptSendRecords;

/// The desk opens as a modal dialog for the operator logged in on the application object's
/// connection. `settings`, `sender` (null: no notice), `printing` (null: no printing) and `kept`
/// (where lost notice records are kept; null: none) must outlive the registry.
void RegisterDeskPages(AppContext& app, const TProgramSettings& settings, TSignNoticeSender* sender,
                       const TBadgePrinting* printing = nullptr, TKeptSendRecords* kept = nullptr);

}  // namespace marlox
