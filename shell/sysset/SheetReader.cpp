#include "shell/sysset/SheetReader.h"

#include "shell/sysset/XlsReader.h"
#include "shell/sysset/XlsxReader.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace marlox {
namespace {

/// Days from the spreadsheet origin 1899-12-30 to 1970-01-01.
constexpr int kUnixEpochSerial = 25569;
/// The day number of 1900-02-29, a day the 1900 date system counts but the calendar has not.
constexpr std::int64_t kFalseLeapDay = 60;

const TSheetCell kEmptyCell{};

/// Day numbers from this size on (past the year 29,000) show as numbers: no calendar date is
/// theirs.
constexpr double kMaxDayNumber = 1e7;

}  // namespace

const TSheetCell& TSheet::Cell(int row, int column) const
{
    if (row < 1 || column < 1 || row > RowCount())
        return kEmptyCell;
    const auto& cells = rows_[static_cast<std::size_t>(row) - 1];
    return static_cast<std::size_t>(column) <= cells.size()
               ? cells[static_cast<std::size_t>(column) - 1]
               : kEmptyCell;
}

void TSheet::Set(int row, int column, TSheetCell cell)
{
    if (row < 1 || column < 1)
        return;
    if (static_cast<std::size_t>(row) > rows_.size())
        rows_.resize(static_cast<std::size_t>(row));
    auto& cells = rows_[static_cast<std::size_t>(row) - 1];
    if (static_cast<std::size_t>(column) > cells.size())
        cells.resize(static_cast<std::size_t>(column));
    cells[static_cast<std::size_t>(column) - 1] = std::move(cell);
}

bool ReadFirstSheet(const std::filesystem::path& file, TSheet& sheet, std::string& error)
{
    std::array<unsigned char, 4> magic{};
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "无法打开文件：" + file.string();
            return false;
        }
        in.read(reinterpret_cast<char*>(magic.data()), magic.size());
    }
    sheet = {};
    if (magic[0] == 'P' && magic[1] == 'K')
        return ReadXlsx(file, sheet, error);
    if (magic == std::array<unsigned char, 4>{0xD0, 0xCF, 0x11, 0xE0})
        return ReadXls(file, sheet, error);
    error = file.filename().string() + "不是Excel工作簿（.xlsx或.xls）";
    return false;
}

TDateShow DateShowOfCode(std::string_view code)
{
    bool date = false;
    bool time = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {  // quoted text
            const std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (c == '[') {  // colour, locale or condition
            const std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (c == '\\') {
            ++i;
        } else if (c == 'y' || c == 'Y' || c == 'd' || c == 'D') {
            date = true;
        } else if (c == 'h' || c == 'H' || c == 's' || c == 'S') {
            time = true;
        }
    }
    if (date && time)
        return TDateShow::DateTime;
    return date ? TDateShow::Date : time ? TDateShow::Time : TDateShow::None;
}

TDateShow DateShowOfBuiltIn(std::size_t id)
{
    if (id == 22)
        return TDateShow::DateTime;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return TDateShow::Time;
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return TDateShow::Date;
    return TDateShow::None;
}

std::string DateText(double serial, TDateShow show)
{
    if (!(std::fabs(serial) < kMaxDayNumber))
        return NumberText(serial);
    std::string text = SerialDateText(serial, show == TDateShow::Date);
    return show == TDateShow::Time ? text.substr(11) : text;
}

std::string SerialDateText(double serial, bool dateOnly)
{
    using namespace std::chrono;
    if (!(std::fabs(serial) < kMaxDayNumber))
        return NumberText(serial);  // no date of the calendar
    // Rounded to the second, as the sheet shows it.
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t inDay = seconds - days * 86400;
    // Day numbers count a 1900-02-29 that never was (day 60, kept from early spreadsheets for
    // their files' sake): day 1 is 1900-01-01, and days before the false one lie a day later
    // than a count from 1899-12-30 gives.
    const bool falseLeapDay = days == kFalseLeapDay;
    if (days < kFalseLeapDay)
        ++days;
    year_month_day date{sys_days{} + std::chrono::days(days - kUnixEpochSerial)};
    if (falseLeapDay)
        date = year{1900} / February / day{29};  // shown as the sheet shows it: no real day
    std::array<char, 40> text{};
    if (dateOnly)
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    else
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02u %02d:%02d:%02d",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(inDay / 3600),
                      static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return text.data();
}

std::string NumberText(double value)
{
    std::array<char, 64> text{};
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e21) {
        std::snprintf(text.data(), text.size(), "%.0f", value);
        return text.data();
    }
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? std::string(text.data(), end) : std::string();
}

}  // namespace marlox
