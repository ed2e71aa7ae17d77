#pragma once
// What the desk drives beside itself in the program: the identity-card reader (its status
// line is the desk's) and the second-screen welcome window.

namespace marlox {

class AppContext;
class TfrmIdCardSign;
struct TProgramSettings;

/// Attaches the card reader (library named by the settings) and the welcome window to the
/// desk. Both live no longer than the desk.
void AttachDeskCompanions(TfrmIdCardSign& desk, AppContext& app, const TProgramSettings& settings);

}  // namespace marlox
