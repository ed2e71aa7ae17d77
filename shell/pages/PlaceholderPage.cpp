/*
 * Builds the widgets the page registry falls back on for names without a factory. Each takes the
 * name as its object name and shows it in a centred label, and the dialog adds a close button.
 */
#include "shell/pages/PlaceholderPage.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlox {
namespace {

QLabel* NameLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(name, parent);
    label->setObjectName(QStringLiteral("lblPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

PlaceholderPage::PlaceholderPage(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NameLabel(name, this));
}

PlaceholderDialog::PlaceholderDialog(const QString& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(name);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NameLabel(name, this));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    // Rejecting makes the result QDialog::Rejected, so callers such as btn22Click go no further.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
}

}  // namespace marlox
