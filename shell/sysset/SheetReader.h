#pragma once
// The first worksheet of a workbook as the imports read it: each cell as the text the sheet
// shows. Workbooks of the Office Open XML kind (.xlsx) are read from their zip package with libzip
// and Qt's XML stream reader (XlsxReader.h), those of the old binary kind (.xls) from their
// compound file by our own BIFF8 reader (XlsReader.h);
// the kind is told by the file's first bytes.
//
// Cell texts: text cells (shared, inline or a formula's text result) as they are; numbers in full,
// without an exponent or a trailing ".0" (13800138000, not 1.38E+10); numbers whose format is a
// date or a time as "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" or "HH:mm:ss"; true and false as "TRUE"
// and "FALSE". A formula cell gives the result the file stores with it.
//
// A workbook past a limit below is refused with a message that names the limit, before the
// reader holds more than about the limits' worth of memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// Most rows a sheet may have.
inline constexpr int kSheetMaxRows = 65536;
/// Columns read; cells further right are left out (no import reads past column 19).
inline constexpr int kSheetMaxColumns = 32;
/// Most bytes one part of an .xlsx package may unpack to.
inline constexpr std::size_t kSheetMaxPartBytes = std::size_t{64} << 20;
/// Most shared strings (and cell formats) of an .xlsx workbook.
inline constexpr std::size_t kSheetMaxStrings = 1000000;
/// Most bytes of text all cells of the sheet may hold together (one shared string may be used
/// by many cells).
inline constexpr std::size_t kSheetMaxTextBytes = std::size_t{64} << 20;

/// One cell: its text and, for a number cell, the number.
struct TSheetCell {
    std::string Text;
    std::optional<double> Number;
};

class TSheet {
public:
    /// The cell at `row` and `column`, both counted from 1 as the sheet numbers them; an empty
    /// cell outside what the sheet holds.
    const TSheetCell& Cell(int row, int column) const;
    /// Text of the cell (Cell(row, column).Text).
    const std::string& Text(int row, int column) const { return Cell(row, column).Text; }
    /// The number of the last row that holds a cell (0 for an empty sheet).
    int RowCount() const noexcept { return static_cast<int>(rows_.size()); }

    /// Sets a cell (row and column from 1), growing the sheet.
    void Set(int row, int column, TSheetCell cell);

    /// Days to add to a number cell's day number to count it as the 1900 date system does
    /// (k1904Offset for a workbook of the 1904 system, else 0).
    int DayShift() const noexcept { return dayShift_; }
    void SetDayShift(int days) noexcept { dayShift_ = days; }

private:
    std::vector<std::vector<TSheetCell>> rows_;
    int dayShift_ = 0;
};

/// Reads the first worksheet of the workbook. False, with the reason for the operator (in
/// Chinese) in `error`, when the file cannot be read or is no workbook of either kind.
bool ReadFirstSheet(const std::filesystem::path& file, TSheet& sheet, std::string& error);

/// Days between the 1900 and the 1904 date systems.
inline constexpr int k1904Offset = 1462;

/// What a number format shows of a date: nothing (a plain number), the date, the time or both.
enum class TDateShow : std::uint8_t {
    None,
    Date,
    Time,
    DateTime
};

/// What the number format code `code` ("yyyy-mm-dd", "0.00" ...) shows of a date.
TDateShow DateShowOfCode(std::string_view code);

/// What the built-in number format `id` shows of a date.
TDateShow DateShowOfBuiltIn(std::size_t id);

/// The text of a day number under a date show other than None.
std::string DateText(double serial, TDateShow show);

/// The date and time of a spreadsheet day number (day 1 is 1900-01-01, day 61 1900-03-01: day 60
/// is the 1900-02-29 the 1900 date system counts, shown so; the fraction is the time of day) as
/// "yyyy-MM-dd HH:mm:ss", or "yyyy-MM-dd" when `dateOnly`; a day number that is not finite or
/// past ten million days as its number text (NumberText).
std::string SerialDateText(double serial, bool dateOnly = false);

/// Text of a number as the sheet shows a plain number: whole numbers in full digits, others in
/// the shortest form that reads back the same.
std::string NumberText(double value);

}  // namespace marlox
