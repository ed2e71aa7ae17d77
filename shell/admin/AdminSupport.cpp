/*
 * Small stateless helpers the administration windows share: Qt text turned into trimmed UTF-8, a
 * number read from a one-value SQL answer, and the setup, appending and selection of flat
 * QTreeWidget lists. Each works only on the accessor or view it is given.
 */
#include "shell/admin/AdminSupport.h"

#include <QTreeWidget>

#include <charconv>

#include "link/core/VelStrUtils.h"
#include "services/accessor/DBAccessor.h"

namespace marlox::admin {

std::string Trimmed(const QString& text)
{
    return text.trimmed().toStdString();
}

bool ReadCount(TDBAccessor& dba, std::string_view sql, std::int64_t& count)
{
    std::string value;
    if (!dba.ExecuteSql(sql, true, value))
        return false;
    const std::string_view digits = TrimBlanks(value);
    // The whole trimmed answer must parse as one decimal integer. A parse error fails, and so does
    // trailing text: for "12a", end stops at 'a', so false is returned even though 12 was already
    // stored in count.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    return error == std::errc() && end == digits.data() + digits.size();
}

void SetupListView(QTreeWidget& view, std::initializer_list<std::pair<QString, int>> columns)
{
    QStringList captions;
    for (const auto& column : columns)
        captions << column.first;
    view.setColumnCount(static_cast<int>(captions.size()));
    view.setHeaderLabels(captions);
    // Widths are applied after the header labels, in the order of the pairs, so column i gets the
    // i-th width.
    int index = 0;
    for (const auto& column : columns)
        view.setColumnWidth(index++, column.second);
    view.setRootIsDecorated(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setUniformRowHeights(true);
}

QTreeWidgetItem* AddRow(QTreeWidget& view, const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(&view, texts);  // the view owns its rows
    return item;
}

QTreeWidgetItem* SelectedRow(const QTreeWidget& view)
{
    const auto selected = view.selectedItems();
    // With the SingleSelection mode that SetupListView sets, at most one row is selected, and
    // front() is that row.
    return selected.isEmpty() ? nullptr : selected.front();
}

}  // namespace marlox::admin
