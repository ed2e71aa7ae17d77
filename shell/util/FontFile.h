#pragma once
// Font files (".fnt"): one font of the welcome, badge or prize-draw screens per file, beside the
// program ("NameFont.fnt", "NoticeFont.fnt", ...). The file is a small profile text:
//
//   [Font]
//   Name=微软雅黑        family
//   Size=20              point size (decimals allowed)
//   Color=16777201       colour as a Windows colour value (0x00BBGGRR)
//   Bold=true            Italic, Underline, StrikeOut likewise ("true" or "false")

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

namespace marlox {

/// A font with its colour, as a font dialog gives them.
struct TFontSpec {
    QFont Font;
    QColor Color = Qt::black;
};

/// The colour of a Windows colour value (0x00BBGGRR; the high byte is ignored).
QColor ColorFromWinColor(std::int32_t value);

/// The Windows colour value (0x00BBGGRR) of a colour.
std::int32_t WinColorFromColor(const QColor& color);

/// Writes the font to the file, replacing it. Returns true; throws std::runtime_error when the
/// file cannot be written.
bool SaveFontToFile(const TFontSpec& font, const QString& fileName);

/// Reads a font file into `font` (keys missing from the file leave that property as it was).
/// Returns true; throws std::runtime_error when the file is missing, cannot be read or holds
/// no "[Font]" section.
bool LoadFontFromFile(const QString& fileName, TFontSpec& font);

}  // namespace marlox
