/*
 * Drives a list window's paging bar over page state that the window owns. Each button slot checks
 * the lock and the page bounds, sets the window's current page and calls the window's load
 * callback. The window then answers with Loaded, which recomputes the page count, refreshes the
 * two display boxes and enables only the buttons that can act. SetLocked disables the buttons and
 * the page box while a long task runs.
 */
#include "shell/ui/Pager.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "shell/ui/ShellUi.h"

namespace marlox {

TPager::TPager(const TControls& Controls, int& CurrentPage, int& AllPages,
               std::function<void()> Load, const QString& Caption, QObject* parent)
    : QObject(parent), controls_(Controls), currentPage_(CurrentPage), allPages_(AllPages),
      load_(std::move(Load)), caption_(Caption)
{
    connect(controls_.First, &QPushButton::clicked, this, &TPager::First);
    connect(controls_.Prior, &QPushButton::clicked, this, &TPager::Prior);
    connect(controls_.Next, &QPushButton::clicked, this, &TPager::Next);
    connect(controls_.Last, &QPushButton::clicked, this, &TPager::Last);
    connect(controls_.Go, &QPushButton::clicked, this, &TPager::Go);
    // The validator accepts digits only, so the page box never holds a sign; an empty box still
    // fails toInt in Go.
    controls_.PageNo->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    connect(controls_.PageNo, &QLineEdit::returnPressed, this, &TPager::Go);
    showState();
}

void TPager::First()
{
    if (!locked_ && currentPage_ > 1)
        turnTo(1);
}

void TPager::Prior()
{
    if (!locked_ && currentPage_ > 1)
        turnTo(currentPage_ - 1);
}

void TPager::Next()
{
    if (!locked_ && currentPage_ < allPages_)
        turnTo(currentPage_ + 1);
}

void TPager::Last()
{
    if (!locked_ && currentPage_ < allPages_)
        turnTo(allPages_);
}

void TPager::Go()
{
    if (locked_)
        return;
    bool ok = false;
    // A number too large for int also leaves ok false and is refused below, like an empty box.
    const int page = controls_.PageNo->text().trimmed().toInt(&ok);
    if (!ok || page < 1 || page > allPages_) {
        ShowMessage(QStringLiteral("输入页码无效，请重新输入！"), caption_);
        return;
    }
    turnTo(page);
}

void TPager::Loaded(int Total, int RowsPerPage)
{
    // This is ceiling division: 45 rows at 20 a page give (45 + 19) / 20 = 3 pages. No rows, or a
    // zero page size, give 0 pages.
    allPages_ = Total > 0 && RowsPerPage > 0 ? (Total + RowsPerPage - 1) / RowsPerPage : 0;
    if (controls_.AllPages)
        controls_.AllPages->setText(QString::number(allPages_));
    if (controls_.CurrentPage)
        controls_.CurrentPage->setText(QString::number(currentPage_));
    showState();
}

void TPager::SetLocked(bool Locked)
{
    locked_ = Locked;
    showState();
}

void TPager::turnTo(int page)
{
    // The buttons are not refreshed here; that waits for the window's Loaded call after load_ has
    // read the page.
    currentPage_ = page;
    load_();
}

void TPager::showState()
{
    controls_.First->setEnabled(!locked_ && currentPage_ > 1);
    controls_.Prior->setEnabled(!locked_ && currentPage_ > 1);
    controls_.Next->setEnabled(!locked_ && currentPage_ < allPages_);
    controls_.Last->setEnabled(!locked_ && currentPage_ < allPages_);
    controls_.Go->setEnabled(!locked_);
    controls_.PageNo->setEnabled(!locked_);
}

}  // namespace marlox
