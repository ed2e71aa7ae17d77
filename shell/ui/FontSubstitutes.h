#pragma once
// The Windows font names that templates, font files and settings carry (宋体, 黑体, 楷体,
// 微软雅黑, Arial ...) mapped to installed free fonts of the same kind and close metrics, so a
// text measures about as it did where it was designed. Rare name characters outside the basic
// plane (CJK Extension B, such as 𠮷) fall back to the Hanazono fonts.

#include <QString>
#include <QStringList>

namespace marlox {

/// The families of the CJK Extension B fallback, in the order they are tried.
QStringList ExtensionBFallbacks();

/// The free families a Windows font name is drawn with (empty: the name is not mapped).
QStringList FontSubstitutesFor(const QString& windowsName);

/// Registers every mapping with Qt's font substitution, program-wide. Call after the
/// application object exists; later calls do nothing.
void InstallFontSubstitutes();

}  // namespace marlox
