#pragma once
// Registers the prize list under the name the main window's "奖项设置" command opens.

namespace marlox {

class AppContext;

void RegisterLotteryPages(AppContext& app);

}  // namespace marlox
