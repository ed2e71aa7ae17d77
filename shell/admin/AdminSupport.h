#pragma once
// What the administration windows share: text conversion, the captions of their message boxes,
// counts read from the server and the rows of their list views.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "shell/util/QtText.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace marlox {

class TDBAccessor;

namespace admin {

inline const QString kTipCaption = QStringLiteral("操作提示");
inline const QString kErrorCaption = QStringLiteral("错误信息");
inline const QString kConflictCaption = QStringLiteral("冲突提示");
inline const QString kDeleteCaption = QStringLiteral("删除确认");
inline const QString kHintCaption = QStringLiteral("提示");

/// The trimmed text as UTF-8.
std::string Trimmed(const QString& text);

/// Runs a "SELECT COUNT(*) ..." statement; false when the request fails or the answer is no
/// number (the accessor keeps the reason of a failed request).
bool ReadCount(TDBAccessor& dba, std::string_view sql, std::int64_t& count);

/// Makes the tree a list view: the given column captions and widths, whole-row selection, no
/// editing, no tree decoration.
void SetupListView(QTreeWidget& view, std::initializer_list<std::pair<QString, int>> columns);
/// Appends a row with the texts of its columns.
QTreeWidgetItem* AddRow(QTreeWidget& view, const QStringList& texts);
/// The selected row; null when none.
QTreeWidgetItem* SelectedRow(const QTreeWidget& view);

}  // namespace admin
}  // namespace marlox
