#pragma once
// Lists whose column widths were laid out for a narrower font than the desktop's: the columns
// grow so that numbers and names are not cut short.
#include <QTableView>
#include <QTreeView>

namespace marlox {

/// Most pixels a column grows to for its values.
inline constexpr int kWidestListColumn = 320;

/// Widens each shown column whose values need more room than it has, up to `widest` pixels; no
/// column becomes narrower. Call it after the list is filled.
void WidenColumnsToValues(QTableView& view, int widest = kWidestListColumn);
void WidenColumnsToValues(QTreeView& view, int widest = kWidestListColumn);

}  // namespace marlox
