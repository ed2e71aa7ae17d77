/*
 * Keeps at most one wait window behind a function-local QPointer. ShowWaitForm creates and paints
 * it, SetWaitProgress updates its bar and repaints, CloseWaitForm deletes it, and WaitForm and
 * WaitProgressBar read it. The QPointer turns null when the owner deletes the window first, so a
 * later close finds nothing to delete.
 */
#include "shell/util/TWaitForm.h"

#include "ui_TWaitForm.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

namespace marlox {
namespace {

// The one wait window; cleared by Qt when the window goes with its owner.
QPointer<TWaitForm>& current()
{
    static QPointer<TWaitForm> form;
    return form;
}

void paintNow(QWidget* widget)
{
    widget->repaint();
    // Leaving out user input lets paint events run without the user acting on windows while the
    // work goes on.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

TWaitForm::TWaitForm(const QString& text, QWidget* owner, bool withProgress)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TWaitForm>())
{
    ui->setupUi(this);
    // Closing the window does not free it; only CloseWaitForm or the owner's deletion does.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(300, 30);
    ui->pnlWait->setText(text);
    if (withProgress) {
        ui->pnlWait->hide();
        progress_ = ui->WaitProgressBar;
        progress_->setRange(0, 100);
        progress_->setValue(0);
        progress_->setFormat(text.isEmpty() ? QStringLiteral("%p%")
                                            : text + QStringLiteral(" %p%"));
    } else {
        delete ui->WaitProgressBar;  // owned by this window: freed now, never shown
        ui->WaitProgressBar = nullptr;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TWaitForm::~TWaitForm() = default;

void ShowWaitForm(const QString& text, QWidget* owner, bool withProgress)
{
    if (current())
        return;
    auto* form = new TWaitForm(text, owner, withProgress);  // owned by `owner` or by CloseWaitForm
    current() = form;
    form->show();
    paintNow(form);
}

void CloseWaitForm()
{
    if (TWaitForm* form = current()) {
        current() = nullptr;
        delete form;
    }
}

TWaitForm* WaitForm()
{
    return current();
}

QProgressBar* WaitProgressBar()
{
    return current() ? current()->progressBar() : nullptr;
}

void SetWaitProgress(int position, int maximum)
{
    if (QProgressBar* bar = WaitProgressBar()) {
        // The maximum is set before the value so the value is not clamped to the old range; for
        // example, position 150 with maximum 200 stays 150 even after a range of 0 to 100.
        bar->setMaximum(maximum);
        bar->setValue(position);
        paintNow(current());
    }
}

}  // namespace marlox
