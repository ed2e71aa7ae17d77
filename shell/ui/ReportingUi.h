#pragma once
// Services for a window that no message box may cover while it is open: at the sign-in desk a
// box takes the keyboard, and with it the next guest's scan. The window installs them over the
// current services (ScopedReportingUi); the message boxes asked meanwhile, by the window or by
// anything it calls (printing, the card holder's person number), are handed to the window's
// report (its status line and the log) and answered at once as a box nobody sees is answered.
// A dialog the window opens (an editor, the badge window, a wait) is a window the operator works
// in: the boxes asked while it runs are shown as usual. So are the window's own questions to the
// operator, asked inside a ShownBoxes scope.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "shell/ui/ShellUi.h"

namespace marlox {

class ReportingShellUi : public ShellUi {
public:
    /// Called for each box not shown, on the thread that asked for it.
    using Report =
        std::function<void(const QString& text, const QString& caption, MessageIcon icon)>;

    /// `inner`: the services everything else is handed to.
    ReportingShellUi(std::shared_ptr<UiServices> inner, Report report);

    /// The boxes asked while the object lives are shown: the window's own questions.
    class ShownBoxes {
    public:
        explicit ShownBoxes(ReportingShellUi& ui) : ui_(ui) { ++ui_.shown_; }
        ~ShownBoxes() { --ui_.shown_; }
        ShownBoxes(const ShownBoxes&) = delete;
        ShownBoxes& operator=(const ShownBoxes&) = delete;

    private:
        ReportingShellUi& ui_;
    };

    /// From now on everything goes to the services below, the report is no longer called.
    void End();
    const std::shared_ptr<UiServices>& Inner() const { return inner_; }

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    /// Reported like any box unless shown; a shown one keeps its refusing Enter key below.
    MessageAnswer ShowRefusingByDefault(std::string_view text, std::string_view caption,
                                        MessageIcon icon, MessageButtons buttons) override;
    void ProcessMessages() override;
    void PostToUiThread(std::function<void()> task) override;
    /// Runs the dialog with its boxes shown.
    int ExecDialog(QDialog& dialog) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
    bool OpenDocument(const QString& path) override;
    void BeginBusy() override;
    void EndBusy() override;

private:
    std::shared_ptr<UiServices> inner_;
    std::shared_ptr<ShellUi> innerShell_;  ///< inner_ as client services, or fresh Qt ones
    Report report_;
    std::atomic<int> shown_{0};       ///< ShownBoxes scopes and dialogs running now
    std::atomic<bool> ended_{false};  ///< End was called
};

/// Installs reporting services over the current ones for the lifetime of the object. At its end
/// the services below come back; when others were installed above them meanwhile, the reporting
/// services stay in the chain and pass everything through.
class ScopedReportingUi {
public:
    explicit ScopedReportingUi(ReportingShellUi::Report report);
    ~ScopedReportingUi();
    ScopedReportingUi(const ScopedReportingUi&) = delete;
    ScopedReportingUi& operator=(const ScopedReportingUi&) = delete;

    ReportingShellUi& Ui() { return *ui_; }

private:
    std::shared_ptr<ReportingShellUi> ui_;
};

}  // namespace marlox
