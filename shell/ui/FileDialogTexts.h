#pragma once
// The file pickers' list in the program's language. Qt's own file dialog names the type of an
// entry and formats its date after the process locale, which on many desktops is not Chinese;
// the list shows them as the rest of the program does.
#include <QFileDialog>
#include <QIdentityProxyModel>

#include <memory>

namespace marlox {

/// Shows a file system model's type column as "文件夹" or "<suffix> 文件" and its date column
/// as "yyyy-MM-dd HH:mm"; every other value as the model has it.
class TFileListTexts : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

/// A file dialog whose list, when Qt draws it rather than the desktop, shows its types and dates
/// in Chinese; `folder` may end in the file name to propose.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& caption,
                                            const QString& folder, const QString& filter);

}  // namespace marlox
