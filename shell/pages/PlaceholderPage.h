#pragma once
// Stand-ins for windows that are not built yet: a page and a dialog that show the window's name.
// Their objectName is that name; the label is "lblPlaceholder".
#include <QDialog>
#include <QWidget>

namespace marlox {

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString& name, QWidget* parent = nullptr);
};

/// A dialog with the name and a close button ("btnClose", rejects).
class PlaceholderDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlaceholderDialog(const QString& name, QWidget* parent = nullptr);
};

}  // namespace marlox
