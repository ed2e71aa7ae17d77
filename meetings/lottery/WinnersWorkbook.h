#pragma once
// The winners workbook (.xlsx, written with libxlsxwriter): the title "中奖信息" merged over
// A1:N1 (red, bold, 20 points, centred, row 30 high), the header row "奖项名称", "数量", "中奖人"
// (blue, bold, 20 high), column A 25 and column B 12 characters wide, then from row 3 one row
// per record of the data set, 20 high, each of its first three fields as a text cell.

#include <QString>

namespace marlox {

class TDataSetCore;

/// Writes the workbook to `fileName`, replacing it; false with the reason in `error`.
bool WriteWinnersWorkbook(TDataSetCore& cds, const QString& fileName, QString& error);

}  // namespace marlox
