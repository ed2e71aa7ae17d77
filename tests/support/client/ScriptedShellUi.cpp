/*
 * Answers the program's UI requests in tests. Each message box, dialog and file picker is first
 * recorded, then answered from the front of its own queue, with a fallback when that queue is
 * empty. Queued answers are used in order and each only once, so a test queues them in the order
 * the program will ask. Every access to the queues and records happens under the one mutex, and
 * the readers return copies. Busy scopes are tracked both as a current depth and as a running
 * total.
 */
#include "tests/support/client/ScriptedShellUi.h"

#include <QCoreApplication>
#include <QPointer>

namespace marlox::test {
void ScriptedShellUi::AnswerMessages(std::initializer_list<MessageAnswer> answers)
{
    std::lock_guard lock(mutex_);
    // Appending keeps answers already queued ahead of the new ones, so several calls add up rather
    // than replace each other.
    answers_.insert(answers_.end(), answers);
}

void ScriptedShellUi::ScriptDialog(DialogScript script)
{
    std::lock_guard lock(mutex_);
    dialogScripts_.push_back(std::move(script));
}

void ScriptedShellUi::AnswerPickers(std::initializer_list<QString> paths)
{
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), paths);
}

std::vector<ScriptedShellUi::Message> ScriptedShellUi::Messages() const
{
    std::lock_guard lock(mutex_);
    // The copy is taken under the lock, so the returned vector stays fixed while other threads
    // keep recording messages.
    return messages_;
}

std::vector<QString> ScriptedShellUi::Dialogs() const
{
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::vector<ScriptedShellUi::Picker> ScriptedShellUi::Pickers() const
{
    std::lock_guard lock(mutex_);
    return pickers_;
}

int ScriptedShellUi::BusyDepth() const
{
    std::lock_guard lock(mutex_);
    return busyDepth_;
}

int ScriptedShellUi::BusyCount() const
{
    std::lock_guard lock(mutex_);
    return busyCount_;
}

int ScriptedShellUi::ProcessCount() const
{
    std::lock_guard lock(mutex_);
    return processCount_;
}

MessageAnswer ScriptedShellUi::Answer(Message message)
{
    std::lock_guard lock(mutex_);
    // The buttons are read before the message is moved into the record, because the fallback
    // answer needs them afterwards.
    const MessageButtons buttons = message.buttons;
    messages_.push_back(std::move(message));
    // With no scripted answer left, the box is still recorded and gets the quiet answer for its
    // buttons.
    if (answers_.empty())
        return QuietAnswer(buttons);
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

MessageAnswer ScriptedShellUi::ShowMessage(std::string_view text, std::string_view caption,
                                           MessageIcon icon, MessageButtons buttons)
{
    // A string_view need not end in a null, so both texts are converted with their explicit sizes.
    return Answer({QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), icon,
                   buttons, false});
}

MessageAnswer ScriptedShellUi::ShowRefusingByDefault(std::string_view text,
                                                     std::string_view caption, MessageIcon icon,
                                                     MessageButtons buttons)
{
    return Answer({QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), icon,
                   buttons, true});
}

void ScriptedShellUi::ProcessMessages()
{
    {
        std::lock_guard lock(mutex_);
        // The count is raised in its own scope so the lock is released before processEvents.
        // Handlers run by the pump may show messages, and those would block on this non-recursive
        // mutex.
        ++processCount_;
    }
    // Without an application object, the pump is only counted.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void ScriptedShellUi::PostToUiThread(std::function<void()> task)
{
    // Without an application object the task is dropped and never runs. Otherwise it runs later,
    // from the event loop of the application's thread.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

int ScriptedShellUi::ExecDialog(QDialog& dialog)
{
    // The script is taken under the lock but run outside it, so it may itself show messages or
    // open further dialogs.
    DialogScript script;
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(dialog.objectName());
        if (!dialogScripts_.empty()) {
            script = std::move(dialogScripts_.front());
            dialogScripts_.pop_front();
        }
    }
    // Shown but not run modally: the script works on the real widgets, then the dialog closes.
    const QPointer<QDialog> alive = &dialog;
    dialog.show();
    // A dialog with no script is rejected without its widgets being touched.
    const int result = script ? script(dialog) : QDialog::Rejected;
    // The script may delete the dialog. The QPointer then reads null, done is skipped, and the
    // script's result is still returned.
    if (alive)
        dialog.done(result);
    return result;
}

QString ScriptedShellUi::NextPath(Picker picker)
{
    std::lock_guard lock(mutex_);
    pickers_.push_back(std::move(picker));
    // An empty QString is returned when no path is queued, and the program treats that as a
    // cancelled picker.
    if (paths_.empty())
        return {};
    QString path = paths_.front();
    paths_.pop_front();
    return path;
}

QString ScriptedShellUi::OpenFileName(QWidget*, const QString& caption, const QString& folder,
                                      const QString& filter)
{
    return NextPath({Picker::Open, caption, folder, filter});
}

QString ScriptedShellUi::SaveFileName(QWidget*, const QString& caption, const QString& folder,
                                      const QString& filter)
{
    return NextPath({Picker::Save, caption, folder, filter});
}

QString ScriptedShellUi::ExistingFolder(QWidget*, const QString& caption, const QString& folder)
{
    return NextPath({Picker::Folder, caption, folder, {}});
}

bool ScriptedShellUi::OpenDocument(const QString& path)
{
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    // Nothing is actually opened, so the answer is always true.
    return true;
}

std::vector<QString> ScriptedShellUi::Opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

void ScriptedShellUi::BeginBusy()
{
    std::lock_guard lock(mutex_);
    // Only EndBusy lowers the depth, so the count keeps the total of all scopes ever begun.
    ++busyDepth_;
    ++busyCount_;
}

void ScriptedShellUi::EndBusy()
{
    std::lock_guard lock(mutex_);
    --busyDepth_;
}

}  // namespace marlox::test
