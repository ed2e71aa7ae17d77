/*
 * Writes the winners data set to an .xlsx file with libxlsxwriter. Row 0 holds a merged red title,
 * row 1 holds three blue headers, and from row 2 on each record fills up to three columns
 * formatted as text. Each step runs only while no error has occurred; on any failure the deleter
 * frees the workbook without writing the file and error gets the reason. Only workbook_close
 * writes the file.
 */
#include "meetings/lottery/WinnersWorkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <string>

#include "link/dataset/DataSetCore.h"

namespace marlox {

namespace {

/// Frees a workbook that was not closed on the way out, without writing its file.
struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

constexpr lxw_color_t kRed = 0xFF0000;
constexpr lxw_color_t kBlue = 0x0000FF;

QString ErrorText(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

}  // namespace

bool WriteWinnersWorkbook(TDataSetCore& cds, const QString& fileName, QString& error)
{
    const std::string path = fileName.toStdString();
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    std::unique_ptr<lxw_workbook, WorkbookFree> workbook(workbook_new_opt(path.c_str(), &options));
    if (!workbook) {
        error = QStringLiteral("workbook not created");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
    lxw_format* title = workbook_add_format(workbook.get());
    format_set_font_color(title, kRed);
    format_set_bold(title);
    format_set_font_size(title, 20);
    format_set_align(title, LXW_ALIGN_CENTER);
    lxw_format* header = workbook_add_format(workbook.get());
    format_set_font_color(header, kBlue);
    format_set_bold(header);
    lxw_format* text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    if (!sheet || !title || !header || !text) {
        error = QStringLiteral("workbook not created");
        return false;
    }

    lxw_error result = worksheet_set_row(sheet, 0, 30, title);
    if (result == LXW_NO_ERROR)
        result = worksheet_merge_range(sheet, 0, 0, 0, 13, "中奖信息", title);
    if (result == LXW_NO_ERROR)
        result = worksheet_set_row(sheet, 1, 20, header);
    const char* const headers[] = {"奖项名称", "数量", "中奖人"};
    for (lxw_col_t col = 0; col < 3 && result == LXW_NO_ERROR; ++col)
        result = worksheet_write_string(sheet, 1, col, headers[col], header);
    if (result == LXW_NO_ERROR)
        result = worksheet_set_column(sheet, 0, 0, 25, nullptr);
    if (result == LXW_NO_ERROR)
        result = worksheet_set_column(sheet, 1, 1, 12, nullptr);

    try {
        lxw_row_t row = 2;
        // Only the first three fields are written, to match the three headers; a data set with
        // fewer fields leaves the rest of each row empty.
        const int fields = std::min(cds.FieldCount(), 3);
        for (cds.First(); !cds.Eof() && result == LXW_NO_ERROR; cds.Next(), ++row) {
            result = worksheet_set_row(sheet, row, 20, nullptr);
            for (int f = 0; f < fields && result == LXW_NO_ERROR; ++f) {
                TField field = cds.Fields(f);
                // A null field is written as an empty string.
                const std::string value = field.IsNull() ? std::string() : field.AsString();
                result = worksheet_write_string(sheet, row, lxw_col_t(f), value.c_str(), text);
            }
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    if (result != LXW_NO_ERROR) {
        error = ErrorText(result);
        return false;
    }
    // workbook_close writes the file and frees the workbook, so ownership is released first to
    // keep the deleter from freeing it a second time.
    result = workbook_close(workbook.release());
    if (result != LXW_NO_ERROR) {
        error = ErrorText(result);
        return false;
    }
    return true;
}

}  // namespace marlox
