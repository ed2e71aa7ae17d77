/*
 * Saves a font and its colour to an INI-style file under one section and reads them back. Colours
 * are stored as an integer whose low byte is red, the next byte green and the one above that blue.
 * Saving stops at the first failed write and throws with the file name and IniFile's error text.
 * Loading throws when the file cannot be read, does not exist or lacks the section; otherwise it
 * changes only the properties the file contains.
 */
#include "shell/util/FontFile.h"

#include "link/core/IniFile.h"

#include <stdexcept>

namespace marlox {
namespace {

constexpr std::string_view kSection = "Font";

std::filesystem::path pathOf(const QString& fileName)
{
    // The path is built from the name's UTF-8 bytes.
    return std::filesystem::path(fileName.toStdString());
}

void setFlag(const IniFile& ini, std::string_view key, QFont& font, void (QFont::*set)(bool))
{
    // Only the exact text "true" sets a flag; any other value present clears it, and a missing key
    // leaves the font as it was.
    if (auto value = ini.Value(kSection, key))
        (font.*set)(*value == "true");
}

}  // namespace

QColor ColorFromWinColor(std::int32_t value)
{
    // The value is made unsigned so the shifts see the raw bits: 0x00336699 gives red 0x99, green
    // 0x66 and blue 0x33.
    const auto v = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

std::int32_t WinColorFromColor(const QColor& color)
{
    // toRgb comes first, so a colour held in another colour spec still yields its RGB parts; alpha
    // is not stored.
    const QColor rgb = color.toRgb();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rgb.red()) |
                                     static_cast<std::uint32_t>(rgb.green()) << 8 |
                                     static_cast<std::uint32_t>(rgb.blue()) << 16);
}

bool SaveFontToFile(const TFontSpec& style, const QString& fileName)
{
    const QFont& f = style.Font;
    IniFile ini;
    std::string error;
    // The && chain stops at the first failing write, whose message stays in error for the
    // exception below.
    const bool written =
        ini.WriteString(kSection, "Name", f.family().toStdString(), &error) &&
        ini.WriteString(kSection, "Size", QString::number(f.pointSizeF()).toStdString(), &error) &&
        ini.WriteInteger(kSection, "Color", WinColorFromColor(style.Color), &error) &&
        ini.WriteString(kSection, "Bold", f.bold() ? "true" : "false", &error) &&
        ini.WriteString(kSection, "Italic", f.italic() ? "true" : "false", &error) &&
        ini.WriteString(kSection, "Underline", f.underline() ? "true" : "false", &error) &&
        ini.WriteString(kSection, "StrikeOut", f.strikeOut() ? "true" : "false", &error) &&
        ini.SaveAs(pathOf(fileName), &error);
    if (!written)
        throw std::runtime_error("cannot write the font file " + fileName.toStdString() + ": " +
                                 error);
    // Every failure throws, so the function always returns true.
    return true;
}

bool LoadFontFromFile(const QString& fileName, TFontSpec& style)
{
    IniFile ini;
    std::string error;
    if (!ini.Load(pathOf(fileName), &error))
        throw std::runtime_error("cannot read the font file " + fileName.toStdString() + ": " +
                                 error);
    // A load that succeeded is still refused when Existed reports that there was no file.
    if (!ini.Existed())
        throw std::runtime_error("no font file " + fileName.toStdString());
    if (!ini.SectionExists(kSection))
        throw std::runtime_error("not a font file: " + fileName.toStdString());

    QFont& f = style.Font;
    if (auto name = ini.Value(kSection, "Name"))
        f.setFamily(QString::fromStdString(*name));
    if (auto size = ini.Value(kSection, "Size")) {
        bool ok = false;
        const double points = QString::fromStdString(*size).toDouble(&ok);
        // A size that is not a number, or is not above zero, is ignored and the font keeps its
        // size.
        if (ok && points > 0)
            f.setPointSizeF(points);
    }
    if (ini.ValueExists(kSection, "Color"))
        style.Color = ColorFromWinColor(ini.ReadInteger(kSection, "Color", 0));
    setFlag(ini, "Bold", f, &QFont::setBold);
    setFlag(ini, "Italic", f, &QFont::setItalic);
    setFlag(ini, "Underline", f, &QFont::setUnderline);
    setFlag(ini, "StrikeOut", f, &QFont::setStrikeOut);
    return true;
}

}  // namespace marlox
