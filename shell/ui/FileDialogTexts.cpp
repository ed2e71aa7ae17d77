/*
 * Gives Qt's file dialog list Chinese type names and fixed-format dates. TFileListTexts sits as a
 * proxy over the dialog's QFileSystemModel and rewrites only the display text of the type and date
 * columns. TDateColumnFit watches the dialog and widens the date column each time it is shown.
 * MakeFileDialog installs both, parented to the dialog.
 */
#include "shell/ui/FileDialogTexts.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace marlox {
namespace {

// Columns of Qt's file system model.
constexpr int kColType = 2;
constexpr int kColDate = 3;

const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

/// Widens the date column of a Qt file dialog's list, once shown, to a whole date and time: the
/// dialog sizes it for a shorter form.
class TDateColumnFit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* list = watched->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                // The width of the widest date shape plus two average characters of margin.
                const int needed =
                    list->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) +
                    2 * list->fontMetrics().averageCharWidth();
                QHeaderView& header = *list->header();
                // Only ever widens, so a column the user or Qt made wider stays as it is.
                header.resizeSection(kColDate, std::max(header.sectionSize(kColDate), needed));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

QVariant TFileListTexts::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Other roles, other columns, or a source that is not a file system model pass through
    // unchanged.
    if (role != Qt::DisplayRole || !files || !index.isValid() ||
        (index.column() != kColType && index.column() != kColDate))
        return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    if (index.column() == kColDate)
        return info.lastModified().toString(kDateFormat);
    if (info.isDir())
        return QStringLiteral("文件夹");
    const QString suffix = info.suffix();
    // For example, "report.xlsx" shows as "xlsx 文件", and a name without a suffix shows as "文件".
    return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& caption,
                                            const QString& folder, const QString& filter)
{
    auto dialog = std::make_unique<QFileDialog>(parent, caption, folder, filter);
    // The dialog parents both the proxy and the filter, so they are freed along with it.
    dialog->setProxyModel(new TFileListTexts(dialog.get()));
    dialog->installEventFilter(new TDateColumnFit(dialog.get()));
    return dialog;
}

}  // namespace marlox
