/*
 * Keeps message boxes off the screen while a sign-in window is open. ReportingShellUi hands each
 * box to a report callback and answers it quietly, unless a ShownBoxes scope or a running dialog
 * is active or End was called. It forwards every other service to the services it wraps.
 * ScopedReportingUi installs it over the current services and restores those at its end, but only
 * if it is still on top.
 */
#include "shell/ui/ReportingUi.h"

#include <utility>

namespace marlox {

ReportingShellUi::ReportingShellUi(std::shared_ptr<UiServices> inner, Report report)
    : inner_(std::move(inner)), report_(std::move(report))
{
    // Dialogs, file pickers and the busy cursor need client services; when the wrapped services
    // are plain UiServices, fresh Qt services supply them.
    innerShell_ = std::dynamic_pointer_cast<ShellUi>(inner_);
    if (!innerShell_)
        innerShell_ = std::make_shared<QtShellUi>();
}

void ReportingShellUi::End()
{
    ended_ = true;
}

MessageAnswer ReportingShellUi::ShowMessage(std::string_view text, std::string_view caption,
                                            MessageIcon icon, MessageButtons buttons)
{
    if (ended_ || shown_ > 0 || !report_)
        return inner_->ShowMessage(text, caption, icon, buttons);
    // The report takes QString parameters, so the UTF-8 views are converted here; the answer
    // returned comes from QuietAnswer for the given buttons.
    report_(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
            QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), icon);
    return QuietAnswer(buttons);
}

MessageAnswer ReportingShellUi::ShowRefusingByDefault(std::string_view text,
                                                      std::string_view caption, MessageIcon icon,
                                                      MessageButtons buttons)
{
    // This tests the same three conditions as ShowMessage: a reported box goes through
    // ShowMessage, while a shown one reaches the wrapped services' refusing variant.
    if (!(ended_ || shown_ > 0 || !report_))
        return ShowMessage(text, caption, icon, buttons);
    // Services below that are no client services show plain messages.
    if (const auto shell = std::dynamic_pointer_cast<ShellUi>(inner_))
        return shell->ShowRefusingByDefault(text, caption, icon, buttons);
    return inner_->ShowMessage(text, caption, icon, buttons);
}

void ReportingShellUi::ProcessMessages()
{
    inner_->ProcessMessages();
}

void ReportingShellUi::PostToUiThread(std::function<void()> task)
{
    inner_->PostToUiThread(std::move(task));
}

int ReportingShellUi::ExecDialog(QDialog& dialog)
{
    // Boxes raised while the dialog runs are shown, because the operator works in it; the scope
    // ends when exec returns.
    const ShownBoxes shown(*this);
    return innerShell_->ExecDialog(dialog);
}

QString ReportingShellUi::OpenFileName(QWidget* parent, const QString& caption,
                                       const QString& folder, const QString& filter)
{
    return innerShell_->OpenFileName(parent, caption, folder, filter);
}

QString ReportingShellUi::SaveFileName(QWidget* parent, const QString& caption,
                                       const QString& folder, const QString& filter)
{
    return innerShell_->SaveFileName(parent, caption, folder, filter);
}

QString ReportingShellUi::ExistingFolder(QWidget* parent, const QString& caption,
                                         const QString& folder)
{
    return innerShell_->ExistingFolder(parent, caption, folder);
}

bool ReportingShellUi::OpenDocument(const QString& path)
{
    return innerShell_->OpenDocument(path);
}

void ReportingShellUi::BeginBusy()
{
    innerShell_->BeginBusy();
}

void ReportingShellUi::EndBusy()
{
    innerShell_->EndBusy();
}

ScopedReportingUi::ScopedReportingUi(ReportingShellUi::Report report)
    : ui_(std::make_shared<ReportingShellUi>(CurrentUi(), std::move(report)))
{
    InstallUi(ui_);
}

ScopedReportingUi::~ScopedReportingUi()
{
    ui_->End();
    // The services below are restored only when this object is still on top; otherwise services
    // installed later stay in place, and this ended object passes their calls through.
    if (CurrentUi() == ui_)
        InstallUi(ui_->Inner());
}

}  // namespace marlox
