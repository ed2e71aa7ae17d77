#pragma once
// The wait window: a small borderless window that stays on top, centred on the screen, telling
// the user that work is under way, with an optional progress bar. At most one exists at a time;
// it belongs to the user-interface thread.

#include <QString>
#include <QWidget>

#include <memory>

class QProgressBar;

namespace Ui {
class TWaitForm;
}

namespace marlox {

class TWaitForm : public QWidget {
    Q_OBJECT
public:
    /// A wait window (300 x 30) owned by `owner` (may be null) showing `text` on its grey panel,
    /// or, with `withProgress`, a progress bar from 0 to 100 at 0 in its place.
    TWaitForm(const QString& text, QWidget* owner, bool withProgress);
    ~TWaitForm() override;

    /// The progress bar; null without one.
    QProgressBar* progressBar() const noexcept { return progress_; }

private:
    std::unique_ptr<Ui::TWaitForm> ui;
    QProgressBar* progress_ = nullptr;
};

/// Shows the wait window with `text` unless one is shown already (its text then stays), and
/// paints it at once so that work that follows on this thread has it on the screen.
void ShowWaitForm(const QString& text, QWidget* owner = nullptr, bool withProgress = false);

/// Frees the wait window when there is one.
void CloseWaitForm();

/// The wait window shown; null when none is.
TWaitForm* WaitForm();

/// The progress bar of the wait window shown; null when there is none.
QProgressBar* WaitProgressBar();

/// Moves the progress bar (when there is one) and lets the screen repaint, leaving user input
/// waiting: call it between steps of long work on the user-interface thread.
void SetWaitProgress(int position, int maximum = 100);

}  // namespace marlox
