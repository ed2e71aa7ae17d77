#pragma once
// Registers the prize list and the prize draw under the names the main window's "奖项设置" and
// "活动抽奖" commands open (the draw after the meeting picker of kiosk/KioskPages.h).

namespace marlox {

class AppContext;
struct TProgramSettings;

/// `settings` must outlive the registry. The draws of the program share one random engine,
/// seeded once from the operating system here.
void RegisterLotteryPages(AppContext& app, const TProgramSettings& settings);

}  // namespace marlox
