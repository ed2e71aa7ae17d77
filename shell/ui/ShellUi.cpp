/*
 * Implements the client's user-interface services on Qt, plus the free helpers that windows call.
 * Every Qt message box goes through RunBox, which builds a QMessageBox with Chinese button texts
 * and, when asked, makes the refusing button answer Enter and Escape. RunBox then maps Qt's result
 * to a MessageAnswer. The free functions look up the installed services with CurrentShellUi on
 * each call and convert Qt strings to UTF-8 views for them, so an installed recorder sees the
 * boxes and files asked through them.
 */
#include "shell/ui/ShellUi.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QMessageBox>
#include <QPushButton>

#include "shell/ui/FileDialogTexts.h"

namespace marlox {
namespace {

QMessageBox::Icon QtIcon(MessageIcon icon)
{
    // MessageIcon::None, like any value outside the listed cases, gets no icon.
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString FromUtf8(std::string_view text)
{
    // The string is built from data and size because a string_view need not end in a terminating
    // zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

namespace {

/// Runs a Qt message box with the program's Chinese button texts. With `enterRefuses`, the
/// refusing button is the default and escape button; otherwise Qt's choice (the first accepting
/// button) stands.
MessageAnswer RunBox(std::string_view text, std::string_view caption, MessageIcon icon,
                     MessageButtons buttons, bool enterRefuses)
{
    // The box is parented to the active window so it sits over the window in use; when no window
    // is active, it has no parent.
    QMessageBox box(QtIcon(icon), FromUtf8(caption), FromUtf8(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    // The program's own Chinese button texts, whatever the system language.
    const auto add = [&](QMessageBox::StandardButton b, const char* label) {
        QPushButton* button = box.addButton(b);
        button->setText(QString::fromUtf8(label));
        return button;
    };
    // This stays null for MessageButtons::Ok, so enterRefuses has nothing to set there and Qt's
    // default stands.
    QPushButton* refusing = nullptr;
    switch (buttons) {
    case MessageButtons::Ok:
        add(QMessageBox::Ok, "确定");
        break;
    case MessageButtons::OkCancel:
        add(QMessageBox::Ok, "确定");
        refusing = add(QMessageBox::Cancel, "取消");
        break;
    case MessageButtons::YesNo:
        add(QMessageBox::Yes, "是");
        refusing = add(QMessageBox::No, "否");
        break;
    case MessageButtons::YesNoCancel:
        add(QMessageBox::Yes, "是");
        add(QMessageBox::No, "否");
        refusing = add(QMessageBox::Cancel, "取消");
        break;
    }
    if (enterRefuses && refusing) {
        box.setDefaultButton(refusing);
        box.setEscapeButton(refusing);
    }
    // exec returns the standard button that was clicked; Cancel and any other result fall to the
    // default case.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        // An unmatched result counts as Ok for a box that has only the Ok button, and as Cancel
        // otherwise.
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
}

}  // namespace

MessageAnswer QtShellUi::ShowMessage(std::string_view text, std::string_view caption,
                                     MessageIcon icon, MessageButtons buttons)
{
    return RunBox(text, caption, icon, buttons, false);
}

MessageAnswer QtShellUi::ShowRefusingByDefault(std::string_view text, std::string_view caption,
                                               MessageIcon icon, MessageButtons buttons)
{
    return RunBox(text, caption, icon, buttons, true);
}

void QtShellUi::ProcessMessages()
{
    // Without an application object there is no event loop to pump, so nothing happens.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void QtShellUi::PostToUiThread(std::function<void()> task)
{
    // The task is queued on the application object, so it runs later from the event loop of the
    // thread the application lives in; without an application the task is dropped.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

int QtShellUi::ExecDialog(QDialog& dialog)
{
    return dialog.exec();
}

QString QtShellUi::OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter)
{
    // The three pickers share MakeFileDialog and differ only in the mode set before exec. An
    // accepted dialog returns its first selected file; a cancelled one returns an empty string.
    const auto dialog = MakeFileDialog(parent, caption, folder, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

QString QtShellUi::SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter)
{
    const auto dialog = MakeFileDialog(parent, caption, folder, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

QString QtShellUi::ExistingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    const auto dialog = MakeFileDialog(parent, caption, folder, QString());
    dialog->setFileMode(QFileDialog::Directory);
    // ShowDirsOnly hides files, so only folders can be picked.
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

bool QtShellUi::OpenDocument(const QString& path)
{
    // Returns false when the desktop finds no application to open the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtShellUi::BeginBusy()
{
    // Qt keeps a stack of override cursors, so each nested BeginBusy needs its own EndBusy.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtShellUi::EndBusy()
{
    QApplication::restoreOverrideCursor();
}

std::shared_ptr<ShellUi> CurrentShellUi()
{
    // When no client services are installed, a fresh stateless QtShellUi is made on each call.
    if (auto shell = std::dynamic_pointer_cast<ShellUi>(CurrentUi()))
        return shell;
    return std::make_shared<QtShellUi>();
}

MessageAnswer ShowMessage(const QString& text, const QString& caption, MessageIcon icon,
                          MessageButtons buttons)
{
    // The byte arrays hold the UTF-8 text that the views point into, so they must outlive the call
    // below.
    const QByteArray t = text.toUtf8();
    const QByteArray c = caption.toUtf8();
    return CurrentShellUi()->ShowMessage(std::string_view(t.constData(), t.size()),
                                         std::string_view(c.constData(), c.size()), icon, buttons);
}

MessageAnswer ShowRefusingByDefault(const QString& text, const QString& caption, MessageIcon icon,
                                    MessageButtons buttons)
{
    const QByteArray t = text.toUtf8();
    const QByteArray c = caption.toUtf8();
    return CurrentShellUi()->ShowRefusingByDefault(std::string_view(t.constData(), t.size()),
                                                   std::string_view(c.constData(), c.size()), icon,
                                                   buttons);
}

void ShowWrittenFile(const QString& done, const QString& path)
{
    // The document is opened first, so the message can add its note when no application could open
    // the file.
    const bool opened = CurrentShellUi()->OpenDocument(path);
    ShowMessage(
        done + QStringLiteral("\n文件保存在：") + QDir::toNativeSeparators(path) +
            (opened ? QString() : QStringLiteral("\n没有可以打开它的程序，请到该位置打开。")),
        QStringLiteral("提示"));
}

QString InFolderText(const QString& folder)
{
    // cleanPath drops a trailing separator and toNativeSeparators uses the system's form; for
    // example, "/tmp/out/" becomes "/tmp/out" on Linux.
    return QStringLiteral("在") + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
           QStringLiteral("文件夹里面。");
}

}  // namespace marlox
