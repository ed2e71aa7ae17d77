/*
 * Both overloads pass their header's column count to Widen, which raises each shown column to its
 * values' size hint capped at widest; e.g. width 80, hint 500, widest 320 gives 320, and a hint
 * below 80 changes nothing.
 */
#include "shell/util/ListWidths.h"

#include <QHeaderView>

#include <algorithm>

namespace marlox {

namespace {

template <class View>
void Widen(View& view, int columns, int widest)
{
    // sizeHintForColumn is called through the QAbstractItemView base, where it is public.
    const QAbstractItemView& values = view;
    for (int column = 0; column < columns; ++column) {
        if (view.isColumnHidden(column))
            continue;
        const int now = view.columnWidth(column);
        const int needed = std::min(values.sizeHintForColumn(column), widest);
        if (needed > now)
            view.setColumnWidth(column, needed);
    }
}

}  // namespace

void WidenColumnsToValues(QTableView& view, int widest)
{
    Widen(view, view.horizontalHeader()->count(), widest);
}

void WidenColumnsToValues(QTreeView& view, int widest)
{
    Widen(view, view.header()->count(), widest);
}

}  // namespace marlox
