#pragma once
// What the desk drives beside itself in the program: the identity-card reader (its status
// line is the desk's), the second-screen welcome window and badge and ticket printing.

namespace marlox {

class AppContext;
class TBadgePrinting;
class TfrmIdCardSign;
struct TProgramSettings;

/// What the status line says when a run starts on a machine with one monitor: the welcome window
/// opens only on a second one, where it covers nothing of the desk.
inline constexpr const char* kSingleScreenText = "只有一台显示器，欢迎屏幕未打开！";

/// Attaches the card reader (library named by the settings), the welcome window and printing
/// (null: none) to the desk. Reader and window live no longer than the desk.
void AttachDeskCompanions(TfrmIdCardSign& desk, AppContext& app, const TProgramSettings& settings,
                          const TBadgePrinting* printing = nullptr);

}  // namespace marlox
