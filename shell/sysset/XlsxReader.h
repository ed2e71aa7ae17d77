#pragma once
// The first worksheet of an Office Open XML workbook (.xlsx), read from its zip package with
// libzip and Qt's XML stream reader, within the limits of SheetReader.h.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class TSheet;

/// Reads the first worksheet (the first of the workbook's sheet list that is a worksheet, not a
/// chart or dialog sheet) into `sheet`. False, with the reason for the operator in `error`, for a
/// damaged package or one past a limit.
bool ReadXlsx(const std::filesystem::path& file, TSheet& sheet, std::string& error);

/// The same for the bytes of a whole .xlsx file.
bool ReadXlsxBytes(const std::vector<std::uint8_t>& file, TSheet& sheet, std::string& error);

/// A cell text of an .xlsx (UTF-8) with its escapes decoded: "_xHHHH_" is the UTF-16 unit HHHH
/// (how a workbook carries a control character XML cannot), so "_x005F_" is an underscore that
/// keeps a following "xHHHH_" as written.
std::string XlsxUnescaped(std::string_view text);

}  // namespace marlox
