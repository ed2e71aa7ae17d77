#include "shell/sysset/SheetReader.h"

#include "shell/sysset/XlsxReader.h"

#include <freexl.h>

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

const TSheetCell kEmptyCell{};

// ---- .xls through libfreexl ----

bool ReadXls(const std::filesystem::path& file, TSheet& sheet, std::string& error)
{
    const void* handle = nullptr;
    if (freexl_open(file.c_str(), &handle) != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        error = "该.xls工作簿无法读取";
        return false;
    }
    const std::unique_ptr<const void, int (*)(const void*)> closer(handle, freexl_close);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        error = "工作簿中没有可读取的第一个工作表";
        return false;
    }
    if (rows > static_cast<unsigned int>(kSheetMaxRows)) {
        error = "工作表超过" + std::to_string(kSheetMaxRows) + "行，超出导入上限，未导入。";
        return false;
    }
    columns = std::min<unsigned short>(columns, kSheetMaxColumns);
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                continue;
            TSheetCell cell;
            switch (value.type) {
            case FREEXL_CELL_INT:
                cell.Number = value.value.int_value;
                cell.Text = std::to_string(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                cell.Number = value.value.double_value;
                cell.Text = NumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                cell.Text = value.value.text_value ? value.value.text_value : "";
                break;
            default:
                continue;
            }
            sheet.Set(static_cast<int>(r) + 1, c + 1, std::move(cell));
        }
    return true;
}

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

std::string SerialDateText(double serial, bool dateOnly)
{
    using namespace std::chrono;
    // Rounded to the second, as the sheet shows it.
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t inDay = seconds - days * 86400;
    const year_month_day date{sys_days{} + std::chrono::days(days - kUnixEpochSerial)};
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
