#pragma once
// The user-interface hook of the server link. Code below the GUI that needs a message box, a
// message-pumping wait or a hop to the user-interface thread calls the current UiServices; the
// desktop client installs a Qt implementation, tests install a recorder, and everything else gets
// the default: message boxes go to stderr and answer at once, posted tasks queue up until someone
// calls ProcessMessages. Nothing in the default ever blocks.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marlox {

enum class MessageIcon {
    None,
    Information,
    Warning,
    Error,
    Question
};
enum class MessageButtons {
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel
};
enum class MessageAnswer {
    Ok,
    Cancel,
    Yes,
    No
};

class UiServices {
public:
    virtual ~UiServices() = default;

    /// Shows a modal message box and returns the button chosen.
    virtual MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                                      MessageIcon icon, MessageButtons buttons) = 0;

    /// Runs the user-interface events that are waiting (posted tasks included) and returns.
    /// Called only on the user-interface thread.
    virtual void ProcessMessages() = 0;

    /// Queues a task to run on the user-interface thread. Safe from any thread.
    virtual void PostToUiThread(std::function<void()> task) = 0;
};

/// The answer of a box that nobody can see: Ok, or for a question the non-destructive button
/// (Cancel / No).
MessageAnswer QuietAnswer(MessageButtons buttons);

/// The current services (never null; the stderr default until one is installed).
std::shared_ptr<UiServices> CurrentUi();

/// Installs services for the whole program and returns the previous ones; null restores the default.
std::shared_ptr<UiServices> InstallUi(std::shared_ptr<UiServices> services);

/// Installs services for the lifetime of the object and restores the previous ones afterwards.
class ScopedUi {
public:
    explicit ScopedUi(std::shared_ptr<UiServices> services)
        : previous_(InstallUi(std::move(services)))
    {}
    ~ScopedUi() { InstallUi(std::move(previous_)); }
    ScopedUi(const ScopedUi&) = delete;
    ScopedUi& operator=(const ScopedUi&) = delete;

private:
    std::shared_ptr<UiServices> previous_;  ///< Services to restore.
};

/// Services without a screen: message boxes are written to stderr and answered with the first
/// non-destructive button (Ok, or Cancel / No for questions); posted tasks run on the next
/// ProcessMessages.
class ConsoleUiServices : public UiServices {
public:
    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    void ProcessMessages() override;
    void PostToUiThread(std::function<void()> task) override;

private:
    std::mutex mutex_;                         ///< Guards queue_.
    std::deque<std::function<void()>> queue_;  ///< Posted tasks not yet run.
};

/// Services for tests: records every message box, answers with a preset answer, counts the calls
/// of ProcessMessages and runs posted tasks there.
class RecordingUiServices : public UiServices {
public:
    struct Shown {
        std::string text;
        std::string caption;
        MessageIcon icon;
        MessageButtons buttons;
    };

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    void ProcessMessages() override;
    void PostToUiThread(std::function<void()> task) override;

    /// The answer of the following message boxes (Ok at first).
    void SetAnswer(MessageAnswer answer);
    /// The message boxes shown so far.
    std::vector<Shown> Messages() const;
    /// How often ProcessMessages has run.
    std::size_t ProcessCount() const;
    /// Tasks posted and not yet run.
    std::size_t PendingTasks() const;

private:
    mutable std::mutex mutex_;                  ///< Guards everything below.
    MessageAnswer answer_ = MessageAnswer::Ok;  ///< Answer of the next message boxes.
    std::vector<Shown> shown_;                  ///< Message boxes shown.
    std::size_t processCount_ = 0;              ///< Calls of ProcessMessages.
    std::deque<std::function<void()>> queue_;   ///< Posted tasks not yet run.
};

}  // namespace marlox
