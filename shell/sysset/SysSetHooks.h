#pragma once
// What the settings dialog asks of the rooms above the shell: the SMS gateway's balance query
// (messaging). The program fills the hooks when it registers the dialog; a hook left empty makes
// its button report that the service is missing.

#include <QStringList>

#include <functional>
#include <string>

namespace marlox {

struct TSysSetHooks {
    /// Asks the SMS gateway for the balance of the account (name, password): true with the
    /// balance text, false with the error text.
    std::function<bool(const std::string& account, const std::string& password, std::string& text)>
        QueryBalance;
    /// The printers the badge and ticket printer settings index, in their order (unset: the
    /// system's printers).
    std::function<QStringList()> PrinterNames;
};

}  // namespace marlox
