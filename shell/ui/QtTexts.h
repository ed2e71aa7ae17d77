#pragma once
// Qt's own texts in Chinese: the file pickers, the edit menus of text fields and the print
// preview speak the program's language on a desktop of any language.
#include <QTranslator>

#include <memory>

namespace marlox {

/// Loads Qt's Chinese catalogue from Qt's translation folder and installs it on the running
/// application, which uses it while the result lives; null (and nothing installed) when the
/// catalogue is not there.
std::unique_ptr<QTranslator> InstallQtChineseTexts();

}  // namespace marlox
