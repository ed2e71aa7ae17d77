#pragma once
// Client UI services for tests: message boxes, dialogs and file pickers are answered from a
// script, in order, and everything asked is recorded. Messages are pumped and posted tasks run
// through the Qt event loop, as in the program.
#include <QDialog>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "shell/ui/ShellUi.h"

namespace marlox::test {

class ScriptedShellUi : public ShellUi {
public:
    /// One message box as it was asked.
    struct Message {
        QString text;
        QString caption;
        MessageIcon icon;
        MessageButtons buttons;
        bool enterRefuses = false;  ///< asked through ShowRefusingByDefault
    };
    /// One file picker as it was asked.
    struct Picker {
        enum Kind {
            Open,
            Save,
            Folder
        } kind;
        QString caption;
        QString folder;
        QString filter;
    };
    /// What a scripted dialog does: set its widgets, then return its result.
    using DialogScript = std::function<int(QDialog& dialog)>;

    /// The answers of the next message boxes, in order. Without a scripted answer a box gets
    /// Ok, or Cancel / No when it asks a question.
    void AnswerMessages(std::initializer_list<MessageAnswer> answers);
    /// The scripts of the next dialogs, in order. Without a script a dialog is rejected.
    void ScriptDialog(DialogScript script);
    /// The answers of the next file pickers, in order (an empty text cancels). Without one a
    /// picker is cancelled.
    void AnswerPickers(std::initializer_list<QString> paths);

    std::vector<Message> Messages() const;
    /// objectName of every dialog run, in order.
    std::vector<QString> Dialogs() const;
    std::vector<Picker> Pickers() const;
    /// Every file or folder handed to the desktop to open, in order.
    std::vector<QString> Opened() const;
    /// How many busy scopes are open now.
    int BusyDepth() const;
    /// How many busy scopes were begun.
    int BusyCount() const;
    /// How often messages were pumped.
    int ProcessCount() const;

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    /// Recorded with enterRefuses set, answered as ShowMessage is.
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
    /// Records the path and answers that it opened.
    bool OpenDocument(const QString& path) override;
    void BeginBusy() override;
    void EndBusy() override;

private:
    MessageAnswer Answer(Message message);
    QString NextPath(Picker picker);

    mutable std::mutex
        mutex_;  ///< Guards everything below (message boxes may come from any thread).
    std::deque<MessageAnswer> answers_;
    std::deque<DialogScript> dialogScripts_;
    std::deque<QString> paths_;
    std::vector<Message> messages_;
    std::vector<QString> dialogs_;
    std::vector<Picker> pickers_;
    std::vector<QString> opened_;
    int busyDepth_ = 0;
    int busyCount_ = 0;
    int processCount_ = 0;
};

}  // namespace marlox::test
