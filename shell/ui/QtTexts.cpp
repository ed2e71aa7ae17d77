/*
 * Loads Qt's Chinese translation catalogue and installs it application-wide; the caller must keep
 * the returned translator alive for the texts to stay translated.
 */
#include "shell/ui/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace marlox {

std::unique_ptr<QTranslator> InstallQtChineseTexts()
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

}  // namespace marlox
