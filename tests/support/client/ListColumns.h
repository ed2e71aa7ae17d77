#pragma once
// Lists of the program's windows that cut their values short.
#include <QAbstractItemView>

#include <algorithm>

#include "shell/util/ListWidths.h"

namespace marlox::test {

/// The first shown column of a list (tree or table) narrower than its values need, up to the
/// widest a list column grows; -1 when every value is shown whole.
template <class View>
int CutColumn(const View& view)
{
    const QAbstractItemView& values = view;
    for (int column = 0; column < view.model()->columnCount(); ++column) {
        if (!view.isColumnHidden(column) && std::min(values.sizeHintForColumn(column),
                                                     kWidestListColumn) > view.columnWidth(column))
            return column;
    }
    return -1;
}

}  // namespace marlox::test
