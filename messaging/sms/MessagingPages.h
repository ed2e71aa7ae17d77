#pragma once
// Registers the messaging room's pages with the page registry under the names the main window
// opens them by.

namespace marlox {

class AppContext;
struct TMessagingContext;

/// Registers the SMS page and the SMS records page; `context` outlives the registry.
void RegisterMessagingPages(AppContext& app, TMessagingContext& context);

}  // namespace marlox
