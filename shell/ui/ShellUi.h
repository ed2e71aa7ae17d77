#pragma once
// The client's user-interface services: the server link's hook (message boxes, message pumping,
// hops to the user-interface thread) plus what only windows ask for: modal dialogs, file pickers
// and the busy cursor. Windows reach them through CurrentShellUi(), so a test can install a
// recorder (tests/support/client) that answers from a script.
#include <QString>
#include <QStringList>

#include <memory>

#include "link/core/UiServices.h"

class QDialog;
class QWidget;

namespace marlox {

class ShellUi : public UiServices {
public:
    /// A question the Enter key alone never confirms: its default button (Enter's) and its
    /// escape button are the refusing ones (取消, or 否 when there is no 取消), so a key press
    /// meant for another window answers no; the operator confirms with a click or by moving to
    /// the confirming button. For questions asked where typed input may arrive meanwhile, such
    /// as a scanner's code and Enter. Without a box to set up, it is an ordinary message.
    virtual MessageAnswer ShowRefusingByDefault(std::string_view text, std::string_view caption,
                                                MessageIcon icon, MessageButtons buttons)
    {
        return ShowMessage(text, caption, icon, buttons);
    }

    /// Runs a modal dialog and returns its result (QDialog::Accepted, Rejected or a done() code).
    virtual int ExecDialog(QDialog& dialog) = 0;

    /// A file to open; empty when the picker was cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    /// A file to write; empty when the picker was cancelled.
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    /// An existing folder; empty when the picker was cancelled.
    virtual QString ExistingFolder(QWidget* parent, const QString& caption,
                                   const QString& folder) = 0;

    /// Opens a file or folder the program wrote (an export, a PDF) with the desktop's default
    /// application; false when nothing could open it.
    virtual bool OpenDocument(const QString& path) = 0;

    /// Shows the busy cursor until the matching EndBusy; calls nest.
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
};

/// The Qt services: QMessageBox, QDialog::exec, QFileDialog, the override cursor; messages are
/// pumped with QCoreApplication::processEvents and posted tasks run from the Qt event loop.
class QtShellUi : public ShellUi {
public:
    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    MessageAnswer ShowRefusingByDefault(std::string_view text, std::string_view caption,
                                        MessageIcon icon, MessageButtons buttons) override;
    void ProcessMessages() override;
    void PostToUiThread(std::function<void()> task) override;
    int ExecDialog(QDialog& dialog) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
    bool OpenDocument(const QString& path) override;
    void BeginBusy() override;
    void EndBusy() override;
};

/// The installed services when they are client services (InstallUi / ScopedUi of the server link's
/// hook), else fresh Qt services. Never null.
std::shared_ptr<ShellUi> CurrentShellUi();

/// A message box through the current services, with Qt texts.
MessageAnswer ShowMessage(const QString& text, const QString& caption,
                          MessageIcon icon = MessageIcon::Information,
                          MessageButtons buttons = MessageButtons::Ok);

/// A question whose Enter key refuses (ShellUi::ShowRefusingByDefault), through the current
/// services.
MessageAnswer ShowRefusingByDefault(const QString& text, const QString& caption,
                                    MessageIcon icon = MessageIcon::Question,
                                    MessageButtons buttons = MessageButtons::OkCancel);

/// Opens a file (or folder) the program has just written with the desktop's default application
/// and says where it is: `done`, then "文件保存在：" and the path, and a note when nothing could
/// open it.
void ShowWrittenFile(const QString& done, const QString& path);

/// Where an export put its files, for the end of its closing message: "在", the folder as the
/// system writes it (without a trailing separator), then "文件夹里面。".
QString InFolderText(const QString& folder);

/// The busy cursor for the lifetime of the object.
class BusyScope {
public:
    BusyScope() : ui_(CurrentShellUi()) { ui_->BeginBusy(); }
    ~BusyScope() { ui_->EndBusy(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::shared_ptr<ShellUi> ui_;  ///< The services that began it end it.
};

}  // namespace marlox
