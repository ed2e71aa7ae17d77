#include "shell/sysset/SheetReader.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

#include <freexl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

namespace marlox {
namespace {

namespace ss = orcus::spreadsheet;

/// Days from the spreadsheet origin 1899-12-30 to 1970-01-01.
constexpr int kUnixEpochSerial = 25569;
/// Days between the 1900 and the 1904 date systems.
constexpr int k1904Offset = 1462;

/// The last row a sheet may have: a larger row count is a damaged file.
constexpr int kMaxRows = 1048576;
/// The last column read: no import reads past column 19.
constexpr int kMaxColumns = 64;

const TSheetCell kEmptyCell{};

/// Whether a number format id of the built-in table is a date or a time.
bool BuiltInDateFormat(std::size_t id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

/// What a number format shows of a date: nothing (a plain number), the date, the time or both.
enum class TDateShow : std::uint8_t {
    None,
    Date,
    Time,
    DateTime
};

TDateShow ShowOfCode(std::string_view code)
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

TDateShow ShowOfBuiltIn(std::size_t id)
{
    if (!BuiltInDateFormat(id))
        return TDateShow::None;
    if (id == 22)
        return TDateShow::DateTime;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return TDateShow::Time;
    return TDateShow::Date;
}

std::string FormatDate(double serial, TDateShow show)
{
    std::string text = SerialDateText(serial, show == TDateShow::Date);
    if (show == TDateShow::Time)
        return text.substr(11);
    return text;
}

// ---- .xlsx through liborcus's import-factory interface ----

class TStrings : public ss::iface::import_shared_strings {
public:
    std::vector<std::string> Items;

    std::size_t append(std::string_view s) override
    {
        Items.emplace_back(s);
        return Items.size() - 1;
    }
    std::size_t add(std::string_view s) override
    {
        const auto [at, added] = index_.try_emplace(std::string(s), Items.size());
        if (added)
            Items.emplace_back(s);
        return at->second;
    }
    void set_segment_font(std::size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override
    {}
    void append_segment(std::string_view s) override { segments_ += s; }
    std::size_t commit_segments() override
    {
        Items.push_back(std::move(segments_));
        segments_.clear();
        return Items.size() - 1;
    }

private:
    std::map<std::string, std::size_t, std::less<>> index_;
    std::string segments_;
};

/// Keeps only what tells dates from numbers: the number format codes and each cell format's
/// number format id.
class TStyles : public ss::iface::import_styles {
public:
    std::map<std::size_t, std::string> Codes;  ///< custom number formats by id
    std::vector<std::size_t> XfFormats;        ///< number format id of each cell format

    TDateShow ShowOfXf(std::size_t xf) const
    {
        if (xf >= XfFormats.size())
            return TDateShow::None;
        const std::size_t id = XfFormats[xf];
        const auto code = Codes.find(id);
        return code != Codes.end() ? ShowOfCode(code->second) : ShowOfBuiltIn(id);
    }

    void set_number_format_identifier(std::size_t id) override { formatId_ = id; }
    void set_number_format_code(std::string_view s) override { formatCode_ = s; }
    std::size_t commit_number_format() override
    {
        Codes[formatId_] = formatCode_;
        formatCode_.clear();
        return Codes.size() - 1;
    }
    void set_xf_number_format(std::size_t index) override { xfFormat_ = index; }
    std::size_t commit_cell_xf() override
    {
        XfFormats.push_back(xfFormat_);
        xfFormat_ = 0;
        return XfFormats.size() - 1;
    }

    // Fonts, fills, borders, protection, alignment and named styles do not matter here.
    void set_font_count(std::size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                  ss::color_elem_t) override
    {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                        ss::color_elem_t) override
    {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    std::size_t commit_font() override { return 0; }
    void set_fill_count(std::size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                           ss::color_elem_t) override
    {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                           ss::color_elem_t) override
    {}
    std::size_t commit_fill() override { return 0; }
    void set_border_count(std::size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t, ss::color_elem_t) override
    {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    std::size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    std::size_t commit_cell_protection() override { return 0; }
    void set_number_format_count(std::size_t) override {}
    void set_cell_xf_count(std::size_t) override {}
    void set_cell_style_xf_count(std::size_t) override {}
    void set_dxf_count(std::size_t) override {}
    void set_xf_font(std::size_t) override {}
    void set_xf_fill(std::size_t) override {}
    void set_xf_border(std::size_t) override {}
    void set_xf_protection(std::size_t) override {}
    void set_xf_style_xf(std::size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    std::size_t commit_cell_style_xf() override { return 0; }
    std::size_t commit_dxf() override { return 0; }
    void set_cell_style_count(std::size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(std::size_t) override {}
    void set_cell_style_builtin(std::size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    std::size_t commit_cell_style() override { return 0; }

private:
    std::size_t formatId_ = 0;
    std::string formatCode_;
    std::size_t xfFormat_ = 0;
};

/// A cell as the sheet part gives it; texts and date formats are known only once the shared
/// strings and the styles have been read.
struct TRawCell {
    int Row;
    int Column;
    enum class Kind : std::uint8_t {
        String,
        Number,
        Text
    } kind;
    std::size_t StringId = 0;
    double Number = 0;
    std::size_t Xf = 0;
    std::string Text;
};

class TFirstSheet : public ss::iface::import_sheet {
public:
    std::vector<TRawCell> Cells;
    std::map<std::pair<int, int>, std::size_t> Formats;  ///< cell format of (row, column)

    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override
    {
        if (Keep(row, col))
            Cells.push_back({row + 1, col + 1, TRawCell::Kind::Text, 0, 0, 0, std::string(s)});
    }
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override
    {
        if (Keep(row, col))
            Cells.push_back({row + 1, col + 1, TRawCell::Kind::String, id, 0, 0, {}});
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override
    {
        if (Keep(row, col))
            Cells.push_back({row + 1, col + 1, TRawCell::Kind::Number, 0, value, 0, {}});
    }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override
    {
        if (Keep(row, col))
            Cells.push_back(
                {row + 1, col + 1, TRawCell::Kind::Text, 0, 0, 0, value ? "TRUE" : "FALSE"});
    }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour,
                       int minute, double second) override
    {
        if (!Keep(row, col))
            return;
        std::array<char, 40> text{};
        std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                      hour, minute, static_cast<int>(second));
        Cells.push_back({row + 1, col + 1, TRawCell::Kind::Text, 0, 0, 0, text.data()});
    }
    void set_format(ss::row_t row, ss::col_t col, std::size_t xf) override
    {
        if (Keep(row, col))
            Formats[{row + 1, col + 1}] = xf;
    }
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, std::size_t) override {}
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {kMaxRows, kMaxColumns}; }

private:
    static bool Keep(ss::row_t row, ss::col_t col)
    {
        return row >= 0 && row < kMaxRows && col >= 0 && col < kMaxColumns;
    }
};

/// A sheet the factory does not keep (every sheet after the first).
class TIgnoredSheet : public TFirstSheet {
public:
    void set_auto(ss::row_t, ss::col_t, std::string_view) override {}
    void set_string(ss::row_t, ss::col_t, ss::string_id_t) override {}
    void set_value(ss::row_t, ss::col_t, double) override {}
    void set_bool(ss::row_t, ss::col_t, bool) override {}
    void set_date_time(ss::row_t, ss::col_t, int, int, int, int, int, double) override {}
    void set_format(ss::row_t, ss::col_t, std::size_t) override {}
};

class TSettingsOfBook : public ss::iface::import_global_settings {
public:
    int OriginYear = 1899;

    void set_origin_date(int year, int, int) override { OriginYear = year; }
    void set_default_formula_grammar(ss::formula_grammar_t) override {}
    ss::formula_grammar_t get_default_formula_grammar() const override
    {
        return ss::formula_grammar_t::xlsx;
    }
    void set_character_set(orcus::character_set_t) override {}
};

/// Cell addresses in the A1 form, of the one sheet read.
class TAddresses : public ss::iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view address) override
    {
        ss::src_address_t at{0, 0, 0};
        std::size_t i = address.find('!');
        i = i == std::string_view::npos ? 0 : i + 1;
        int column = 0;
        int row = 0;
        for (; i < address.size(); ++i) {
            const char c = address[i];
            if (c >= 'A' && c <= 'Z')
                column = std::min(column * 26 + (c - 'A' + 1), kMaxColumns * 1000);
            else if (c >= 'a' && c <= 'z')
                column = std::min(column * 26 + (c - 'a' + 1), kMaxColumns * 1000);
            else if (c >= '0' && c <= '9')
                row = std::min(row * 10 + (c - '0'), kMaxRows);
        }
        at.column = column - 1;
        at.row = row - 1;
        return at;
    }
    ss::src_range_t resolve_range(std::string_view range) override
    {
        const std::size_t colon = range.find(':');
        ss::src_range_t result{};
        result.first = resolve_address(range.substr(0, colon));
        result.last = colon == std::string_view::npos ? result.first
                                                      : resolve_address(range.substr(colon + 1));
        return result;
    }
};

class TFactory : public ss::iface::import_factory {
public:
    TStrings Strings;
    TStyles Styles;
    TSettingsOfBook Settings;
    TFirstSheet First;

    ss::iface::import_global_settings* get_global_settings() override { return &Settings; }
    ss::iface::import_shared_strings* get_shared_strings() override { return &Strings; }
    ss::iface::import_styles* get_styles() override { return &Styles; }
    ss::iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override
    {
        return &addresses_;
    }
    ss::iface::import_sheet* append_sheet(ss::sheet_t index, std::string_view name) override
    {
        names_.emplace_back(name);
        if (index == 0)
            return &First;
        others_.push_back(std::make_unique<TIgnoredSheet>());
        return others_.back().get();
    }
    ss::iface::import_sheet* get_sheet(std::string_view name) override
    {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name)
                return get_sheet(static_cast<ss::sheet_t>(i));
        return nullptr;
    }
    ss::iface::import_sheet* get_sheet(ss::sheet_t index) override
    {
        if (index == 0)
            return &First;
        const auto at = static_cast<std::size_t>(index - 1);
        return at < others_.size() ? others_[at].get() : nullptr;
    }
    void finalize() override {}

private:
    TAddresses addresses_;
    std::vector<std::string> names_;  ///< names of the sheets in their order
    std::vector<std::unique_ptr<TIgnoredSheet>> others_;
};

bool ReadXlsx(const std::filesystem::path& file, TSheet& sheet, std::string& error)
{
    TFactory factory;
    try {
        orcus::orcus_xlsx reader(&factory);
        reader.read_file(file.string());
    } catch (const std::exception& e) {
        error = std::string("该.xlsx工作簿无法读取（") + e.what() + "）";
        return false;
    }
    const double originShift = factory.Settings.OriginYear == 1904 ? k1904Offset : 0;
    for (const TRawCell& raw : factory.First.Cells) {
        TSheetCell cell;
        switch (raw.kind) {
        case TRawCell::Kind::String:
            if (raw.StringId < factory.Strings.Items.size())
                cell.Text = factory.Strings.Items[raw.StringId];
            break;
        case TRawCell::Kind::Number: {
            cell.Number = raw.Number;
            const auto format = factory.First.Formats.find({raw.Row, raw.Column});
            const TDateShow show = format == factory.First.Formats.end()
                                       ? TDateShow::None
                                       : factory.Styles.ShowOfXf(format->second);
            cell.Text = show == TDateShow::None ? NumberText(raw.Number)
                                                : FormatDate(raw.Number + originShift, show);
            break;
        }
        case TRawCell::Kind::Text:
            cell.Text = raw.Text;
            break;
        }
        sheet.Set(raw.Row, raw.Column, std::move(cell));
    }
    return true;
}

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
    rows = std::min<unsigned int>(rows, kMaxRows);
    columns = std::min<unsigned short>(columns, kMaxColumns);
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
